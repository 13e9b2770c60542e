#!/usr/bin/env bash
# First command for a newcomer: installs what is needed, builds vexa, prints its version and
# starts the local console (http://127.0.0.1:9889). With arguments it runs `vexa ARGS...`
# instead, e.g. `scripts/run.sh --help`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh" release
bash "$root/scripts/build.sh" release vexa
bin="$root/build-release/cmd/vexa/vexa"
if [ "$#" -gt 0 ]; then
  exec "$bin" "$@"
fi
"$bin" --version
exec "$bin" local console
