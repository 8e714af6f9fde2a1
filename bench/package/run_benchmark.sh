#!/usr/bin/env bash
# Package benchmark: decoding and unpacking inside the updater's code under
# Wine, beside native `xz --format=lzma -dc` of the same stream and plain
# copies of the same files, as medians over several rounds.
#   run_benchmark.sh BUILD_FOLDER [ROUNDS]   (the build folder holding host/ and windows/)
set -euo pipefail
build=$(cd "$1" && pwd)
rounds=${2:-5}
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$here/generate_content.py" "$work/content"
"$build/host/unattended-package" pack "$work/content" "$work/package.lzma"
echo "packed $(stat -c %s "$work/package.lzma") bytes"

xz_samples=()
for _ in $(seq "$rounds"); do
    start=$(date +%s%N)
    xz --format=lzma -dc "$work/package.lzma" > /dev/null
    xz_samples+=($(( ($(date +%s%N) - start) / 1000000 )))
done
xz_ms=$(printf '%s\n' "${xz_samples[@]}" | sort -n |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')

out=$(cd "$work" && "$(dirname "$here")/../cmake/wine-run.sh" package_benchmark \
        "$build/windows/bench/package/package_benchmark.exe" 'Z:'"${work//\//\\}"'\package.lzma' \
        'Z:'"${work//\//\\}"'\scratch' "$rounds")
echo "$out"
decode_ms=$(echo "$out" | awk '/^decode_ms/ {print $2}')
echo "xz_ms $xz_ms [ ${xz_samples[*]} ]"
awk -v d="$decode_ms" -v x="$xz_ms" 'BEGIN { printf "decode_vs_xz %.2f (goal at most 1.10)\n", d / x }'
