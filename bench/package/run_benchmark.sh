#!/usr/bin/env bash
# Package benchmark: decoding, the digest check and unpacking inside the
# updater's code under Wine, beside native `xz --format=lzma -dc` of the same
# stream, native `openssl dgst -sha256` of the same archive (the CPU's SHA
# instructions where it has them, as Windows' own hashing uses them) and plain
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

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
xz_samples=()
for _ in $(seq "$rounds"); do
    start=$(date +%s%N)
    xz --format=lzma -dc "$work/package.lzma" > /dev/null
    xz_samples+=($(( ($(date +%s%N) - start) / 1000000 )))
done
xz_ms=$(printf '%s\n' "${xz_samples[@]}" | median)

# openssl's SHA-256 with and without the CPU's SHA instructions (the second
# word of OPENSSL_ia32cap masks CPUID leaf 7's EBX, where bit 29 is SHA).
sha_samples=()
plain_samples=()
if command -v openssl >/dev/null; then
    xz --format=lzma -dc "$work/package.lzma" > "$work/archive"
    for _ in $(seq "$rounds"); do
        start=$(date +%s%N)
        openssl dgst -sha256 "$work/archive" > /dev/null
        sha_samples+=($(( ($(date +%s%N) - start) / 1000000 )))
        start=$(date +%s%N)
        OPENSSL_ia32cap=":~0x20000000" openssl dgst -sha256 "$work/archive" > /dev/null
        plain_samples+=($(( ($(date +%s%N) - start) / 1000000 )))
    done
    rm "$work/archive"
fi

out=$(cd "$work" && "$(dirname "$here")/../cmake/wine-run.sh" \
        "$build/windows/bench/package/package_benchmark.exe" 'Z:'"${work//\//\\}"'\package.lzma' \
        'Z:'"${work//\//\\}"'\scratch' "$rounds")
echo "$out"
decode_ms=$(echo "$out" | awk '/^decode_ms/ {print $2}')
echo "xz_ms $xz_ms [ ${xz_samples[*]} ]"
awk -v d="$decode_ms" -v x="$xz_ms" 'BEGIN { printf "decode_vs_xz %.2f (goal at most 1.10)\n", d / x }'
if [ ${#sha_samples[@]} -eq 0 ]; then
    echo "native_digest_ms not measured: openssl is not installed"
    exit 0
fi
sha_ms=$(printf '%s\n' "${sha_samples[@]}" | median)
plain_ms=$(printf '%s\n' "${plain_samples[@]}" | median)
sha_ni=$(grep -qw sha_ni /proc/cpuinfo && echo "this CPU has SHA instructions" || echo "this CPU has none")
echo "native_digest_ms $sha_ms [ ${sha_samples[*]} ] openssl dgst -sha256 of the archive," \
     "process start included ($sha_ni)"
echo "native_digest_plain_ms $plain_ms [ ${plain_samples[*]} ] the same without SHA instructions"
awk -v s="$sha_ms" -v p="$plain_ms" -v x="$xz_ms" 'BEGIN {
    printf "native_digest_vs_xz %.3f (goal under 0.05; the digest check beside decoding, both native)\n", s / x
    printf "native_digest_plain_vs_xz %.3f (the same on a CPU without SHA instructions)\n", p / x }'
