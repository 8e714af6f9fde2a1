#!/usr/bin/env bash
# Runs one Windows test program under Wine, headless, in a fresh prefix of its
# own, and stops that prefix's wineserver afterwards whatever the outcome.
#   wine-run.sh SUITE PROGRAM [ARGS...]
set -uo pipefail

suite=$1; shift
prefixes="${UU_WINE_PREFIXES:-$PWD/wine-prefixes}"
WINEPREFIX=$("$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh" "$prefixes/$suite") || exit 1
# UU_WINE_DLL_OVERRIDES adds overrides for one test (its programs inherit them).
export WINEPREFIX WINEDEBUG="${WINEDEBUG:--all}" \
  WINEDLLOVERRIDES="mscoree,mshtml=${UU_WINE_DLL_OVERRIDES:+;$UU_WINE_DLL_OVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY

cleanup() { wineserver -k 2>/dev/null; wineserver -w 2>/dev/null; }
trap cleanup EXIT

wine "$@"
