#!/usr/bin/env bash
# Hidden temporary files on a file system without unnamed ones (FAT, exFAT,
# network shares; here O_TMPFILE is refused by a preloaded shim): a parlix
# killed with -9 mid-upload leaves its ".parlix-XXXXXX.part" behind, and the
# next start removes it; a file that another live parlix is still writing is
# kept, and that upload completes.
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

save=$E2E_TMP/save
files=$E2E_TMP/files
mkdir -p "$files" "$save"
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\",\"compressImages\":false,\"imageQuality\":80,\"keepOriginal\":false}"
e2e_net_lan

# openat(..., O_TMPFILE) fails as on a file system that lacks it.
shim=$E2E_TMP/no_tmpfile.so
# Under AddressSanitizer the shim loads before the sanitizer's runtime, which
# the runtime would refuse; its order does not matter to what is checked here.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}verify_asan_link_order=0"
cat >"$E2E_TMP/no_tmpfile.c" <<'C'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>

static int refuse(int flags) { return (flags & O_TMPFILE) == O_TMPFILE; }

#define WRAP(name)                                                       \
  int name(int dirfd, const char* path, int flags, ...) {                \
    static int (*real)(int, const char*, int, ...);                      \
    mode_t mode = 0;                                                     \
    if (flags & (O_CREAT | O_TMPFILE)) {                                 \
      va_list ap;                                                        \
      va_start(ap, flags);                                               \
      mode = va_arg(ap, mode_t);                                         \
      va_end(ap);                                                        \
    }                                                                    \
    if (refuse(flags)) {                                                 \
      errno = EOPNOTSUPP;                                                \
      return -1;                                                         \
    }                                                                    \
    if (!real) real = (int (*)(int, const char*, int, ...))dlsym(RTLD_NEXT, #name); \
    return real(dirfd, path, flags, mode);                               \
  }
WRAP(openat)
WRAP(openat64)
C
e2e_check "the shim builds" cc -shared -fPIC -o "$shim" "$E2E_TMP/no_tmpfile.c" -ldl || e2e_finish

hidden_files() { find "$save" -maxdepth 1 -name '.parlix-*.part' -printf '%f\n' | sort; }
hidden_has_content() { [[ -n $(find "$save" -maxdepth 1 -name '.parlix-*.part' -size +0) ]]; }
wait_hidden() { e2e_wait_for hidden_has_content; }

head -c $((3 << 20)) /dev/urandom >"$files/slow.bin"
LD_PRELOAD=$shim e2e_check "first parlix starts" e2e_start || e2e_finish
first_pid=$E2E_PID
first_base=$E2E_BASE
# About six seconds of body at 512 KiB/s.
curl -sS --noproxy '*' --max-time 300 --limit-rate 512K -o "$E2E_TMP/slow.out" -w '%{http_code}' \
  -F "files=@$files/slow.bin" "$first_base/api/upload" >"$E2E_TMP/slow.code" 2>/dev/null &
slow_curl=$!
e2e_check "the upload is written under a hidden name" wait_hidden
# The client holds still meanwhile, so that the upload is still arriving
# however long the second start takes.
kill -STOP "$slow_curl"
live=$(hidden_files)

# A second parlix on the same folder sweeps it at start and keeps the file
# the first one holds.
LD_PRELOAD=$shim e2e_check "second parlix starts" e2e_start
e2e_check_eq "a live upload's file is kept" "$live" "$(hidden_files)"
kill -CONT "$slow_curl"
e2e_stop TERM
E2E_PID=$first_pid
wait "$slow_curl"
e2e_check_eq "the live upload completes" 200 "$(cat "$E2E_TMP/slow.code")"
e2e_check "and is stored whole" cmp -s "$files/slow.bin" "$save/slow.bin"
e2e_check_eq "no hidden file is left" "" "$(hidden_files)"

# Killed with -9 in the middle of an upload: the hidden file stays.
curl -sS --noproxy '*' --max-time 300 --limit-rate 512K -o /dev/null \
  -F "files=@$files/slow.bin" "$first_base/api/upload" 2>/dev/null &
slow_curl=$!
e2e_check "the next upload is written under a hidden name" wait_hidden
kill -STOP "$slow_curl"
e2e_stop KILL
kill -CONT "$slow_curl"
wait "$slow_curl"
left=$(hidden_files)
e2e_check "the killed upload left its file" test -n "$left"

# The next start removes it.
LD_PRELOAD=$shim e2e_check "parlix starts again" e2e_start || e2e_finish
e2e_check_eq "the leftover is removed at start" "" "$(hidden_files)"
e2e_check_log "the removal is logged" "Removed 1 stale temporary file\(s\) from $save\$"
e2e_check_eq "uploads work after it" 200 "$(e2e_http_code /api/upload -F "files=@$files/slow.bin")"
e2e_check "the new upload is stored" cmp -s "$files/slow.bin" "$save/slow (1).bin"
e2e_stop TERM

e2e_finish
