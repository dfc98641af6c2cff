#!/usr/bin/env python3
"""Benchmark of the US table loader on one large table file.

    .venv/bin/python bench/bench_sorlane_load.py [--rows 5000] [--cols 2000] [--repeat 3]

Writes one table file of ROWS x COLS (daily labels, symbols as columns,
prices with two decimals) in the exact file format, then times
sorlane.pullset on it cold (empty cache, no refresh: server_site) against
the bare steps on the same file: Fernet decrypt + gunzip +
pd.read_json(orient="split").  The two are run in turn, REPEAT times each;
the best time of each and their ratio are printed (goal: within 1.2x).
"""
import argparse
import gc
import gzip
import os
import sys
import tempfile
import time
from io import StringIO

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))
sys.path.insert(0, KIT)
sys.path.insert(0, ROOT)

import pandas as pd  # noqa: E402
from cryptography.fernet import Fernet  # noqa: E402

import tarsel.usdorv.sorlane as sorlane  # noqa: E402
from testing.tablefiles import TEST_KEY, daily_labels, wide_frame, write_table_file  # noqa: E402

TABLE, COLUMN = "US-10011a", "Close"


def bare_load(path, fernet):
    with open(path, "rb") as fh:
        token = fh.read()
    text = gzip.decompress(fernet.decrypt(token)).decode("utf-8")
    return pd.read_json(StringIO(text), orient="split")


def loader_load():
    sorlane.dic = {}
    return sorlane.pullset(TABLE, COLUMN, server_site=True)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=5000)
    ap.add_argument("--cols", type=int, default=2000)
    ap.add_argument("--repeat", type=int, default=3)
    args = ap.parse_args()

    with tempfile.TemporaryDirectory(prefix="bench-sorlane-") as folder:
        # the loader works on this folder with the bench key
        sorlane.__file__ = os.path.join(folder, os.path.basename(sorlane.__file__))
        sorlane.basedir = os.path.join(folder, "_data")
        sorlane.fernet = Fernet(TEST_KEY)
        fernet = Fernet(TEST_KEY)

        t = time.perf_counter()
        frame = wide_frame(daily_labels(args.rows, "2000-01-03"),
                           ["S%04d" % i for i in range(args.cols)], seed=3)
        path = write_table_file(sorlane.basedir, TABLE, COLUMN, frame)
        del frame
        print("table file %d x %d: %.1f MB, written in %.1f s"
              % (args.rows, args.cols, os.path.getsize(path) / 1e6, time.perf_counter() - t))

        best = {"loader": float("inf"), "bare": float("inf")}
        for _ in range(args.repeat):
            for name, fn in (("bare", lambda: bare_load(path, fernet)), ("loader", loader_load)):
                gc.collect()
                t = time.perf_counter()
                out = fn()
                best[name] = min(best[name], time.perf_counter() - t)
                assert out.shape == (args.rows, args.cols)
                del out
        sorlane.dic = {}

    print("bare decrypt + gunzip + read_json : %.3f s" % best["bare"])
    print("sorlane.pullset (cold)            : %.3f s" % best["loader"])
    print("ratio loader / bare               : %.3f (goal <= 1.2)" % (best["loader"] / best["bare"]))


if __name__ == "__main__":
    main()
