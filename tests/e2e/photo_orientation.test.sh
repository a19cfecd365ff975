#!/usr/bin/env bash
# Photos stay upright through recompression: a JPEG whose pixels are stored
# landscape with EXIF Orientation 6 (what phone cameras write for a portrait
# shot) is uploaded with compression on, and the stored file, turned the way
# its own tag says, looks like the source turned the way the source's tag
# says. A HEIC photo is stored as a JPEG when its switch is on.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

save=$E2E_TMP/save
files=$E2E_TMP/files
mkdir -p "$files"
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\",\"compressImages\":true,\"imageQuality\":85,\"keepOriginal\":false,\"convertHeic\":true}"
e2e_net_lan
e2e_check "parlix starts" e2e_start || e2e_finish

upload() { # upload [CURL_ARGS...]: prints the body and, on its own line, the status
  e2e_curl /api/upload -w '\n%{http_code}' "$@"
}

# A landscape picture with a distinct corner, then an APP1 Exif segment with
# Orientation 6 and a GPS latitude written right after SOI.
convert -size 480x320 gradient:navy-orange -fill white -draw 'rectangle 0,0 80,60' -quality 97 "$files/plain.jpg"
python3 - "$files/plain.jpg" "$files/photo.jpg" <<'PY'
import struct, sys
src = open(sys.argv[1], 'rb').read()
def entry(tag, typ, count, value):
    return struct.pack('<HHII', tag, typ, count, value)
# IFD0 at 8: Orientation, GPSInfo pointer to the GPS IFD at 38.
tiff = b'II*\x00' + struct.pack('<I', 8) + struct.pack('<H', 2) + entry(0x0112, 3, 1, 6) + entry(0x8825, 4, 1, 38)
tiff += struct.pack('<I', 0) + struct.pack('<H', 1) + entry(0x0001, 2, 2, ord('N')) + struct.pack('<I', 0)
payload = b'Exif\x00\x00' + tiff
segment = b'\xff\xe1' + struct.pack('>H', len(payload) + 2) + payload
open(sys.argv[2], 'wb').write(src[:2] + segment + src[2:])
PY
e2e_check_eq "the source says Orientation 6" "RightTop" "$(identify -format '%[orientation]' "$files/photo.jpg")"

out=$(upload -F "files=@$files/photo.jpg")
e2e_check_eq "status 200" 200 "${out##*$'\n'}"
e2e_check_contains "stored recompressed" "$out" '"compressed":true'
stored=$save/photo.jpg
e2e_check_eq "the stored file carries the orientation" "RightTop" "$(identify -format '%[orientation]' "$stored")"
e2e_check_eq "no GPS data in the stored file" "" "$(identify -format '%[EXIF:GPS*]' "$stored" 2>/dev/null)"
convert "$files/photo.jpg" -auto-orient "$files/source-upright.png"
convert "$stored" -auto-orient "$files/stored-upright.png"
e2e_check_eq "upright dimensions equal" "$(identify -format '%wx%h' "$files/source-upright.png")" \
  "$(identify -format '%wx%h' "$files/stored-upright.png")"
e2e_check_eq "upright means portrait" "320x480" "$(identify -format '%wx%h' "$files/stored-upright.png")"
psnr=$(compare -metric PSNR "$files/source-upright.png" "$files/stored-upright.png" null: 2>&1 || true)
e2e_check "upright pictures alike (PSNR $psnr dB > 30)" python3 -c "import sys; sys.exit(0 if float('$psnr'.split()[0]) > 30 else 1)"

# HEIC: converted to JPEG under the same name, the picture kept.
convert -size 256x192 gradient:green-yellow "$files/pic.png"
heif-enc -q 90 -o "$files/IMG_0001.HEIC" "$files/pic.png" >/dev/null
out=$(upload -F "files=@$files/IMG_0001.HEIC")
e2e_check_contains "HEIC stored as JPEG" "$out" '"fileName":"IMG_0001.jpg"'
e2e_check_eq "a JPEG of the same size" "JPEG 256x192" "$(identify -format '%m %wx%h' "$save/IMG_0001.jpg")"
psnr=$(compare -metric PSNR "$files/pic.png" "$save/IMG_0001.jpg" null: 2>&1 || true)
e2e_check "converted picture alike (PSNR $psnr dB > 30)" python3 -c "import sys; sys.exit(0 if float('$psnr'.split()[0]) > 30 else 1)"
e2e_check_eq "no HEIC left" "" "$(find "$save" -name '*.HEIC')"

e2e_finish
