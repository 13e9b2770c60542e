#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh test      debug build with the tests (build/)
#   scripts/build.sh release   optimised program and benchmarks (build-release/)
# VEXA_BUILD_DIR puts the build elsewhere (several builds of one tree side by side).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
source "$root/scripts/env.sh"
flavour="${1:-test}"
shift || true
jobs="${VEXA_JOBS:-$(nproc)}"

case "$flavour" in
  test)
    dir="${VEXA_BUILD_DIR:-$root/build}"
    # The tests run under AddressSanitizer and UndefinedBehaviorSanitizer.
    args=(-DCMAKE_BUILD_TYPE=Debug -DVEXA_BUILD_TESTS=ON -DVEXA_BUILD_BENCH=OFF -DVEXA_SANITIZE=ON)
    # CI builds without debug information: smaller objects, faster links.
    if [ "${CI:-}" = "true" ]; then args+=(-DVEXA_FAST_DEBUG=ON); fi
    ;;
  release)
    dir="${VEXA_BUILD_DIR:-$root/build-release}"
    args=(-DCMAKE_BUILD_TYPE=Release -DVEXA_BUILD_TESTS=OFF -DVEXA_BUILD_BENCH=ON -DVEXA_STATIC_DEPS=ON)
    ;;
  *)
    echo "usage: scripts/build.sh test|release [ninja targets...]" >&2
    exit 2
    ;;
esac

# The optimised flavour reconfigures from scratch every time: which archives it links (static or
# shared) is decided when libraries are looked up, and a cache left by an older configuration
# would silently keep the shared ones. Objects are not rebuilt by this.
fresh=()
if [ "$flavour" = release ]; then fresh=(--fresh); fi
cmake "${fresh[@]}" -S "$root" -B "$dir" -G Ninja "${args[@]}" >/dev/null
cmake --build "$dir" -j "$jobs" -- "$@"
