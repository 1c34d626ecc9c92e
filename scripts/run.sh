#!/usr/bin/env bash
# Installs every dependency, builds, and starts the app.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Geen beeldscherm gevonden: Morquel start in een virtueel scherm (Xvfb)."
  exec tests/env/session.sh ./build/morquel-client
fi
exec ./build/morquel-client
