#!/usr/bin/env bash
# The real window under Xvfb, in a private network namespace whose wlan0 has
# 192.168.77.1/24 so that the upload server starts: the window appears with
# its title and size, the page calls GetServerInfo through the bridge, an
# upload made with curl reaches the page as "upload:completed", and closing
# the window (WM_DELETE_WINDOW, as a window manager's close button) stops the
# server and ends the program with status 0. A screenshot is kept in
# test-artifacts/.
#
# The script runs in three stages: tests/e2e/lib.sh moves it into a network
# namespace of its own (with a fresh HOME and XDG_CONFIG_HOME, and no proxy);
# there it adds the LAN interface and runs itself again under Xvfb with a
# private D-Bus session, where the test proper runs.
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=${PARLIX_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
# shellcheck source=../e2e/lib.sh
source "$src/tests/e2e/lib.sh"
parlix=$PARLIX_BIN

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
  # -a picks a free display; starting the search at a random number keeps
  # parallel runs from racing for the same one.
  # A display that parlix could not open (status 75) is the X server's
  # failure, not the program's: try once more on another display.
  for attempt in 1 2; do
    PARLIX_WINDOW_TEST_IN_X=1 xvfb-run -a -n $((200 + RANDOM % 600)) -s "-screen 0 1280x1024x24" \
      dbus-run-session -- bash "${BASH_SOURCE[0]}" "$parlix"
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
logged() { grep -qE "$1" "$log"; }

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

HOME=$E2E_HOME XDG_CONFIG_HOME=$E2E_CONFIG_HOME LC_ALL= LC_MESSAGES= LANG=$E2E_SYSTEM_LANG PARLIX_DEBUG_BRIDGE=1 \
  "$parlix" 2>"$log" &
pid=$!

# 1. The window: title, size, centred on the 1280x1024 screen, resizable.
win=
wait_for 60 find_window || fail "no Parlix window appeared"
info=$(xwininfo -id "$win")
width=$(awk '/^ *Width:/ {print $2}' <<<"$info")
height=$(awk '/^ *Height:/ {print $2}' <<<"$info")
x=$(awk '/Absolute upper-left X:/ {print $4}' <<<"$info")
y=$(awk '/Absolute upper-left Y:/ {print $4}' <<<"$info")
[[ ${width}x${height} == 560x820 ]] || fail "window is ${width}x${height}, want 560x820"
[[ $x,$y == 360,102 ]] || fail "window at $x,$y, want centred at 360,102"
xprop -id "$win" _NET_WM_NAME | grep -qF '"Parlix"' || fail "title: $(xprop -id "$win" _NET_WM_NAME)"
xprop -id "$win" WM_CLASS | grep -qF '"parlix", "Parlix"' || fail "class: $(xprop -id "$win" WM_CLASS)"
! xprop -id "$win" WM_NORMAL_HINTS | grep -q 'maximum size' || fail "window has a maximum size"
echo "ok: window $win ${width}x${height} at $x,$y titled Parlix"

# 2. The page asks for the server information through the bridge, and the
# server runs on the namespace's LAN address.
wait_for 60 logged 'bridge: GetServerInfo -> \{' || fail "the page never called GetServerInfo"
echo "ok: page called GetServerInfo"
wait_for 30 logged 'HTTP server starting on 0\.0\.0\.0:[0-9]+' || fail "the server did not start"
port=$(grep -oE 'HTTP server starting on 0\.0\.0\.0:[0-9]+' "$log" | head -1 | sed 's/.*://')
url="http://192.168.77.1:$port/upload?lang=ja"
# The page polls every five seconds; wait until it has seen the server run.
wait_for 30 logged "bridge: GetServerInfo -> .*\"running\":true.*\"url\":\"${url//\?/\\?}\"" ||
  fail "the page never saw the running server at $url"
echo "ok: page sees the server at $url"

# 3. An upload made while the window is open is stored in the default save
# folder and reaches the page as an event, on which the page reads the
# history again.
printf 'hello from the window test\n' >"$work/hello.txt"
code=$(curl -sS -o "$work/answer.json" -w '%{http_code}' -F "files=@$work/hello.txt" \
  "http://192.168.77.1:$port/api/upload") || fail "upload request failed"
[[ $code == 200 ]] || fail "upload answered $code: $(cat "$work/answer.json")"
grep -qF '{"count":1,"files":[{"fileName":"hello.txt",' "$work/answer.json" ||
  fail "upload answer: $(cat "$work/answer.json")"
cmp -s "$work/hello.txt" "$E2E_SAVE_DIR/hello.txt" || fail "hello.txt is not stored in $E2E_SAVE_DIR"
wait_for 30 logged 'bridge: event upload:completed delivered to [1-9][0-9]* listener' ||
  fail "upload:completed did not reach a listener of the page"
wait_for 30 logged 'bridge: GetUploadHistory -> \[\{"fileName":"hello\.txt"' ||
  fail "the page did not read the new history"
echo "ok: hello.txt stored; upload:completed reached the page, which read the history"

# 4. What the window shows; with the real window interface, the QR code
# holds the upload address.
sleep 1
import -window root "$artifacts/window.png" || fail "no screenshot"
echo "ok: screenshot in test-artifacts/window.png"
if [[ -f $src/frontend/package.json ]] && command -v zbarimg >/dev/null; then
  qr=$(zbarimg -q --raw "$artifacts/window.png" 2>/dev/null || true)
  [[ $qr == "$url" ]] || fail "QR code holds '$qr', want '$url'"
  echo "ok: QR code holds $url"
fi

# 5. Closing the window stops the server and ends the program with status 0.
python3 "$here/wm_close.py" "$win" || fail "could not send WM_DELETE_WINDOW"
status=0
for _ in $(seq 1 150); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.2
done
kill -0 "$pid" 2>/dev/null && fail "parlix still runs 30 s after the window was closed"
wait "$pid" || status=$?
pid=
((status == 0)) || fail "exit status $status, want 0"
logged '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} HTTP server stopped$' || fail "no 'HTTP server stopped' line"
! logged '^Error: ' || fail "an 'Error: ' line was written"
echo "ok: closed with WM_DELETE_WINDOW, server stopped, exit status 0"
