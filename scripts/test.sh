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
timed ./scripts/build.sh --werror
timed ./scripts/build.sh --sanitize --werror
timed ./scripts/build.sh --fuzz --werror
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
