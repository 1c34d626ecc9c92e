#!/usr/bin/env bash
# Runs the tests that drive the built app as a user does, each in a private
# desktop session of its own (display, buses with the accessibility bus,
# keyring, PulseAudio), and closes with the counts:
#   tests/desktop/run.sh [CASE...]     e.g. pairing (tests/desktop/pairing_test.py)
# They mostly wait on the app and on sound played at its own pace.
set -uo pipefail
cd "$(dirname "$0")/../.."
[ -x build/morquel-client ] || { echo "build/morquel-client ontbreekt: bouw eerst (scripts/build.sh)" >&2; exit 1; }
cases=("$@")
if [ ${#cases[@]} -eq 0 ]; then
  for f in tests/desktop/*_test.py; do cases+=("$(basename "$f" _test.py)"); done
fi
passed=0 failed=0 names=()
for c in "${cases[@]}"; do
  if MORQUEL_TEST_ACCESSIBILITY=1 tests/env/session.sh /usr/bin/python3 "tests/desktop/${c}_test.py"; then
    passed=$((passed + 1))
  else
    failed=$((failed + 1)) names+=("$c")
  fi
done
[ ${#names[@]} -eq 0 ] || echo "desktop: failed: ${names[*]}"
echo "desktop: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
