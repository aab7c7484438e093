#!/usr/bin/env bash
# Tests of ./run against the programs of one build folder (TREEVM_BUILD, set by CTest): every
# exit status, the private folder (no a.obj left behind, parallel runs that never meet), --keep,
# - for standard input, --input, --listing, a closed output pipe, and a compile error that
# never runs an old a.obj, the backtrace of a vm error and the options passed to vm-debug
# (--trace N and --trace=N), a SOURCE read once (a process substitution, a FIFO), the commands
# that hints and usages name; then check's command line; last, ./run's own build without
# TREEVM_BUILD, on a copy of the tree, and what it says while building. Each test runs in a
# scratch folder of its own.
set -u
root="$(cd "$(dirname "$0")/../.." && pwd)"
run="$root/run"
: "${TREEVM_BUILD:?set TREEVM_BUILD to a build folder with bin/compiler, bin/vm-debug and bin/check}"
export TREEVM_BUILD
scratch="$(mktemp -d "${TMPDIR:-/tmp}/treevm-run-test-XXXXXX")"
trap 'rm -rf "$scratch"' EXIT

passed=0
failed=0
fail() { echo "FAIL: $current: $*"; failed=$((failed + 1)); ok=0; }
begin() { current="$1"; ok=1; dir="$scratch/$1"; mkdir -p "$dir"; cd "$dir" || exit 1; }
end() { [ "$ok" -eq 1 ] && passed=$((passed + 1)); cd "$scratch" || exit 1; }
expect_status() { [ "$1" -eq "$2" ] || fail "exit status $1, expected $2"; }
expect_same() { cmp -s "$1" "$2" || fail "$1 and $2 differ: $(diff "$1" "$2" | head -5)"; }
expect_empty() { [ ! -s "$1" ] || fail "$1 is not empty: $(head -c 300 "$1")"; }
expect_grep() { grep -q -- "$2" "$1" || fail "$1 lacks '$2': $(head -c 300 "$1")"; }
expect_no_aobj() { [ ! -e a.obj ] || fail "a.obj left in the current folder"; }

hello="$root/examples/hello"
divide="$root/docs/samples/divide"
tokens="$root/docs/samples/tokens"

begin success
"$run" "$hello/hello.src" >out 2>err
expect_status $? 0
expect_same out "$hello/output"
expect_empty err
expect_no_aobj
end

begin keep
"$run" --keep "$hello/hello.src" >out 2>err
expect_status $? 0
expect_same out "$hello/output"
mkdir fresh && (cd fresh && "$TREEVM_BUILD/bin/compiler" <"$hello/hello.src" >/dev/null)
expect_same a.obj fresh/a.obj
end

begin compile_error_never_runs_old_aobj
printf '(def main () () (sys 1 7))\n' >old.src
"$run" --keep old.src >/dev/null 2>&1
cp a.obj before.obj
printf '(def main () ()\n  (sys 1 (+ 1 2))\n(def other () () 0)\n' >bad.src
"$run" bad.src >out 2>err
expect_status $? 1
expect_empty out
[ "$(head -n 1 err)" = "error: expect ( at line 3" ] || fail "first line: $(head -n 1 err)"
expect_grep err '^bad.src:3:2: error: expect ( (at `def`) \[compile-error\]$'
expect_grep err 'note: this `(` is never closed before the next form'
expect_same a.obj before.obj
end

begin vm_error
"$run" "$divide/divide.src" >out 2>err
expect_status $? 2
expect_same out "$divide/output"
expect_no_aobj
end

begin vm_error_shows_the_warnings
"$run" "$root/docs/samples/forward/forward.src" >out 2>err
expect_status $? 2
expect_same out "$root/docs/samples/forward/output"
expect_grep err 'warning: `later` is called before its def at 8:6'
end

begin usage
"$run" >out 2>err
expect_status $? 64
"$run" --frobnicate "$hello/hello.src" >out 2>err
expect_status $? 64
expect_grep err "unknown option '--frobnicate'"
"$run" "$hello/hello.src" "$divide/divide.src" >out 2>err
expect_status $? 64
"$run" --input >out 2>err
expect_status $? 64
end

begin missing_files
"$run" nothing.src >out 2>err
expect_status $? 66
expect_grep err 'nothing.src: no such file'
"$run" --input nothing "$hello/hello.src" >out 2>err
expect_status $? 66
expect_empty out
"$run" "$scratch" >out 2>err
expect_status $? 66
end

begin crash
mkdir -p fake/bin
printf '#!/bin/sh\nkill -SEGV $$\n' >fake/bin/compiler
cp "$TREEVM_BUILD/bin/vm-debug" "$TREEVM_BUILD/bin/check" fake/bin/
chmod +x fake/bin/compiler
TREEVM_BUILD="$dir/fake" "$run" "$hello/hello.src" >out 2>err
expect_status $? 70
expect_grep err 'run: compiler crashed'
cp "$TREEVM_BUILD/bin/compiler" fake/bin/compiler
printf '#!/bin/sh\nkill -SEGV $$\n' >fake/bin/vm-debug
TREEVM_BUILD="$dir/fake" "$run" "$hello/hello.src" >out 2>err
expect_status $? 70
expect_grep err 'run: vm-debug crashed'
rm fake/bin/check
TREEVM_BUILD="$dir/fake" "$run" "$hello/hello.src" >out 2>err
expect_status $? 70
expect_grep err 'bin/check is missing'
end

begin vm_error_shows_the_backtrace
"$run" "$root/tests/cases/debug/division_by_zero/division_by_zero.src" >out 2>err
expect_status $? 2
expect_same out "$root/tests/cases/debug/division_by_zero/output"
expect_grep err '^vm-debug: stopped with "error: division by zero" at step 28, innermost first:$'
# vm-debug is given the source, named as the user named it: frames by place, with values.
expect_grep err '^  #0  .*/division_by_zero\.src:2:22 in divide(a=10, b=0)$'
expect_grep err '^     2 | (def divide (a b) () (/ a b))$'
expect_grep err '^  #2  .*/division_by_zero\.src:4:62 in main()$'
end

begin profile_and_trace_go_to_vm_debug
"$run" --profile --trace 2 "$hello/hello.src" >out 2>err
expect_status $? 0
expect_same out "$hello/output"
expect_grep err '^       1     0  .*/hello\.src:19:1  main: (fun.0.0 '
expect_grep err '^profile: 337 steps$'
"$run" --annotate - <"$hello/hello.src" >out 2>err
expect_status $? 0
expect_same out "$hello/output"
expect_grep err '^annotate: <stdin>, 337 steps; calls are those made from the line$'
expect_grep err '^ *337 .* total$'
"$run" --trace x "$hello/hello.src" >out 2>err
expect_status $? 64
end

begin trace_with_equals
# --trace=N as vm-debug takes it, the same as --trace N.
"$run" --trace 3 "$hello/hello.src" >out 2>spaced
expect_status $? 0
"$run" --trace=3 "$hello/hello.src" >out 2>err
expect_status $? 0
expect_same out "$hello/output"
expect_same err spaced
expect_grep err '^       3     2  .*/hello\.src:20:[0-9]*  main: (call.say str.0 )$'
for bad in --trace= --trace=x --trace=-1 --trace=3x; do
  "$run" "$bad" "$hello/hello.src" >out 2>err
  expect_status $? 64
  expect_grep err '^run: --trace needs a count$'
  expect_empty out
done
end

begin process_substitution_source
# SOURCE is read once: the checker reads the copy that was compiled, not an emptied pipe (which
# gave a false "no def of `main`"), and names it as the user did.
"$run" <(cat "$hello/hello.src") >out 2>err
expect_status $? 0
expect_same out "$hello/output"
expect_empty err
"$run" <(cat "$root/docs/samples/forward/forward.src") >out 2>err
expect_status $? 2
expect_same out "$root/docs/samples/forward/output"
expect_grep err '^/dev/fd/[0-9]*:[0-9]*:[0-9]*: warning: `later` is called before its def at 8:6'
grep -q 'no def of' err && fail "a false warning: $(grep 'no def of' err)"
printf '(def main () ()\n  (sys 1 (+ 1 2))\n(def other () () 0)\n' >bad.src
"$run" <(cat bad.src) >out 2>err
expect_status $? 1
expect_grep err '^/dev/fd/[0-9]*:3:2: error: expect ( (at `def`) \[compile-error\]$'
end

begin fifo_source
# A FIFO is read once too: the run ends when the program does (a second reader would wait for
# a writer for ever), within the time limit.
mkfifo source.fifo
# The writer is ended in case the run never opened the FIFO, so that no test waits for it.
cat "$hello/hello.src" >source.fifo &
writer=$!
timeout 20 "$run" source.fifo >out 2>err
expect_status $? 0
expect_same out "$hello/output"
expect_empty err
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null
printf '(def mian () () (sys 1 1))\n' >misspelt.src
cat misspelt.src >source.fifo &
writer=$!
timeout 20 "$run" source.fifo >out 2>err
expect_status $? 0
expect_grep err '^run: the checker has warnings about source.fifo; to see them: '
kill "$writer" 2>/dev/null
wait "$writer" 2>/dev/null
end

begin hints_name_the_command_typed
# A hint names the checker as the user would type it: treevm check FILE from treevm; from
# ./run the build folder's check, relative to the current folder when it lies below it
# (build/bin/check from the top of a checkout), never the folder an install keeps it in.
printf '(def mian () () (sys 1 1))\n' >misspelt.src
TREEVM_BIN="$TREEVM_BUILD/bin" "$root/tools/treevm/treevm" run misspelt.src >out 2>err
expect_status $? 0
[ "$(cat err)" = "treevm run: the checker has warnings about misspelt.src; to see them: treevm check misspelt.src" ] ||
  fail "treevm run's hint: $(cat err)"
bin_path=$(cd "$TREEVM_BUILD/bin" && pwd)
"$run" misspelt.src >out 2>err
expect_status $? 0
[ "$(cat err)" = "run: the checker has warnings about misspelt.src; to see them: $bin_path/check misspelt.src" ] ||
  fail "./run's hint outside the build's folder: $(cat err)"
above=$(dirname "$bin_path")
above=$(dirname "$above")
(cd "$above" && "$run" "$dir/misspelt.src") >out 2>err
[ "$(cat err)" = "run: the checker has warnings about $dir/misspelt.src; to see them: ${bin_path#"$above"/}/check $dir/misspelt.src" ] ||
  fail "./run's hint above the build folder: $(cat err)"
cp misspelt.src 'two words.src'
TREEVM_BIN="$TREEVM_BUILD/bin" "$root/tools/treevm/treevm" run 'two words.src' >out 2>err
expect_grep err 'to see them: treevm check two\\ words.src$'
# Usages and messages name the command too: ./run, treevm run, treevm check and so on.
"$run" --frobnicate misspelt.src >out 2>err
expect_grep err "^run: unknown option '--frobnicate'$"
expect_grep err '^usage: \./run \[--listing\]'
grep -q 'treevm' err && fail "./run's usage names treevm: $(cat err)"
installed() { TREEVM_BIN="$TREEVM_BUILD/bin" "$root/tools/treevm/treevm" "$@"; }
installed run --frobnicate misspelt.src >out 2>err
expect_grep err "^treevm run: unknown option '--frobnicate'$"
expect_grep err '^usage: treevm run \[--listing\]'
installed check --frobnicate >out 2>err
expect_grep err "^treevm check: unknown option '--frobnicate'$"
expect_grep err '^usage: treevm check \[--werror\]'
installed inspect --frobnicate >out 2>err
expect_grep err "^treevm inspect: unknown option '--frobnicate'$"
expect_grep err '^usage: treevm inspect \[FILE\]'
installed debug --frobnicate >out 2>err
expect_grep err "^treevm debug: bad argument '--frobnicate'$"
expect_grep err '^usage: treevm debug \[--profile\]'
installed check nothing.src >out 2>err
expect_grep err '^treevm check: nothing.src: cannot be read: No such file or directory$'
grep -q "$TREEVM_BUILD" err && fail "a message names the programs' folder: $(cat err)"
end

begin debug_options_with_a_value
# treevm debug passes vm-debug's options that take a value on to vm-debug: their FILE is not
# a SOURCE for the interactive debugger.
cp "$root/tests/cases/debug/division_by_zero/division_by_zero.src" prog.src
"$TREEVM_BUILD/bin/compiler" <prog.src >/dev/null
TREEVM_BIN="$TREEVM_BUILD/bin" "$root/tools/treevm/treevm" debug --source prog.src --folded paths \
  >out 2>err </dev/null
expect_status $? 2
expect_same out "$root/tests/cases/debug/division_by_zero/output"
expect_grep err '^  #0  prog.src:[0-9]*:[0-9]* in '
[ -s paths ] || fail "--folded wrote no call paths"
end

begin closed_pipe
# About 200 KiB of output, more than a pipe holds, and head takes only the first bytes.
printf '(def main () (i) (do (set i 0) (while (< i 40000) (do (sys 1 i) (sys 2 10) (set i (+ i 1))))))\n' >big.src
"$run" big.src 2>err | head -c 100 >out
status=("${PIPESTATUS[@]}")
expect_status "${status[0]}" 141
[ "$(wc -c <out)" -eq 100 ] || fail "head got $(wc -c <out) bytes"
expect_empty err
"$run" big.src >all 2>/dev/null
expect_status $? 0
[ "$(wc -c <all)" -gt 65536 ] || fail "the program's output is only $(wc -c <all) bytes"
end

begin standard_input_source
"$run" - <"$hello/hello.src" >out 2>err
expect_status $? 0
expect_same out "$hello/output"
"$run" --input "$tokens/input" - <"$tokens/tokens.src" >out 2>err
expect_status $? 0
expect_same out "$tokens/output"
# Without --input the program reads an empty input: no tokens, so the sum is 0.
"$run" - <"$tokens/tokens.src" >out 2>err
expect_status $? 0
[ "$(head -n 1 out)" = "0" ] || fail "empty input gives $(head -n 1 out)"
printf '(def main () () (sys 1 x)\n' | "$run" - >out 2>err
expect_status $? 1
expect_grep err '^<stdin>:2:1: error: expect ( (at the end of the input) \[compile-error\]$'
expect_no_aobj
end

begin program_input
"$run" "$tokens/tokens.src" <"$tokens/input" >out 2>err
expect_status $? 0
expect_same out "$tokens/output"
"$run" --input "$tokens/input" "$tokens/tokens.src" </dev/null >out 2>err
expect_status $? 0
expect_same out "$tokens/output"
end

begin listing
"$run" --listing "$root/docs/samples/first/first.src" >out 2>err
expect_status $? 0
expect_same out "$root/docs/samples/first/output"
expect_same err "$root/docs/samples/first/listing"
end

begin parallel_runs_never_meet
printf '(def main () () (do (sys 1 111) (sys 2 10)))\n' >a.src
printf '(def main () () (do (sys 1 222) (sys 2 10)))\n' >b.src
for i in 1 2 3 4 5 6 7 8 9 10; do
  "$run" a.src >"a$i.out" 2>&1 &
  "$run" b.src >"b$i.out" 2>&1 &
done
wait
for i in 1 2 3 4 5 6 7 8 9 10; do
  [ "$(cat "a$i.out")" = "111" ] || fail "run a$i printed $(cat "a$i.out")"
  [ "$(cat "b$i.out")" = "222" ] || fail "run b$i printed $(cat "b$i.out")"
done
expect_no_aobj
end

begin warnings_after_a_clean_run
printf '(def mian () () (sys 1 1))\n' >misspelt.src
"$run" misspelt.src >out 2>err
expect_status $? 0
expect_empty out
expect_grep err 'run: the checker has warnings about misspelt.src'
end

begin check_command_line
check="$TREEVM_BUILD/bin/check"
printf '(def mian () () 1)\n' >warn.src
printf '(def main () () 1))\n' >bad.src
"$check" warn.src >out 2>err
expect_status $? 0
expect_grep out '^warn.src:1:6: warning: there is no def of `main`, only of `mian`'
"$check" --werror warn.src >out 2>err
expect_status $? 1
"$check" "$hello/hello.src" warn.src bad.src >out 2>err
expect_status $? 1
expect_grep out '^warn.src: 0 errors, 1 warning$'
expect_grep out '^bad.src: 1 error, 0 warnings$'
"$check" <bad.src >out 2>err
expect_status $? 1
expect_grep out '^<stdin>:1:19: error: expect ( (at `)`) \[compile-error\]$'
"$check" "$hello/hello.src" >out 2>err
expect_status $? 0
expect_empty out
"$check" nothing.src warn.src >out 2>err
expect_status $? 66
expect_grep err 'check: nothing.src: cannot be read'
expect_grep out '^warn.src:1:6: warning: '
"$check" --frobnicate >out 2>err
expect_status $? 64
expect_grep err "check: unknown option '--frobnicate'"
# --name NAME names the one source NAME, read from FILE or standard input.
cp warn.src copy.src
"$check" --name shown.src copy.src >out 2>err
expect_status $? 0
expect_grep out '^shown.src:1:6: warning: there is no def of `main`, only of `mian`'
grep -q 'copy.src' out && fail "--name still shows the path: $(cat out)"
"$check" --name=shown.src <bad.src >out 2>err
expect_status $? 1
expect_grep out '^shown.src:1:19: error: expect ( (at `)`) \[compile-error\]$'
"$check" --name shown.src "$hello/hello.src" >out 2>err
expect_status $? 0
expect_empty out
"$check" --name shown.src warn.src bad.src >out 2>err
expect_status $? 64
expect_grep err '^check: --name names one source, not 2$'
"$check" --name >out 2>err
expect_status $? 64
expect_grep err '^check: --name needs a NAME$'
end

begin exit_status_table
# Every tool and the front end against the exit-status table of lib/cli/exit_status.h: each row
# is "STATUS HOW COMMAND", HOW is "file" (standard output to a file), "pipe" (to a pipe that
# closes after one byte) or "pipe-ignored" (the same, with SIGPIPE ignored by the caller, which
# the tools must undo). The fixtures: sources, and folders that hold one a.obj each.
bin="$TREEVM_BUILD/bin"
check() { "$bin/check" "$@"; }
inspect() { "$bin/inspect" "$@"; }
vm_debug() { "$bin/vm-debug" "$@"; }
treevm() { TREEVM_BIN="$bin" "$root/tools/treevm/treevm" "$@"; }
printf '(def mian () () 1)\n' >warn.src
printf '(def main () () 1))\n' >bad.src
# About 200 KiB of output, more than a pipe holds, from the program, the checker and inspect.
printf '(def main () (i) (do (set i 0) (while (< i 40000) (do (sys 1 i) (sys 2 10) (set i (+ i 1))))))\n' >big.src
for i in $(seq 900); do printf '(def f%d () () (do 1 2 3 4 5))\n' "$i"; done >many.src
printf '(def main () () 0)\n' >>many.src
warn_2000=$(yes warn.src | head -n 2000 | tr '\n' ' ')
compiled() { mkdir "$1" && (cd "$1" && "$bin/compiler" <"$2" >/dev/null); }
compiled ok "$hello/hello.src"
compiled div "$divide/divide.src"
compiled big "$dir/big.src"
compiled many "$dir/many.src"
mkdir none broken && printf 'garbage\n' >broken/a.obj
mkdir empty_bin
status_table=(
  "0   file check $hello/hello.src"
  "0   file check --help"
  "0   file check --version"
  "1   file check bad.src"
  "1   file check --werror warn.src"
  "64  file check --frobnicate"
  "66  file check nothing.src"
  "66  file check ."
  "141 pipe check \$warn_2000"
  "141 pipe-ignored check \$warn_2000"
  "0   file inspect ok/a.obj"
  "0   file inspect --help"
  "0   file inspect --version"
  "1   file inspect broken/a.obj"
  "64  file inspect --frobnicate"
  "64  file inspect ok/a.obj div/a.obj"
  "66  file inspect none/a.obj"
  "141 pipe inspect many/a.obj"
  "141 pipe-ignored inspect many/a.obj"
  "0   file cd ok && vm_debug"
  "0   file vm_debug --help"
  "0   file vm_debug --version"
  "2   file cd div && vm_debug"
  "2   file cd broken && vm_debug"
  "64  file vm_debug --frobnicate"
  "64  file vm_debug --trace x"
  "66  file cd none && vm_debug"
  "141 pipe cd big && vm_debug"
  "141 pipe-ignored cd big && vm_debug"
  "0   file treevm run $hello/hello.src"
  "0   file treevm run --trace=1 $hello/hello.src"
  "64  file treevm run --trace=x $hello/hello.src"
  "64  file check --name"
  "64  file check --name x warn.src bad.src"
  "0   file treevm --help"
  "0   file treevm --version"
  "1   file treevm run bad.src"
  "2   file treevm run $divide/divide.src"
  "64  file treevm"
  "64  file treevm frobnicate"
  "64  file treevm run"
  "64  file treevm run --frobnicate $hello/hello.src"
  "66  file treevm run nothing.src"
  "66  file treevm run --input nothing $hello/hello.src"
  "70  file bin=empty_bin treevm run $hello/hello.src"
  "70  file bin=empty_bin treevm check warn.src"
  "70  file bin=empty_bin treevm --version"
  "141 pipe treevm run big.src"
  "141 pipe-ignored treevm run big.src"
  "1   file treevm check bad.src"
  "64  file treevm check --frobnicate"
  "66  file treevm check nothing.src"
  "141 pipe treevm check \$warn_2000"
  "1   file treevm inspect broken/a.obj"
  "66  file treevm inspect none/a.obj"
  "141 pipe treevm inspect many/a.obj"
  "2   file cd div && treevm debug"
  "66  file cd none && treevm debug"
  "141 pipe cd big && treevm debug"
)
for row in "${status_table[@]}"; do
  read -r want how command <<<"$row"
  # Each row in a subshell of its own, so that cd and bin= stay in their row.
  case "$how" in
    file) (eval "$command") >out 2>err; got=$? ;;
    pipe) (eval "$command") 2>err | head -c 1 >/dev/null; got=${PIPESTATUS[0]} ;;
    pipe-ignored) (trap '' PIPE; eval "$command") 2>err | head -c 1 >/dev/null; got=${PIPESTATUS[0]} ;;
  esac
  [ "$got" -eq "$want" ] || fail "$row: exit status $got, expected $want: $(head -c 300 err)"
done
end

begin version
# --version of every tool and of the front end: "NAME VERSION", the project's version.
for tool in check inspect vm-debug; do
  "$TREEVM_BUILD/bin/$tool" --version >out 2>err
  expect_status $? 0
  [ "$(cat out)" = "$tool ${TREEVM_VERSION:?}" ] || fail "$tool --version: $(cat out)"
  expect_empty err
done
TREEVM_BIN="$TREEVM_BUILD/bin" "$root/tools/treevm/treevm" --version >out 2>err
expect_status $? 0
[ "$(cat out)" = "treevm $TREEVM_VERSION" ] || fail "treevm --version: $(cat out)"
end

# ./run's own build, on a copy of the source tree (its tracked and untracked files, not the
# build folders) with a build folder of its own: without TREEVM_BUILD it configures and builds
# the programs, saying so in one line, rebuilds a changed source (saying so) and uses the new
# binary, says nothing when there is nothing to rebuild, names its checker build/bin/check from
# the top of the copy, and a source that does not compile ends with status 70 and the build's
# message, and runs nothing.
begin own_build
copy="$dir/tree"
mkdir "$copy"
if ! (cd "$root" && git ls-files -z --cached --others --exclude-standard | tar --null -T - -cf -) |
  tar -xf - -C "$copy"; then
  fail "cannot copy the source tree (git ls-files in $root)"
fi
first_build="run: building the programs in build/ for the first time (some seconds)"
rebuild="run: building the programs that are out of date"
env -u TREEVM_BUILD "$copy/run" "$hello/hello.src" >out 2>err
expect_status $? 0
expect_same out "$hello/output"
[ "$(cat err)" = "$first_build" ] || fail "the first run said: $(head -c 300 err)"
[ -x "$copy/build/bin/vm-debug" ] || fail "no build/bin/vm-debug in the copy"
env -u TREEVM_BUILD "$copy/run" "$hello/hello.src" >out 2>err
expect_status $? 0
expect_empty err
backtrace="$copy/tools/debug/backtrace.cpp"
sed -i 's/innermost first:/innermost first (rebuilt):/' "$backtrace"
env -u TREEVM_BUILD "$copy/run" "$divide/divide.src" >out 2>err
expect_status $? 2
expect_same out "$divide/output"
[ "$(head -n 1 err)" = "$rebuild" ] || fail "the rebuild said first: $(head -n 1 err)"
[ "$(grep -c 'for the first time' err)" -eq 0 ] || fail "the rebuild said it builds for the first time"
expect_grep err 'at step [0-9]*, innermost first (rebuilt):$'
printf '(def mian () () (sys 1 1))\n' >misspelt.src
(cd "$copy" && env -u TREEVM_BUILD ./run "$dir/misspelt.src") >out 2>err
expect_status $? 0
[ "$(cat err)" = "run: the checker has warnings about $dir/misspelt.src; to see them: build/bin/check $dir/misspelt.src" ] ||
  fail "the hint from the top of the checkout: $(cat err)"
printf 'this is not C++\n' >>"$backtrace"
env -u TREEVM_BUILD "$copy/run" "$hello/hello.src" >out 2>err
expect_status $? 70
expect_empty out
[ "$(head -n 1 err)" = "$rebuild" ] || fail "the failed rebuild said first: $(head -n 1 err)"
expect_grep err 'backtrace.cpp:[0-9]*:[0-9]*: error: '
[ "$(tail -n 1 err)" = "run: the build failed" ] || fail "last line: $(tail -n 1 err)"
end

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
