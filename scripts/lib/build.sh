#!/usr/bin/env bash
# Builds the host tools (native) and the Windows programs (MinGW-w64) into
# $UU_BUILD. Sourced by scripts/test and scripts/demo after scripts/lib/deps.sh.
set -euo pipefail

UU_BUILD="${UU_BUILD:-$UU_ROOT/build}"
export UU_BUILD

uu_build_host_tools() {
  cmake -S "$UU_ROOT/tools" -B "$UU_BUILD/host" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$UU_BUILD/host"
}

uu_build_windows() {
  cmake -S "$UU_ROOT" -B "$UU_BUILD/windows" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$UU_ROOT/cmake/mingw-w64.cmake" \
    -DCMAKE_BUILD_TYPE=Release \
    -DUU_LZMA_PREFIX="$UU_LZMA_PREFIX" -DUU_BOOST_PREFIX="$UU_BOOST_PREFIX" \
    -DUU_RAPIDJSON_PREFIX="$UU_RAPIDJSON_PREFIX" -DUU_GTEST_PREFIX="$UU_GTEST_PREFIX" \
    -DUU_HOST_TOOLS_DIR="$UU_BUILD/host" >/dev/null
  cmake --build "$UU_BUILD/windows" "$@"
}

uu_build_all() {
  uu_build_host_tools
  uu_build_windows
}
