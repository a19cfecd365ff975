#!/usr/bin/env bash
# Resumable-upload benchmark of `parlix --no-window` (/api/tus/) against the
# tus project's reference server (@tus/server with @tus/file-store on Node,
# bench/tus/reference_server.mjs), both driven over loopback by the same
# client: curl creating the upload with POST and sending the whole file in
# one PATCH streamed from disk. Figures of the same run:
#
#  1. wall time of one upload of a large file (1 GiB by default), reference
#     time / Parlix time (target: at least 2.0x);
#  2. bytes Parlix writes to disk per byte uploaded, from /proc/PID/io
#     write_bytes before and after each upload (target: at most 1.05).
#
# The contenders alternate; times are medians over the rounds. Runs inside
# the e2e network namespace; files live in a temporary folder.
#
#   bash bench/tus_throughput.sh [PATH_TO_PARLIX] [ROUNDS]
# Default: build/release/src/parlix, 3 rounds; BENCH_TUS_MIB sets the file
# size in MiB (default 1024). The reference server needs
# `scripts/install-deps.sh bench` (npm packages in bench/tus/node_modules).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/release/src/parlix}
rounds=${2:-3}
if [[ ! -x $bin ]]; then
  echo "tus_throughput bench: $bin not found; build it first (make release)" >&2
  exit 1
fi
for tool in curl python3 node; do
  command -v "$tool" >/dev/null || {
    echo "tus_throughput bench: $tool is missing; run scripts/install-deps.sh bench" >&2
    exit 1
  }
done
if [[ ! -d $root/bench/tus/node_modules/@tus/server ]]; then
  echo "tus_throughput bench: the reference server is not installed; run scripts/install-deps.sh bench" >&2
  exit 1
fi
source "$root/tests/e2e/lib.sh" "$bin" "$rounds"
e2e_net_lan || exit 1

save=$E2E_TMP/save
ref=$E2E_TMP/reference
mkdir -p "$save" "$ref"
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\",\"compressImages\":false}"
e2e_start || exit 1

node "$root/bench/tus/reference_server.mjs" "$ref" >"$E2E_TMP/ref.port" 2>"$E2E_TMP/ref.log" &
ref_pid=$!
for _ in $(seq 100); do [[ -s $E2E_TMP/ref.port ]] && break; sleep 0.05; done
ref_port=$(head -1 "$E2E_TMP/ref.port")
[[ -n $ref_port ]] || { echo "tus_throughput bench: the reference server did not start" >&2; cat "$E2E_TMP/ref.log" >&2; exit 1; }

python3 - "$E2E_PID" "$E2E_PORT" "$ref_port" "$save" "$ref" "$E2E_TMP" "$rounds" "${BENCH_TUS_MIB:-1024}" <<'PY'
import os, statistics, subprocess, sys, time

pid, port, ref_port = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
save, ref, work, rounds, mib = sys.argv[4], sys.argv[5], sys.argv[6], int(sys.argv[7]), int(sys.argv[8])
size = mib << 20
data = os.path.join(work, "upload.bin")
with open(data, "wb") as f:
    block = os.urandom(1 << 20)
    for _ in range(mib):
        f.write(block)

def write_bytes():
    with open(f"/proc/{pid}/io") as f:
        for line in f:
            if line.startswith("write_bytes:"):
                return int(line.split()[1])
    raise RuntimeError("no write_bytes")

def curl(*args):
    return subprocess.run(["curl", "-sS", "--noproxy", "*", "-H", "Tus-Resumable: 1.0.0", "-H", "Expect:", *args],
                          check=True, capture_output=True, text=True).stdout

def upload(collection):
    t0 = time.perf_counter()
    head = curl("-D", "-", "-o", "/dev/null", "-X", "POST", "-H", f"Upload-Length: {size}",
                "-H", "Upload-Metadata: filename dXBsb2FkLmJpbg==", collection)
    location = next(l.split(":", 1)[1].strip() for l in head.splitlines() if l.lower().startswith("location:"))
    out = curl("-D", "-", "-o", "/dev/null", "-X", "PATCH", "-H", "Upload-Offset: 0",
               "-H", "Content-Type: application/offset+octet-stream", "-T", data, location)
    elapsed = time.perf_counter() - t0
    status = [l for l in out.splitlines() if l.startswith("HTTP/")][-1]
    if not (" 200" in status or " 204" in status):
        raise RuntimeError(f"upload to {collection} failed: {status}")
    return elapsed

def clear(folder):
    for name in os.listdir(folder):
        os.remove(os.path.join(folder, name))
    os.sync()

parlix_times, ref_times, amplification = [], [], []
for r in range(rounds):
    clear(ref)
    ref_times.append(upload(f"http://127.0.0.1:{ref_port}/files"))
    clear(save)
    before = write_bytes()
    parlix_times.append(upload(f"http://127.0.0.1:{port}/api/tus/"))
    os.sync()
    amplification.append((write_bytes() - before) / size)
    stored = os.path.join(save, "upload.bin")
    if os.path.getsize(stored) != size:
        raise RuntimeError("Parlix stored the wrong size")
    print(f"round {r + 1}: Parlix {parlix_times[-1]:.2f} s, reference {ref_times[-1]:.2f} s, "
          f"written/uploaded {amplification[-1]:.3f}")

p, t = statistics.median(parlix_times), statistics.median(ref_times)
speedup = t / p
amp = max(amplification)
print(f"tus upload of {mib} MiB: Parlix {p:.2f} s ({size / p / (1 << 20):.0f} MiB/s), "
      f"@tus/server {t:.2f} s ({size / t / (1 << 20):.0f} MiB/s): {speedup:.2f}x faster (target >= 2.0x)")
print(f"bytes written to disk per byte uploaded (Parlix, worst round): {amp:.3f} (target <= 1.05)")
sys.exit(0 if speedup >= 2.0 and amp <= 1.05 else 1)
PY
status=$?
kill "$ref_pid" 2>/dev/null
wait "$ref_pid" 2>/dev/null
e2e_stop
exit $status
