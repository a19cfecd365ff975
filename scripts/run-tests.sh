#!/usr/bin/env bash
# Runs every test: the format check, the C++ unit, integration, end-to-end and
# desktop tests (CTest), and the window UI's component tests. Ends with one
# line "N passed, N failed" and fails when anything failed.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

passed=0
failed=0
tally() {  # tally <passed> <failed>
  passed=$((passed + $1))
  failed=$((failed + $2))
}

echo "== format check"
if bash scripts/format.sh --check; then tally 1 0; else tally 0 1; fi

echo "== build"
if ! { cmake --preset debug >/dev/null && cmake --build --preset debug -j "$(nproc)"; }; then
  echo "build failed"
  echo "$passed passed, $((failed + 1)) failed"
  exit 1
fi

if [[ -f frontend/package.json ]] && grep -q '"test"' frontend/package.json; then
  echo "== window UI tests"
  log=$(mktemp)
  (cd frontend && npm test --silent 2>&1) | tee "$log"
  # Vitest prints "Tests  N passed | M failed (K)".
  line=$(grep -E '^ *Tests +' "$log" | tail -n 1)
  p=$(grep -oE '[0-9]+ passed' <<<"$line" | grep -oE '[0-9]+' || true)
  f=$(grep -oE '[0-9]+ failed' <<<"$line" | grep -oE '[0-9]+' || true)
  if [[ -z $p && -z $f ]]; then f=1; fi
  tally "${p:-0}" "${f:-0}"
  rm -f "$log"
fi

echo "== ctest"
log=$(mktemp)
ctest --preset debug -j "$(nproc)" 2>&1 | tee "$log"
# CTest prints "N% tests passed, F tests failed out of T".
line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
if [[ -n $line ]]; then
  total=$(sed -E 's/.*out of ([0-9]+).*/\1/' <<<"$line")
  f=$(sed -E 's/.*passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  tally $((total - f)) "$f"
elif grep -q 'No tests were found' "$log"; then
  :
else
  tally 0 1
fi
rm -f "$log"

echo "$passed passed, $failed failed"
((failed == 0))
