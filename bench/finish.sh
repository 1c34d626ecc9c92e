#!/usr/bin/env bash
# Finish time into the vault for a three-hour recording (bench/finish_bench.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec build/tests/native/finish_bench
