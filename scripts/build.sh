#!/usr/bin/env bash
# Configures and builds into build/ (pass --sanitize for an ASan/UBSan build
# with clang-14 in build-asan/, --fuzz for the libFuzzer targets in
# build-fuzz/, --werror to make every compiler warning an error, as CI does,
# --line-tables for debug information of line tables only, as the test command
# builds, --update-test-key for a program that checks updates against the test
# key in tests/data/update-test-key instead of the release key, as the test
# command builds so that the update road can be tried; such a program must
# never ship).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build; extra=(); werror=(); lines=(); key=
for a in "$@"; do
  case "$a" in
    # clang: the same AddressSanitizer and UBSan checks as GCC's and more
    # (float-cast-overflow), for about 0.6× the compile time.
    --sanitize)
      dir=build-asan
      extra=(-DMORQUEL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
             -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14) ;;
    --fuzz)
      dir=build-fuzz
      extra=(-DMORQUEL_FUZZ=ON -DMORQUEL_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
             -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 -DMORQUEL_DEBUG_LINES=ON) ;;
    --werror) werror=(-DMORQUEL_WERROR=ON) ;;
    --line-tables) lines=(-DMORQUEL_DEBUG_LINES=ON) ;;
    --update-test-key) key=tests/data/update-test-key/test.pub ;;
    *) echo "onbekende optie: $a" >&2; exit 2 ;;
  esac
done
# The interface embedded in the app needs its font (from npm ci); without it
# the app would show a fallback font. The fuzz tree embeds no interface.
font=node_modules/@fontsource-variable/hanken-grotesk/files/hanken-grotesk-latin-wght-normal.woff2
if [ "$dir" != build-fuzz ] && [ ! -f "$font" ]; then
  echo "het lettertype van de interface ontbreekt: draai eerst ./scripts/install-deps.sh" >&2
  exit 1
fi
# The compile cache holds all three trees (the test command builds them one
# after the other), so one run's objects are still there for the next clone.
# Only ever raised: a machine that gives it more keeps that.
if command -v ccache >/dev/null; then
  want=12000000000
  have=$(numfmt --from=auto "$(ccache --get-config max_size)" 2>/dev/null || echo 0)
  if [ "$have" -ne 0 ] && [ "$have" -lt "$want" ]; then ccache --max-size="$want" >/dev/null; fi
fi
# Always configure: it is cheap, and it picks up what npm ci added since (the
# font). Without --werror or --line-tables the folder keeps what it had:
# flipping a flag would rebuild every file. The update key is set on every run
# (flipping it rebuilds one file), so a tree never trusts the test key unasked.
keyopt=(-DMORQUEL_UPDATE_TEST_KEY="$key")
if [ -f "$dir/build.ninja" ]; then cmake -S . -B "$dir" "${werror[@]}" "${lines[@]}" "${keyopt[@]}" >/dev/null
else cmake -S . -B "$dir" -G Ninja "${extra[@]}" "${werror[@]}" "${lines[@]}" "${keyopt[@]}"; fi
cmake --build "$dir" -j "$(nproc)"
