#!/usr/bin/env bash
# Runs every benchmark against the release build: the benchmark programs
# (build/release/bench/*_bench) and the scripts bench/*.sh. Each prints its own
# ratios against a reference measured in the same run.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export PARLIX_BIN=${PARLIX_BIN:-$PWD/build/release/src/parlix}
status=0
for prog in build/release/bench/*_bench; do
  [[ -x $prog ]] || continue
  echo "== $(basename "$prog")"
  "$prog" || status=1
done
for script in bench/*.sh; do
  [[ $(basename "$script") == run-all.sh ]] && continue
  echo "== $(basename "$script")"
  bash "$script" "$PARLIX_BIN" || status=1
done
exit $status
