#!/usr/bin/env bash
# Builds the host tools (native) and the Windows programs (MinGW-w64) through
# the CMake presets into build/host and build/windows. Sourced by scripts/test
# and scripts/demo after scripts/lib/deps.sh, whose exported prefixes the
# "mingw" preset reads.
set -euo pipefail

UU_BUILD="$UU_ROOT/build"
export UU_BUILD

uu_build_host_tools() {
  # A tree once configured from tools/ alone cannot take the project's root.
  if [ -f "$UU_BUILD/host/CMakeCache.txt" ] &&
     ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$UU_ROOT" "$UU_BUILD/host/CMakeCache.txt"; then
    rm -rf "$UU_BUILD/host"
  fi
  (cd "$UU_ROOT" && cmake --preset host >/dev/null && cmake --build --preset host)
}

uu_build_windows() {
  (cd "$UU_ROOT" && cmake --preset mingw >/dev/null && cmake --build --preset mingw "$@")
}

uu_build_all() {
  uu_build_host_tools
  uu_build_windows
}
