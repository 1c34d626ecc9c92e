#!/usr/bin/env bash
# Installs every dependency, builds, and runs all tests: native (ctest) and web
# (node's test runner), inside a private test session.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
status=0
tests/env/session.sh bash -c '
  set -u
  rc=0
  ctest --test-dir build --output-on-failure -j "$(nproc)" || rc=1
  if [ -f package.json ]; then npm test || rc=1; fi
  exit $rc
' || status=1
exit $status
