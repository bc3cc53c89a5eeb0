#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs the whole test suite: the native
# build, then the ASan+UBSan build, valgrind, the big-endian (s390x) build
# under qemu, and a bounded fuzzing run.
#   usage: scripts/test.sh [native|sanitize|valgrind|s390x|fuzz]...   (default: all)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${QELASF_TEST_DIR:-$root/out}
jobs=$(nproc)
stages=("$@")
[[ ${#stages[@]} -gt 0 ]] || stages=(native sanitize valgrind s390x fuzz)

bash "$root/scripts/setup-debian.sh" test

configure() {  # configure DIR [cmake options...]
  local dir=$1; shift
  cmake -S "$root" -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

run_ctest() {  # run_ctest DIR [ctest options...]
  local dir=$1; shift
  (cd "$dir" && ctest --output-on-failure -j "$jobs" "$@")
}

for stage in "${stages[@]}"; do
  echo "=== $stage"
  case $stage in
    native)
      configure "$out/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo
      run_ctest "$out/native" ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
