#!/usr/bin/env bash
# fmt_sources_test.sh FMT SOURCE_DIR: the examples and the guide's samples are in the
# formatter's layout. A source whose folder's listing ends in a compile error does not compile
# by design; the formatter must refuse it as such.
set -u
fmt=$1
cd "$2" || exit 1
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

laid_out=()
while IFS= read -r -d '' source; do
  listing="$(dirname "$source")/listing"
  if [ -f "$listing" ] && tail -n 1 "$listing" | grep -q '^error: '; then
    "$fmt" --check "$source" >/dev/null 2>err
    status=$?
    [ "$status" -eq 1 ] && grep -q 'it does not compile' err ||
      fail "$source does not compile, yet fmt says (status $status): $(cat err)"
  else
    laid_out+=("$source")
  fi
done < <(find examples docs/samples -name '*.src' -print0 | sort -z)
rm -f err

[ "${#laid_out[@]}" -gt 20 ] || fail "only ${#laid_out[@]} sources found"
changed="$("$fmt" --check "${laid_out[@]}")" ||
  fail "not in the formatter's layout (format them with $fmt FILE): $changed"

[ "$failed" -eq 0 ] && echo "fmt: ${#laid_out[@]} examples and samples in the layout"
exit $((failed > 0))
