#!/usr/bin/env bash
# Builds Kestrova and writes PNGs of its windows and dialogs into build/screenshots/, under a virtual
# X server. A tool for people, not a test: open the PNGs after changing a window.
# scripts/screenshots.sh [scene ...]
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh >/dev/null
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
rm -rf build/screenshots
xvfb-run -a -s "-screen 0 1600x1200x24" build/tools/screenshots/kestrova_screenshots build/screenshots "$@"
echo "screenshots in build/screenshots/"
