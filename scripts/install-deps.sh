#!/usr/bin/env bash
# Installs everything Parlix needs to build, run and test on Debian 12.
# Idempotent: packages already present are skipped without touching apt,
# and npm ci runs only when the lock file changed since the last install.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

packages=(
  # build
  g++ cmake ninja-build pkg-config make git
  # libraries
  libboost1.81-dev libjpeg62-turbo-dev libpng-dev libwebp-dev
  nlohmann-json3-dev libfmt-dev libqrcodegencpp-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # runtime of the window
  libgl1-mesa-dri libegl-mesa0 fonts-noto-cjk
  # unit tests, benchmarks, fuzzing, style
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  clang-format clang-tidy
  # end-to-end and desktop tests
  curl iproute2 util-linux procps xvfb xauth dbus x11-utils imagemagick zbar-tools
  chromium libjpeg-turbo-progs webp python3
  # benchmarks: load generator and a reference static-file server
  wrk nginx-light
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}" >&2
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  apt_opts=(-o DPkg::Lock::Timeout=600 -y --no-install-recommends)
  "${sudo[@]}" apt-get "${apt_opts[@]:0:2}" update -qq
  "${sudo[@]}" apt-get "${apt_opts[@]}" install -qq "${missing[@]}" >/dev/null
fi

# The window UI's build tools need Node.js 20.19 or newer, which Debian 12's own
# nodejs package (18) is not; the machines we build on carry a newer one.
if ! node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)' 2>/dev/null; then
  echo "install-deps: Node.js 20.19 or newer is needed (found: $(node --version 2>/dev/null || echo none))" >&2
  exit 1
fi

# npm packages (the window UI, the browser tests), only when a lock file is
# newer than the last install.
for dir in frontend tests/browser; do
  if [[ -f "$root/$dir/package-lock.json" ]]; then
    stamp="$root/$dir/node_modules/.parlix-installed"
    if [[ ! -f "$stamp" || "$root/$dir/package-lock.json" -nt "$stamp" ]]; then
      (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
      touch "$stamp"
    fi
  fi
done
