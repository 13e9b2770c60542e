#!/usr/bin/env bash
# Installs what is needed, builds the whole tree with its tests and runs them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
start=$(date +%s)
unset VEXA_BUILD_DIR  # the two flavours below have their own folders
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" test
built=$(date +%s)
echo "build took $((built - start))s"
source "$root/scripts/env.sh"
ccache -s 2>/dev/null | grep -Ei 'hits|misses|cache size' || true
cd "$root/build"
# Tests never reach the network or the user's real home folder.
export VEXA_CLI_DISABLE_VERSION_CHECK=true
export BROWSER=true
ctest -j "${VEXA_JOBS:-$(nproc)}" --output-on-failure --timeout 300
echo "tests took $(( $(date +%s) - built ))s"

# The optimised program, which scripts/run.sh builds, is linked differently (static libraries,
# gRPC's initialisers deferred): the tests that run the program run once more against it. That
# is a second whole build of the tree, so it runs where the machine has the cores for it
# (VEXA_TEST_OPTIMISED=yes or no decides instead): on a two-core machine starting without a
# compiler cache it alone would take longer than everything else here together.
optimised_wanted="${VEXA_TEST_OPTIMISED:-auto}"
if [ "$optimised_wanted" = auto ]; then
  if [ "$(nproc)" -ge 6 ]; then optimised_wanted=yes; else optimised_wanted=no; fi
fi
if [ "$optimised_wanted" = yes ]; then
  optimised=$(date +%s)
  bash "$root/scripts/build.sh" release vexa
  VEXA_TEST_BINARY="$root/build-release/cmd/vexa/vexa" \
    ctest -j "${VEXA_JOBS:-$(nproc)}" -L program --output-on-failure --timeout 300
  echo "optimised program built and tested in $(( $(date +%s) - optimised ))s"
else
  echo "optimised program not built here ($(nproc) cores; VEXA_TEST_OPTIMISED=yes builds and tests it)"
fi

# Every fuzz target once over its seed corpus, so that a reproducer that once failed stays
# fixed (built with clang in its own folder; skipped where clang is missing).
fuzzed=$(date +%s)
bash "$root/scripts/fuzz.sh" --corpus-only
echo "fuzz corpora replayed in $(( $(date +%s) - fuzzed ))s"
