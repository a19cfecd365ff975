#!/usr/bin/env bash
# Reaching the phone: waiting for a network, the advertised address following
# the network, the steady port, and the access key.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
here=$(dirname "${BASH_SOURCE[0]}")

logged_url() { grep -oE 'Upload URL: http://[0-9.]+:[0-9]+/upload' "$E2E_STDERR" | tail -n1; }

# Started without a network and with --wait, parlix serves as soon as an
# address appears. The network appears once parlix says it waits for one.
(e2e_wait_for grep -q 'Waiting for a network' "$E2E_STDOUT" && e2e_net_lan) &
net=$!
e2e_check "parlix --wait starts once the network appears" e2e_start --wait || e2e_finish
wait "$net"
e2e_check_log "the missing network was logged first" 'Failed to start HTTP server: failed to get LAN IP'
e2e_check_contains "waiting was shown" "$(cat "$E2E_STDOUT")" "Waiting for a network"
e2e_check_eq "advertised address" 192.168.77.1 "$E2E_LAN_IP"
port=$E2E_PORT
e2e_check_contains "address on standard output" "$(cat "$E2E_STDOUT")" "http://192.168.77.1:$port/upload?lang=ja"

# The address moves: the log and standard output follow.
ip addr add 10.77.0.1/24 dev wlan0
ip addr del 192.168.77.1/24 dev wlan0
e2e_check "the new address is logged" e2e_wait_log "Upload URL: http://10\.77\.0\.1:$port/upload"
e2e_check "the new address is printed" e2e_wait_for e2e_address_shown "http://10.77.0.1:$port/upload?lang=ja"
e2e_check_eq "served at the new address" 404 \
  "$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' "http://10.77.0.1:$port/")"

# The address goes away, then comes back.
ip addr del 10.77.0.1/24 dev wlan0
e2e_check "losing the last address is logged" e2e_wait_log 'No LAN address left'
ip addr add 192.168.77.1/24 dev wlan0
logged_again() { # an upload URL logged since the address was lost
  sed -n '/No LAN address left/,$p' "$E2E_STDERR" | grep -q "Upload URL: http://192\.168\.77\.1:$port/upload"
}
e2e_check "the address that came back is logged" e2e_wait_for logged_again
e2e_check_eq "the address that came back is logged last" "Upload URL: http://192.168.77.1:$port/upload" "$(logged_url)"
e2e_stop TERM
e2e_check_eq "exit status" 0 "$E2E_STATUS"

# Without --wait and without a network, terminal mode still ends with 1.
e2e_net_remove
e2e_run
e2e_check_eq "exit status without a network and without --wait" 1 "$E2E_STATUS"
e2e_net_lan

# The steady port: the next run asks for the port of the last one.
e2e_check "parlix starts again" e2e_start || e2e_finish
e2e_check_eq "same port as the last run" "$port" "$E2E_PORT"
e2e_check_contains "the port is remembered in the settings" \
  "$(cat "$E2E_TMP/config/Parlix/config.json")" "\"lastPort\": $port"
e2e_stop TERM

# Taken by someone else: any free port, and the log says why. The holder
# keeps it until it is killed.
python3 -c 'import signal,socket,sys
s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("0.0.0.0", int(sys.argv[1]))); s.listen(); signal.pause()' "$port" &
holder=$!
port_open() { (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; }
e2e_check "the port is taken" e2e_wait_for port_open
e2e_check "parlix starts while its port is taken" e2e_start || e2e_finish
e2e_check "another port was taken ($E2E_PORT)" test "$E2E_PORT" != "$port"
e2e_check_log "the taken port is logged" "Port $port is not available"
e2e_stop TERM
kill "$holder" 2>/dev/null
wait "$holder" 2>/dev/null

# --port asks for a given port.
e2e_check "parlix --port 18081 starts" e2e_start --port 18081 || e2e_finish
e2e_check_eq "the port asked for" 18081 "$E2E_PORT"
e2e_stop TERM

# The access key.
e2e_check "parlix --key starts" e2e_start --key || e2e_finish
url=$(grep -m1 -oE "http://192\.168\.77\.1:$E2E_PORT/upload\?lang=ja&k=[0-9a-f]{32}" "$E2E_STDOUT")
e2e_check "the upload address carries a 128-bit key" test -n "$url"
key=${url##*&k=}
e2e_check_eq "the QR code holds the address with the key" "$url" "$(python3 "$here/qr_decode.py" <"$E2E_STDOUT")"
printf 'hello' >"$E2E_TMP/a.txt"
answer=$(e2e_curl /api/upload -F "files=@$E2E_TMP/a.txt" -w ' %{http_code}')
e2e_check_contains "upload without the key: 403" "$answer" " 403"
e2e_check_contains "upload without the key: reason" "$answer" '"reason":"key_required"'
e2e_check_contains "upload without the key: success false" "$answer" '"success":false'
e2e_check_eq "upload with a wrong key: 403" 403 \
  "$(e2e_http_code /api/upload -H "X-Parlix-Key: $(tr '0-9a-f' '1-9a-f0' <<<"$key")" -F "files=@$E2E_TMP/a.txt")"
e2e_check_eq "upload with the key in the header: 200" 200 \
  "$(e2e_http_code /api/upload -H "X-Parlix-Key: $key" -F "files=@$E2E_TMP/a.txt")"
e2e_check_eq "upload with the key in the query: 200" 200 \
  "$(e2e_http_code "/api/upload?k=$key" -F "files=@$E2E_TMP/a.txt")"
e2e_check "the files were stored" test -f "$E2E_SAVE_DIR/a.txt"
page=$(e2e_curl '/upload?lang=en' -w ' %{http_code}')
e2e_check_contains "page without the key: 403" "$page" " 403"
e2e_check_contains "page without the key explains" "$page" "only from phones that scanned its QR code"
e2e_check "page without the key has no picker" bash -c "! grep -q fileInput <<<'$page'"
e2e_check_contains "Japanese explanation" "$(e2e_curl '/upload?lang=ja')" "QRコードを読み取った"
e2e_check_contains "page with the key offers the picker" "$(e2e_curl "/upload?lang=ja&k=$key")" 'id="fileInput"'
e2e_check "the key is never logged" bash -c "! grep -q '$key' '$E2E_STDERR'"
e2e_stop TERM

# A first run on an English system speaks English.
rm -f "$E2E_CONFIG_HOME/Parlix/config.json"
E2E_SYSTEM_LANG=en_US.UTF-8
e2e_check "parlix starts on an English system" e2e_start || e2e_finish
e2e_check_contains "the first run's page language is English" "$(cat "$E2E_STDOUT")" "/upload?lang=en"
e2e_stop TERM

e2e_finish
