#!/usr/bin/env bash
# Configures and builds into build/ (pass --sanitize for an ASan/UBSan build in
# build-asan/, --fuzz for the libFuzzer targets in build-fuzz/).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build; extra=()
if [ "${1:-}" = "--sanitize" ]; then dir=build-asan; extra=(-DMORQUEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug); fi
if [ "${1:-}" = "--fuzz" ]; then
  dir=build-fuzz
  extra=(-DMORQUEL_FUZZ=ON -DMORQUEL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
         -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14)
fi
# Always configure: it is cheap, and it picks up what npm ci added since (the font).
if [ -f "$dir/build.ninja" ]; then cmake -S . -B "$dir" >/dev/null; else cmake -S . -B "$dir" -G Ninja "${extra[@]}"; fi
cmake --build "$dir" -j "$(nproc)"
