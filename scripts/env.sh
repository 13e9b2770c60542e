# Sourced by the build scripts: compiler cache settings shared by every build of this machine.
# The cache lives outside the clone so that a fresh clone (CI) rebuilds from it.
: "${CCACHE_DIR:=/var/cache/vexa-ccache}"
if ! mkdir -p "$CCACHE_DIR" 2>/dev/null || [ ! -w "$CCACHE_DIR" ]; then
  CCACHE_DIR="${XDG_CACHE_HOME:-$HOME/.cache}/vexa-ccache"
  mkdir -p "$CCACHE_DIR"
fi
export CCACHE_DIR
export CCACHE_BASEDIR="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export CCACHE_NOHASHDIR=true
export CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
export CCACHE_MAXSIZE=10G
export CCACHE_COMPILERCHECK=content
