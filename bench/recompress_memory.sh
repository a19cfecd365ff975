#!/usr/bin/env bash
# Memory of `parlix --no-window` recompressing hostile uploads, compression on:
#
#  1. 25 parallel uploads, one request each, of a 38-byte WebP whose header
#     declares 16383 x 16383 pixels: every one answered 200 and stored as it
#     came, peak resident memory (VmHWM, reset before) at most 1.5 GiB.
#  2. one 1 GiB file that is no image, named ".jpg": stored as it came, byte
#     count intact, peak resident memory at most 128 MiB.
#  3. eight valid lossless WebPs of 16383 x 16383 in one colour, uploaded at
#     once: a decode would hold 768 MiB each, more than one recompression may
#     take, so each is stored as it came; peak resident memory under 1 GiB.
#     The WebP is made once with cwebp from a solid PNG (cwebp needs about
#     1.8 GiB for 20 s) and kept as $TMPDIR/parlix-bench-16383.webp.
#
# Runs inside the e2e network namespace; files live in a temporary folder.
#
#   bash bench/recompress_memory.sh [PATH_TO_PARLIX]
# Default: build/release/src/parlix.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/release/src/parlix}
if [[ ! -x $bin ]]; then
  echo "recompress_memory bench: $bin not found; build it first (make release)" >&2
  exit 1
fi
for tool in curl python3 cwebp; do
  command -v "$tool" >/dev/null || {
    echo "recompress_memory bench: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  }
done
source "$root/tests/e2e/lib.sh" "$bin"
e2e_net_lan || exit 1

save=$E2E_TMP/save
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\",\"compressImages\":true,\"imageQuality\":80,\"keepOriginal\":false}"
e2e_start || exit 1

solid_webp=${TMPDIR:-/tmp}/parlix-bench-16383.webp
if [[ ! -s $solid_webp ]]; then
  python3 - "$E2E_TMP/solid.png" <<'PY' || exit 1
import struct, sys, zlib
w = h = 16383
def chunk(t, b):
    return struct.pack(">I", len(b)) + t + b + struct.pack(">I", zlib.crc32(t + b) & 0xFFFFFFFF)
co = zlib.compressobj(9)
row = b"\0" + b"\x80" * (w * 3)
data = b"".join(co.compress(row) for _ in range(h)) + co.flush()
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", data) + chunk(b"IEND", b""))
PY
  cwebp -quiet -lossless -z 0 "$E2E_TMP/solid.png" -o "$solid_webp" || exit 1
  rm -f "$E2E_TMP/solid.png"
fi

python3 - "$E2E_PID" "$E2E_PORT" "$save" "$E2E_TMP" "$solid_webp" <<'PY'
import os, struct, subprocess, sys, time

pid, port, save, work = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4]
MiB, GiB = 1 << 20, 1 << 30
url = f"http://127.0.0.1:{port}/api/upload"
failures = []

def status_kib(key):
    for line in open(f"/proc/{pid}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0

def reset_peak():
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")

def curl(path, name):
    cmd = ["curl", "-sS", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}",
           "-F", f"files=@{path};filename={name}", url]
    return subprocess.Popen(cmd, stdout=subprocess.PIPE)

def verdict(ok):
    return "meets" if ok else "MISSES"

idle = status_kib("VmRSS")
print(f"recompression memory benchmark; parlix idle RSS {idle / 1024:.1f} MiB")

# ---- 1. 25 parallel WebPs declaring 16383 x 16383
bits = 16382 | (16382 << 14)
vp8l = b"\x2f" + struct.pack("<I", bits) + b"\0" * 13
body = b"WEBP" + b"VP8L" + struct.pack("<I", len(vp8l)) + vp8l
webp = b"RIFF" + struct.pack("<I", len(body)) + body
assert len(webp) == 38
src = os.path.join(work, "huge.webp")
open(src, "wb").write(webp)
reset_peak()
start = time.perf_counter()
procs = [curl(src, f"huge{i}.webp") for i in range(25)]
codes = [p.communicate()[0].decode() for p in procs]
took = time.perf_counter() - start
peak = status_kib("VmHWM")
stored = sorted(n for n in os.listdir(save) if n.startswith("huge"))
if codes.count("200") != 25:
    failures.append(f"WebPs: answers {codes}")
if len(stored) != 25 or any(open(os.path.join(save, n), "rb").read() != webp for n in stored):
    failures.append(f"WebPs: {len(stored)} stored as they came")
ok = peak <= 1.5 * GiB / 1024
print(f"  25 x 38-byte WebP of 16383x16383: {codes.count('200')}/25 answered 200 in {took:.2f} s, "
      f"{len(stored)} stored as they came; peak RSS {peak / 1024:.1f} MiB ({verdict(ok)} the target of 1536 MiB)")
if not ok:
    failures.append("WebPs: peak RSS over 1.5 GiB")
for n in os.listdir(save):
    os.unlink(os.path.join(save, n))

# ---- 2. 1 GiB that is no image, named .jpg
src = os.path.join(work, "big.jpg")
with open(src, "wb") as f:
    f.write(b"not an image" * 1000)
    f.truncate(GiB)
reset_peak()
start = time.perf_counter()
code = curl(src, "big.jpg").communicate()[0].decode()
took = time.perf_counter() - start
peak = status_kib("VmHWM")
path = os.path.join(save, "big.jpg")
size = os.path.getsize(path) if os.path.exists(path) else -1
same = size == GiB and open(path, "rb").read(12000) == open(src, "rb").read(12000)
if code != "200" or not same:
    failures.append(f"1 GiB .jpg: status {code}, stored size {size}")
ok = peak <= 128 * 1024
print(f"  1 GiB non-image named .jpg: status {code} in {took:.2f} s, stored as it came: {same}; "
      f"peak RSS {peak / 1024:.1f} MiB ({verdict(ok)} the target of 128 MiB)")
if not ok:
    failures.append("1 GiB .jpg: peak RSS over 128 MiB")
os.unlink(src)
os.unlink(path)

# ---- 3. eight valid WebPs of 16383 x 16383 at once
src = sys.argv[5]
webp = open(src, "rb").read()
reset_peak()
start = time.perf_counter()
procs = [curl(src, f"solid{i}.webp") for i in range(8)]
codes = [p.communicate()[0].decode() for p in procs]
took = time.perf_counter() - start
peak = status_kib("VmHWM")
stored = sorted(n for n in os.listdir(save) if n.startswith("solid"))
if codes.count("200") != 8:
    failures.append(f"valid WebPs: answers {codes}")
if len(stored) != 8 or any(open(os.path.join(save, n), "rb").read() != webp for n in stored):
    failures.append(f"valid WebPs: {len(stored)} stored as they came")
ok = peak < GiB / 1024
print(f"  8 valid {len(webp)}-byte WebPs of 16383x16383 at once: {codes.count('200')}/8 answered 200 in {took:.2f} s, "
      f"{len(stored)} stored as they came; peak RSS {peak / 1024:.1f} MiB ({verdict(ok)} the target of under 1024 MiB)")
if not ok:
    failures.append("valid WebPs: peak RSS of 1 GiB or more")

if failures:
    print("FAILED: " + "; ".join(failures))
    sys.exit(1)
PY
status=$?
e2e_stop
exit $status
