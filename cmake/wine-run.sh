#!/usr/bin/env bash
# Runs a Windows program under Wine, headless, on a fresh prefix of its own
# (cmake/wine-prefix.sh): CTest's emulator for the test programs.
#   wine-run.sh [--with RUNNER... --] PROGRAM [ARGS...]
# The machine is named after the program, and after the case when ARGS pick
# one with --gtest_filter, so that each case of a program run case by case is
# a machine of its own; it is kept in wine-prefixes/NAME only when the run
# fails. A listing of the cases (--gtest_list_tests) comes with Unix line ends,
# as CTest reads it. With --with, RUNNER runs "PROGRAM ARGS" on the fresh
# prefix instead of wine. A run that Wine ended before the program wrote
# anything is started once more (see below).
set -euo pipefail

here="$(dirname "${BASH_SOURCE[0]}")"
runner=(wine)
if [ "${1:-}" = --with ]; then
  shift
  runner=()
  while [ $# -gt 0 ] && [ "$1" != -- ]; do
    runner+=("$1")
    shift
  done
  shift
fi
if [ $# -lt 1 ]; then
  echo "usage: wine-run.sh [--with RUNNER... --] PROGRAM [ARGS...]" >&2
  exit 2
fi

program=$(basename "$1" .exe)
name=$program
listing=0
for argument in "${@:2}"; do
  case $argument in
    --gtest_list_tests) listing=1 ;;
    --gtest_filter=*) name="$program.${argument#--gtest_filter=}" ;;
  esac
done
prefixes="${UU_WINE_PREFIXES:-$PWD/wine-prefixes}"
if [ "$listing" = 1 ]; then
  name="$program.list"
fi

# Under load, Wine now and then fails to start a program at all (seen about
# once in a few hundred starts): the run ends at once with an error and the
# program has written nothing. Such a run is started once more on a fresh
# prefix. A program that started writes something (every test program prints
# its banner first), so a failure of the program itself is never run again.
output=$(mktemp)
trap 'rm -f "$output"' EXIT
run() {
  local status=0
  if [ "$listing" = 1 ]; then
    "$here/wine-prefix.sh" "$prefixes/$name" "${runner[@]}" "$@" | tr -d '\r' | tee "$output" || status=$?
  else
    "$here/wine-prefix.sh" "$prefixes/$name" "${runner[@]}" "$@" | tee "$output" || status=$?
  fi
  return "$status"
}
status=0
run "$@" || status=$?
if [ "$status" -ne 0 ] && [ ! -s "$output" ]; then
  echo "wine-run.sh: Wine ended $program with status $status before it wrote anything: starting it again on a fresh prefix" >&2
  status=0
  run "$@" || status=$?
fi
exit "$status"
