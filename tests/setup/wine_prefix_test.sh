#!/usr/bin/env bash
# Fresh Wine prefixes (cmake/wine-prefix.sh): a run that writes into a system
# file of its machine changes its own machine only, never the machines made
# after it; a machine works on another file system than the base prefix's (a
# tmpfs), also where no overlay may be mounted (then it is a full copy); the
# command's exit status comes back, and a failed run's machine is kept.
# CTest's emulator (cmake/wine-run.sh) starts once more a run that ended
# before its program wrote anything, and never a program that did write.
#   wine_prefix_test.sh REPOSITORY_ROOT
set -uo pipefail
root=$1
# The tmpfs lives in a mount namespace of this test's own.
if [ "${2:-}" != --own-mounts ]; then
  if ! unshare --mount true 2>/dev/null; then
    echo "mounting a tmpfs and overlays needs a mount namespace of the test's own (root): skipped"
    exit 77
  fi
  exec unshare --mount "$0" "$root" --own-mounts
fi
source "$root/tests/check.sh"
wine_prefix="$root/cmake/wine-prefix.sh"

scratch=$(mktemp -d -p "$PWD")
mkdir "$scratch/disk" "$scratch/tmpfs"
mount -t tmpfs -o size=2g tmpfs "$scratch/tmpfs"
trap 'umount "$scratch/tmpfs"; rm -rf "$scratch"' EXIT

system_file='drive_c/windows/system32/xcopy.exe'
# Appends to a system file in place, as a test planting a file might, and
# reports the kind of machine it ran on.
write_into_system_file() {
  wine cmd /c 'echo tampered>> C:\windows\system32\xcopy.exe' &&
    tail -c 12 "$WINEPREFIX/$system_file" | grep -q tampered &&
    if mountpoint -q "$WINEPREFIX"; then echo overlay; else echo copy; fi
}
# Checks that the system file is as shipped and that Wine runs.
check_fresh_machine() {
  ! grep -q tampered "$WINEPREFIX/$system_file" && [ "$(wine cmd /c 'echo works' | tr -d '\r')" = works ]
}
export -f write_into_system_file check_fresh_machine
export system_file

# name | folder for the machines | runs wine-prefix.sh through | kind of machine
cases=(
  "on the build's disk|$scratch/disk||overlay"
  "on a tmpfs|$scratch/tmpfs||overlay"
  "on a tmpfs where no overlay may be mounted|$scratch/tmpfs|setpriv --bounding-set -sys_admin|copy"
)
for row in "${cases[@]}"; do
  IFS='|' read -r name folder through kind <<<"$row"
  echo "-- a machine $name"
  status=0
  made=$($through "$wine_prefix" "$folder/written" bash -c write_into_system_file) || status=$?
  check "a run writes into a system file of its machine (status $status)" test "$status" = 0
  check "the machine is $kind" test "$made" = "$kind"
  check "the machine of a run that succeeded is removed" test ! -e "$folder/written"
  status=0
  $through "$wine_prefix" "$folder/next" bash -c check_fresh_machine || status=$?
  check "the next machine has the system file as shipped, and Wine works there" test "$status" = 0
done

echo "-- a run that fails"
status=0
"$wine_prefix" "$scratch/disk/failed" bash -c 'wine cmd /c "echo kept> C:\kept.txt"; exit 3' 2>"$scratch/failed.log" || status=$?
check "its exit status comes back" test "$status" = 3
check "its machine is kept with what it wrote" grep -q kept "$scratch/disk/failed/changes/drive_c/kept.txt"
check "and the place is named" contains "$scratch/failed.log" "the machine is kept in $scratch/disk/failed"

echo "-- the emulator's second start"
wine_run="$root/cmake/wine-run.sh"
# A runner that counts its starts in a file and then does what its row says:
# fail silently the first time only, fail silently always, or fail after
# writing (a program that started and failed).
count_and() {
  local count=$(( $(cat "$STARTS" 2>/dev/null || echo 0) + 1 ))
  echo "$count" > "$STARTS"
  case $1 in
    silent-once) [ "$count" -gt 1 ] && echo "[  PASSED  ] 1 test." ;;
    silent) false ;;
    writes) echo "[  FAILED  ] 1 test."; false ;;
  esac
}
export -f count_and
# name | behaviour | status | starts
emulator_cases=(
  "Wine fails once before the program writes|silent-once|0|2"
  "Wine fails twice before the program writes|silent|1|2"
  "the program writes and fails|writes|1|1"
)
for row in "${emulator_cases[@]}"; do
  IFS='|' read -r name behaviour expected starts <<<"$row"
  export STARTS="$scratch/starts-$behaviour"
  status=0
  (cd "$scratch/disk" && "$wine_run" --with bash -c 'count_and "$0"' -- "$behaviour") >/dev/null 2>"$scratch/emulator.log" ||
    status=$?
  check "$name: the run ends with $expected" test "$status" = "$expected"
  check "$name: it was started $starts time(s)" test "$(cat "$STARTS")" = "$starts"
done

finish
