#!/usr/bin/env bash
# The native unattended-package tool end to end: xz accepts what `pack`
# writes and gives back the archive, whose sha256sum is the digest the tool
# prints, lists, writes and verifies; --help, --version and the exit codes;
# every refusal exits with 1, a message naming what was refused, and no
# output file; packages made by other means (python3's lzma) are refused by
# list, verify and unpack alike when the updater would refuse them.
#   tool_cli_test.sh TOOL VERSION
set -uo pipefail
tool=$1
version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/src/sub" "$work/src/empty"
head -c 200000 /dev/urandom > "$work/src/random.bin"
seq 1 50000 > "$work/src/sub/numbers.txt"
: > "$work/src/zero"

"$tool" pack "$work/src" "$work/out.lzma" >"$work/packed" 2>"$work/err" || fail "pack: $(cat "$work/err")"
[ -s "$work/err" ] && fail "pack printed progress to a file: $(cat "$work/err")"
xz --format=lzma -dc "$work/out.lzma" > "$work/archive" || fail "xz refused the package"
declared=$(od -An -tu4 -j5 -N4 "$work/out.lzma" | tr -d ' ')
[ "$(stat -c %s "$work/archive")" = "$declared" ] || fail "xz gave $(stat -c %s "$work/archive") bytes, header says $declared"
"$tool" verify "$work/out.lzma" >/dev/null || fail "verify refused a packed folder"
"$tool" unpack "$work/out.lzma" "$work/back" || fail "unpack failed"
diff -r "$work/src" "$work/back" || fail "unpack did not give back the folder"

# list --json: one JSON object a script can read, entries in table order.
"$tool" list --json "$work/out.lzma" > "$work/list.json" || fail "list --json failed"
python3 - "$work/list.json" "$declared" <<'PY' || fail "list --json: $(cat "$work/list.json")"
import json, sys
listing = json.load(open(sys.argv[1]))
assert listing["kind"] == "folder", listing["kind"]
assert listing["archiveSize"] == int(sys.argv[2]), listing["archiveSize"]
entries = [(e["name"], e["size"], e["folder"]) for e in listing["entries"]]
assert entries == [("empty\\", 0, True), ("random.bin", 200000, False), ("sub\\numbers.txt", 288894, False),
                   ("zero", 0, False)], entries
PY

# The digest of the archive (what the package decodes to, not the package
# file): printed by pack, listed, written for the build, checked by verify.
digest=$(sha256sum < "$work/archive" | cut -d' ' -f1)
[ "$(cat "$work/packed")" = "$work/out.lzma: 4 entries, SHA-256 $digest" ] || fail "pack printed: $(cat "$work/packed")"
[ "$("$tool" digest "$work/out.lzma")" = "$digest" ] || fail "digest printed $("$tool" digest "$work/out.lzma")"
python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["digest"])' "$work/list.json" > "$work/listed"
[ "$(cat "$work/listed")" = "$digest" ] || fail "list --json gave the digest $(cat "$work/listed")"
"$tool" digest "$work/out.lzma" --output "$work/digest.txt" > "$work/out" || fail "digest --output failed"
[ -s "$work/out" ] && fail "digest --output also printed $(cat "$work/out")"
[ "$(cat "$work/digest.txt")" = "$digest" ] && [ "$(stat -c %s "$work/digest.txt")" = 64 ] ||
  fail "digest --output wrote '$(cat "$work/digest.txt")', not exactly the 64 characters"
"$tool" verify "$work/out.lzma" --digest-file "$work/digest.txt" >/dev/null || fail "verify refused its own digest file"
"$tool" verify --digest "${digest^^}" "$work/out.lzma" >/dev/null || fail "verify refused the digest in capitals"

# Help, version and usage.
out=$("$tool" --help) || fail "--help exited with $?"
for command in pack list verify digest unpack check-configuration; do
  grep -q "^$command " <<<"$out" || fail "--help lacks $command"
  "$tool" "$command" --help > "$work/help" || fail "$command --help exited with $?"
  grep -q "Exit codes: 0 " "$work/help" || fail "$command --help gives no exit codes"
done
[ "$("$tool" --version)" = "unattended-package $version" ] || fail "--version: $("$tool" --version)"
usage() {
  local name=$1; shift
  "$tool" "$@" >/dev/null 2>"$work/err"
  local code=$?
  [ "$code" = 2 ] || fail "$name: exit $code, not 2"
  grep -q "usage:" "$work/err" || fail "$name: no usage on stderr"
}
usage "no command"
usage "unknown command" frobnicate
usage "pack without output" pack "$work/src"
usage "list with an unknown option" list --xml "$work/out.lzma"
usage "verify with two packages" verify "$work/out.lzma" "$work/out.lzma"
usage "a digest of 63 characters" verify "$work/out.lzma" --digest "${digest:1}"
usage "a digest that is not hexadecimal" verify "$work/out.lzma" --digest "${digest:1}x"
usage "two digests" verify "$work/out.lzma" --digest "$digest" --digest-file "$work/digest.txt"
usage "a digest without its value" verify "$work/out.lzma" --digest
usage "digest with --json" digest --json "$work/out.lzma"
usage "verify with --output" verify "$work/out.lzma" --output "$work/refused.lzma"

# Refusals: exit 1, message, and no output left behind.
refuse() {
  local name=$1 expected=$2; shift 2
  rm -rf "$work/refused.lzma" "$work/refused"
  "$tool" "$@" >"$work/out" 2>"$work/err"
  local code=$?
  [ "$code" = 1 ] || fail "$name: exit $code, not 1"
  grep -qF -- "$expected" "$work/err" || fail "$name: message '$(cat "$work/err")' lacks '$expected'"
  [ -s "$work/out" ] && fail "$name: printed $(cat "$work/out")"
  [ -e "$work/refused.lzma" ] && fail "$name: left an output file"
  [ -e "$work/refused.lzma.partial" ] && fail "$name: left a partial file"
  [ -e "$work/refused" ] && fail "$name: unpacked something"
}
# A folder to pack holding one unusual entry beside an ordinary file.
folder_with() {
  rm -rf "$work/odd"
  mkdir -p "$work/odd/sub"
  echo plain > "$work/odd/plain.txt"
  "$@"
}
mkdir -p "$work/emptyfolder" "$work/nonascii"
touch "$work/nonascii/$(printf 'caf\xc3\xa9')"
refuse "empty folder" "empty" pack "$work/emptyfolder" "$work/refused.lzma"
refuse "non-ASCII name" "ASCII" pack "$work/nonascii" "$work/refused.lzma"
refuse "missing folder" "not a folder" pack "$work/nowhere" "$work/refused.lzma"
folder_with ln -s plain.txt "$work/odd/link-to-file"
refuse "link to a file" "$work/odd/link-to-file\" is a symbolic link" pack "$work/odd" "$work/refused.lzma"
folder_with ln -s sub "$work/odd/link-to-folder"
refuse "link to a folder" "$work/odd/link-to-folder\" is a symbolic link" pack "$work/odd" "$work/refused.lzma"
folder_with ln -s nowhere "$work/odd/dangling"
refuse "dangling link" "dangling\" is a symbolic link" pack "$work/odd" "$work/refused.lzma"
folder_with touch "$work/odd/sub/program.exe:stream"
refuse "colon" "\"sub/program.exe:stream\": its part \"program.exe:stream\" holds \":\"" \
  pack "$work/odd" "$work/refused.lzma"
folder_with touch "$work/odd/sub/CON"
refuse "device name" "device name" pack "$work/odd" "$work/refused.lzma"
folder_with touch "$work/odd/trailing."
refuse "trailing dot" "ends in a dot or a blank" pack "$work/odd" "$work/refused.lzma"
folder_with touch "$work/odd/back\\slash"
refuse "backslash" "cannot hold" pack "$work/odd" "$work/refused.lzma"

head -c 200 "$work/out.lzma" > "$work/cut.lzma"
refuse "cut-short package" "corrupt, cut short" verify "$work/cut.lzma"
refuse "digest of a cut-short package" "corrupt, cut short" digest "$work/cut.lzma" --output "$work/refused.lzma"
refuse "digest file that cannot be written" "cannot write" digest "$work/out.lzma" --output "$work/nowhere/refused.lzma"

# One literal byte of the archive changed before compressing: the stream
# decodes cleanly to the declared size, but it is not the package the digest
# was made from.
python3 - "$work/archive" "$work/changed.lzma" "$work/changed-archive" <<'PY'
import lzma, struct, sys
archive = bytearray(open(sys.argv[1], "rb").read())
archive[-1000] ^= 0x01
open(sys.argv[3], "wb").write(archive)
stream = lzma.compress(bytes(archive), format=lzma.FORMAT_ALONE)
open(sys.argv[2], "wb").write(stream[:5] + struct.pack("<Q", len(archive)) + stream[13:])
PY
[ -s "$work/changed.lzma" ] || fail "python3 could not make the changed package"
changed=$(sha256sum < "$work/changed-archive" | cut -d' ' -f1)
"$tool" verify "$work/changed.lzma" >/dev/null || fail "the changed package no longer decodes"
refuse "another package's digest" "the archive's SHA-256 digest is $changed, not $digest" \
  verify "$work/changed.lzma" --digest-file "$work/digest.txt"
refuse "another package's digest given inline" "not $digest" verify "$work/changed.lzma" --digest "$digest"
printf '%s  out.lzma\n' "$digest" > "$work/checksum-line.txt"
refuse "digest file holding more than a digest" "does not hold a SHA-256 digest" \
  verify "$work/out.lzma" --digest-file "$work/checksum-line.txt"

# Packages made by other means: an entry before the one at fault, so that a
# refusal that came late would show.
craft() {
  local out=$1; shift
  python3 - "$out" "$@" <<'PY'
import lzma, os, struct, sys
out, pairs = sys.argv[1], list(zip(sys.argv[2::2], sys.argv[3::2]))
names = [n.encode("latin-1") for n, _ in pairs]
datas = [d.encode("latin-1") for _, d in pairs]
offset = 16 + 12 * len(pairs)
name_offsets = []
for name in names:
    name_offsets.append(offset)
    offset += len(name) + 1
records, data_offset = b"", offset
for i, data in enumerate(datas):
    if os.environ.get("OVERLAP"):  # every entry over the first one's data
        records += struct.pack("<III", name_offsets[i], offset, len(datas[0]))
    else:
        records += struct.pack("<III", name_offsets[i], data_offset, len(data))
    data_offset += len(data)
archive = (struct.pack("<IIII", 0x80000002, len(pairs), 0x019F0C07, 100) + records +
           b"".join(name + b"\0" for name in names) + b"".join(datas))
stream = lzma.compress(archive, format=lzma.FORMAT_ALONE)
open(out, "wb").write(stream[:5] + struct.pack("<Q", len(archive)) + stream[13:])
PY
}
while IFS='|' read -r label name expected; do
  rm -f "$work/crafted.lzma"
  craft "$work/crafted.lzma" ok.txt first "$name" payload || fail "$label: python3 could not make the package"
  for command in list "list --json" verify; do
    # shellcheck disable=SC2086
    refuse "$command, $label" "$expected" $command "$work/crafted.lzma"
  done
  refuse "unpack, $label" "$expected" unpack "$work/crafted.lzma" "$work/refused"
done <<'CASES'
parent folder|..\evil.exe|entry 1 "..\evil.exe": its part ".." is "." or ".."
drive path|C:\evil.exe|its part "C:" holds ":"
stream|ok.txt:evil|holds ":", which Windows reads as a drive or an alternate data stream
absolute path|\evil.exe|absolute path
forward slash|sub/evil.exe|holds "/"
device|sub\NUL.txt|its part "NUL.txt" is a device name
trailing blank|evil.exe |ends in a dot or a blank
empty name||entry 1: the name is empty
CASES

# Three entries over one 100-byte block: 300 bytes from an archive of 170.
OVERLAP=1 craft "$work/crafted.lzma" a.bin "$(head -c 100 /dev/zero | tr '\0' 'x')" b.bin "" c.bin ""
refuse "overlapping entries" 'add up to 300 bytes, more than the 170 of the archive: entry 0 "a.bin" and entry 1 "b.bin"' \
  verify "$work/crafted.lzma"

# Configuration documents the updater cannot read or should not get, and one
# nested deep enough to overflow a recursive parser's stack.
sample=$(dirname "$0")/../../samples/configuration.json
"$tool" check-configuration "$sample" || fail "the sample is refused"
document() { sed "$1" "$sample" > "$work/doc.json"; }
document 's/"CompanyId":"[0-9]*"/"CompanyId":"CON"/'
refuse "CompanyId CON" "\"CompanyId\" is refused: character 1 ('C')" check-configuration "$work/doc.json"
document 's/"CompanyId":"[0-9]*"/"CompanyId":"abc."/'
refuse "CompanyId abc." "\"CompanyId\" is refused" check-configuration "$work/doc.json"
{ printf '\xef\xbb'; cat "$sample"; } > "$work/doc.json"
refuse "partial byte-order mark" "not valid JSON at offset 0" check-configuration "$work/doc.json"
{ cat "$sample"; printf '\0{}'; } > "$work/doc.json"
refuse "NUL byte" "NUL byte at offset" check-configuration "$work/doc.json"
python3 -c 'import sys; sys.stdout.write("{\"DeviceToken\":" + "[" * 50000 + "]" * 50000 + "}")' > "$work/doc.json"
refuse "50,000 levels" "nest deeper than 64 levels" check-configuration "$work/doc.json"

exit $((failures > 0))
