#!/usr/bin/env bash
# The Windows build end to end: parlix.exe --no-window runs under Wine inside
# the private network namespace and receives, from curl on Linux, a file with
# a Japanese name, a file named like one already in the save folder and a JPEG
# recompressed on the way in; then names that Windows reserves for devices or
# forbids, a resumable upload sent in two parts, and an upload into a full
# disk. The stored files are checked on disk: Wine's Z: drive is the Linux
# root, so the save folder is a Linux folder.
#
# Run by the windows preset's CTest as `bash windows_upload.test.sh parlix.exe`.
# The full disk is a small tmpfs mounted in a private mount namespace of this
# script, so nothing is mounted outside it.
source "$(dirname "${BASH_SOURCE[0]}")/mount_namespace.sh" "$0" "$@"
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

source_dir=${PARLIX_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
wine_run=$source_dir/scripts/wine-run.sh
exe=$PARLIX_BIN

# A prefix of this run's own, made inside the namespace: its wineserver and
# the services behind the adapter list start here and see this namespace's
# network, not the host's.
prefix=$E2E_TMP/wine
wine() { "$wine_run" "$prefix" "$@"; }
_windows_cleanup() {
  if [[ -n $E2E_PID ]]; then
    kill -KILL "$E2E_PID" 2>/dev/null
    wait "$E2E_PID" 2>/dev/null
    E2E_PID=
  fi
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null
  umount "$E2E_TMP/full" 2>/dev/null
  _e2e_cleanup
}
trap _windows_cleanup EXIT

# lib.sh starts PARLIX_BIN with the arguments of parlix: a launcher that runs
# parlix.exe under Wine in that prefix.
PARLIX_BIN=$E2E_TMP/parlix-under-wine
printf '#!/bin/sh\nexec "%s" "%s" "%s" "$@"\n' "$wine_run" "$prefix" "$exe" >"$PARLIX_BIN"
chmod +x "$PARLIX_BIN"

e2e_net_lan
# Wine names Linux files in the character set of the locale it runs in, and
# falls back to one without Japanese when that locale is not installed (as
# ja_JP.UTF-8, the harness's default, often is not): C.UTF-8 always exists.
export LANG=C.UTF-8 LC_ALL=
E2E_SYSTEM_LANG=C.UTF-8
# One wineserver for the whole run, so that each start of parlix.exe finds
# Wine's services running instead of starting them again.
WINEPREFIX=$prefix /usr/lib/wine/wineserver --persistent

# The settings file where Windows keeps it, %APPDATA%\Parlix\config.json in
# the prefix's user profile, naming a save folder on the Z: drive.
appdata=$(wine cmd.exe /c 'echo %APPDATA%' | tr -d '\r')
appdata_unix=$(wine winepath.exe -u "$appdata" | tr -d '\r')
if [[ -z $appdata || ! -d $appdata_unix ]]; then
  echo "e2e: no %APPDATA% folder in the Wine prefix (got '$appdata')" >&2
  exit 1
fi
# windows_path PATH: the path on Wine's Z: drive.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
save=$E2E_TMP/save
save_win=$(windows_path "$save")
save_win=${save_win//\\/\\\\}
mkdir -p "$save" "$appdata_unix/Parlix"
printf '{\n  "saveDir": "%s",\n  "lang": "en",\n  "compressImages": true,\n  "imageQuality": 60,\n  "keepOriginal": false\n}' \
  "$save_win" >"$appdata_unix/Parlix/config.json"

# The three files, and the one already in the save folder.
files=$E2E_TMP/files
mkdir -p "$files"
printf 'こんにちは、Parlix\n' >"$files/japanese.txt"
printf 'new report\n' >"$files/report.txt"
printf 'old report\n' >"$save/report.txt"
convert -size 800x600 plasma:fractal -quality 98 "$files/photo.jpg"
photo_size=$(stat -c %s "$files/photo.jpg")

if ! e2e_start; then
  e2e_check "parlix.exe starts and logs its upload address" false
  e2e_finish
fi
e2e_check_eq "the address advertised is wlan0's, found through the Windows adapter list" 192.168.77.1 "$E2E_LAN_IP"

answer=$(curl -sS --noproxy '*' --max-time 120 \
  -F "files=@$files/japanese.txt;filename=写真メモ.txt" \
  -F "files=@$files/report.txt;filename=report.txt" \
  -F "files=@$files/photo.jpg;filename=photo.jpg;type=image/jpeg" \
  "$E2E_LAN_BASE/api/upload")
e2e_check_contains "the answer counts three files saved" "$answer" '"count":3'
e2e_check_contains "the answer says success" "$answer" '"success":true'

e2e_check "the Japanese name is kept, with its bytes" cmp "$files/japanese.txt" "$save/写真メモ.txt"
e2e_check "the file already there is untouched" cmp <(printf 'old report\n') "$save/report.txt"
e2e_check "the new file with the same name is saved beside it as 'report (1).txt'" \
  cmp "$files/report.txt" "$save/report (1).txt"
e2e_check "the JPEG is saved under its name" test -f "$save/photo.jpg"
e2e_check_eq "the saved JPEG is a JPEG of the same size in pixels" "JPEG 800x600" \
  "$(identify -format '%m %wx%h' "$save/photo.jpg" 2>&1)"
stored_size=$(stat -c %s "$save/photo.jpg" 2>/dev/null || echo 0)
e2e_check "the JPEG was recompressed ($photo_size bytes in, $stored_size stored)" \
  test "$stored_size" -gt 0 -a "$stored_size" -lt "$photo_size"
e2e_check_eq "nothing else is left in the save folder (no temporary files)" \
  "$(printf '%s\n' 'photo.jpg' 'report (1).txt' 'report.txt' '写真メモ.txt' | LC_ALL=C sort)" \
  "$(ls -A "$save" | LC_ALL=C sort)"
e2e_check_log "each stored file is logged" 'report \(1\)\.txt'

# Names Windows keeps for devices, or whose characters it forbids, are stored
# under cleaned names instead of reaching a device or failing.
answer=$(curl -sS --noproxy '*' --max-time 120 \
  -F "files=@$files/report.txt;filename=CON.txt" \
  -F "files=@$files/report.txt;filename=a<b>?.txt" \
  "$E2E_BASE/api/upload")
e2e_check_contains "a device name and forbidden characters: both saved" "$answer" '"count":2'
e2e_check "CON.txt is stored as _CON.txt" cmp "$files/report.txt" "$save/_CON.txt"
e2e_check "a<b>?.txt is stored as a_b__.txt" cmp "$files/report.txt" "$save/a_b__.txt"

# A resumable upload (/api/tus/): created, sent in two PATCHes from the offset
# the server reports, then stored under its name with no staged bytes left;
# its description stays, telling where the file went.
head -c $((3 << 20)) /dev/urandom >"$files/resumed.bin"
tus_url=$(curl -sS --noproxy '*' -D - -o /dev/null -X POST -H 'Tus-Resumable: 1.0.0' \
  -H "Upload-Length: $((3 << 20))" -H "Upload-Metadata: filename $(printf 'resumed.bin' | base64 -w0)" \
  "$E2E_BASE/api/tus/" | tr -d '\r' | sed -n 's/^[Ll]ocation: //p')
e2e_check_contains "a resumable upload is created at its own address" "$tus_url" "$E2E_BASE/api/tus/"
tus_offset() {
  curl -sS --noproxy '*' -I -H 'Tus-Resumable: 1.0.0' "$tus_url" | tr -d '\r' | sed -n 's/^[Uu]pload-[Oo]ffset: //p'
}
tus_patch() { # tus_patch FROM COUNT: sends COUNT bytes of the file from offset FROM
  tail -c +$(($1 + 1)) "$files/resumed.bin" | head -c "$2" |
    curl -sS --noproxy '*' -o /dev/null -w '%{http_code}' -X PATCH -H 'Tus-Resumable: 1.0.0' \
      -H "Upload-Offset: $1" -H 'Content-Type: application/offset+octet-stream' --data-binary @- "$tus_url"
}
e2e_check_eq "the first half is taken" 204 "$(tus_patch 0 $((1 << 20)))"
e2e_check_eq "the server reports the first half" $((1 << 20)) "$(tus_offset)"
e2e_check_eq "the last PATCH, from there, stores the file" 200 "$(tus_patch $((1 << 20)) $((2 << 20)))"
e2e_check "the resumed file is stored byte for byte" cmp "$files/resumed.bin" "$save/resumed.bin"
e2e_check_eq "no staged bytes are left" "" "$(ls -A "$save" | grep -F .parlix- | grep -v '\.json$' || true)"
e2e_check_contains "the description tells where the file went" "$(cat "$save"/.parlix-tus-*.json)" '"storedAs"'
e2e_check_contains "under its name" "$(cat "$save"/.parlix-tus-*.json)" '"resumed.bin"'

# A full disk: three 8 MiB files into 20 MiB. The first two are stored and
# stay so; the third is named as not saved, for lack of space.
e2e_stop KILL
full=$E2E_TMP/full
mkdir -p "$full"
mount -t tmpfs -o size=20m tmpfs "$full" || e2e_finish
for n in one two three; do head -c $((8 << 20)) /dev/urandom >"$files/$n.bin"; done
if e2e_start --dir "$(windows_path "$full")"; then
  out=$(curl -sS --noproxy '*' --max-time 120 -w '\n%{http_code}' \
    -F "files=@$files/one.bin" -F "files=@$files/two.bin" -F "files=@$files/three.bin" \
    "$E2E_BASE/api/upload")
  e2e_check_eq "full disk answers 507" 507 "${out##*$'\n'}"
  e2e_check_contains "two files counted" "$out" '{"count":2,"error":"Not enough disk space to save the upload",'
  e2e_check_contains "third named as not saved" "$out" '"failed":[{"fileName":"three.bin","reason":"no_space"}]'
  e2e_check "first stored byte for byte" cmp -s "$files/one.bin" "$full/one.bin"
  e2e_check "second stored byte for byte" cmp -s "$files/two.bin" "$full/two.bin"
  e2e_check_eq "nothing else in the full folder" $'one.bin\ntwo.bin' "$(ls -A "$full")"
  e2e_check_log "the failure is logged" "Failed to write file .*three\\.bin"
else
  e2e_check "parlix.exe starts with --dir on the small disk" false
fi

e2e_finish
