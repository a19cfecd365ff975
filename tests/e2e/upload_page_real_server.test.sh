#!/usr/bin/env bash
# The upload page used from a phone against `parlix --no-window`: headless
# Chromium in the private network namespace opens the page, picks files and
# sends them as resumable uploads (tests/browser/upload_page_real_server.test.mjs).
# A TCP relay of the test's own sits between the browser and parlix and cuts
# one connection in the middle of a 64 MiB file, then freezes one. A second
# parlix, whose save folder is an 8 MiB tmpfs, gives the full-disk answer.
#
# The tmpfs is mounted in a private mount namespace of this script, so
# nothing is mounted outside it.
source "$(dirname "${BASH_SOURCE[0]}")/mount_namespace.sh" "$0" "$@"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
src=${PARLIX_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export PARLIX_BUILD_DIR=${PARLIX_BUILD_DIR:-$src/build/debug}
if [[ ! -d $src/tests/browser/node_modules/playwright-core ]]; then
  echo "playwright-core is not installed: run scripts/install-deps.sh" >&2
  exit 1
fi

save=$E2E_TMP/save
full=$E2E_TMP/full
mkdir -p "$save" "$full"
mount -t tmpfs -o size=8m tmpfs "$full" || e2e_finish
e2e_net_lan || {
  echo "e2e: cannot add the LAN interface" >&2
  exit 1
}

# The full-disk server first, its output and its settings in files of its
# own (it saves its settings after it starts, which must not land in the
# other server's file); it keeps running beside the other one.
main_stdout=$E2E_STDOUT
main_stderr=$E2E_STDERR
main_config_home=$E2E_CONFIG_HOME
E2E_STDOUT=$E2E_TMP/full.stdout
E2E_STDERR=$E2E_TMP/full.stderr
E2E_CONFIG_HOME=$E2E_TMP/full-config
e2e_write_config "{\"saveDir\":\"$full\",\"lang\":\"en\"}"
e2e_check "parlix with a small save folder starts" e2e_start
full_pid=$E2E_PID
full_base=$E2E_LAN_BASE
full_stderr=$E2E_STDERR
trap 'kill -KILL "$full_pid" 2>/dev/null; umount "$full" 2>/dev/null; _e2e_cleanup' EXIT
E2E_STDOUT=$main_stdout
E2E_STDERR=$main_stderr
E2E_CONFIG_HOME=$main_config_home

e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\"}"
e2e_check "parlix starts" e2e_start
((E2E_FAILED == 0)) || e2e_finish

e2e_check "the page works against the real server" \
  env PARLIX_UPLOAD_PORT="$E2E_PORT" PARLIX_UPLOAD_LAN_IP="$E2E_LAN_IP" PARLIX_SAVE_DIR="$save" \
  PARLIX_FULL_BASE_URL="$full_base" PARLIX_FULL_SAVE_DIR="$full" \
  node --test "$src/tests/browser/upload_page_real_server.test.mjs"

log_line() { # the regular expression of a whole log line
  printf '^[0-9/]+ [0-9:]+ %s$' "$1"
}
e2e_check_log "the resumed file logged" "$(log_line "File saved: $save/big\\.bin \\(67108864 bytes\\)")"
e2e_check_log "the cleaned name logged" "$(log_line "File saved: $save/_img src=x onerror=window\\.__xss=1_\\.txt \\(3 bytes\\)")"

e2e_stop
e2e_check_eq "parlix stops with status 0" 0 "$E2E_STATUS"
E2E_PID=$full_pid
e2e_stop
e2e_check_eq "the other parlix stops with status 0" 0 "$E2E_STATUS"
if ((E2E_FAILED > 0)); then
  echo "--- standard error of the parlix with a small save folder"
  cat "$full_stderr"
fi
e2e_finish
