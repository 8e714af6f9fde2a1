#!/usr/bin/env bash
# The source entries the dependency bootstrap derives from a machine's apt
# configuration: both formats (one-line .list files, sources.list included, and
# deb822 .sources stanzas), disabled and commented entries left out, files apt
# ignores ignored; and apt itself reads the result as source indexes only.
#   apt_sources_test.sh REPOSITORY_ROOT
set -uo pipefail
root=$1
here="$root/tests/setup"
source "$root/tests/check.sh"
source "$root/scripts/lib/deps.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

uu_derive_deb_src "$here/apt-sources/etc" "$work/derived"
check "each source file becomes its source entries, and nothing else appears" \
  diff -r "$here/apt-sources/expected" "$work/derived"

mkdir -p "$work/lists/partial"
: >"$work/none.list"
apt-get -o Dir::Etc::SourceParts="$work/derived" -o Dir::Etc::SourceList="$work/none.list" \
        -o Dir::State::Lists="$work/lists" indextargets --no-release-info \
        --format '$(CREATED_BY) $(REPO_URI) $(RELEASE) $(COMPONENT)' 2>"$work/apt.err" |
  sed 's/ \$(COMPONENT)$//' | sort >"$work/targets.txt"
check "apt reads every derived entry as a source index, and no binary index" \
  diff "$here/apt-sources/expected-targets.txt" "$work/targets.txt"
check "apt has nothing to say about the derived files" test ! -s "$work/apt.err"

finish
