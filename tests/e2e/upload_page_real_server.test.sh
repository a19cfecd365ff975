#!/usr/bin/env bash
# The upload page used from a phone against `parlix --no-window`: headless
# Chromium in the private network namespace loads
# http://192.168.77.1:PORT/upload?lang=en on a phone-sized touch screen, picks
# files and sends them to the real endpoint, which stores them
# (tests/browser/upload_page_real_server.test.mjs). A second parlix, whose save
# folder lies under a regular file and so cannot be created, gives the
# endpoint's error answer. The screenshot of the English page with files
# listed goes to test-artifacts/.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
src=${PARLIX_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
if [[ ! -d $src/tests/browser/node_modules/playwright-core ]]; then
  echo "playwright-core is not installed: run scripts/install-deps.sh" >&2
  exit 1
fi

save=$E2E_TMP/save
blocker=$E2E_TMP/blocker
printf 'a regular file\n' >"$blocker"
e2e_net_lan || {
  echo "e2e: cannot add the LAN interface" >&2
  exit 1
}

# The broken server first, its output in files of its own; it keeps running
# beside the other one.
main_stdout=$E2E_STDOUT
main_stderr=$E2E_STDERR
E2E_STDOUT=$E2E_TMP/broken.stdout
E2E_STDERR=$E2E_TMP/broken.stderr
e2e_write_config "{\"saveDir\":\"$blocker/save\",\"lang\":\"en\"}"
e2e_check "parlix with an uncreatable save folder starts" e2e_start
broken_pid=$E2E_PID
broken_base=$E2E_LAN_BASE
broken_stderr=$E2E_STDERR
trap 'kill -KILL "$broken_pid" 2>/dev/null; _e2e_cleanup' EXIT
E2E_STDOUT=$main_stdout
E2E_STDERR=$main_stderr

e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\"}"
e2e_check "parlix starts" e2e_start
((E2E_FAILED == 0)) || e2e_finish

e2e_check "the page works against the real server" \
  env PARLIX_UPLOAD_BASE_URL="$E2E_LAN_BASE" PARLIX_SAVE_DIR="$save" PARLIX_BROKEN_BASE_URL="$broken_base" \
  node --test "$src/tests/browser/upload_page_real_server.test.mjs"

log_line() { # the regular expression of a whole log line
  printf '^[0-9/]+ [0-9:]+ %s$' "$1"
}
e2e_check_log "three files logged" "$(log_line "File saved: $save/doc\\.pdf \\(1536 bytes\\)")"
e2e_check_log "the large file logged" "$(log_line "File saved: $save/big\\.bin \\(67108864 bytes\\)")"
e2e_check_log "the cleaned name logged" "$(log_line "File saved: $save/_img src=x onerror=window\\.__xss=1_\\.txt \\(3 bytes\\)")"
e2e_check "the failed folder creation logged" \
  grep -qE "$(log_line "Failed to create save directory: .+")" "$broken_stderr"

e2e_stop
e2e_check_eq "parlix stops with status 0" 0 "$E2E_STATUS"
E2E_PID=$broken_pid
e2e_stop
e2e_check_eq "the other parlix stops with status 0" 0 "$E2E_STATUS"
if ((E2E_FAILED > 0)); then
  echo "--- standard error of the parlix with an uncreatable save folder"
  cat "$broken_stderr"
fi
e2e_finish
