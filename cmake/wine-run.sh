#!/usr/bin/env bash
# Runs one Windows test program under Wine, headless, on a fresh prefix of its
# own (cmake/wine-prefix.sh), kept in wine-prefixes/SUITE only when it fails.
#   wine-run.sh SUITE PROGRAM [ARGS...]
set -euo pipefail

suite=$1; shift
prefixes="${UU_WINE_PREFIXES:-$PWD/wine-prefixes}"
exec "$(dirname "${BASH_SOURCE[0]}")/wine-prefix.sh" "$prefixes/$suite" wine "$@"
