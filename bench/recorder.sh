#!/usr/bin/env bash
# Capture cost of the recorder with the microphone track alone and with both
# tracks, side by side in one run (see bench/recorder_bench.cpp). BENCH_SECONDS
# sets the length of each of the two recordings (60 by default).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec build/tests/native/recorder_bench
