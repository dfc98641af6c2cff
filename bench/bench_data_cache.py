#!/usr/bin/env python3
"""Benchmark of the Taiwan data entry's cache path and minute-bar reshaping.

    .venv/bin/python bench/bench_data_cache.py [--rows 2500] [--bars 100000] [--repeat 7] [--hits 200]

1. A cached `_data._get` (daily bars of one stock, answered from the disk
   cache) against a bare `diskcache.Cache.get` of the same frame under the
   same key in a plain cache; goal: the entry within 3x of the bare read.
2. The reshaping of a one-minute bar reply of BARS comma-separated records
   (frame building, date/time split, coercion, renames and the store rule),
   timed through `_get` with the dispatcher answering from memory and the
   store switched off.
Both use a temporary cache folder; the service is never contacted.
"""
import argparse
import logging
import os
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))
sys.path.insert(0, KIT)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from diskcache import Cache  # noqa: E402

from tarsel.twdata import _data  # noqa: E402
from timing import best_of  # noqa: E402

DAILY = "日K/技術指標/價量資料-單檔股票多個區間"
MINUTES = "取得歷史1分K(指定起訖日)"


def daily_reply(rows, seed=3):
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2014-01-02", periods=rows).strftime("%Y%m%d")
    cols = {"日期": days, "股票代號": "2330", "股票名稱": "台積電", "現股當沖量(千股)": None}
    for name in _data._DAILY_COLS[3:]:
        if name not in cols:
            cols[name] = rng.uniform(10, 1000, rows).round(2).astype(str)
    return pd.DataFrame(cols)


def minute_reply(bars):
    start = pd.Timestamp("2024-01-02 09:01")
    stamps = (start + pd.to_timedelta(np.arange(bars), unit="min")).strftime("%Y%m%d%H%M00")
    return ["%s,580,581,579,580,%d" % (s, i % 900 + 1) for i, s in enumerate(stamps)]




def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=2500)
    ap.add_argument("--bars", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=7)
    ap.add_argument("--hits", type=int, default=200)
    opts = ap.parse_args()

    replies = {"BU1-10001a": daily_reply(opts.rows), "API-02-00027": minute_reply(opts.bars)}
    _data._get_basic = lambda tableId, base_url, headers, *args: replies[tableId]
    logging.getLogger("tarsel.Data").setLevel(logging.WARNING)

    with tempfile.TemporaryDirectory() as tmp:
        _data._cache = _data._Data_Cache(os.path.join(tmp, "entry"))
        frame = _data._get(DAILY, "https://127.0.0.1:9", {}, "2330")
        plain = Cache(os.path.join(tmp, "plain"))
        key = ("BU1-10001a", "2330")
        plain.set(key, frame)

        def entry_hits():
            for _ in range(opts.hits):
                _data._get(DAILY, "https://127.0.0.1:9", {}, "2330")

        def bare_hits():
            for _ in range(opts.hits):
                plain.get(key)

        t_entry = best_of(opts.repeat, entry_hits)[0] / opts.hits
        t_bare = best_of(opts.repeat, bare_hits)[0] / opts.hits
        print("cached frame: %d rows x %d columns" % frame.shape)
        print("  _data._get (cache hit)   %9.1f us" % (t_entry * 1e6))
        print("  diskcache Cache.get      %9.1f us" % (t_bare * 1e6))
        ratio = t_entry / t_bare
        print("  ratio %.2fx (goal <= 3x): %s" % (ratio, "ok" if ratio <= 3 else "MISSED"))

        _data._cache = None   # reshaping only: no read, no store
        t_bars = best_of(opts.repeat, lambda: _data._get(MINUTES, "https://127.0.0.1:9", {},
                                                          "2330", "20240102", "20240401"))[0]
        out = _data._get(MINUTES, "https://127.0.0.1:9", {}, "2330", "20240102", "20240401")
        print("minute bars: %d records -> %d rows x %d columns" % ((opts.bars,) + out.shape))
        print("  reshaping through _get   %9.1f ms" % (t_bars * 1e3))
        plain.close()


if __name__ == "__main__":
    main()
