#!/usr/bin/env bash
# Checks the effect of ensureFolderWithEveryoneAccess from the host: Wine maps
# the Everyone entries to mode bits, so another user must be able to add a
# file to the new folder, while its parents and a folder that already existed
# keep their rights. Unix has one bit for adding files and folders alike, so
# what Everyone may not do there (make folders, remove or rename the folder,
# change its rights) is checked on the access list itself (folders_test.cpp).
#   everyone_access_test.sh WINE_RUN PROBE
set -uo pipefail
wine_run=$1
probe=$2

if [ "$(id -u)" -ne 0 ] || ! command -v setpriv >/dev/null; then
  echo "acting as another user needs root and setpriv: skipped"
  exit 77
fi

base=$(mktemp -d /tmp/uu-everyone.XXXXXX)
chmod 755 "$base"
trap 'rm -rf "$base"' EXIT
mkdir -m 755 "$base/existing"

failures=0
check() {  # check DESCRIPTION COMMAND...
  local description=$1; shift
  if "$@"; then echo "ok: $description"; else echo "FAILED: $description"; failures=$((failures + 1)); fi
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
as_other_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@" 2>/dev/null; }

check "the probe reports true for a new folder and an existing one" \
  "$wine_run" "$probe" \
  "$(windows_path "$base/new parent/new folder")" "$(windows_path "$base/existing")"
check "the new folder and its parent exist" test -d "$base/new parent/new folder"
check "another user can add a file to the new folder" \
  as_other_user touch "$base/new parent/new folder/written by another user"
check "the parent keeps its rights" \
  bash -c '! setpriv --reuid=65534 --regid=65534 --clear-groups touch "$1/new parent/intruder" 2>/dev/null' _ "$base"
check "an existing folder keeps its rights" test "$(stat -c %a "$base/existing")" = 755

exit $((failures > 0))
