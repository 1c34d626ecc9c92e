#!/bin/sh
# The packaged program, started from the unpacked package with the icon theme
# found through XDG_DATA_DIRS in that root, shows its start page (the first-paint
# mark), its window's class is the desktop entry's StartupWMClass, and the
# window carries the installed icon (the theme's sizes, not the built-in 32x32).
#   packaged_app_starts.sh UNPACKED_ROOT
set -eu
root=$(cd "$1" && pwd)
work=$(mktemp -d /tmp/morquel-pkg-start.XXXXXX)
xvfb="" app=""
cleanup() {
  [ -n "$app" ] && kill "$app" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# A display of its own: the app grabs its global shortcut on its display, and
# the session's display belongs to the shortcut's own tests.
Xvfb -displayfd 3 -screen 0 1400x900x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
i=0
while [ ! -s "$work/display" ] && [ $i -lt 6000 ]; do sleep 0.1; i=$((i + 1)); done
export DISPLAY=":$(head -n 1 "$work/display")"
export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache"
export XDG_DATA_DIRS="$root/usr/share:/usr/share"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
if [ -e /usr/share/icons/hicolor/scalable/apps/nl.morquel.client.svg ]; then
  echo "let op: Morquel is ook op dit systeem geïnstalleerd; het pictogram kan ook daarvandaan komen"
fi

MORQUEL_BENCH_FIRST_PAINT=1 "$root/usr/bin/morquel-client" >"$work/stdout" 2>"$work/stderr" &
app=$!
while kill -0 "$app" 2>/dev/null && ! grep -q '^morquel-bench first-paint-epoch-ms=' "$work/stderr"; do
  sleep 0.1
done
if ! grep -q '^morquel-bench first-paint-epoch-ms=' "$work/stderr"; then
  echo "FOUT: het programma stopte voor de eerste paint"
  cat "$work/stderr"
  app=""
  exit 1
fi
fail=0
wanted=$(sed -n 's/^StartupWMClass=//p' "$root/usr/share/applications/nl.morquel.client.desktop")
# xwininfo lists each top-level window as: id "title": ("instance" "class") ...
# Every window named Morquel counts: the main window and GDK's group leader.
windows=$(xwininfo -root -children | grep -F '"Morquel": (')
printf 'vensters:\n%s\n' "$windows"
[ -n "$wanted" ] && [ -n "$windows" ] || { echo "FOUT: geen venster of geen StartupWMClass"; fail=1; }
classes=$(printf '%s\n' "$windows" | sed -n 's/.*: ("[^"]*" "\([^"]*\)").*/\1/p')
for class in $classes; do
  [ "$class" = "$wanted" ] || { echo "FOUT: vensterklasse '$class', StartupWMClass '$wanted'"; fail=1; }
done
# The main window is the one that carries icons (the leader carries none).
sizes=""
for id in $(printf '%s\n' "$windows" | awk '{ print $1 }'); do
  sizes=$(xprop -id "$id" _NET_WM_ICON | grep -o 'Icon ([0-9]* x [0-9]*)' | sed 's/Icon (\(.*\))/\1/' | tr '\n' ' ')
  [ -z "$sizes" ] || break
done
echo "pictogrammen van het venster: $sizes"
# The built-in icon is 32 x 32 alone; the theme adds larger sizes.
if ! printf '%s\n' "$sizes" | grep -Eq '(^| )(4[89]|[5-9][0-9]|[1-9][0-9]{2,}) x '; then
  echo "FOUT: het venster draagt het geïnstalleerde pictogram niet, alleen het ingebouwde"
  fail=1
fi
exit $fail
