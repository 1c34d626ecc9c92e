#!/bin/sh
# Packages the given tree with its CPack configuration and unpacks the package
# into root/ beside it, as dpkg would lay it out.
#   make_package.sh CPACK BUILD_DIR OUT_DIR
set -eu
cpack=$1 build=$2 out=$3
rm -rf "$out"
mkdir -p "$out"
begin=$(date +%s%N)
if ! "$cpack" --config "$build/CPackConfig.cmake" -B "$out" >"$out/cpack.log" 2>&1; then
  cat "$out/cpack.log"
  exit 1
fi
set -- "$out"/*.deb
[ -f "$1" ] || { echo "cpack maakte geen .deb"; cat "$out/cpack.log"; exit 1; }
dpkg-deb -x "$1" "$out/root"
echo "pakket: $1 ($(stat -c %s "$1") bytes, in $(( ($(date +%s%N) - begin) / 1000000 )) ms)"
