#!/usr/bin/env bash
# Installs every Debian package that building, running and testing vexa needs, and the
# pinned OpenTelemetry protocol files. Idempotent: quiet when everything is present, and
# `apt-get update` runs only when a package is missing.
set -euo pipefail

PACKAGES=(
  g++ cmake ninja-build pkg-config git ccache mold
  protobuf-compiler libprotobuf-dev libgrpc++-dev protobuf-compiler-grpc
  grpc-proto golang-github-gogo-googleapis-dev
  nlohmann-json3-dev libyaml-dev libcurl4-openssl-dev libnghttp2-dev libssl-dev zlib1g-dev
  libzip-dev libjq-dev libre2-dev libpugixml-dev libutf8proc-dev
  libgtest-dev libgmock-dev libbenchmark-dev libcpp-httplib-dev tmux curl python3 python3-grpcio python3-grpc-tools
  nodejs npm
)
# The test flavour (the default) also drives the console's pages in a headless browser.
if [ "${1:-test}" = test ]; then PACKAGES+=(chromium); fi
# The fuzz flavour (scripts/fuzz.sh) builds with clang and its libFuzzer runtime.
if [ "${1:-test}" = fuzz ]; then PACKAGES+=(clang libclang-rt-14-dev); fi

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
# A machine may carry node and npm outside Debian's packages; those count as present.
if command -v npm >/dev/null 2>&1; then
  filtered=()
  for p in "${missing[@]}"; do
    case "$p" in nodejs|npm) ;; *) filtered+=("$p") ;; esac
  done
  missing=("${filtered[@]}")
fi

retry() {
  local n=0
  until "$@"; do
    n=$((n + 1))
    if [ "$n" -ge 5 ]; then return 1; fi
    echo "install-deps: '$*' failed, retrying in 5s ($n/5)" >&2
    sleep 5
  done
}

if [ "${#missing[@]}" -gt 0 ]; then
  echo "install-deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  retry $SUDO apt-get update -qq
  retry $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# OpenTelemetry protocol files: real exporters send these exact field numbers, so they come
# from a pinned, checksummed package rather than being written by hand.
OTLP_DIR="${VEXA_OTLP_DIR:-/var/cache/vexa-deps/otlp-0.38.0}"
OTLP_SHA256="d18571f5b755106c9e681ee45886dd523ac30715a30dca8ff411646b9cc09064"
if [ ! -f "$OTLP_DIR/.complete" ]; then
  tmp=$(mktemp -d)
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && retry npm pack --silent @opentelemetry/otlp-grpc-exporter-base@0.38.0 >/dev/null)
  tgz=$(ls "$tmp"/*.tgz)
  echo "$OTLP_SHA256  $tgz" | sha256sum -c --quiet -
  $SUDO mkdir -p "$OTLP_DIR"
  $SUDO tar -xzf "$tgz" -C "$OTLP_DIR" --strip-components=3 package/build/protos/opentelemetry
  $SUDO touch "$OTLP_DIR/.complete"
fi

# The OpenTelemetry JavaScript SDK and its OTLP gRPC exporter, for the interoperability tests
# only: a real exporter from outside the project. The lock file in test/interop/otel-js pins
# every package with its checksum; the folder is rebuilt whenever that lock changes.
OTEL_JS_DIR="${VEXA_OTEL_JS_DIR:-/var/cache/vexa-deps/otel-js}"
OTEL_JS_SRC="$(cd "$(dirname "$0")/.." && pwd)/test/interop/otel-js"
otel_js_stamp=$(sha256sum "$OTEL_JS_SRC/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$OTEL_JS_DIR/.complete" 2>/dev/null)" != "$otel_js_stamp" ]; then
  $SUDO rm -rf "$OTEL_JS_DIR"
  $SUDO mkdir -p "$OTEL_JS_DIR"
  $SUDO cp "$OTEL_JS_SRC/package.json" "$OTEL_JS_SRC/package-lock.json" "$OTEL_JS_DIR/"
  retry $SUDO npm ci --prefix "$OTEL_JS_DIR" --no-audit --no-fund --silent >/dev/null
  echo "$otel_js_stamp" | $SUDO tee "$OTEL_JS_DIR/.complete" >/dev/null
fi

# The official TypeScript MCP client, for the interoperability test of `vexa mcp serve` only;
# pinned with checksums by the lock file in test/interop/mcp-js, rebuilt when that lock changes.
MCP_JS_DIR="${VEXA_MCP_JS_DIR:-/var/cache/vexa-deps/mcp-js}"
MCP_JS_SRC="$(cd "$(dirname "$0")/.." && pwd)/test/interop/mcp-js"
mcp_js_stamp=$(sha256sum "$MCP_JS_SRC/package-lock.json" | cut -d' ' -f1)
if [ "$(cat "$MCP_JS_DIR/.complete" 2>/dev/null)" != "$mcp_js_stamp" ]; then
  $SUDO rm -rf "$MCP_JS_DIR"
  $SUDO mkdir -p "$MCP_JS_DIR"
  $SUDO cp "$MCP_JS_SRC/package.json" "$MCP_JS_SRC/package-lock.json" "$MCP_JS_DIR/"
  retry $SUDO npm ci --prefix "$MCP_JS_DIR" --no-audit --no-fund --silent >/dev/null
  echo "$mcp_js_stamp" | $SUDO tee "$MCP_JS_DIR/.complete" >/dev/null
fi

# React and ReactDOM, which the reliability dashboard page carries inline: pinned, checksummed
# packages whose production builds the console's build puts into the page.
REACT_DIR="${VEXA_REACT_DIR:-/var/cache/vexa-deps/react-18.3.1}"
if [ ! -f "$REACT_DIR/.complete" ]; then
  react_tmp=$(mktemp -d)
  (cd "$react_tmp" && retry npm pack --silent react@18.3.1 react-dom@18.3.1 >/dev/null)
  echo "8d9bed01a672e7eaf387942d781ad47c6a43089a30a0306060f9fd5ac7870347  $react_tmp/react-18.3.1.tgz" | sha256sum -c --quiet -
  echo "031d4427a99f2f3f6cac18bbbf308594a67e4f47d10f4896fdec446505b040e0  $react_tmp/react-dom-18.3.1.tgz" | sha256sum -c --quiet -
  $SUDO mkdir -p "$REACT_DIR"
  $SUDO tar -xzf "$react_tmp/react-18.3.1.tgz" -C "$REACT_DIR" --strip-components=2 package/umd/react.production.min.js
  $SUDO tar -xzf "$react_tmp/react-dom-18.3.1.tgz" -C "$REACT_DIR" --strip-components=2 package/umd/react-dom.production.min.js
  rm -rf "$react_tmp"
  $SUDO touch "$REACT_DIR/.complete"
fi
