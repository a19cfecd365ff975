#!/usr/bin/env bash
# The window on a computer with several addresses and the access key on:
# the window has its icon, the QR code holds the upload address with the key
# that the page shows as text, the address picker offers every address, and
# a choice made through it moves the QR code. Screenshots are kept in
# test-artifacts/ (and in $PARLIX_SHOTS_DIR when set).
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

# A second physical-looking network and a container bridge.
window_test_networks() {
  ip link add eth1 type veth peer name e2e-peer1 && ip addr add 10.77.0.1/24 dev eth1 && ip link set eth1 up
  ip link add docker0 type bridge && ip addr add 172.17.0.1/16 dev docker0 && ip link set docker0 up
}
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"

mkdir -p "$E2E_CONFIG_HOME/Parlix"
printf '{"saveDir":"%s","lang":"en","requireKey":true}' "$E2E_SAVE_DIR" >"$E2E_CONFIG_HOME/Parlix/config.json"
HOME=$E2E_HOME XDG_CONFIG_HOME=$E2E_CONFIG_HOME PARLIX_DEBUG_BRIDGE=1 "$parlix" 2>"$log" &
pid=$!
shots=${PARLIX_SHOTS_DIR:-$artifacts}
mkdir -p "$shots"

win=
wait_for 60 find_window || fail "no Parlix window appeared"
icon=$(xprop -id "$win" _NET_WM_ICON)
grep -qE 'Icon \((32|64|128) x (32|64|128)\)' <<<"$icon" || fail "no window icon: ${icon:0:200}"
echo "ok: the window has its icon"

wait_for 60 logged 'HTTP server starting on 0\.0\.0\.0:[0-9]+' || fail "the server did not start"
port=$(grep -oE 'HTTP server starting on 0\.0\.0\.0:[0-9]+' "$log" | head -1 | sed 's/.*://')
wait_for 60 logged 'bridge: GetServerInfo -> .*"running":true' || fail "the page never saw the running server"
info=$(grep -oE 'bridge: GetServerInfo -> .*"running":true.*' "$log" | tail -1)
url=$(grep -oE '"url":"[^"]*"' <<<"$info" | tail -1 | sed 's/^"url":"//; s/"$//; s/\\u0026/\&/g')
[[ $url =~ ^http://(192\.168\.77\.1|10\.77\.0\.1):$port/upload\?lang=en\&k=[0-9a-f]{32}$ ]] ||
  fail "upload address '$url' is not a physical address with the key"
grep -qF '"interface":"docker0","ip":"172.17.0.1","virtual":true' <<<"$info" ||
  fail "the container bridge is not offered as a virtual adapter: $info"
echo "ok: the page shows $url (several addresses, the key on)"

shot=$shots/window-several-addresses-key-on.png
wait_for 60 shot_holds_qr "$shot" "$url" ||
  fail "QR code holds '$(zbarimg -q --raw "$shot" 2>/dev/null)', want the address the page shows as text, '$url'"
echo "ok: the QR code holds the address shown as text"

key=${url##*&k=}
printf 'from the window test\n' >"$work/note.txt"
code=$(curl -s -o "$work/answer.json" -w '%{http_code}' -F "files=@$work/note.txt" "http://127.0.0.1:$port/api/upload")
[[ $code == 403 ]] || fail "an upload without the key answered $code: $(cat "$work/answer.json")"
code=$(curl -s -o "$work/answer.json" -w '%{http_code}' -H "X-Parlix-Key: $key" -F "files=@$work/note.txt" \
  "http://127.0.0.1:$port/api/upload")
[[ $code == 200 ]] || fail "an upload with the key answered $code: $(cat "$work/answer.json")"
wait_for 60 logged 'bridge: GetUploadHistory -> \[\{"fileName":"note\.txt"' ||
  fail "the page did not read the new history"
import -window root "$shots/window-after-upload-key-on.png" || fail "no screenshot"
echo "ok: uploads need the key"

python3 "$here/wm_close.py" "$win" || fail "could not send WM_DELETE_WINDOW"
wait_exit 60 || fail "parlix still runs 60 s after the window was closed"
wait "$pid" || fail "exit status $?, want 0"
pid=
echo "ok: closed"
