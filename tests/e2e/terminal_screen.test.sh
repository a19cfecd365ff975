#!/usr/bin/env bash
# parlix --no-window on an 80×24 terminal (tmux): after three uploads the
# upload address is still on the screen, each file has one short line, a
# file in flight a live line, and Enter shows the code again.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

e2e_net_lan
socket=$E2E_TMP/tmux.sock
tmux_() { tmux -S "$socket" "$@"; }
trap 'tmux_ kill-server 2>/dev/null; _e2e_cleanup' EXIT

tmux_ new-session -d -x 80 -y 24 \
  "env HOME='$E2E_HOME' XDG_CONFIG_HOME='$E2E_CONFIG_HOME' LC_ALL= LANG=ja_JP.UTF-8 TERM=screen '$PARLIX_BIN' --no-window --port 18090; sleep 60"
base=http://127.0.0.1:18090
address="Upload address: http://192.168.77.1:18090/upload?lang=ja"
last_line() { tmux_ capture-pane -p | tail -n1 | sed 's/ *$//'; }
address_pinned() { [[ $(last_line) == "$address" ]]; }
# The uploads wait for the address on the last line: parlix serves before it
# shows the address, and lines printed before it would scroll away.
e2e_check "the address is pinned to the last line" e2e_wait_for address_pinned || e2e_finish

for name in one two three; do
  head -c 3000 /dev/urandom >"$E2E_TMP/$name.bin"
  e2e_check "upload $name" curl -sS --noproxy '*' -o /dev/null -F "files=@$E2E_TMP/$name.bin" "$base/api/upload"
done
# Each file's line is printed once it is stored, which may follow the answer.
three_shown() { tmux_ capture-pane -p | grep -q 'Saved three\.bin'; }
e2e_check "the last file's line is shown" e2e_wait_for three_shown
screen=$(tmux_ capture-pane -p)
e2e_check_eq "the last line holds the address" "$address" "$(tail -n1 <<<"$screen" | sed 's/ *$//')"
e2e_check_contains "one short line per file" "$screen" "Saved three.bin (2.9 KB)"
e2e_check "no raw event lines" bash -c "! grep -q 'upload:completed' <<<'$screen'"
e2e_check_eq "the screen is 24 lines" 24 "$(wc -l <<<"$screen")"

# A file in flight has one live line at the bottom (log lines pass above it),
# rewritten in place while it arrives (at most 79 columns), and gone once the
# file is stored.
head -c $((600 * 1024)) /dev/urandom >"$E2E_TMP/slow.bin"
iphone='Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.5 Mobile/15E148 Safari/604.1'
curl -sS --noproxy '*' -o /dev/null --limit-rate 100k -A "$iphone" -F "files=@$E2E_TMP/slow.bin" "$base/api/upload" &
slow=$!
live_line() {
  tmux_ capture-pane -p | grep -qE '^slow\.bin  [0-9.]+ KB of 600\.[0-9] KB  [0-9.]+ KB/s  [0-9]+ s left  iPhone · Safari *$'
}
e2e_check "a live line for the file in flight, above the address" e2e_wait_for live_line
first=$(tmux_ capture-pane -p | grep -c '^slow\.bin  ')
e2e_check_eq "one line for the file, however often it is updated" 1 "$first"
e2e_check "the live line fits 80 columns" bash -c "tmux -S '$socket' capture-pane -p | grep '^slow\.bin  ' | awk '{ if (length(\$0) > 79) exit 1 }'"
wait "$slow"
slow_saved() { tmux_ capture-pane -p | grep -q 'Saved slow\.bin (600\.0 KB)'; }
e2e_check "the stored file's line follows" e2e_wait_for slow_saved
no_live() { ! tmux_ capture-pane -p | grep -q '^slow\.bin  '; }
e2e_check "the live line is gone once the file is stored" e2e_wait_for no_live
e2e_check_eq "the address stays on the last line while files arrive" "$address" "$(last_line)"

tmux_ send-keys Enter
# Shown again: the offer to show the code again stands below the files'
# lines (which scroll away), and the address is pinned again.
shown_again() {
  tmux_ capture-pane -p | awk -v address="$address" '
    /Saved slow\.bin/ { saved = NR }
    /^Press Enter to show the code again/ { offer = NR }
    { last = $0 }
    END { sub(/ *$/, "", last); exit !(offer > saved && last == address) }'
}
e2e_check "Enter shows the address block again" e2e_wait_for shown_again
screen=$(tmux_ capture-pane -p)
e2e_check_contains "Enter shows the save folder again" "$screen" "Files are saved in: $E2E_SAVE_DIR"
e2e_check_eq "the address stays on the last line" "$address" "$(tail -n1 <<<"$screen" | sed 's/ *$//')"
printf '%s\n' "$screen" >"${PARLIX_SCREEN_OUT:-/dev/null}"

tmux_ send-keys C-c
stopped() { ! curl -s --noproxy '*' -o /dev/null "$base/upload"; }
e2e_check "Ctrl+C stops parlix" e2e_wait_for stopped
e2e_finish
