#!/usr/bin/env bash
# Upload benchmark of `parlix --no-window` (POST /api/upload, driven by curl
# over loopback), each figure against a reference measured in the same run:
#
#  1. one 1 GiB file: wall time against a minimal sink, a small program that
#     writes the raw request body to a file on the same disk and answers 200
#     (target: at most 1.0x); bytes parlix writes to disk
#     (/proc/PID/io write_bytes) against the file size (target: at most 1.05x).
#  2. peak resident memory (VmHWM, reset before the upload) during one upload
#     of a 2 GiB body (target: at most 64 MiB, and at most 16 MiB above the
#     resident memory just before the upload).
#  3. 200 files of 100 KiB in one request: wall time against the sink
#     (target: at most 1.5x).
#  4. four parallel uploads of 256 MiB: aggregate throughput against one
#     upload alone (target: at least 0.8x).
#  5. one 64 MiB file: wall time against the sink (target: at most 1.25x).
#  6. 500 files of 1 KiB in one request: wall time against the sink (target:
#     at most 1.5x), the case where a file's own temporary file costs most.
#  Sections 1, 3 and 5 also report the peak resident memory of each parlix
#  upload above the memory just before it (target: at most 16 MiB).
#
# Contenders alternate, and the page cache is warmed before each timed run by
# writing and deleting a scratch file of twice the body's size: this VM gives
# freed memory back to its host, and writing into memory freed seconds ago is
# slow. Times are medians over the rounds. Runs inside the e2e network
# namespace (wlan0 holds 192.168.77.1); files live in a temporary folder.
#
#   bash bench/upload_throughput.sh [PATH_TO_PARLIX] [ROUNDS]
# Default: build/release/src/parlix, 5 rounds. BENCH_ONLY=throughput,rss,many,parallel,medium,tiny
# picks sections (default: all).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/release/src/parlix}
rounds=${2:-5}
if [[ ! -x $bin ]]; then
  echo "upload_throughput bench: $bin not found; build it first (make release)" >&2
  exit 1
fi
for tool in curl python3; do
  command -v "$tool" >/dev/null || {
    echo "upload_throughput bench: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  }
done
source "$root/tests/e2e/lib.sh" "$bin" "$rounds"
e2e_net_lan || exit 1

save=$E2E_TMP/save
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\",\"compressImages\":false,\"imageQuality\":80,\"keepOriginal\":false}"
e2e_start || exit 1

python3 - "$E2E_PID" "$E2E_PORT" "$save" "$E2E_TMP" "$rounds" "${BENCH_ONLY:-throughput,rss,many,parallel,medium,tiny}" <<'PY'
import os, resource, socket, statistics, subprocess, sys, textwrap, time

pid, port, save, work, rounds, only = (int(sys.argv[1]), int(sys.argv[2]), sys.argv[3], sys.argv[4],
                                       int(sys.argv[5]), set(sys.argv[6].split(",")))
KiB, MiB, GiB = 1 << 10, 1 << 20, 1 << 30
url = f"http://127.0.0.1:{port}/api/upload"
med = statistics.median
failures = []

# ---- the reference sink: raw body to a file, then 200
sink_dir = os.path.join(work, "sink")
os.makedirs(sink_dir)
sink_py = os.path.join(work, "sink.py")
with open(sink_py, "w") as f:
    f.write(textwrap.dedent("""
        import os, socket, sys, threading
        out_dir = sys.argv[1]
        srv = socket.socket(); srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        srv.bind(("127.0.0.1", 0)); srv.listen(64)
        print(srv.getsockname()[1], flush=True)
        count = 0
        def serve(conn, n):
            buf = bytearray(1 << 20); view = memoryview(buf)
            head = b""
            while b"\\r\\n\\r\\n" not in head:
                chunk = conn.recv(65536)
                if not chunk: return
                head += chunk
            head, rest = head.split(b"\\r\\n\\r\\n", 1)
            fields = {}
            for line in head.split(b"\\r\\n")[1:]:
                k, _, v = line.partition(b":"); fields[k.strip().lower()] = v.strip()
            left = int(fields.get(b"content-length", b"0"))
            if fields.get(b"expect", b"").lower() == b"100-continue":
                conn.sendall(b"HTTP/1.1 100 Continue\\r\\n\\r\\n")
            fd = os.open(os.path.join(out_dir, f"body-{n}"), os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
            os.write(fd, rest); left -= len(rest)
            while left > 0:
                got = conn.recv_into(view, min(left, len(buf)))
                if not got: break
                os.write(fd, view[:got]); left -= got
            os.close(fd)
            conn.sendall(b"HTTP/1.1 200 OK\\r\\nContent-Type: application/json\\r\\nContent-Length: 2\\r\\n"
                         b"Connection: close\\r\\n\\r\\n{}")
            conn.close()
        while True:
            conn, _ = srv.accept(); count += 1
            threading.Thread(target=serve, args=(conn, count), daemon=True).start()
    """))
sink = subprocess.Popen([sys.executable, sink_py, sink_dir], stdout=subprocess.PIPE)
sink_url = f"http://127.0.0.1:{int(sink.stdout.readline())}/api/upload"

def proc_io(p):
    with open(f"/proc/{p}/io") as f:
        return {k: int(v) for k, v in (line.split(": ") for line in f)}

def proc_cpu(p):
    fields = open(f"/proc/{p}/stat").read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

def status_kib(p, key):
    for line in open(f"/proc/{p}/status"):
        if line.startswith(key + ":"):
            return int(line.split()[1])
    return 0

def warm(size):
    """Writes and deletes a scratch file of twice size, so that the next run writes into warm memory."""
    path = os.path.join(work, "scratch")
    block = b"\0" * (8 * MiB)
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    for _ in range(max(1, 2 * size // len(block))):
        os.write(fd, block)
    os.close(fd)
    os.unlink(path)

def clear(folder):
    for name in os.listdir(folder):
        os.unlink(os.path.join(folder, name))

def curl(target, files):
    """Starts one curl posting files in the field "files"."""
    cmd = ["curl", "-sS", "--noproxy", "*", "-o", "/dev/null", "-w", "%{http_code}"]
    for path in files:
        cmd += ["-F", f"files=@{path}"]
    return subprocess.Popen(cmd + [target], stdout=subprocess.PIPE)

def finish(proc, what):
    """Waits for a curl; returns its CPU seconds."""
    out = proc.stdout.read().decode()
    _, status, usage = os.wait4(proc.pid, 0)
    proc.returncode = status
    if out != "200":
        failures.append(f"{what}: HTTP status {out or 'none'}")
    return usage.ru_utime + usage.ru_stime

def timed(target, files, what):
    start = time.perf_counter()
    cpu = finish(curl(target, files), what)
    return time.perf_counter() - start, cpu

def reset_peak():
    """Resets parlix's VmHWM to its current RSS; returns that RSS in KiB."""
    before = status_kib(pid, "VmRSS")
    with open(f"/proc/{pid}/clear_refs", "w") as f:
        f.write("5")
    return before

def peak_above(before):
    """Peak RSS since reset_peak above the RSS it returned, in KiB."""
    return status_kib(pid, "VmHWM") - before

def compare(label, size, files, stored_count, limit):
    """Times parlix and the sink on the same files, alternating; prints the ratio of medians."""
    p_t, s_t, above = [], [], []
    for r in range(rounds):
        order = ("parlix", "sink") if r % 2 == 0 else ("sink", "parlix")
        for who in order:
            warm(size)
            if who == "parlix":
                before = reset_peak()
                p_t.append(timed(url, files, f"{label} to parlix")[0])
                above.append(peak_above(before))
                if len(os.listdir(save)) != stored_count:
                    failures.append(f"{label}: not every file stored")
                clear(save)
            else:
                s_t.append(timed(sink_url, files, f"{label} to the sink")[0])
                clear(sink_dir)
    ratio = med(p_t) / med(s_t)
    print(f"  {label:14}: parlix {med(p_t) * 1000:6.0f} ms | sink {med(s_t) * 1000:6.0f} ms | ratio {ratio:.2f} "
          f"({verdict(ratio <= limit)} the target of {limit})")
    print("                  runs: parlix " + " ".join(f"{t * 1000:.0f}" for t in p_t) + " | sink " +
          " ".join(f"{t * 1000:.0f}" for t in s_t))
    report_above(above)

def report_above(above):
    top = max(above) / 1024
    print(f"                  peak RSS above the idle RSS before each upload: max {top:.1f} MiB "
          f"({verdict(top <= 16)} the limit of 16 MiB)")

def make_file(path, size, sparse=False):
    with open(path, "wb") as f:
        if sparse:
            f.truncate(size)
            return path
        left = size
        while left:
            n = min(left, 16 * MiB)
            f.write(os.urandom(n))
            left -= n
    return path

def verdict(ok):
    return "meets" if ok else "MISSES"

print(f"upload benchmark, {rounds} rounds, medians; reference sink: raw body to a file (python3)")

if "throughput" in only:
    size = 1 * GiB
    src = make_file(os.path.join(work, "big.bin"), size)
    p_t, s_t, p_cpu, s_cpu, p_srv, written, above = [], [], [], [], [], [], []
    for r in range(rounds):
        order = ("parlix", "sink") if r % 2 == 0 else ("sink", "parlix")
        for who in order:
            warm(size)
            if who == "parlix":
                io0, cpu0 = proc_io(pid), proc_cpu(pid)
                before = reset_peak()
                t, c = timed(url, [src], "1 GiB to parlix")
                above.append(peak_above(before))
                io1, cpu1 = proc_io(pid), proc_cpu(pid)
                p_t.append(t); p_cpu.append(c); p_srv.append(cpu1 - cpu0)
                written.append(io1["write_bytes"] - io0["write_bytes"])
                stored = os.path.join(save, "big.bin")
                if os.path.getsize(stored) != size:
                    failures.append("1 GiB: stored file has the wrong size")
                clear(save)
            else:
                t, c = timed(sink_url, [src], "1 GiB to the sink")
                s_t.append(t); s_cpu.append(c)
                clear(sink_dir)
    os.unlink(src)
    ratio = med(p_t) / med(s_t)
    wratio = med(written) / size
    print(f"  1 GiB upload  : parlix {med(p_t):6.2f} s ({size / med(p_t) / MiB:6.0f} MiB/s) | "
          f"sink {med(s_t):6.2f} s ({size / med(s_t) / MiB:6.0f} MiB/s) | ratio {ratio:.2f} "
          f"({verdict(ratio <= 1.0)} the target of 1.0)")
    print(f"                  CPU: curl {med(p_cpu):.2f} s vs {med(s_cpu):.2f} s; parlix {med(p_srv):.2f} s")
    print("                  runs: parlix " + " ".join(f"{t:.2f}" for t in p_t) + " | sink " +
          " ".join(f"{t:.2f}" for t in s_t))
    print(f"  bytes written : {med(written) / MiB:.1f} MiB for a {size // MiB} MiB file | ratio {wratio:.3f} "
          f"({verdict(wratio <= 1.05)} the target of 1.05)")
    report_above(above)

if "rss" in only:
    size = 2 * GiB - 1 * MiB  # the body, framing included, stays within the 2 GiB cap
    src = make_file(os.path.join(work, "huge.bin"), size, sparse=True)
    warm(size)
    before = reset_peak()
    t, _ = timed(url, [src], "2 GiB to parlix")
    peak = status_kib(pid, "VmHWM")
    clear(save)
    os.unlink(src)
    print(f"  2 GiB upload  : peak RSS {peak / 1024:.1f} MiB (idle before: {before / 1024:.1f} MiB), "
          f"{t:.1f} s | {verdict(peak <= 64 * 1024)} the limit of 64 MiB")
    report_above([peak - before])

if "many" in only:
    folder = os.path.join(work, "many")
    os.makedirs(folder)
    srcs = [make_file(os.path.join(folder, f"f{i:03}.bin"), 100 * KiB) for i in range(200)]
    compare("200 x 100 KiB", 200 * 100 * KiB, srcs, 200, 1.5)

if "parallel" in only:
    size = 256 * MiB
    src = make_file(os.path.join(work, "quarter.bin"), size)
    single, together = [], []
    for r in range(rounds):
        order = ("single", "parallel") if r % 2 == 0 else ("parallel", "single")
        for how in order:
            if how == "single":
                warm(size)
                single.append(timed(url, [src], "256 MiB alone")[0])
            else:
                warm(4 * size)
                start = time.perf_counter()
                procs = [curl(url, [src]) for _ in range(4)]
                for p in procs:
                    finish(p, "256 MiB in parallel")
                together.append(time.perf_counter() - start)
                if len(os.listdir(save)) != 4:
                    failures.append("parallel: not four files stored")
            clear(save)
    os.unlink(src)
    one = size / med(single)
    agg = 4 * size / med(together)
    ratio = agg / one
    print(f"  4 x 256 MiB   : aggregate {agg / MiB:6.0f} MiB/s ({med(together):.2f} s) | one upload "
          f"{one / MiB:6.0f} MiB/s ({med(single):.2f} s) | ratio {ratio:.2f} ({verdict(ratio >= 0.8)} the target of 0.8)")

if "medium" in only:
    size = 64 * MiB
    src = make_file(os.path.join(work, "medium.bin"), size)
    compare("64 MiB upload", size, [src], 1, 1.25)
    os.unlink(src)

if "tiny" in only:
    folder = os.path.join(work, "tiny")
    os.makedirs(folder)
    srcs = [make_file(os.path.join(folder, f"t{i:03}.bin"), KiB) for i in range(500)]
    compare("500 x 1 KiB", 500 * KiB, srcs, 500, 1.5)

sink.kill()
sink.wait()
for f in failures:
    print("  FAILED:", f)
sys.exit(1 if failures else 0)
PY
status=$?
e2e_stop TERM
exit $status
