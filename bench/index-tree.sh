#!/usr/bin/env bash
# Indexing a tree, the user's view: a folder of N files (copies of the corpus,
# 100 per sub-folder, in /tmp) read by
#   qelasf-info --json DIR         (JSON Lines, one object per file)
#   exiftool -j -r DIR             (one JSON array)
#   mediainfo --Output=JSON DIR    (one JSON array)
#   ffprobe once per file          (-show_format -show_streams -of json)
# one after the other, with a warm page cache, and prints files per second.
# ffprobe starts a process per file (about 0.1 s each here), so by default it
# runs on every 20th file of the tree only; its rate is per file all the same.
#
#   usage: bench/index-tree.sh QELASF_INFO [CORPUS_DIR]
#   env:   QELASF_BENCH_TREE (default /tmp/qelasf-bench-tree)
#          QELASF_BENCH_TREE_FILES (default 10000)
#          QELASF_BENCH_FFPROBE_EVERY (default 20; 1 = every file)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
info=${1:?usage: index-tree.sh QELASF_INFO [CORPUS_DIR]}
corpus=${2:-$here/../../shared/corpus}
tree=${QELASF_BENCH_TREE:-/tmp/qelasf-bench-tree}
count=${QELASF_BENCH_TREE_FILES:-10000}
every=${QELASF_BENCH_FFPROBE_EVERY:-20}
out=${QELASF_BENCH_TREE_OUT:-/tmp/qelasf-bench-tree-out}
py=/usr/bin/python3
[[ -x $py ]] || py=python3

case $tree in /tmp/*) ;; *) echo "the tree must live under /tmp: $tree" >&2; exit 2 ;; esac
mkdir -p "$out"

# ---- the tree: rebuilt only when its stamp does not match ----------------------------
stamp="$count files from $(cd "$corpus" && pwd)"
if [[ ! -f $tree/.stamp || $(cat "$tree/.stamp") != "$stamp" ]]; then
  rm -rf "$tree"
  mkdir -p "$tree"
  "$py" - "$corpus" "$tree" "$count" <<'EOF'
import os, shutil, sys
corpus, tree, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
files = sorted(os.path.join(d, f) for d, _, fs in os.walk(corpus) for f in fs
               if f.lower().endswith((".wma", ".wmv", ".asf")))
if not files:
    sys.exit("no .wma/.wmv/.asf files under " + corpus)
for i in range(count):
    src = files[i % len(files)]
    sub = os.path.join(tree, "d%03d" % (i // 100))
    os.makedirs(sub, exist_ok=True)
    shutil.copyfile(src, os.path.join(sub, "%05d-%s" % (i, os.path.basename(src))))
EOF
  echo "$stamp" > "$tree/.stamp"
fi
total=$(find "$tree" -type f \( -iname '*.wma' -o -iname '*.wmv' -o -iname '*.asf' \) | wc -l)
# Warm page cache: every byte of every file once.
find "$tree" -type f -print0 | xargs -0 cat > /dev/null

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
rows=()
row() {  # name files seconds note
  rows+=("$1|$2|$3|$4")
}

# ---- qelasf-info ---------------------------------------------------------------
t0=$(now)
rc=0; "$info" --json "$tree" > "$out/qelasf.jsonl" 2> "$out/qelasf.stderr" || rc=$?
t1=$(now)
n=$(wc -l < "$out/qelasf.jsonl")
row "qelasf-info --json DIR" "$n" "$(calc "$t1 - $t0")" "exit $rc (1 = some files rejected)"

# Diagnostic row: the same with /dev/console bound to /dev/null in a private
# mount namespace (root only), which shows what the console lines cost.
if [[ ${QELASF_BENCH_CONSOLE_NULL:-1} != 0 && $(id -u) -eq 0 ]] && command -v unshare > /dev/null; then
  t0=$(now)
  rc=0; unshare -m sh -c 'mount --bind /dev/null /dev/console && exec "$@"' sh \
    "$info" --json "$tree" > "$out/qelasf-null.jsonl" 2> "$out/qelasf-null.stderr" || rc=$?
  t1=$(now)
  n=$(wc -l < "$out/qelasf-null.jsonl")
  row "  same, /dev/console -> /dev/null" "$n" "$(calc "$t1 - $t0")" "diagnostic: exit $rc"
fi

# ---- exiftool -----------------------------------------------------------------
if command -v exiftool > /dev/null; then
  t0=$(now)
  rc=0; exiftool -j -r "$tree" > "$out/exiftool.json" 2> "$out/exiftool.stderr" || rc=$?
  t1=$(now)
  n=$(grep -c '"SourceFile"' "$out/exiftool.json" || true)
  row "exiftool -j -r DIR" "$n" "$(calc "$t1 - $t0")" "exit $rc"
fi

# ---- mediainfo ------------------------------------------------------------------
if command -v mediainfo > /dev/null; then
  t0=$(now)
  rc=0; mediainfo --Output=JSON "$tree" > "$out/mediainfo.json" 2> "$out/mediainfo.stderr" || rc=$?
  t1=$(now)
  n=$(grep -c '"@ref"' "$out/mediainfo.json" || true)
  row "mediainfo --Output=JSON DIR" "$n" "$(calc "$t1 - $t0")" "exit $rc"
fi

# ---- ffprobe, once per file --------------------------------------------------------
if command -v ffprobe > /dev/null; then
  find "$tree" -type f \( -iname '*.wma' -o -iname '*.wmv' -o -iname '*.asf' \) | sort | awk -v e="$every" 'NR % e == 1 || e == 1' > "$out/ffprobe.list"
  sample=$(wc -l < "$out/ffprobe.list")
  : > "$out/ffprobe.json"
  ok=0
  t0=$(now)
  while IFS= read -r f; do
    if ffprobe -v quiet -show_format -show_streams -of json "$f" >> "$out/ffprobe.json" 2>/dev/null; then ok=$((ok + 1)); fi
  done < "$out/ffprobe.list"
  t1=$(now)
  row "ffprobe FILE (a process per file)" "$sample" "$(calc "$t1 - $t0")" "$ok ok; every ${every}th file of the tree"
fi

# ---- table -----------------------------------------------------------------------
printf '\n== Indexing a tree of %s files (%s, warm page cache), one tool after the other ==\n' "$total" "$tree"
printf '%-36s %7s %9s %10s %12s  %s\n' "tool" "files" "seconds" "files/s" "qelasf is x" "note"
base=""
for r in "${rows[@]}"; do
  IFS='|' read -r name n secs note <<< "$r"
  rate=$(calc "$n / $secs")
  [[ -z $base ]] && base=$rate
  printf '%-36s %7d %9.2f %10.0f %12.1f  %s\n' "$name" "$n" "$secs" "$rate" "$(calc "$base / $rate")" "$note"
done
printf 'files = objects in the tool'"'"'s output (ffprobe: files run); outputs in %s\n' "$out"
