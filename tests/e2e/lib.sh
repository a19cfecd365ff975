# shellcheck shell=bash
# Harness for the end-to-end tests: runs `parlix --no-window` inside a private
# network namespace and drives it with real clients. Traffic never leaves that
# namespace or 127.0.0.0/8.
#
# A test is tests/e2e/NAME.test.sh; CTest runs it as `bash NAME.test.sh PARLIX`.
# It starts with
#
#     source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
#
# which re-executes the script inside `unshare -n` (as root; `unshare -rn`
# otherwise), brings up lo, makes a fresh temporary HOME and XDG_CONFIG_HOME,
# and removes everything again when the script exits (parlix included).
#
# Network
#   e2e_net_lan            add the veth pair whose end wlan0 holds
#                          192.168.77.1/24: Parlix then advertises 192.168.77.1
#   e2e_net_remove         delete it again (only lo is left: no LAN address)
#
# System (set before e2e_start)
#   E2E_SYSTEM_LANG        LANG for parlix (default ja_JP.UTF-8)
#
# Settings (call before e2e_start)
#   e2e_write_config JSON  write $XDG_CONFIG_HOME/Parlix/config.json
#
# Waiting: a test waits for what it expects to happen (a line, a file, a
# port, a process state), never for a fixed time. E2E_WAIT (60 s) bounds each
# wait, long enough for a machine busy with other work; it only bounds a
# failure.
#   e2e_wait_for COMMAND...  poll until COMMAND succeeds (E2E_WAIT at most)
#
# Parlix
#   e2e_start [ARGS...]    start `parlix --no-window ARGS` in the background and
#                          wait until it has logged "Upload URL:
#                          http://IP:PORT/upload" and printed its whole address
#                          block on standard output; sets E2E_PID, E2E_PORT,
#                          E2E_LAN_IP, E2E_BASE (http://127.0.0.1:PORT) and
#                          E2E_LAN_BASE (http://192.168.77.1:PORT). Fails if
#                          parlix exits first.
#   e2e_stop [SIGNAL]      send SIGTERM (or SIGNAL) and wait; sets E2E_STATUS
#   e2e_run [ARGS...]      run `parlix --no-window ARGS` to its end (E2E_WAIT
#                          at most); sets E2E_STATUS
#   e2e_wait_log REGEX [SECONDS]  wait until a log line matches (default E2E_WAIT)
#   e2e_shown_address      print the upload address of the last address block
#                          that standard output holds whole (empty if none)
#   e2e_address_shown URL  succeeds when that address is URL
#   Files: E2E_STDOUT and E2E_STDERR hold parlix's output (log lines are on
#   standard error); E2E_TMP is the temporary folder, E2E_HOME the home folder,
#   E2E_SAVE_DIR the default save folder ($E2E_HOME/Downloads/Parlix).
#
# Clients
#   e2e_curl PATH [CURL_ARGS...]  curl $E2E_BASE$PATH (silent, errors shown,
#                                 no proxy); prints the body
#   e2e_http_code PATH [CURL_ARGS...]  prints only the status code
#   e2e_wait_reading TRACE  wait until the curl that writes its -v trace to
#                           TRACE is told to send its body ("100 Continue",
#                           which parlix answers once it reads the body; the
#                           curl sends -H 'Expect: 100-continue')
#   PARLIX_BIN is the executable; E2E_LAN_IP and the ports are reachable
#   from any client started in the script (curl, Chromium, python3).
#
# Checks (a failed check is reported and counted; the script goes on)
#   e2e_check DESC COMMAND...           passes when COMMAND succeeds
#   e2e_check_eq DESC EXPECTED ACTUAL
#   e2e_check_contains DESC HAYSTACK NEEDLE
#   e2e_check_log DESC REGEX            a log line of parlix matches REGEX
#   e2e_finish                          prints the tally, shows parlix's output
#                                       when something failed, exits 0 or 1

if [[ -z ${PARLIX_E2E_IN_NETNS:-} ]]; then
  export PARLIX_E2E_IN_NETNS=1
  if unshare -n true 2>/dev/null; then
    exec unshare -n -- bash "$0" "$@"
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn -- bash "$0" "$@"
  fi
  echo "e2e: cannot create a network namespace (unshare -n needs root or user namespaces)" >&2
  exit 1
fi

set -uo pipefail

PARLIX_BIN=${1:?usage: $0 PATH_TO_PARLIX}
PARLIX_BIN=$(readlink -f "$PARLIX_BIN")
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY no_proxy NO_PROXY

E2E_TMP=$(mktemp -d "${TMPDIR:-/tmp}/parlix-e2e.XXXXXX")
E2E_HOME=$E2E_TMP/home
E2E_CONFIG_HOME=$E2E_TMP/config
E2E_SAVE_DIR=$E2E_HOME/Downloads/Parlix
E2E_STDOUT=$E2E_TMP/stdout
E2E_STDERR=$E2E_TMP/stderr
mkdir -p "$E2E_HOME" "$E2E_CONFIG_HOME"
: >"$E2E_STDOUT"
: >"$E2E_STDERR"
# The system language parlix sees (LANG; LC_ALL and LC_MESSAGES are
# cleared): a first run without a settings file speaks Japanese only on a
# Japanese system. A test may change it before e2e_start.
E2E_SYSTEM_LANG=ja_JP.UTF-8
E2E_PID=
E2E_PORT=
E2E_LAN_IP=
E2E_BASE=
E2E_LAN_BASE=
E2E_STATUS=
E2E_PASSED=0
E2E_FAILED=0
E2E_WAIT=60

_e2e_cleanup() {
  if [[ -n $E2E_PID ]] && kill -0 "$E2E_PID" 2>/dev/null; then
    kill -KILL "$E2E_PID" 2>/dev/null
    wait "$E2E_PID" 2>/dev/null
  fi
  rm -rf "$E2E_TMP"
}
trap _e2e_cleanup EXIT

ip link set lo up

e2e_net_lan() {
  ip link add wlan0 type veth peer name e2e-peer &&
    ip addr add 192.168.77.1/24 dev wlan0 &&
    ip link set wlan0 up
}

e2e_net_remove() {
  ip link del wlan0 2>/dev/null || true
}

e2e_write_config() {
  mkdir -p "$E2E_CONFIG_HOME/Parlix"
  printf '%s' "$1" >"$E2E_CONFIG_HOME/Parlix/config.json"
}

e2e_wait_for() {
  local deadline=$((SECONDS + E2E_WAIT))
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}

# The address block of terminal mode ends with the line that offers to show
# the code again; the address stands alone, indented, inside it. (The
# Windows build ends its lines with CR LF.)
e2e_shown_address() {
  awk '{ sub(/\r$/, "") }
    /^  http:\/\// { url = substr($0, 3) }
    /^Press Enter to show the code again/ { shown = url }
    END { print shown }' "$E2E_STDOUT"
}

e2e_address_shown() {
  [[ $(e2e_shown_address) == "$1" ]]
}

e2e_start() {
  : >"$E2E_STDOUT"
  : >"$E2E_STDERR"
  # Started straight from env, so that $! is parlix itself.
  env HOME="$E2E_HOME" XDG_CONFIG_HOME="$E2E_CONFIG_HOME" LC_ALL= LC_MESSAGES= LANG="$E2E_SYSTEM_LANG" \
    "$PARLIX_BIN" --no-window "$@" \
    >"$E2E_STDOUT" 2>"$E2E_STDERR" &
  E2E_PID=$!
  # The URL is logged when the server starts; the address block reaches
  # standard output after that, and a test may read either at once.
  local line='' deadline=$((SECONDS + E2E_WAIT))
  while ((SECONDS <= deadline)); do
    [[ -n $line ]] || line=$(grep -m1 -oE 'Upload URL: http://[0-9.]+:[0-9]+/upload' "$E2E_STDERR")
    if [[ -n $line && -n $(e2e_shown_address) ]]; then
      line=${line#Upload URL: http://}
      line=${line%/upload}
      E2E_LAN_IP=${line%:*}
      E2E_PORT=${line##*:}
      E2E_BASE=http://127.0.0.1:$E2E_PORT
      E2E_LAN_BASE=http://$E2E_LAN_IP:$E2E_PORT
      return 0
    fi
    if ! kill -0 "$E2E_PID" 2>/dev/null; then
      wait "$E2E_PID"
      E2E_STATUS=$?
      E2E_PID=
      echo "e2e: parlix exited with status $E2E_STATUS before it served" >&2
      return 1
    fi
    sleep 0.05
  done
  if [[ -z $line ]]; then
    echo "e2e: parlix logged no upload URL within $E2E_WAIT s" >&2
  else
    echo "e2e: parlix printed no whole address block within $E2E_WAIT s" >&2
  fi
  return 1
}

e2e_stop() {
  [[ -n $E2E_PID ]] || return 0
  kill "-${1:-TERM}" "$E2E_PID" 2>/dev/null
  wait "$E2E_PID"
  E2E_STATUS=$?
  E2E_PID=
}

e2e_run() {
  : >"$E2E_STDOUT"
  : >"$E2E_STDERR"
  env HOME="$E2E_HOME" XDG_CONFIG_HOME="$E2E_CONFIG_HOME" LC_ALL= LC_MESSAGES= LANG="$E2E_SYSTEM_LANG" \
    timeout "$E2E_WAIT" "$PARLIX_BIN" --no-window "$@" >"$E2E_STDOUT" 2>"$E2E_STDERR"
  E2E_STATUS=$?
}

e2e_wait_log() {
  local E2E_WAIT=${2:-$E2E_WAIT}
  e2e_wait_for grep -qE "$1" "$E2E_STDERR"
}

e2e_wait_reading() {
  e2e_wait_for grep -q '^< HTTP/1.1 100 Continue' "$1"
}

e2e_curl() {
  local path=$1
  shift
  curl -sS --noproxy '*' --max-time 120 "$@" "$E2E_BASE$path"
}

e2e_http_code() {
  local path=$1
  shift
  curl -s --noproxy '*' --max-time 120 -o /dev/null -w '%{http_code}' "$@" "$E2E_BASE$path"
}

_e2e_pass() {
  E2E_PASSED=$((E2E_PASSED + 1))
  echo "ok - $1"
}

_e2e_fail() {
  E2E_FAILED=$((E2E_FAILED + 1))
  echo "FAIL - $1"
  shift
  local detail
  for detail in "$@"; do echo "    $detail"; done
}

e2e_check() {
  local desc=$1
  shift
  # Returns the command's outcome, so "e2e_check … || e2e_finish" stops early.
  if "$@"; then
    _e2e_pass "$desc"
  else
    _e2e_fail "$desc" "command failed: $*"
    return 1
  fi
}

e2e_check_eq() {
  if [[ $2 == "$3" ]]; then _e2e_pass "$1"; else _e2e_fail "$1" "expected: $2" "actual:   $3"; fi
}

e2e_check_contains() {
  if [[ $2 == *"$3"* ]]; then _e2e_pass "$1"; else _e2e_fail "$1" "missing: $3" "in:      $2"; fi
}

e2e_check_log() {
  if grep -qE "$2" "$E2E_STDERR"; then _e2e_pass "$1"; else _e2e_fail "$1" "no log line matches: $2"; fi
}

e2e_finish() {
  echo "$E2E_PASSED checks passed, $E2E_FAILED failed"
  if ((E2E_FAILED > 0)); then
    echo "--- parlix standard error"
    cat "$E2E_STDERR"
    echo "--- parlix standard output"
    cat "$E2E_STDOUT"
    exit 1
  fi
  exit 0
}
