#!/usr/bin/env bash
# Builds the optimised tree and runs every benchmark (not part of CI).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/build.sh" release
for b in "$root"/build-release/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  VEXA_BINARY="$root/build-release/cmd/vexa/vexa" "$b" "$@"
done
