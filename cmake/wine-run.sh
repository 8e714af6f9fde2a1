#!/usr/bin/env bash
# Runs one Windows test program under Wine, headless, in a prefix of its own.
#   wine-run.sh SUITE PROGRAM [ARGS...]
# The prefix is a hard-linked copy of one initialised base prefix (cheap), with
# the registry files copied since the wineserver rewrites them in place. The
# suite's wineserver is stopped afterwards whatever the outcome.
set -uo pipefail

suite=$1; shift
cache="${UU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/unattended-updater}"
wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' '_')
base="${UU_WINE_BASE:-$cache/wine/base-$wine_version}"
prefixes="${UU_WINE_PREFIXES:-$PWD/wine-prefixes}"

unset DISPLAY WAYLAND_DISPLAY
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$base")" "$prefixes"
(
  flock 9
  if [ ! -f "$base/.ready" ]; then
    rm -rf "$base"
    WINEPREFIX="$base" wineboot -i >/dev/null 2>&1
    WINEPREFIX="$base" wineserver -w
    touch "$base/.ready"
  fi
) 9>"$base.lock"

prefix="$prefixes/$suite"
if [ -d "$prefix" ]; then
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null
  rm -rf "$prefix"
fi
cp -al "$base" "$prefix"
for f in "$base"/*.reg; do cp --remove-destination "$f" "$prefix/${f##*/}"; done
export WINEPREFIX="$prefix"

cleanup() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
trap cleanup EXIT

wine "$@"
