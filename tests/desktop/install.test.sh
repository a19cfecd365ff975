#!/usr/bin/env bash
# `cmake --install` puts the program, its menu entry and its icons in place,
# and the installed program reports its version.
set -euo pipefail
build=${PARLIX_BUILD_DIR:?set by CTest}
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$prefix" >/dev/null

[[ -x $prefix/bin/parlix ]] || fail "bin/parlix missing"
[[ $("$prefix/bin/parlix" --version) == "Parlix 1.0.0" ]] || fail "--version: $("$prefix/bin/parlix" --version)"

desktop=$prefix/share/applications/parlix.desktop
[[ -f $desktop ]] || fail "parlix.desktop missing"
for line in '[Desktop Entry]' 'Type=Application' 'Name=Parlix' 'Exec=parlix' 'Icon=parlix' 'Terminal=false' \
  'StartupWMClass=parlix'; do
  grep -qxF "$line" "$desktop" || fail "parlix.desktop lacks $line"
done

for size in 16 32 48 64 128 256; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/parlix.png
  [[ -f $png ]] || fail "icon ${size}x${size} missing"
  got=$(identify -format '%wx%h' "$png")
  [[ $got == "${size}x${size}" ]] || fail "icon ${size}x${size} is $got"
done
[[ -f $prefix/share/icons/hicolor/scalable/apps/parlix.svg ]] || fail "scalable icon missing"
echo "ok: installed under a temporary prefix"
