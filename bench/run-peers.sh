#!/usr/bin/env bash
# libqelasf against its peers, in one run: installs the peers' Debian
# packages, configures and builds the benchmark, runs every row side by side
# on a folder of files (default: ../shared/corpus), measures how the cost per
# item scales with synthetic headers, and then indexes a tree of 10,000 copies
# of the corpus with qelasf-info, exiftool, mediainfo and ffprobe.
#
#   usage: bench/run-peers.sh [CORPUS_DIR]
#   env:   QELASF_BENCH_BUILD   build folder (default /tmp/build-bench)
#          QELASF_BENCH_WORK    helper logs and the per-file TSV (default /tmp/qelasf-bench-run)
#          QELASF_BENCH_ROUNDS  timed rounds (default 31)
#          QELASF_BENCH_TREE=0  skips the tree indexing
#          QELASF_BENCH_QUIET=0  skips the run on the files that write no console line
#          QELASF_BENCH_CONSOLE_NULL=0  skips the runs with /dev/console bound to /dev/null
#          plus the QELASF_BENCH_TREE* variables of bench/index-tree.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-$root/../shared/corpus}
build=${QELASF_BENCH_BUILD:-/tmp/build-bench}
work=${QELASF_BENCH_WORK:-/tmp/qelasf-bench-run}
rounds=${QELASF_BENCH_ROUNDS:-31}

# ---- packages: the peers, the counters, the build and qelasf-info's needs ------------
packages=(cmake ninja-build g++ pkg-config libcli11-dev nlohmann-json3-dev
  libtag1-dev libavformat-dev libmediainfo-dev python3-mutagen
  strace valgrind libimage-exiftool-perl mediainfo ffmpeg)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" > /dev/null
fi

# ---- build ------------------------------------------------------------------------------
cmake -S "$root" -B "$build" -G Ninja -DQELASF_BUILD_TESTS=OFF -DQELASF_BUILD_BENCH=ON > /dev/null
ninja -C "$build" > /dev/null

# ---- the rows side by side -------------------------------------------------------------
# Pinned to the last CPU; the helpers (mutagen, the probes under strace and
# callgrind) inherit the pinning.
cpu=$(($(nproc) - 1))
case $work in /tmp/?*) rm -rf "$work" ;; esac
mkdir -p "$work"
echo "build: $build; corpus: $(cd "$corpus" && pwd); $(nproc) CPUs, pinned to CPU $cpu"
echo "versions: $(pkg-config --modversion taglib 2>/dev/null | sed 's/^/TagLib /')," \
  "$(pkg-config --modversion libavformat 2>/dev/null | sed 's/^/libavformat /')," \
  "$(pkg-config --modversion libmediainfo 2>/dev/null | sed 's/^/MediaInfoLib /')," \
  "$(/usr/bin/python3 -c 'import mutagen; print("mutagen", mutagen.version_string)' 2>/dev/null)"
"$build/bench/qelasf-peers-bench" --rounds "$rounds" --cpu "$cpu" --workdir "$work" \
  --details "$work/details.tsv" "$corpus"

# ---- diagnostic: the files that write no console line, real console ---------------------
# A console line costs the call that writes it 0.1-0.7 ms on this VM, and the
# calls right after it pay for a while too (the serial port drains); in the
# rows above those after-effects land on qelasf's samples of the next files.
# The same rows on the valid files that log nothing show the reader without
# them, with the machine's console as it is.
quiet=$work/no-console-lines
if [[ ${QELASF_BENCH_QUIET:-1} != 0 ]]; then
  awk -F'\t' 'NR == 1 { for (i = 1; i <= NF; ++i) col[$i] = i; next }
               $col["qelasf_status"] == 0 && $col["log_lines"] == 0 { print $col["group"] "\t" $col["file"] }' \
    "$work/details.tsv" | while IFS=$'\t' read -r group file; do
      src=$(find "$corpus" -name "$file" -print -quit)
      [[ -n $src ]] || continue
      mkdir -p "$quiet/$group"
      ln -f "$src" "$quiet/$group/$file" 2> /dev/null || cp "$src" "$quiet/$group/$file"
    done
  echo
  echo "== Diagnostic: the same rows, only the $(find "$quiet" -type f | wc -l) valid files that write no console line =="
  "$build/bench/qelasf-peers-bench" --rounds 15 --cpu "$cpu" --no-counts --log-lines 0 --workdir "$work/quiet-run" "$quiet" |
    sed -n '/^row /,/^over the floor/p;/== Targets/,/^$/{/helper logs/d;p}'
fi

# ---- diagnostic: the same rows with a console that costs nothing ----------------------------
# The library's console lines go to a serial port on a VM; draining it slows
# every row for a while. Bound to /dev/null in a private mount namespace
# (root only; the machine's /dev/console is untouched), the rows show what
# they cost without it. Timing only, fewer rounds.
if [[ ${QELASF_BENCH_CONSOLE_NULL:-1} != 0 && $(id -u) -eq 0 ]] && command -v unshare > /dev/null; then
  echo
  echo "== Diagnostic: the same rows, /dev/console bound to /dev/null (private mount namespace) =="
  unshare -m sh -c 'mount --bind /dev/null /dev/console && exec "$@"' sh \
    "$build/bench/qelasf-peers-bench" --rounds 15 --cpu "$cpu" --no-counts --log-lines 0 --workdir "$work/console-null" "$corpus" |
    sed -n '/^row /,/^over the floor/p;/== Targets/,/^$/{/helper logs/d;p}'
fi

# ---- scaling: cost per item at n, 4n and 16n attributes, codec entries, streams --------
echo
echo "== Scaling: ns per item at n, 4n and 16n items (synthetic headers; best of 5 rounds) =="
taskset -c "$cpu" "$build/bench/scaling_bench" || echo "scaling: a ratio reached 1.5"

# ---- indexing a tree ----------------------------------------------------------------------
if [[ ${QELASF_BENCH_TREE:-1} != 0 ]]; then
  bash "$root/bench/index-tree.sh" "$build/tools/qelasf-info" "$corpus"
fi
