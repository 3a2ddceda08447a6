#!/usr/bin/env bash
# Makes the Debian package in BUILD_DIR (configured with -DCMAKE_INSTALL_PREFIX=/usr) and checks
# it: its contents, that no installed package owns any of its files, lintian, the copyright
# file's format, the man pages, and a digest made through an applet link of the unpacked package
# and checked by its digestbox-check.
# Exits 0 when every check passes, 1 when one fails or a program it needs is missing (naming the
# Debian package), 2 on a wrong command line or a BUILD_DIR whose install prefix is not /usr.
set -euo pipefail
usage="Usage: scripts/check-package.sh BUILD_DIR
Makes the Debian package in BUILD_DIR, a build folder configured with
-DCMAKE_INSTALL_PREFIX=/usr, and checks it: its contents, lintian, the copyright file,
the man pages, and a digest through an applet link, checked by digestbox-check."
case ${1-} in
  -h | --help) echo "$usage"; exit 0 ;;
  -*) printf 'check-package.sh: unknown option %s\n%s\n' "$1" "$usage" >&2; exit 2 ;;
  "") printf 'check-package.sh: missing BUILD_DIR\n%s\n' "$usage" >&2; exit 2 ;;
esac
[ $# -eq 1 ] || { printf 'check-package.sh: one BUILD_DIR only\n%s\n' "$usage" >&2; exit 2; }
[ -f "$1/CPackConfig.cmake" ] ||
  { printf 'check-package.sh: %s is not a configured build folder (no CPackConfig.cmake)\n%s\n' "$1" "$usage" >&2; exit 2; }
# cpack rewrites the folder's install_manifest.txt with the package's /usr paths: in a folder
# configured for another prefix, README's uninstall from it would then remove the package's files.
# Read with the shell alone: the programs the script needs are only looked for below.
prefix="unknown (no CMAKE_INSTALL_PREFIX in $1/CMakeCache.txt)"
if [ -f "$1/CMakeCache.txt" ]; then
  while IFS= read -r line; do
    case $line in CMAKE_INSTALL_PREFIX:*=*) prefix=${line#*=} ;; esac
  done <"$1/CMakeCache.txt"
fi
[ "$prefix" = /usr ] || [ "$prefix" = /usr/ ] ||
  { printf 'check-package.sh: the install prefix of %s is %s, not /usr: cpack would rewrite its install_manifest.txt with the package'"'"'s /usr paths; package in a build folder of its own, configured with -DCMAKE_INSTALL_PREFIX=/usr\n' "$1" "$prefix" >&2
    exit 2; }

# Each program the checks run, with the Debian package that has it: a missing one would
# otherwise pass its check unseen or fail it with a misleading message.
missing=""
for pair in cpack:cmake dpkg-deb:dpkg lintian:lintian mandoc:mandoc groff:groff-base openssl:openssl; do
  command -v "${pair%%:*}" >/dev/null || missing="$missing ${pair#*:}"
done
/usr/bin/python3 -c 'import debian.copyright' 2>/dev/null || missing="$missing python3-debian"
if [ -n "$missing" ]; then
  echo "check-package.sh: missing the Debian packages$missing; install them with" \
       "scripts/install-deps.sh$missing" >&2
  exit 1
fi

build=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

rm -f "$build"/digestbox_*.deb
(cd "$build" && cpack -G DEB)
deb=$(echo "$build"/digestbox_*_"$(dpkg --print-architecture)".deb)
[ -f "$deb" ] || fail "no package digestbox_<version>_<arch>.deb in $build"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes; executable: $(stat -c %s "$build/digestbox") bytes"
dpkg-deb -c "$deb"

# Contents: the two executables, nine links to digestbox, nothing that the system's digest
# tools own.
dpkg-deb -x "$deb" "$work/root"
files=$(cd "$work/root" && find . ! -type d | sort)
expected="./usr/bin/digestbox
./usr/bin/digestbox-check
./usr/libexec/digestbox/md5sum
./usr/libexec/digestbox/sha1sum
./usr/libexec/digestbox/sha256sum
./usr/libexec/digestbox/sha384sum
./usr/libexec/digestbox/sha3sum224
./usr/libexec/digestbox/sha3sum256
./usr/libexec/digestbox/sha3sum384
./usr/libexec/digestbox/sha3sum512
./usr/libexec/digestbox/sha512sum
./usr/share/doc/digestbox/changelog.gz
./usr/share/doc/digestbox/copyright"
if [ -e "$work/root/usr/share/lintian/overrides/digestbox" ]; then
  expected+=$'\n./usr/share/lintian/overrides/digestbox'
fi
expected+=$'\n./usr/share/man/man1/digestbox.1.gz\n./usr/share/man/man1/digestbox-check.1.gz'
[ "$files" = "$(LC_ALL=C sort <<<"$expected")" ] || fail "package holds:
$files"
for link in "$work"/root/usr/libexec/digestbox/*; do
  [ "$(readlink "$link")" = ../../bin/digestbox ] || fail "$link is not a relative link to digestbox"
done
while IFS= read -r path; do
  owner=$(dpkg -S "${path#.}" 2>/dev/null) && fail "installed package owns ${path#.}: $owner"
done <<<"$files"

# lintian: no error and no warning (overridden tags are listed in README).
lintian --allow-root "$deb" >"$work/lintian" 2>&1 || true
cat "$work/lintian"
! grep -E '^[EW]: ' "$work/lintian" || fail "lintian reported errors or warnings"

# copyright: Debian's machine-readable format, read strictly by python3-debian (lintian does not
# parse it in a binary package), with a licence paragraph for every licence a Files one names,
# and, for a static build, each library the executables link (the build's doc/linked-libraries)
# named in the executables' Copyright field.
/usr/bin/python3 - "$work/root/usr/share/doc/digestbox/copyright" "$build/doc/linked-libraries" <<'PY' || fail "copyright is not machine-readable as it should be, or misses a linked library"
import os
import sys
from debian.copyright import Copyright
with open(sys.argv[1], encoding="utf-8") as f:
    c = Copyright(f, strict=True)
named = {p.license.synopsis for p in c.all_license_paragraphs()}
for p in c.all_files_paragraphs():
    for name in p.license.synopsis.replace(",", "").replace(" or ", " and ").split(" and "):
        if not p.license.text and name not in named:
            sys.exit(f"Files: {' '.join(p.files)}: no licence paragraph for {name}")
if os.path.exists(sys.argv[2]):
    with open(sys.argv[2], encoding="utf-8") as f:
        linked = f.read().split()
    programs = [p for p in c.all_files_paragraphs() if "usr/bin/digestbox" in p.files]
    holders = programs[0].copyright if programs else ""
    for library in linked:
        if f"{library}:" not in holders:
            sys.exit(f"copyright: the executables link {library}, which their paragraph does not name")
print("copyright: " + "; ".join(f"{' '.join(p.files)}: {p.license.synopsis}" for p in c.all_files_paragraphs()))
PY

# The installed man pages: no complaint from either formatter, groff's formatting them for a
# UTF-8 terminal as man does (digestbox's installer report holds Chinese characters, which
# groff's default PostScript fonts have no glyph for).
for page in digestbox digestbox-check; do
  gzip -dc "$work/root/usr/share/man/man1/$page.1.gz" >"$work/$page.1"
  lint=$(mandoc -Tlint "$work/$page.1" 2>&1 || true)
  [ -z "$lint" ] || fail "mandoc -Tlint $page.1: $lint"
  lint=$(groff -man -Tutf8 -ww -z "$work/$page.1" 2>&1 || true)
  [ -z "$lint" ] || fail "groff -man -Tutf8 -ww -z $page.1: $lint"
done

# A digest through an applet link of the unpacked package, and its list checked by the unpacked
# digestbox-check.
printf 'packaged\n' >"$work/data"
got=$(cd "$work" && "$work/root/usr/libexec/digestbox/sha256sum" data)
want="$(openssl dgst -sha256 -r "$work/data" | cut -d' ' -f1)  data"
[ "$got" = "$want" ] || fail "unpacked sha256sum printed '$got', expected '$want'"
printf '%s\n' "$got" >"$work/SUMS"
status=0
got=$(cd "$work" && "$work/root/usr/bin/digestbox-check" -a sha256sum SUMS 2>"$work/check-err") || status=$?
[ "$got" = "data: OK" ] && [ $status -eq 0 ] ||
  fail "unpacked digestbox-check printed '$got' (status $status, standard error '$(cat "$work/check-err")')"
echo "package check passed"
