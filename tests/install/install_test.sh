#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses the installed applet names.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
inode() { stat -c %i "$1"; }
main=$(inode "$prefix/bin/digestbox")
for name in md5sum sha1sum sha256sum sha384sum sha512sum sha3sum224 sha3sum256 sha3sum384 sha3sum512; do
  [ "$(inode "$prefix/bin/$name")" = "$main" ] || fail "$name is not a hard link to digestbox"
  grep -qx '.so man1/digestbox.1' "$prefix/share/man/man1/$name.1" || fail "no man page for $name"
done
[ -s "$prefix/share/man/man1/digestbox.1" ] || fail "no man page"

printf 'hello\n' > "$prefix/data.txt"
got=$(cd "$prefix" && "$prefix/bin/sha256sum" data.txt)
want="$(openssl dgst -sha256 -r "$prefix/data.txt" | cut -d' ' -f1)  data.txt"
[ "$got" = "$want" ] || fail "installed sha256sum printed '$got', expected '$want'"

# A second install keeps the links on the newly installed file.
cmake --install "$build" --prefix "$prefix" >/dev/null
[ "$(inode "$prefix/bin/md5sum")" = "$(inode "$prefix/bin/digestbox")" ] || fail "reinstall broke the links"
echo "install test passed"
