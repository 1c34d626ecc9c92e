#!/bin/sh
# The packaged program carries the toolchain's hardening, as Debian builds its
# programs: hardening-check must say yes on every line (its own exit status
# lets "unknown" pass), and lintian, whose hardening tags are only of
# informational severity, must give none of them.
#
# Two lines of hardening-check cannot say yes on Debian 12 whatever the flags,
# and for those the program itself is read instead:
# - Stack clash protection: hardening-check knows only the probe loop of a
#   frame whose size is known at run time, which this program has none of.
#   "unknown" passes when the frames larger than a page step down the stack a
#   page at a time, touching each (sub rsp,0x1000; or [rsp],0).
# - Control flow integrity: the linker marks a program for IBT and shadow
#   stacks only when every object it links is marked, and the start files of
#   Debian 12's glibc (Scrt1.o, crti.o) are not: no program of Debian 12 gets
#   the mark (/usr/bin/ssh neither). "no" passes when the program's functions
#   begin with endbr64, the landing pad the flag puts there; without it, only
#   the compiler's own start files bring two.
#   hardening.sh OUT_DIR   (the package and root/, its unpacked copy)
set -eu
out=$1
program=$out/root/usr/bin/morquel-client
fail=0
report=$(hardening-check "$program") || true
printf '%s\n' "$report"
lines=$(printf '%s\n' "$report" | tail -n +2)
[ -n "$lines" ] || { echo "FOUT: hardening-check gaf geen regels"; exit 1; }
objdump -d -M intel --no-show-raw-insn "$program" >"$out/disassembly.txt"
probes=$(awk '/\tsub +rsp,0x1000$/ { getline; if ($0 ~ /\tor +QWORD PTR \[rsp\],0x0$/) n++ } END { print n + 0 }' \
  "$out/disassembly.txt")
pads=$(grep -c '	endbr64$' "$out/disassembly.txt" || true)
rm -f "$out/disassembly.txt"
echo "pagina-stappen met een tast: $probes; functies met endbr64: $pads"
printf '%s\n' "$lines" | while IFS= read -r line; do
  case "$line" in
    *": yes"*) ;;
    *"Stack clash protection: unknown"*) [ "$probes" -gt 0 ] || echo "FOUT:$line (en geen enkele tast per pagina)" ;;
    *"Control flow integrity: no"*) [ "$pads" -gt 100 ] || echo "FOUT:$line (en $pads functies met endbr64)" ;;
    *) echo "FOUT:$line" ;;
  esac
done >"$out/hardening-faults.txt"
if [ -s "$out/hardening-faults.txt" ]; then cat "$out/hardening-faults.txt"; fail=1; fi
# Only lintian's hardening checks, and without overrides: an override of one
# would hide just what this check is for.
tags=$(lintian-explain-tags --list-tags | grep '^hardening-' | paste -sd, -)
[ -n "$tags" ] || { echo "FOUT: lintian kent geen hardening-tags"; exit 1; }
set -- "$out"/*.deb
rm -rf "$out/lintian-hardening-tmp"; mkdir -p "$out/lintian-hardening-tmp"
TMPDIR=$out/lintian-hardening-tmp lintian --display-info --pedantic --no-override --tags "$tags" "$1" \
  >"$out/lintian-hardening.txt" 2>&1 || true
rm -rf "$out/lintian-hardening-tmp"
if grep -E '^[EWIPX]: ' "$out/lintian-hardening.txt" | sed 's/^/FOUT: lintian: /' | grep .; then fail=1; fi
exit $fail
