#!/usr/bin/env bash
# Uploads that cannot be saved, on `parlix --no-window` driven by curl: a full
# disk (a small tmpfs as the save folder), a read-only folder, a name whose
# numbered variants are all taken, and requests from other sites or sent under
# a name that is not this machine's.
#
# The save folder is mounted in a private mount namespace of this script, so
# nothing is mounted outside it.
if [[ -z ${PARLIX_E2E_IN_MNTNS:-} ]]; then
  export PARLIX_E2E_IN_MNTNS=1
  if unshare -m true 2>/dev/null; then
    exec unshare -m --propagation private -- bash "$0" "$@"
  elif unshare -rm true 2>/dev/null; then
    exec unshare -rm --propagation private -- bash "$0" "$@"
  fi
  echo "e2e: cannot create a mount namespace (unshare -m needs root or user namespaces)" >&2
  exit 1
fi
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

save=$E2E_TMP/save
files=$E2E_TMP/files
mkdir -p "$save" "$files"
# The mount goes before the folder is removed.
trap 'umount "$save" 2>/dev/null; _e2e_cleanup' EXIT

e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\"}"
e2e_net_lan
e2e_check "parlix starts" e2e_start || e2e_finish

upload() { # upload [CURL_ARGS...]: prints the body and, on its own line, the status
  e2e_curl /api/upload -w '\n%{http_code}' "$@"
}
status_of() { printf '%s' "${1##*$'\n'}"; }

# A full disk: three 8 MiB files into 20 MiB. The first two are stored and
# stay so; the third is named as not saved, for lack of space.
mount -t tmpfs -o size=20m tmpfs "$save" || e2e_finish
for n in one two three; do head -c $((8 << 20)) /dev/urandom >"$files/$n.bin"; done
out=$(upload -F "files=@$files/one.bin" -F "files=@$files/two.bin" -F "files=@$files/three.bin")
e2e_check_eq "full disk answers 507" 507 "$(status_of "$out")"
e2e_check_contains "two files counted" "$out" '{"count":2,"error":"Not enough disk space to save the upload",'
e2e_check_contains "third named as not saved" "$out" '"failed":[{"fileName":"three.bin","reason":"no_space"}]'
e2e_check_contains "stored files listed" "$out" "\"savePath\":\"$save/two.bin\"}],\"reason\":\"no_space\",\"success\":false,\"unfinishedBytes\":0}"
e2e_check "first stored byte for byte" cmp -s "$files/one.bin" "$save/one.bin"
e2e_check "second stored byte for byte" cmp -s "$files/two.bin" "$save/two.bin"
e2e_check_eq "nothing else in the folder" $'one.bin\ntwo.bin' "$(ls -A "$save")"
e2e_check_log "failure logged" "Failed to write file $save/three\\.bin: .*No space left on device"

# A read-only folder: nothing is stored and the answer says why.
umount "$save"
if ! mount -t tmpfs -o size=4m tmpfs "$save" || ! mount -o remount,ro "$save"; then e2e_finish; fi
printf 'a' >"$files/a.txt"
out=$(upload -F "files=@$files/a.txt" -F "files=@$files/a.txt;filename=b.txt")
e2e_check_eq "read-only folder answers 500" 500 "$(status_of "$out")"
e2e_check_contains "read-only answer" "$out" \
  '{"count":0,"error":"The save folder cannot be written to","failed":[{"fileName":"a.txt","reason":"not_writable"},{"fileName":"b.txt","reason":"not_writable"}],"files":[],"reason":"not_writable","success":false}'
umount "$save"

# Every numbered name taken: the time-stamped name and its numbered variants
# take the next files; none is lost.
(cd "$save" && : >dup.txt && seq 1 9999 | sed 's/.*/dup (&).txt/' | tr '\n' '\0' | xargs -0 touch)
printf 'd' >"$files/dup.txt"
args=()
for _ in 1 2 3 4 5; do args+=(-F "files=@$files/dup.txt"); done
out=$(upload "${args[@]}")
e2e_check_eq "five more of a taken name answer 200" 200 "$(status_of "$out")"
e2e_check_contains "five stored" "$out" '{"count":5,'
stamped=$(find "$save" -mindepth 1 -printf '%f\n' | grep -cE '^dup_[0-9]{8}_[0-9]{6}( \([0-9]+\))?\.txt$')
e2e_check_eq "five time-stamped names" 5 "$stamped"
e2e_check_eq "10,005 files in the folder" 10005 "$(find "$save" -mindepth 1 | wc -l)"

# Cross-site posts and other hosts' names are refused; the page's own origin is not.
refused='{"error":"Cross-site upload refused","reason":"cross_site","success":false}'
e2e_check_eq "another site's post refused" "$refused"$'\n\n403' \
  "$(upload -H 'Origin: http://evil.example' -F "files=@$files/a.txt;filename=evil.txt")"
e2e_check_eq "another port's post refused" "$refused"$'\n\n403' \
  "$(upload -H "Origin: http://127.0.0.1:$((E2E_PORT + 1))" -F "files=@$files/a.txt;filename=evil.txt")"
e2e_check_eq "nothing of them stored" "" "$(find "$save" -name '*evil*')"
e2e_check_eq "own origin on the loopback" 200 \
  "$(e2e_http_code /api/upload -H "Origin: $E2E_BASE" -F "files=@$files/a.txt;filename=own1.txt")"
e2e_check_eq "own origin on the LAN address" 200 \
  "$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' -H "Origin: $E2E_LAN_BASE" \
    -F "files=@$files/a.txt;filename=own2.txt" "$E2E_LAN_BASE/api/upload")"
e2e_check_eq "no Origin is served" 200 "$(e2e_http_code /api/upload -F "files=@$files/a.txt;filename=own3.txt")"
e2e_check_eq "the page from another site is still served" 200 \
  "$(e2e_http_code '/upload?lang=en' -H 'Origin: http://evil.example')"
for path in /upload /api/upload /nothing; do
  e2e_check_eq "another host name refused on $path" 403 \
    "$(e2e_http_code "$path" -H "Host: evil.example:$E2E_PORT")"
done
e2e_check_eq "localhost served" 200 "$(e2e_http_code /upload -H "Host: LOCALHOST:$E2E_PORT")"
e2e_check_eq "this computer's name served" 200 "$(e2e_http_code /upload -H "Host: $(hostname).local:$E2E_PORT")"
for host in "127.0.0.2:$E2E_PORT" 127.1.2.3 "[::1]:$E2E_PORT" "[::ffff:127.0.0.1]" "${E2E_LAN_BASE#http://}"; do
  e2e_check_eq "address literal $host served" 200 "$(e2e_http_code /upload -H "Host: $host")"
done
for host in "127.0.0.1.nip.io:$E2E_PORT" "[::2]:$E2E_PORT" 2130706433 192.168.77.2; do
  e2e_check_eq "$host refused" 403 "$(e2e_http_code /upload -H "Host: $host")"
done

e2e_stop
e2e_finish
