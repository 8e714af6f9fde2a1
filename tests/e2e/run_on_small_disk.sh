#!/usr/bin/env bash
# Runs an end-to-end test program on a fresh prefix as cmake/wine-run.sh does
# (the machine named the same way), with a small tmpfs of its own mounted at a
# folder of that prefix (the agent folder), so that the case can fill that
# disk. When the mount is refused (not root, no tmpfs), the case is told why in
# E2E_SMALL_DISK_REFUSED and skips itself.
#   run_on_small_disk.sh SIZE FOLDER_IN_PREFIX PROGRAM [ARGS...]
set -uo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [ "${1:-}" != --on-prefix ]; then
  exec "$here/../../cmake/wine-run.sh" --with "$here/run_on_small_disk.sh" --on-prefix "$1" "$2" -- "${@:3}"
fi

# On the fresh prefix (WINEPREFIX set by wine-prefix.sh).
size=$2; folder=$3; shift 3
mount_point="$WINEPREFIX/$folder"
mkdir -p "$mount_point"
mounted=0
if refusal=$(mount -t tmpfs -o "size=$size" tmpfs "$mount_point" 2>&1); then
  mounted=1
  export E2E_SMALL_DISK="$size"
else
  export E2E_SMALL_DISK_REFUSED="mount: ${refusal:-refused}"
fi

cleanup() {
  wineserver -k 2>/dev/null; wineserver -w 2>/dev/null
  if [ "$mounted" = 1 ]; then umount "$mount_point"; fi
}
trap cleanup EXIT

wine "$@"
