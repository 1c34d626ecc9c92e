#!/usr/bin/env bash
# Runs the libFuzzer targets (built by `scripts/build.sh --fuzz` into build-fuzz/)
# over their seed corpora.
#
#   scripts/fuzz.sh --ci                  every target a fixed number of runs with a
#                                         fixed seed, in a fresh corpus (the test command)
#   scripts/fuzz.sh [SECONDS] [TARGET...] each target SECONDS long (default 300) with a
#                                         random seed, keeping what it finds in
#                                         build-fuzz/corpus/TARGET for the next run
#
# A target that fails leaves its input in test-artifacts/fuzz/; replay it with
# `build-fuzz/tests/fuzz/TARGET FILE`. Inputs worth keeping go into
# tests/fuzz/seeds/TARGET/ (every run reads them).
set -euo pipefail
cd "$(dirname "$0")/.."

# Runs per target in the test command: set so that all of them together take
# about a minute on a busy machine. libFuzzer counts the seeds' own runs in
# this number, so each must lie well above its target's seed count. Every
# payload decryption fills an 8 MiB batch buffer (page faults dominate under
# ASan), hence that target's few runs (about 70 seeds, then mutations); the
# folder readers write and sync a file per run.
declare -A CI_RUNS=(
  [age_header_fuzz]=6000
  [age_payload_fuzz]=130
  [wav_repair_fuzz]=900
  [record_json_fuzz]=8000
  [client_config_fuzz]=1000
  [opname_meta_fuzz]=10000
  [manifest_fuzz]=10000
  [notes_meta_fuzz]=900
  [ca_cert_fuzz]=40000
  [dorv_answer_fuzz]=20000
  [bridge_message_fuzz]=10000
  [proxy_rules_fuzz]=60000
  [update_feed_fuzz]=6000
  [minisign_fuzz]=20000
)

ci=0
seconds=300
if [ "${1:-}" = "--ci" ]; then ci=1; shift; fi
if [ $ci -eq 0 ] && [[ "${1:-}" =~ ^[0-9]+$ ]]; then seconds=$1; shift; fi
if [ $ci -eq 0 ]; then ./scripts/build.sh --fuzz >/dev/null; fi

root=$(pwd)
bin=$root/build-fuzz/tests/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for f in tests/fuzz/targets/*_fuzz.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi

seeds=$root/build-fuzz/seeds
rm -rf "$seeds"
"$bin/fuzz-seeds" "$seeds" tests/data
artifacts=$root/test-artifacts/fuzz
mkdir -p "$artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
# A seed folder that matches no target would silently feed nothing.
for d in "$root"/tests/fuzz/seeds/*/; do
  name=$(basename "$d")
  if [ -z "${CI_RUNS[${name}_fuzz]:-}" ]; then echo "zaadmap tests/fuzz/seeds/$name hoort bij geen doel"; status=1; fi
done
# One target: its report goes to $scratch/$t.report, and a failure leaves
# $scratch/$t.failed behind.
fuzz_one() {
  local t=$1 corpus limits dirs log begin done_runs
  if [ ! -x "$bin/$t" ]; then echo "$t: niet gebouwd (scripts/build.sh --fuzz)"; touch "$scratch/$t.failed"; return; fi
  if [ $ci -eq 1 ]; then
    runs=${CI_RUNS[$t]:-}
    if [ -z "$runs" ]; then echo "$t: geen aantal runs in scripts/fuzz.sh"; touch "$scratch/$t.failed"; return; fi
    corpus="$scratch/$t"
    limits=(-runs="$runs" -seed=1)
  else
    corpus=$root/build-fuzz/corpus/$t
    limits=(-max_total_time="$seconds")
  fi
  mkdir -p "$corpus" "$scratch/$t.tmp"
  dirs=("$corpus")
  # Hand-made seeds live under the target's name without "_fuzz".
  for d in "$seeds/$t" "$root/tests/fuzz/seeds/${t%_fuzz}"; do [ -d "$d" ] && dirs+=("$d"); done
  log="$scratch/$t.log"
  begin=$SECONDS
  if TMPDIR="$scratch/$t.tmp" "$bin/$t" "${limits[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
       "${dirs[@]}" >"$log" 2>&1; then
    done_runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    echo "$t: ${done_runs:-?} runs in $((SECONDS - begin)) s, geen fout"
  else
    echo "$t: FOUT na $((SECONDS - begin)) s; invoer in test-artifacts/fuzz/"
    grep -E "ERROR|eigenschap geschonden|SUMMARY|Test unit written" "$log" | head -20 || true
    tail -40 "$log"
    touch "$scratch/$t.failed"
  fi
}

# The targets run side by side, one per core: each run is fixed by its count
# and seed, so the order they run in changes nothing but the time it takes.
start_all=$SECONDS
jobs_max=$(nproc)
for t in "${targets[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs_max" ]; do wait -n || true; done
  fuzz_one "$t" >"$scratch/$t.report" 2>&1 &
done
wait
for t in "${targets[@]}"; do
  cat "$scratch/$t.report"
  [ ! -e "$scratch/$t.failed" ] || status=1
done
echo "fuzzing: ${#targets[@]} doelen in $((SECONDS - start_all)) s"
exit $status
