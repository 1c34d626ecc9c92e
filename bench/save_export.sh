#!/usr/bin/env bash
# Saving a 20 MB export as the page sends it, with the streaming message reader
# against a document-tree parse of the same message (bench/save_export_bench.cpp).
# BENCH_MB=5 for a quicker run.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec build/tests/native/save_export_bench
