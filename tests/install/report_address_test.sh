#!/usr/bin/env bash
# Where a build sends faults, as the configure decides it: the home page (by default the page of
# the clone's https origin, without its credentials or its .git), else the authors' e-mail
# address unless it is in a domain kept for examples, else nowhere. Checked in what --help prints
# (the generated header), the man pages' BUGS section and the package's Homepage field.
# Usage: report_address_test.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Copies of the tree without its build folders or its git history: one alone, and one inside
# another repository that has an origin of its own.
mkdir -p "$work/src" "$work/outer/tree"
(cd "$src" && tar --exclude='./build*' --exclude=./.git -cf - .) | tar -xf - -C "$work/src"
cp -a "$work/src/." "$work/outer/tree/"
git -C "$work/outer" init -q && git -C "$work/outer" remote add origin https://outer.host.net/other.git

configure() {  # TREE OPTIONS...
  local tree=$1
  shift
  rm -rf "$work/b"
  cmake -S "$tree" -B "$work/b" -DBUILD_TESTING=OFF "$@" >"$work/log" 2>&1 ||
    fail "configure $*: $(tail -5 "$work/log")"
}
# The address --help prints, from the generated header's character list.
report_to() {
  grep '^inline constexpr char kReportToBytes' "$work/b/generated/install/author_config.h" |
    grep -o "x[0-9a-f][0-9a-f]" | tr -d x | xxd -r -p
}
bugs() { sed -n '/^\.SH BUGS/,/^\.SH/p' "$work/b/man/$1.1" | tr '\n' ' '; }
homepage() { sed -n 's/^set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "\(.*\)")$/\1/p' "$work/b/CPackConfig.cmake"; }
expect() {  # WHAT ADDRESS BUGS_PATTERN HOMEPAGE
  [ "$(report_to)" = "$2" ] || fail "$1: --help's address is '$(report_to)', expected '$2'"
  for page in digestbox digestbox-check; do
    [[ $(bugs $page) =~ $3 ]] || fail "$1: $page.1 BUGS: $(bugs $page)"
  done
  [ "$(homepage)" = "$4" ] || fail "$1: package Homepage '$(homepage)', expected '$4'"
}
none='names no home page or e-mail address for the project\. Report a bug, or a suspected vulnerability, to whoever distributed this build to you'

# The defaults, with no clone: the example e-mail address is named nowhere.
configure "$work/src"
expect "defaults" "" "$none" ""
! grep -q example "$work/b/man/digestbox.1" "$work/b/man/digestbox-check.1" ||
  fail "an example domain in the man pages: $(grep -h example "$work/b/man/"*.1)"
# E-mail addresses in domains kept for examples and tests, in any case, reach nobody.
for email in a@example A@Example.COM a@b.example.net a@x.example.org a@host.test a@host.invalid \
  a@localhost a@example.com.; do
  configure "$work/src" "-DDIGESTBOX_AUTHOR_EMAIL=$email"
  expect "$email" "" "$none" ""
done
# A real one is named, escaped for roff.
configure "$work/src" -DDIGESTBOX_AUTHOR_EMAIL=faults@digestbox-project.net
expect "a real e-mail address" "faults@digestbox-project.net" \
  'to the authors at \\%faults@digestbox\\-project\.net, with the version' ""
# A home page comes first.
configure "$work/src" -DDIGESTBOX_HOMEPAGE=https://code.host.net/digestbox \
  -DDIGESTBOX_AUTHOR_EMAIL=faults@digestbox-project.net
expect "a home page" "https://code.host.net/digestbox" \
  "at the project's home page, \\\\%https://code\\\\\\-host|at the project's home page, \\\\%https://code\\.host\\.net/digestbox," \
  "https://code.host.net/digestbox"

# A clone: its https origin is the default home page, without credentials or .git.
git -C "$work/src" init -q
for origin in "https://user:secret@git.host.net/team/digestbox.git|https://git.host.net/team/digestbox" \
  "https://git.host.net/team/digestbox/|https://git.host.net/team/digestbox" \
  "git@git.host.net:team/digestbox.git|" "file:///srv/digestbox.git|"; do
  git -C "$work/src" remote remove origin 2>/dev/null || true
  git -C "$work/src" remote add origin "${origin%%|*}"
  configure "$work/src"
  page=${origin#*|}
  if [ -n "$page" ]; then
    expect "origin ${origin%%|*}" "$page" "at the project's home page, \\\\%${page//./\\.}," "$page"
  else
    expect "origin ${origin%%|*}" "" "$none" ""
  fi
  ! grep -rq secret "$work/b/man" "$work/b/generated" "$work/b/CPackConfig.cmake" ||
    fail "the origin's password went into the build"
done
# Set by hand, it wins over the origin.
configure "$work/src" -DDIGESTBOX_HOMEPAGE=https://code.host.net/digestbox
expect "a home page beside an origin" "https://code.host.net/digestbox" \
  "home page, \\\\%https://code\\.host\\.net/digestbox," "https://code.host.net/digestbox"
# A tree inside another repository takes nothing from that one's origin.
configure "$work/outer/tree"
expect "a tree inside another repository" "" "$none" ""
echo "report address test passed"
