#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of the repository differs from what clang-format makes
# of it with the committed .clang-format, or when mandoc -Tlint has anything to say of a man page
# template (docs/*.1.in, its @NAME@ values filled in with stand-ins: the package check lints the
# pages as built). Tables laid out by hand sit between "// clang-format off" and
# "// clang-format on".
set -euo pipefail
# Without them every file would look wrong: say what is missing instead.
for pair in clang-format:clang-format mandoc:mandoc; do
  if ! command -v "${pair%%:*}" >/dev/null; then
    echo "check-format.sh: ${pair%%:*} not found; install the Debian package ${pair#*:}" \
         "(scripts/install-deps.sh --tests)" >&2
    exit 1
  fi
done
cd "$(dirname "$0")/.."
status=0
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file (clang-format -i $file)" >&2
    status=1
  fi
done < <(git ls-files -z '*.cc' '*.h')
pages=$(mktemp -d)
trap 'rm -rf "$pages"' EXIT
while IFS= read -r -d '' file; do
  page=$pages/$(basename "$file" .in)  # mandoc checks the section against the name's ending
  # The date as the configure gives it; a value on a line of its own (BUGS) a sentence.
  sed -E -e 's/@DIGESTBOX_RELEASE_DATE@/2000-01-01/' -e 's/^@[A-Z0-9_]+@$/A sentence./' \
         -e 's/@[A-Z0-9_]+@/value/g' "$file" >"$page"
  lint=$(mandoc -Tlint "$page" 2>&1 || true)
  if [ -n "$lint" ]; then
    printf 'mandoc -Tlint %s:\n%s\n' "$file" "${lint//$page/$file}" >&2
    status=1
  fi
done < <(git ls-files -z 'docs/*.1.in')
exit $status
