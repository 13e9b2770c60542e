#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang and libFuzzer in their own folder and runs them.
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#                                 fuzzes every target (or those named, e.g. yaml_fuzz) for
#                                 SECONDS (default 60), a few at a time, and prints
#                                 executions, coverage and findings
#   scripts/fuzz.sh --corpus-only runs every target once over its seed corpus (seconds): a
#                                 reproducer that once failed must pass; skipped without clang
# VEXA_FUZZ_DIR is the build folder (default build-fuzz/), VEXA_FUZZ_PARALLEL the number of
# targets fuzzing at once (default 4), VEXA_JOBS the build's parallelism. Findings are kept in
# $VEXA_FUZZ_DIR/findings/<target>/; the exit status is 1 when there is any.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/env.sh"

mode=fuzz
seconds=60
case "${1:-}" in
  --corpus-only) mode=corpus; shift ;;
  "") ;;
  *[!0-9]*) echo "usage: scripts/fuzz.sh [SECONDS] [TARGET...] | --corpus-only [TARGET...]" >&2; exit 2 ;;
  *) seconds="$1"; shift ;;
esac
dir="${VEXA_FUZZ_DIR:-$root/build-fuzz}"
parallel="${VEXA_FUZZ_PARALLEL:-4}"
jobs="${VEXA_JOBS:-$(nproc)}"

have_fuzzer() {
  command -v clang++ >/dev/null 2>&1 &&
    ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1
}
if ! have_fuzzer; then
  if [ "$mode" = corpus ]; then
    echo "fuzz: clang with libFuzzer is not installed; seed corpora not run"
    exit 0
  fi
  bash "$root/scripts/install-deps.sh" fuzz
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEXA_FUZZ=ON \
  -DVEXA_SANITIZE=OFF -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" -- fuzz

targets=("$@")
if [ "${#targets[@]}" -eq 0 ]; then
  for t in "$root"/fuzz/*_fuzz.cc; do targets+=("$(basename "$t" .cc)"); done
fi
# Leaks are findings; halting on the first report keeps the reproducer.
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"

if [ "$mode" = corpus ]; then
  failed=0
  for t in "${targets[@]}"; do
    seeds=("$root/fuzz/corpus/${t%_fuzz}"/*)
    if "$dir/fuzz/$t" -rss_limit_mb=2048 -timeout=30 "${seeds[@]}" >"$dir/$t.corpus.log" 2>&1; then
      printf '%-18s %4d seeds  ok\n' "$t" "${#seeds[@]}"
    else
      printf '%-18s %4d seeds  FAILED (see %s)\n' "$t" "${#seeds[@]}" "$dir/$t.corpus.log"
      failed=1
    fi
  done
  exit "$failed"
fi

run_one() {
  local t="$1" name="${1%_fuzz}"
  local work="$dir/corpus/$name" found="$dir/findings/$t"
  mkdir -p "$work" "$found"
  # -timeout: an input taking longer is a hang; -rss_limit_mb: growing past it is a finding.
  "$dir/fuzz/$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$found/" "$work" "$root/fuzz/corpus/$name" \
    >"$dir/$t.log" 2>&1 || true
}

for t in "${targets[@]}"; do rm -rf "$dir/findings/$t"; done
running=0
for t in "${targets[@]}"; do
  run_one "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '%-18s %12s %8s %8s %8s %9s  %s\n' target executions cov features corpus peak-rss findings
for t in "${targets[@]}"; do
  log="$dir/$t.log"
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rss=$(sed -n 's/^stat::peak_rss_mb: *//p' "$log" | tail -1)
  last=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  corp=$(sed -n 's/.* corp: \([0-9]*\)\/.*/\1/p' <<<"$last")
  findings=$(find "$dir/findings/$t" -type f | wc -l)
  if [ -z "$execs" ]; then findings=$((findings + 1)); fi  # ended without its final report
  [ "$findings" -eq 0 ] || status=1
  printf '%-18s %12s %8s %8s %8s %8sM  %s\n' "$t" "${execs:-?}" "${cov:-?}" "${ft:-?}" "${corp:-?}" \
    "${rss:-?}" "$findings"
done
exit "$status"
