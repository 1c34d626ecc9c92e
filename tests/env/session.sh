#!/usr/bin/env bash
# Runs a command inside a private desktop session for tests: an X display
# (Xvfb), a D-Bus session bus, an unlocked Secret Service keyring and an audio
# server with a virtual microphone. Everything started here is stopped again.
set -uo pipefail

work=$(mktemp -d /tmp/morquel-session.XXXXXX)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  [ -n "${PULSE_PID:-}" ] && kill "$PULSE_PID" 2>/dev/null
  [ -n "${DBUS_SESSION_BUS_PID:-}" ] && kill "$DBUS_SESSION_BUS_PID" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

export HOME="$work/home" XDG_RUNTIME_DIR="$work/run"
export XDG_DATA_HOME="$HOME/.local/share" XDG_STATE_HOME="$HOME/.local/state" XDG_CONFIG_HOME="$HOME/.config"
mkdir -p "$HOME" "$XDG_RUNTIME_DIR" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
chmod 700 "$XDG_RUNTIME_DIR"

# X display: Xvfb picks a free number itself, so sessions started side by
# side never share (and tear down) one display. -noreset: an X server resets
# when its last client leaves and refuses connections meanwhile; a test whose
# app child was the only client would find the next child without a display.
Xvfb -displayfd 3 -screen 0 1600x1000x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 1 600); do [ -s "$work/display" ] && break; sleep 0.1; done
display=":$(head -n1 "$work/display")"
export DISPLAY="$display"
export GDK_BACKEND=x11
unset WAYLAND_DISPLAY
# No accessibility bus in a test session: GTK would wait for one. Tests that
# drive the app as a user does find its elements over that bus: with
# MORQUEL_TEST_ACCESSIBILITY=1 the session starts it on its own D-Bus (below).
if [ "${MORQUEL_TEST_ACCESSIBILITY:-}" = 1 ]; then
  unset NO_AT_BRIDGE
else
  export NO_AT_BRIDGE=1
fi

# D-Bus session bus
eval "$(dbus-launch --sh-syntax)"
if [ "${MORQUEL_TEST_ACCESSIBILITY:-}" = 1 ]; then
  # Started here rather than by D-Bus activation, so that it is ours to stop:
  # the launcher ends its own bus and registry with it.
  /usr/libexec/at-spi-bus-launcher --launch-immediately >"$work/atspi.log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 600); do
    dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null 2>&1 && break
    sleep 0.1
  done
fi

# Secret Service: a login keyring, unlocked with a throw-away password that
# tests may use to lock and unlock it again.
export MORQUEL_TEST_KEYRING_PASSWORD="morquel-test-$$"
if command -v gnome-keyring-daemon >/dev/null; then
  eval "$(printf '%s' "$MORQUEL_TEST_KEYRING_PASSWORD" | gnome-keyring-daemon --daemonize --unlock --components=secrets 2>/dev/null)" || true
  export GNOME_KEYRING_CONTROL
fi

# Audio server: a null sink as the default output ("morquel_null": what the
# computer plays, recorded from its monitor as the system track) and a virtual
# microphone as the default source ("morquel_mic", a second null sink's monitor
# remapped as a source of its own, so the default source is no monitor). Tests
# play speech into the microphone with `paplay --device=morquel_mic_sink` and
# into the output with plain `paplay`.
if command -v pulseaudio >/dev/null; then
  pulseaudio --daemonize=no --exit-idle-time=-1 --disallow-exit -n \
    --load="module-native-protocol-unix socket=$XDG_RUNTIME_DIR/pulse-native auth-anonymous=1" \
    --load="module-null-sink sink_name=morquel_null sink_properties=device.description=Luidsprekers" \
    --load="module-null-sink sink_name=morquel_mic_sink sink_properties=device.description=Microfoonbron" \
    --load="module-remap-source master=morquel_mic_sink.monitor source_name=morquel_mic source_properties=device.description=Testmicrofoon" \
    >"$work/pulse.log" 2>&1 &
  PULSE_PID=$!
  export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse-native"
  export MORQUEL_TEST_OUTPUT=morquel_null MORQUEL_TEST_MIC_SINK=morquel_mic_sink
  for _ in $(seq 1 600); do pactl info >/dev/null 2>&1 && break; sleep 0.1; done
  pactl set-default-sink morquel_null >/dev/null 2>&1
  pactl set-default-source morquel_mic >/dev/null 2>&1
fi

"$@"
