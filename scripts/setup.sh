#!/usr/bin/env bash
# Installs everything Kestrova needs to build and test, from Debian packages and the npm registry.
# Idempotent: packages already present are left alone.
set -euo pipefail
cd "$(dirname "$0")/.."

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO="sudo"; fi

PACKAGES=(
  build-essential cmake ninja-build ccache pkg-config python3
  # A faster linker for the test executables
  lld
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  libssl-dev openssl libxml2-dev libxml2-utils uuid-dev
  clang libclang-rt-14-dev
  # Locale data for the tests of locale-independent value text
  locales
  # Desktop: Qt 5 (Core, Gui, Widgets, Network, Concurrent, Test, Xml), WebKit, Help, Svg, Qwt
  qtbase5-dev qtbase5-dev-tools libqt5webkit5-dev qttools5-dev qttools5-dev-tools libqt5svg5-dev
  libqwt-qt5-dev
  # Screenshots under a virtual X server
  xvfb xauth imagemagick
  # pgrep and ps for the test of scripts/run.sh
  procps
)
# Node.js runs the test server; a machine may already carry its own build with npm inside.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  PACKAGES+=(nodejs npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# A German locale for the tests of locale-independent value text ("," as decimal point).
if ! locale -a 2>/dev/null | grep -qix 'de_DE.utf8'; then
  echo "setup: generating the de_DE.UTF-8 locale"
  $SUDO localedef -i de_DE -f UTF-8 de_DE.UTF-8
fi

# The node-opcua test server and encoding fixtures (versions pinned by package-lock.json).
if [ -f tests/server/package.json ]; then
  # The stamp is a copy of the lock file it was installed from: a clone's new file times alone do
  # not reinstall (npm ci empties node_modules first, under tests that may be running).
  if [ ! -d tests/server/node_modules ] || ! cmp -s tests/server/package-lock.json tests/server/node_modules/.stamp; then
    echo "setup: installing the test server's npm packages"
    (cd tests/server && npm ci --no-audit --no-fund --loglevel=error && cp package-lock.json node_modules/.stamp)
  fi
fi
echo "setup: done"
