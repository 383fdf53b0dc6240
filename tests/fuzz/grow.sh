#!/usr/bin/env bash
# Grows the checked-in corpora: runs each target longer, then merges what it found into
# tests/fuzz/corpus/<name> with -merge=1 (keeps only inputs that add coverage).
#   tests/fuzz/grow.sh <build dir> <seconds per target> [target...]
set -euo pipefail
build=${1:?build dir}
seconds=${2:-600}
shift 2 || shift $#
here=$(cd "$(dirname "$0")" && pwd)
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < "$build/fuzz_targets.txt"
for target in "${targets[@]}"; do
  bin="$build/tests/fuzz/fuzz_$target"
  scratch=$(mktemp -d)
  mkdir -p "$here/corpus/$target"
  # Short inputs keep the corpora small (a few hundred KB per target).
  "$bin" -max_total_time="$seconds" -max_len=2048 -timeout=20 -rss_limit_mb=2048 \
    "$scratch" "$here/corpus/$target" > "$scratch.log" 2>&1 || { tail -n 40 "$scratch.log"; exit 1; }
  merged=$(mktemp -d)
  "$bin" -merge=1 "$merged" "$here/corpus/$target" "$scratch" > "$scratch.merge.log" 2>&1
  rm -rf "$here/corpus/$target" && mv "$merged" "$here/corpus/$target"
  chmod 755 "$here/corpus/$target"
  echo "fuzz_$target: $(ls "$here/corpus/$target" | wc -l) inputs, $(( $(cat "$here/corpus/$target"/* | wc -c) / 1024 )) KB"
  rm -rf "$scratch" "$scratch.log" "$scratch.merge.log"
done
