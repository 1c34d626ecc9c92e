#!/usr/bin/env bash
# Formats the native code in the house style (.clang-format); with --check it
# changes nothing and fails, naming each line that differs.
set -euo pipefail
cd "$(dirname "$0")/.."
tool=$(command -v clang-format-14 || command -v clang-format)
# From the tree, not git: a checkout without its history checks the same.
mapfile -t files < <(find src tests bench tools -name node_modules -prune -o -type f \
  \( -name '*.cpp' -o -name '*.hpp' -o -name '*.h' -o -name '*.cc' \) -print | sort)
if [ "${1:-}" = "--check" ]; then
  "$tool" --dry-run --Werror "${files[@]}"
  echo "opmaak: ${#files[@]} bestanden in de huisstijl"
else
  "$tool" -i "${files[@]}"
fi
