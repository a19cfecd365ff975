#!/usr/bin/env bash
# Start-up benchmark of `parlix --no-window`: time from exec to the
# "Upload URL" log line, and resident memory once idle, each the median of
# several runs, against Python's http.server measured the same way in the same
# run (exec to "Serving HTTP on"), with the bare cost of starting a process
# (exec of `true`) for scale. Runs inside the e2e network namespace, where
# wlan0 holds 192.168.77.1.
#
#   bash bench/startup.sh [PATH_TO_PARLIX] [RUNS]
# Default: build/release/src/parlix, 9 runs.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/release/src/parlix}
runs=${2:-9}
source "$root/tests/e2e/lib.sh" "$bin" "$runs"
e2e_net_lan || exit 1

HOME=$E2E_HOME XDG_CONFIG_HOME=$E2E_CONFIG_HOME python3 - "$PARLIX_BIN" "$runs" <<'PY'
import os, signal, statistics, subprocess, sys, time

parlix, runs = sys.argv[1], int(sys.argv[2])

def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0

def measure(cmd, stream, marker):
    """Seconds from exec until a line with marker appears, and RSS in KiB after 0.5 s idle."""
    start = time.perf_counter()
    p = subprocess.Popen(cmd, stdout=subprocess.PIPE if stream == "stdout" else subprocess.DEVNULL,
                         stderr=subprocess.PIPE if stream == "stderr" else subprocess.DEVNULL)
    out = p.stdout if stream == "stdout" else p.stderr
    for line in out:
        if marker in line:
            elapsed = time.perf_counter() - start
            break
    else:
        sys.exit(f"{cmd[0]} ended before logging {marker!r}")
    time.sleep(0.5)
    rss = rss_kib(p.pid)
    p.send_signal(signal.SIGTERM)
    p.communicate(timeout=10)
    return elapsed, rss

def spawn():
    start = time.perf_counter()
    subprocess.run(["true"])
    return time.perf_counter() - start

pt, pr, rt, rr, st = [], [], [], [], []
for _ in range(runs):  # interleaved, so that both see the same machine load
    t, r = measure([parlix, "--no-window"], "stderr", b"Upload URL: http://")
    pt.append(t); pr.append(r)
    t, r = measure([sys.executable, "-u", "-m", "http.server", "0", "--bind", "127.0.0.1"], "stdout",
                   b"Serving HTTP on")
    rt.append(t); rr.append(r)
    st.append(spawn())

med = statistics.median
print(f"startup benchmark, median of {runs} runs")
print(f"  exec -> ready : parlix {med(pt)*1000:7.1f} ms | python3 http.server {med(rt)*1000:7.1f} ms"
      f" | ratio {med(pt)/med(rt):.2f}")
print(f"  idle RSS      : parlix {med(pr)/1024:7.1f} MiB | python3 http.server {med(rr)/1024:7.1f} MiB"
      f" | ratio {med(pr)/med(rr):.2f}")
print(f"  (exec of `true` alone: {med(st)*1000:.1f} ms)")
PY
