#!/usr/bin/env bash
# Configures and builds one build tree:
#   scripts/build.sh <build dir> [cmake options...]
#   scripts/build.sh <build dir> --target <target>... -- [cmake options...]   only those targets
# KESTROVA_JOBS caps the parallel compile and link jobs (unless CMAKE_BUILD_PARALLEL_LEVEL is set).
set -euo pipefail
cd "$(dirname "$0")/.."
if [ -n "${KESTROVA_JOBS:-}" ] && [ -z "${CMAKE_BUILD_PARALLEL_LEVEL:-}" ]; then
  export CMAKE_BUILD_PARALLEL_LEVEL=$KESTROVA_JOBS
fi
dir=${1:-build}; shift || true
targets=()
if [ "${1:-}" = "--target" ]; then
  shift
  while [ $# -gt 0 ] && [ "$1" != "--" ]; do targets+=(--target "$1"); shift; done
  shift || true
fi
cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
cmake --build "$dir" "${targets[@]}"
