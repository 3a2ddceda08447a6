#!/usr/bin/env bash
# Fails, naming the files, when a C++ file of the repository differs from what clang-format makes
# of it with the committed .clang-format. Tables laid out by hand sit between
# "// clang-format off" and "// clang-format on".
set -euo pipefail
# Without clang-format every file would look unformatted: say what is missing instead.
if ! command -v clang-format >/dev/null; then
  echo "check-format.sh: clang-format not found; install the Debian package clang-format" \
       "(scripts/install-deps.sh --tests)" >&2
  exit 1
fi
cd "$(dirname "$0")/.."
status=0
while IFS= read -r -d '' file; do
  if ! clang-format --dry-run -Werror "$file" >/dev/null 2>&1; then
    echo "not formatted: $file (clang-format -i $file)" >&2
    status=1
  fi
done < <(git ls-files -z '*.cc' '*.h')
exit $status
