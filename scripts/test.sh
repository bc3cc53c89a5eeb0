#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and runs the whole test suite: the native
# build, then the ASan+UBSan build, valgrind, the big-endian (s390x) build
# under qemu, and a bounded fuzzing run.
#   usage: scripts/test.sh [native|sanitize|valgrind|s390x|fuzz|bench]...
#   (default: all but bench). QELASF_FUZZ_SECONDS sets the fuzzing time (300).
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

# The ctest suite of DIR with every test under valgrind's memcheck; a test
# with a memcheck error fails (its log is shown).
run_memcheck() {  # run_memcheck DIR [ctest options...]
  local dir=$1; shift
  local status=0
  (cd "$dir" && ctest -T memcheck --output-on-failure -j "$jobs" \
     --overwrite MemoryCheckCommand="$(command -v valgrind)" \
     --overwrite "MemoryCheckCommandOptions=--leak-check=full --error-exitcode=1" "$@") || status=$?
  if [[ $status -ne 0 ]]; then
    grep -l -E 'ERROR SUMMARY: [1-9]' "$dir"/Testing/Temporary/MemoryChecker.*.log 2>/dev/null | head -5 | xargs -r cat
  fi
  return $status
}

# The sweeps of tests/hostile_test.cpp take every kth case under slow runs
# (see that file); the fuzz stage fuzzes this many seconds.
sanitize_stride=${QELASF_SANITIZE_STRIDE:-3}
valgrind_stride=${QELASF_VALGRIND_STRIDE:-32}
s390x_stride=${QELASF_S390X_STRIDE:-8}
fuzz_seconds=${QELASF_FUZZ_SECONDS:-300}

for stage in "${stages[@]}"; do
  echo "=== $stage"
  case $stage in
    native)
      configure "$out/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo
      run_ctest "$out/native" ;;
    sanitize)
      configure "$out/sanitize" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELASF_SANITIZE=ON
      QELASF_SWEEP_STRIDE=$sanitize_stride ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 run_ctest "$out/sanitize" ;;
    valgrind)
      # The native build, under memcheck (built here when the native stage did not run).
      configure "$out/native" -DCMAKE_BUILD_TYPE=RelWithDebInfo
      QELASF_SWEEP_STRIDE=$valgrind_stride run_memcheck "$out/native" ;;
    s390x)
      # Big-endian: cross-built, the whole suite run under qemu-user.
      configure "$out/s390x" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-s390x.cmake" \
        -DQELASF_GTEST_FROM_SOURCE=ON -DQELASF_BUILD_TOOLS=OFF
      QELASF_SWEEP_STRIDE=$s390x_stride run_ctest "$out/s390x" ;;
    fuzz)
      configure "$out/fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DQELASF_BUILD_FUZZ=ON -DQELASF_BUILD_TESTS=OFF -DQELASF_BUILD_TOOLS=OFF
      bash "$root/fuzz/run.sh" "$out/fuzz" "$fuzz_seconds" ;;
    bench)
      # Not part of the default stages: timings are shown, not judged.
      configure "$out/bench" -DCMAKE_BUILD_TYPE=Release -DQELASF_BUILD_BENCH=ON -DQELASF_BUILD_TESTS=OFF -DQELASF_BUILD_TOOLS=OFF
      "$out/bench/bench/scaling_bench" ;;
    *) echo "unknown stage: $stage" >&2; exit 2 ;;
  esac
done
