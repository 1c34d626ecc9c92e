#!/usr/bin/env bash
# Installs every dependency, checks the native code's layout, builds, and runs
# all tests: native (ctest) and web (node's test runner) inside a private test
# session, then the native tests once more in an AddressSanitizer/UBSan build,
# and last the fuzz targets for a fixed number of runs each (about a minute).
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step says how long it took and the CPU its processes used (user and
# system), so a slow CI run shows where its time went.
cpu_before=$(mktemp); cpu_after=$(mktemp)
trap 'rm -f "$cpu_before" "$cpu_after"' EXIT
timed() {
  local begin=$SECONDS rc=0 what="$*"
  times >"$cpu_before"  # the second line: the finished children's user and system time
  "$@" || rc=$?
  times >"$cpu_after"
  echo "== ${what%%$'\n'*} took $((SECONDS - begin)) s ($(awk 'FNR == 2 { for (i = 1; i <= 2; i++) {
      split($i, t, /[ms]/); c[FILENAME, i] = t[1] * 60 + t[2] } }
    END { printf "CPU %d s user, %d s system", c[ARGV[2], 1] - c[ARGV[1], 1], c[ARGV[2], 2] - c[ARGV[1], 2] }' \
    "$cpu_before" "$cpu_after")) =="
  return $rc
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
timed ./scripts/build.sh --werror --line-tables
timed ./scripts/build.sh --sanitize --werror
timed ./scripts/build.sh --fuzz --werror
read -r hits1 misses1 < <(cache_counts)
hits=$((hits1 - hits0)); compiles=$((hits + misses1 - misses0))
echo "== compile cache: $hits of $compiles compiles in the three builds were hits" \
  "($((compiles > 0 ? 100 * hits / compiles : 0)) %) =="
if command -v ccache >/dev/null; then ccache --show-stats; fi
status=0
timed tests/env/session.sh bash -c '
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
timed ./scripts/fuzz.sh --ci || status=1
times >"$cpu_after"
echo "== the whole test command took $SECONDS s ($(awk 'FNR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
  printf "CPU %d s user, %d s system", u[1] * 60 + u[2], s[1] * 60 + s[2] }' "$cpu_after")) =="
exit $status
