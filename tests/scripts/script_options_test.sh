#!/usr/bin/env bash
# scripts/install-deps.sh and bench/compare.sh: --help prints the usage on standard output and
# exits 0, an unknown option exits 2 with a message on standard error, bench/compare.sh refuses
# --quick with --write-docs (exit 2), and none of these runs any program: apt-get, dpkg-query, cmake and the rest are replaced by stand-ins that log each call.
# Usage: script_options_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
for program in apt-get dpkg-query cmake cpack python3 hyperfine valgrind lscpu head gnuplot openssl; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$program" "$work" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done

# script args expected-status expected-stdout-pattern expected-stderr-pattern
cases=(
  "scripts/install-deps.sh|--help|0|^Usage: scripts/install-deps.sh|^$"
  "scripts/install-deps.sh|-h|0|^Usage: scripts/install-deps.sh|^$"
  "scripts/install-deps.sh|--bogus|2|^$|unknown option --bogus"
  "scripts/install-deps.sh|--tests clang --bogus|2|^$|unknown option --bogus"
  "bench/compare.sh|--help|0|^Usage: bench/compare.sh|^$"
  "bench/compare.sh|--bogus|2|^$|unknown option --bogus"
  "bench/compare.sh|--write-docs 0|2|^$|RUNS must be a positive number"
  "bench/compare.sh|--quick --write-docs|2|^$|--quick figures never go into the docs"
  "bench/compare.sh|--write-docs 3 --quick|2|^$|--quick figures never go into the docs"
)
for row in "${cases[@]}"; do
  IFS='|' read -r script args want_status want_out want_err <<<"$row"
  rm -f "$work/calls"
  status=0
  # shellcheck disable=SC2086
  (cd "$work" && PATH="$work/bin:$PATH" "$src/$script" $args >"$work/out" 2>"$work/err") || status=$?
  what="$script $args"
  [ "$status" = "$want_status" ] || fail "$what: status $status, expected $want_status; stderr: $(cat "$work/err")"
  head_out=$(sed -n 1p "$work/out")
  head_err=$(cat "$work/err")
  [[ $head_out =~ $want_out ]] || fail "$what: standard output begins '$head_out'"
  [[ $head_err =~ $want_err ]] || fail "$what: standard error is '$head_err'"
  [ ! -e "$work/calls" ] || fail "$what ran: $(cat "$work/calls")"
done
echo "script options test passed"
