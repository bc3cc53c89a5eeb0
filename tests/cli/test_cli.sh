#!/bin/bash
# Checks the qelasf-info command line against the sample corpus.
# Usage: test_cli.sh QELASF_INFO CORPUS_DIR
set -u
if [ $# -ne 2 ]; then echo "usage: $0 QELASF_INFO CORPUS_DIR" >&2; exit 2; fi
bin=$1 corpus=$2
tmp=$(mktemp -d) || exit 1
trap 'rm -rf "$tmp"' EXIT
failures=0

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Runs a command with stdout in $tmp/out and stderr in $tmp/err and checks
# its exit status.
expect_rc() {
    local want=$1; shift
    "$@" >"$tmp/out" 2>"$tmp/err"
    local rc=$?
    [ "$rc" -eq "$want" ] || fail "'$*' exited $rc, expected $want"
}

find_sample() {
    local path
    path=$(find "$corpus" -name "$1" -print -quit)
    [ -n "$path" ] || { echo "FAIL: $1 not found under $corpus" >&2; exit 1; }
    printf '%s\n' "$path"
}

good=$(find_sample atl-xmp.wma) || exit 1
typed=$(find_sample 'ffmpeg+mutagen-typed-attributes.wma') || exit 1

# --json over the corpus: one valid line per ASF file in path order, exactly
# the known broken files failing, every field present on the others.
expect_rc 1 "$bin" --json "$corpus"
grep -q $'\r' "$tmp/err" && fail "progress shown although stderr is not a terminal"
find "$corpus" -type f \( -iname '*.wma' -o -iname '*.wmv' -o -iname '*.asf' \) >"$tmp/expected"
python3 - "$tmp/out" "$tmp/expected" <<'PY' || fail "--json output of $corpus"
import json, sys
records = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
expected = open(sys.argv[2]).read().splitlines()
assert [r["file"] for r in records] == sorted(expected, key=lambda p: p.split("/")), "not one line per file in order"
broken = {"musicmetadata-CWE-835.wma", "musicmetadata-max-numberOfObjectHeaders.wma", "taglibsharp-corrupt-empty.wma"}
top = ("file_size duration creation_date creation_time max_bitrate avg_bitrate broadcast seekable "
       "encrypted bitrate_mode content video_streams audio_streams").split()
video = "number fourcc codec_name codec_entry_name width height bit_count framerate bitrate bitrate_mode encrypted".split()
audio = ("number format_tag codec_name codec_entry_name channels samplerate bits_per_sample bitrate "
         "bitrate_mode encrypted").split()
for r in records:
    name = r["file"].rsplit("/", 1)[-1]
    assert (r["status"] != 0) == (name in broken), (name, r["status"])
    assert isinstance(r["status_text"], str) and r["status_text"], name
    if r["status"] != 0:
        assert set(r) == {"file", "status", "status_text"}, name
        continue
    assert all(k in r for k in top), (name, [k for k in top if k not in r])
    assert all(set(c) == {"name", "value"} and isinstance(c["value"], str) for c in r["content"]), name
    assert all(list(s) == video for s in r["video_streams"]), name
    assert all(list(s) == audio for s in r["audio_streams"]), name
    assert r["video_streams"] or r["audio_streams"], name
PY

# Text mode over the corpus: the failures are named on stderr with their
# status, and no file text reaches the terminal unescaped.
expect_rc 1 "$bin" "$corpus"
grep -q 'taglibsharp-corrupt-empty.wma: .* (status 10)$' "$tmp/err" || fail "text mode: failure not reported"
LC_ALL=C grep -q '[[:cntrl:]]' "$tmp/out" && fail "text mode: control characters in the output"

# One good file, both modes.
expect_rc 0 "$bin" "$good"
grep -qF '"Title" = "document title"' "$tmp/out" || fail "text mode: title of $good missing"
grep -qF '0x0161 (353)' "$tmp/out" || fail "text mode: format tag of $good missing"
expect_rc 0 "$bin" --json "$good"
[ "$(wc -l <"$tmp/out")" -eq 1 ] || fail "--json of one file is not one line"

# A byte array holding an escape sequence and a byte that is not UTF-8.
python3 - "$typed" "$tmp/evil.wma" <<'PY'
import sys
data = open(sys.argv[1], "rb").read()
open(sys.argv[2], "wb").write(data.replace(b"\x01\x02\x03", b"\x1b]\xff", 1))
PY
expect_rc 0 "$bin" "$tmp/evil.wma"
grep -qF '= "\x1B]\xFF"' "$tmp/out" || fail "text mode: byte array not escaped"
LC_ALL=C grep -q $'\x1b' "$tmp/out" && fail "text mode: raw escape character in the output"
expect_rc 0 "$bin" --json "$tmp/evil.wma"
python3 -c 'import json,sys; r=json.loads(sys.stdin.buffer.read()); assert {"name":"Test/StreamBytes","value":"\x1b]\ufffd"} in r["content"]' \
    <"$tmp/out" || fail "--json: byte array not turned into valid JSON"

# Missing paths are failed files (status 6), not usage errors.
expect_rc 1 "$bin" "$good" "$tmp/missing.wma"
grep -qF "$tmp/missing.wma: cannot open the file (status 6)" "$tmp/err" || fail "missing file not reported"
grep -qF '"Title" = "document title"' "$tmp/out" || fail "good file not reported beside a missing one"
expect_rc 1 "$bin" --json "$tmp/missing.wma"
grep -q '"status":6,' "$tmp/out" || fail "--json: missing file without status 6"

# Directory walk: extension in any case, symlink loops, other files and
# dangling links skipped.
mkdir -p "$tmp/tree/sub" && cp "$good" "$tmp/tree/sub/A.WMA" && touch "$tmp/tree/notes.txt"
ln -s .. "$tmp/tree/sub/up" && ln -s "$tmp/tree" "$tmp/tree/self" && ln -s nowhere "$tmp/tree/dangling.asf"
expect_rc 0 timeout 20 "$bin" --json "$tmp/tree"
[ "$(wc -l <"$tmp/out")" -eq 1 ] || fail "directory walk: expected exactly one file"

# Usage and --genre.
expect_rc 2 "$bin"
expect_rc 2 "$bin" --no-such-option "$good"
expect_rc 2 "$bin" --genre abc
expect_rc 0 "$bin" --genre 17
[ "$(cat "$tmp/out")" = Rock ] || fail "--genre 17 printed '$(cat "$tmp/out")'"
expect_rc 0 "$bin" --help
grep -q -- --json "$tmp/out" || fail "--help does not list --json"

if [ "$failures" -ne 0 ]; then echo "$failures check(s) failed" >&2; exit 1; fi
echo "all qelasf-info checks passed"
