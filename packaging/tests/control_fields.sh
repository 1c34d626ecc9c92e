#!/bin/sh
# The package's control fields: its version and architecture are the project's
# and the machine's, and it depends on the package of every library the
# program loads, the ones it links (found by dpkg-shlibdeps) and the ones it
# opens itself on first use (named in the program, invisible to dpkg-shlibdeps).
#   control_fields.sh OUT_DIR PROJECT_VERSION
set -eu
out=$1 version=$2
set -- "$out"/*.deb
deb=$1
dpkg-deb -f "$deb"
fail=0
expect() {
  got=$(dpkg-deb -f "$deb" "$1")
  [ "$got" = "$2" ] || { echo "FOUT: $1 is '$got', verwacht '$2'"; fail=1; }
}
expect Package morquel-client
expect Version "$version"
expect Architecture "$(dpkg --print-architecture)"

depends=$(dpkg-deb -f "$deb" Depends | tr ',|' '\n\n' | sed 's/^ *//; s/ .*//')
program=$out/root/usr/bin/morquel-client
linked=$(readelf -d "$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
opened=$(strings -a "$program" | grep -E '^lib[A-Za-z0-9_+-]+(\.[A-Za-z0-9_+-]+)*\.so\.[0-9]+$' | sort -u)
[ -n "$opened" ] || { echo "FOUT: het programma noemt geen bibliotheek die het zelf opent"; fail=1; }
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
# One look-up for all: dpkg-query -S reads every package's file list.
patterns=$(for soname in $linked $opened; do printf '*/%s ' "$soname"; done)
# shellcheck disable=SC2086
owners=$(dpkg-query -S $patterns 2>/dev/null | grep -v '^diversion') || true
for soname in $linked $opened; do
  # The library as the program's own architecture has it: another
  # architecture's copy (libc6-i386's /lib32/libm.so.6) is no dependency.
  owner=$(printf '%s\n' "$owners" | grep -F "/$multiarch/$soname" | head -n 1 | cut -d: -f1)
  if [ -z "$owner" ]; then
    echo "FOUT: geen pakket levert $soname"
    fail=1
  elif ! printf '%s\n' "$depends" | grep -qx "$owner"; then
    echo "FOUT: $soname komt uit $owner, dat niet in Depends staat"
    fail=1
  fi
done
exit $fail
