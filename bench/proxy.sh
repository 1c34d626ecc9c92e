#!/usr/bin/env bash
# Loopback proxy benchmark: starts the stand-in Dorv, then bench/proxy_bench.cpp
# measures the proxy against calling the stand-in directly in the same run and
# prints the figures with their ratios; with socat at hand, also a bare TLS
# relay to the same stand-in, as the floor of what any relay adds.
#   bench/proxy.sh
#   MORQUEL_BENCH_BUILD=<tree> bench/proxy.sh   (another build tree, built beforehand)
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${MORQUEL_BENCH_BUILD:-build}
[ -n "${MORQUEL_BENCH_BUILD:-}" ] || ./scripts/build.sh >/dev/null
work=$(mktemp -d /tmp/morquel-proxy-bench.XXXXXX)
node tests/dorv/server.js --port-file "$work/ports.json" --dir "$work/state" &
dorv=$!
relay_pid=""
cleanup() {
  kill "$dorv" $relay_pid 2>/dev/null || true
  wait "$dorv" $relay_pid 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
for _ in $(seq 1 200); do [ -f "$work/ports.json" ] && break; sleep 0.05; done
[ -f "$work/ports.json" ] || { echo "stand-in Dorv start niet" >&2; exit 1; }
# A bare TLS relay to the same stand-in, as the floor of what a relay adds.
relay=""
if command -v socat >/dev/null; then
  lan_port=$(node -e "console.log(new URL(require('$work/ports.json').endpoints.lan.url).port)")
  relay_port=$(node -e "const s=require('net').createServer().listen(0,'127.0.0.1',()=>{console.log(s.address().port);s.close()})")
  socat "TCP-LISTEN:$relay_port,bind=127.0.0.1,reuseaddr,fork" \
    "OPENSSL:127.0.0.1:$lan_port,cafile=$work/state/certs/ca.pem,nodelay" 2>/dev/null &
  relay_pid=$!
  for _ in $(seq 1 100); do (exec 3<>"/dev/tcp/127.0.0.1/$relay_port") 2>/dev/null && break; sleep 0.05; done
  relay="http://127.0.0.1:$relay_port"
fi
"$tree/tests/native/proxy_bench" "$work/ports.json" $relay
