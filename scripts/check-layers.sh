#!/usr/bin/env bash
# Fails when a folder of src/ includes a header of a folder above it. The layers, lowest first:
# os (system calls) < digest < install < cmd (entry, flags, dispatch).
set -euo pipefail
cd "$(dirname "$0")/.."
layers=(os digest install cmd)
status=0
for low in "${!layers[@]}"; do
  for high in "${!layers[@]}"; do
    [ "$high" -gt "$low" ] || continue
    if grep -rn -E "^[[:space:]]*#[[:space:]]*include[[:space:]]*\"${layers[$high]}/" "src/${layers[$low]}"; then
      echo "src/${layers[$low]} includes from src/${layers[$high]}, a higher layer" >&2
      status=1
    fi
  done
done
exit $status
