#!/usr/bin/env bash
# parlix --no-window --key on an 80×24 terminal (tmux): the code with the
# key decodes from the screen at start and, after 20 uploads, once Enter has
# shown it again; the address is never cut; where standard error is the same
# terminal, the screen holds one short line per file and no routine log line,
# while standard error sent elsewhere keeps every log line.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
here=$(dirname "${BASH_SOURCE[0]}")

e2e_net_lan
socket=$E2E_TMP/tmux.sock
tmux_() { tmux -S "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null; _e2e_cleanup' EXIT

start_parlix() { # <session> <port> [redirection]
  tmux_ new-session -d -s "$1" -x 80 -y 24 \
    "env HOME='$E2E_HOME' XDG_CONFIG_HOME='$E2E_CONFIG_HOME' LC_ALL= LANG=ja_JP.UTF-8 TERM=screen '$PARLIX_BIN' --no-window --key --port $2 ${3:-}; sleep 600"
}
pane() { tmux_ capture-pane -p -t "$1"; }
last_line() { pane "$1" | tail -n1 | sed 's/ *$//'; }
address_re='^http://192\.168\.77\.1:18091/upload\?lang=ja&k=[0-9a-f]{32}$'
# "Upload address: " and the address take more than 80 columns: the address
# alone is pinned, whole.
address_pinned() { last_line main | grep -qE "$address_re"; }

start_parlix main 18091
e2e_check "the whole address is pinned to the last line" e2e_wait_for address_pinned || e2e_finish
url=$(last_line main)
key=${url##*&k=}
screen=$(pane main)
e2e_check_eq "at start the code with the key decodes from the screen" "$url" "$(python3 "$here/qr_decode.py" <<<"$screen")"
e2e_check "the address stands whole on a line of its own" grep -qxF "  $url" <<<"$screen"
e2e_check "no routine log line at start" bash -c "! grep -E '^[0-9]{4}/[0-9]{2}/[0-9]{2} ' <<<'$screen'"

# With PARLIX_SHOT_DIR set, the pane is kept there as text and, where
# pango-view is at hand, drawn to a PNG (one line per row, the code's halves
# touching), from which the code must decode too.
keep_shot() { # <name> <pane text> [decodes]
  [[ -n ${PARLIX_SHOT_DIR:-} ]] || return 0
  printf '%s\n' "$2" >"$PARLIX_SHOT_DIR/$1.txt"
  command -v pango-view >/dev/null || return 0
  pango-view -q --font="DejaVu Sans Mono 14" --background=black --foreground='#e0e0e0' --margin=10 \
    --line-spacing=1 -o "$PARLIX_SHOT_DIR/$1.png" "$PARLIX_SHOT_DIR/$1.txt" 2>/dev/null
  if [[ -n ${3:-} ]]; then
    e2e_check_eq "the code decodes from the drawn screen" "$url" "$(zbarimg -q --raw "$PARLIX_SHOT_DIR/$1.png")"
  fi
}

base=http://127.0.0.1:18091
for i in $(seq -w 1 20); do
  head -c $((2000 + 10#$i)) /dev/urandom >"$E2E_TMP/file$i.bin"
  curl -sS --noproxy '*' -o /dev/null -H "X-Parlix-Key: $key" -F "files=@$E2E_TMP/file$i.bin" "$base/api/upload" ||
    e2e_check "upload $i" false
done
last_shown() { pane main | grep -q 'Saved file20\.bin'; }
e2e_check "the last file's line is shown" e2e_wait_for last_shown
screen=$(pane main)
e2e_check_eq "one short line per file" 20 "$(grep -cE '^Saved file[0-9]{2}\.bin \([0-9.]+ KB\) *$' <<<"$screen")"
e2e_check "no timestamped log line among them" bash -c "! grep -E '^[0-9]{4}/[0-9]{2}/[0-9]{2} ' <<<'$screen'"
e2e_check_eq "the address stays pinned, whole" "$url" "$(tail -n1 <<<"$screen" | sed 's/ *$//')"
keep_shot terminal-after-20-uploads "$screen"

tmux_ send-keys -t main Enter
# Shown again below the files' lines, the code whole on the screen.
shown_again() {
  local s
  s=$(pane main)
  awk '/Saved file20\.bin/ { saved = NR } /^Press Enter to show the code again/ { offer = NR }
       END { exit !(offer > saved) }' <<<"$s" && [[ $(python3 "$here/qr_decode.py" <<<"$s") == "$url" ]]
}
e2e_check "after Enter the code with the key decodes from the screen" e2e_wait_for shown_again
screen=$(pane main)
e2e_check "the address stands whole on a line of its own" grep -qxF "  $url" <<<"$screen"
e2e_check "the whole code is in view" bash -c "python3 '$here/qr_decode.py' <<<'$screen' >/dev/null"
e2e_check_eq "the address stays pinned, whole" "$url" "$(tail -n1 <<<"$screen" | sed 's/ *$//')"
keep_shot terminal-after-20-uploads-enter "$screen" decodes

tmux_ send-keys -t main C-c
stopped() { ! curl -s --noproxy '*' -o /dev/null "$base/upload"; }
e2e_check "Ctrl+C stops parlix" e2e_wait_for stopped
footer_gone() { [[ $(last_line main) != "$url" ]]; }
e2e_check "the pinned address goes with parlix" e2e_wait_for footer_gone

# Standard error elsewhere: every log line goes there, none to the screen.
start_parlix other 18092 "2>'$E2E_TMP/stderr.log'"
pinned_other() { last_line other | grep -qE '^http://192\.168\.77\.1:18092/'; }
e2e_check "parlix starts with standard error in a file" e2e_wait_for pinned_other || e2e_finish
key2=$(last_line other | sed 's/.*&k=//')
head -c 3000 /dev/urandom >"$E2E_TMP/apart.bin"
curl -sS --noproxy '*' -o /dev/null -H "X-Parlix-Key: $key2" -F "files=@$E2E_TMP/apart.bin" "http://127.0.0.1:18092/api/upload"
apart_logged() { grep -q 'File saved: .*apart\.bin' "$E2E_TMP/stderr.log"; }
e2e_check "the routine log lines go to standard error" e2e_wait_for apart_logged
apart_shown() { pane other | grep -q 'Saved apart\.bin'; }
e2e_check "the short line goes to the screen" e2e_wait_for apart_shown
e2e_check "no log line on the screen" bash -c "! tmux -S '$socket' capture-pane -p -t other | grep -E '^[0-9]{4}/[0-9]{2}/[0-9]{2} '"
e2e_finish
