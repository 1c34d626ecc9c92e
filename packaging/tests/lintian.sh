#!/bin/sh
# lintian on the package: no error and no warning. A warning that is wrong for
# this package is overridden in the package itself, with a comment right above
# the override saying why.
#   lintian.sh OUT_DIR   (the package and root/, its unpacked copy)
set -eu
out=$1
set -- "$out"/*.deb
fail=0
overrides=$out/root/usr/share/lintian/overrides/morquel-client
if [ -f "$overrides" ]; then
  awk 'NF && $1 !~ /^#/ && prev !~ /^#/ { print "FOUT: override zonder uitleg erboven: " $0; bad = 1 }
       { prev = $1 } END { exit bad }' "$overrides" || fail=1
fi
# lintian leaves a file of its own cache in TMPDIR on every run: keep it here.
rm -rf "$out/lintian-tmp"; mkdir -p "$out/lintian-tmp"
TMPDIR=$out/lintian-tmp lintian --info --display-info --show-overrides --fail-on error,warning "$1" >"$out/lintian.txt" 2>&1 || fail=1
rm -rf "$out/lintian-tmp"
grep -v 'running with root privileges' "$out/lintian.txt" || true
exit $fail
