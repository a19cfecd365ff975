#!/usr/bin/env bash
# Name search benchmark of `parlix --no-window`: 12 requests, each of 1,000
# files all named dup.txt, posted one after the other over loopback. Every
# file must be stored (the numbered names run out during the 10th request and
# the time-stamped names take over). The figure is the time of the last
# request against the time of the first, measured in the same run
# (target: at most 2x): a search that tried every taken name again for each
# file would grow with the number of files already stored.
#
#   bash bench/name_search.sh [PATH_TO_PARLIX]
# Default: build/release/src/parlix. Runs inside the e2e network namespace.
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/release/src/parlix}
if [[ ! -x $bin ]]; then
  echo "name_search bench: $bin not found; build it first (make release)" >&2
  exit 1
fi
source "$root/tests/e2e/lib.sh" "$bin"
e2e_net_lan || exit 1

save=$E2E_TMP/save
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\",\"compressImages\":false}"
e2e_start || exit 1

python3 - "$E2E_PORT" "$save" "$E2E_TMP" <<'PY'
import json, os, subprocess, sys, time

port, save, work = int(sys.argv[1]), sys.argv[2], sys.argv[3]
files, requests = 1000, 12
boundary = "nameSearchBoundary"
body_path = os.path.join(work, "body")
with open(body_path, "wb") as f:
    for i in range(files):
        f.write(f"--{boundary}\r\nContent-Disposition: form-data; name=\"files\"; filename=\"dup.txt\"\r\n"
                f"Content-Type: text/plain\r\n\r\nfile {i}\r\n".encode())
    f.write(f"--{boundary}--\r\n".encode())

times, failures = [], []
for n in range(requests):
    start = time.monotonic()
    out = subprocess.run(["curl", "-sS", "--noproxy", "*", "--max-time", "600", "-H",
                          f"Content-Type: multipart/form-data; boundary={boundary}", "-H", "Expect:",
                          "--data-binary", f"@{body_path}", "-w", "\n%{http_code}",
                          f"http://127.0.0.1:{port}/api/upload"], capture_output=True, text=True)
    times.append(time.monotonic() - start)
    text, _, status = out.stdout.rpartition("\n")
    try:
        answer = json.loads(text)
    except ValueError:
        answer = {}
    if status != "200" or answer.get("success") is not True or answer.get("count") != files:
        failures.append(f"request {n + 1}: status {status}, count {answer.get('count')}, "
                        f"reason {answer.get('reason')}")
    print(f"request {n + 1:2d}: {times[-1]:.3f} s", flush=True)

stored = len([name for name in os.listdir(save) if name.startswith("dup")])
if stored != files * requests:
    failures.append(f"{stored} files stored, expected {files * requests}")
ratio = times[-1] / times[0]
print(f"name search: first request {times[0]:.3f} s, last {times[-1]:.3f} s, "
      f"last/first {ratio:.2f}x (target <= 2x); {stored} files stored")
if ratio > 2:
    failures.append(f"last/first {ratio:.2f}x is over 2x")
for f in failures:
    print("FAIL -", f)
sys.exit(1 if failures else 0)
PY
status=$?
e2e_stop
exit $status
