#!/usr/bin/env bash
# Installs every dependency, checks the native code's layout, builds, and runs
# all tests: native (ctest) and web (node's test runner) inside a private test
# session, then the native tests once more in an AddressSanitizer/UBSan build,
# and last the fuzz targets for a fixed number of runs each (about a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step says how long it took, so a slow CI run shows where its time went.
timed() {
  local begin=$SECONDS
  "$@"
  echo "== $* took $((SECONDS - begin)) s =="
}
timed ./scripts/install-deps.sh
timed ./scripts/format.sh --check
# The compile cache's hits and misses so far: the builds' share is the difference.
cache_counts() {
  command -v ccache >/dev/null || { echo 0 0; return; }
  ccache --print-stats | awk '$1 == "direct_cache_hit" || $1 == "preprocessed_cache_hit" { h += $2 }
    $1 == "cache_miss" { m += $2 } END { print h + 0, m + 0 }'
}
read -r hits0 misses0 < <(cache_counts)
timed ./scripts/build.sh --werror
timed ./scripts/build.sh --sanitize --werror
timed ./scripts/build.sh --fuzz --werror
read -r hits1 misses1 < <(cache_counts)
hits=$((hits1 - hits0)); compiles=$((hits + misses1 - misses0))
echo "== compile cache: $hits of $compiles compiles in the three builds were hits" \
  "($((compiles > 0 ? 100 * hits / compiles : 0)) %) =="
if command -v ccache >/dev/null; then ccache --show-stats; fi
status=0
tests/env/session.sh bash -c '
  set -u
  rc=0
  begin=$SECONDS
  ctest --test-dir build --output-on-failure -j "$(nproc)" || rc=1
  echo "== native tests took $((SECONDS - begin)) s =="
  begin=$SECONDS
  if [ -f package.json ]; then npm run lint || rc=1; npm test || rc=1; fi
  echo "== web lint and tests took $((SECONDS - begin)) s =="
  echo "== native tests under AddressSanitizer/UBSan =="
  begin=$SECONDS
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$(nproc)" || rc=1
  echo "== native tests under AddressSanitizer/UBSan took $((SECONDS - begin)) s =="
  exit $rc
' || status=1
echo "== fuzz targets (fixed runs) =="
./scripts/fuzz.sh --ci || status=1
echo "== the whole test command took $SECONDS s =="
exit $status
