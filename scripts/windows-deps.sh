#!/usr/bin/env bash
# Builds the libraries of the Windows build from Debian's own source packages
# (apt-get source, Debian's patches applied), as static Release libraries for
# x86_64-w64-mingw32, into build/windows-deps/. Called by install-deps.sh.
#
# Each library lands in a folder of its own, named by its source package, its
# Debian version and a digest of the recipe's options: a library is built once
# and rebuilt only when Debian's version or the recipe changes. Only the
# libraries are built (no tools, documentation or tests). The folders of the
# current versions are listed in build/windows-deps/prefixes.cmake, which the
# toolchain file (cmake/mingw-w64-x86_64.cmake) reads.
#
# zlib comes ready-built from libz-mingw-w64-dev. The header-only part
# (Boost's Asio and Beast) is the host's Debian headers, reached through
# build/windows-deps/host-headers, a folder of links to just that tree.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps=$root/build/windows-deps
work=$deps/work
toolchain=$root/cmake/mingw-w64-x86_64.cmake
triplet=x86_64-w64-mingw32
jobs=$(nproc)
mkdir -p "$deps"

sudo=()
[[ $(id -u) -eq 0 ]] || sudo=(sudo)

# The deb-src entries: the suites of the machine's own Debian sources, in a
# sources file of ours next to Debian's.
ensure_source_index() {
  local ours=/etc/apt/sources.list.d/parlix-deb-src.sources
  local theirs=/etc/apt/sources.list.d/debian.sources
  local known
  known=$(apt-cache showsrc --only-source libwebp 2>/dev/null || true)
  [[ $known == *Version:* ]] && return 0
  if [[ ! -f $ours ]]; then
    if [[ ! -f $theirs ]]; then
      echo "windows-deps: $theirs not found; add deb-src entries for the machine's Debian suites" >&2
      exit 1
    fi
    echo "windows-deps: adding deb-src entries ($ours)" >&2
    sed 's/^Types:[[:space:]]*deb$/Types: deb-src/' "$theirs" | "${sudo[@]}" tee "$ours" >/dev/null
  fi
  "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
}

# source_versions <source package>: Debian's versions of it, newest first.
source_versions() {
  local versions=() v i
  while read -r v; do
    i=${#versions[@]}
    versions+=("$v")
    while ((i > 0)) && dpkg --compare-versions "$v" gt "${versions[i - 1]}"; do
      versions[i]=${versions[i - 1]}
      i=$((i - 1))
    done
    versions[i]=$v
  done < <(apt-cache showsrc --only-source "$1" | sed -n 's/^Version: //p' | sort -u)
  printf '%s\n' "${versions[@]}"
}

prefixes=()
export PARLIX_WINDOWS_PREFIXES=

# fetch <source package> <version> [upstream]: unpacks the source (Debian's
# patches applied) into a fresh folder under work/ and prints the path of its
# tree. With "upstream", a source whose Debian part cannot be downloaded is
# unpacked from its upstream tarball alone (apt has checked it against the
# .dsc), for recipes that need none of Debian's changes.
fetch() {
  local dir=$work/$1
  rm -rf "$dir"
  mkdir -p "$dir"
  if ! (cd "$dir" && apt-get source -qq --only-source "$1=$2" >"$dir.log" 2>&1); then
    [[ ${3:-} == upstream ]] || return 1
    local orig
    orig=$(find "$dir" -maxdepth 1 -name '*.orig.tar.*' | head -n1)
    [[ -n $orig ]] || return 1
    tar -xf "$orig" -C "$dir"
    echo "windows-deps: $1 $2: Debian's part cannot be downloaded; building the upstream source" >&2
  fi
  find "$dir" -mindepth 1 -maxdepth 1 -type d | head -n1
}

# dep [--upstream-ok] <source package> <recipe> <recipe arguments...>: the
# newest version of the package that is built already or can be downloaded (a
# mirror may list a version before it holds its files), built with the recipe
# function when its folder for this version and recipe is not there yet. With
# --upstream-ok, when no version's Debian part can be downloaded, the newest
# is built from its upstream tarball alone.
dep() {
  local upstream=
  if [[ $1 == --upstream-ok ]]; then
    upstream=upstream
    shift
  fi
  local pkg=$1 recipe=$2
  shift 2
  local digest versions version prefix='' src='' how tries=() try
  digest=$( (declare -f "$recipe" && printf '%s\n' "$@") | sha256sum | cut -c1-8)
  mapfile -t versions < <(source_versions "$pkg")
  for version in "${versions[@]}"; do tries+=("$version|"); done
  [[ -n $upstream ]] && tries+=("${versions[0]}|upstream")
  for try in "${tries[@]}"; do
    version=${try%|*}
    how=${try##*|}
    prefix=$deps/$pkg-${version//[:~]/_}-$digest
    [[ -f $prefix/.built ]] && break
    # A download that failed is not tried again for a day.
    local missing=$deps/unavailable/$pkg-${version//[:~]/_}$how
    [[ -n $(find "$missing" -mmin -1440 2>/dev/null) ]] && continue
    if src=$(fetch "$pkg" "$version" "$how"); then
      echo "windows-deps: building $pkg $version" >&2
      local start=$SECONDS
      rm -rf "$prefix"
      "$recipe" "$src" "$prefix" "$@"
      rm -rf "${work:?}/$pkg" "$work/$pkg.log"
      touch "$prefix/.built"
      echo "windows-deps: $pkg $version built in $((SECONDS - start)) s" >&2
      break
    fi
    echo "windows-deps: $pkg $version cannot be downloaded" >&2
    mkdir -p "$deps/unavailable"
    touch "$missing"
    prefix=
  done
  if [[ -z $prefix ]]; then
    echo "windows-deps: no version of $pkg could be downloaded (retry after rm -r $deps/unavailable):" >&2
    cat "$work/$pkg.log" 2>/dev/null >&2
    exit 1
  fi
  prefixes+=("$prefix")
  # Later libraries find the earlier ones (libheif finds libde265).
  PARLIX_WINDOWS_PREFIXES=$(
    IFS=';'
    echo "${prefixes[*]}"
  )
}

# cmake_configure <src> <prefix> <cmake options...>: a static Release build
# with the project's toolchain, in <src>/parlix-build.
cmake_configure() {
  local src=$1 prefix=$2
  shift 2
  cmake -S "$src" -B "$src/parlix-build" -G Ninja --toolchain "$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DBUILD_SHARED_LIBS=OFF \
    -Wno-dev "$@" >"$src/parlix-build.log" 2>&1 || {
    tail -n 40 "$src/parlix-build.log" >&2
    return 1
  }
}

cmake_build() { # cmake_build <src> [targets...]
  local src=$1
  shift
  local targets=()
  (($#)) && targets=(--target "$@")
  cmake --build "$src/parlix-build" -j "$jobs" "${targets[@]}" >>"$src/parlix-build.log" 2>&1 || {
    tail -n 40 "$src/parlix-build.log" >&2
    return 1
  }
}

# A library whose CMake build, with the given options, builds nothing but the
# library; installed as its build installs it.
recipe_cmake() {
  local src=$1 prefix=$2
  shift 2
  cmake_configure "$src" "$prefix" "$@"
  cmake_build "$src"
  cmake --install "$src/parlix-build" >>"$src/parlix-build.log" 2>&1
}

# libjpeg-turbo always builds its command-line tools beside the static
# library, so only the library is built, and installed by hand. SIMD stays on
# (nasm): it is most of the codec's speed.
recipe_jpeg() {
  local src=$1 prefix=$2
  cmake_configure "$src" "$prefix" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_TURBOJPEG=OFF \
    -DWITH_SIMD=ON -DREQUIRE_SIMD=ON -DCMAKE_ASM_NASM_COMPILER=nasm
  cmake_build "$src" jpeg-static
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$src/parlix-build/libjpeg.a" "$prefix/lib/"
  cp "$src/parlix-build/jconfig.h" "$src/jpeglib.h" "$src/jmorecfg.h" "$src/jerror.h" "$prefix/include/"
}

# The QR code library is one source file, compiled here directly and
# installed under Debian's names (qrcodegencpp, include/qrcodegen/).
recipe_qrcodegen() {
  local src=$1 prefix=$2 version
  version=$(basename "$src")
  version=${version##*-}
  mkdir -p "$prefix/lib/pkgconfig" "$prefix/include/qrcodegen"
  "$triplet-g++-posix" -std=c++17 -O2 -c "$src/cpp/qrcodegen.cpp" -o "$src/qrcodegen.o"
  "$triplet-gcc-ar-posix" rcs "$prefix/lib/libqrcodegencpp.a" "$src/qrcodegen.o"
  cp "$src/cpp/qrcodegen.hpp" "$prefix/include/qrcodegen/"
  cat >"$prefix/lib/pkgconfig/qrcodegencpp.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include/qrcodegen

Name: qrcodegencpp
Description: QR Code generator library - C++ version
Version: $version
Libs: -L\${libdir} -lqrcodegencpp
Cflags: -I\${includedir}
EOF
}

# A static libheif and libde265 must be declared static to their users, or
# their headers ask for DLL imports.
recipe_de265() {
  recipe_cmake "$@"
  sed -i 's/^Cflags:.*/& -DLIBDE265_STATIC_BUILD/' "$2/lib/pkgconfig/libde265.pc"
}

recipe_heif() {
  recipe_cmake "$@"
  sed -i 's/^Cflags:.*/& -DLIBHEIF_STATIC_BUILD -DLIBDE265_STATIC_BUILD/' "$2/lib/pkgconfig/libheif.pc"
}

host_headers() {
  local dir=$deps/host-headers
  mkdir -p "$dir/include"
  ln -sfn /usr/include/boost "$dir/include/boost"
}

ensure_source_index
host_headers
zlib=/usr/$triplet/lib/libz.a

dep libjpeg-turbo recipe_jpeg
dep libpng1.6 recipe_cmake -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DZLIB_LIBRARY="$zlib" -DZLIB_INCLUDE_DIR=/usr/$triplet/include
dep libwebp recipe_cmake -DWEBP_BUILD_ANIM_UTILS=OFF -DWEBP_BUILD_CWEBP=OFF -DWEBP_BUILD_DWEBP=OFF \
  -DWEBP_BUILD_GIF2WEBP=OFF -DWEBP_BUILD_IMG2WEBP=OFF -DWEBP_BUILD_VWEBP=OFF -DWEBP_BUILD_WEBPINFO=OFF \
  -DWEBP_BUILD_WEBPMUX=OFF -DWEBP_BUILD_EXTRAS=OFF
dep fmtlib recipe_cmake -DFMT_DOC=OFF -DFMT_TEST=OFF -DFMT_INSTALL=ON
dep googletest recipe_cmake -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
dep libde265 recipe_de265 -DENABLE_SDL=OFF -DENABLE_DECODER=OFF -DENABLE_ENCODER=OFF
dep libheif recipe_heif -DWITH_LIBDE265=ON -DWITH_X265=OFF -DWITH_AOM_DECODER=OFF -DWITH_AOM_ENCODER=OFF \
  -DWITH_DAV1D=OFF -DWITH_RAV1E=OFF -DWITH_SvtEnc=OFF -DWITH_JPEG_DECODER=OFF -DWITH_JPEG_ENCODER=OFF \
  -DWITH_OpenJPEG_DECODER=OFF -DWITH_OpenJPEG_ENCODER=OFF -DWITH_KVAZAAR=OFF -DWITH_FFMPEG_DECODER=OFF \
  -DWITH_LIBSHARPYUV=OFF -DWITH_EXAMPLES=OFF -DWITH_GDK_PIXBUF=OFF -DWITH_FUZZERS=OFF \
  -DBUILD_TESTING=OFF -DENABLE_PLUGIN_LOADING=OFF
dep --upstream-ok qr-code-generator recipe_qrcodegen

{
  echo "# Written by scripts/windows-deps.sh: the install folders of the current versions."
  echo "set(PARLIX_WINDOWS_PREFIXES"
  printf '  "%s"\n' "${prefixes[@]}"
  echo ")"
} >"$deps/prefixes.cmake.tmp"
mv "$deps/prefixes.cmake.tmp" "$deps/prefixes.cmake"
