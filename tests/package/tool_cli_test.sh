#!/usr/bin/env bash
# The native unattended-package tool end to end: xz accepts what `pack`
# writes and gives back the archive, and every refusal exits non-zero with a
# message and no output file.
#   tool_cli_test.sh TOOL
set -uo pipefail
tool=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

mkdir -p "$work/src/sub" "$work/src/empty"
head -c 200000 /dev/urandom > "$work/src/random.bin"
seq 1 50000 > "$work/src/sub/numbers.txt"
: > "$work/src/zero"

"$tool" pack "$work/src" "$work/out.lzma" 2>"$work/err" || fail "pack: $(cat "$work/err")"
[ -s "$work/err" ] && fail "pack printed progress to a file: $(cat "$work/err")"
xz --format=lzma -dc "$work/out.lzma" > "$work/archive" || fail "xz refused the package"
declared=$(od -An -tu4 -j5 -N4 "$work/out.lzma" | tr -d ' ')
[ "$(stat -c %s "$work/archive")" = "$declared" ] || fail "xz gave $(stat -c %s "$work/archive") bytes, header says $declared"
"$tool" verify "$work/out.lzma" >/dev/null || fail "verify refused a packed folder"
"$tool" unpack "$work/out.lzma" "$work/back" || fail "unpack failed"
diff -r "$work/src" "$work/back" || fail "unpack did not give back the folder"

# Refusals: exit status, message, and no output left behind.
refuse() {
  local name=$1 expected=$2; shift 2
  rm -f "$work/refused.lzma"
  if "$tool" "$@" >/dev/null 2>"$work/err"; then fail "$name: accepted"; fi
  grep -q -- "$expected" "$work/err" || fail "$name: message '$(cat "$work/err")' lacks '$expected'"
  [ -e "$work/refused.lzma" ] && fail "$name: left an output file"
  [ -e "$work/refused.lzma.partial" ] && fail "$name: left a partial file"
}
mkdir -p "$work/emptyfolder" "$work/nonascii"
touch "$work/nonascii/$(printf 'caf\xc3\xa9')"
refuse "empty folder" "empty" pack "$work/emptyfolder" "$work/refused.lzma"
refuse "non-ASCII name" "ASCII" pack "$work/nonascii" "$work/refused.lzma"
refuse "missing folder" "not a folder" pack "$work/nowhere" "$work/refused.lzma"

head -c 200 "$work/out.lzma" > "$work/cut.lzma"
refuse "cut-short package" "corrupt, cut short" verify "$work/cut.lzma"
refuse "unknown command" "usage" frobnicate

exit $((failures > 0))
