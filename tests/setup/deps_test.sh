#!/usr/bin/env bash
# The dependency bootstrap's cache and how it fails, against a package source
# on the local disk (no network): a point release that leaves the lists stale,
# a source that cannot be reached, two runs at once, a full disk, a missing
# tool. Each failure must end with one line naming what failed and how to
# retry, and leave nothing in the cache that looks complete.
#   deps_test.sh REPOSITORY_ROOT
set -uo pipefail
root=$1
# The full-disk cases mount a small tmpfs: in a mount namespace of this test's
# own, so that it goes away with the test.
if [ "${2:-}" != --own-mounts ] && unshare --mount true 2>/dev/null; then
  exec unshare --mount "$0" "$root" --own-mounts
fi
source "$root/tests/check.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/etc"
echo "deb [trusted=yes] file:$scratch/repo ./" >"$scratch/etc/sources.list"

# publish VERSION: the package source offers source package uu-probe VERSION
# and nothing else, as after a point release.
publish() {
  local version=$1
  local package="$scratch/package/uu-probe-$version"
  rm -rf "$scratch/repo" "$scratch/package"
  mkdir -p "$scratch/repo" "$package/debian/source"
  echo '3.0 (native)' >"$package/debian/source/format"
  printf 'Source: uu-probe\nMaintainer: Test <test@example.invalid>\n\nPackage: uu-probe\nArchitecture: all\nDescription: probe\n probe\n' \
    >"$package/debian/control"
  printf 'uu-probe (%s) unstable; urgency=low\n\n  * Probe.\n\n -- Test <test@example.invalid>  Mon, 01 Jan 2024 00:00:00 +0000\n' \
    "$version" >"$package/debian/changelog"
  echo "payload $version" >"$package/payload.txt"
  (cd "$scratch/package" && dpkg-source -b "uu-probe-$version" >/dev/null 2>&1 && mv uu-probe_* "$scratch/repo/")
  (cd "$scratch/repo" && dpkg-scansources . >Sources 2>/dev/null)
}

# in_bootstrap CACHE LOG COMMAND...: runs COMMAND with the bootstrap's
# functions on CACHE, as scripts/test would; its messages go to LOG.
in_bootstrap() {
  local cache=$1 log=$2; shift 2
  (
    UU_CACHE=$cache
    source "$root/scripts/lib/deps.sh"
    UU_APT_ETC="$scratch/etc"
    UU_RERUN=scripts/test
    "$@"
  ) 2>"$log"
}

# bootstrap CACHE LOG NEED_MB BUILD: one bootstrap of the cache entry of
# uu-probe, under the cache's lock; prints the entry.
bootstrap() {
  local cache=$1 log=$2 need=$3 build=$4
  in_bootstrap "$cache" "$log" uu_with_cache_lock probe_entry "$need" "$build"
}
probe_entry() { uu_source_entry uu-probe "$1" "$2"; }

# Builds: SOURCE STAGE ENTRY.
build_probe() {
  mkdir -p "$2" && cp "$1"/uu-probe-*/payload.txt "$2/" && echo built >>"$scratch/builds"
}
build_when_told() {
  touch "$scratch/started"
  until [ -e "$scratch/go" ]; do sleep 0.1; done
  build_probe "$@"
}
build_filling_the_disk() { mkdir -p "$2" && uu_run dd if=/dev/zero of="$2/fill" bs=1M count=64; }

list_tools() { printf '%s\n' "${HOST_TOOLS[@]%%:*}"; }
require_tools_on() {
  local PATH=$1
  uu_require_tools
}

no_entry() { ! compgen -G "$1/deps/uu-probe_*" >/dev/null; }
no_temporary() { ! compgen -G "$1/deps/.build-*" >/dev/null; }
builds() { if [ -f "$scratch/builds" ]; then wc -l <"$scratch/builds"; else echo 0; fi; }
# wait_until COMMAND...: polls COMMAND; fails after a minute.
wait_until() {
  local tries=600
  until "$@"; do
    tries=$((tries - 1))
    [ "$tries" -gt 0 ] || return 1
    sleep 0.1
  done
}

echo "-- a point release leaves the package lists stale"
publish 1.0
in_bootstrap "$scratch/stale" "$scratch/stale-lists.log" uu_apt_ready
publish 1.1
entry=$(bootstrap "$scratch/stale" "$scratch/stale.log" 1 build_probe)
check "the fetch the stale lists name fails with apt's own output shown" \
  contains "$scratch/stale.log" "uu-probe_1.0.dsc  File not found"
check "the lists are refreshed and the fetch tried once more" \
  contains "$scratch/stale.log" "refreshing the package lists and fetching uu-probe once more"
check "the entry is named after the version actually fetched" test "$entry" = "$scratch/stale/deps/uu-probe_1.1"
check "the entry holds what was built from that version" grep -qx "payload 1.1" "$entry/payload.txt"
check "no temporary folder is left" no_temporary "$scratch/stale"

echo "-- a second run"
rm -rf "$scratch/repo" "$scratch/builds"
again=$(bootstrap "$scratch/stale" "$scratch/again.log" 1 build_probe)
check "takes the entry there without asking the package source" test "$again" = "$entry"
check "fetches and builds nothing" test "$(builds)" = 0

echo "-- a package source that cannot be reached"
status=0
bootstrap "$scratch/unreachable" "$scratch/unreachable.log" 1 build_probe >/dev/null || status=$?
check "the bootstrap fails" test "$status" -ne 0
check "it ends with one line naming the package and how to retry" \
  bash -c '[[ "$(tail -n 1 "$1")" == "[deps] error: could not fetch the source package uu-probe"*"run scripts/test again" ]]' _ \
  "$scratch/unreachable.log"
check "no entry is left" no_entry "$scratch/unreachable"
check "no temporary folder is left" no_temporary "$scratch/unreachable"

echo "-- two runs at once"
publish 1.1
rm -f "$scratch/builds"
bootstrap "$scratch/shared" "$scratch/first.log" 1 build_when_told >"$scratch/first.out" &
first=$!
check "the first run starts building" wait_until test -e "$scratch/started"
bootstrap "$scratch/shared" "$scratch/second.log" 1 build_when_told >"$scratch/second.out" &
second=$!
check "the second run waits for the first" \
  wait_until contains "$scratch/second.log" "waiting for another run to finish with $scratch/shared"
touch "$scratch/go"
first_status=0 second_status=0
wait "$first" || first_status=$?
wait "$second" || second_status=$?
check "both runs succeed" test "$first_status$second_status" = 00
check "the entry is built once" test "$(builds)" = 1
check "both runs take the same entry" \
  bash -c 'test "$(cat "$1")" = "$2" && test "$(cat "$3")" = "$2"' _ \
  "$scratch/first.out" "$scratch/shared/deps/uu-probe_1.1" "$scratch/second.out"

echo "-- a full disk"
if [ "${2:-}" = --own-mounts ]; then
  mkdir -p "$scratch/small"
  mount -t tmpfs -o size=8m tmpfs "$scratch/small"
  status=0
  bootstrap "$scratch/small/cache" "$scratch/too-small.log" 100 build_probe >/dev/null || status=$?
  check "a build that needs more than is free is refused before anything is fetched" \
    bash -c 'test "$1" -ne 0 && ! grep -q fetching "$2"' _ "$status" "$scratch/too-small.log"
  check "with one line saying how much is free, how much is needed and how to retry" \
    last_line_is "$scratch/too-small.log" \
    "[deps] error: 8 MB free below $scratch/small/cache/deps, building uu-probe needs about 100 MB: free some disk space, then run scripts/test again"
  status=0
  bootstrap "$scratch/small/cache" "$scratch/filled.log" 1 build_filling_the_disk >/dev/null || status=$?
  check "a build that fills the disk fails, showing the command's own output" \
    bash -c 'test "$1" -ne 0 && grep -q "No space left on device" "$2"' _ "$status" "$scratch/filled.log"
  check "with one line saying the disk is full and how to retry" \
    bash -c '[[ "$(tail -n 1 "$1")" == "[deps] error: building uu-probe 1.1 failed (output above): the disk below $2 is full ("*"MB free): free some space, then run scripts/test again" ]]' _ \
    "$scratch/filled.log" "$scratch/small/cache"
  check "no entry is left" no_entry "$scratch/small/cache"
  check "no temporary folder is left" no_temporary "$scratch/small/cache"
  umount "$scratch/small"
else
  echo "skipped: mounting a small disk needs a mount namespace of the test's own (root)"
fi

echo "-- missing tools"
mkdir -p "$scratch/bin"
# tool:package rows; an empty row has every tool.
for row in "" "ninja:ninja-build" "x86_64-w64-mingw32-g++-posix:g++-mingw-w64-x86-64-posix" "flock:util-linux"; do
  rm -f "$scratch/bin"/*
  for tool in $(in_bootstrap "$scratch/tools" /dev/null list_tools); do
    [ "$tool" = "${row%%:*}" ] || ln -s "$(command -v "$tool")" "$scratch/bin/$tool"
  done
  status=0
  in_bootstrap "$scratch/tools" "$scratch/tools.log" require_tools_on "$scratch/bin" || status=$?
  if [ -z "$row" ]; then
    check "with every tool there, the check passes quietly" bash -c 'test "$1" = 0 && test ! -s "$2"' _ "$status" "$scratch/tools.log"
  else
    check "without ${row%%:*}, one line names it, its package and how to retry" \
      last_line_is "$scratch/tools.log" \
      "[deps] error: ${row%%:*} not found: install ${row#*:} (apt-get install --no-install-recommends ${row#*:}), then run scripts/test again"
  fi
done

finish
