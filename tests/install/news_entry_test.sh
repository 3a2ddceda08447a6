#!/usr/bin/env bash
# NEWS.md's newest entry against the project's version, at configure: an "## Unreleased" entry
# above the version's own is taken by a plain configure, which then calls the build
# VERSION+unreleased (man pages, package), and refused by a release configure
# (DIGESTBOX_RELEASE); the version's entry must follow it all the same.
# Usage: news_entry_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# A copy of the tree without its build folders, whose NEWS.md each case rewrites.
mkdir "$work/src"
(cd "$src" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$work/src"
version=$(sed -n 's/^project(digestbox VERSION \([0-9.]*\) .*/\1/p' "$src/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
released=$(grep -m1 "^## $version (" "$src/NEWS.md" | sed 's/.*(\(.*\))$/\1/')
[ -n "$released" ] || fail "NEWS.md has no entry of $version"
news_after() {  # HEADING...: NEWS.md with these headings before the version's entry
  { echo "# digestbox releases"; echo
    for heading in "$@"; do printf '%s\n\n- a change\n\n' "$heading"; done
    sed -n "/^## $version (/,\$p" "$src/NEWS.md"; } >"$work/src/NEWS.md"
}
configure() {  # OPTIONS...: status 0 when the configure succeeded
  rm -rf "$work/b"
  cmake -S "$work/src" -B "$work/b" -DBUILD_TESTING=OFF "$@" >"$work/log" 2>&1
}
log() { tr -s ' \n' ' ' <"$work/log"; }

# The released tree as it stands: the version's entry on top, a release configure too.
news_after
configure -DDIGESTBOX_RELEASE=ON || fail "the release tree was refused: $(log)"
grep -q "^\.TH DIGESTBOX 1 \"$released\" \"digestbox $version\"" "$work/b/man/digestbox.1" ||
  fail "man page heading: $(head -1 "$work/b/man/digestbox.1")"
grep -q "^set(CPACK_PACKAGE_VERSION \"$version\")" "$work/b/CPackConfig.cmake" ||
  fail "package version: $(grep 'CPACK_PACKAGE_VERSION ' "$work/b/CPackConfig.cmake")"

# Unreleased changes above it: a developer's configure takes them and says so.
news_after "## Unreleased"
configure || fail "an Unreleased entry stopped the configure: $(log)"
log | grep -q "NEWS.md: unreleased changes after $version, built as $version+unreleased" ||
  fail "no word of the unreleased changes: $(log)"
for page in digestbox digestbox-check; do
  head -1 "$work/b/man/$page.1" | grep -q "\"$released\" \"digestbox $version+unreleased\"" ||
    fail "$page.1 heading: $(head -1 "$work/b/man/$page.1")"
done
grep -q "^set(CPACK_PACKAGE_VERSION \"$version+unreleased\")" "$work/b/CPackConfig.cmake" ||
  fail "package version: $(grep 'CPACK_PACKAGE_VERSION ' "$work/b/CPackConfig.cmake")"
# A release refuses them.
if configure -DDIGESTBOX_RELEASE=ON; then fail "a release configure took an Unreleased entry"; fi
log | grep -q "NEWS.md's newest entry is '## Unreleased': a release (DIGESTBOX_RELEASE) names it '## VERSION (YYYY-MM-DD)'" ||
  fail "no clear message for the release: $(log)"

# The version's entry is checked after the Unreleased one as before: a release entry of
# another version, or a second Unreleased, stops even a plain configure.
for headings in "## Unreleased|## 9.9.9 (2030-01-01)" "## 9.9.9 (2030-01-01)" "## Unreleased|## Unreleased"; do
  IFS='|' read -r -a list <<<"$headings"
  news_after "${list[@]}"
  if configure; then fail "configured with the headings $headings"; fi
  log | grep -q "NEWS.md's newest release entry is '## [^']*', not '## $version (YYYY-MM-DD)'" ||
    fail "no clear message for $headings: $(log)"
done
echo "news entry test passed"
