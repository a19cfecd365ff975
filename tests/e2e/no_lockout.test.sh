#!/usr/bin/env bash
# Nobody on the network locks the phones out: with every connection slot held
# by clients that do not read their answer, or that trickle their bodies, a
# real upload (a form and a resumable one) still gets through; a flood of
# empty resumable uploads from one address leaves room for the others; and a
# form of a thousand files is stored whole under a low descriptor limit. The
# limits are scaled down with --limit so that each case takes seconds.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
save=$E2E_TMP/save
files=$E2E_TMP/files
mkdir -p "$save" "$files"
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\"}"
e2e_net_lan
slots=16
limits=(--limit "connections=$slots" --limit slow-window-ms=2000 --limit send-stall-ms=5000
  --limit uploads-per-client=4)

head -c $((3 << 20)) /dev/urandom >"$files/photo.bin"
printf 'hello' >"$files/note.txt"

sockets() { find "/proc/$E2E_PID/fd" -lname 'socket:*' 2>/dev/null | wc -l; }
sockets_at_least() { (($(sockets) >= $1)); }

# A form upload and a resumable one (creation, then the whole file in one
# PATCH) from 127.0.0.1; each prints its status codes.
form_upload() { # form_upload NAME
  e2e_curl /api/upload -o /dev/null -w '%{http_code}' --max-time 45 -F "files=@$files/photo.bin;filename=$1"
}
tus_upload() { # tus_upload BASE NAME: prints the creation's status, then the PATCH's
  local created url
  created=$(curl -sS --noproxy '*' --max-time 45 -o /dev/null -D "$E2E_TMP/created.txt" -w '%{http_code}' \
    -X POST "$1/api/tus/" -H 'Tus-Resumable: 1.0.0' -H "Upload-Length: $(stat -c %s "$files/photo.bin")" \
    -H "Upload-Metadata: filename $(printf %s "$2" | base64 -w0)")
  url=$(tr -d '\r' <"$E2E_TMP/created.txt" | sed -n 's/^Location: //Ip')
  printf '%s' "$created"
  [[ -n $url ]] || return 0
  printf ' %s' "$(curl -sS --noproxy '*' --max-time 45 -o /dev/null -w '%{http_code}' -X PATCH "$url" \
    -H 'Tus-Resumable: 1.0.0' -H 'Upload-Offset: 0' -H 'Content-Type: application/offset+octet-stream' \
    --data-binary "@$files/photo.bin")"
}

# Fills every slot with clients of the given kind and waits until the server
# serves them all.
hold_slots() { # hold_slots noread|trickle
  local base
  base=$(sockets)
  python3 "$here/slow_clients.py" "$1" "$E2E_PORT" "$slots" >"$E2E_TMP/holders.txt" &
  holders=$!
  e2e_wait_for grep -q ready "$E2E_TMP/holders.txt" && e2e_wait_for sockets_at_least $((base + slots))
}

e2e_check "parlix starts" e2e_start "${limits[@]}" || e2e_finish

for kind in noread trickle; do
  e2e_check "$kind: $slots clients hold every slot" hold_slots $kind
  started=$SECONDS
  e2e_check_eq "$kind: a form upload gets through" 200 "$(form_upload "$kind-form.bin")"
  e2e_check_eq "$kind: a resumable upload gets through" "201 200" "$(tus_upload "$E2E_BASE" "$kind-tus.bin")"
  e2e_check "$kind: within 30 s" test $((SECONDS - started)) -lt 30
  e2e_check "$kind: form stored whole" cmp -s "$files/photo.bin" "$save/$kind-form.bin"
  e2e_check "$kind: resumable stored whole" cmp -s "$files/photo.bin" "$save/$kind-tus.bin"
  kill "$holders"
  wait "$holders" 2>/dev/null
done
e2e_check_log "a stuck reader or a crawling body gave its slot up" \
  "closing the connection of 127\\.0\\.0\\.1:[0-9]+, which moved [0-9]+ bytes in 2s, to make room"

# A flood of empty resumable uploads from one address: that address gets
# 503 past its share, every other address still gets in, and the same
# address can still send a form.
codes=$(for _ in $(seq 20); do
  curl -sS --noproxy '*' -o /dev/null -w '%{http_code}\n' -X POST "$E2E_BASE/api/tus/" \
    -H 'Tus-Resumable: 1.0.0' -H 'Upload-Length: 10'
done | sort | uniq -c | awk '{print $2 "x" $1}' | paste -sd' ')
e2e_check_eq "flood: 4 created, the rest refused" "201x4 503x16" "$codes"
e2e_check_log "flood: refusal logged" "Refused a resumable upload from 127\\.0\\.0\\.1: too many unfinished ones"
e2e_check_eq "flood: another address still creates and sends" "201 200" "$(tus_upload "$E2E_LAN_BASE" lan.bin)"
e2e_check "flood: stored whole" cmp -s "$files/photo.bin" "$save/lan.bin"
e2e_check_eq "flood: the flooding address can still send a form" 200 "$(form_upload flood-form.bin)"
e2e_stop

# A thousand files in each of two concurrent forms, under 256 descriptors:
# every file is stored.
wrapper=$E2E_TMP/parlix-limited
printf '#!/bin/sh\nexec prlimit --nofile=256:256 %q "$@"\n' "$PARLIX_BIN" >"$wrapper"
chmod +x "$wrapper"
real_bin=$PARLIX_BIN
PARLIX_BIN=$wrapper
e2e_check "parlix starts with 256 descriptors" e2e_start || e2e_finish
PARLIX_BIN=$real_bin
e2e_check_eq "descriptor limit applies" 256 "$(awk '/Max open files/ {print $4}' "/proc/$E2E_PID/limits")"
python3 - "$E2E_TMP/form.bin" <<'PY'
import sys
parts = []
for i in range(1000):
    parts.append(b'--BB\r\nContent-Disposition: form-data; name="files"; filename="f%04d.bin"\r\n\r\n' % i + b"x" * 200 + b"\r\n")
open(sys.argv[1], "wb").write(b"".join(parts) + b"--BB--\r\n")
PY
senders=()
for n in 1 2; do
  e2e_curl /api/upload -o "$E2E_TMP/answer$n.json" -w '%{http_code}' --max-time 50 \
    -H 'Content-Type: multipart/form-data; boundary=BB' --data-binary "@$E2E_TMP/form.bin" >"$E2E_TMP/code$n" &
  senders+=($!)
done
wait "${senders[@]}"
e2e_check_eq "first form answered 200" 200 "$(cat "$E2E_TMP/code1")"
e2e_check_eq "second form answered 200" 200 "$(cat "$E2E_TMP/code2")"
e2e_check_contains "first form: 1000 stored" "$(cat "$E2E_TMP/answer1.json")" '{"count":1000,'
e2e_check_contains "second form: 1000 stored" "$(cat "$E2E_TMP/answer2.json")" '{"count":1000,'
stored=$(find "$save" -maxdepth 1 -name 'f*.bin' -size 200c | wc -l)
e2e_check_eq "2000 files of 200 bytes on disk" 2000 "$stored"
e2e_check_eq "no temporary file left" "" "$(find "$save" -name '.parlix-*.part')"
e2e_stop
e2e_finish
