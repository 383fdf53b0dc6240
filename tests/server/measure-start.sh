#!/usr/bin/env bash
# Starts the test server N times pinned to one core and prints the CPU-seconds (user + system, all
# threads) each start took from spawn to its READY line, then their median.
#   tests/server/measure-start.sh [-n N] [-c core] [-s snapshot blob] [server options ...]
# With -s the server starts from its startup snapshot (build/tests/support/testserver.blob), as the
# tests start it.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
n=10
core=0
blob=""
while [ $# -gt 0 ]; do
  case "$1" in
    -n) n="$2"; shift 2 ;;
    -c) core="$2"; shift 2 ;;
    -s) blob="$(realpath "$2")"; shift 2 ;;
    *) break ;;
  esac
done
exec python3 - "$here/server.js" "$n" "$core" "$blob" "$@" <<'PY'
import os, socket, statistics, subprocess, sys, time
script, n, core, blob, extra = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4], sys.argv[5:]
node = ["node", "--snapshot-blob", blob] if blob else ["node"]
tick = os.sysconf("SC_CLK_TCK")

def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    p = s.getsockname()[1]
    s.close()
    return p

def cpu_of(pid):
    # utime + stime of the process (all its threads), in seconds
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / tick

samples = []
for i in range(n):
    start = time.monotonic()
    proc = subprocess.Popen(["taskset", "-c", core, *node, script, "--port", str(free_port()), *extra],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    ready = False
    deadline = start + 120
    for line in proc.stdout:
        if line.startswith(b"READY "):
            ready = True
            break
        if time.monotonic() > deadline:
            break
    cpu = cpu_of(proc.pid) if ready else None
    wall = time.monotonic() - start
    proc.kill()
    proc.wait()
    if not ready:
        sys.exit(f"start {i + 1}: no READY line")
    samples.append(cpu)
    print(f"start {i + 1}: {cpu:.2f} CPU-s ({wall:.2f} s wall)", flush=True)
print(f"median of {n}: {statistics.median(samples):.2f} CPU-seconds spawn to READY")
PY
