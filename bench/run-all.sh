#!/usr/bin/env bash
# Runs every benchmark against the optimised build of the bench preset
# (`cmake --preset bench`, as `make bench` does): the benchmark programs
# (build/bench/bench/*_bench) and the scripts bench/*.sh, given its parlix.
# Each prints its own ratios against a reference measured in the same run.
set -uo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
export PARLIX_BIN=${PARLIX_BIN:-$PWD/build/bench/src/parlix}
status=0
for prog in build/bench/bench/*_bench; do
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
