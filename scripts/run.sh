#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
# Nothing draws yet: print what the bundled sample does to the recording device.
./build/tools/cgmtrace samples/lines.cgm
