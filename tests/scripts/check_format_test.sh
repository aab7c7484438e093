#!/usr/bin/env bash
# scripts/check-format on small copies of the project: it passes a checkout whose files are
# formatted, fails one with a misformatted file (until --fix formats it), and fails where it
# finds no file: a checkout without C++ files and a folder outside any git checkout.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
scratch="$(mktemp -d "${TMPDIR:-/tmp}/treevm-format-test-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT
export GIT_CEILING_DIRECTORIES="$scratch"  # git never finds a checkout above the copies

failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

# A copy of the script and the style in folder $1, a git checkout unless $2 is "plain".
copy() {
  mkdir -p "$1/scripts"
  cp "$root/scripts/check-format" "$1/scripts/"
  cp "$root/.clang-format" "$1/"
  [ "${2:-}" = plain ] || git -C "$1" init -q
}

formatted='int main() { return 0; }\n'
misformatted='int  main( ) {return 0;}\n'

copy "$scratch/good"
printf "$formatted" >"$scratch/good/a.cpp"
git -C "$scratch/good" add -A
out="$("$scratch/good/scripts/check-format" 2>&1)"
status=$?
[ "$status" -eq 0 ] || fail "a formatted checkout: status $status: $out"
[ "$out" = "format: 1 files as .clang-format says" ] || fail "a formatted checkout says: $out"

copy "$scratch/bad"
printf "$misformatted" >"$scratch/bad/a.cpp"
git -C "$scratch/bad" add -A
out="$("$scratch/bad/scripts/check-format" 2>&1)" && fail "a misformatted file passes: $out"
"$scratch/bad/scripts/check-format" --fix || fail "--fix: status $?"
out="$("$scratch/bad/scripts/check-format" 2>&1)" || fail "after --fix: $out"
cmp -s "$scratch/bad/a.cpp" <(printf "$formatted") || fail "--fix wrote: $(cat "$scratch/bad/a.cpp")"

copy "$scratch/empty"
git -C "$scratch/empty" add -A
out="$("$scratch/empty/scripts/check-format" 2>&1)" && fail "a checkout without C++ files passes: $out"
case "$out" in *"no C++ file found"*) ;; *) fail "a checkout without C++ files says: $out" ;; esac

copy "$scratch/plain" plain
printf "$formatted" >"$scratch/plain/a.cpp"
out="$("$scratch/plain/scripts/check-format" 2>&1 </dev/null)" && fail "outside a git checkout it passes: $out"

[ "$failed" -eq 0 ] && echo "check-format: all passed"
exit $((failed > 0))
