#!/usr/bin/env bash
# First command for a newcomer: installs what is needed, builds vexa and runs it.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/scripts/install-deps.sh"
bash "$root/scripts/build.sh" release vexa
exec "$root/build-release/cmd/vexa/vexa" "${@:---help}"
