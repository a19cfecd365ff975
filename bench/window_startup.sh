#!/usr/bin/env bash
# Window start-up: the time from exec to the first paint that shows the QR
# code (what the user waits for), the time to the page's first call through
# the bridge, and the peak resident memory (VmHWM) of the window process and
# of WebKit's web process, each the median of several runs under Xvfb.
#
# The QR code is seen by bench/qr_paint_watch.cpp, which grabs the screen
# over and over and reads it with zbar; it starts watching before the
# program is started, and the same watcher times both programs.
#
# Reference, measured in the same run with runs interleaved so that both see
# the same machine load: bench/window_startup_reference.cpp, a bare WebKitGTK
# window showing a static page with a QR code of an upload address of the
# same length (made by qrencode) whose script posts a message at once (built
# here with the system compiler). The prototype's figures on an idle machine
# (1.06 s to first paint, 152 MB for the UI process) are printed beside them.
#
# Usage: bench/window_startup.sh [parlix-binary] [runs]
# Default binary: build/release/src/parlix. Runs in a private network
# namespace (the server starts on a veth wlan0, 192.168.77.1/24) with a fresh
# home folder per run; needs root for the namespace.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
parlix=$(readlink -f "${1:-$root/build/release/src/parlix}")
runs=${2:-7}
readonly proto_first_call_ms=1060 proto_ui_rss_mb=152

case ${PARLIX_BENCH_STAGE:-outer} in
outer)
  [[ -x $parlix ]] || {
    echo "no parlix binary at $parlix (make release)" >&2
    exit 1
  }
  PARLIX_BENCH_STAGE=netns exec unshare -n bash "${BASH_SOURCE[0]}" "$parlix" "$runs"
  ;;
netns)
  ip link set lo up
  ip link add wlan0 type veth peer name wlan0peer
  ip addr add 192.168.77.1/24 dev wlan0
  ip link set wlan0 up
  ip link set wlan0peer up
  PARLIX_BENCH_STAGE=x exec xvfb-run -a -n $((200 + RANDOM % 600)) -s "-screen 0 1280x1024x24" \
    dbus-run-session -- bash "${BASH_SOURCE[0]}" "$parlix" "$runs"
  ;;
x) ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

vmhwm_kb() { awk '/^VmHWM:/ {print $2}' "/proc/$1/status" 2>/dev/null || echo 0; }
median() { sort -n | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : int((v[NR / 2] + v[NR / 2 + 1]) / 2)}'; }

# One run of a program: prints "<ms to first call> <UI peak kB> <web process
# peak kB> <ms to the QR code on screen>".
one_run() {
  local prog=$1 home=$work/home.$2 fifo=$work/err.$2 seen=$work/qr.$2 pid watcher first="" start now line web qr
  shift 2
  mkdir -p "$home"
  mkfifo "$fifo"
  "$work/qr-watch" 60 >"$seen" &
  watcher=$!
  until grep -q '^ready' "$seen" 2>/dev/null; do sleep 0.01; done
  start=${EPOCHREALTIME/./}
  HOME=$home XDG_CONFIG_HOME=$home/.config PARLIX_DEBUG_BRIDGE=1 "$prog" "$@" 2>"$fifo" &
  pid=$!
  exec {fd}<"$fifo"
  while IFS= read -r -t 60 line <&"$fd"; do
    if [[ $line == *"bridge: "* ]]; then
      now=${EPOCHREALTIME/./}
      first=$(((now - start) / 1000))
      break
    fi
  done
  qr=""
  if wait "$watcher"; then qr=$((($(awk 'NR == 2 {print $1}' "$seen") - start) / 1000)); fi
  # Let the page settle (the server's start, one more poll) before reading
  # the peaks, then close the window.
  sleep 6
  web=0
  for child in $(pgrep -P "$pid" -f WebKitWebProcess || true); do web=$(vmhwm_kb "$child"); done
  local ui
  ui=$(vmhwm_kb "$pid")
  kill -TERM "$pid" 2>/dev/null || true
  cat <&"$fd" >/dev/null &
  wait "$pid" 2>/dev/null || true
  exec {fd}<&-
  [[ -n $first && -n $qr ]] || {
    echo "run of $prog: the page made no call or showed no QR code within 60 s" >&2
    return 1
  }
  echo "$first $ui $web $qr"
}

: >"$work/results"
: >"$work/reference"
c++ -O2 -std=c++20 "$root/bench/window_startup_reference.cpp" -o "$work/reference-window" \
  $(pkg-config --cflags --libs webkit2gtk-4.1)
c++ -O2 -std=c++20 "$root/bench/qr_paint_watch.cpp" -o "$work/qr-watch" $(pkg-config --cflags --libs zbar x11)
# The reference page: the QR code of an address as long as Parlix's, as large
# as Parlix draws it, on a page that posts its message at once.
{
  echo '<!doctype html><html><body style="margin:0;background:#0f172a">'
  echo '<div style="margin:120px auto;width:180px;background:#fff">'
  qrencode -t SVG -l M -m 0 -s 6 -o - "http://192.168.77.1:54321/upload?lang=ja" | sed '1d'
  echo '</div><script>window.webkit.messageHandlers.ref.postMessage("x")</script></body></html>'
} >"$work/reference.html"
for i in $(seq 1 "$runs"); do
  ref=$(one_run "$work/reference-window" "r$i" "$work/reference.html")
  echo "$ref" >>"$work/reference"
  r=$(one_run "$parlix" "$i")
  echo "$r" >>"$work/results"
  echo "run $i: QR code on screen $(awk '{print $4}' <<<"$r") ms (reference $(awk '{print $4}' <<<"$ref") ms)," \
    "first call ${r%% *} ms (reference ${ref%% *} ms)," \
    "window process peak $(awk '{printf "%.1f", $2 / 1024}' <<<"$r") MB" \
    "(reference $(awk '{printf "%.1f", $2 / 1024}' <<<"$ref") MB)," \
    "web process peak $(awk '{printf "%.1f", $3 / 1024}' <<<"$r") MB"
done

col() { awk -v c="$1" '{print $c}' "$2" | median; }
first=$(col 1 "$work/results")
ui=$(col 2 "$work/results")
web=$(col 3 "$work/results")
ref_first=$(col 1 "$work/reference")
ref_ui=$(col 2 "$work/reference")
ref_web=$(col 3 "$work/reference")
qr=$(col 4 "$work/results")
ref_qr=$(col 4 "$work/reference")
echo
echo "window start-up, median of $runs runs, WebKitGTK $(pkg-config --modversion webkit2gtk-4.1)"
awk -v v="$qr" -v r="$ref_qr" 'BEGIN {
  printf "  exec to QR code on screen:  %5d ms  reference %5d ms  ratio %.2f   (target 1.10)\n", v, r, v / r }'
awk -v v="$first" -v r="$ref_first" -v p="$proto_first_call_ms" 'BEGIN {
  printf "  exec to first bridge call:  %5d ms  reference %5d ms  ratio %.2f   (prototype %d ms to first paint)\n", v, r, v / r, p }'
awk -v v="$ui" -v r="$ref_ui" -v p="$proto_ui_rss_mb" 'BEGIN {
  printf "  peak RSS, window process:  %6.1f MB  reference %6.1f MB  ratio %.2f   (prototype %d MB)\n", v / 1024, r / 1024, v / r, p }'
awk -v v="$web" -v r="$ref_web" 'BEGIN {
  printf "  peak RSS, web process:     %6.1f MB  reference %6.1f MB  ratio %.2f   (prototype 241 MB)\n", v / 1024, r / 1024, v / r }'
