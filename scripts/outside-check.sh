#!/usr/bin/env bash
# Opens the CGM writer's metafiles in another CGM reader: installs LibreOffice's
# headless Impress (its binary CGM import; large, so the usual setup leaves it
# out), builds, and runs the tests labelled "outside".
#   scripts/outside-check.sh [BUILD_DIR]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=${1:-"$root/build"}
if ! command -v soffice >/dev/null; then
    if [ "$(id -u)" = 0 ]; then
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libreoffice-impress-nogui
    else
        sudo DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends libreoffice-impress-nogui
    fi
fi
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build"
ctest --test-dir "$build" -L outside --output-on-failure
