#!/usr/bin/env bash
# Saving a 20 MB export from the page inside the app, with time and the peak
# memory of the app and of WebKit's web process (bench/save_export_app_bench.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh >/dev/null
exec tests/env/session.sh build/tests/native/save_export_app_bench
