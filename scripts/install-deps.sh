#!/usr/bin/env bash
# Installs every Debian package and npm module the app and its tests need.
# Idempotent: packages already present are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config ccache lld
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libkeybinder-3.0-dev
  libnotify-dev libsecret-1-dev libsodium-dev libssl-dev openssl curl libcurl4-openssl-dev
  libboost-dev libboost-system-dev nlohmann-json3-dev libbrotli-dev brotli libarchive-dev libpulse-dev
  libgtest-dev libgmock-dev
  xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools python3-dbusmock
  pulseaudio pulseaudio-utils espeak-ng sox pipewire pipewire-pulse wireplumber
  age minisign socat zlib1g-dev locales
  lintian devscripts desktop-file-utils appstream librsvg2-bin x11-utils
  python3-pyatspi at-spi2-core xdotool xclip openbox
  clang-14 libfuzzer-14-dev libclang-rt-14-dev clang-format-14
  nodejs chromium
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  # A second checkout set up beside this one holds the package lock for a
  # while; wait for it rather than fail.
  wait_lock=(-o DPkg::Lock::Timeout=900)
  $SUDO apt-get "${wait_lock[@]}" update -q
  $SUDO apt-get "${wait_lock[@]}" install -y -q --no-install-recommends "${missing[@]}"
fi

# Web test tooling, pinned by the committed lockfile.
if [ -f package-lock.json ]; then
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund
  fi
fi
