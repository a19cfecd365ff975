#!/usr/bin/env bash
# Requests per second for GET /upload?lang=en, measured with wrk, against
# a minimal static-file server serving the very same bytes, both over loopback in
# the same run. Prints both rates and their ratio (target: at least 0.5), once
# over kept-alive connections (as a phone's browser asks) and once with a new
# connection per request.
#
# The reference (bench/upload_page_reference.cpp, compiled by this script) is
# the least a static-file server does: one thread, epoll, the bytes held in
# memory, keep-alive; it runs from a temporary folder and stops with the script.
#
# Usage: bench/upload_page.sh [PARLIX]   (default: build/release/src/parlix)
# Environment:
#   PARLIX_BENCH_URL   bench a server that is already running at this page
#                      address instead of starting PARLIX
#   BENCH_SECONDS      length of each wrk run (default 5)
#   BENCH_CONNECTIONS  open connections (default 16)
#   BENCH_THREADS      wrk threads (default 1)
#
# Started as root, the benchmark runs in a private network namespace with a
# veth pair whose end wlan0 holds 192.168.77.1/24, so parlix finds a LAN address
# on any machine and nothing leaves the namespace.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
parlix=${1:-$root/build/release/src/parlix}
seconds=${BENCH_SECONDS:-5}
connections=${BENCH_CONNECTIONS:-16}
threads=${BENCH_THREADS:-1}

if [[ -z ${PARLIX_BENCH_URL:-} && -z ${PARLIX_BENCH_IN_NETNS:-} && $(id -u) -eq 0 ]] && command -v unshare >/dev/null; then
  exec env PARLIX_BENCH_IN_NETNS=1 unshare -n bash "${BASH_SOURCE[0]}" "$@"
fi
if [[ -n ${PARLIX_BENCH_IN_NETNS:-} ]]; then
  ip link set lo up
  ip link add wlan0 type veth peer name wlan0-peer
  ip addr add 192.168.77.1/24 dev wlan0
  ip link set wlan0-peer up
  ip link set wlan0 up
fi

for tool in wrk c++ curl python3; do
  if ! command -v "$tool" >/dev/null; then
    echo "upload_page bench: $tool is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

wait_for() { # wait_for URL PID
  for _ in $(seq 100); do
    curl -fsS -o /dev/null "$1" 2>/dev/null && return 0
    kill -0 "$2" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

# ---- the server under test
if [[ -n ${PARLIX_BENCH_URL:-} ]]; then
  url=$PARLIX_BENCH_URL
else
  if [[ ! -x $parlix ]]; then
    echo "upload_page bench: $parlix not found; build it first (make release)" >&2
    exit 1
  fi
  # Settings and save folder live in a throw-away home.
  mkdir -p "$work/home"
  HOME=$work/home XDG_CONFIG_HOME=$work/home/.config "$parlix" --no-window >"$work/parlix.out" 2>"$work/parlix.err" &
  pids+=($!)
  port=
  for _ in $(seq 100); do
    port=$(grep -aoE 'http://[^ /]+:[0-9]+/upload' "$work/parlix.out" | head -n 1 | sed -E 's#.*:([0-9]+)/upload#\1#' || true)
    [[ -n $port ]] && break
    kill -0 "${pids[0]}" 2>/dev/null || break
    sleep 0.1
  done
  if [[ -z $port ]]; then
    echo "upload_page bench: parlix printed no upload address" >&2
    cat "$work/parlix.out" "$work/parlix.err" >&2
    exit 1
  fi
  url="http://127.0.0.1:$port/upload?lang=en"
fi

# ---- the reference: bench/upload_page_reference.cpp serving the page's bytes
ref=$work/reference
mkdir -p "$ref"
curl -fsS "$url" -o "$ref/upload.html"
size=$(stat -c %s "$ref/upload.html")
c++ -O2 -std=c++20 "$root/bench/upload_page_reference.cpp" -o "$ref/server"
ref_port=$(free_port)
"$ref/server" "$ref/upload.html" "$ref_port" 2>"$ref/error.log" &
pids+=($!)
ref_url="http://127.0.0.1:$ref_port/upload.html"
if ! wait_for "$ref_url" "${pids[-1]}"; then
  echo "upload_page bench: the reference server did not start" >&2
  cat "$ref/error.log" >&2 || true
  exit 1
fi
if ! cmp -s "$ref/upload.html" <(curl -fsS "$ref_url"); then
  echo "upload_page bench: the reference serves other bytes" >&2
  exit 1
fi

# ---- measurements
# Requests per second of one wrk run; fails on socket errors or non-2xx answers.
rate() {
  local out
  out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" "$@")
  if grep -qE 'Non-2xx|Socket errors' <<<"$out"; then
    echo "upload_page bench: wrk saw errors:" >&2
    echo "$out" >&2
    return 1
  fi
  awk '/^Requests\/sec:/ {print $2}' <<<"$out"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v r="$1" 'BEGIN { print (r >= 0.5) ? "meets" : "BELOW" }'; }

parlix_keep=$(rate "$url")
ref_keep=$(rate "$ref_url")
parlix_close=$(rate -H 'Connection: close' "$url")
ref_close=$(rate -H 'Connection: close' "$ref_url")
keep_ratio=$(ratio "$parlix_keep" "$ref_keep")
close_ratio=$(ratio "$parlix_close" "$ref_close")

echo "upload page: ${size} bytes; wrk ${threads} thread(s), ${connections} connections, ${seconds} s per run"
printf '  kept-alive connections:     parlix %8.0f req/s, reference %8.0f req/s, ratio %s (%s the target of 0.5)\n' \
  "$parlix_keep" "$ref_keep" "$keep_ratio" "$(verdict "$keep_ratio")"
printf '  new connection per request: parlix %8.0f req/s, reference %8.0f req/s, ratio %s (%s the target of 0.5)\n' \
  "$parlix_close" "$ref_close" "$close_ratio" "$(verdict "$close_ratio")"
