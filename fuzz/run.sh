#!/usr/bin/env bash
# Fuzzes qelasf_get_metainfos for a bounded time and fails on any finding.
#   usage: fuzz/run.sh BUILD_DIR SECONDS [WORK_DIR]
# BUILD_DIR is a build with -DQELASF_BUILD_FUZZ=ON (see fuzz/CMakeLists.txt).
# The seeds are the headers of the shared corpus (QELASF_CORPUS_DIR, default
# ../shared/corpus beside the repository) and the writer fixtures; the inputs
# of tests/regression are read as well. New inputs are kept in
# WORK_DIR/corpus, a finding in WORK_DIR/artifacts.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
seconds=$2
work=${3:-$build/fuzz-work}
corpus_dir=${QELASF_CORPUS_DIR:-$root/../shared/corpus}

mkdir -p "$work/corpus" "$work/seeds" "$work/artifacts"
"$build/fuzz/make_seeds" "$work/seeds" "$corpus_dir/real" "$corpus_dir/generated"

inputs=("$work/corpus" "$work/seeds")
[[ -d $root/tests/regression ]] && inputs+=("$root/tests/regression")
status=0
"$build/fuzz/fuzz_metainfos" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -malloc_limit_mb=256 \
  -dict="$root/fuzz/asf.dict" -print_final_stats=1 -artifact_prefix="$work/artifacts/" \
  "${inputs[@]}" >"$work/log" 2>&1 || status=$?

grep -E '^#[0-9]+[[:space:]]+(INITED|DONE)' "$work/log" || true
grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$work/log" || true
if [[ $status -ne 0 ]]; then
  echo "fuzzing found a problem (exit $status):"
  grep -E -A30 'qelasf fuzz:|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error:' "$work/log" | head -80
  for f in "$work"/artifacts/*; do
    [[ -e $f ]] || continue
    echo "input: $f ($(stat -c %s "$f") bytes); reproduce with $build/fuzz/fuzz_metainfos $f;"
    echo "once fixed, add it as tests/regression/<what-it-shows>.asf"
  done
  exit 1
fi
echo "fuzzing: no finding in $seconds s"
