#!/usr/bin/env bash
# run_session.sh VM_STEP SOURCE_DIR FOLDER [--update]: runs vm-step on the folder's program
# (prog.src and input, or the case folder named in its file case) with its session on standard
# input, and compares standard output with transcript and the exit status with status.
# --update writes them instead.
set -euo pipefail
vm_step="$1" source_dir="$2" folder="$3" update="${4:-}"
program_dir="$folder"
[ -f "$folder/case" ] && program_dir="$source_dir/$(cat "$folder/case")"
# It runs in the program's folder, so that places name the source as prog.src wherever the
# checkout lies.
vm_step=$(realpath "$vm_step") folder=$(realpath "$folder")
cd "$program_dir"
source=$(ls ./*.src)
source=${source#./}
args=()
[ -f input ] && args+=(--input input)
actual=$(mktemp)
trap 'rm -f "$actual"' EXIT
status=0
"$vm_step" "${args[@]}" "$source" <"$folder/session" >"$actual" 2>&1 || status=$?
if [ "$update" = --update ]; then
  cp "$actual" "$folder/transcript"
  echo "$status" >"$folder/status"
  exit 0
fi
diff -u "$folder/transcript" "$actual" || { echo "transcript differs: $folder"; exit 1; }
expected_status=$(cat "$folder/status")
[ "$status" = "$expected_status" ] || { echo "exit status $status, expected $expected_status"; exit 1; }
