#!/bin/sh
# Debian's own checkers on the desktop entry and the AppStream metadata as the
# package installs them: no error and no warning. The entry's hints are advice
# (it sits in two main categories, Office and AudioVideo, on purpose).
#   validate.sh UNPACKED_ROOT
set -eu
root=$1
entry=$root/usr/share/applications/nl.morquel.client.desktop
meta=$root/usr/share/metainfo/nl.morquel.client.metainfo.xml
fail=0
report=$(desktop-file-validate "$entry" 2>&1) || fail=1
printf '%s\n' "$report"
if printf '%s\n' "$report" | grep -v ': hint: ' | grep -q .; then fail=1; fi
# The file alone, then the installed tree: the entry it launches and its icons.
for check in "validate --no-net --pedantic $meta" "validate-tree --no-net $root"; do
  # shellcheck disable=SC2086
  report=$(appstreamcli $check 2>&1) || fail=1
  printf '%s\n' "$report"
  if printf '%s\n' "$report" | grep -Eq '^(E|W): '; then fail=1; fi
done
exit $fail
