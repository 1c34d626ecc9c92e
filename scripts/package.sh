#!/usr/bin/env bash
# Builds the Debian package: a release tree in build-release/ and CPack's DEB
# generator over it. Prints the package's path on standard output; progress
# goes to standard error.
#
# The release tree is configured as the plain tree (build/) is, without the
# tests: the same flags (Debian's -O2 -g, the debug information stripped when
# packaging, and Debian's hardening: cmake/hardening.cmake) and no webview
# inspector, so the package is made of the program
# that the test command checks. Install it with `sudo apt install ./<path>`.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -f node_modules/@fontsource-variable/hanken-grotesk/files/hanken-grotesk-latin-wght-normal.woff2 ]; then
  echo "het lettertype van de interface ontbreekt: draai eerst ./scripts/install-deps.sh" >&2
  exit 1
fi
for tool in rsvg-convert dpkg-shlibdeps; do
  command -v "$tool" >/dev/null || {
    echo "$tool ontbreekt (librsvg2-bin, dpkg-dev): draai eerst ./scripts/install-deps.sh" >&2
    exit 1
  }
done
dir=build-release
if [ -f "$dir/build.ninja" ]; then
  cmake -S . -B "$dir" >&2
else
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORQUEL_TESTS=OFF >&2
fi
cmake --build "$dir" -j "$(nproc)" >&2
rm -f "$dir"/package/morquel-client_*.deb
cpack --config "$dir/CPackConfig.cmake" -B "$dir/package" >&2
deb=("$dir"/package/morquel-client_*.deb)
realpath "${deb[0]}"
