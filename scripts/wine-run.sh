#!/usr/bin/env bash
# wine-run.sh <wine prefix> <program.exe> [arguments...]
#
# Runs a Windows program under Debian's Wine in the given prefix, which is
# made on first use (under a lock, so that tests started side by side share
# one). Wine's own diagnostics are off unless WINEDEBUG says otherwise. The
# windows build's CTest runs every test program through this script.
set -euo pipefail
prefix=${1:?usage: wine-run.sh PREFIX PROGRAM [ARGS...]}
shift
wine=/usr/lib/wine/wine64
[[ -x $wine ]] || wine=$(command -v wine64 || command -v wine || true)
if [[ -z $wine ]]; then
  echo "wine-run: Wine is not installed (scripts/install-deps.sh windows)" >&2
  exit 127
fi
export WINEPREFIX=$prefix
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs .NET or the HTML engine, and asking for
# them would stop a fresh prefix at a download prompt.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [[ ! -f $prefix/system.reg ]]; then
  mkdir -p "$(dirname "$prefix")"
  (
    flock 9
    if [[ ! -f $prefix/system.reg ]]; then
      "$wine" wineboot --init >/dev/null 2>&1
      "$(dirname "$wine")/wineserver" --wait 2>/dev/null || true
    fi
  ) 9>"$prefix.lock"
fi
exec "$wine" "$@"
