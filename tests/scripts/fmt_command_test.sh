#!/usr/bin/env bash
# fmt_command_test.sh BIN: the formatter's command line, as build/bin/fmt and as treevm fmt:
# files in place and standard input to standard output, --check, and the exit statuses.
set -u
bin=$(cd "$1" && pwd)
treevm="$(cd "$(dirname "$0")/../.." && pwd)/tools/treevm/treevm"
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
work=$(mktemp -d "${TMPDIR:-/tmp}/treevm-fmt-test-XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1

messy='(def main () ()
(do (sys 1 1)     ; one
(sys 2 10)))
'
laid_out='(def main () ()
  (do (sys 1 1)   ; one
      (sys 2 10)))
'

for form in direct front_end; do
  if [ "$form" = direct ]; then
    fmt() { "$bin/fmt" "$@"; }
  else
    fmt() { TREEVM_BIN="$bin" "$treevm" fmt "$@"; }
  fi

  # Standard input to standard output, with no FILE and for -.
  [ "$(printf '%s' "$messy" | fmt; echo x)" = "${laid_out}x" ] || fail "$form: standard input"
  [ "$(printf '%s' "$messy" | fmt -; echo x)" = "${laid_out}x" ] || fail "$form: -"

  # --check names the files that would change and writes nothing.
  printf '%s' "$messy" >messy.src
  printf '%s' "$laid_out" >good.src
  out=$(fmt --check good.src messy.src)
  status=$?
  [ "$status" -eq 1 ] && [ "$out" = "messy.src" ] || fail "$form: --check: status $status, '$out'"
  [ "$(cat messy.src; echo x)" = "${messy}x" ] || fail "$form: --check wrote the file"
  fmt --check good.src >out || fail "$form: --check on a formatted file: status $?"
  [ -s out ] && fail "$form: --check on a formatted file printed $(cat out)"

  # In place: the file is replaced, its mode kept; a formatted file is left alone.
  chmod 640 messy.src
  fmt messy.src good.src || fail "$form: in place: status $?"
  [ "$(cat messy.src; echo x)" = "${laid_out}x" ] || fail "$form: in place: $(cat messy.src)"
  [ "$(stat -c %a messy.src)" = 640 ] || fail "$form: in place: mode $(stat -c %a messy.src)"
  ls | grep -q fmt- && fail "$form: a temporary file was left: $(ls)"

  # A source that does not compile is refused, with the reason, and left as it was.
  printf '(def main () ()\n' >broken.src
  fmt broken.src 2>err
  status=$?
  [ "$status" -eq 1 ] || fail "$form: refused: status $status"
  grep -q '^fmt: broken.src: not formatted: it does not compile: error: expect ( at line 2$' err ||
    fail "$form: refused: $(cat err)"
  [ "$(cat broken.src)" = "(def main () ()" ] || fail "$form: refused file changed"

  # A FILE that cannot be read: 66, and the others are still formatted.
  printf '%s' "$messy" >messy.src
  fmt missing.src messy.src 2>err
  status=$?
  [ "$status" -eq 66 ] || fail "$form: missing file: status $status"
  grep -q '^fmt: missing.src: cannot be read$' err || fail "$form: missing file: $(cat err)"
  [ "$(cat messy.src; echo x)" = "${laid_out}x" ] || fail "$form: the other file was not formatted"

  # A bad option: 64.
  fmt --widht 80 good.src 2>err
  status=$?
  [ "$status" -eq 64 ] || fail "$form: unknown option: status $status"
  grep -q "unknown option '--widht'" err || fail "$form: unknown option: $(cat err)"
done

[ "$("$bin/fmt" --version)" = "fmt ${TREEVM_VERSION:-}" ] || [ -z "${TREEVM_VERSION:-}" ] ||
  fail "--version: $("$bin/fmt" --version)"

[ "$failed" -eq 0 ] && echo "fmt: the command line in both forms"
exit $((failed > 0))
