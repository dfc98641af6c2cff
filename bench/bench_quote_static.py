#!/usr/bin/env python3
"""Benchmark of the quote module's contract loading and tick recovery,
compiled against the same source run as plain Python.

    .venv/bin/python bench/bench_quote_static.py [--rows 20000] [--lines 100000] [--repeat 5]

1. `get_contracts` of the Taiwan stock and US stock clients over a table
   of ROWS rows (the table request answered from memory).
2. `TWStockQuote.recover_tick` over LINES tick lines with a time window.

The plain-Python run executes the definitions of modules/quote/static.pxi
that these calls use, read as plain Python (bench/cython_plain.py), in a
namespace holding the compiled module's names, on the same client objects.
Goal: the compiled module no slower (ratio plain / compiled at least 1 in
every case).
"""
import argparse
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))
sys.path.insert(0, KIT)

from tarsel import quote  # noqa: E402
from cython_plain import plain_definitions  # noqa: E402
from timing import best_of  # noqa: E402

# What the plain run reads of static.pxi: these definitions and what they use.
PLAIN_NAMES = ["_impl_TWStockStaticDataClient_get_contracts", "_impl_USStockStaticDataClient_get_contracts",
               "_impl_TWStockQuote_recover_tick"]


def plain_namespace():
    ns = dict(vars(quote))
    with open(os.path.join(ROOT, "modules", "quote", "static.pxi"), encoding="utf-8") as fh:
        source = plain_definitions(fh.read(), PLAIN_NAMES)
    exec(compile(source, "static_plain.py", "exec"), ns)
    return ns


def tw_reply(rows):
    titles = ["股票代號", "股票名稱", "日期", "交易所", "粗產業", "次日漲停價", "次日跌停價", "次日開盤參考價",
              "融資餘額(千元)", "融券餘額(張)", "當日禁止當沖標的", "可先買後賣當沖標的", "可先賣後買當沖標的"]
    data = [["%05d" % i, "名稱", "20240105", "TSE" if i % 2 else "OTC", "半導體", "%.2f" % (i % 900 + 10),
             "" if i % 7 == 0 else "9.5", "10", "1000", "200", "N", "Y" if i % 3 else "N", "Y"]
            for i in range(rows)]
    return {"Title": titles, "Data": data}


def us_reply(rows):
    titles = ["股票代號", "股票名稱", "股票名稱(中文)", "公司中文名(簡中)/英文名", "粗產業名稱", "粗產業名稱(中文)",
              "粗產業中文名(簡中)", "細產業名稱", "細產業名稱(中文)", "細產業中文名(簡中)", "是否為ETF", "市值(美元)",
              "流通股數", "員工人數", "股東人數", "經營概述(英文)", "經營概述", "經營概述(簡中)", "產業地位(英文)",
              "產業地位", "產業地位(簡中)"]
    data = [["S%05d" % i, "Name", "名稱", "名称", "Tech", "科技", "科技", "Chips", "晶片", "芯片", "N",
             "NA" if i % 5 == 0 else "123456.5", "350", "" if i % 4 == 0 else "10", "120",
             "overview " * 20, "概述", "概述", "pos", "地位", "地位"] for i in range(rows)]
    return {"Title": titles, "Data": data}


def tick_lines(n):
    out = []
    for i in range(n):
        minute = 900 + (i * 271 // n) // 60 * 100 + (i * 271 // n) % 60
        out.append("2330,TSE,%d,580.0,20240105%04d%02d,%d" % (i, minute, i % 60, i % 9 + 1))
    return out




class Auth:
    token = "bench"


class Ticks:
    def __init__(self, lines):
        self.lines = lines

    def get_day_tick_list(self, symbol):
        return self.lines


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--rows", type=int, default=20000)
    ap.add_argument("--lines", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=5)
    opts = ap.parse_args()
    plain = plain_namespace()
    MT = quote.QuoteData.MarketType

    cases = []
    for cls, market, reply, impl in (
            (quote.TWStockStaticDataClient, MT.TWStock, tw_reply(opts.rows),
             "_impl_TWStockStaticDataClient_get_contracts"),
            (quote.USStockStaticDataClient, MT.USStock, us_reply(opts.rows),
             "_impl_USStockStaticDataClient_get_contracts")):
        client = cls(market, quote.BasicQuote(), Auth(), "https://127.0.0.1:9", "/k/", "/t/")
        client._get_table_list = lambda table_id, url, reply=reply: reply
        compiled = client.get_contracts()
        slow = plain[impl](client)
        assert list(compiled) == list(slow) and len(compiled) == opts.rows
        cases.append(("%s.get_contracts (%d rows)" % (cls.__name__, opts.rows),
                      client.get_contracts, lambda f=plain[impl], c=client: f(c)))

    facade = quote.TWStockQuote.__new__(quote.TWStockQuote)
    facade._static_data_client = Ticks(tick_lines(opts.lines))
    window = ("09:30", "12:00")
    compiled = facade.recover_tick("2330", *window)
    slow = plain["_impl_TWStockQuote_recover_tick"](facade, "2330", *window)
    assert compiled == slow and compiled
    cases.append(("TWStockQuote.recover_tick (%d lines, %d kept)" % (opts.lines, len(compiled)),
                  lambda: facade.recover_tick("2330", *window),
                  lambda: plain["_impl_TWStockQuote_recover_tick"](facade, "2330", *window)))

    print("%-52s %12s %12s %8s" % ("case", "compiled s", "plain s", "ratio"))
    ratios = []
    for name, fast, slow in cases:
        t_fast = best_of(opts.repeat, fast)[0]
        t_slow = best_of(opts.repeat, slow)[0]
        ratios.append(t_slow / t_fast)
        print("%-52s %12.4f %12.4f %8.2f" % (name, t_fast, t_slow, t_slow / t_fast))
    print("goal (compiled no slower: ratio plain / compiled >= 1 in every case, lowest %.2f): %s"
          % (min(ratios), "ok" if min(ratios) >= 1 else "MISSED"))


if __name__ == "__main__":
    main()
