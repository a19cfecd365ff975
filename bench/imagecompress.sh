#!/usr/bin/env bash
# Builds the recompression benchmark in the release preset and runs it. The
# benchmark times CompressImage against djpeg | cjpeg, dwebp | cjpeg and
# ImageMagick on generated inputs and prints ratios (ours / reference).
# Arguments are passed on: [--runs N] [--dir DIR].
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset release >/dev/null
cmake --build --preset release --target imagecompress_bench -j "$(nproc)" >/dev/null
exec ./build/release/bench/imagecompress_bench "$@"
