#!/usr/bin/env bash
# Installs every dependency, checks the native code's layout, builds, and runs
# all tests: native (ctest) and web (node's test runner) inside a private test
# session, then the native tests once more in an AddressSanitizer/UBSan build,
# and the fuzz targets for a fixed number of runs each (about a minute); beside
# them, the tests that drive the built app from outside (tests/desktop).
#
# The tests spend much of their time waiting (on sound played at its own pace,
# timers, child processes), so work that needs only CPU goes on beside them:
# the sanitizer and fuzz trees build, and the fuzz targets run, while the plain
# tree's tests run. That work has the scheduler's idle priority and so gets
# only the CPU the tests leave: each test still gets the CPU it asks for.
# Its output is shown whole when it ends, in the order of the steps.
set -euo pipefail
cd "$(dirname "$0")/.."
# Each step says how long it took and the CPU its processes used (user and
# system), so a slow CI run shows where its time went.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
timed() {
  local begin=$SECONDS rc=0 what="$*"
  # One pair of files per shell: a step beside the tests is timed at the same time.
  local before=$scratch/times-$BASHPID-0 after=$scratch/times-$BASHPID-1
  times >"$before"  # the second line: the finished children's user and system time
  "$@" || rc=$?
  times >"$after"
  echo "== ${what%%$'\n'*} took $((SECONDS - begin)) s ($(awk 'FNR == 2 { for (i = 1; i <= 2; i++) {
      split($i, t, /[ms]/); c[FILENAME, i] = t[1] * 60 + t[2] } }
    END { printf "CPU %d s user, %d s system", c[ARGV[2], 1] - c[ARGV[1], 1], c[ARGV[2], 2] - c[ARGV[1], 2] }' \
    "$before" "$after")) =="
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
# The plain tree trusts the test key, so tests/desktop can try the update road.
timed ./scripts/build.sh --werror --line-tables --update-test-key

idle() {
  if chrt --idle 0 true 2>/dev/null; then chrt --idle 0 "$@"; else nice -n 19 "$@"; fi
}
# One step beside the tests: its output and, once it has ended, its status.
beside() {
  local name=$1; shift
  local rc=0
  timed "$@" >"$scratch/$name.log" 2>&1 || rc=$?
  echo $rc >"$scratch/$name.rc"
}
# Waits for a step beside the tests, shows its output and returns its status.
await() {
  until [ -e "$scratch/$1.rc" ]; do
    kill -0 "$beside_pid" 2>/dev/null || { [ -e "$scratch/$1.rc" ] && break; echo "== $1 did not end ==" >&2; return 1; }
    sleep 1
  done
  cat "$scratch/$1.log"
  return "$(cat "$scratch/$1.rc")"
}
# Its own process group, so that an interrupted command stops all of it.
set -m
{
  beside asan idle ./scripts/build.sh --sanitize --werror
  if [ "$(cat "$scratch/asan.rc")" -ne 0 ]; then exit 0; fi
  beside fuzz-build idle ./scripts/build.sh --fuzz --werror
  if [ "$(cat "$scratch/fuzz-build.rc")" -ne 0 ]; then exit 0; fi
  beside fuzz idle ./scripts/fuzz.sh --ci
} &
beside_pid=$!
# The tests that drive the built app as a user does (tests/desktop) wait on
# the app and on sound played at its own pace: they run beside everything
# else, each in a session of its own, at the usual priority and without a
# ctest slot.
{ beside desktop ./tests/desktop/run.sh; } &
desktop_pid=$!
set +m
# Under set -e a failing kill (the group has ended) would end the trap with 1.
trap 'kill -- -"$beside_pid" 2>/dev/null || true; kill -- -"$desktop_pid" 2>/dev/null || true; rm -rf "$scratch"' EXIT
export -f await
export scratch beside_pid
# ctest's CPUs: one for each core. The suites that wait on sound need none of
# them, so that ctest runs up to four of those beside as many others as there
# are cores (tests/native/add_suites.cmake).
printf '{"version": {"major": 1, "minor": 0}, "local": [{"cpus": [{"id": "all", "slots": %d}]}]}\n' \
  "$(nproc)" >"$scratch/ctest-cpus.json"

status=0
timed tests/env/session.sh bash -c '
  set -u
  rc=0
  begin=$SECONDS
  ctest --test-dir build --output-on-failure -j $(($(nproc) + 4)) --resource-spec-file "$scratch/ctest-cpus.json" || rc=1
  echo "== native tests took $((SECONDS - begin)) s =="
  begin=$SECONDS
  if [ -f package.json ]; then npm run lint || rc=1; npm test || rc=1; fi
  echo "== web lint and tests took $((SECONDS - begin)) s =="
  if await asan; then
    echo "== native tests under AddressSanitizer/UBSan =="
    begin=$SECONDS
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir build-asan --output-on-failure -j $(($(nproc) + 4)) --resource-spec-file "$scratch/ctest-cpus.json" || rc=1
    echo "== native tests under AddressSanitizer/UBSan took $((SECONDS - begin)) s =="
  else
    rc=1
  fi
  exit $rc
' || status=1
if [ "$(cat "$scratch/asan.rc" 2>/dev/null || echo 1)" -eq 0 ]; then
  await fuzz-build || status=1
  read -r hits1 misses1 < <(cache_counts)
  hits=$((hits1 - hits0)); compiles=$((hits + misses1 - misses0))
  echo "== compile cache: $hits of $compiles compiles in the three builds were hits" \
    "($((compiles > 0 ? 100 * hits / compiles : 0)) %) =="
  if command -v ccache >/dev/null; then ccache --show-stats; fi
  if [ "$(cat "$scratch/fuzz-build.rc")" -eq 0 ]; then
    echo "== fuzz targets (fixed runs) =="
    await fuzz || status=1
  fi
fi
wait "$beside_pid" || status=1
wait "$desktop_pid" || true
echo "== tests driving the app as a user does =="
cat "$scratch/desktop.log"
[ "$(cat "$scratch/desktop.rc" 2>/dev/null || echo 1)" -eq 0 ] || status=1
times >"$scratch/times-all"
echo "== the whole test command took $SECONDS s ($(awk 'FNR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/)
  printf "CPU %d s user, %d s system", u[1] * 60 + u[2], s[1] * 60 + s[2] }' "$scratch/times-all")) =="
exit $status
