#!/usr/bin/env bash
# Installs the host packages and builds the Windows (MinGW-w64) dependencies
# from Debian's own source packages. Sourced by scripts/test and scripts/demo.
# Everything built is cached by version below $UU_CACHE, so a second run costs
# seconds.
set -euo pipefail

UU_CACHE="${UU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/unattended-updater}"
UU_DEPS="$UU_CACHE/deps"
MINGW_HOST=x86_64-w64-mingw32
export UU_CACHE UU_DEPS

uu_log() { printf '[deps] %s\n' "$*" >&2; }

HOST_PACKAGES=(
  g++-mingw-w64-x86-64-posix wine wine64
  cmake ninja-build make g++ pkg-config
  liblzma-dev xz-utils rapidjson-dev googletest
  dpkg-dev python3 ca-certificates
)

uu_install_host_packages() {
  local missing=()
  for p in "${HOST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  [ "$(id -u)" -eq 0 ] || { uu_log "need root to install: ${missing[*]}"; return 1; }
  uu_log "installing ${missing[*]}"
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# A private apt configuration that adds deb-src entries derived from the
# machine's own sources, without touching the machine's apt set-up.
uu_source_apt() {
  local dir="$UU_CACHE/apt"
  if [ ! -f "$dir/.updated" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/sources" "$dir/lists/partial" "$dir/cache/archives/partial"
    local n=0 f
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      n=$((n + 1))
      sed -E 's/^Types:.*/Types: deb-src/' "$f" > "$dir/sources/src$n.sources"
    done
    if [ -f /etc/apt/sources.list ]; then
      grep -E '^deb ' /etc/apt/sources.list | sed -E 's/^deb /deb-src /' > "$dir/sources/src.list" || true
    fi
    apt-get -qq -o Dir::Etc::SourceParts="$dir/sources" -o Dir::Etc::SourceList=/dev/null \
      -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache" update
    touch "$dir/.updated"
  fi
  APT_SRC=(apt-get -qq -o Dir::Etc::SourceParts="$dir/sources" -o Dir::Etc::SourceList=/dev/null
           -o Dir::State::Lists="$dir/lists" -o Dir::Cache="$dir/cache")
}

uu_build_lzma() {
  local prefix="$UU_DEPS/xz-5.4.1"
  [ -f "$prefix/.done" ] && { LZMA_PREFIX="$prefix"; return 0; }
  uu_source_apt
  local work="$UU_CACHE/src/xz"
  rm -rf "$work"; mkdir -p "$work"
  uu_log "fetching and building liblzma for $MINGW_HOST"
  (cd "$work" && "${APT_SRC[@]}" source xz-utils >/dev/null 2>&1)
  local src; src=$(find "$work" -maxdepth 1 -mindepth 1 -type d -name 'xz-utils-*' | head -n1)
  (cd "$src" && ./configure -q --host=$MINGW_HOST --prefix="$prefix" --enable-static --disable-shared \
      --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-scripts \
      --disable-doc --disable-nls --enable-threads=vista >/dev/null \
    && make -s -C src/liblzma -j"$(nproc)" >/dev/null && make -s -C src/liblzma install >/dev/null)
  rm -rf "$work"
  touch "$prefix/.done"
  LZMA_PREFIX="$prefix"
}

uu_build_boost() {
  local prefix="$UU_DEPS/boost-1.74"
  [ -f "$prefix/.done" ] && { BOOST_PREFIX="$prefix"; return 0; }
  uu_source_apt
  local work="$UU_CACHE/src/boost"
  rm -rf "$work" "$prefix"; mkdir -p "$work" "$prefix/include" "$prefix/lib"
  uu_log "fetching Boost 1.74 sources (about 60 MB)"
  (cd "$work" && "${APT_SRC[@]}" source --download-only boost1.74 >/dev/null 2>&1)
  local tarball; tarball=$(ls "$work"/boost1.74_*.orig.tar.* | head -n1)
  uu_log "unpacking Boost headers and Boost.Filesystem"
  tar -xf "$tarball" -C "$work"
  local src; src=$(find "$work" -maxdepth 1 -mindepth 1 -type d | head -n1)
  local inc
  for inc in "$src"/libs/*/include "$src"/libs/numeric/*/include; do
    [ -d "$inc/boost" ] && cp -a "$inc/boost" "$prefix/include/"
  done
  # Boost.Filesystem is the only compiled library the product needs.
  local objs=() f
  mkdir -p "$work/obj"
  for f in "$src"/libs/filesystem/src/*.cpp; do
    local o="$work/obj/$(basename "${f%.cpp}").o"
    $MINGW_HOST-g++-posix -std=c++17 -O2 -I"$prefix/include" -DBOOST_FILESYSTEM_STATIC_LINK=1 \
      -DBOOST_ALL_NO_LIB -DBOOST_FILESYSTEM_SOURCE -c "$f" -o "$o"
    objs+=("$o")
  done
  $MINGW_HOST-ar rcs "$prefix/lib/libboost_filesystem.a" "${objs[@]}"
  rm -rf "$work"
  touch "$prefix/.done"
  BOOST_PREFIX="$prefix"
}

uu_rapidjson() {
  local prefix="$UU_DEPS/rapidjson"
  if [ ! -f "$prefix/.done" ]; then
    rm -rf "$prefix"; mkdir -p "$prefix/include"
    cp -a /usr/include/rapidjson "$prefix/include/"
    touch "$prefix/.done"
  fi
  RAPIDJSON_PREFIX="$prefix"
}

uu_build_gtest() {
  local prefix="$UU_DEPS/googletest-mingw"
  [ -f "$prefix/.done" ] && { GTEST_PREFIX="$prefix"; return 0; }
  uu_log "building GoogleTest for $MINGW_HOST"
  local work="$UU_CACHE/src/gtest-build"
  rm -rf "$work" "$prefix"
  cmake -S /usr/src/googletest -B "$work" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$UU_ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
    -Dgtest_disable_pthreads=OFF >/dev/null
  cmake --build "$work" >/dev/null
  cmake --install "$work" >/dev/null
  rm -rf "$work"
  touch "$prefix/.done"
  GTEST_PREFIX="$prefix"
}

# Everything a build needs; sets the *_PREFIX variables.
uu_deps() {
  uu_install_host_packages
  uu_build_lzma
  uu_build_boost
  uu_rapidjson
  uu_build_gtest
}
