# Checks for the tests written in bash: each check prints "ok:" or "FAILED:"
# with its description, and finish ends the test, failed if any check failed.
#   source tests/check.sh; check "what holds" COMMAND...; finish
failures=0

check() {  # check DESCRIPTION COMMAND...
  local description=$1; shift
  if "$@"; then
    echo "ok: $description"
  else
    echo "FAILED: $description"
    failures=$((failures + 1))
  fi
}

finish() {
  echo "$failures check(s) failed"
  exit $((failures > 0))
}

# contains FILE TEXT: FILE holds TEXT (a fixed string).
contains() { grep -qF -- "$2" "$1" 2>/dev/null; }

# last_line_is FILE PREFIX: the last line of FILE begins with PREFIX.
last_line_is() { [[ "$(tail -n 1 "$1")" == "$2"* ]]; }
