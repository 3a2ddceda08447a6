#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder at its own rank or above, other than
# itself. The ranks, lowest first: os (system calls) < hash (what a digest is) and files (which
# files), side by side < digest (digesting files fast, the only folder with threads) < install <
# cmd (entry, flags, dispatch) and check (the list checker, a program of its own), side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A rank=([os]=0 [hash]=1 [files]=1 [digest]=2 [install]=3 [cmd]=4 [check]=4)
status=0
for low in "${!rank[@]}"; do
  for high in "${!rank[@]}"; do
    [ "$low" != "$high" ] && [ "${rank[$high]}" -ge "${rank[$low]}" ] || continue
    if grep -rn -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"${high}/" "src/${low}"; then
      echo "src/${low} includes from src/${high}, which is not below it" >&2
      status=1
    fi
  done
done
# The folders above src/hash/ see only its face: the applet table, the hasher and the lane hasher;
# the kernels, the processor's features and the choice among them stay inside.
for dir in digest install cmd check; do
  if grep -rn -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*"hash/' "src/${dir}" |
      grep -v -E '"hash/(applets|hasher|lanes)\.h"'; then
    echo "src/${dir} includes from src/hash/ beyond applets.h, hasher.h and lanes.h" >&2
    status=1
  fi
done
# Every folder of src/ has a rank.
for dir in src/*/; do
  name=$(basename "$dir")
  [ -n "${rank[$name]+set}" ] || { echo "src/${name} has no rank in $0" >&2; status=1; }
done
exit $status
