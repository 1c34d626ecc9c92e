#!/usr/bin/env bash
# scripts/try.sh, as a developer runs it: its default microphone speaks, and
# its work folder (the stand-in's private keys, every uploaded track) is gone
# after Ctrl+C and after an error.
#   try_cleans_up.sh SOURCE_DIR APP
set -euo pipefail
src=$1 app=$2
tmp=$(mktemp -d)
run=""
trap '[ -z "$run" ] || kill -TERM -- "-$run" 2>/dev/null || true; rm -rf "$tmp"' EXIT
fail=0
gone() {  # what, folder
  if [ -z "$2" ]; then echo "FOUT: $1: try.sh noemde geen werkmap"; fail=1
  elif [ -e "$2" ]; then echo "FOUT: $1: de werkmap $2 bleef staan:"; ls -la "$2"; fail=1; fi
}

# An error halfway: espeak-ng, which writes into the work folder, fails.
mkdir "$tmp/bin"
cat >"$tmp/bin/espeak-ng" <<STUB
#!/bin/sh
while [ \$# -gt 0 ]; do [ "\$1" = -w ] && dirname "\$2" >"$tmp/espeak-work"; shift; done
echo "espeak-ng: stuk" >&2
exit 1
STUB
chmod +x "$tmp/bin/espeak-ng"
rc=0
PATH="$tmp/bin:$PATH" MORQUEL_TRY_APP=$app "$src/scripts/try.sh" --paired >"$tmp/error.log" 2>&1 || rc=$?
if [ "$rc" -eq 0 ] || ! grep -q 'espeak-ng: stuk' "$tmp/error.log"; then
  echo "FOUT: try.sh ging voorbij de fout van espeak-ng (status $rc):"; cat "$tmp/error.log"; fail=1
fi
gone "na een fout" "$(cat "$tmp/espeak-work" 2>/dev/null || true)"

# Ctrl+C: the terminal signals the whole foreground process group.
setsid env MORQUEL_TRY_APP="$app" "$src/scripts/try.sh" --paired >"$tmp/try.log" 2>&1 &
run=$!
until grep -q '^Stoppen:' "$tmp/try.log"; do
  kill -0 "$run" 2>/dev/null || { echo "FOUT: try.sh stopte voor de app draaide:"; cat "$tmp/try.log"; exit 1; }
  sleep 0.2
done
work=$(sed -n 's|^  App-log: *\(.*\)/app\.log;.*|\1|p' "$tmp/try.log")
pulse=$(sed -n 's/.* PULSE_SERVER=\([^ ]*\) .*/\1/p' "$tmp/try.log")
source=$(PULSE_SERVER=$pulse pactl get-default-source)
# What the default microphone delivers over two rounds of the speech: sound,
# and never the three seconds of only zeros after which the recorder warns
# that the microphone is silent.
rate=16000
PULSE_SERVER=$pulse parec -d "$source" --raw --format=s16le --rate=$rate --channels=1 2>/dev/null |
  head -c $((25 * rate * 2)) >"$tmp/mic.raw" || true
read -r peak quiet < <(od -An -v -t d2 "$tmp/mic.raw" | awk '{ for (i = 1; i <= NF; i++) {
    v = $i < 0 ? -$i : $i; if (v > m) m = v
    if (v == 0) { if (++run > longest) longest = run } else run = 0 } }
  END { print m + 0, longest + 0 }')
echo "standaardmicrofoon $source: $(stat -c %s "$tmp/mic.raw") bytes, hoogste waarde $peak, langste stilte $quiet samples"
if [ "$peak" -lt 1000 ]; then echo "FOUT: de standaardmicrofoon $source zwijgt"; fail=1; fi
if [ "$quiet" -ge $((3 * rate)) ]; then
  echo "FOUT: de standaardmicrofoon $source zwijgt $((quiet / rate)) s aan een stuk: de opname waarschuwt dan"; fail=1
fi
kill -INT -- "-$run"
rc=0; wait "$run" || rc=$?
run=""
echo "try.sh na Ctrl+C: status $rc"
gone "na Ctrl+C" "$work"
exit $fail
