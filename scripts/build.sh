#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh <build dir> [cmake options...]
#   scripts/build.sh <build dir> --target <target>... -- [cmake options...]   only those targets
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${1:-build}; shift || true
targets=()
if [ "${1:-}" = "--target" ]; then
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=(--target "$1"); shift; done
  shift || true
fi
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" "${targets[@]}"
