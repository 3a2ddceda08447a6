#!/bin/sh
# Installs the Debian packages that building digestbox needs, and with --tests those its tests
# need too; further package names may follow. Run as root, it installs what is missing with
# apt-get; otherwise it prints the one apt-get line to run and exits 1. Exits 0 when nothing
# is missing.
set -eu
packages="cmake g++ make pkg-config libgcrypt20-dev"
if [ "${1-}" = "--tests" ]; then
  packages="$packages libgtest-dev openssl"
  shift
fi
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
