#!/usr/bin/env bash
# Redraw time of the review document after a check, in Chromium (bench/review_redraw.mjs).
set -euo pipefail
cd "$(dirname "$0")/.."
exec node bench/review_redraw.mjs
