#!/usr/bin/env python3
"""End-to-end benchmark of market-data streaming: Taiwan stock trades per
second from a loopback websocket server to the user's callback through
`TarselQuoteAPI`, against readers of the same stream in the same run.

    .venv/bin/python bench/bench_quote_e2e.py [--messages 100000] [--repeat 3] [--burst 1000000]

The server (testing/wsraw.py, 127.0.0.1) answers the handshake, waits for
the subscription and writes MESSAGES data frames, one trade each (218
bytes), in one send.  The frames' envelope is written compact, as the
service writes it (`{"type":"data","id":...}`), and then spaced, as
json.dumps writes it by default (`{"type": "data", "id": ...}`); the
websockets threading client and the API object read both.  Readers, each on
a connection of its own:

  raw frames     a minimal frame reader: each frame's header and payload
                 read from the socket by their sizes, nothing checked or
                 decoded.
  ws-client      websocket-client's own receive loop (`recv`), with its
                 UTF-8 check of every text frame.
  websockets     the `websockets` package (requirements-dev.txt), the
                 client a user would pick: its threading client (`recv` of
                 websockets.sync.client, a thread of its own reading the
                 socket) and its asyncio client (`recv` in an event loop).
  TarselQuoteAPI the API object of the quote module: the streaming client
                 reads, checks and decodes every frame, queues it, and its
                 dispatch thread decodes the trade into the symbol's record
                 and delivers it to a no-op callback.

Each figure is messages/s from the server's first byte to the last frame
read (or the last callback), best of REPEAT.  Then a burst of BURST trades
at full speed goes to the API object's no-op callback once, with the read
lag (TARSEL_MD_READ_LAG) at 60 s, as a program that takes such a snapshot
sets it: with the default 5 s the client sheds once the burst has waited
that long, and this one may take longer; every one must arrive (a full
queue stops the reading instead of dropping).

Goal: TarselQuoteAPI at least as fast as the websockets threading client
in the same run, for either spelling, and no trade of the burst dropped.  The last line says
MET or NOT MET; run it on an idle machine (the readers and the server
share its cores).
"""
import argparse
import asyncio
import base64
import logging
import os
import socket
import struct
import sys
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))
sys.path.insert(0, KIT)
sys.path.insert(0, ROOT)

import websocket  # noqa: E402
import websockets.asyncio.client  # noqa: E402
import websockets.sync.client  # noqa: E402

from tarsel import quote  # noqa: E402
from testing.quote_facades import FakeSession  # noqa: E402
from testing.wsraw import TEXT, RawWsPeer, frame_bytes  # noqa: E402
from bench_quote_stream import trade_messages  # noqa: E402

SUB_ID = "qtTickv0.TWStock.2330"
SUBSCRIBE = '{"action":"subscribe","id":"%s","destination":"/topic/stock0.2330"}' % SUB_ID


ENVELOPES = {"compact": '{"type":"data","id":"%s","data":%s}', "spaced": '{"type": "data", "id": "%s", "data": %s}'}


def frames_of(n, spelling="compact"):
    """The server's bytes: n unmasked text frames, one trade each."""
    envelope = ENVELOPES[spelling]
    return b"".join(frame_bytes(TEXT, (envelope % (SUB_ID, text)).encode()) for text in trade_messages(n))


class Stream:
    """The loopback server; `started` holds the time of its first byte per connection."""

    def __init__(self, blob):
        self.blob = blob
        self.started = []
        self.peer = RawWsPeer(self._script)

    def _script(self, conn):
        conn.handshake()
        conn.read_subscribe()
        self.started.append(time.perf_counter())
        conn.sock.sendall(self.blob)
        conn.hold()

    def close(self):
        self.peer.close()


def subscribe_frame():
    return websocket.ABNF.create_frame(SUBSCRIBE, websocket.ABNF.OPCODE_TEXT).format()


def raw_reader(stream, n):
    sock = socket.create_connection(("127.0.0.1", stream.peer.port))
    key = base64.b64encode(os.urandom(16))
    sock.sendall(b"GET /tw-stock/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                 b"Sec-WebSocket-Key: " + key + b"\r\nSec-WebSocket-Version: 13\r\n\r\n")
    answer = b""
    while not answer.endswith(b"\r\n\r\n"):
        answer += sock.recv(1)
    sock.sendall(subscribe_frame())

    def read(size):
        data = sock.recv(size)
        while len(data) < size:
            data += sock.recv(size - len(data))
        return data
    for _ in range(n):
        b0, b1 = read(2)
        size = b1 & 0x7F
        if size == 126:
            size = struct.unpack("!H", read(2))[0]
        elif size == 127:
            size = struct.unpack("!Q", read(8))[0]
        read(size)
    done = time.perf_counter()
    sock.close()
    return done


def ws_client_reader(stream, n):
    ws = websocket.WebSocket()
    ws.connect(stream.peer.url(), suppress_origin=True)
    ws.send(SUBSCRIBE)
    for _ in range(n):
        ws.recv()
    done = time.perf_counter()
    ws.abort()
    ws.close()
    return done


def websockets_thread_reader(stream, n):
    with websockets.sync.client.connect(stream.peer.url(), compression=None, close_timeout=0.1) as ws:
        ws.send(SUBSCRIBE)
        for _ in range(n):
            ws.recv()
        return time.perf_counter()


def websockets_asyncio_reader(stream, n):
    async def run():
        async with websockets.asyncio.client.connect(stream.peer.url(), compression=None,
                                                     close_timeout=0.1) as ws:
            await ws.send(SUBSCRIBE)
            for _ in range(n):
                await ws.recv()
            return time.perf_counter()
    return asyncio.run(run())


class Drops(logging.Handler):
    """The streaming client's lines about a full queue."""

    def __init__(self):
        super().__init__(logging.WARNING)
        self.lines = []

    def emit(self, record):
        if "queue full" in record.getMessage():
            self.lines.append(record.getMessage())


def api_delivery(stream, n, timeout):
    """(time of the n-th callback or None, callbacks made) of the API object."""
    url = stream.peer.url()
    session = FakeSession(urls={"tw_stock_ws": url, "tw_future_ws": url, "us_stock_ws": url})
    api = quote.TarselQuoteAPI(session, need_record_log=False, show_env_log_info=False)
    quote.PERMISSION_WILDCARDS[:] = [("/topic/", "", {"path": "/topic/{symbol}"})]
    last = threading.Event()
    count = [0]
    finished = [0.0]

    def callback(view):
        count[0] += 1
        if count[0] == n:
            finished[0] = time.perf_counter()
            last.set()
    api.Quote.set_callback("Tick", callback)
    try:
        api.Quote.subscribe_tick("2330")
        return (finished[0] if last.wait(timeout) else None), count[0]
    finally:
        api.stop()


def api_reader(stream, n):
    done, count = api_delivery(stream, n, 120)
    if done is None:
        raise RuntimeError("only %d of %d messages delivered" % (count, n))
    return done


def burst(n):
    """Trades delivered of a burst of n to the no-op callback, and the lines
    about a full queue; the delivery ends when the stream has stopped for 5 s."""
    stream = Stream(frames_of(n))
    drops = Drops()
    logger = logging.getLogger("tarsel.quote")
    logger.addHandler(drops)
    try:
        url = stream.peer.url()
        session = FakeSession(urls={"tw_stock_ws": url, "tw_future_ws": url, "us_stock_ws": url})
        lag = os.environ.get("TARSEL_MD_READ_LAG")
        os.environ["TARSEL_MD_READ_LAG"] = "60"
        try:
            api = quote.TarselQuoteAPI(session, need_record_log=False, show_env_log_info=False)
        finally:
            if lag is None:
                del os.environ["TARSEL_MD_READ_LAG"]
            else:
                os.environ["TARSEL_MD_READ_LAG"] = lag
        quote.PERMISSION_WILDCARDS[:] = [("/topic/", "", {"path": "/topic/{symbol}"})]
        count = [0]

        def callback(view):
            count[0] += 1
        api.Quote.set_callback("Tick", callback)
        try:
            api.Quote.subscribe_tick("2330")
            seen, still = -1, time.monotonic()
            while count[0] < n and time.monotonic() - still < 5.0:
                time.sleep(0.1)
                if count[0] != seen:
                    seen, still = count[0], time.monotonic()
            return count[0], drops.lines
        finally:
            api.stop()
    finally:
        logger.removeHandler(drops)
        stream.close()


def measure(reader, blob, n, repeat):
    best = float("inf")
    for _ in range(repeat):
        stream = Stream(blob)
        try:
            done = reader(stream, n)
            best = min(best, done - stream.started[0])
        finally:
            stream.close()
    return n / best


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--messages", type=int, default=100000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--burst", type=int, default=1000000)
    opts = ap.parse_args()
    # the fake session has no REST service: only the lines about a full queue are of interest
    quiet = logging.getLogger("tarsel.quote")
    quiet.setLevel(logging.WARNING)
    quiet.propagate = False
    quiet.addHandler(logging.NullHandler())
    blob = frames_of(opts.messages)
    rates = {}
    for name, reader in (("raw frames", raw_reader), ("ws-client", ws_client_reader),
                         ("websockets thread", websockets_thread_reader),
                         ("websockets async", websockets_asyncio_reader), ("TarselQuoteAPI", api_reader)):
        rates[name] = measure(reader, blob, opts.messages, opts.repeat)
        print("%-18s %10.0f msg/s" % (name, rates[name]), flush=True)
    api, peer = rates["TarselQuoteAPI"], rates["websockets thread"]
    print("TarselQuoteAPI / raw frames: %.3f; TarselQuoteAPI / websockets thread: %.3f"
          % (api / rates["raw frames"], api / peer))
    spaced = frames_of(opts.messages, "spaced")
    for name, reader in (("websockets thread", websockets_thread_reader), ("TarselQuoteAPI", api_reader)):
        rates[name + ", spaced"] = measure(reader, spaced, opts.messages, opts.repeat)
        print("%-18s %10.0f msg/s (spaced envelope)" % (name, rates[name + ", spaced"]), flush=True)
    api_spaced, peer_spaced = rates["TarselQuoteAPI, spaced"], rates["websockets thread, spaced"]
    print("spaced envelope: TarselQuoteAPI / websockets thread: %.3f; TarselQuoteAPI spaced / compact: %.3f"
          % (api_spaced / peer_spaced, api_spaced / api))
    delivered, lines = burst(opts.burst)
    print("burst of %d trades: %d delivered, %d dropped%s" % (opts.burst, delivered, opts.burst - delivered,
                                                             "; " + lines[0] if lines else ""))
    met = api >= peer and api_spaced >= peer_spaced and delivered == opts.burst
    print("goal (TarselQuoteAPI >= websockets thread client for either spelling, no trade of the burst "
          "dropped): %s"
          % ("MET" if met else "NOT MET"))


if __name__ == "__main__":
    main()
