#!/usr/bin/env python3
"""First run of the market-data side: live quotes of three markets through TarselQuoteAPI, against local fakes.

    .venv/bin/python examples/quote_demo.py

What it does:
  1. starts loopback fakes on 127.0.0.1 of every service a session talks to (nothing leaves the machine): the
     ranking service and token endpoint of the session object, the market-data REST service (contracts,
     permissions, k-bars) and the streaming websocket service; a private copy of the kit gets a config.enc
     pointing at them;
  2. builds the session object `url.AutoRefresh` and the API object `quote.TarselQuoteAPI` on it;
  3. on each market's facade (Taiwan stocks `api.Quote`, Taiwan futures `api.FutQuote`, US stocks `api.USQuote`)
     registers callbacks and subscribes the ticks, the order book and the 1-minute k-bars of one symbol;
  4. prints every record the callbacks receive until each market has delivered all three kinds;
  5. unsubscribes everything and stops.
"""
import os
import shutil
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit")
for path in (KIT, ROOT):
    if path not in sys.path:
        sys.path.insert(0, path)

from testing.quote_services import SAMPLES, QuoteServices  # noqa: E402

WAIT_SECONDS = 20.0
_OUT = threading.Lock()


def say(line):
    """One whole line to standard output (callbacks run on the clients' threads)."""
    with _OUT:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Deliveries:
    """Counts what the callbacks received, per (market, kind)."""

    def __init__(self):
        self.seen = set()
        self.changed = threading.Condition()

    def callback(self, market, kind):
        def receive(record):
            say(">>> %s %s %r" % (kind, market, record))
            with self.changed:
                self.seen.add((market, kind))
                self.changed.notify_all()
        return receive

    def wait_all(self, expected, timeout):
        deadline = time.monotonic() + timeout
        with self.changed:
            while not expected <= self.seen:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.changed.wait(left)
        return True


def main():
    work = tempfile.mkdtemp(prefix="quote_demo_")
    try:
        return run(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def run(work):
    with QuoteServices(work) as services:
        # the kit copy, its settings and the trust of the fakes' test CA
        os.environ.update(services.environ())
        sys.path.insert(0, services.kit)
        from tarsel import quote, url
        assert quote.__file__.startswith(services.kit), quote.__file__

        say("=== session object (ranking and token from the loopback service)")
        session = url.AutoRefresh("u001", "user-password")
        say("level %s, topic limit %s" % (session.level, session.max_topic))

        say("=== TarselQuoteAPI")
        api = quote.TarselQuoteAPI(session, need_record_log=False)
        say("api id %s; %d Taiwan stock contract(s): %s"
            % (api.api_id, len(list(api.Quote.Contracts.keys())), ", ".join(api.Quote.Contracts.keys())))

        deliveries = Deliveries()
        expected = set()
        facades = {"TWStock": api.Quote, "TWFuture": api.FutQuote, "USStock": api.USQuote}
        for market, facade in facades.items():
            symbol = SAMPLES[market][3]
            for kind in ("Tick", "BidAsk", "KBar"):
                facade.set_callback(kind, deliveries.callback(market, kind.lower()))
                expected.add((market, kind.lower()))
            say("=== subscribe %s %s: ticks, order book, 1-minute k-bars" % (market, symbol))
            facade.subscribe_tick(symbol)
            facade.subscribe_bidask(symbol)
            facade.subscribe_kbar(symbol, 1)
        say("subscriptions: %s" % ", ".join(api.get_subscriptions()))

        complete = deliveries.wait_all(expected, WAIT_SECONDS)

        say("=== unsubscribe and stop")
        api.unsubscribe_All()
        api.stop()
        say("subscriptions left: %d" % len(api.get_subscriptions()))
        if not complete:
            missing = sorted(expected - deliveries.seen)
            say("not received within %.0f s: %s" % (WAIT_SECONDS, missing))
            return 1
    say("=== done")
    return 0


if __name__ == "__main__":
    sys.exit(main())
