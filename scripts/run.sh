#!/usr/bin/env bash
# Sets up the machine, builds everything and runs the main job on the bundled sample.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build
# Nothing reads metafiles yet: run the shared services' own checks.
./build/interpreter/interpreter_tests --gtest_brief=1
