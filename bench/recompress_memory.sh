#!/usr/bin/env bash
# Memory of `parlix --no-window` recompressing hostile uploads, compression on:
#
#  1. 25 parallel uploads, one request each, of a 38-byte WebP whose header
#     declares 16383 x 16383 pixels: every one answered 200 and stored as it
#     came, peak resident memory (VmHWM, reset before) at most 1.5 GiB.
#  2. one 1 GiB file that is no image, named ".jpg": stored as it came, byte
#     count intact, peak resident memory at most 128 MiB.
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
for tool in curl python3; do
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

python3 - "$E2E_PID" "$E2E_PORT" "$save" "$E2E_TMP" <<'PY'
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

if failures:
    print("FAILED: " + "; ".join(failures))
    sys.exit(1)
PY
status=$?
e2e_stop
exit $status
