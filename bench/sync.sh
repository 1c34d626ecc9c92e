#!/usr/bin/env bash
# Upload benchmark: a sync pass sending a 3-hour track to the stand-in Dorv,
# beside curl sending the same pieces; peak memory; bytes re-sent after a kill.
#   bench/sync.sh
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
./build/tests/native/sync_bench
