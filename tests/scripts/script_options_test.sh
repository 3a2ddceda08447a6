#!/usr/bin/env bash
# scripts/install-deps.sh, scripts/check-package.sh, bench/compare.sh and bench/check.sh: --help
# prints the usage on standard output and exits 0, an unknown option or a missing argument exits
# 2 with a message on standard error, bench/compare.sh refuses --quick with --write-docs and
# scripts/check-package.sh a build folder whose install prefix is not /usr (exit 2); the checks
# fail (exit 1), naming the Debian package, when a program they need is missing
# from PATH; and none of these runs any program: apt-get, dpkg-query, cmake and the rest are
# replaced by stand-ins that log each call.
# Usage: script_options_test.sh SOURCE_DIR
set -euo pipefail
src=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

mkdir "$work/bin"
for program in apt-get dpkg-query dpkg dpkg-deb cmake cpack python3 hyperfine valgrind lscpu head \
  gnuplot openssl clang-format lintian mandoc groff git; do
  printf '#!/bin/sh\necho "%s $*" >>"%s/calls"\n' "$program" "$work" >"$work/bin/$program"
  chmod +x "$work/bin/$program"
done
# Configured build folders, as far as check-package.sh reads them: one for /usr, one for
# /usr/local, and one with no CMakeCache.txt.
for dir in build:/usr local:/usr/local nocache:; do
  mkdir "$work/${dir%%:*}"
  touch "$work/${dir%%:*}/CPackConfig.cmake"
  [ -z "${dir#*:}" ] ||
    printf 'CMAKE_BUILD_TYPE:STRING=Release\nCMAKE_INSTALL_PREFIX:PATH=%s\nCMAKE_INSTALL_BINDIR:PATH=bin\n' \
      "${dir#*:}" >"$work/${dir%%:*}/CMakeCache.txt"
done
# A PATH that is the stand-ins less one program, with only the shell and dirname besides.
path_without() {  # PROGRAM
  local dir=$work/without-$1
  rm -rf "$dir" && mkdir "$dir"
  cp -P "$work"/bin/* "$dir"/ && rm "$dir/$1"
  ln -s "$(command -v bash)" "$dir/bash"
  ln -s "$(command -v dirname)" "$dir/dirname"
  echo "$dir"
}

# script|args|expected status|stdout pattern|stderr pattern[|program missing from PATH]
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
  "bench/check.sh|--help|0|^Usage: bench/check.sh|^$"
  "bench/check.sh|--bogus|2|^$|unknown option --bogus"
  "bench/check.sh|0|2|^$|ROUNDS must be a positive number"
  "scripts/check-package.sh|--help|0|^Usage: scripts/check-package.sh BUILD_DIR|^$"
  "scripts/check-package.sh|-h|0|^Usage: scripts/check-package.sh BUILD_DIR|^$"
  "scripts/check-package.sh||2|^$|^check-package.sh: missing BUILD_DIR.Usage: scripts/check-package.sh BUILD_DIR"
  "scripts/check-package.sh|--bogus|2|^$|unknown option --bogus"
  "scripts/check-package.sh|build extra|2|^$|one BUILD_DIR only"
  "scripts/check-package.sh|nowhere|2|^$|nowhere is not a configured build folder"
  "scripts/check-package.sh|local|2|^$|^check-package.sh: the install prefix of local is /usr/local, not /usr: cpack would rewrite its install_manifest.txt"
  "scripts/check-package.sh|nocache|2|^$|the install prefix of nocache is unknown \\(no CMAKE_INSTALL_PREFIX in nocache/CMakeCache.txt\\), not /usr"
  "scripts/check-package.sh|build|1|^$|missing the Debian packages.* lintian.*install-deps.sh.* lintian|lintian"
  "scripts/check-package.sh|build|1|^$|missing the Debian packages.* mandoc|mandoc"
  "scripts/check-format.sh||1|^$|clang-format not found; install the Debian package clang-format|clang-format"
  "scripts/check-format.sh||1|^$|mandoc not found; install the Debian package mandoc|mandoc"
)
for row in "${cases[@]}"; do
  IFS='|' read -r script args want_status want_out want_err without <<<"$row"
  rm -f "$work/calls"
  status=0
  path=$work/bin:$PATH
  [ -z "$without" ] || path=$(path_without "$without")
  # shellcheck disable=SC2086
  (cd "$work" && PATH=$path "$src/$script" $args >"$work/out" 2>"$work/err") || status=$?
  what="$script $args${without:+ (no $without)}"
  [ "$status" = "$want_status" ] || fail "$what: status $status, expected $want_status; stderr: $(cat "$work/err")"
  head_out=$(sed -n 1p "$work/out")
  head_err=$(cat "$work/err")
  [[ $head_out =~ $want_out ]] || fail "$what: standard output begins '$head_out'"
  [[ $head_err =~ $want_err ]] || fail "$what: standard error is '$head_err'"
  [ ! -e "$work/calls" ] || fail "$what ran: $(cat "$work/calls")"
done
echo "script options test passed"
