#!/usr/bin/env bash
# Makes a fresh Wine prefix (a fresh machine) and prints its path.
#   wine-prefix.sh PATH
# The prefix is a hard-linked copy of one initialised base prefix (cheap), with
# the registry files copied since the wineserver rewrites them in place.
set -euo pipefail

prefix=$1
cache="${UU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/unattended-updater}"
wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' '_')
base="${UU_WINE_BASE:-$cache/wine/base-$wine_version}"

export WINEDEBUG="${WINEDEBUG:--all}" WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$base")" "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$base/.ready" ]; then
    rm -rf "$base"
    WINEPREFIX="$base" wineboot -i >/dev/null 2>&1
    WINEPREFIX="$base" wineserver -w
    touch "$base/.ready"
  fi
) 9>"$base.lock"

if [ -d "$prefix" ]; then
  WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
  rm -rf "$prefix"
fi
cp -al "$base" "$prefix"
for f in "$base"/*.reg; do cp --remove-destination "$f" "$prefix/${f##*/}"; done
echo "$prefix"
