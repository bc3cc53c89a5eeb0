#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine, builds libqelasf and qelasf-info, and
# runs qelasf-info on the bundled sample (or on the arguments given).
#   usage: scripts/run-sample.sh [qelasf-info arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QELASF_BUILD_DIR:-$root/build}

bash "$root/scripts/setup-debian.sh" base
cmake -S "$root" -B "$build" -G Ninja -DQELASF_BUILD_TOOLS=ON -DQELASF_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target qelasf-info >/dev/null
if [[ $# -eq 0 ]]; then set -- "$root/samples/sample.wma"; fi
exec "$build/tools/qelasf-info" "$@"
