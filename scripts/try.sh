#!/usr/bin/env bash
# Starts the real app to try by hand: a private desktop session (Xvfb, D-Bus,
# an unlocked keyring, PulseAudio whose default microphone speaks Dutch from
# espeak-ng, then stays silent a second, over and over: a longer pause would
# make the recorder warn of a silent microphone), the stand-in Dorv
# with a few conversations in it, and the app either unpaired (the pairing
# message to paste is printed) or already paired to that stand-in.
#   scripts/try.sh [--paired] [--no-downloads]
#     --paired        the device is paired before the app starts
#     --no-downloads  the account has no Downloads folder yet
# It prints the display, the stand-in's addresses and how to look at the
# screen, and runs until the app quits or Ctrl+C. Its work folder (the
# stand-in's keys, every uploaded track) goes with it on every exit.
#   MORQUEL_TRY_APP=<program>   another build's morquel-client (default build/)
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -z "${MORQUEL_TRY_SESSION:-}" ]; then
  [ -n "${MORQUEL_TRY_APP:-}" ] || [ -x build/morquel-client ] || ./scripts/build.sh
  exec env MORQUEL_TRY_SESSION=1 tests/env/session.sh "$0" "$@"
fi

paired="" downloads=1
for a in "$@"; do
  case "$a" in
    --paired) paired=1 ;;
    --no-downloads) downloads="" ;;
    *) echo "onbekende optie: $a" >&2; exit 2 ;;
  esac
done

pids=()
work=""
stop() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  # It holds the stand-in's CA and leaf keys and every track the app sent.
  [ -z "$work" ] || rm -rf "$work"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
work=$(mktemp -d -t morquel-try.XXXXXX)

# The stand-in Dorv, on ports of its own.
node tests/dorv/server.js --port-file "$work/dorv.json" --dir "$work/dorv" >"$work/dorv.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do [ -s "$work/dorv.json" ] && break; sleep 0.1; done
[ -s "$work/dorv.json" ] || { echo "de stand-in Dorv start niet:" >&2; cat "$work/dorv.log" >&2; exit 1; }
veld() { node -e 'const d = require(process.argv[1]); console.log(process.argv[2].split(".").reduce((o, k) => o[k], d))' "$work/dorv.json" "$1"; }
lan=$(veld endpoints.lan.url)
control=$(veld control)
token=$(veld token)
ca=$(veld ca)
zet() { curl -sf -X "$1" -H 'content-type: application/json' --data "$3" "$control$2" >/dev/null; }

# A few conversations: one to review, one being made, one approved.
nu=$(date -u +%Y-%m-%dT%H:%M:%SZ)
rapport='# Intake Jan\n## Doel\nJan wil weer **rust** in huis.\n## Afspraken\n- Jan belt de huisarts.\n- We spreken over twee weken weer.'
zet PUT /web/gesprekken "[
  {\"id\": 12, \"title\": \"Intake Jan\", \"status\": \"te_reviewen\", \"started_at\": \"$nu\", \"duration_sec\": 1500, \"ctype\": \"intake\"},
  {\"id\": 13, \"title\": \"Evaluatie Sanne\", \"status\": \"verwerken\", \"started_at\": \"$nu\", \"duration_sec\": 900, \"ctype\": \"evaluatie\"},
  {\"id\": 14, \"title\": \"Huisbezoek Karim\", \"status\": \"goedgekeurd\", \"started_at\": \"$nu\", \"duration_sec\": 1200, \"ctype\": \"huisbezoek\"}]"
zet PUT /web/gesprek/12 "{\"id\": 12, \"title\": \"Intake Jan\", \"status\": \"te_reviewen\", \"ctype\": \"intake\",
  \"report\": \"$rapport\", \"report_version\": 1, \"transcript\": true,
  \"transcript_lines\": [{\"id\": 1, \"ts\": \"00:05\", \"speaker\": \"Jan\", \"text\": \"Ja, Jan belt de huisarts.\"}],
  \"started_at\": \"$nu\", \"duration_sec\": 1500, \"sectie_ids\": [\"doel\", \"afspraken\"]}"
zet PUT /web/gesprek/13 "{\"id\": 13, \"title\": \"Evaluatie Sanne\", \"status\": \"verwerken\", \"ctype\": \"evaluatie\", \"transcript\": true,
  \"started_at\": \"$nu\", \"duration_sec\": 900}"
zet PUT /web/gesprek/14 "{\"id\": 14, \"title\": \"Huisbezoek Karim\", \"status\": \"goedgekeurd\", \"ctype\": \"huisbezoek\",
  \"report\": \"$rapport\", \"report_version\": 1, \"started_at\": \"$nu\", \"duration_sec\": 1200}"
code=482913
zet PATCH /state "{\"pair\": {\"codes\": [\"$code\"]}}"

# A microphone that speaks: speech played into the sink behind the session's
# virtual microphone (its monitor remapped into an ordinary source), which is
# the default source. A source of our own would get another name beside the
# session's, and the default would stay the silent one.
mic_sink=${MORQUEL_TEST_MIC_SINK:?de testsessie noemt de bron van haar microfoon niet}
pactl set-default-sink "$MORQUEL_TEST_OUTPUT"
mic=$(pactl list sources | awk -v m="\"$mic_sink.monitor\"" '$1 == "Name:" { name = $2 }
  $1 == "device.master_device" && $3 == m { print name; exit }')
[ -n "$mic" ] || { echo "geen microfoon van de testsessie achter $mic_sink" >&2; exit 1; }
pactl set-default-source "$mic"
[ "$(pactl get-default-source)" = "$mic" ] || { echo "de standaardmicrofoon is niet $mic" >&2; exit 1; }
espeak-ng -v nl -w "$work/spraak.wav" 'Goedemorgen. We bespreken vandaag de afspraken over de begeleiding van Jan. Hij belt deze week de huisarts.'
# One stream that never ends, with a second of silence after each round: a
# player started anew for each round would leave gaps as long as its start
# takes on a busy machine.
sox "$work/spraak.wav" -t raw -r 22050 -c 1 -b 16 -e signed "$work/spraak.raw" pad 0 1
pacat --raw -d "$mic_sink" --rate=22050 --channels=1 --format=s16le \
  < <(while :; do cat "$work/spraak.raw"; done) >/dev/null 2>&1 &
pids+=($!)

data="$XDG_DATA_HOME/nl.morquel.client"
mkdir -p "$data"
if [ -n "$downloads" ]; then mkdir -p "$HOME/Downloads"; fi
if [ -n "$paired" ]; then
  # What a pairing leaves behind: the token in the keyring, the Dorv's CA and
  # the config naming it, with the device the stand-in knows the token by.
  printf '%s' "$token" | secret-tool store --label='Morquel device-token' service nl.morquel.client account device-token
  cp "$ca" "$data/ca-cert.pem"
  printf '{"base_url":"%s","user_id":42,"device_name":"Testlaptop","relay_url":null}' "$lan" >"$data/config.json"
fi

MORQUEL_WEBVIEW_CONSOLE=1 "${MORQUEL_TRY_APP:-./build/morquel-client}" >"$work/app.log" 2>&1 &
app=$!
pids+=($app)

echo "Morquel draait op display $DISPLAY (pid $app)."
echo "  Scherm bekijken:   xwd -root -display $DISPLAY | convert xwd:- png:/tmp/morquel.png"
echo "  Bedienen:          DISPLAY=$DISPLAY xdotool ..."
echo "  Stand-in Dorv:     $lan (besturing: $control, log: $control/log)"
echo "  App-log:           $work/app.log; gegevens in $data; thuismap $HOME"
echo "  Omgeving:          HOME=$HOME XDG_DATA_HOME=$XDG_DATA_HOME PULSE_SERVER=$PULSE_SERVER DBUS_SESSION_BUS_ADDRESS=$DBUS_SESSION_BUS_ADDRESS"
if [ -z "$paired" ]; then
  vinger=$(node -e '
    const pem = require("fs").readFileSync(process.argv[1], "utf8");
    const body = pem.split("\n").map((l) => l.trim()).filter((l) => l && !l.includes("-----")).join("");
    const h = require("crypto").createHash("sha256").update(body).digest("hex").slice(0, 20).toUpperCase();
    console.log(h.match(/.{5}/g).join("-"));' "$ca")
  echo
  echo "Niet gekoppeld. Plak dit koppelbericht in de app:"
  node --input-type=module -e '
    const { koppelberichtTekst } = await import(process.argv[1]);
    console.log(koppelberichtTekst({ naam: "Anna de Vries", adres: process.argv[2], code: process.argv[3], controlegetal: process.argv[4] }));' \
    "$PWD/ui/koppelbericht.js" "$lan" "$code" "$vinger"
fi
echo
echo "Stoppen: sluit de app (tray › Afsluiten) of Ctrl+C."
wait "$app" || true
