#!/bin/sh
# A build that embeds the interface refuses to start without the interface's
# font (node_modules missing), with the text package.sh gives, both from
# scripts/build.sh and from CMake itself; it never builds with a fallback font.
#   build_needs_font.sh SOURCE_DIR
set -eu
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
want="het lettertype van de interface ontbreekt: draai eerst ./scripts/install-deps.sh"
# A checkout without node_modules: the build's own files are enough to get
# as far as the font.
mkdir "$tmp/repo"
for part in CMakeLists.txt cmake scripts packaging tools; do
  if [ -e "$src/$part" ]; then cp -r "$src/$part" "$tmp/repo/"; fi
done
fail=0
check() {  # what, status, output file, folder that must not exist
  if [ "$2" -eq 0 ]; then echo "FOUT: $1 slaagde zonder lettertype"; fail=1; fi
  # CMake wraps its message's lines.
  if ! tr -s '[:space:]' ' ' <"$3" | grep -qF "$want"; then echo "FOUT: $1 zegt niet \"$want\":"; cat "$3"; fail=1; fi
  if [ -e "$4" ]; then echo "FOUT: $1 maakte toch $4"; fail=1; fi
}
rc=0; "$tmp/repo/scripts/build.sh" >"$tmp/build.log" 2>&1 || rc=$?
check scripts/build.sh $rc "$tmp/build.log" "$tmp/repo/build/build.ninja"
rc=0; cmake -S "$tmp/repo" -B "$tmp/repo/direct" -G Ninja >"$tmp/cmake.log" 2>&1 || rc=$?
check cmake $rc "$tmp/cmake.log" "$tmp/repo/direct/build.ninja"
exit $fail
