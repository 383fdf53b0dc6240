#!/usr/bin/env bash
# `bash scripts/run.sh` with no argument, run as a newcomer would: a fresh HOME, a virtual display,
# stdin closed. The display is this test's own Xvfb, not xvfb-run's: xvfb-run's clean-up once failed
# on a loaded machine and left its Xvfb running, which is not the command's doing. Passes when Kestrova reports its shown main window connected to the demo server, and
# everything the command started has ended after it is stopped.
# KESTROVA_UNATTENDED=1 answers the first-start questions (welcome note, new certificate, trust of
# the server's certificate) as a user pressing the default buttons would, and prints status lines.
#   run_test.sh <source dir>
set -uo pipefail
src=$(cd "${1:?source dir}" && pwd)
fail() { echo "readme_run: $*" >&2; exit 1; }
for tool in Xvfb setsid node python3; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup.sh installs it)"
done

work=$(mktemp -d)
out=$work/run.log
home=$work/home
mkdir -p "$home"
pgid=""
xvfb=""
finish() {
  local rc=$?
  if [ -n "$pgid" ] && pgrep -g "$pgid" >/dev/null; then
    kill -KILL -- "-$pgid" 2>/dev/null
  fi
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
  fi
  if [ $rc -ne 0 ] && [ -f "$out" ]; then
    echo "---- output of scripts/run.sh" >&2
    tail -n 200 "$out" >&2
  fi
  rm -rf "$work"
  exit $rc
}
trap finish EXIT

# The demo server takes the standard discovery port 4840 when nothing else holds it (ctest keeps the
# tests that use it apart), so that the discovery tree's Local node lists it; any free port otherwise.
if python3 -c 'import socket
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(("127.0.0.1", 4840))' \
    2>/dev/null; then
  port4840_free=1
else
  port4840_free=0
fi

# The virtual display, on the first free display number (Xvfb writes it to fd 3).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb=$!
display=""
for _ in $(seq 1 300); do
  display=$(head -n 1 "$work/display" 2>/dev/null)
  [ -n "$display" ] && break
  kill -0 "$xvfb" 2>/dev/null || break
  sleep 0.1
done
[ -n "$display" ] || { cat "$work/xvfb.log" >&2; fail "Xvfb did not start"; }

# Its own session, so that every process it starts can be found and stopped afterwards.
(
  cd "$src" || exit 1
  exec setsid env -u QT_QPA_PLATFORM -u DISPLAY -u WAYLAND_DISPLAY \
    HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
    XDG_CACHE_HOME="$home/.cache" XDG_RUNTIME_DIR="$work/runtime" \
    KESTROVA_UNATTENDED=1 KESTROVA_UPDATE_URL=http://127.0.0.1:9/ DISPLAY=":$display" \
    bash scripts/run.sh </dev/null >"$out" 2>&1
) &
runner=$!
mkdir -m 700 "$work/runtime"
pgid=$(ps -o pgid= -p "$runner" | tr -d ' ')
[ -n "$pgid" ] || fail "scripts/run.sh ended at once"

# Bounded wait: the first build may still have to run; then start-up, certificate, connect.
connected=0
for _ in $(seq 1 1200); do
  if grep -q '^kestrova: status [0-9]* Connected ' "$out"; then connected=1; break; fi
  kill -0 "$runner" 2>/dev/null || break
  sleep 1
done
[ $connected -eq 1 ] || fail "Kestrova did not report its main window connected to the demo server"
grep -q '^run: demo server at opc.tcp://127.0.0.1:[0-9]*/kestrova' "$out" || fail "no demo server line"
port=$(sed -n 's|^run: demo server at opc.tcp://127.0.0.1:\([0-9]*\)/.*|\1|p' "$out" | head -n 1)
if [ $port4840_free -eq 1 ]; then
  [ "$port" = 4840 ] || fail "port 4840 was free, but the demo server runs on port $port"
else
  [ "$port" != 4840 ] || fail "port 4840 was taken, yet the demo server reports it"
  grep -q "^run: port 4840 is taken by another program, so the demo server runs on port $port" "$out" ||
    fail "no note that port 4840 was taken"
fi
for asked in "answered 'Welcome" "answered dialog '.*(QzenNewCertificateDlg): accepted" \
    "answered dialog '.*(QzenCertificateDialog): accepted"; do
  grep -q "^kestrova: $asked" "$out" || fail "the expected question was not asked: $asked"
done
grep "^kestrova: " "$out"
echo "readme_run: connected to the demo server on port $port"

# Stop the command (as a terminal's interrupt or a session logout would), then check that nothing it
# started is left: not the application nor the demo server.
script=$(pgrep -g "$pgid" -f '^bash scripts/run.sh$' | head -n 1)
[ -n "$script" ] || fail "scripts/run.sh is not running"
kill -TERM "$script"
for _ in $(seq 1 600); do
  pgrep -g "$pgid" >/dev/null || break
  sleep 0.1
done
if pgrep -g "$pgid" >/dev/null; then
  ps -o pid,args -g "$pgid" >&2
  fail "processes left running 60 s after scripts/run.sh was stopped"
fi
if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
  fail "the demo server still listens on port $port"
fi
pgid=""
echo "readme_run: everything stopped"
