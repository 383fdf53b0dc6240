#!/usr/bin/env bash
# Builds Kestrova and runs its tests.
#   scripts/test.sh          the full run (CI): sets up the machine, a normal build and every test,
#                            the non-GUI tests and the GUI teardown and stress tests under
#                            AddressSanitizer and UndefinedBehaviorSanitizer,
#                            the threaded non-GUI suites and the GUI teardown tests under
#                            ThreadSanitizer, then each fuzz target for 60 s (30 s with fewer than
#                            4 cores)
#   scripts/test.sh --quick  one normal build (no benchmarks) and its tests: no sanitizer pass, no fuzzing
# KESTROVA_JOBS caps build and test parallelism (default: the cores this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."
quick=0
[ "${1:-}" = "--quick" ] && quick=1

cores=${KESTROVA_JOBS:-$(nproc)}
# Most test time is waiting on a server or a timer: run more tests than there are cores.
test_jobs=$((cores * 2))
export CMAKE_BUILD_PARALLEL_LEVEL=$((cores + 1))
# ccache: a fresh clone in another folder still hits what an earlier clone compiled.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$PWD} CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
export CTEST_OUTPUT_ON_FAILURE=1
export QT_QPA_PLATFORM=offscreen

start=$SECONDS
phase_start=$SECONDS
phases=""
phase() {
  local now=$SECONDS
  [ -n "${phase_name:-}" ] && phases+=$(printf '%-34s %4d s' "$phase_name" $((now - phase_start)))$'\n'
  phase_name=$1
  phase_start=$now
  [ -n "$1" ] && echo "== $1"
  return 0
}

# The build trees and the compiler cache take about 12 GB in the full run (4 GB in the quick one): say so
# at the start rather than let a compiler fail on a full disk half an hour in.
need_gb=$([ $quick -eq 0 ] && echo 12 || echo 4)
free_gb=$(df -Pk . | awk 'NR == 2 { print int($4 / 1048576) }')
if [ -n "$free_gb" ] && [ "$free_gb" -lt "$need_gb" ]; then
  echo "test: warning: $free_gb GB free on this disk; the run needs about $need_gb GB for its build trees and compiler cache" >&2
fi

if [ $quick -eq 0 ]; then
  phase "setup"
  bash scripts/setup.sh
fi

phase "build (RelWithDebInfo)"
# Benchmarks are built (so they stay buildable) but not run.
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTROVA_BENCH=ON
phase "tests"
ctest --test-dir build -j "$test_jobs" --timeout 1200

if [ $quick -eq 0 ]; then
  phase "build (ASan + UBSan)"
  # The GUI is not built here at first; its teardown executables follow below in the same tree.
  bash scripts/build.sh build-asan -DCMAKE_BUILD_TYPE=Debug -DKESTROVA_SANITIZE=ON -DKESTROVA_BENCH=OFF -DKESTROVA_GUI=OFF
  phase "tests under sanitizers"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j "$test_jobs" --timeout 1200 -LE gui

  # The GUI's teardown and stress executables (every plug-in torn down while its work runs, servers
  # and projects going while a server holds its replies, server nodes deleted under held calls;
  # data loggers, event notifier models and devices pages deleted while their work waits for a held
  # call; the GDS view closed while the GDS holds a call of its push), built in the same tree with
  # the GUI on: only these executables and what they link beyond the libraries above. Qt is not
  # instrumented; leaks are not checked here (Qt's and fontconfig's caches live until exit), use
  # after free and undefined behaviour are. Fewer teardown rounds than under TSan: the stress cases
  # are the point of this run.
  asan_gui_tests=(app_teardown_tests app_server_responsive_tests plugin_da_model_tests plugin_datalogger_tests
    plugin_events_flow_tests plugin_devices_uaservers_tests plugin_gdsconfig_view_tests)
  phase "build (ASan + UBSan, GUI teardown)"
  bash scripts/build.sh build-asan --target "${asan_gui_tests[@]}" -- -DCMAKE_BUILD_TYPE=Debug \
    -DKESTROVA_SANITIZE=ON -DKESTROVA_BENCH=OFF -DKESTROVA_GUI=ON
  phase "GUI teardown under ASan + UBSan"
  KESTROVA_TEARDOWN_ROUNDS=5 ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 \
    UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir build-asan -j "$test_jobs" --timeout 1200 --no-tests=error \
    -R "^($(IFS='|'; echo "${asan_gui_tests[*]}"))$"

  # The suites whose code runs on several threads: the stack's thread pool and secure channels, the
  # base library's threads, the session thread with subscriptions and reconnects, reverse connect,
  # the PubSub UDP backend. Only these executables are built in this tree.
  tsan_tests=(stack_core_tests stack_secure_tests uabase_runtime_threads_tests uaclient_session_tests
    uaclient_subscription_publish_tests uaclient_subscription_tests uaclient_subscription_burst_tests uaclient_late_answer_tests
    uaclient_reverse_unit_tests uaclient_reverse_tests pubsub_udp_tests)
  # -O1 and line tables only: a third less to compile, and reports still give file and line.
  tsan_flags=(-DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG")
  phase "build (TSan, threaded suites)"
  bash scripts/build.sh build-tsan --target "${tsan_tests[@]}" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${tsan_flags[@]}" -DKESTROVA_TSAN=ON -DKESTROVA_BENCH=OFF -DKESTROVA_GUI=OFF
  phase "threaded tests under TSan"
  tsan_regex="^($(IFS='|'; echo "${tsan_tests[*]}"))(\\.|_NOT_BUILT$)"
  # Without address randomisation: TSan needs its fixed shadow layout, which some kernels' large
  # mmap randomisation breaks.
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 setarch "$(uname -m)" -R \
    ctest --test-dir build-tsan -j "$test_jobs" --timeout 1200 --no-tests=error -R "$tsan_regex"

  # The GUI's threaded teardown (the document worker, every plug-in torn down while its work runs),
  # built in the same TSan tree with the GUI on: only these executables and what they link beyond
  # the libraries above. Qt is not instrumented: tests/tsan/qtsync.cpp tells ThreadSanitizer what its
  # locks and queued calls order, and accesses inside Qt and glib are not checked.
  tsan_gui_tests=(app_worker_tests app_jobpool_tests app_teardown_tests)
  phase "build (TSan, GUI teardown)"
  bash scripts/build.sh build-tsan --target "${tsan_gui_tests[@]}" -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "${tsan_flags[@]}" -DKESTROVA_TSAN=ON -DKESTROVA_BENCH=OFF -DKESTROVA_GUI=ON
  phase "GUI teardown under TSan"
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:ignore_noninstrumented_modules=1 setarch "$(uname -m)" -R \
    ctest --test-dir build-tsan -j "$test_jobs" --timeout 1800 --no-tests=error \
    -R "^($(IFS='|'; echo "${tsan_gui_tests[*]}"))$"

  if [ -f tests/fuzz/CMakeLists.txt ]; then
    phase "build (fuzz targets)"
    CC=clang CXX=clang++ bash scripts/build.sh build-fuzz --target fuzz_targets -- -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DKESTROVA_FUZZ=ON -DKESTROVA_TESTS=OFF -DKESTROVA_BENCH=OFF -DKESTROVA_GUI=ON
    # 60 s per target; 30 s on a machine of fewer than 4 cores, where the run must stay well inside
    # its time (the targets run $cores at a time).
    fuzz_seconds=$([ "$cores" -ge 4 ] && echo 60 || echo 30)
    phase "fuzzing ($fuzz_seconds s per target)"
    KESTROVA_FUZZ_JOBS=$cores bash tests/fuzz/run.sh build-fuzz "$fuzz_seconds"
  fi
fi
phase ""
printf '%s' "$phases"
echo "total $((SECONDS - start)) s"
echo "== all tests passed"
