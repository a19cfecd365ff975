#!/usr/bin/env bash
# The window view built from the current sources, driven in Debian's Chromium
# with a fake desktop bridge (tests/browser/window_view.test.mjs). The build
# goes to a private folder, so frontend/dist is neither needed nor touched.
set -euo pipefail

root=${PARLIX_SOURCE_DIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)}
for dir in frontend tests/browser; do
  if [[ ! -d $root/$dir/node_modules ]]; then
    echo "window_view_browser: $dir/node_modules is missing; run scripts/install-deps.sh" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$root/frontend" && npm run build --silent -- --outDir "$work/dist" --emptyOutDir --logLevel warn)

PARLIX_VIEW_DIST="$work/dist" PARLIX_ARTIFACTS_DIR="$root/test-artifacts" \
  node --test "$root/tests/browser/window_view.test.mjs"
