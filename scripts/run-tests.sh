#!/usr/bin/env bash
# Runs one tier of the tests (the Makefile's check, test and ci targets):
#
#   run-tests.sh check  format check; debug build; the window UI's component
#                       tests (Vitest); the upload page script's tests (node);
#                       CTest's unit and layer tests and the replay of each
#                       fuzz target over its seed corpus. Needs no root.
#   run-tests.sh test   check, with CTest running every test of the debug
#                       build: also the end-to-end tests (in a private network
#                       namespace), the window tests under Xvfb and the
#                       Chromium page tests. Needs root.
#   run-tests.sh ci     test, plus clang-tidy on the whole of src/, the
#                       AddressSanitizer/UBSan build and its tests, each
#                       libFuzzer target for PARLIX_FUZZ_SECONDS (60), and the
#                       Windows build with its tests under Wine.
#
# Steps that do not need each other's results run side by side, at most
# PARLIX_PARALLEL_STEPS at a time (3 for ci, 2 otherwise). Each step writes its
# own log, test-artifacts/logs/<step>.log; the terminal gets one line per step
# and, for a step that failed, the end of its log. The outcome comes from the
# tools' exit statuses. The closing "N passed, N failed" line counts the test
# cases in the JUnit reports of Vitest, node and CTest, and one for each other
# step; a step that could not run because one it needs failed counts as failed.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

tier=${1:-check}
case $tier in
  check | test) default_parallel=2 ;;
  ci) default_parallel=3 ;;
  *)
    echo "usage: run-tests.sh check|test|ci" >&2
    exit 2
    ;;
esac
parallel=${PARLIX_PARALLEL_STEPS:-$default_parallel}
jobs=$(nproc)
fuzz_seconds=${PARLIX_FUZZ_SECONDS:-60}
logs=$root/test-artifacts/logs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
rm -rf "$logs"
mkdir -p "$logs" "$work/results"

duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

# count_junit <file>: prints "<passed> <failed>" for the test cases in a JUnit
# report (skipped cases count as neither), nothing when it cannot be read.
count_junit() {
  python3 - "$1" <<'PY' 2>/dev/null
import sys
import xml.etree.ElementTree as ET
passed = failed = 0
for case in ET.parse(sys.argv[1]).getroot().iter("testcase"):
    if case.find("failure") is not None or case.find("error") is not None:
        failed += 1
    elif case.find("skipped") is None and case.get("status") not in ("notrun", "disabled"):
        passed += 1
print(passed, failed)
PY
}

# ---- the steps' commands -------------------------------------------------

build_preset() { # build_preset <preset>
  cmake --preset "$1" >/dev/null && cmake --build --preset "$1" -j "$jobs"
}

vitest() {
  (cd frontend && npm test --silent -- --reporter=default --reporter=junit --outputFile.junit="$work/vitest.xml")
}

page_script_tests() {
  (cd upload-page && npm test --silent -- --test-reporter=tap --test-reporter=junit \
    --test-reporter-destination=stdout --test-reporter-destination="$work/upload-page.xml")
}

ctest_run() { # ctest_run <preset> <junit file> [ctest options...]
  local preset=$1 junit=$2
  shift 2
  ctest --preset "$preset" -j "$jobs" --output-junit "$junit" "$@"
}

# Under the sanitizers, a report from any process a test starts (parlix inside
# the end-to-end scripts too, whose output the scripts may not show) lands in
# a file of its own, so that none goes unseen.
asan_ctest() {
  local reports=$work/sanitizer-reports
  mkdir -p "$reports"
  # Only the unit and end-to-end tests: the window tests (label desktop) drive
  # WebKitGTK, whose uninstrumented GTK, GLib and WebKit stack LeakSanitizer
  # reports one-time allocations of, and whose web process children start
  # too slowly under ASan; the debug run covers them.
  ASAN_OPTIONS=log_path=$reports/asan:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1 \
    UBSAN_OPTIONS=log_path=$reports/ubsan:print_stacktrace=1:halt_on_error=1 \
    ctest_run asan "$work/asan.xml" -LE desktop
  local rc=$?
  if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports:"
    for f in "$reports"/*; do
      echo "--- $f"
      cat "$f"
    done
    rc=1
  fi
  return $rc
}

# fuzz_run <target>: runs one libFuzzer target for a while on its seed corpus
# (fuzz/corpus/<target>, read only). New inputs go to a scratch folder that is
# thrown away; a crashing input is kept in test-artifacts/fuzz/.
fuzz_run() {
  local target=$1 bin=build/fuzz/fuzz/$1 seeds=fuzz/corpus/$1
  local scratch=$work/corpus/$target artifacts=$root/test-artifacts/fuzz
  mkdir -p "$scratch" "$artifacts"
  local dirs=("$scratch")
  [[ -d $seeds ]] && dirs+=("$seeds/")
  local log=$work/$target.fuzz.log rc
  "$bin" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "${dirs[@]}" >"$log" 2>&1
  rc=$?
  # Everything but the line per new input found.
  grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|RELOAD)' "$log"
  return $rc
}

# ---- the scheduler -------------------------------------------------------

names=()
declare -A needs=() junits=() commands=() state=() started=()

# add <name> [--after "<step>[|<step>...]"] [--junit FILE] <command...>
add() {
  local name=$1 after= junit=
  shift
  while [[ $1 == --* ]]; do
    case $1 in
      --after) after=$2 ;;
      --junit) junit=$2 ;;
    esac
    shift 2
  done
  names+=("$name")
  needs[$name]=$after
  junits[$name]=$junit
  commands[$name]=$(printf '%q ' "$@")
  state[$name]=pending
}

# A step's name made fit for a file name ("clang-tidy (all of src/)").
slug() { echo "${1//[^A-Za-z0-9._-]/-}"; }
log_of() { echo "$logs/$(slug "$1").log"; }
result_of() { echo "$work/results/$(slug "$1")"; }

record() { # record <name> <seconds> <outcome> <passed> <failed>
  printf '%s\t%s\t%s\t%s\t%s\n' "$@" >"$(result_of "$1")"
}

launch() {
  local name=$1
  state[$name]=running
  echo "-- $name: started"
  (
    start=$SECONDS
    eval "${commands[$name]}" >"$(log_of "$name")" 2>&1
    rc=$?
    took=$((SECONDS - start))
    p=0 f=0 counts=
    junit=${junits[$name]}
    [[ -n $junit && -s $junit ]] && counts=$(count_junit "$junit")
    if [[ -n $counts ]]; then
      read -r p f <<<"$counts"
    elif ((rc == 0)); then
      p=1
    fi
    if ((rc != 0)); then
      ((f == 0)) && f=1
      record "$name" "$took" "FAILED (exit status $rc)" "$p" "$f"
    else
      record "$name" "$took" passed "$p" "$f"
    fi
  ) &
  started[$!]=$name
}

finish() { # finish <name>: reports a step that ended
  local name=$1 took outcome p f
  IFS=$'\t' read -r _ took outcome p f <"$(result_of "$name")"
  if [[ $outcome == passed ]]; then
    state[$name]=passed
    echo "== $name: passed in $(duration "$took")"
  else
    state[$name]=failed
    echo "== $name: $outcome in $(duration "$took"); the end of $(log_of "$name"):"
    tail -n 60 "$(log_of "$name")" | sed 's/^/   | /'
  fi
}

run_all() {
  local running=0 progress name dep deps ready blocked pid
  while :; do
    progress=0
    for name in "${names[@]}"; do
      [[ ${state[$name]} == pending ]] || continue
      ready=1 blocked=
      IFS='|' read -ra deps <<<"${needs[$name]}"
      for dep in "${deps[@]}"; do
        case ${state[$dep]} in
          passed) ;;
          failed | skipped) blocked=$dep ;;
          *) ready=0 ;;
        esac
      done
      if [[ -n $blocked ]]; then
        state[$name]=skipped
        record "$name" 0 "NOT RUN ($blocked failed)" 0 1
        echo "== $name: not run, $blocked failed"
        progress=1
      elif ((ready && running < parallel)); then
        launch "$name"
        running=$((running + 1))
        progress=1
      fi
    done
    ((progress)) && continue
    ((running == 0)) && break
    wait -n -p pid
    running=$((running - 1))
    [[ -n ${started[$pid]:-} ]] && finish "${started[$pid]}"
  done
}

# ---- the tiers -----------------------------------------------------------

# Longest chains first: the scheduler starts steps in this order.
add "debug build" build_preset debug
if [[ $tier == ci ]]; then
  add "asan build" build_preset asan
  add "windows libraries" bash scripts/windows-deps.sh
  add "windows build" --after "windows libraries" build_preset windows
fi
add "format check" bash scripts/format.sh --check
add "window UI tests (Vitest)" --junit "$work/vitest.xml" vitest
add "upload page script tests (node)" --junit "$work/upload-page.xml" page_script_tests
if [[ $tier == check ]]; then
  add "ctest (debug: unit, layers, fuzz replay)" --after "debug build" --junit "$work/debug.xml" \
    ctest_run debug "$work/debug.xml" -L 'unit|layers|fuzz'
else
  add "ctest (debug: all)" --after "debug build" --junit "$work/debug.xml" \
    ctest_run debug "$work/debug.xml"
fi
if [[ $tier == ci ]]; then
  add "ctest (asan, ubsan)" --after "asan build" --junit "$work/asan.xml" asan_ctest
  add "ctest (windows, under Wine)" --after "windows build" --junit "$work/windows.xml" \
    ctest_run windows "$work/windows.xml"
  add "clang-tidy (all of src/)" --after "debug build" bash scripts/tidy.sh --all build/debug
  add "fuzz build" build_preset fuzz
  for src in fuzz/*_fuzz.cpp; do
    target=$(basename "$src" .cpp)
    add "fuzz $target (${fuzz_seconds}s)" --after "fuzz build" fuzz_run "$target"
  done
fi

echo "== $tier: ${#names[@]} steps, at most $parallel at a time; logs in ${logs#"$root"/}/"
run_all

passed=0 failed=0 status=0
echo
echo "== summary"
for name in "${names[@]}"; do
  IFS=$'\t' read -r _ took outcome p f <"$(result_of "$name")"
  printf '%-44s %8s  %s\n' "$name" "$(duration "$took")" "$outcome"
  passed=$((passed + p))
  failed=$((failed + f))
  [[ $outcome == passed ]] || status=1
done
echo "total time: $(duration "$SECONDS")"
echo "$passed passed, $failed failed"
exit $status
