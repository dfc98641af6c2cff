"""Loopback fake of the market-data websocket service (frames: market_data_frames.md).

    fake = WsFake(tls=True, token="tok")       # 127.0.0.1, random port
    fake.url("tw_stock")                        # wss://127.0.0.1:PORT/tw-stock/ws
    fake.wait_frames(lambda fs: len(fs) >= 1)   # client frames seen, as (market, dict)
    fake.push("tw_stock", "qtTickv0.TWStock.2330", {"price": "1"})
    fake.drop("tw_stock")                       # cut every connection of that market
    fake.close()

Markets and paths: "tw_stock" /tw-stock/ws, "tw_future" /tw-future/ws,
"us_stock" /us-stock/ws; /moved/ws answers 302 towards /tw-stock/ws; other
paths get 404.  With `token` set, a handshake
without "Authorization: Bearer <token>" gets 401.  `refusal`, when set, is
called with each handshake's headers and gives the body of a 401 answer (a
careless server may echo what it was sent).  Every handshake's headers
are kept in `handshakes` as (market, headers dict).  `script` maps a
subscription id to frames sent right after its subscribe frame arrives.

Fixtures: `ws_fake` (plain ws://) and `wss_fake` (TLS with the test CA, which
is trusted through WEBSOCKET_CLIENT_CA_BUNDLE for the test).
"""
import json
import socket
import ssl
import threading

import pytest
from websockets.datastructures import Headers
from websockets.http11 import Response
from websockets.sync.server import serve

from .peerutil import shut_all, wait_for
from .tlsca import test_ca

LOOPBACK = "127.0.0.1"
PATHS = {"/tw-stock/ws": "tw_stock", "/tw-future/ws": "tw_future", "/us-stock/ws": "us_stock"}
MARKET_PATHS = {market: path for path, market in PATHS.items()}


class WsFake:
    def __init__(self, tls=False, token=None):
        self.tls = tls
        self.token = token
        self.frames = []          # (market, frame dict or raw text) sent by clients
        self.handshakes = []      # (market, headers dict)
        self.script = {}          # sub_id -> list of frames (dicts or texts) sent after its subscribe
        self.refusal = None       # headers -> body (bytes) of a 401 answer to every handshake
        self._conns = {m: [] for m in MARKET_PATHS}
        self._lock = threading.Condition()
        ctx = None
        if tls:
            ca = test_ca()
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(ca.cert_file, ca.key_file)
            self.ca_file = ca.ca_file
        else:
            self.ca_file = None
        self._server = serve(self._handle, LOOPBACK, 0, ssl=ctx, process_request=self._check,
                             compression=None, max_size=1 << 20)
        self.port = self._server.socket.getsockname()[1]
        self._thread = threading.Thread(target=self._server.serve_forever, name="wsfake", daemon=True)
        self._thread.start()

    def url(self, market):
        return "%s://%s:%d%s" % ("wss" if self.tls else "ws", LOOPBACK, self.port, MARKET_PATHS[market])

    # ------------------------------------------------------------- server

    def _check(self, connection, request):
        market = PATHS.get(request.path)
        if request.path == "/moved/ws":
            return Response(302, "Found", Headers([("Location", self.url("tw_stock")), ("Content-Length", "0")]), b"")
        with self._lock:
            self.handshakes.append((market, {k: v for k, v in request.headers.raw_items()}))
            self._lock.notify_all()
        if market is None:
            return connection.respond(404, "no such market\n")
        if self.refusal is not None:
            body = self.refusal(request.headers)
            return Response(401, "Unauthorized", Headers([("Content-Length", str(len(body)))]), body)
        if self.token is not None and request.headers.get("Authorization") != "Bearer " + self.token:
            return Response(401, "Unauthorized", Headers([("Content-Length", "0")]), b"")
        return None

    def _handle(self, connection):
        market = PATHS[connection.request.path]
        with self._lock:
            self._conns[market].append(connection)
            self._lock.notify_all()
        try:
            for text in connection:
                try:
                    frame = json.loads(text)
                except ValueError:
                    frame = text
                with self._lock:
                    self.frames.append((market, frame))
                    self._lock.notify_all()
                if isinstance(frame, dict) and frame.get("action") == "subscribe":
                    for out in self.script.get(frame.get("id"), ()):
                        connection.send(out if isinstance(out, str) else json.dumps(out))
        except Exception:
            pass
        finally:
            with self._lock:
                if connection in self._conns[market]:
                    self._conns[market].remove(connection)
                self._lock.notify_all()

    # ------------------------------------------------------------ control

    def connections(self, market):
        with self._lock:
            return len(self._conns[market])

    def sent(self, market=None, action=None):
        """Client frames (dicts) of a market and action, in arrival order."""
        with self._lock:
            return [f for m, f in self.frames
                    if (market is None or m == market)
                    and (action is None or (isinstance(f, dict) and f.get("action") == action))]

    def wait(self, predicate, timeout=5.0):
        """Wait until predicate(self) is true; raise AssertionError on time-out."""
        wait_for(self._lock, lambda: predicate(self), timeout,
                 lambda: "wsfake: condition not met in %.1f s; frames=%r" % (timeout, self.frames))

    def push(self, market, sub_id, data, kind="data"):
        """Send one data frame to every connection of the market."""
        self.push_raw(market, json.dumps({"type": kind, "id": sub_id, "data": data}))

    def push_raw(self, market, text):
        with self._lock:
            conns = list(self._conns[market])
        for conn in conns:
            conn.send(text)

    def drop(self, market):
        """Cut every connection of the market without a closing handshake."""
        with self._lock:
            socks = [conn.socket for conn in self._conns[market]]
        shut_all(socks)

    def close(self):
        self._server.shutdown()
        self._thread.join(timeout=5)
        for market in MARKET_PATHS:
            self.drop(market)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


@pytest.fixture
def ws_fake():
    with WsFake(tls=False, token="test-token") as fake:
        yield fake


@pytest.fixture
def wss_fake(monkeypatch):
    with WsFake(tls=True, token="test-token") as fake:
        monkeypatch.setenv("WEBSOCKET_CLIENT_CA_BUNDLE", fake.ca_file)
        yield fake
