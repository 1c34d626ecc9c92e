#!/usr/bin/env bash
# Installs every dependency, checks the native code's layout, builds, and runs
# all tests: native (ctest) and web (node's test runner) inside a private test
# session, then the native tests once more in an AddressSanitizer/UBSan build,
# and last the fuzz targets for a fixed number of runs each (about a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/format.sh --check
./scripts/build.sh --werror
./scripts/build.sh --sanitize --werror
./scripts/build.sh --fuzz --werror
status=0
tests/env/session.sh bash -c '
  set -u
  rc=0
  ctest --test-dir build --output-on-failure -j "$(nproc)" || rc=1
  if [ -f package.json ]; then npm run lint || rc=1; npm test || rc=1; fi
  echo "== native tests under AddressSanitizer/UBSan =="
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan --output-on-failure -j "$(nproc)" || rc=1
  exit $rc
' || status=1
echo "== fuzz targets (fixed runs) =="
./scripts/fuzz.sh --ci || status=1
exit $status
