#!/usr/bin/env bash
# Runs CI's command on a fresh clone of the committed tree, pinned to a few cores as the smallest
# CI machine would be, and prints how long each phase took.
#   scripts/ci-budget.sh [--cores N] [--cold] [REV]
#     --cores N   cores to pin to (default 2: CPUs 0 and 1)
#     --cold      an empty compiler cache (default: the machine's warm one)
#     REV         what to clone (default HEAD)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cores=2
cold=false
rev=HEAD
while [ $# -gt 0 ]; do
  case "$1" in
    --cores) cores="$2"; shift 2 ;;
    --cold) cold=true; shift ;;
    -h|--help) sed -n '2,7p' "$0"; exit 0 ;;
    *) rev="$1"; shift ;;
  esac
done

work=$(mktemp -d /tmp/vexa-ci-budget.XXXXXX)
trap 'rm -rf "$work"' EXIT
git clone -q "$root" "$work/main"
git -C "$work/main" checkout -q "$(git -C "$root" rev-parse "$rev")"
# CI clones beside a copy of the shared folder.
if [ -d "$root/../shared" ]; then ln -s "$(cd "$root/../shared" && pwd)" "$work/shared"; fi

env_extra=()
if [ "$cold" = true ]; then
  env_extra+=(CCACHE_DIR="$work/ccache")
fi

cpus=$(seq -s, 0 $((cores - 1)))
log="$work/ci.log"
start=$(date +%s)
status=0
(cd "$work/main" && env CI=true VEXA_JOBS="$cores" "${env_extra[@]}" \
   taskset -c "$cpus" bash .ci/run) >"$log" 2>&1 || status=$?
total=$(( $(date +%s) - start ))

figure() { grep -Eo "$1 [0-9]+s" "$log" | tail -1 | grep -Eo '[0-9]+s' || echo "-"; }
echo "ci-budget: $(git -C "$root" rev-parse --short "$rev") on $cores cores ($([ "$cold" = true ] && echo cold || echo warm) compiler cache)"
printf '  %-42s %s\n' "build (install included)" "$(figure 'build took')"
printf '  %-42s %s\n' "sanitized tests" "$(figure 'tests took')"
printf '  %-42s %s\n' "optimised build and program tests" "$(figure 'tested in')"
printf '  %-42s %ss\n' "whole .ci/run" "$total"
grep -E "tests passed|tests failed" "$log" | sed 's/^/  /' || true
if [ "$status" -ne 0 ]; then
  echo "ci-budget: .ci/run failed ($status); its last lines:" >&2
  tail -40 "$log" >&2
  exit "$status"
fi
