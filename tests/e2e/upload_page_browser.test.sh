#!/usr/bin/env bash
# The upload page's script in headless Chromium on a phone-sized touch screen:
# the page as the server's own code serves it (tests/tools/
# upload_page_render) behind a fake upload endpoint. upload_page_real_server.test.sh
# drives the page against parlix itself.
# Usage: upload_page_browser.test.sh <parlix>   (the executable is not needed here)
set -euo pipefail
src=${PARLIX_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
export PARLIX_SOURCE_DIR=$src
export PARLIX_BUILD_DIR=${PARLIX_BUILD_DIR:-$src/build/debug}
if [[ ! -d $src/tests/browser/node_modules/playwright-core ]]; then
  echo "playwright-core is not installed: run scripts/install-deps.sh" >&2
  exit 1
fi
exec node --test "$src/tests/browser/upload_page.test.mjs"
