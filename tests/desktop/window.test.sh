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

# shellcheck source=window_lib.sh
source "$here/window_lib.sh"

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
wait_for 60 logged 'HTTP server starting on 0\.0\.0\.0:[0-9]+' || fail "the server did not start"
port=$(grep -oE 'HTTP server starting on 0\.0\.0\.0:[0-9]+' "$log" | head -1 | sed 's/.*://')
url="http://192.168.77.1:$port/upload?lang=ja"
# The page polls every five seconds; wait until it has seen the server run.
wait_for 60 logged "bridge: GetServerInfo -> .*\"running\":true.*\"url\":\"${url//\?/\\?}\"" ||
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
wait_for 60 logged 'bridge: event upload:completed delivered to [1-9][0-9]* listener' ||
  fail "upload:completed did not reach a listener of the page"
wait_for 60 logged 'bridge: GetUploadHistory -> \[\{"fileName":"hello\.txt"' ||
  fail "the page did not read the new history"
echo "ok: hello.txt stored; upload:completed reached the page, which read the history"

# 4. What the window shows; with the real window interface, the QR code
# holds the upload address (the screenshot is taken again until it does).
if [[ -f $src/frontend/package.json ]] && command -v zbarimg >/dev/null; then
  wait_for 60 shot_holds_qr "$artifacts/window.png" "$url" ||
    fail "QR code holds '$(zbarimg -q --raw "$artifacts/window.png" 2>/dev/null)', want '$url'"
  echo "ok: screenshot in test-artifacts/window.png"
  echo "ok: QR code holds $url"
else
  import -window root "$artifacts/window.png" || fail "no screenshot"
  echo "ok: screenshot in test-artifacts/window.png"
fi

# 5. The window has a least size, at which the whole QR code still shows
# (and decodes).
hints=$(xprop -id "$win" WM_NORMAL_HINTS)
grep -q 'program specified minimum size: 380 by 560' <<<"$hints" || fail "minimum size: $hints"
python3 "$here/x_resize.py" "$win" 380 560 || fail "could not resize the window"
at_least_size() { xwininfo -id "$win" | grep -q 'Width: 380' && xwininfo -id "$win" | grep -q 'Height: 560'; }
wait_for 60 at_least_size || fail "the window did not take its least size"
wait_for 60 shot_holds_qr "$artifacts/window-least-size.png" "$url" ||
  fail "at 380x560 the QR code holds '$(zbarimg -q --raw "$artifacts/window-least-size.png" 2>/dev/null)'"
echo "ok: at its least size, 380x560, the QR code decodes"

# 6. Closing the window stops the server and ends the program with status 0.
python3 "$here/wm_close.py" "$win" || fail "could not send WM_DELETE_WINDOW"
status=0
wait_exit 60 || fail "parlix still runs 60 s after the window was closed"
wait "$pid" || status=$?
pid=
((status == 0)) || fail "exit status $status, want 0"
logged '^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9:]{8} HTTP server stopped$' || fail "no 'HTTP server stopped' line"
! logged '^Error: ' || fail "an 'Error: ' line was written"
echo "ok: closed with WM_DELETE_WINDOW, server stopped, exit status 0"
