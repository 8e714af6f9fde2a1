#!/usr/bin/env bash
# Package benchmark: decoding and unpacking inside the updater's code under
# Wine, beside native `xz --format=lzma -dc` of the same stream and a plain
# copy of the same files, as ratios from one run.
#   run_benchmark.sh BUILD_FOLDER     (the build folder holding host/ and windows/)
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/generate_content.py" "$work/content"
"$build/host/unattended-package" pack "$work/content" "$work/package.lzma"
echo "packed $(stat -c %s "$work/package.lzma") bytes"

start=$(date +%s%N)
xz --format=lzma -dc "$work/package.lzma" > /dev/null
xz_ms=$(( ($(date +%s%N) - start) / 1000000 ))

out=$(cd "$work" && "$(dirname "$here")/../cmake/wine-run.sh" package_benchmark \
        "$build/windows/bench/package/package_benchmark.exe" 'Z:'"${work//\//\\}"'\package.lzma' \
        'Z:'"${work//\//\\}"'\scratch')
echo "$out"
decode_ms=$(echo "$out" | awk '/^decode_ms/ {print $2}')
echo "xz_ms $xz_ms"
awk -v d="$decode_ms" -v x="$xz_ms" 'BEGIN { printf "decode_vs_xz %.2f (goal at most 1.10)\n", d / x }'
