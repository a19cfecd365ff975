#!/usr/bin/env bash
# Installs what Parlix needs on Debian 12, for one use:
#   install-deps.sh run     build and run (the default)
#   install-deps.sh check   the above, plus what `make check` uses: the unit
#                           test libraries, clang-format and the tools that
#                           make test images
#   install-deps.sh test    the above, plus what `make test` adds: the
#                           end-to-end, window and browser tests' tools
#                           (network namespaces, Xvfb, Chromium, curl, zbar)
#   install-deps.sh ci      the above, plus what `make ci` adds: clang (the
#                           fuzzers, sanitizer runtimes), clang-tidy, and the
#                           Windows build's tools (its libraries are a step
#                           of the ci run)
#   install-deps.sh tidy    the above for check, plus clang-tidy (make tidy)
#   install-deps.sh bench   the above for run, plus the benchmarks' tools
#   install-deps.sh windows the above for run, plus the Windows build: the
#                           mingw-w64 cross compiler, Wine, and the Windows
#                           libraries built from Debian's source packages into
#                           build/windows-deps/ (scripts/windows-deps.sh)
# Idempotent: packages already present are skipped without touching apt,
# and npm ci runs only when the lock file changed since the last install.
# Nothing here installs a system service: the page benchmark's reference
# server is a small program of ours that the benchmark compiles and starts.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
profile=${1:-run}

run_packages=(
  # build
  g++ cmake ninja-build pkg-config make git
  # libraries
  libboost1.81-dev libjpeg62-turbo-dev libpng-dev libwebp-dev
  # HEIC decoding: libheif reads the file, libde265 decodes the HEVC picture
  # (driven directly, with worker threads)
  libheif-dev libde265-dev
  libfmt-dev libqrcodegencpp-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  # runtime of the window
  libgl1-mesa-dri libegl-mesa0 fonts-noto-cjk
)
check_packages=(
  # unit tests, style; python3 reads the test reports
  libgtest-dev libgmock-dev clang-format python3
  # the settings decoder's fuzz target checks its verdicts against nlohmann-json
  nlohmann-json3-dev
  # test images made at test time (heif-enc, cjpeg, cwebp, convert)
  libheif-examples libjpeg-turbo-progs webp imagemagick
)
test_packages=(
  # end-to-end, window and browser tests
  curl iproute2 util-linux procps xvfb xauth dbus x11-utils zbar-tools chromium
)
ci_packages=(
  # fuzzing (clang's libFuzzer and sanitizer runtimes) and clang-tidy
  clang libclang-rt-14-dev clang-tidy
)
bench_packages=(
  # load generator; benchmark library
  wrk libbenchmark-dev
  # process benchmarks: private network namespace, the window under Xvfb
  curl iproute2 util-linux procps python3 xvfb xauth dbus
  # the window benchmark's QR watcher and its reference page
  libzbar-dev libx11-dev qrencode
  # reference HEIC decoder of the recompression benchmark (heif-convert)
  libheif-examples
)
windows_packages=(
  # the cross compiler (POSIX threads: std::thread), its resource compiler;
  # libjpeg-turbo's SIMD code; zlib for Windows
  g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nasm libz-mingw-w64-dev
  # the other libraries come as Debian source packages (apt-get source)
  dpkg-dev
  # the tests run the Windows build under Wine; make windows packs a zip
  wine64 zip
)
# npm projects to install, relative to the repository: the window UI and the
# upload page's script are built into the executable, so every profile needs
# them.
npm_dirs=(frontend upload-page)

packages=("${run_packages[@]}")
case $profile in
  run) ;;
  check) packages+=("${check_packages[@]}") ;;
  tidy) packages+=("${check_packages[@]}" clang-tidy) ;;
  test)
    packages+=("${check_packages[@]}" "${test_packages[@]}")
    npm_dirs+=(tests/browser)
    ;;
  ci)
    packages+=("${check_packages[@]}" "${test_packages[@]}" "${ci_packages[@]}" "${windows_packages[@]}")
    npm_dirs+=(tests/browser)
    ;;
  bench)
    packages+=("${bench_packages[@]}")
    # the reference server of the resumable-upload benchmark
    npm_dirs+=(bench/tus)
    ;;
  windows) packages+=("${windows_packages[@]}") ;;
  *)
    echo "usage: install-deps.sh [run|check|test|ci|tidy|bench|windows]" >&2
    exit 2
    ;;
esac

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

# npm packages, only when a lock file is newer than the last install.
for dir in "${npm_dirs[@]}"; do
  if [[ -f "$root/$dir/package-lock.json" ]]; then
    stamp="$root/$dir/node_modules/.parlix-installed"
    if [[ ! -f "$stamp" || "$root/$dir/package-lock.json" -nt "$stamp" ]]; then
      (cd "$root/$dir" && npm ci --no-audit --no-fund --loglevel=error)
      touch "$stamp"
    fi
  fi
done

# The Windows build's libraries, built once per Debian version. For ci they
# are a step of the test run instead (scripts/run-tests.sh), which builds them
# side by side with the other builds.
if [[ $profile == windows ]]; then
  bash "$root/scripts/windows-deps.sh"
fi
