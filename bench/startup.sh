#!/usr/bin/env bash
# Start-up benchmark: time from process start to the page's first paint, and
# idle memory (proportional set size) of the whole process tree: the program
# plus its WebKit processes. The app and the floor (bench/startup_floor.cpp, a
# bare GTK + WebKit window with one small page) run alternately in the same
# private test session (Xvfb, D-Bus), and the medians are printed as ratios.
# The app also reports its first screen (the frame after a screen replaced the
# page's start frame), set beside the floor's first paint.
#   bench/startup.sh [runs]      (default 5 runs of each; prints each and the medians)
#   MORQUEL_BENCH_APP=<other build's morquel-client> bench/startup.sh   (before and after a change)
#   bench/startup.sh --settings [runs]   (the floor bare and with each of the app's
#     engine settings alone and together, alternately: what each saves of the idle PSS)
set -euo pipefail
cd "$(dirname "$0")/.."
settings_mode=""
if [ "${1:-}" = "--settings" ]; then settings_mode=1; shift; fi
runs="${1:-5}"
if [ -z "${MORQUEL_BENCH_SESSION:-}" ]; then
  [ -x build/morquel-client ] && [ -x build/tests/native/startup_floor ] || ./scripts/build.sh >/dev/null
  exec env MORQUEL_BENCH_SESSION=1 tests/env/session.sh "$0" ${settings_mode:+--settings} "$runs"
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

declare -A paint_ms pss
screen_ms=""
# One start of `kind` (app, floor, or floor+<settings> for the floor with some
# of the app's engine settings); appends its figures to the lists.
run_one() {
  local kind=$1 i=$2 prog floor_settings=""
  case "$kind" in
    app) prog=${MORQUEL_BENCH_APP:-./build/morquel-client} ;;
    floor) prog=./build/tests/native/startup_floor ;;
    floor+*) prog=./build/tests/native/startup_floor; floor_settings=${kind#floor+} ;;
  esac
  export HOME="$(mktemp -d)" ; export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state" XDG_CACHE_HOME="$HOME/.cache"
  local err="$HOME/stderr" start painted="" app
  start=$(date +%s%3N)
  MORQUEL_BENCH_FIRST_PAINT=1 MORQUEL_FLOOR_SETTINGS="$floor_settings" "$prog" 2>"$err" &
  app=$!
  for _ in $(seq 1 300); do
    painted=$(sed -n 's/^morquel-bench first-paint-epoch-ms=\([0-9]*\).*/\1/p' "$err" | head -1)
    [ -n "$painted" ] && break
    sleep 0.05
  done
  if [ -z "$painted" ]; then
    echo "$kind run $i: geen eerste paint binnen 15 s" >&2; cat "$err" >&2; kill "$app" 2>/dev/null || true; exit 1
  fi
  local ms=$((painted - start))
  paint_ms[$kind]+="$ms "
  sleep "$idle_seconds"
  local screen="" screen_text=""
  if [ "$kind" = app ]; then
    screen=$(sed -n 's/^morquel-bench first-screen-epoch-ms=\([0-9]*\).*/\1/p' "$err" | head -1)
    if [ -z "$screen" ]; then echo "app run $i: geen eerste scherm" >&2; cat "$err" >&2; exit 1; fi
    screen_ms+="$((screen - start)) "
    screen_text=", first screen $((screen - start)) ms"
  fi
  local tree kib parts
  tree=($(descendants "$app"))
  kib=$(pss_kib "${tree[@]}")
  pss[$kind]+="$kib "
  parts=$(for p in "${tree[@]}"; do
    printf '%s %s\n' "$(cat "/proc/$p/comm" 2>/dev/null)" "$(pss_kib "$p")"; done |
    awk '{printf "%s%s %.1f MiB", sep, $1, $2 / 1024; sep=", "}')
  awk -v k="$kind" -v i="$i" -v ms="$ms" -v kib="$kib" -v n="${#tree[@]}" -v parts="$parts" \
    -v scr="$screen_text" 'BEGIN {printf "%-5s run %d: first paint %d ms after start%s; idle PSS %.1f MiB over %d processes (%s)\n", k, i, ms, scr, kib / 1024, n, parts}'
  kill -TERM "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  rm -rf "$HOME"
}

median() { printf '%s\n' $@ | sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

if [ -n "$settings_mode" ]; then
  variants=(floor floor+cache floor+pagecache floor+software floor+cache,pagecache,software)
  for i in $(seq 1 "$runs"); do
    for v in "${variants[@]}"; do run_one "$v" "$i"; done
  done
  bare=$(median ${pss[floor]})
  for v in "${variants[@]}"; do
    awk -v v="$v" -v m="$(median ${pss[$v]})" -v b="$bare" \
      'BEGIN {printf "median idle PSS %-34s %.1f MiB, saves %.1f MiB\n", v, m / 1024, (b - m) / 1024}'
  done
  echo "load during the run: $(cut -d' ' -f1-3 /proc/loadavg)"
  exit 0
fi

# Alternating, so a change in the machine's load touches both alike.
for i in $(seq 1 "$runs"); do
  run_one floor "$i"
  run_one app "$i"
done

awk -v a="$(median ${paint_ms[app]})" -v f="$(median ${paint_ms[floor]})" \
  'BEGIN {printf "median first paint: app %d ms, floor %d ms, ratio %.2f\n", a, f, a / f}'
awk -v a="$(median $screen_ms)" -v f="$(median ${paint_ms[floor]})" \
  'BEGIN {printf "median first screen: app %d ms, floor first paint %d ms, ratio %.2f\n", a, f, a / f}'
awk -v a="$(median ${pss[app]})" -v f="$(median ${pss[floor]})" \
  'BEGIN {printf "median idle PSS: app %.1f MiB, floor %.1f MiB, ratio %.2f\n", a / 1024, f / 1024, a / f}'
echo "load during the run: $(cut -d' ' -f1-3 /proc/loadavg)"
