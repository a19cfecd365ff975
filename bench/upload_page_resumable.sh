#!/usr/bin/env bash
# The upload page's resumable uploads against the multipart post it replaced:
# one large file (1 GiB by default) sent through the page in headless
# Chromium over the private network namespace, against the same file posted
# to /api/upload from the same page (bench/upload_page_resumable.mjs).
# Prints multipart time / resumable time (target: at least 0.8x).
#
#   bash bench/upload_page_resumable.sh [PATH_TO_PARLIX] [ROUNDS]
# Default: build/release/src/parlix, 3 rounds; BENCH_PAGE_MIB sets the file
# size in MiB (default 1024). Needs `scripts/install-deps.sh test`
# (playwright-core in tests/browser/node_modules, Chromium).
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
bin=${1:-$root/build/release/src/parlix}
rounds=${2:-3}
if [[ ! -x $bin ]]; then
  echo "upload_page_resumable bench: $bin not found; build it first (make release)" >&2
  exit 1
fi
if [[ ! -d $root/tests/browser/node_modules/playwright-core ]]; then
  echo "upload_page_resumable bench: playwright-core is missing; run scripts/install-deps.sh test" >&2
  exit 1
fi
source "$root/tests/e2e/lib.sh" "$bin" "$rounds"
e2e_net_lan || exit 1

save=$E2E_TMP/save
mkdir -p "$save"
e2e_write_config "{\"saveDir\":\"$save\",\"lang\":\"en\",\"compressImages\":false}"
e2e_start || exit 1

file=$E2E_TMP/big.bin
head -c "$((${BENCH_PAGE_MIB:-1024} * 1048576))" /dev/urandom >"$file"
node "$root/bench/upload_page_resumable.mjs" "$E2E_LAN_BASE" "$file" "$save" "$rounds"
status=$?
e2e_stop
exit $status
