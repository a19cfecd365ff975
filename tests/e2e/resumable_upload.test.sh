#!/usr/bin/env bash
# Resumable uploads (/api/tus/) on `parlix --no-window`, driven by a small
# client of our own made of curl calls: POST creates, PATCH sends from an
# offset, HEAD asks how much arrived. One file is cut off twice in the middle
# of a PATCH, Parlix is restarted in between, and the file still ends up
# stored once, byte for byte. Then a full disk (a small tmpfs as the save
# folder): the PATCH is answered 507 with what reached the disk, and the
# upload resumes from there once there is room. Last, the store of a whole
# file fails (the folder's inodes run out, then it turns read-only): every
# byte stays, and an empty PATCH stores the file once the fault is gone.
#
# The save folder is mounted in a private mount namespace of this script, so
# nothing is mounted outside it.
source "$(dirname "${BASH_SOURCE[0]}")/mount_namespace.sh" "$0" "$@"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

save=$E2E_TMP/save
files=$E2E_TMP/files
mkdir -p "$save" "$files"
trap 'umount "$save" 2>/dev/null; _e2e_cleanup' EXIT
mount -t tmpfs -o size=64m tmpfs "$save" || e2e_finish

# The client. Each prints what the next step needs.
tus_create() { # tus_create LENGTH NAME: prints the upload's address
  curl -sS --noproxy '*' -D - -o /dev/null -X POST -H 'Tus-Resumable: 1.0.0' -H "Upload-Length: $1" \
    -H "Upload-Metadata: filename $(printf '%s' "$2" | base64 -w0)" "$E2E_BASE/api/tus/" |
    tr -d '\r' | sed -n 's/^[Ll]ocation: //p'
}
tus_offset() { # tus_offset URL: prints Upload-Offset
  curl -sS --noproxy '*' -I -H 'Tus-Resumable: 1.0.0' "$1" | tr -d '\r' | sed -n 's/^[Uu]pload-[Oo]ffset: //p'
}
tus_send() { # tus_send URL FILE [CURL_ARGS...]: sends FILE from the upload's offset; prints headers and body
  local url=$1 file=$2 offset
  shift 2
  offset=$(tus_offset "$url")
  tail -c +$((offset + 1)) "$file" |
    curl -sS --noproxy '*' -D - -X PATCH -H 'Tus-Resumable: 1.0.0' -H "Upload-Offset: $offset" \
      -H 'Content-Type: application/offset+octet-stream' -T - "$@" "$url" | tr -d '\r'
}
tus_stored_name() { # tus_stored_name URL: prints Parlix-Stored-Name
  curl -sS --noproxy '*' -I -H 'Tus-Resumable: 1.0.0' "$1" | tr -d '\r' | sed -n 's/^[Pp]arlix-[Ss]tored-[Nn]ame: //p'
}
pauses() { grep -cE 'Resumable upload [0-9a-f]{32} paused at [0-9]+ of' "$E2E_STDERR"; }
# tus_cut URL FILE: sends FILE from the upload's offset, slowly, and breaks
# the connection off (a Wi-Fi drop) once more of it has reached the disk;
# returns once Parlix has noticed the cut, which on a machine busy writing
# may take a while.
tus_cut() {
  local url=$1 file=$2 offset paused client
  offset=$(tus_offset "$url")
  paused=$(pauses)
  tail -c +$((offset + 1)) "$file" |
    curl -sS --noproxy '*' -o /dev/null -X PATCH -H 'Tus-Resumable: 1.0.0' -H "Upload-Offset: $offset" \
      -H 'Content-Type: application/offset+octet-stream' -T - --limit-rate 1M "$url" 2>/dev/null &
  client=$!
  e2e_wait_for _tus_grown "$url" "$offset"
  kill "$client" 2>/dev/null
  wait "$client" 2>/dev/null
  e2e_wait_for _tus_paused_again "$paused"
}
_tus_grown() { # _tus_grown URL OFFSET: more than OFFSET bytes are on disk
  local now
  now=$(tus_offset "$1")
  [[ -n $now ]] && ((now > $2))
}
_tus_paused_again() { (($(pauses) > $1)); }
status_of() { sed -n 's/^HTTP\/1.1 \([0-9]*\).*/\1/p' <<<"$1" | tail -1; } # after any 100 Continue
staging() { find "$save" -maxdepth 1 -name '.parlix-tus-*' | wc -l; }
staged_data() { find "$save" -maxdepth 1 -name '.parlix-tus-*.upload' | wc -l; }
staging_of() { find "$save" -maxdepth 1 -name ".parlix-tus-${1##*/}.*" | wc -l; } # staging_of URL
# inodes_full: the save folder's file system takes no new file from now on:
# few inodes are allowed, and filler files take those left.
inodes_full() {
  local n used
  used=$(df --output=iused "$save" | tail -1)
  for ((n = used; n < used + 64; n++)); do mount -o remount,nr_inodes=$n "$save" 2>/dev/null && break; done
  for ((n = 0; n < 64; n++)); do touch "$save/.filler-$n" 2>/dev/null || return 0; done
  return 1
}

e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\"}"
e2e_net_lan
e2e_check "parlix starts" e2e_start || e2e_finish
first_port=$E2E_PORT

name='Résumé 2024.bin'
size=$((24 << 20))
head -c "$size" /dev/urandom >"$files/big.bin"
url=$(tus_create "$size" "$name")
e2e_check_contains "created at its own address" "$url" "$E2E_BASE/api/tus/"

# Cut off part of the way.
e2e_check "the cut is noticed" tus_cut "$url" "$files/big.bin"
off1=$(tus_offset "$url")
e2e_check "part of it arrived" test "$off1" -gt 0 -a "$off1" -lt "$size"
e2e_check "nothing shows under a name yet" test -z "$(ls "$save")"

# Resumed, and cut off again.
e2e_check "the second cut is noticed" tus_cut "$url" "$files/big.bin"
off2=$(tus_offset "$url")
e2e_check "the resume went on from there" test "$off2" -gt "$off1" -a "$off2" -lt "$size"

# A restart: the upload is read back from the save folder, at the same port.
e2e_stop
e2e_check "parlix starts again" e2e_start || e2e_finish
e2e_check_eq "same port" "$first_port" "$E2E_PORT"
e2e_check_log "unfinished upload found" "Found 1 unfinished upload\\(s\\) in $save"
e2e_check_eq "offset kept across the restart" "$off2" "$(tus_offset "$url")"

out=$(tus_send "$url" "$files/big.bin")
e2e_check_eq "the last PATCH stores the file" 200 "$(status_of "$out")"
e2e_check_contains "answered like a form upload" "$out" "{\"count\":1,\"files\":[{\"fileName\":\"$name\",\"size\":$size,"
e2e_check "stored byte for byte" cmp -s "$files/big.bin" "$save/$name"
e2e_check_eq "stored once" "$name" "$(ls "$save")"
e2e_check_eq "its bytes are not kept twice" 0 "$(staged_data)"
e2e_check_log "logged as saved" "File saved: $save/$name \\($size bytes\\)"
e2e_stop
e2e_check "parlix starts once more" e2e_start || e2e_finish
e2e_check_eq "HEAD names the stored file after a restart" 'R%C3%A9sum%C3%A9%202024.bin' "$(tus_stored_name "$url")"
e2e_check_eq "and nothing was stored again" "$name" "$(ls "$save")"

# A full disk: 12 MiB into 8 MiB.
e2e_stop
umount "$save"
mount -t tmpfs -o size=8m tmpfs "$save" || e2e_finish
e2e_check "parlix starts on the small disk" e2e_start || e2e_finish
head -c $((12 << 20)) /dev/urandom >"$files/full.bin"
url=$(tus_create $((12 << 20)) full.bin)
out=$(tus_send "$url" "$files/full.bin")
e2e_check_eq "full disk answers 507" 507 "$(status_of "$out")"
e2e_check_contains "the failure names the file" "$out" '"failed":[{"fileName":"full.bin","reason":"no_space"}]'
written=$(sed -n 's/^Upload-Offset: //p' <<<"$out")
# What the unfinished uploads hold: this one's bytes, which the user may
# discard to make room.
e2e_check_contains "and the reason, with what unfinished uploads hold" "$out" \
  "\"reason\":\"no_space\",\"success\":false,\"unfinishedBytes\":$written}"
e2e_check_contains "which the error says too" "$out" '"error":"Not enough disk space to save the upload; unfinished uploads hold '
e2e_check_log "and the log" "Not enough disk space to save full\\.bin; unfinished uploads hold [0-9.]+ MB"
e2e_check "what reached the disk is kept" test "$written" -gt $((4 << 20)) -a "$written" -lt $((12 << 20))
e2e_check_eq "HEAD tells the same" "$written" "$(tus_offset "$url")"
e2e_check_log "failure logged" "Failed to write file $save/full\\.bin: .*No space left on device"

# Room again: the rest follows from there.
mount -o remount,size=32m "$save"
out=$(tus_send "$url" "$files/full.bin")
e2e_check_eq "resumed after space was freed" 200 "$(status_of "$out")"
e2e_check "stored byte for byte after the full disk" cmp -s "$files/full.bin" "$save/full.bin"
e2e_check_eq "staging gone" 0 "$(staged_data)"

# Termination removes the staging.
url=$(tus_create 100 gone.txt)
e2e_check_eq "staged" 2 "$(staging_of "$url")"
e2e_check_eq "DELETE answers 204" 204 "$(curl -s --noproxy '*' -o /dev/null -w '%{http_code}' -X DELETE \
  -H 'Tus-Resumable: 1.0.0' "$url")"
e2e_check_eq "nothing left of it" 0 "$(staging_of "$url")"

# The store of a whole file fails: no inode is left for its journal (a full
# disk), then the folder is read-only. Every byte stays, HEAD tells them,
# and an empty PATCH stores the file once the fault is gone.
printf 'abcdef' >"$files/six.txt"
printf 'abc' >"$files/three.txt"
url=$(tus_create 6 six.txt)
tus_send "$url" "$files/three.txt" >/dev/null
e2e_check "the folder takes no new file" inodes_full
out=$(tus_send "$url" "$files/six.txt")
e2e_check_eq "a store that finds the disk full answers 507" 507 "$(status_of "$out")"
e2e_check_contains "naming the file" "$out" '"failed":[{"fileName":"six.txt","reason":"no_space"}]'
e2e_check_contains "with every byte kept" "$out" 'Upload-Offset: 6'
e2e_check_eq "HEAD tells them" 6 "$(tus_offset "$url")"
e2e_check "nothing stored" test ! -e "$save/six.txt"
rm -f "$save"/.filler-*
mount -o remount,nr_inodes=4096,ro "$save"
out=$(tus_send "$url" "$files/six.txt")
e2e_check_eq "a store into a read-only folder answers 500" 500 "$(status_of "$out")"
e2e_check_contains "not writable" "$out" '"reason":"not_writable","success":false}'
e2e_check_contains "still with every byte kept" "$out" 'Upload-Offset: 6'
mount -o remount,rw "$save"
out=$(tus_send "$url" "$files/six.txt")
e2e_check_eq "the empty PATCH stores it" 200 "$(status_of "$out")"
e2e_check_eq "stored byte for byte" abcdef "$(cat "$save/six.txt")"
e2e_check_eq "once" 1 "$(find "$save" -maxdepth 1 -name 'six*' | wc -l)"
e2e_check_eq "HEAD names it" six.txt "$(tus_stored_name "$url")"

e2e_stop
e2e_check_eq "clean exit" 0 "$E2E_STATUS"
e2e_finish
