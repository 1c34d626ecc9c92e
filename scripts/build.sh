#!/usr/bin/env bash
# Configures and builds into build/ (pass --sanitize for an ASan/UBSan build in
# build-asan/, --fuzz for the libFuzzer targets in build-fuzz/, --werror to make
# every compiler warning an error, as CI does).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build; extra=(); werror=()
for a in "$@"; do
  case "$a" in
    --sanitize) dir=build-asan; extra=(-DMORQUEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug) ;;
    --fuzz)
      dir=build-fuzz
      extra=(-DMORQUEL_FUZZ=ON -DMORQUEL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
    --werror) werror=(-DMORQUEL_WERROR=ON) ;;
    *) echo "onbekende optie: $a" >&2; exit 2 ;;
  esac
done
# Always configure: it is cheap, and it picks up what npm ci added since (the
# font). Without --werror the folder keeps what it had: flipping the flag would
# rebuild every file.
if [ -f "$dir/build.ninja" ]; then cmake -S . -B "$dir" "${werror[@]}" >/dev/null
else cmake -S . -B "$dir" -G Ninja "${extra[@]}" "${werror[@]}"; fi
cmake --build "$dir" -j "$(nproc)"
