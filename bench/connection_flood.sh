#!/usr/bin/env bash
# One client opens many idle connections to `parlix --no-window` (20,000 by
# default) and holds them; meanwhile a real upload is made. Reports parlix's
# peak resident memory and thread count while the flood lasts (sampled from
# /proc/PID/status), how many of the connections the client could open, and
# the status and time of the real upload, against the same upload before the
# flood. Targets: both uploads answered 200 and stored; at most 256 connection
# threads (the server's cap) plus a few of its own; peak memory at most 64 MiB
# above idle. Runs inside the e2e network namespace.
#
#   bash bench/connection_flood.sh [PATH_TO_PARLIX] [CONNECTIONS]
# Default: build/release/src/parlix, 20000 connections.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/release/src/parlix}
count=${2:-20000}
if [[ ! -x $bin ]]; then
  echo "connection_flood bench: $bin not found; build it first (make release)" >&2
  exit 1
fi
source "$root/tests/e2e/lib.sh" "$bin" "$count"
e2e_net_lan || exit 1

save=$E2E_TMP/save
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\",\"compressImages\":false,\"imageQuality\":80,\"keepOriginal\":false}"
e2e_start || exit 1

python3 - "$E2E_PID" "$E2E_PORT" "$save" "$E2E_TMP" "$count" <<'PY'
import os, resource, socket, subprocess, sys, threading, time

pid, port, save, work, count = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4], int(sys.argv[5])
MiB = 1 << 20
# The connections are held by several processes, each within the
# descriptor limit.
hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
per_process = max(1, hard - 200)

def status():
    out = {}
    for line in open(f"/proc/{pid}/status"):
        key, _, value = line.partition(":")
        if key in ("VmRSS", "Threads"):
            out[key] = int(value.split()[0])
    return out

src = os.path.join(work, "real.bin")
with open(src, "wb") as f:
    f.write(os.urandom(8 * MiB))

def upload():
    start = time.perf_counter()
    code = subprocess.run(["curl", "-sS", "--noproxy", "*", "--max-time", "120", "-o", "/dev/null", "-w",
                           "%{http_code}", "-F", f"files=@{src}", f"http://127.0.0.1:{port}/api/upload"],
                          capture_output=True, text=True).stdout
    return code, time.perf_counter() - start

idle = status()
base_code, base_time = upload()

peak = dict(idle)
stop = threading.Event()
def sample():
    while not stop.is_set():
        try:
            s = status()
        except OSError:
            return
        for k, v in s.items():
            peak[k] = max(peak.get(k, 0), v)
        time.sleep(0.05)
sampler = threading.Thread(target=sample)
sampler.start()

def flood(n, report, release):
    """Opens n connections without blocking (the ones beyond the listen queue's room are retried by the
    system), reports how many could not even start, and holds them until release is readable."""
    socks, refused = [], 0
    for _ in range(n):
        s = socket.socket()
        s.setblocking(False)
        err = s.connect_ex(("127.0.0.1", port))
        if err not in (0, 115):  # EINPROGRESS
            refused += 1
            s.close()
            continue
        socks.append(s)
    os.write(report, f"{refused}\n".encode())
    os.read(release, 1)

t0 = time.perf_counter()
children, reports = [], []
release_r, release_w = os.pipe()
left = count
while left > 0:
    n = min(left, per_process)
    left -= n
    report_r, report_w = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(report_r)
        os.close(release_w)
        flood(n, report_w, release_r)
        os._exit(0)
    os.close(report_w)
    children.append(child)
    reports.append(report_r)
refused = sum(int(os.read(r, 64)) for r in reports)
opened = time.perf_counter() - t0
time.sleep(1)
during_code, during_time = upload()
time.sleep(1)
mid = status()
stop.set()
sampler.join()
os.close(release_w)
for child in children:
    os.waitpid(child, 0)

print(f"connection flood: {count} connections opened in {opened:.1f} s by one client ({refused} refused at once)")
print(f"  parlix idle       : RSS {idle['VmRSS'] / 1024:6.1f} MiB, {idle['Threads']} threads")
print(f"  during the flood  : peak RSS {peak['VmRSS'] / 1024:6.1f} MiB, peak {peak['Threads']} threads "
      f"(at the end: {mid['VmRSS'] / 1024:.1f} MiB, {mid['Threads']} threads)")
print(f"  8 MiB upload      : before the flood HTTP {base_code} in {base_time:.2f} s; "
      f"during it HTTP {during_code} in {during_time:.2f} s")
stored = sorted(os.listdir(save))
print(f"  stored            : {stored}")
checks = [
    ("both uploads answered 200 and stored", base_code == "200" and during_code == "200" and len(stored) == 2),
    ("at most 256 + 8 threads", peak["Threads"] <= 256 + 8),
    ("peak RSS at most 64 MiB above idle", peak["VmRSS"] - idle["VmRSS"] <= 64 * 1024),
]
for what, ok in checks:
    print(f"  {'meets' if ok else 'MISSES'}: {what}")
sys.exit(0 if all(ok for _, ok in checks) else 1)
PY
status=$?
e2e_stop TERM
exit $status
