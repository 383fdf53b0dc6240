#!/usr/bin/env bash
# Sets up the machine, builds Kestrova and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh build -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ -x build/app/kestrova ]; then
  exec build/app/kestrova "$@"
fi
echo "The kestrova application is not part of this build yet: the OPC UA stack, the base"
echo "libraries and their tests were built in build/. Run scripts/test.sh to test them."
