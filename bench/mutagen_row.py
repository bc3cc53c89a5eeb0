#!/usr/bin/env python3
"""The mutagen row of the peers benchmark, in its own process.

Times mutagen.asf.ASF(path) (which parses the header object, the tags and the
stream info) for each file, round by round after one warm-up pass, and prints
one line per file: path, median ns per call, 1 when mutagen read the file.
"""
import argparse
import statistics
import sys
import time

from mutagen.asf import ASF


def read_once(path):
    try:
        f = ASF(path)
        _ = f.tags
        _ = f.info.length
        return True
    except Exception:  # a broken file fails as it would for any caller
        return False


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--rounds", type=int, default=31)
    ap.add_argument("files", nargs="+")
    args = ap.parse_args()
    ok = [read_once(p) for p in args.files]
    samples = [[] for _ in args.files]
    clock = time.perf_counter_ns
    for _ in range(args.rounds):
        for i, path in enumerate(args.files):
            t0 = clock()
            read_once(path)
            samples[i].append(clock() - t0)
    for path, good, s in zip(args.files, ok, samples):
        print(f"{path}\t{statistics.median(s):.0f}\t{1 if good else 0}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
