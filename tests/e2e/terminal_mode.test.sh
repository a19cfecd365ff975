#!/usr/bin/env bash
# parlix --no-window: no LAN address, start, address and QR code, routing,
# the real header deadline, and stopping on SIGTERM and SIGINT, also while an
# upload arrives.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
here=$(dirname "${BASH_SOURCE[0]}")

# Only lo: no address to advertise, so the server cannot start.
e2e_run
e2e_check_eq "exit status without a LAN address" 1 "$E2E_STATUS"
e2e_check_log "start failure is logged" \
  '^[0-9/]+ [0-9:]+ Failed to start HTTP server: failed to get LAN IP: no LAN IP address found$'
e2e_check_contains "without a network, standard output says what to do and mentions --wait" "$(cat "$E2E_STDOUT")" \
  "This computer is on no network. Connect it to the Wi-Fi your phone uses, or start Parlix with --wait"

e2e_net_lan
e2e_check "parlix starts" e2e_start
e2e_check_eq "advertised address" 192.168.77.1 "$E2E_LAN_IP"
e2e_check_log "serving task logs its start" "HTTP server starting on 0\.0\.0\.0:$E2E_PORT\$"
e2e_check "save folder created at start" test -d "$E2E_SAVE_DIR"

url="http://192.168.77.1:$E2E_PORT/upload?lang=ja"
e2e_check_contains "upload address on standard output" "$(cat "$E2E_STDOUT")" "$url"
e2e_check_eq "QR code holds the upload address" "$url" "$(python3 "$here/qr_decode.py" <"$E2E_STDOUT")"
e2e_check "nothing but the address and the code on standard output" \
  bash -c "! grep -q 'HTTP server' '$E2E_STDOUT'"

for path in / /upload/ /index.html /upload/more /api/upload/; do
  e2e_check_eq "404 for $path" "404:404 page not found" \
    "$(e2e_curl "$path" -o /dev/stdout -w ':%{http_code}' | tr -d '\n' | sed -E 's/^(.*):([0-9]+)$/\2:\1/')"
done
for path in /upload '/upload?lang=en&x=1' /api/upload; do
  code=$(e2e_http_code "$path")
  e2e_check "route $path is served (status $code)" test "$code" != 404 -a "$code" != 000
done
e2e_check_eq "served on the LAN address too" 404 \
  "$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' "$E2E_LAN_BASE/")"

# A client that connects and sends nothing is dropped after 10 s, unanswered.
# The time runs from before the connection opens, so that a slow start of
# the clock cannot shorten it; the upper bound leaves room for a busy machine
# and still tells the deadline from no deadline at all.
start=$(date +%s%N)
exec 3<>"/dev/tcp/127.0.0.1/$E2E_PORT"
reply=
read -r -t 60 -u 3 reply
rc=$?
elapsed=$((($(date +%s%N) - start) / 1000000))
exec 3<&-
e2e_check_eq "silent connection closed without an answer" "1:" "$rc:$reply"
e2e_check "closed after 10 s (took ${elapsed} ms)" test "$elapsed" -ge 9800 -a "$elapsed" -le 30000

e2e_stop TERM
e2e_check_eq "exit status after SIGTERM" 0 "$E2E_STATUS"
e2e_check_log "stop is logged" '^[0-9/]+ [0-9:]+ HTTP server stopped$'

e2e_check "parlix starts again" e2e_start
e2e_stop INT
e2e_check_eq "exit status after SIGINT" 0 "$E2E_STATUS"
e2e_check_log "stop on SIGINT is logged" 'HTTP server stopped$'

# An upload still arriving at SIGTERM has the 5 s grace period, is then
# broken off, and parlix exits with status 0 right after. The upload would
# take 32 s: far longer than the grace period and the bound on the stop.
head -c $((16 << 20)) /dev/urandom >"$E2E_TMP/big.bin"
e2e_check "parlix starts for an upload" e2e_start || e2e_finish
curl -sS -v --noproxy '*' --limit-rate 512K --max-time 120 -o /dev/null -H 'Expect: 100-continue' \
  -F "files=@$E2E_TMP/big.bin" "$E2E_BASE/api/upload" 2>"$E2E_TMP/upload.trace" &
client=$!
e2e_check "parlix reads the upload" e2e_wait_reading "$E2E_TMP/upload.trace"
start=$(date +%s%N)
e2e_stop TERM
elapsed=$((($(date +%s%N) - start) / 1000000))
e2e_check_eq "exit status after SIGTERM during an upload" 0 "$E2E_STATUS"
e2e_check "ended after the grace period (took ${elapsed} ms)" test "$elapsed" -ge 4500 -a "$elapsed" -le 20000
kill "$client" 2>/dev/null
wait "$client" 2>/dev/null

e2e_finish
