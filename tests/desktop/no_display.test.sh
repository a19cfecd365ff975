#!/usr/bin/env bash
# Without a display the window cannot open: the program says so on standard
# error in one "Error: " line (no log time stamp), starts no server and exits 0.
set -uo pipefail
parlix=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" XDG_CONFIG_HOME="$work/config" \
  "$parlix" >"$work/out" 2>"$work/err"
rc=$?
fail() {
  echo "FAIL: $*" >&2
  sed 's/^/  stderr: /' "$work/err" >&2
  exit 1
}
((rc == 0)) || fail "exit status $rc, want 0"
grep -qE '^Error: .+' "$work/err" || fail "no 'Error: ' line"
[[ $(grep -c '^Error: ' "$work/err") == 1 ]] || fail "more than one 'Error: ' line"
! grep -q 'HTTP server starting' "$work/err" || fail "the server was started"
[[ ! -s $work/out ]] || fail "unexpected standard output"
echo "ok: $(grep '^Error: ' "$work/err")"
