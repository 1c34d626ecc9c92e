#!/usr/bin/env bash
# Capture cost of the recorder (see bench/recorder_bench.cpp). BENCH_SECONDS=60 by default.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec build/tests/native/recorder_bench
