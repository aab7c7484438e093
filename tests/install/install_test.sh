#!/usr/bin/env bash
# Installs the build into a temporary prefix and uses it as a user would, from a folder outside
# the source tree with only the prefix's bin on the PATH: treevm --version, treevm run on an
# example, a program that stops with a vm error (status, output, backtrace), check on a source,
# inspect and debug on the a.obj that run --keep left, the installed guide, copyright and editor
# files; then builds the Debian package and reads its fields and its copyright file.
#
#   install_test.sh BUILD_DIR SOURCE_DIR VERSION
set -euo pipefail
build="$1"
source_dir="$2"
version="$3"

scratch=$(mktemp -d /tmp/treevm-install-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
prefix="$scratch/prefix"
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log"

fail() {
  echo "install test: $*" >&2
  exit 1
}

mkdir "$scratch/work"
cd "$scratch/work"
export PATH="$prefix/bin:/usr/bin:/bin"
[ "$(command -v treevm)" = "$prefix/bin/treevm" ] || fail "treevm is not the installed one"
command -v vm-debug >/dev/null && fail "a generic program name is on the PATH"
[ "$(treevm --version)" = "treevm $version" ] || fail "treevm --version: $(treevm --version)"

treevm run "$source_dir/examples/hello/hello.src" >out 2>err || fail "treevm run hello: status $?"
cmp -s out "$source_dir/examples/hello/output" || fail "treevm run hello printed other output"
[ ! -s err ] || fail "treevm run hello wrote on standard error: $(cat err)"

case_dir="$source_dir/tests/cases/debug/division_by_zero"
set +e
treevm run "$case_dir/division_by_zero.src" >out 2>err
status=$?
set -e
[ "$status" -eq 2 ] || fail "a vm error gave status $status"
cmp -s out "$case_dir/output" || fail "the failing program printed other output"
grep -q '^  #0  .*division_by_zero\.src:2:22 in divide(a=10, b=0)$' err || fail "no backtrace: $(cat err)"

printf '(def mian () () 1)\n' >warn.src
treevm check warn.src >out || fail "treevm check: status $?"
grep -q '^warn.src:1:6: warning: ' out || fail "treevm check: $(cat out)"
[ "$(printf '(let  a)\n' | treevm fmt)" = "(let a)" ] || fail "treevm fmt from the prefix"

set +e
treevm run --keep "$case_dir/division_by_zero.src" >/dev/null 2>&1
status=$?
set -e
[ "$status" -eq 2 ] && [ -f a.obj ] || fail "treevm run --keep: status $status"
treevm inspect >out || fail "treevm inspect: status $?"
grep -q '^function divide at Node ' out || fail "treevm inspect shows no divide"
set +e
treevm debug --profile >out 2>err
status=$?
set -e
[ "$status" -eq 2 ] || fail "treevm debug gave status $status"
grep -q '^profile: 28 steps$' err || fail "treevm debug --profile: $(cat err)"

for f in share/doc/treevm/guide.md share/treevm/editors/vim/syntax/treevm.vim \
  share/treevm/editors/vscode/treevm/package.json lib/treevm/bin/compiler lib/treevm/bin/vm \
  lib/treevm/bin/check share/doc/treevm/copyright; do
  [ -f "$prefix/$f" ] || fail "$f is not installed"
done
# The editor files without the extension's packaging tools and what they leave in the checkout.
leftover=$(find "$prefix/share/treevm/editors" \( -name node_modules -o -name package-lock.json \
  -o -name '*.vsix' -o -path '*/vscode/package' -o -path '*/vscode/test' \) -print)
[ -z "$leftover" ] || fail "installed beside the editor files: $leftover"

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$scratch/package" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb="$scratch/package/treevm_${version}_$(dpkg --print-architecture).deb"
[ -f "$deb" ] || fail "no package $deb"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version is not $version"
[ -n "$(dpkg-deb -f "$deb" Maintainer)" ] || fail "the package has no maintainer"
dpkg-deb -c "$deb" >"$scratch/contents"
grep -q ' \./usr/bin/treevm$' "$scratch/contents" || fail "the package has no /usr/bin/treevm"
grep -q ' \./usr/lib/treevm/bin/vm-debug$' "$scratch/contents" || fail "the package has no vm-debug"
grep -q ' \./usr/share/doc/treevm/copyright$' "$scratch/contents" || fail "the package has no copyright file"
# The copyright file is LICENSE in Debian's format: its copyright line as the field, the text
# below it as the license paragraph's body (one space in front, a blank line written " .").
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/treevm/copyright >"$scratch/copyright"
head -n 1 "$scratch/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file is not in the machine-readable format"
holders=$(sed -n 's/^Copyright (c) //p' "$source_dir/LICENSE")
[ -n "$holders" ] || fail "LICENSE has no copyright line"
grep -qxF "Copyright: $holders" "$scratch/copyright" || fail "the copyright file names other holders"
sed -n '/^License: Expat$/,$p' "$scratch/copyright" | tail -n +2 |
  awk '$0 == " ." { print ""; next } /^ ./ { print substr($0, 2); next } { print "not a body line: " $0 }' >"$scratch/terms"
tail -n +5 "$source_dir/LICENSE" | cmp -s - "$scratch/terms" || fail "the copyright file's terms differ from LICENSE"
echo "install test: treevm $version installs, runs and packages"
