#!/usr/bin/env bash
# Runs every decoder fuzz target: tests/fuzz/run.sh <build dir> <seconds per target>.
# Fails on the first finding (crash, sanitizer report, leak, time-out).
set -euo pipefail
build=${1:?build dir}
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
status=0
for target in variant datavalue extensionobject message generic esdecoder esdict; do
  bin=$(find "$build" -type f -name "fuzz_$target" -perm -u+x | head -n 1)
  if [ -z "$bin" ]; then
    echo "fuzz: fuzz_$target not built in $build" >&2
    exit 1
  fi
  mkdir -p "$work/$target" "$work/artifacts-$target"
  echo "== fuzz_$target (${seconds}s)"
  if ! "$bin" -max_total_time="$seconds" -max_len=65536 -timeout=20 -rss_limit_mb=2048 \
       -print_final_stats=1 -artifact_prefix="$work/artifacts-$target/" \
       "$work/$target" "$here/corpus/$target" > "$work/$target.log" 2>&1; then
    tail -n 60 "$work/$target.log"
    for f in "$work/artifacts-$target"/*; do
      [ -f "$f" ] && echo "fuzz: finding $(basename "$f"): $(od -An -tx1 -v "$f" | tr -d ' \n' | head -c 400)"
    done
    status=1
  else
    grep -E "stat::number_of_executed_units|Done" "$work/$target.log" | tail -n 2
  fi
done
exit $status
