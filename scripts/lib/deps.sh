#!/usr/bin/env bash
# Installs the host packages and builds the Windows (MinGW-w64) dependencies
# from Debian's own source packages. Sourced by scripts/test and scripts/demo.
#
# Each build lands below $UU_DEPS in a folder named after the exact Debian
# version it was built from (xz-utils_5.4.1-1), so a second run costs seconds.
# A build happens in a temporary folder beside it and is moved into place only
# once it is complete, under a lock, so two runs at once never build together
# and a folder there is always whole.
set -euo pipefail

UU_CACHE="${UU_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/unattended-updater}"
UU_DEPS="$UU_CACHE/deps"
# A private apt state for source packages; the machine's own is never touched.
UU_APT_DIR="$UU_CACHE/apt-deb-src"
# The apt configuration the source entries are derived from.
UU_APT_ETC=/etc/apt
# What a failed step tells the user to run again.
UU_RERUN="${UU_RERUN:-$0}"
MINGW_HOST=x86_64-w64-mingw32
export UU_CACHE

HOST_PACKAGES=(
  g++-mingw-w64-x86-64-posix wine wine64
  cmake ninja-build make g++ pkg-config
  liblzma-dev xz-utils rapidjson-dev googletest
  dpkg-dev python3 ca-certificates
)

# The commands the set-up and the builds run, each with the package that
# brings it.
HOST_TOOLS=(
  apt-get:apt dpkg-query:dpkg flock:util-linux tar:tar xz:xz-utils
  dpkg-source:dpkg-dev python3:python3 cmake:cmake ninja:ninja-build make:make
  $MINGW_HOST-gcc-posix:gcc-mingw-w64-x86-64-posix $MINGW_HOST-g++-posix:g++-mingw-w64-x86-64-posix
  $MINGW_HOST-ar:binutils-mingw-w64-x86-64 $MINGW_HOST-objcopy:binutils-mingw-w64-x86-64
  wine:wine
)

uu_step() { printf '[deps] %s\n' "$*" >&2; }

# The one line a failed set-up ends with: what failed and how to go on.
uu_fail() { printf '[deps] error: %s\n' "$*" >&2; return 1; }

uu_free_mb() { df -Pm "$1" | awk 'NR == 2 {print $4}'; }

UU_LAST_OUTPUT=""
# uu_run [-C FOLDER] COMMAND...: runs COMMAND with its output held back; when
# it fails, shows the command and the end of its own output. The output stays
# in memory, so a full disk cannot swallow it.
uu_run() {
  local folder=.
  if [ "$1" = -C ]; then folder=$2; shift 2; fi
  local status=0
  UU_LAST_OUTPUT=$(cd "$folder" && "$@" 2>&1) || status=$?
  if [ "$status" -ne 0 ]; then
    printf '[deps] failed (exit %s): %s\n' "$status" "$*" >&2
    printf '%s\n' "$UU_LAST_OUTPUT" | tail -n 40 | sed 's/^/    /' >&2
  fi
  return "$status"
}

# What to fix before trying again, when the last failed command ran out of disk.
uu_disk_advice() {
  case "$UU_LAST_OUTPUT" in
    *"No space left on device"* | *"Disk quota exceeded"*)
      printf 'the disk below %s is full (%s MB free): free some space, then ' "$UU_CACHE" "$(uu_free_mb "$UU_CACHE")" ;;
  esac
}

## Host packages and tools

uu_install_host_packages() {
  if ! command -v dpkg-query >/dev/null || ! command -v apt-get >/dev/null; then
    uu_fail "apt-get or dpkg-query not found: this set-up needs a Debian 12 machine"
    return 1
  fi
  local missing=() p
  for p in "${HOST_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" -ne 0 ]; then
    uu_fail "missing packages ${missing[*]}: run $UU_RERUN as root, or apt-get install --no-install-recommends ${missing[*]}"
    return 1
  fi
  uu_step "installing ${missing[*]}"
  local apt=(apt-get -q -o DPkg::Lock::Timeout=600)
  if ! uu_run "${apt[@]}" update ||
     ! uu_run env DEBIAN_FRONTEND=noninteractive "${apt[@]}" install -y --no-install-recommends "${missing[@]}"; then
    uu_fail "installing ${missing[*]} failed (output above): $(uu_disk_advice)check that the machine's package sources are reachable, then run $UU_RERUN again"
    return 1
  fi
}

uu_require_tools() {
  local entry missing=() packages=()
  for entry in "${HOST_TOOLS[@]}"; do
    command -v "${entry%%:*}" >/dev/null && continue
    missing+=("${entry%%:*}")
    packages+=("${entry#*:}")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  uu_fail "${missing[*]} not found: install ${packages[*]} (apt-get install --no-install-recommends ${packages[*]}), then run $UU_RERUN again"
}

## Private apt configuration for source packages

# Reads deb822 stanzas (*.sources) and prints, for each enabled stanza of
# binary or source entries, the same stanza as source entries.
uu_deb822_to_src() {
  awk '
    function flush(   i) {
      if (n && enabled && wanted) {
        if (printed) print ""
        for (i = 1; i <= n; i++) print lines[i]
        printed = 1
      }
      n = 0; enabled = 1; wanted = 0; field = ""
    }
    BEGIN { enabled = 1 }
    /^[ \t]*$/ { flush(); next }
    /^#/ { next }
    /^[ \t]/ { if (field != "types") lines[++n] = $0; next }
    {
      colon = index($0, ":")
      field = tolower(substr($0, 1, colon - 1))
      value = substr($0, colon + 1)
      if (field == "types") {
        wanted = (value ~ /(^|[ \t])deb(-src)?([ \t]|$)/)
        lines[++n] = "Types: deb-src"
        next
      }
      if (field == "enabled" && tolower(value) ~ /^[ \t]*no[ \t]*$/) enabled = 0
      lines[++n] = $0
    }
    END { flush() }'
}

# Reads one-line entries (sources.list, *.list) and prints each "deb" or
# "deb-src" entry once as a "deb-src" entry, options kept.
uu_oneline_to_src() {
  sed -E -e 's/#.*//' -e 's/^[[:space:]]+//' -e 's/[[:space:]]+$//' |
    awk '$1 == "deb" || $1 == "deb-src" { sub(/^deb(-src)?/, "deb-src"); if (!seen[$0]++) print }'
}

# uu_derive_deb_src ETC OUT: writes into OUT one file per source file of the
# apt configuration in ETC (sources.list, sources.list.d/*.list and *.sources),
# holding its entries as source entries. Files apt ignores are ignored.
uu_derive_deb_src() {
  local etc=$1 out=$2 file name
  mkdir -p "$out"
  for file in "$etc/sources.list" "$etc"/sources.list.d/*.list "$etc"/sources.list.d/*.sources; do
    [ -f "$file" ] || continue
    name=${file##*/}
    [ "$file" = "$etc/sources.list" ] && name=etc-sources.list
    case "$name" in
      *.sources) uu_deb822_to_src <"$file" >"$out/$name" ;;
      *) uu_oneline_to_src <"$file" >"$out/$name" ;;
    esac
    [ -s "$out/$name" ] || rm -f "$out/$name"
  done
}

uu_apt() {
  apt-get -q -o Dir::Etc::SourceParts="$UU_APT_DIR/sources" -o Dir::Etc::SourceList="$UU_APT_DIR/none.list" \
    -o Dir::State::Lists="$UU_APT_DIR/lists" -o Dir::Cache="$UU_APT_DIR/cache" "$@"
}

# Refreshes the private package lists. A source that cannot be reached does
# not stop the others: whether the package needed is there shows when it is
# fetched.
uu_apt_update() {
  uu_step "fetching the package lists of the machine's package sources (source entries, in $UU_APT_DIR)"
  if uu_run uu_apt update; then
    touch "$UU_APT_DIR/lists/.complete"
  else
    uu_step "some package lists could not be fetched (output above); going on with the others"
  fi
}

# Makes the private apt configuration current: derived again from the
# machine's, its lists fetched when it is new or has changed.
uu_apt_ready() {
  local derived="$UU_APT_DIR/sources.new"
  rm -rf "$derived"
  uu_derive_deb_src "$UU_APT_ETC" "$derived"
  if [ -z "$(ls -A "$derived")" ]; then
    uu_fail "$UU_APT_ETC (sources.list, sources.list.d/*.list, *.sources) names no package source: add the Debian archive, then run $UU_RERUN again"
    return 1
  fi
  if ! diff -r "$derived" "$UU_APT_DIR/sources" >/dev/null 2>&1; then
    rm -rf "$UU_APT_DIR/sources" "$UU_APT_DIR/lists"
    mv "$derived" "$UU_APT_DIR/sources"
  fi
  rm -rf "$derived"
  mkdir -p "$UU_APT_DIR/lists/partial" "$UU_APT_DIR/cache/archives/partial"
  : >"$UU_APT_DIR/none.list"
  [ -f "$UU_APT_DIR/lists/.complete" ] || uu_apt_update
}

# uu_fetch_source FOLDER PACKAGE [apt-get source options...]: fetches the
# source package into FOLDER. A failed fetch is tried once more after the
# lists are refreshed: a point release replaces the files an older list names.
uu_fetch_source() {
  local folder=$1 package=$2; shift 2
  mkdir -p "$folder"
  uu_step "fetching the source package $package"
  uu_run -C "$folder" uu_apt source "$@" "$package" && return 0
  uu_step "refreshing the package lists and fetching $package once more"
  uu_apt_update
  find "$folder" -mindepth 1 -delete
  uu_run -C "$folder" uu_apt source "$@" "$package" && return 0
  uu_fail "could not fetch the source package $package (output above): $(uu_disk_advice)check that the machine's package sources are reachable, then run $UU_RERUN again"
}

## Cache entries

# uu_newest_entry NAME: the cache entry of NAME with the highest Debian version.
uu_newest_entry() {
  local entry best="" version best_version=""
  for entry in "$UU_DEPS/$1"_*; do
    [ -d "$entry" ] || continue
    version=${entry##*/"$1"_}
    if [ -z "$best" ] || dpkg --compare-versions "$version" gt "$best_version"; then
      best=$entry best_version=$version
    fi
  done
  printf '%s' "$best"
}

uu_new_work_folder() {
  local need_mb=$1 label=$2 free
  mkdir -p "$UU_DEPS"
  free=$(uu_free_mb "$UU_DEPS")
  if [ "$free" -lt "$need_mb" ]; then
    uu_fail "$free MB free below $UU_DEPS, building $label needs about $need_mb MB: free some disk space, then run $UU_RERUN again"
    return 1
  fi
  mktemp -d "$UU_DEPS/.build-XXXXXX"
}

# uu_finish_entry WORK ENTRY LABEL BUILD SOURCE: runs "BUILD SOURCE STAGE ENTRY"
# (STAGE is WORK/stage; ENTRY is where it will live) and moves the stage into
# place only when BUILD succeeded. WORK is removed either way.
uu_finish_entry() {
  local work=$1 entry=$2 label=$3 build=$4 source=$5
  uu_step "building $label for $MINGW_HOST"
  if ! "$build" "$source" "$work/stage" "$entry"; then
    local advice; advice=$(uu_disk_advice)
    rm -rf "$work"
    uu_fail "building $label failed (output above): ${advice}run $UU_RERUN again"
    return 1
  fi
  if ! mv -T "$work/stage" "$entry"; then
    rm -rf "$work"
    uu_fail "could not move $label into $entry: run $UU_RERUN again"
    return 1
  fi
  rm -rf "$work"
  uu_step "$label ready in $entry"
}

# uu_source_entry PACKAGE NEED_MB BUILD [apt-get source options...]: prints
# the cache entry built from the Debian source package PACKAGE: the newest one
# there, or one fetched and built now and named after the version actually
# fetched.
uu_source_entry() {
  local package=$1 need_mb=$2 build=$3; shift 3
  local entry; entry=$(uu_newest_entry "$package")
  if [ -z "$entry" ]; then
    local work; work=$(uu_new_work_folder "$need_mb" "$package") || return 1
    if ! uu_apt_ready || ! uu_fetch_source "$work/source" "$package" "$@"; then
      rm -rf "$work"
      return 1
    fi
    local version
    version=$(sed -n 's/^Version: //p' "$work/source/${package}"_*.dsc | head -n 1)
    entry="$UU_DEPS/${package}_$version"
    uu_finish_entry "$work" "$entry" "$package $version" "$build" "$work/source" || return 1
  fi
  printf '%s\n' "$entry"
}

# uu_local_entry NAME VERSION NEED_MB BUILD: the same for what is built from
# an installed package: the entry is named after its installed VERSION.
uu_local_entry() {
  local name=$1 version=$2 need_mb=$3 build=$4
  local entry="$UU_DEPS/${name}_$version"
  if [ ! -d "$entry" ]; then
    local work; work=$(uu_new_work_folder "$need_mb" "$name") || return 1
    uu_finish_entry "$work" "$entry" "$name $version" "$build" "" || return 1
  fi
  printf '%s\n' "$entry"
}

uu_installed_version() { dpkg-query -W -f='${Version}' "$1"; }

# uu_with_cache_lock COMMAND...: runs COMMAND holding the cache's lock.
# Temporary folders left by a run that was killed are removed first: while
# the lock is held no other run is building.
uu_with_cache_lock() {
  if ! mkdir -p "$UU_DEPS" 2>/dev/null; then
    uu_fail "cannot create $UU_DEPS: set UU_CACHE to a folder you can write, then run $UU_RERUN again"
    return 1
  fi
  local lock status=0
  exec {lock}>>"$UU_CACHE/deps.lock"
  if ! flock -n "$lock"; then
    uu_step "waiting for another run to finish with $UU_CACHE"
    flock "$lock"
  fi
  rm -rf "$UU_DEPS"/.build-*
  "$@" || status=$?
  exec {lock}>&-
  return "$status"
}

## The dependencies

# Builds: BUILD SOURCE STAGE ENTRY (see uu_finish_entry).

uu_build_lzma() {
  local source=$1 stage=$2 entry=$3
  local tree; tree=$(find "$source" -mindepth 1 -maxdepth 1 -type d -name 'xz-utils-*' | head -n 1)
  local destdir="$stage.destdir"
  uu_run -C "$tree" ./configure -q --host=$MINGW_HOST --prefix="$entry" --enable-static --disable-shared \
      --disable-xz --disable-xzdec --disable-lzmadec --disable-lzmainfo --disable-scripts \
      --disable-doc --disable-nls --enable-threads=vista &&
    uu_run make -s -C "$tree/src/liblzma" -j"$(nproc)" &&
    uu_run make -s -C "$tree/src/liblzma" install DESTDIR="$destdir" &&
    mv -T "$destdir$entry" "$stage"
}

uu_build_boost() {
  local source=$1 stage=$2
  local tarball; tarball=$(ls "$source"/boost1.74_*.orig.tar.* | head -n 1)
  # Only the headers and Boost.Filesystem's sources: a third of the tree.
  uu_run tar -xf "$tarball" -C "$source" --wildcards '*/libs/*/include/*' '*/libs/filesystem/src/*' || return 1
  local tree; tree=$(find "$source" -mindepth 1 -maxdepth 1 -type d | head -n 1)
  mkdir -p "$stage/include" "$stage/lib" "$source/obj"
  local include
  for include in "$tree"/libs/*/include "$tree"/libs/numeric/*/include; do
    if [ -d "$include/boost" ]; then cp -a "$include/boost" "$stage/include/" || return 1; fi
  done
  # Boost.Filesystem is the only compiled library the product needs.
  local objects=() file object
  for file in "$tree"/libs/filesystem/src/*.cpp; do
    object="$source/obj/$(basename "${file%.cpp}").o"
    uu_run $MINGW_HOST-g++-posix -std=c++17 -O2 -g -I"$stage/include" -DBOOST_FILESYSTEM_STATIC_LINK=1 \
      -DBOOST_ALL_NO_LIB -DBOOST_FILESYSTEM_SOURCE -c "$file" -o "$object" || return 1
    objects+=("$object")
  done
  uu_run $MINGW_HOST-ar rcs "$stage/lib/libboost_filesystem.a" "${objects[@]}"
}

uu_build_rapidjson() {
  local stage=$2
  mkdir -p "$stage/include" && cp -a /usr/include/rapidjson "$stage/include/"
}

uu_build_gtest() {
  local stage=$2
  local build="$stage.build"
  uu_run cmake -S /usr/src/googletest -B "$build" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE="$UU_ROOT/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -Dgtest_disable_pthreads=OFF &&
    uu_run cmake --build "$build" &&
    uu_run cmake --install "$build" --prefix "$stage"
}

uu_build_deps() {
  UU_LZMA_PREFIX=$(uu_source_entry xz-utils 100 uu_build_lzma) || return 1
  UU_BOOST_PREFIX=$(uu_source_entry boost1.74 600 uu_build_boost --download-only) || return 1
  UU_RAPIDJSON_PREFIX=$(uu_local_entry rapidjson-dev "$(uu_installed_version rapidjson-dev)" 10 uu_build_rapidjson) || return 1
  UU_GTEST_PREFIX=$(uu_local_entry googletest "$(uu_installed_version googletest)" 100 uu_build_gtest) || return 1
}

# Everything a build needs. Exports the prefixes the CMake presets read:
# UU_LZMA_PREFIX, UU_BOOST_PREFIX, UU_RAPIDJSON_PREFIX, UU_GTEST_PREFIX.
uu_deps() {
  uu_install_host_packages || return 1
  uu_require_tools || return 1
  uu_with_cache_lock uu_build_deps || return 1
  export UU_LZMA_PREFIX UU_BOOST_PREFIX UU_RAPIDJSON_PREFIX UU_GTEST_PREFIX
  uu_step "dependencies ready in $UU_DEPS: ${UU_LZMA_PREFIX##*/} ${UU_BOOST_PREFIX##*/}" \
          "${UU_RAPIDJSON_PREFIX##*/} ${UU_GTEST_PREFIX##*/}"
}
