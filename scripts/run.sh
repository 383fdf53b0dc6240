#!/usr/bin/env bash
# Sets up the machine, builds Kestrova (the application and what it needs, nothing else) and starts it.
#   scripts/run.sh                  starts the demo OPC UA server (the test server, on a free loopback
#                                   port) and Kestrova connected to it; the server stops with Kestrova
#   scripts/run.sh <url or .uap>    starts Kestrova with that server URL or project file
# KESTROVA_JOBS caps the build's parallelism (default: the cores this process may use).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build --target kestrova -- -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "run: Kestrova is built (build/app/kestrova) but there is no display to show it on." >&2
  echo "run: start it from a desktop session, or set DISPLAY (e.g. 'xvfb-run -a bash scripts/run.sh')." >&2
  exit 1
fi
if [ $# -gt 0 ]; then
  exec build/app/kestrova "$@"
fi

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
log=build/demo-server.log
# The server stops when its stdin ends: it reads a pipe this script holds open (whatever this script's
# own stdin is), so it also stops if this script is killed.
exec {server_in}> >(exec node tests/server/server.js --port "$port" >"$log" 2>&1)
server=$!
app=""
stop_all() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  exec {server_in}>&-
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT TERM
for _ in $(seq 1 1200); do
  if grep -q '^READY' "$log" 2>/dev/null; then break; fi
  if ! kill -0 "$server" 2>/dev/null; then
    echo "run: the demo server did not start; see $log" >&2
    exit 1
  fi
  sleep 0.1
done
if ! grep -q '^READY' "$log"; then
  echo "run: the demo server did not get ready within 120 s; see $log" >&2
  exit 1
fi
echo "run: demo server at opc.tcp://127.0.0.1:$port/kestrova (log: $log)"
# In the background, so that INT and TERM reach the traps while Kestrova runs.
build/app/kestrova "opc.tcp://127.0.0.1:$port/kestrova" {server_in}>&- &
app=$!
status=0
wait "$app" || status=$?
app=""
exit "$status"
