#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy, where every warning is an error) on
# the program's sources in src/, with the compile commands of the debug build
# (build/debug/compile_commands.json; `make build` makes it). Files generated
# into the build folder (the embedded page and window bytes) are not checked.
# Fails when clang-tidy reports anything.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${1:-$root/build/debug}
if [[ ! -f $build/compile_commands.json ]]; then
  echo "tidy: $build/compile_commands.json is missing; build the debug preset first" >&2
  exit 1
fi
# Both patterns are matched against absolute paths: the sources to check, and
# the headers whose warnings count (not those generated into the build folder).
src_dir="^$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$root")/src/"
exec run-clang-tidy -quiet -j "$(nproc)" -p "$build" -header-filter "$src_dir" "$src_dir.*\\.cpp\$"
