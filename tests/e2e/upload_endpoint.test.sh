#!/usr/bin/env bash
# POST /api/upload on `parlix --no-window`, driven by curl: the answers,
# stored files byte for byte (a large one through a temporary file), the
# image recompression with an untouched copy, parallel uploads of one name,
# a body declared over 2 GiB, a client that gives up mid-body, a stop during
# an upload, and no temporary file left in the save folder.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
seeds=$here/../fixtures/imagecompress/fuzz-seeds

save=$E2E_TMP/save
files=$E2E_TMP/files
mkdir -p "$files"
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\",\"compressImages\":true,\"imageQuality\":80,\"keepOriginal\":true}"
e2e_net_lan
e2e_check "parlix starts" e2e_start || e2e_finish

upload() { # upload [CURL_ARGS...]: prints the body and, on its own line, the status
  e2e_curl /api/upload -w '\n%{http_code}' "$@"
}
log_line() { # the regular expression of a whole log line
  printf '^[0-9/]+ [0-9:]+ %s$' "$1"
}

# Answers.
e2e_check_eq "GET is refused" $'Method not allowed\n\n405' "$(upload)"
e2e_check_eq "a JSON body is refused" \
  $'{"error":"The upload was cut off or malformed","reason":"malformed","success":false}\n\n400' \
  "$(upload -H 'Content-Type: application/json' --data-binary '{}')"
e2e_check_log "parse failure logged" "$(log_line 'Failed to parse multipart form: .+')"
printf 'x' >"$files/a.txt"
e2e_check_eq "files under another field" $'{"error":"No files uploaded"}\n\n400' "$(upload -F "file=@$files/a.txt")"

# Plain files, one of them larger than what a request keeps in memory.
printf 'hello' >"$files/a&b.txt"
head -c $((40 << 20)) /dev/urandom >"$files/big.bin"
out=$(upload -F "files=@$files/a&b.txt" -F "files=@$files/big.bin" -F "files=@$files/a&b.txt")
e2e_check_contains "three files stored" "$out" '{"count":3,"files":[{"fileName":"a\u0026b.txt","size":5,'
e2e_check_contains "second of the same name numbered" "$out" "\"savePath\":\"$save/a\\u0026b (1).txt\"}],\"success\":true}"
e2e_check_eq "status 200" 200 "${out##*$'\n'}"
e2e_check "large file stored byte for byte" cmp -s "$files/big.bin" "$save/big.bin"
e2e_check "small file stored" cmp -s "$files/a&b.txt" "$save/a&b (1).txt"
e2e_check_log "success line" "$(log_line "File saved: $save/big\\.bin \\(41943040 bytes\\)")"

# Recompression: a WebP always becomes a JPEG; its untouched copy keeps the bytes.
tail -c +2 "$seeds/webp-lossy" >"$files/pic.webp"
printf '\xff\xd8broken' >"$files/x.jpg"
out=$(upload -F "files=@$files/pic.webp" -F "files=@$files/x.jpg")
e2e_check_contains "WebP stored as JPEG" "$out" '"fileName":"pic.jpg","size":'
e2e_check_contains "damaged JPEG stored as it came" "$out" '"fileName":"x.jpg","size":8,'
e2e_check "untouched copy" cmp -s "$files/pic.webp" "$save/pic_original.webp"
e2e_check "damaged file byte for byte" cmp -s "$files/x.jpg" "$save/x.jpg"
e2e_check_log "recompression logged" "$(log_line "File saved \\(compressed\\): $save/pic\\.jpg \\([0-9]+ bytes → [0-9]+ bytes\\)")"
e2e_check_log "fallback logged" "$(log_line "File saved \\(compression failed, original\\): $save/x\\.jpg \\(8 bytes\\)")"

# Parallel uploads of one name keep every file.
pids=()
for i in 1 2 3 4 5 6; do
  head -c 300000 /dev/urandom >"$files/p$i"
  curl -sS --noproxy '*' -o "$files/p$i.out" -F "files=@$files/p$i;filename=same.bin" "$E2E_BASE/api/upload" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "$pid"; done
stored=$(find "$save" -name 'same*.bin' | wc -l)
e2e_check_eq "six files named same*.bin" 6 "$stored"
for i in 1 2 3 4 5 6; do
  match=0
  for f in "$save"/same*.bin; do cmp -s "$files/p$i" "$f" && match=1; done
  e2e_check_eq "upload $i kept intact" 1 "$match"
done

# A body declared over 2 GiB is refused at once and the connection closed.
out=$(curl -sS --noproxy '*' --max-time 120 -D "$files/headers" -H 'Content-Type: multipart/form-data; boundary=x' \
  -H 'Content-Length: 2147483649' -H 'Expect:' --data-binary '--x' "$E2E_BASE/api/upload")
e2e_check_eq "over 2 GiB refused" \
  '{"error":"Failed to parse upload. File may be too large (max 2GB).","reason":"too_large","success":false}' "$out"
e2e_check "connection closed after the answer" grep -qi '^Connection: close' "$files/headers"

# A client that gives up while a large part arrives leaves nothing behind.
before=$(ls -A "$save" | sort)
curl -sS -v --noproxy '*' --limit-rate 1M --max-time 120 -o /dev/null -H 'Expect: 100-continue' \
  -F "files=@$files/big.bin;filename=gone.bin" "$E2E_BASE/api/upload" 2>"$files/gone.trace" &
client=$!
e2e_check "parlix reads the upload that is given up" e2e_wait_reading "$files/gone.trace"
kill "$client"
wait "$client" 2>/dev/null
e2e_check "abandoned upload logged" e2e_wait_log "Failed to parse multipart form: failed to read request body"
e2e_check_eq "save folder unchanged after the abandoned upload" "$before" "$(ls -A "$save" | sort)"
e2e_check_eq "no temporary file in the save folder" "" "$(ls -A "$save" | grep '^\.parlix-' || true)"

# Stopping parlix while an upload arrives: it exits after the grace period
# and leaves no temporary file either.
curl -sS -v --noproxy '*' --limit-rate 2M --max-time 120 -o /dev/null -H 'Expect: 100-continue' \
  -F "files=@$files/big.bin;filename=cut.bin" "$E2E_BASE/api/upload" 2>"$files/cut.trace" &
client=$!
e2e_check "parlix reads the upload that is cut" e2e_wait_reading "$files/cut.trace"
e2e_stop TERM
e2e_check_eq "exit status" 0 "$E2E_STATUS"
kill "$client" 2>/dev/null
wait "$client" 2>/dev/null
e2e_check_eq "save folder unchanged after the stop" "$before" "$(ls -A "$save" | sort)"
e2e_finish
