#!/usr/bin/env bash
# Installs the build into temporary prefixes: digestbox and digestbox-check land in bin/ with
# their man pages, the nine applet names never do unless asked for, each one digests correctly,
# the manifest lists every installed path, README's uninstall removes what the last install put
# in place, and a file that is not ours is never replaced: the install stops before putting
# anything in place.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# The names and algorithms (as openssl names them) from the applet table.
table=$(dirname "$0")/../../src/hash/applets.h
mapfile -t applets < <(sed -n 's/^ *{"\([a-z0-9]*\)", *Algorithm::k[A-Za-z0-9_]*,.*/\1/p' "$table")
mapfile -t digests < <(sed -n 's/^ *{"[a-z0-9]*", *Algorithm::k\([A-Za-z0-9_]*\),.*/\1/p' "$table" | tr 'A-Z_' 'a-z-')
[ "${#applets[@]}" -eq 9 ] && [ "${#digests[@]}" -eq 9 ] || fail "could not read the applet table"
install_into() {  # PREFIX [APPLET_DIR]
  local args=(-DCMAKE_INSTALL_PREFIX="$1")
  [ $# -gt 1 ] && args+=(-DDIGESTBOX_APPLET_DIR="$2")
  cmake "${args[@]}" -P "$build/cmake_install.cmake" >"$work/log" 2>&1
}

# The default layout: only the two programs in bin/, the applet names in libexec/digestbox.
prefix=$work/default/p
install_into "$prefix" || fail "install failed: $(cat "$work/log")"
[ "$(LC_ALL=C ls "$prefix/bin" | tr '\n' ' ')" = "digestbox digestbox-check " ] || fail "bin/ holds: $(ls "$prefix/bin" | tr '\n' ' ')"
[ -x "$prefix/bin/digestbox-check" ] && [ ! -L "$prefix/bin/digestbox-check" ] || fail "bin/digestbox-check is not an executable file"
[ "$(LC_ALL=C ls "$prefix/share/man/man1" | tr '\n' ' ')" = "digestbox-check.1.gz digestbox.1.gz " ] ||
  fail "man1/ holds: $(ls "$prefix/share/man/man1" | tr '\n' ' ')"
gzip -dc "$prefix/share/man/man1/digestbox.1.gz" | grep -q '^\.SH CAVEATS' || fail "man page has no CAVEATS"
gzip -dc "$prefix/share/man/man1/digestbox-check.1.gz" | grep -q '^\.TH DIGESTBOX\\-CHECK 1 .*"digestbox [0-9.]*"' ||
  fail "digestbox-check.1 has no title line with the version"
grep -q 'MIT licence' "$prefix/share/doc/digestbox/copyright" || fail "no licence notice"
printf 'hello\n' > "$work/data.txt"
for i in "${!applets[@]}"; do
  link=$prefix/libexec/digestbox/${applets[$i]}
  [ "$(readlink "$link")" = ../../bin/digestbox ] || fail "${applets[$i]} is not a relative link to digestbox"
  got=$(cd "$work" && "$link" data.txt)
  want="$(openssl dgst -"${digests[$i]}" -r "$work/data.txt" | cut -d' ' -f1)  data.txt"
  [ "$got" = "$want" ] || fail "installed ${applets[$i]} printed '$got', expected '$want'"
done
# Through PATH, as README shows.
got=$(cd "$work" && PATH="$prefix/libexec/digestbox:$PATH" sha1sum data.txt)
[ "$got" = "$(openssl dgst -sha1 -r "$work/data.txt" | cut -d' ' -f1)  data.txt" ] || fail "sha1sum along PATH printed '$got'"

# A second install over the first keeps working, and the manifest names everything: the two
# programs, their man pages, the two documents and the nine links.
install_into "$prefix" || fail "reinstall failed: $(cat "$work/log")"
[ "$(grep -c "" "$build/install_manifest.txt")" -eq 15 ] || fail "manifest: $(cat "$build/install_manifest.txt")"
for path in bin/digestbox bin/digestbox-check share/man/man1/digestbox.1.gz share/man/man1/digestbox-check.1.gz; do
  grep -qxF "$prefix/$path" "$build/install_manifest.txt" || fail "manifest does not name $path: $(cat "$build/install_manifest.txt")"
done

# README's uninstall removes every installed path and the folders the install made, the
# prefix too when the install made it, and leaves a folder that was there before, even empty.
uninstall() {
  (cd "$build" && xargs -d '\n' rm -f < install_manifest.txt &&
    xargs -r -d '\n' rmdir --ignore-fail-on-non-empty < install_dirs.txt) || fail "uninstall failed"
}
uninstall
[ ! -e "$prefix" ] || fail "left behind after the uninstall: $(find "$prefix")"
prefix=$work/shared
mkdir -p "$prefix/bin" "$prefix/share/man" "$prefix/libexec/other"
install_into "$prefix" || fail "install failed: $(cat "$work/log")"
install_into "$prefix" || fail "reinstall failed: $(cat "$work/log")"
uninstall
left=$(cd "$prefix" && find . | LC_ALL=C sort | tr '\n' ' ')
[ "$left" = ". ./bin ./libexec ./libexec/other ./share ./share/man " ] || fail "after the uninstall, the prefix holds: $left"

# The applet names in bin/, on request, with their man pages.
prefix=$work/bin
install_into "$prefix" bin || fail "install into bin failed: $(cat "$work/log")"
for name in "${applets[@]}"; do
  [ "$(readlink "$prefix/bin/$name")" = digestbox ] || fail "bin/$name is not a link to digestbox"
  [ "$(readlink "$prefix/share/man/man1/$name.1.gz")" = digestbox.1.gz ] || fail "no man page for $name"
done
[ "$(cd "$work" && "$prefix/bin/sha512sum" data.txt)" = \
  "$(openssl dgst -sha512 -r "$work/data.txt" | cut -d' ' -f1)  data.txt" ] || fail "bin/sha512sum digests wrongly"

# A file that is not ours stops the install before anything is in place, and is left as it was;
# the lists still describe the install before it (the one into bin/ above), so README's
# uninstall after the stopped install removes that one and leaves the stopped one's prefix as
# the test made it.
lists() { cat "$build/install_manifest.txt" "$build/install_dirs.txt"; }
for foreign in file link; do
  prefix=$work/foreign-$foreign
  mkdir -p "$prefix/bin"
  if [ $foreign = file ]; then
    printf 'the system tool\n' > "$prefix/bin/sha256sum"
  else
    ln -s /usr/bin/sha256sum "$prefix/bin/sha256sum"
  fi
  before=$(ls -l "$prefix/bin/sha256sum"; cksum < "$prefix/bin/sha256sum")
  lists_before=$(lists)
  if install_into "$prefix" bin; then fail "install replaced a foreign $foreign"; fi
  grep -q "not replacing it" "$work/log" || fail "no clear message: $(cat "$work/log")"
  [ "$(ls -l "$prefix/bin/sha256sum"; cksum < "$prefix/bin/sha256sum")" = "$before" ] || fail "the foreign $foreign was changed"
  left=$(cd "$prefix" && find . | LC_ALL=C sort | tr '\n' ' ')
  [ "$left" = ". ./bin ./bin/sha256sum " ] || fail "the stopped install left: $left"
  [ "$(lists)" = "$lists_before" ] || fail "the stopped install changed the lists: $(lists)"
done
uninstall
[ ! -e "$work/bin" ] || fail "left behind after the uninstall: $(find "$work/bin")"
[ "$(cd "$work/foreign-file" && find . | LC_ALL=C sort | tr '\n' ' ')" = ". ./bin ./bin/sha256sum " ] ||
  fail "the uninstall touched the stopped install's prefix"
echo "install test passed"
