#!/usr/bin/env bash
# The real window under Xvfb while files arrive: two phones (two source
# addresses, two browsers) send throttled uploads at once, and the window
# shows each file with its phone, its bytes of the total, the speed and the
# time left, in one group per phone, while the bytes arrive; each row gives
# way to a history row once stored, and each phone's finished batch sends one
# desktop notification while the window is not focused. A refusal shows as
# rows naming the files, which stay until dismissed. A resumable upload cut
# halfway is listed as unfinished, and its Discard button removes it.
#
# What the window shows is read from the log (PARLIX_DEBUG_BRIDGE=1 logs the
# page's text whenever it changes); screenshots go to test-artifacts/ (or
# $PARLIX_SHOTS_DIR).
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
src=${PARLIX_SOURCE_DIR:-$(cd "$here/../.." && pwd)}
# shellcheck source=../e2e/lib.sh
source "$src/tests/e2e/lib.sh"
parlix=$PARLIX_BIN

# The phones' addresses: local addresses of the namespace that curl sends
# from, on lo so that the advertised LAN address stays wlan0's.
window_test_networks() {
  ip addr add 10.99.0.2/32 dev lo && ip addr add 10.99.0.3/32 dev lo
}
# shellcheck source=window_lib.sh
source "$here/window_lib.sh"

# The port of the settings is held by another program: the window and the
# log name it with its replacement.
python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("0.0.0.0", 0)); s.listen(1)
print(s.getsockname()[1], flush=True); sys.stdin.read()' >"$work/held-port" < <(while kill -0 $$ 2>/dev/null; do sleep 5; done) &
holder=$!
wait_for_held() { [[ -s $work/held-port ]]; }
deadline=$((SECONDS + 60))
until wait_for_held; do ((SECONDS < deadline)) || fail "no port held"; sleep 0.1; done
held=$(cat "$work/held-port")
mkdir -p "$E2E_CONFIG_HOME/Parlix"
printf '{"saveDir":"%s","lang":"en","port":%s}' "$E2E_SAVE_DIR" "$held" >"$E2E_CONFIG_HOME/Parlix/config.json"
HOME=$E2E_HOME XDG_CONFIG_HOME=$E2E_CONFIG_HOME PARLIX_DEBUG_BRIDGE=1 "$parlix" 2>"$log" &
pid=$!
shots=${PARLIX_SHOTS_DIR:-$artifacts}
mkdir -p "$shots"

win=
wait_for 60 find_window || fail "no Parlix window appeared"
wait_for 60 logged 'HTTP server starting on 0\.0\.0\.0:[0-9]+' || fail "the server did not start"
port=$(grep -oE 'HTTP server starting on 0\.0\.0\.0:[0-9]+' "$log" | head -1 | sed 's/.*://')
wait_for 60 logged 'window: shows: .*RECENT UPLOADS' || fail "the page text is not logged"
notice="Port $held was taken; using $port — update your firewall rule"
logged "^[0-9/]+ [0-9:]+ $notice\$" || fail "the log does not name the taken port: want '$notice'"
wait_for 60 logged "window: shows: .*Server Running \\| $notice \\|" || fail "the window does not name the taken port"
import -window root "$shots/window-port-taken.png" || fail "no screenshot"
echo "ok: the taken port $held is named with its replacement $port in the log and the window"
kill "$holder" 2>/dev/null || true
# The user looks at another application while the files arrive.
python3 "$here/x_unfocus.py" || fail "could not take the focus away"

iphone='Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1'
android='Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/126.0.0.0 Mobile Safari/537.36'
head -c $((3 * 1024 * 1024)) /dev/urandom >"$work/IMG_0412.jpg"
head -c $((3 * 1024 * 1024)) /dev/urandom >"$work/VID_0001.mp4"
# About 15 s each: long enough to be seen while arriving.
curl -sS -o "$work/a.json" --limit-rate 200k --interface 10.99.0.2 -A "$iphone" -F "files=@$work/IMG_0412.jpg" \
  "http://192.168.77.1:$port/api/upload" &
upload_a=$!
curl -sS -o "$work/b.json" --limit-rate 200k --interface 10.99.0.3 -A "$android" -F "files=@$work/VID_0001.mp4" \
  "http://192.168.77.1:$port/api/upload" &
upload_b=$!

# 1. Both phones at once, each a group of its own with its file, the bytes
# of the total, a speed and a time left.
# (The groups come in the order their first bytes arrived.)
row='[0-9.]+ [KM]B of 3\.0 MB · [0-9.]+ KB/s · about [0-9]+ s left'
both_shown() {
  grep -E "window: shows: .*RECEIVING \| " "$log" |
    grep -E "iPhone · Safari — 10\.99\.0\.2 \| IMG_0412\.jpg \| $row \|" |
    grep -qE "Android · Chrome — 10\.99\.0\.3 \| VID_0001\.mp4 \| $row \|"
}
wait_for 60 both_shown || fail "the window never showed both phones' uploads with speed and time left"
echo "ok: both phones' uploads shown while arriving, one group each"
import -window root "$shots/window-two-phones-in-flight.png" || fail "no screenshot"
# The numbers move while the bytes arrive.
progress_lines() { grep -cE 'window: shows: .*IMG_0412\.jpg \| [0-9.]+ [KM]B of 3\.0 MB' "$log"; }
shown=$(progress_lines)
moved() { (($(progress_lines) > shown + 2)); }
wait_for 60 moved || fail "the progress of IMG_0412.jpg did not move"
echo "ok: the progress moves"

wait "$upload_a" || fail "the iPhone's upload failed"
wait "$upload_b" || fail "the Android phone's upload failed"

# 2. Stored: the rows become history rows; nothing is left receiving.
wait_for 60 logged 'window: shows: .*RECENT UPLOADS \| (IMG_0412\.jpg|VID_0001\.mp4) .*(VID_0001\.mp4|IMG_0412\.jpg)' ||
  fail "the history does not show both files"
last=$(grep 'window: shows: ' "$log" | tail -1)
[[ $last != *RECEIVING* ]] || fail "a row stays receiving after the uploads ended: $last"
echo "ok: both files became history rows"

# 3. One notification per phone's batch, naming the phone, while the window
# has no focus.
# (PARLIX_DEBUG_BRIDGE=1 logs each notification the window sends over
# D-Bus.)
wait_for 60 logged 'window: notification: Received 1 file from Android · Chrome \(10\.99\.0\.3\)$' ||
  fail "no notification for the Android phone's batch"
wait_for 60 logged 'window: notification: Received 1 file from iPhone · Safari \(10\.99\.0\.2\)$' ||
  fail "no notification for the iPhone's batch"
count=$(grep -c 'window: notification: ' "$log")
[[ $count == 2 ]] || fail "$count notifications, want 2"
echo "ok: one notification per phone's batch"

# 4. A refusal before any part is read still names the files the page sent
# along, and its row stays after a later file is stored.
exec 3<>"/dev/tcp/192.168.77.1/$port"
printf 'POST /api/upload HTTP/1.1\r\nHost: 192.168.77.1:%s\r\nParlix-File-Names: VID_4K.mp4,%%E5%%86%%99%%E7%%9C%%9F.heic\r\nContent-Type: multipart/form-data; boundary=x\r\nContent-Length: 2147483649\r\n\r\n' \
  "$port" >&3
IFS= read -r -t 60 status_line <&3 || fail "no answer to the too-large upload"
exec 3<&-
[[ $status_line == *' 400 '* ]] || fail "the too-large upload answered: $status_line"
failure_rows='写真\.heic \| Not saved: The upload is too large \(max 2GB\) \| × \| VID_4K\.mp4 \| Not saved: The upload is too large \(max 2GB\) \| ×'
wait_for 60 logged "window: shows: .*$failure_rows" || fail "the failure rows do not name the files"
import -window root "$shots/window-failure-rows.png" || fail "no screenshot"
printf 'later\n' >"$work/later.txt"
curl -sS -o /dev/null -F "files=@$work/later.txt" "http://192.168.77.1:$port/api/upload" || fail "later upload failed"
wait_for 60 logged 'window: shows: .*RECENT UPLOADS \| .*later\.txt' || fail "later.txt is not in the history"
last=$(grep 'window: shows: ' "$log" | tail -1)
grep -qE "$failure_rows" <<<"$last" || fail "the failure rows went when a file was stored: $last"
echo "ok: failure rows name the files and stay after a stored file"

# 5. A resumable upload cut halfway is listed as unfinished with its bytes of
# the total; Discard removes it, its staging files with it.
total=$((4 * 1024 * 1024))
head -c $total /dev/urandom >"$work/clip.mov"
location=$(curl -sS -o /dev/null -D - -X POST -H 'Tus-Resumable: 1.0.0' -H "Upload-Length: $total" \
  -H 'Upload-Metadata: filename Y2xpcC5tb3Y=' "http://192.168.77.1:$port/api/tus/" | tr -d '\r' |
  awk 'tolower($1) == "location:" {print $2}')
id=${location##*/}
[[ $id =~ ^[0-9a-f]{32}$ ]] || fail "no resumable upload created: '$location'"
exec 3<>"/dev/tcp/192.168.77.1/$port"
printf 'PATCH /api/tus/%s HTTP/1.1\r\nHost: 192.168.77.1:%s\r\nTus-Resumable: 1.0.0\r\nUpload-Offset: 0\r\nContent-Type: application/offset+octet-stream\r\nContent-Length: %s\r\n\r\n' \
  "$id" "$port" "$total" >&3
head -c $((total / 2)) "$work/clip.mov" >&3
# The phone's connection drops halfway.
exec 3<&-
wait_for 60 logged "paused at $((total / 2)) of $total bytes" || fail "the cut upload was not noted as paused"
staged() { compgen -G "$E2E_SAVE_DIR/.parlix-tus-$id.*" >/dev/null; }
staged || fail "the cut upload left no staging files"
listed='UNFINISHED UPLOADS \| clip\.mov \| 2\.0 MB of 4\.0 MB · since [0-9]{2}:[0-9]{2} \| Discard'
wait_for 60 logged "window: shows: .*$listed" || fail "the window does not list the cut upload as unfinished"
echo "ok: the cut upload is listed as unfinished"
import -window root "$shots/window-unfinished.png" || fail "no screenshot"
wait_for 60 logged 'window: buttons: Discard@[0-9]+,[0-9]+$' || fail "the Discard button has no place"
at=$(grep -oE 'window: buttons: Discard@[0-9]+,[0-9]+$' "$log" | tail -1 | sed 's/.*@//')
origin_x=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print $4}')
origin_y=$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ {print $4}')
python3 "$here/x_click.py" $((origin_x + ${at%,*})) $((origin_y + ${at#*,})) || fail "could not click Discard"
gone() { ! staged && ! grep 'window: shows: ' "$log" | tail -1 | grep -q 'UNFINISHED UPLOADS'; }
wait_for 60 gone || fail "Discard left the upload: $(ls -a "$E2E_SAVE_DIR")"
logged "Resumable upload $id discarded from the computer" || fail "the log does not say the upload was discarded"
head_status=$(curl -sS -o /dev/null -w '%{http_code}' -I -H 'Tus-Resumable: 1.0.0' "http://192.168.77.1:$port/api/tus/$id")
[[ $head_status == 404 ]] || fail "HEAD of the discarded upload answered $head_status"
echo "ok: Discard removed the unfinished upload and its staging files"
