#!/usr/bin/env bash
# Loopback proxy benchmark: starts the stand-in Dorv, then bench/proxy_bench.cpp
# measures the proxy against calling the stand-in directly in the same run and
# prints the figures with their ratios.
#   bench/proxy.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
work=$(mktemp -d /tmp/morquel-proxy-bench.XXXXXX)
node tests/dorv/server.js --port-file "$work/ports.json" --dir "$work/state" &
dorv=$!
cleanup() { kill "$dorv" 2>/dev/null || true; wait "$dorv" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
for _ in $(seq 1 200); do [ -f "$work/ports.json" ] && break; sleep 0.05; done
[ -f "$work/ports.json" ] || { echo "stand-in Dorv start niet" >&2; exit 1; }
./build/tests/native/proxy_bench "$work/ports.json"
