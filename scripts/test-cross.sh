#!/usr/bin/env bash
# Cross-builds digestbox for ARCH with Debian's cross compiler, warnings as errors, and runs the
# whole suite under qemu user-mode emulation. Installs what it needs from Debian. Exits non-zero
# on any failure.
# Usage: scripts/test-cross.sh armhf|arm64|s390x
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
arch=${1-}
case $arch in
  armhf) triplet=arm-linux-gnueabihf qemu=qemu-arm-static ;;
  arm64) triplet=aarch64-linux-gnu qemu=qemu-aarch64-static ;;
  s390x) triplet=s390x-linux-gnu qemu=qemu-s390x-static ;;
  *) echo "usage: $0 armhf|arm64|s390x" >&2; exit 2 ;;
esac
build=$root/build-$arch
sysroot=$build/sysroot

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

# Only packages of the build machine are installed: the cross compiler, with the target's C and
# C++ libraries, and the emulator; every program is linked statically (cmake/CrossDebian.cmake). The target's own packages are
# only downloaded, since installing them beside the build machine's needs both at the very same
# version, which the archive does not always have for every architecture.
if ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  dpkg --add-architecture "$arch"
  apt-get update -qq
fi
need=()
for pkg in "g++-$triplet" qemu-user-static openssl cmake pkg-config file; do
  installed "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

# The target's libgcrypt, libgpg-error, libb2, libxxhash and GoogleTest, unpacked into a folder of the build's own.
rm -rf "$build"
mkdir -p "$sysroot"
(
  cd "$build"
  apt-get download -qq "libgcrypt20-dev:$arch" "libgpg-error-dev:$arch" "libgcrypt20:$arch" \
    "libgpg-error0:$arch" "libgtest-dev:$arch" "libb2-dev:$arch" "libb2-1:$arch" \
    "libxxhash-dev:$arch" "libxxhash0:$arch"
  for deb in ./*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
)

export DIGESTBOX_CROSS_SYSROOT=$sysroot
# pkg-config reads the target's libgcrypt.pc, and names paths inside the unpacked folder.
export PKG_CONFIG_LIBDIR=$sysroot/usr/lib/$triplet/pkgconfig
export PKG_CONFIG_SYSROOT_DIR=$sysroot
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/$arch.cmake" -DDIGESTBOX_WERROR=ON
cmake --build "$build" -j"$(nproc)"
file "$build/digestbox"
# Every run of the tool by a test goes through the emulator (binfmt_misc is not available).
export DIGESTBOX_TEST_EMULATOR=$(command -v "$qemu")
# The slow tests (a file past 4 GiB) matter where off_t and size_t differ from the build
# machine's: on 32-bit ARM.
slow=(-LE slow)
[ "$arch" = armhf ] && slow=()
(cd "$build" && ctest --output-on-failure -j"$(nproc)" "${slow[@]}")
