#!/bin/sh
# Installs the Debian packages that building digestbox needs, and with --tests those its tests
# and scripts/check-*.sh need too; further package names may follow. Run as root, it installs
# what is missing with apt-get; otherwise it prints the one apt-get line to run and exits 1.
# Exits 0 when nothing is missing, 2 on an unknown option.
set -eu
usage="Usage: scripts/install-deps.sh [--tests] [PACKAGE ...]
Installs the Debian packages that building digestbox needs (cmake g++ make pkg-config
libgcrypt20-dev libb2-dev libxxhash-dev librust-blake3-dev), with --tests also those of its
tests and checks (libgtest-dev openssl b3sum rhash xxhash cksfv hashdeep strace clang-format
lintian python3-debian mandoc groff-base), and any PACKAGE named, when they are missing. As
root it runs apt-get; otherwise it prints the apt-get line to run and exits 1."
packages="cmake g++ make pkg-config libgcrypt20-dev libb2-dev libxxhash-dev librust-blake3-dev"
while [ $# -gt 0 ]; do
  case $1 in
    -h | --help) echo "$usage"; exit 0 ;;
    --tests) packages="$packages libgtest-dev openssl b3sum rhash xxhash cksfv hashdeep strace clang-format lintian python3-debian mandoc groff-base" ;;
    --) shift; break ;;
    -*) printf 'install-deps.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
    *) break ;;
  esac
  shift
done
for pkg in "$@"; do
  case $pkg in
    -*) printf 'install-deps.sh: unknown option %s\n%s\n' "$pkg" "$usage" >&2; exit 2 ;;
  esac
done
packages="$packages $*"

missing=""
for pkg in $packages; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing="$missing $pkg"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages; install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y$missing" >&2
  exit 1
fi
echo "Installing:$missing"
apt-get update -qq
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $missing
