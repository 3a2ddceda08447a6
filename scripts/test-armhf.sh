#!/usr/bin/env bash
# Cross-builds digestbox for 32-bit ARM (armhf) and runs the unit and end-to-end tests under
# qemu user-mode emulation. Installs what it needs from Debian. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-armhf
sysroot=$build/sysroot

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  dpkg --add-architecture armhf
  apt-get update -qq
fi
need=()
for pkg in g++-arm-linux-gnueabihf qemu-user-static libstdc++6:armhf libgtest-dev:armhf openssl cmake; do
  installed "$pkg" || need+=("$pkg")
done
if [ ${#need[@]} -gt 0 ]; then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi

# libgcrypt20-dev and libgpg-error-dev cannot be installed for two architectures at once:
# unpack the armhf ones into a folder of the build's own.
rm -rf "$build"
mkdir -p "$sysroot"
(
  cd "$build"
  apt-get download -qq libgcrypt20-dev:armhf libgpg-error-dev:armhf libgcrypt20:armhf libgpg-error0:armhf
  for deb in ./*.deb; do dpkg-deb -x "$deb" "$sysroot"; done
)

export DIGESTBOX_ARMHF_SYSROOT=$sysroot
# pkg-config reads the target's libgcrypt.pc, and names paths inside the unpacked folder.
export PKG_CONFIG_LIBDIR=$sysroot/usr/lib/arm-linux-gnueabihf/pkgconfig
export PKG_CONFIG_SYSROOT_DIR=$sysroot
cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/armhf.cmake" -DDIGESTBOX_WERROR=ON
cmake --build "$build" -j"$(nproc)"
file "$build/digestbox"
# Every run of the tool by a test goes through the emulator (binfmt_misc is not available).
export DIGESTBOX_TEST_EMULATOR=$(command -v qemu-arm-static)
(cd "$build" && ctest --output-on-failure -j"$(nproc)")
