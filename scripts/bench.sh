#!/usr/bin/env bash
# Builds the optimised program and every benchmark, then runs each benchmark against that
# program (not part of CI). Works from a fresh clone: it installs what the build needs first.
# Arguments are passed to every benchmark (e.g. --benchmark_filter=Help).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" release
bash "$root/scripts/build.sh" release benchmarks
dir="${VEXA_BUILD_DIR:-$root/build-release}"
ran=0
for b in "$dir"/bench/*_bench; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  VEXA_BINARY="$dir/cmd/vexa/vexa" "$b" "$@"
  ran=$((ran + 1))
done
if [ "$ran" -eq 0 ]; then
  echo "bench: no benchmark was built in $dir/bench" >&2
  exit 1
fi
