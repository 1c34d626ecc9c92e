#!/usr/bin/env bash
# Vault encryption and decryption against the age CLI on a three-hour track, and
# crash recovery of a three-hour two-track recording (bench/vault_bench.cpp).
# BENCH_HOURS=0.5 for a quicker run. MORQUEL_BENCH_BUILD=<tree> runs another
# build tree's program (built beforehand), to set two builds side by side.
set -euo pipefail
cd "$(dirname "$0")/.."
tree=${MORQUEL_BENCH_BUILD:-build}
[ -n "${MORQUEL_BENCH_BUILD:-}" ] || ./scripts/build.sh >/dev/null
exec "$tree/tests/native/vault_bench"
