#!/usr/bin/env bash
# vm_symbols_test.sh VM VM_DEBUG: the release vm never links the hooked walk. nm -C on vm shows
# none of its symbols; vm-debug, which runs on it, shows each of them, and vm shows its own
# evaluator, so that a wrong name or a stripped binary cannot pass.
set -u
vm=$1
vm_debug=$2
failed=0
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }

vm_symbols="$(nm -C "$vm")" || fail "nm -C $vm: status $?"
debug_symbols="$(nm -C "$vm_debug")" || fail "nm -C $vm_debug: status $?"
grep -q ' T eval(int)$' <<<"$vm_symbols" || fail "$vm shows no eval(int): stripped?"
for name in eval_hooked set_eval_hooks hook_begin; do
  found="$(grep -- "$name" <<<"$vm_symbols")" && fail "$vm links the hooked walk: $found"
  grep -Eq -- "[ :]$name\\(" <<<"$debug_symbols" || fail "$vm_debug shows no $name"
done

[ "$failed" -eq 0 ] && echo "vm symbols: no hooked walk in $vm"
exit $((failed > 0))
