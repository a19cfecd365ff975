#!/usr/bin/env bash
# The Windows build end to end: parlix.exe --no-window runs under Wine inside
# the private network namespace and receives, from curl on Linux, a file with
# a Japanese name, a file named like one already in the save folder and a JPEG
# recompressed on the way in. The stored files are checked on disk: Wine's Z:
# drive is the Linux root, so the save folder is a Linux folder.
#
# Run by the windows preset's CTest as `bash windows_upload.test.sh parlix.exe`.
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
  WINEPREFIX=$prefix /usr/lib/wine/wineserver -k 2>/dev/null
  _e2e_cleanup
}
trap _windows_cleanup EXIT

# lib.sh starts PARLIX_BIN with the arguments of parlix: a launcher that runs
# parlix.exe under Wine in that prefix.
PARLIX_BIN=$E2E_TMP/parlix-under-wine
printf '#!/bin/sh\nexec "%s" "%s" "%s" "$@"\n' "$wine_run" "$prefix" "$exe" >"$PARLIX_BIN"
chmod +x "$PARLIX_BIN"

e2e_net_lan

# The settings file where Windows keeps it, %APPDATA%\Parlix\config.json in
# the prefix's user profile, naming a save folder on the Z: drive.
appdata=$(wine cmd.exe /c 'echo %APPDATA%' | tr -d '\r')
appdata_unix=$(wine winepath.exe -u "$appdata" | tr -d '\r')
if [[ -z $appdata || ! -d $appdata_unix ]]; then
  echo "e2e: no %APPDATA% folder in the Wine prefix (got '$appdata')" >&2
  exit 1
fi
save=$E2E_TMP/save
save_win="Z:${save//\//\\\\}"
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

e2e_finish
