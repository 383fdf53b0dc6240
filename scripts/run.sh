#!/usr/bin/env bash
# Sets up the machine, builds Kestrova (the application and what it needs, nothing else) and starts it.
#   scripts/run.sh                  starts the demo OPC UA server (the test server, on loopback port
#                                   4840 when it is free, else on any free port) and Kestrova connected
#                                   to it; the server stops with Kestrova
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

log=build/demo-server.log
server=""
server_in=""
app=""
stop_server() {
  if [ -n "$server_in" ]; then exec {server_in}>&-; server_in=""; fi
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
    server=""
  fi
}
stop_all() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; fi
  stop_server
}
trap stop_all EXIT
trap 'exit 130' INT TERM
# Starts the demo server on the port; 0 when it is ready, 2 when it ended before (e.g. the port was
# taken meanwhile), 1 when it did not get ready in time.
start_server() {
  : >"$log"
  # The server stops when its stdin ends: it reads a pipe this script holds open (whatever this
  # script's own stdin is), so it also stops if this script is killed.
  exec {server_in}> >(exec node tests/server/server.js --port "$1" >"$log" 2>&1)
  server=$!
  for _ in $(seq 1 1200); do
    if grep -q '^READY' "$log" 2>/dev/null; then return 0; fi
    if ! kill -0 "$server" 2>/dev/null; then stop_server; return 2; fi
    sleep 0.1
  done
  grep -q '^READY' "$log" && return 0
  return 1
}
free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# Local discovery asks opc.tcp://localhost:4840, the standard discovery port: a demo server there is
# listed under Local in the discovery tree. Another program may hold that port; any free one will do.
port=4840
if ! python3 -c 'import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", int(sys.argv[1])))' \
    "$port" 2>/dev/null; then
  port=""
fi
ready=2
if [ -n "$port" ]; then
  ready=0
  start_server "$port" || ready=$?
fi
if [ "$ready" -eq 2 ]; then
  port=$(free_port)
  echo "run: port 4840 is taken by another program, so the demo server runs on port $port; the discovery" \
    "tree's Local node (opc.tcp://localhost:4840) does not list it, add its URL under Custom Discovery" >&2
  ready=0
  start_server "$port" || ready=$?
fi
if [ "$ready" -eq 2 ]; then
  echo "run: the demo server did not start; see $log" >&2
  exit 1
elif [ "$ready" -ne 0 ]; then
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
