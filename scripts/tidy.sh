#!/usr/bin/env bash
# Runs clang-tidy (checks in .clang-tidy, where every warning is an error) with
# the compile commands of a build (build/debug/compile_commands.json by
# default; `make build` makes it). Files generated into the build folder (the
# embedded page and window bytes) are not checked. Fails when clang-tidy
# reports anything.
#
#   tidy.sh [BUILD]        the sources of src/ that differ from main (where
#                          this branch left it, plus changes not committed
#                          yet); a changed header brings in the source file
#                          of the same name
#   tidy.sh --all [BUILD]  every source file of src/
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"
all=0
if [[ ${1:-} == --all ]]; then
  all=1
  shift
fi
build=${1:-$root/build/debug}
if [[ ! -f $build/compile_commands.json ]]; then
  echo "tidy: $build/compile_commands.json is missing; build the debug preset first" >&2
  exit 1
fi
# Both patterns are matched against absolute paths: the sources to check, and
# the headers whose warnings count (not those generated into the build folder).
escaped_root=$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$root")
src_dir="^$escaped_root/src/"
if ((all)); then
  exec run-clang-tidy -quiet -j "$(nproc)" -p "$build" -header-filter "$src_dir" "$src_dir.*\\.cpp\$"
fi

base=
for ref in origin/main main; do
  if git rev-parse -q --verify "$ref" >/dev/null; then
    base=$(git merge-base HEAD "$ref")
    break
  fi
done
if [[ -z $base ]]; then
  echo "tidy: no main branch to compare with; use tidy.sh --all" >&2
  exit 1
fi
declare -A chosen=()
while IFS= read -r f; do
  case $f in
    *.cpp) [[ -f $f ]] && chosen[$f]=1 ;;
    *.h) [[ -f ${f%.h}.cpp ]] && chosen[${f%.h}.cpp]=1 ;;
  esac
done < <({
  git diff --name-only "$base" -- src/
  git ls-files --others --exclude-standard -- src/
} | sort -u)
if ((${#chosen[@]} == 0)); then
  echo "tidy: no source file of src/ differs from main"
  exit 0
fi
# Only the files the build compiles (a *_win.cpp is not in a Linux build).
files=()
for f in "${!chosen[@]}"; do
  grep -qF "\"file\": \"$root/$f\"" "$build/compile_commands.json" && files+=("$escaped_root/$(sed 's/[][\.*^$+?(){}|]/\\&/g' <<<"$f")")
done
if ((${#files[@]} == 0)); then
  echo "tidy: the changed sources are not part of this build"
  exit 0
fi
echo "tidy: ${#files[@]} changed source file(s)"
pattern="^($(
  IFS='|'
  echo "${files[*]}"
))\$"
exec run-clang-tidy -quiet -j "$(nproc)" -p "$build" -header-filter "$src_dir" "$pattern"
