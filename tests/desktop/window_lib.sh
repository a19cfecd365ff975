# shellcheck shell=bash
# Harness of the window tests (tests/desktop/*.test.sh), sourced after
# tests/e2e/lib.sh with $src and $parlix set. Outside X it checks the tools,
# adds the LAN interface (and whatever window_test_networks adds, when the
# test defines it) and runs the test script again under Xvfb with a private
# D-Bus session, trying a second display when parlix could not open the
# first; under X it gives the test:
#   pid, log, work, artifacts   the program's pid (set by the test), its
#                               standard error, the work and artifact folders
#   fail MESSAGE                report, keep a screenshot, exit 1
#   wait_for SECONDS COMMAND... poll until COMMAND succeeds (exit 75 when the
#                               display could not be opened by parlix)
#   wait_exit SECONDS           poll until the program has ended
#   logged REGEX                a line of the program's log matches
#   find_window                 sets win to the program's mapped window
#   shot_holds_qr FILE TEXT     keep a screenshot in FILE; succeeds when the
#                               QR code on it holds TEXT (with wait_for: until
#                               the window shows it)
if [[ -z ${PARLIX_WINDOW_TEST_IN_X:-} ]]; then
  for tool in xvfb-run dbus-run-session xwininfo xprop import curl python3; do
    command -v "$tool" >/dev/null || {
      echo "FAIL: $tool is not installed (scripts/install-deps.sh)" >&2
      exit 1
    }
  done
  e2e_net_lan || {
    echo "FAIL: cannot add the LAN interface" >&2
    exit 1
  }
  # More networks for the test, when it defines window_test_networks.
  if declare -F window_test_networks >/dev/null; then window_test_networks; fi
  # -a picks a free display; starting the search at a random number keeps
  # parallel runs from racing for the same one.
  # A display that parlix could not open (status 75) is the X server's
  # failure, not the program's: try once more on another display.
  for attempt in 1 2; do
    PARLIX_WINDOW_TEST_IN_X=1 xvfb-run -a -n $((200 + RANDOM % 600)) -s "-screen 0 1280x1024x24" \
      dbus-run-session -- bash "$0" "$parlix"
    status=$?
    ((status == 75 && attempt == 1)) || exit $status
    echo "the X server could not be reached; trying again on another display"
  done
fi

work=$E2E_TMP
pid=
stop_parlix() {
  if [[ -n $pid ]] && kill -0 "$pid" 2>/dev/null; then kill -KILL "$pid" 2>/dev/null || true; fi
}
trap 'stop_parlix; _e2e_cleanup' EXIT
log=$work/stderr.log
artifacts=$src/test-artifacts
mkdir -p "$artifacts"

fail() {
  echo "FAIL: $*" >&2
  echo "--- program log" >&2
  cat "$log" >&2 || true
  echo "--- display $DISPLAY: $(xdpyinfo >/dev/null 2>&1 && echo reachable || echo unreachable)" >&2
  import -window root "$artifacts/window-failure.png" 2>/dev/null || true
  exit 1
}
# wait_for <seconds> <command...>: polls until the command succeeds.
wait_for() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    if ! kill -0 "$pid" 2>/dev/null; then
      # GTK could not connect to the X server: that is the server's failure
      # (seen under heavy load even with the display answering a moment
      # later), not the program's; the caller tries another display.
      if grep -q 'cannot open display' "$log"; then
        echo "display $DISPLAY could not be opened by parlix" >&2
        cat "$log" >&2
        exit 75
      fi
      fail "parlix exited early"
    fi
    sleep 0.2
  done
}
# wait_exit <seconds>: polls until the program has ended.
wait_exit() {
  local deadline=$((SECONDS + $1))
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
logged() { grep -qE "$1" "$log"; }

shot_holds_qr() {
  import -window root "$1" && [[ $(zbarimg -q --raw "$1" 2>/dev/null) == "$2" ]]
}

# The program's own window: named Parlix and mapped (GTK also creates an
# unmapped leader window of that name).
find_window() {
  local id
  for id in $(xwininfo -root -tree | awk '/"Parlix"/ {print $1}'); do
    if xwininfo -id "$id" | grep -q 'Map State: IsViewable'; then
      win=$id
      return 0
    fi
  done
  return 1
}
