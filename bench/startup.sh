#!/usr/bin/env bash
# Start-up benchmark: time from process start to the page's first paint, and
# idle memory (proportional set size) of the whole process tree: the app plus
# its WebKit processes. Runs inside the private test session (Xvfb, D-Bus).
#   bench/startup.sh [runs]      (default 3 runs; prints each and the median)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-3}"
if [ -z "${MORQUEL_BENCH_SESSION:-}" ]; then
  [ -x build/morquel-client ] || ./scripts/build.sh >/dev/null
  exec env MORQUEL_BENCH_SESSION=1 tests/env/session.sh "$0" "$runs"
fi

idle_seconds=5

descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do descendants "$child"; done
}

pss_kib() {
  local total=0 pid v
  for pid in "$@"; do
    v=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup" 2>/dev/null || echo 0)
    total=$((total + ${v:-0}))
  done
  echo "$total"
}

paint_ms=(); pss=(); procs=()
for i in $(seq 1 "$runs"); do
  export HOME="$(mktemp -d)" ; export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
  err="$HOME/stderr"
  start=$(date +%s%3N)
  MORQUEL_BENCH_FIRST_PAINT=1 ./build/morquel-client 2>"$err" &
  app=$!
  painted=""
  for _ in $(seq 1 300); do
    painted=$(sed -n 's/^morquel-bench first-paint-epoch-ms=\([0-9]*\).*/\1/p' "$err" | head -1)
    [ -n "$painted" ] && break
    sleep 0.05
  done
  if [ -z "$painted" ]; then
    echo "run $i: geen eerste paint binnen 15 s" >&2; cat "$err" >&2; kill "$app" 2>/dev/null || true; exit 1
  fi
  paint_ms+=($((painted - start)))
  sleep "$idle_seconds"
  tree=($(descendants "$app"))
  procs+=(${#tree[@]})
  pss+=($(pss_kib "${tree[@]}"))
  parts=$(for p in "${tree[@]}"; do
    printf '%s %s\n' "$(cat "/proc/$p/comm" 2>/dev/null)" "$(pss_kib "$p")"; done |
    awk '{printf "%s%s %.1f MiB", sep, $1, $2 / 1024; sep=", "}')
  awk -v i="$i" -v ms="${paint_ms[-1]}" -v kib="${pss[-1]}" -v n="${#tree[@]}" -v parts="$parts" \
    'BEGIN {printf "run %d: first paint %d ms after start; idle PSS %.1f MiB over %d processes (%s)\n", i, ms, kib / 1024, n, parts}'
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  rm -rf "$HOME"
done

median() { printf '%s\n' "$@" | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
echo "median first paint: $(median "${paint_ms[@]}") ms"
awk -v kib="$(median "${pss[@]}")" 'BEGIN {printf "median idle PSS: %.1f MiB\n", kib / 1024}'
