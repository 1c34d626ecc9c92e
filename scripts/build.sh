#!/usr/bin/env bash
# Configures and builds into build/ (pass --sanitize for an ASan/UBSan build in build-asan/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build; extra=()
if [ "${1:-}" = "--sanitize" ]; then dir=build-asan; extra=(-DMORQUEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug); fi
[ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja "${extra[@]}"
cmake --build "$dir" -j "$(nproc)"
