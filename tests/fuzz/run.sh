#!/usr/bin/env bash
# Runs every fuzz target of a build (listed in <build>/fuzz_targets.txt) on its corpus
# tests/fuzz/corpus/<name>, several at a time (one per core):
#   tests/fuzz/run.sh <build dir> <seconds per target> [target...]
# Fails on any finding (crash, sanitizer report, leak, time-out). New inputs stay in a scratch
# directory; tests/fuzz/grow.sh merges longer runs into the corpora.
set -euo pipefail
build=${1:?build dir}
seconds=${2:-60}
shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < "$build/fuzz_targets.txt"
parallel=${KESTROVA_FUZZ_JOBS:-$(nproc)}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fuzz_one() {
  local target=$1 bin="$build/tests/fuzz/fuzz_$1"
  if [ ! -x "$bin" ]; then
    echo "fuzz: $bin not built" > "$work/$target.log"
    return 1
  fi
  mkdir -p "$work/$target" "$work/artifacts-$target" "$here/corpus/$target"
  "$bin" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts-$target/" \
    "$work/$target" "$here/corpus/$target" > "$work/$target.log" 2>&1
}

pids=()
names=()
status=0
report() {
  local target=$1 rc=$2
  if [ "$rc" -eq 0 ]; then
    echo "== fuzz_$target (${seconds}s): $(grep -E "stat::number_of_executed_units" "$work/$target.log" | tail -n 1)"
  else
    echo "== fuzz_$target (${seconds}s): FAILED"
    tail -n 60 "$work/$target.log"
    for f in "$work/artifacts-$target"/*; do
      [ -f "$f" ] && echo "fuzz: finding $(basename "$f"): $(od -An -tx1 -v "$f" | tr -d ' \n' | head -c 400)"
    done
    status=1
  fi
}
for target in "${targets[@]}"; do
  if [ ${#pids[@]} -ge "$parallel" ]; then
    rc=0; wait "${pids[0]}" || rc=$?
    report "${names[0]}" $rc
    pids=("${pids[@]:1}"); names=("${names[@]:1}")
  fi
  fuzz_one "$target" &
  pids+=($!); names+=("$target")
done
for i in "${!pids[@]}"; do
  rc=0; wait "${pids[$i]}" || rc=$?
  report "${names[$i]}" $rc
done
exit $status
