#!/usr/bin/env python3
"""Benchmark of the US catalogue's per-symbol reshaping.

    .venv/bin/python bench/bench_dorv_to_dic.py [--symbols 500] [--days 2500] [--repeat 5]

dorv_to_dic over two caller frames of SYMBOLS x DAYS (daily close, open and
volume served from memory by a stand-in loader, so only the reshaping is
timed), against a plain pandas pivot of the same data: the long rows that
dorv_to_dic produces, pivoted back to one wide frame per value column.  A
second yardstick is the bare pandas reshape (concat, stack, split by
symbol) without the alignment and the drop rules.  Prints the best time of
each and the ratios.
"""
import argparse
import os
import sys
import warnings

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))
sys.path.insert(0, KIT)

import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
from timing import best_of  # noqa: E402

warnings.filterwarnings("ignore", message="The previous implementation of stack", category=FutureWarning)


def make_data(n_symbols, n_days, seed=7):
    rng = np.random.default_rng(seed)
    days = pd.bdate_range("2012-01-02", periods=n_days)
    days.name = "date"
    symbols = ["S%04d" % i for i in range(n_symbols)]

    def wide(low, high):
        return pd.DataFrame(rng.uniform(low, high, (n_days, n_symbols)), index=days, columns=symbols)

    close = wide(10, 500)
    close = close.mask(rng.random(close.shape) < 0.01)            # missing closes
    open_ = wide(10, 500)
    volume = wide(1, 1e6).round()
    volume = volume.mask(rng.random(volume.shape) < 0.02, 0.0)    # suspended days
    signal_a = wide(-1, 1)
    signal_b = wide(0, 100)
    return close, open_, volume, signal_a, signal_b




def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--symbols", type=int, default=500)
    ap.add_argument("--days", type=int, default=2500)
    ap.add_argument("--repeat", type=int, default=5)
    args = ap.parse_args()

    import tarsel.usdorv.kelvrow as kelvrow

    close, open_, volume, signal_a, signal_b = make_data(args.symbols, args.days)
    frames = {("US-10011a", "收盤價"): close, ("US-10011a", "開盤價"): open_,
              ("US-10011a", "成交量"): volume}

    def loader(table, columns, url="", server_site=False):
        return frames.get((table, columns), close)

    kelvrow.pullset = loader
    cat = kelvrow.get_dorvus_client("", True)

    def run_catalogue():
        return cat.dorv_to_dic(["a", "b"], signal_a, signal_b, startday="20120101")

    t_cat, result = best_of(args.repeat, run_catalogue)
    rows = sum(len(f) for f in result.values())
    long_rows = pd.concat(result.values(), ignore_index=True)

    def run_pivot():
        return long_rows.pivot(index="date", columns="id", values=["a", "b", "Close", "Open"])

    t_pivot, _ = best_of(args.repeat, run_pivot)

    def run_bare():
        wide = pd.concat({"a": signal_a, "b": signal_b, "Close": close, "Open": open_}, axis=1)
        flat = wide.stack(future_stack=True).reset_index()
        return {key: group for key, group in flat.groupby("level_1", sort=False)}

    t_bare, _ = best_of(args.repeat, run_bare)

    print("data: %d symbols x %d days, %d rows kept in %d frames" % (args.symbols, args.days, rows, len(result)))
    print("dorv_to_dic             %8.3f s" % t_cat)
    print("pandas pivot            %8.3f s" % t_pivot)
    print("pandas concat+stack+split %6.3f s" % t_bare)
    print("ratio dorv_to_dic / pivot:             %.2f" % (t_cat / t_pivot))
    print("ratio dorv_to_dic / concat+stack+split: %.2f" % (t_cat / t_bare))


if __name__ == "__main__":
    main()
