#!/usr/bin/env bash
# Runs every test, one step after another, each under a "== step" header and
# followed by its duration:
#   format check; debug build; the window UI's component tests (Vitest);
#   CTest on the debug build (unit, end-to-end and window tests);
#   clang-tidy on src/ (any warning fails);
#   the unit and end-to-end tests again under AddressSanitizer and UBSan;
#   the libFuzzer targets, built with clang and run briefly on their seeds;
#   the Windows build: its libraries (built once per Debian version), the
#   windows preset, and its unit and end-to-end tests under Wine.
# The outcome comes from the tools' exit statuses. The counts in the closing
# "N passed, N failed" line are the test cases in the JUnit reports of Vitest
# and CTest, and one for each other step.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

jobs=$(nproc)
fuzz_seconds=${PARLIX_FUZZ_SECONDS:-60}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
last_rc=0
passed=0
failed=0
summary=()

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

# step <name> [--junit FILE] <command...>: runs the command under a header and
# records its outcome; the exit status decides. With --junit, the counts come
# from the report the command wrote (a failed command counts at least one
# failure); without it the step counts as one.
step() {
  local name=$1 junit=
  shift
  if [[ $1 == --junit ]]; then
    junit=$2
    shift 2
  fi
  echo
  echo "== $name"
  local start=$SECONDS rc
  "$@"
  rc=$?
  last_rc=$rc
  local took=$((SECONDS - start))
  local p=0 f=0 counts=
  [[ -n $junit && -s $junit ]] && counts=$(count_junit "$junit")
  if [[ -n $counts ]]; then
    read -r p f <<<"$counts"
  elif ((rc == 0)); then
    p=1
  fi
  if ((rc != 0)); then
    status=1
    ((f == 0)) && f=1
  fi
  passed=$((passed + p))
  failed=$((failed + f))
  local outcome=passed
  ((rc == 0)) || outcome="FAILED (exit status $rc)"
  echo "== $name: $outcome in $(duration "$took")"
  summary+=("$(printf '%-32s %8s  %s' "$name" "$(duration "$took")" "$outcome")")
}

# skip <name> <reason>: a step that could not run counts as failed.
skip() {
  echo
  echo "== $1: not run, $2"
  status=1
  failed=$((failed + 1))
  summary+=("$(printf '%-32s %8s  %s' "$1" "-" "NOT RUN ($2)")")
}

duration() { printf '%dm%02ds' $(($1 / 60)) $(($1 % 60)); }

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
  # too slowly under ASan; the debug run above covers them.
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

# fuzz_smoke <target>: runs one fuzz target for a short while on its seed
# corpus (fuzz/corpus/<target>, read only). New inputs go to a scratch folder
# that is thrown away; a crashing input is kept in test-artifacts/fuzz/.
fuzz_smoke() {
  local target=$1 bin=build/fuzz/fuzz/$1 seeds=fuzz/corpus/$1
  local scratch=$work/corpus/$target artifacts=$root/test-artifacts/fuzz
  mkdir -p "$scratch" "$artifacts"
  local dirs=("$scratch")
  [[ -d $seeds ]] && dirs+=("$seeds/")
  local log=$work/$target.log rc
  "$bin" -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix="$artifacts/$target-" \
    "${dirs[@]}" >"$log" 2>&1
  rc=$?
  # Everything but the line per new input found.
  grep -vE '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse|RELOAD)' "$log"
  return $rc
}

step "format check" bash scripts/format.sh --check

step "debug build" build_preset debug
debug_built=$((last_rc == 0))

if [[ -f frontend/package.json ]] && grep -q '"test"' frontend/package.json; then
  step "window UI tests (Vitest)" --junit "$work/vitest.xml" vitest
fi

step "upload page script tests (node)" --junit "$work/upload-page.xml" page_script_tests

if ((debug_built)); then
  step "ctest (debug)" --junit "$work/debug.xml" ctest_run debug "$work/debug.xml"
  step "clang-tidy" bash scripts/tidy.sh build/debug
else
  skip "ctest (debug)" "the debug build failed"
  skip "clang-tidy" "the debug build failed"
fi

step "asan build" build_preset asan
if ((last_rc == 0)); then
  step "ctest (asan, ubsan)" --junit "$work/asan.xml" asan_ctest
else
  skip "ctest (asan, ubsan)" "the asan build failed"
fi

step "fuzz build" build_preset fuzz
fuzz_built=$((last_rc == 0))
for src in fuzz/*_fuzz.cpp; do
  target=$(basename "$src" .cpp)
  if ((fuzz_built)); then
    step "fuzz $target (${fuzz_seconds}s)" fuzz_smoke "$target"
  else
    skip "fuzz $target" "the fuzz build failed"
  fi
done

# The Windows build's libraries are normally there already (install-deps.sh
# test builds them); the step shows what they cost when they are not.
step "windows libraries" bash scripts/windows-deps.sh
if ((last_rc == 0)); then
  step "windows build" build_preset windows
  if ((last_rc == 0)); then
    step "ctest (windows, under Wine)" --junit "$work/windows.xml" ctest_run windows "$work/windows.xml"
  else
    skip "ctest (windows, under Wine)" "the windows build failed"
  fi
else
  skip "windows build" "the Windows libraries could not be built"
  skip "ctest (windows, under Wine)" "the Windows libraries could not be built"
fi

echo
echo "== summary"
printf '%s\n' "${summary[@]}"
echo "total time: $(duration "$SECONDS")"
echo "$passed passed, $failed failed"
exit $status
