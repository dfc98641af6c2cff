#!/usr/bin/env python3
"""How late the streaming client answers a server's pings while the user's
callback is slower than the feed and computes, holding the interpreter lock.

    .venv/bin/python bench/bench_quote_lag.py [--seconds 60] [--rate 3000] [--cost 0.0005]
                                              [--ping 4] [--lag 5] [--repeat 2]

The server is the `websockets` package's asyncio server (requirements-dev.txt)
in a process of its own on 127.0.0.1: once subscribed it writes RATE Taiwan
stock trades a second (in bursts every 10 ms) for SECONDS, pings every PING
seconds and times each pong itself (a ping waits behind the trades the server
has not sent yet, as it would with any server).  The client is
`TarselQuoteAPI` with TARSEL_MD_READ_LAG set to LAG and a Tick callback that
computes for COST seconds per trade (a Python loop: it holds the interpreter
lock but for the switches the interpreter makes), so the callback takes less
than RATE trades a second and the client sheds what it cannot deliver in
time.  Each run prints every pong's delay (the one under way when the feed
ends is timed to its end), the worst, the trades sent, and those delivered
and dropped by then.

Goal: every pong within LAG + 1 s, in every run.  The last line says MET or
NOT MET; the server, the client and its callback share the machine's cores.
"""
import argparse
import asyncio
import json
import logging
import os
import subprocess
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))
SUB_ID = "qtTickv0.TWStock.2330"


def trade(i):
    return json.dumps({"exchange": "TWSE", "symbol": "2330",
                       "match": "%.1f,%d,%d,580.0,09:%02d:%02d.%06d" % (580.0 + (i % 40) * 0.5, i % 9 + 1, 1000 + i,
                                                                         i // 60 % 60, i % 60, i % 1000000),
                       "dayHighLow": "600.0,575.0", "raiseFallRemarks": 0, "statusRemarks": 0})


def serve(rate, seconds, ping):
    """The server process: prints its port, then one JSON line with the trades
    sent and the pong delays once the feed is over."""
    from websockets.asyncio.server import serve as ws_serve

    async def handler(ws):
        await ws.recv()                 # the subscription
        delays, over = [], asyncio.Event()

        async def pinger():
            while True:
                try:
                    await asyncio.wait_for(over.wait(), ping)
                    return
                except asyncio.TimeoutError:
                    pass
                sent = time.monotonic()
                await (await ws.ping())
                delays.append(time.monotonic() - sent)
        pinging = asyncio.create_task(pinger())
        n, started = 0, time.monotonic()
        while time.monotonic() - started < seconds:
            step = time.monotonic()
            for _ in range(rate // 100):
                await ws.send('{"type":"data","id":"%s","data":%s}' % (SUB_ID, trade(n)))
                n += 1
            await asyncio.sleep(max(0.0, 0.01 - (time.monotonic() - step)))
        over.set()
        await pinging               # the ping under way is timed to its end
        print(json.dumps({"sent": n, "delays": delays}), flush=True)
        await ws.wait_closed()

    async def main():
        async with ws_serve(handler, "127.0.0.1", 0, compression=None, ping_interval=None) as server:
            print(server.sockets[0].getsockname()[1], flush=True)
            await asyncio.sleep(seconds + 120)
    asyncio.run(main())


class Drops(logging.Handler):
    """The count of messages the client dropped, from its lines."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.count = 0

    def emit(self, record):
        text = record.getMessage()
        if "oldest messages dropped: " in text:
            self.count += int(text.rsplit(": ", 1)[1].split(" ")[0].replace(",", ""))


def run(opts):
    """One run: (pong delays, sent, delivered, dropped)."""
    from tarsel import quote
    from testing.quote_facades import FakeSession
    server = subprocess.Popen([sys.executable, os.path.abspath(__file__), "--serve", str(opts.rate),
                               str(opts.seconds), str(opts.ping)], stdout=subprocess.PIPE, text=True)
    drops = Drops()
    logger = logging.getLogger("tarsel.quote")
    logger.addHandler(drops)
    try:
        url = "ws://127.0.0.1:%s/tw-stock/ws" % server.stdout.readline().strip()
        session = FakeSession(urls={"tw_stock_ws": url, "tw_future_ws": url, "us_stock_ws": url})
        api = quote.TarselQuoteAPI(session, need_record_log=False, show_env_log_info=False)
        quote.PERMISSION_WILDCARDS[:] = [("/topic/", "", {"path": "/topic/{symbol}"})]
        delivered = [0]

        def on_tick(view):
            delivered[0] += 1
            until = time.perf_counter() + opts.cost
            while time.perf_counter() < until:
                pass
        api.Quote.set_callback("Tick", on_tick)
        try:
            api.Quote.subscribe_tick("2330")
            report = json.loads(server.stdout.readline())
        finally:
            api.stop()
        return report["delays"], report["sent"], delivered[0], drops.count
    finally:
        logger.removeHandler(drops)
        server.kill()
        server.wait()


def main():
    if sys.argv[1:2] == ["--serve"]:
        serve(int(sys.argv[2]), float(sys.argv[3]), float(sys.argv[4]))
        return
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--seconds", type=float, default=60.0)
    ap.add_argument("--rate", type=int, default=3000)
    ap.add_argument("--cost", type=float, default=0.0005)
    ap.add_argument("--ping", type=float, default=4.0)
    ap.add_argument("--lag", type=float, default=5.0)
    ap.add_argument("--repeat", type=int, default=2)
    opts = ap.parse_args()
    os.environ["TARSEL_MD_READ_LAG"] = repr(opts.lag)
    sys.path.insert(0, KIT)
    sys.path.insert(0, ROOT)
    quiet = logging.getLogger("tarsel.quote")
    quiet.setLevel(logging.WARNING)
    quiet.propagate = False
    worst = 0.0
    print("%d trades/s for %g s, a callback of %g ms each, a ping every %g s, read lag %g s"
          % (opts.rate, opts.seconds, opts.cost * 1000, opts.ping, opts.lag), flush=True)
    for n in range(opts.repeat):
        delays, sent, delivered, dropped = run(opts)
        worst = max([worst] + delays)
        print("run %d: pongs after %s s (worst %.2f); %d sent, %d delivered and %d dropped by then"
              % (n + 1, " ".join("%.2f" % d for d in delays), max(delays or [0.0]), sent, delivered, dropped),
              flush=True)
    print("goal (every pong within the read lag + 1 s = %g s): %s, worst %.2f s"
          % (opts.lag + 1, "MET" if worst <= opts.lag + 1 else "NOT MET", worst))


if __name__ == "__main__":
    main()
