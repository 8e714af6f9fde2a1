#!/usr/bin/env bash
# Runs a command on a fresh Wine prefix (a fresh Windows machine):
#   wine-prefix.sh FOLDER COMMAND [ARGS...]
# COMMAND runs with WINEPREFIX=FOLDER/prefix and a headless Wine; the prefix's
# wineserver is stopped afterwards. FOLDER is removed when COMMAND succeeds
# and kept for a look when it fails. The exit status is COMMAND's.
#
# Every prefix starts from one initialised base prefix that no run may change,
# though a test may well write into a system file of its machine. Where this
# process may mount file systems (root), the prefix is an overlay on the base
# in a mount namespace of its own: it costs milliseconds and a few MB, and
# whatever the run writes lands in FOLDER/changes; the namespace, and with it
# the mount, ends with the last process of the run. Elsewhere the prefix is a
# full copy of the base (about 700 MB and seconds; a reflink copy on file
# systems that have them).
set -euo pipefail

self="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/$(basename "${BASH_SOURCE[0]}")"
in_namespace=0
if [ "${1:-}" = --in-namespace ]; then
  in_namespace=1
  shift
fi
if [ $# -lt 2 ]; then
  echo "usage: wine-prefix.sh FOLDER COMMAND [ARGS...]" >&2
  exit 2
fi
folder=$(realpath -m "$1"); shift

cache="${UU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/unattended-updater}"
wine_version=$(wine --version 2>/dev/null | tr -c 'A-Za-z0-9.\n-' '_')
base="$cache/wine/base-$wine_version"

# UU_WINE_DLL_OVERRIDES adds overrides for one test (its programs inherit them).
export WINEDEBUG="${WINEDEBUG:--all}" \
  WINEDLLOVERRIDES="mscoree,mshtml=${UU_WINE_DLL_OVERRIDES:+;$UU_WINE_DLL_OVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY

# The base is initialised once per Wine version, in a temporary folder that
# becomes the base only when complete.
ensure_base() {
  mkdir -p "$(dirname "$base")"
  exec 9>"$base.lock"
  flock 9
  if [ ! -f "$base/.ready" ]; then
    rm -rf "$base" "$base.tmp"
    local output
    if ! output=$(WINEPREFIX="$base.tmp" wineboot -i 2>&1 && WINEPREFIX="$base.tmp" wineserver -w 2>&1); then
      printf '%s\n' "$output" | tail -n 20 >&2
      rm -rf "$base.tmp"
      echo "wine-prefix.sh: error: making the base Wine prefix $base failed (output above):" \
           "$(df -Pm "$(dirname "$base")" | awk 'NR == 2 {print $4}') MB free there; check Wine (wine --version), then run again" >&2
      exit 1
    fi
    touch "$base.tmp/.ready"
    mv -T "$base.tmp" "$base"
  fi
  exec 9>&-
}

mount_overlay() {
  mkdir -p "$folder/changes" "$folder/.work" "$folder/prefix"
  local error
  if ! error=$(mount -t overlay overlay -o "lowerdir=$base,upperdir=$folder/changes,workdir=$folder/.work" \
                 "$folder/prefix" 2>&1); then
    echo "wine-prefix.sh: no overlay below $folder ($error): copying the base prefix instead" >&2
    rm -rf "$folder/changes" "$folder/.work" "$folder/prefix"
    return 1
  fi
}

copy_base() {
  rm -rf "$folder/prefix"
  local need free
  need=$(du -sm "$base" | cut -f1)
  free=$(df -Pm "$folder" | awk 'NR == 2 {print $4}')
  if [ "$free" -lt "$need" ]; then
    echo "wine-prefix.sh: $free MB free below $folder, a copy of the Wine prefix needs $need MB: free some disk space and run again" >&2
    return 1
  fi
  cp -a --reflink=auto "$base" "$folder/prefix"
}

# A program that Wine was still starting when its server went can wait for the
# server forever, holding the caller's output open: whatever still runs on the
# prefix after the server is gone is ended too.
stop_wine() {
  wineserver -k 2>/dev/null || true
  wineserver -w 2>/dev/null || true
  local environ pid variables variable
  for environ in /proc/[0-9]*/environ; do
    pid=${environ#/proc/}
    pid=${pid%/environ}
    if [ "$pid" = $$ ] || [ "$pid" = "$BASHPID" ]; then continue; fi
    { mapfile -d '' variables < "$environ"; } 2>/dev/null || continue
    for variable in "${variables[@]}"; do
      if [ "$variable" = "WINEPREFIX=$WINEPREFIX" ]; then
        kill -KILL "$pid" 2>/dev/null || true
        break
      fi
    done
  done
}

remove_folder() {
  if mountpoint -q "$folder/prefix"; then
    umount "$folder/prefix" 2>/dev/null || umount -l "$folder/prefix"
  fi
  rm -rf "$folder"
}

if [ "$in_namespace" = 0 ]; then
  ensure_base
  if unshare --mount true 2>/dev/null; then
    exec unshare --mount "$self" --in-namespace "$folder" "$@"
  fi
fi

if [ -d "$folder/prefix" ]; then
  WINEPREFIX="$folder/prefix" wineserver -k 2>/dev/null || true
fi
rm -rf "$folder"
mkdir -p "$folder"
if [ "$in_namespace" = 0 ] || ! mount_overlay; then
  copy_base
fi

export WINEPREFIX="$folder/prefix"
trap stop_wine EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
status=0
started=$(date +%s%3N)
"$@" || status=$?
elapsed=$(( $(date +%s%3N) - started ))
stop_wine
if [ "$status" -eq 0 ]; then
  remove_folder
else
  printf 'wine-prefix.sh: %s ended with status %d after %d.%03d s; the machine is kept in %s\n' \
    "$1" "$status" $((elapsed / 1000)) $((elapsed % 1000)) "$folder" >&2
fi
exit "$status"
