#!/usr/bin/env python3
"""Benchmark of the quote module's stream decoding: messages per second
through a handler and its processor into the symbol's record, against
`json.loads` of the same message texts, and against the same source run
as plain Python.

    .venv/bin/python bench/bench_quote_stream.py [--messages 200000] [--repeat 5]

Kinds: the Taiwan stock quote of version 1 (the heaviest: five-level book on
both sides, last trade, day range, remarks, reference prices, change type and
both record completions) and the Taiwan stock trade of version 0.  Each run
decodes MESSAGES distinct messages of one symbol, the record cached, the
facade delivering to a no-op callback; the message texts are parsed once
beforehand (the streaming base parses each frame before dispatch).

Reported per kind: messages/s of json.loads alone, of the compiled handler,
of the plain-Python handler; ratio handler / json.loads (goal: 1.5 or less)
and plain / compiled.

The plain-Python run executes the handlers and processors of
modules/quote/decoding.pxi read as plain Python (bench/cython_plain.py; its
in-place field scanning replaced by str.split), in a namespace holding the
compiled module's names, bound to subclasses of the same client classes.
"""
import argparse
import json
import os
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))
sys.path.insert(0, KIT)

from tarsel import quote  # noqa: E402
from timing import best_of  # noqa: E402
from cython_plain import defined_names, plain_definitions  # noqa: E402

# The in-place field scanning of the compiled module has no plain-Python
# form; the plain run reads the combined fields through str.split instead.
PLAIN_FIELDS = '''
def _depth(rec, text, buy):
    fields = text.split(",")
    prices = [float(fields[0]), float(fields[2]), float(fields[4]), float(fields[6]), float(fields[8])]
    if buy:
        rec.bid_prices = prices
    else:
        rec.ask_prices = prices
    volumes = [int(fields[1]), int(fields[3]), int(fields[5]), int(fields[7]), int(fields[9])]
    if buy:
        rec.bid_volumes = volumes
    else:
        rec.ask_volumes = volumes


def _both_depths(rec, data):
    b = _value(data, "depthBuy").split(",")
    s = _value(data, "depthSell").split(",")
    rec.bid_prices = [float(b[0]), float(b[2]), float(b[4]), float(b[6]), float(b[8])]
    rec.bid_volumes = [int(b[1]), int(b[3]), int(b[5]), int(b[7]), int(b[9])]
    rec.ask_prices = [float(s[0]), float(s[2]), float(s[4]), float(s[6]), float(s[8])]
    rec.ask_volumes = [int(s[1]), int(s[3]), int(s[5]), int(s[7]), int(s[9])]


def _match(rec, text, float_total, with_time):
    f = text.split(",")
    rec.close = float(f[0])
    rec.volume = int(f[1])
    rec.total_volume = float(f[2]) if float_total else int(f[2])
    rec.open = float(f[3])
    if with_time:
        rec.datetime = f[4]


def _day_high_low(rec, text):
    f = text.split(",")
    rec.high = float(f[0])
    rec.low = float(f[1])


def _reference_prices(text):
    f = text.split(",")
    return (float(f[0]), float(f[1]), float(f[2]))


def _index_fields(rec, text):
    f = text.split(",")
    rec.index_value = float(f[0])
    rec.total_qty = int(f[1])
    rec.total_count = int(f[2])
    rec.total_amount = int(f[3])
    rec.datetime = f[4]
'''


def plain_source(path):
    """The handlers and processors of decoding.pxi (and what they use) as
    plain Python, its combined-field section replaced by PLAIN_FIELDS."""
    with open(path, encoding="utf-8") as fh:
        source = fh.read()
    head, rest = source.split("# ---- combined fields", 1)
    tail = rest.split("# ---- end of combined fields", 1)[1]
    source = head + PLAIN_FIELDS + tail.split("\n", 1)[1]
    return plain_definitions(source, [name for name in defined_names(source) if name.startswith("_impl_")])


def plain_client(cls, ns):
    """A subclass of `cls` whose handlers and processors are the plain ones."""
    members = {}
    prefix = "_impl_%s_" % cls.__name__
    for name, value in ns.items():
        if name.startswith(prefix):
            members[name[len(prefix):]] = value
    return type("Plain" + cls.__name__, (cls,), members)


def quote_messages(n):
    out = []
    for i in range(n):
        p = 580.0 + (i % 40) * 0.5
        buy = ",".join("%.1f,%d" % (p - 0.5 * k, 10 + k + i % 7) for k in range(5))
        sell = ",".join("%.1f,%d" % (p + 0.5 * (k + 1), 20 + k + i % 5) for k in range(5))
        out.append(json.dumps({
            "exchange": "TWSE", "symbol": "2330", "time": "09:%02d:%02d.%06d" % (i // 60 % 60, i % 60, i),
            "tradingSession": "0", "depthBuy": buy, "depthSell": sell,
            "match": "%.1f,%d,%d,580.0,09:00:00.000000" % (p, i % 9 + 1, 1000 + i),
            "dayHighLow": "600.0,575.0", "raiseFallRemarks": 0, "statusRemarks": 0,
            "bullBearRefPx": "643.5,526.5,585.0"}))
    return out


def trade_messages(n):
    return [json.dumps({"exchange": "TWSE", "symbol": "2330",
                        "match": "%.1f,%d,%d,580.0,09:%02d:%02d.%06d" % (580.0 + (i % 40) * 0.5, i % 9 + 1,
                                                                          1000 + i, i // 60 % 60, i % 60, i),
                        "dayHighLow": "600.0,575.0", "raiseFallRemarks": 0, "statusRemarks": 0})
            for i in range(n)]


def client_of(cls):
    facade = quote.BasicQuote()
    for kind in ("Tick", "All"):
        for version in quote.QuoteData.QuoteVersion:
            facade.set_callback(kind, lambda view: None, version)
    client = cls.__new__(cls)
    client._BasicQuote = facade
    return client


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--messages", type=int, default=200000)
    ap.add_argument("--repeat", type=int, default=5)
    opts = ap.parse_args()

    ns = dict(vars(quote))
    exec(compile(plain_source(os.path.join(ROOT, "modules", "quote", "decoding.pxi")), "decoding_plain.py",
                 "exec"), ns)
    compiled_cls = quote.TWStockMarketDataClient
    plain_cls = plain_client(compiled_cls, ns)

    cases = [("TW stock quote v1", "_on_kiv5_quote_stock_v1", "qtAll", quote_messages(opts.messages), True),
             ("TW stock trade v0", "_on_kiv5_trade_stock_v0", "qtTick", trade_messages(opts.messages), False)]
    print("%-20s %12s %12s %12s %10s %10s" % ("kind", "json msg/s", "handler/s", "plain/s", "h/json", "plain/h"))
    worst = 0.0
    for name, handler_name, quote_type, texts, batched in cases:
        parsed = [json.loads(t) for t in texts]
        if batched:
            parsed = [[m] for m in parsed]
        fast = getattr(client_of(compiled_cls), handler_name)
        slow = getattr(client_of(plain_cls), handler_name)

        def run(handler):
            stamp = time.perf_counter()
            for data in parsed:
                handler(quote_type, "TWSE", "2330", data, stamp)

        # both sides fill the same fields
        recs = []
        for h in (fast, slow):
            run(h)
            cache = h.__self__._BasicQuote.all_v1_records if batched else h.__self__._BasicQuote.tick_v0_records
            recs.append({k: v for k, v in vars(cache["2330"]).items() if k != "delay_time"})
        assert recs[0] == recs[1], "compiled and plain decoding differ"

        t_json = best_of(opts.repeat, lambda: [json.loads(t) for t in texts])[0]
        t_fast = best_of(opts.repeat, lambda: run(fast))[0]
        t_slow = best_of(opts.repeat, lambda: run(slow))[0]
        n = len(texts)
        print("%-20s %12.0f %12.0f %12.0f %10.2f %10.2f" % (name, n / t_json, n / t_fast, n / t_slow,
                                                            t_fast / t_json, t_slow / t_fast))
        worst = max(worst, t_fast / t_json)
    print("goal (handler / json.loads <= 1.5 for every kind, highest %.2f): %s"
          % (worst, "ok" if worst <= 1.5 else "MISSED"))


if __name__ == "__main__":
    main()
