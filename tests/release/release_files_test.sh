#!/usr/bin/env bash
# The release files of a customer's updater (cmake/Release.cmake): the shipped
# file carries no debug information and no symbols; its code is the built
# code; the debug file it names symbolises that code, and a missing or changed
# debug file is not taken for it; and the shipped file still does its work
# under Wine. Prints the shipped file's weight with and without its two
# resources (a figure, not a check).
#   release_files_test.sh REPOSITORY_ROOT BUILT_EXE SHIPPED_EXE OBJCOPY OBJDUMP NM ADDR2LINE
set -uo pipefail
root=$1 built=$2 shipped=$3 objcopy=$4 objdump=$5 nm=$6 addr2line=$7
debug="$shipped.debug"
source "$root/tests/check.sh"

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

echo "-- the shipped file"
check "has no debug sections" bash -c '! "$1" -h "$2" | grep -q " \.debug_"' _ "$objdump" "$shipped"
check "has no symbol table" bash -c '"$1" -t "$2" | grep -qx "no symbols"' _ "$objdump" "$shipped"
check "comes from a built file that has debug information" \
  bash -c '"$1" -h "$2" | grep -q " \.debug_info"' _ "$objdump" "$built"
dump_text() { "$objcopy" --dump-section ".text=$2" "$1" "$scratch/discard"; }
dump_text "$built" "$scratch/built.text"
dump_text "$shipped" "$scratch/shipped.text"
check "has the code of the built file, which the debug information describes" \
  cmp -s "$scratch/built.text" "$scratch/shipped.text"
"$objcopy" --dump-section ".gnu_debuglink=$scratch/link" "$shipped" "$scratch/discard"
check "names its debug file, with the CRC of that file" python3 - "$scratch/link" "$debug" <<'EOF'
import os, sys, zlib
link = open(sys.argv[1], "rb").read()
name = link[:link.index(b"\0")].decode()
crc = int.from_bytes(link[-4:], "little")
debug = sys.argv[2]
sys.exit(0 if name == os.path.basename(debug) and crc == zlib.crc32(open(debug, "rb").read()) else 1)
EOF

echo "-- symbolising the shipped file's code"
# Addresses of the entry point and of a function of the package subsystem, as
# a crash report would give them.
address_of() { "$nm" -C "$debug" | awk -v name="$1" '$3 == name {print "0x" $1; exit}'; }
entry=$(address_of wWinMain)
decode=$("$nm" -C "$debug" | awk '$3 ~ /^package::/ && $2 == "T" {print "0x" $1; exit}')
check "the debug file has the entry point and a function of the package subsystem" \
  test -n "$entry" -a -n "$decode"
# beside the shipped file | the source file expected for the entry point
cases=(
  "its debug file|src/app/main.cpp"
  "no debug file|??"
  "a debug file changed after the split|??"
)
for row in "${cases[@]}"; do
  IFS='|' read -r beside expected <<<"$row"
  rm -rf "$scratch/symbolise"
  mkdir "$scratch/symbolise"
  cp "$shipped" "$scratch/symbolise/"
  case "$beside" in
    "its debug file") cp "$debug" "$scratch/symbolise/" ;;
    "a debug file changed"*)
      cp "$debug" "$scratch/symbolise/"
      printf 'X' | dd of="$scratch/symbolise/${debug##*/}" bs=1 seek=4096 conv=notrunc 2>/dev/null ;;
  esac
  found=$("$addr2line" -e "$scratch/symbolise/${shipped##*/}" "$entry" "$decode")
  if [ "$expected" = "??" ]; then
    check "with $beside beside it, nothing is symbolised" test "$(grep -c '^??' <<<"$found")" = 2
  else
    check "with $beside beside it, both addresses are symbolised, the entry point to $expected" \
      bash -c '[[ "$(head -n 1 <<<"$1")" == *"$2":* ]] && [[ "$(tail -n 1 <<<"$1")" == *"/src/package/"*.cpp:* ]]' _ \
      "$found" "$expected"
  fi
done

echo "-- the shipped file under Wine"
status=0
"$root/cmake/wine-prefix.sh" "$scratch/machine" bash -c '
  mkdir -p "$WINEPREFIX/drive_c/Downloads"
  cp "$1" "$WINEPREFIX/drive_c/Downloads/unattended-updater.exe"
  code=0
  wine "C:\\Downloads\\unattended-updater.exe" -app || code=$?
  echo "exit code $code"
  [ "$code" = 10 ] && compgen -G "$WINEPREFIX/drive_c/Program Files/Korvane Remote Support Unattended/*/KorvaneUnattended.exe" >/dev/null
' _ "$shipped" || status=$?
check "extracts its package on a fresh machine (-app, exit code 10)" test "$status" = 0

# The weight: the file, less the data of its two RCDATA resources (10000, the
# configuration document; 32000, the package), as the resource directory
# gives them. Their directory entries and alignment stay in the figure.
"$objdump" -p "$shipped" | python3 -c '
import os, re, sys
kind = name = None
sizes = {}
for line in sys.stdin:
    entry = re.match(r"[0-9a-f]+( +)Entry: ID: (0x[0-9a-f]+)", line)
    if entry:
        if len(entry.group(1)) == 3: kind = int(entry.group(2), 16)
        if len(entry.group(1)) == 5: name = int(entry.group(2), 16)
    leaf = re.match(r"[0-9a-f]+ +Leaf: Addr: 0x[0-9a-f]+, Size: (0x[0-9a-f]+)", line)
    if leaf and kind == 10 and name in (10000, 32000):
        sizes[name] = int(leaf.group(1), 16)
size = os.path.getsize(sys.argv[1])
print("weight: shipped file %d bytes; configuration resource %d, package resource %d; without both %d bytes"
      % (size, sizes.get(10000, 0), sizes.get(32000, 0), size - sum(sizes.values())))
' "$shipped"

finish
