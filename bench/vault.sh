#!/usr/bin/env bash
# Vault encryption and decryption against the age CLI on a three-hour track, and
# crash recovery of a three-hour two-track recording (bench/vault_bench.cpp).
# BENCH_HOURS=0.5 for a quicker run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec build/tests/native/vault_bench
