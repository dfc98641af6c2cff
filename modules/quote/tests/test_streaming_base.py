"""The streaming base of the quote-data package against the loopback websocket fake."""
import asyncio
import base64
import hashlib
import json
import logging
import os
import socket
import struct
import threading
import time
import tracemalloc

import pytest
import requests
import websockets
from websockets.asyncio.server import serve as serve_asyncio

from testing.leakcheck import BROKEN_TOKENS, assert_no_forged_line, assert_no_piece, assert_single_lines
from testing.slowresolver import slow_resolver  # noqa: F401
from testing import tlsca
from testing.wsfake import WsFake, ws_fake, wss_fake  # noqa: F401
from testing.wsraw import BINARY, CLOSE, PING, PONG, TEXT, RawWsPeer, frame_bytes

from tarsel._proxy import STREAMING_SCHEMES, ProxyRefused, proxies_for, proxy_address, proxy_url, rest_schemes
from tarsel.md_logger import set_file_logging
from tarsel.quote_data.basic_quote import _plain_exchange
from tarsel.quote_data import market_data_client
from tarsel.quote_data.market_data_client import MAX_FRAME_BYTES, READ_LAG, MarketDataClient
from tarsel.quote_data.quote_status import QuotationCode, QuotationError

TOKEN = "test-token"


class Session:
    def __init__(self, token=TOKEN):
        self.token = token


class Recorder(MarketDataClient):
    """A client whose handlers record what they are given."""

    HANDLERS = {"qtTickv0": "_on_tick", "qtAllv0": "_on_all", "qtBidAskv0": "_on_broken"}

    def __init__(self, url, token=TOKEN, **kw):
        kw.setdefault("auto_reconnect_when_disconnected", True)
        super().__init__(name="TWStcok", url=url, auth=Session(token), api_id="api-1", **kw)
        self.set_subscription_handlers(self.HANDLERS)
        self._reconnect_delays = (0.05,)
        self.calls = []
        self.seen = threading.Condition()
        self.gate = None
        self.entered = threading.Event()

    def _record(self, kind, *args):
        self.entered.set()
        if self.gate is not None:
            self.gate.wait(5)
        with self.seen:
            self.calls.append((kind, threading.current_thread().name) + args)
            self.seen.notify_all()

    def _on_tick(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
        self._record("tick", sub_quote, sub_exchange, sub_symbol, data, timestamp)

    def _on_all(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
        self._record("all", sub_quote, sub_exchange, sub_symbol, list(data), timestamp)

    def _on_broken(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
        self._record("broken", sub_symbol, data)
        raise KeyError("price")

    def wait_calls(self, n, timeout=5.0):
        deadline = time.monotonic() + timeout
        with self.seen:
            while len(self.calls) < n:
                left = deadline - time.monotonic()
                assert left > 0, "only %d of %d handler calls: %r" % (len(self.calls), n, self.calls)
                self.seen.wait(left)
        return self.calls


@pytest.fixture
def md_records(caplog):
    caplog.set_level(logging.INFO, logger="tarsel.quote")
    return caplog


@pytest.fixture
def clients():
    made = []
    yield made
    for c in made:
        c.close()


def eventually(predicate, timeout=5.0):
    """Wait until predicate() is true (the next assertions tell what was missed)."""
    deadline = time.monotonic() + timeout
    while not predicate() and time.monotonic() < deadline:
        time.sleep(0.01)


def subscribed(fake, market, n):
    fake.wait(lambda f: len(f.sent(market, "subscribe")) >= n)
    return fake.sent(market, "subscribe")


def test_handshake_subscribe_and_dispatch(ws_fake, clients):
    c = Recorder(ws_fake.url("tw_stock"))
    clients.append(c)
    before = time.perf_counter()
    assert c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330") is True
    assert c._subscribe_websocket("/topic/quote.2330.Odd", "qtAllv0.TWStockOdd.2330.Odd") is True
    assert subscribed(ws_fake, "tw_stock", 2) == [
        {"action": "subscribe", "id": "qtTickv0.TWStock.2330", "destination": "/topic/stock0.2330"},
        {"action": "subscribe", "id": "qtAllv0.TWStockOdd.2330.Odd", "destination": "/topic/quote.2330.Odd"}]
    market, headers = ws_fake.handshakes[-1]
    assert market == "tw_stock" and headers["Authorization"] == "Bearer " + TOKEN

    ws_fake.push("tw_stock", "qtTickv0.TWStock.2330", {"price": "1"})
    ws_fake.push("tw_stock", "qtTickv0.TWStock.2330", [{"price": "2"}, {"price": "3"}])
    ws_fake.push("tw_stock", "qtAllv0.TWStockOdd.2330.Odd", {"q": 1})
    ws_fake.push("tw_stock", "qtAllv0.TWStockOdd.2330.Odd", [{"q": 2}, {"q": 3}])
    ws_fake.push("tw_stock", "qtTickv0.TWStock.9999", {"price": "x"})      # not subscribed: dropped
    calls = c.wait_calls(5)
    time.sleep(0.1)
    assert len(c.calls) == 5
    threads = {call[1] for call in calls}
    assert len(threads) == 1 and threads.pop().startswith("md-dispatch-")
    assert [call[0] for call in calls] == ["tick", "tick", "tick", "all", "all"]
    assert [call[2:6] for call in calls[:3]] == [("qtTick", "TWStock", "2330", {"price": p}) for p in "123"]
    # the odd-lot board keeps its ".Odd": the symbol keys the facade's records
    assert calls[3][2:6] == ("qtAll", "TWStockOdd", "2330.Odd", [{"q": 1}])
    assert calls[4][5] == [{"q": 2}, {"q": 3}]
    after = time.perf_counter()
    assert all(before <= call[6] <= after for call in calls)
    assert c.get_subscriptions() == ["qtTickv0.TWStock.2330", "qtAllv0.TWStockOdd.2330.Odd"]
    assert c.get_subscriptions_count() == 2


def test_handler_failure_is_logged_once_and_dispatch_goes_on(ws_fake, clients, md_records):
    c = Recorder(ws_fake.url("tw_stock"))
    clients.append(c)
    c._subscribe_websocket("/topic/stock1.2330", "qtBidAskv0.TWStock.2330")
    c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    subscribed(ws_fake, "tw_stock", 2)
    for n in range(3):
        ws_fake.push("tw_stock", "qtBidAskv0.TWStock.2330", {"n": n})
    ws_fake.push("tw_stock", "qtTickv0.TWStock.2330", {"n": "after"})
    calls = c.wait_calls(4)
    assert [call[0] for call in calls] == ["broken"] * 3 + ["tick"]
    failures = [r.getMessage() for r in md_records.records if "_on_broken failed" in r.getMessage()]
    assert len(failures) == 1
    assert "symbol 2330" in failures[0] and "KeyError" in failures[0]
    assert failures[0].startswith("StatusCode: " + QuotationCode.QUOTE_WS_CONNECTION_ERROR.value)


def test_unsubscribe_sends_frame_and_unknown_id_raises(ws_fake, clients):
    c = Recorder(ws_fake.url("us_stock"))
    clients.append(c)
    c._subscribe_websocket("/topic/snapshot.AAPL", "qtTickv0.USStock.AAPL")
    subscribed(ws_fake, "us_stock", 1)
    c._unsubscribe_by_id("qtTickv0.USStock.AAPL")
    ws_fake.wait(lambda f: f.sent("us_stock", "unsubscribe"))
    assert ws_fake.sent("us_stock", "unsubscribe") == [{"action": "unsubscribe", "id": "qtTickv0.USStock.AAPL"}]
    assert c.get_subscriptions_count() == 0
    with pytest.raises(QuotationError) as err:
        c._unsubscribe_by_id("qtTickv0.USStock.AAPL")
    assert err.value.code is QuotationCode.QUOTE_WS_SUBSCRIPTION_NOT_FOUND
    ws_fake.push("us_stock", "qtTickv0.USStock.AAPL", {"p": 1})     # arrives after the unsubscribe
    time.sleep(0.2)
    assert c.calls == []


def test_reentrant_lock_around_registration(ws_fake, clients):
    c = Recorder(ws_fake.url("tw_future"))
    clients.append(c)
    with c._subscription_lock:
        assert c.get_subscriptions_count() == 0
        c._subscribe_websocket("/topic/futures.TXFA4", "qtTickv0.TWFuture.TXFA4")
        c._unsubscribe_by_id("qtTickv0.TWFuture.TXFA4")
        with pytest.raises(QuotationError):
            c._unsubscribe_by_id("qtTickv0.TWFuture.TXFA4")
    assert c.get_subscriptions_count() == 0


@pytest.mark.parametrize("destination, sub_id", [
    (None, "qtTickv0.TWFuture.TXF"),
    ("", "qtTickv0.TWFuture.TXF"),
    ("/topic/futures.TXF", None),
    ("/topic/futures.TXF", ""),
    ("/topic/futures.TXF", 7),
    ("/topic/futures.TX F", "qtTickv0.TWFuture.TX F"),
    ("/topic/futures.TXF", "qtTickv0.TWFuture.TXF\n"),
    ("/topic/futures.TXF\r\nX-Evil: 1", "qtTickv0.TWFuture.TXF"),
    ("/topic/futures.TXF", "qtTickv0.TWFuture.TXF\x00"),
    ("/topic/futures.TXF", "qtTickv0.TWFuture.T\tXF"),
    ("/topic/futures.TXF", 'qtTickv0.TWFuture."TXF'),
    ("/topic/futures.TXF", "qtTickv0.TWFuture.TXF\\"),
    ("/topic/futures.TXF", "qtTickv0.TWFuture.TXF\u2028"),
    ("/topic/futures.TXF", "qtTickv0.TWFuture.TXF\u200b"),
    ("/topic/futures.TXF", "qtTickv0.TWFuture." + "X" * 300),
])
def test_refused_destination_or_id(ws_fake, clients, md_records, destination, sub_id):
    c = Recorder(ws_fake.url("tw_future"))
    clients.append(c)
    assert c._subscribe_websocket(destination, sub_id) is False
    assert c.get_subscriptions_count() == 0
    warnings = [r for r in md_records.records if r.levelno == logging.WARNING]
    assert len(warnings) == 1 and "not subscribed" in warnings[0].getMessage()
    assert "\n" not in warnings[0].getMessage() and "\x00" not in warnings[0].getMessage()
    time.sleep(0.1)
    assert ws_fake.connections("tw_future") == 0 and ws_fake.frames == []


def test_full_width_and_dotted_symbols_are_accepted(ws_fake, clients):
    c = Recorder(ws_fake.url("us_stock"))
    clients.append(c)
    assert c._subscribe_websocket("/topic/snapshot.BRK.B", "qtTickv0.USStock.BRK.B")
    assert c._subscribe_websocket("/topic/stock0.２３３０", "qtTickv0.TWStock.２３３０")
    subscribed(ws_fake, "us_stock", 2)
    ws_fake.push("us_stock", "qtTickv0.USStock.BRK.B", {"p": 1})
    assert c.wait_calls(1)[0][2:5] == ("qtTick", "USStock", "BRK.B")


@pytest.mark.parametrize("auto", [True, False])
def test_reconnect_resubscribes_in_order(ws_fake, clients, auto):
    c = Recorder(ws_fake.url("tw_stock"), auto_reconnect_when_disconnected=auto)
    clients.append(c)
    ids = ["qtTickv0.TWStock.2330", "qtBidAskv0.TWStock.2330", "qtAllv0.TWStock.2317"]
    for sub_id in ids:
        c._subscribe_websocket("/topic/x." + sub_id, sub_id)
    subscribed(ws_fake, "tw_stock", 3)
    c._unsubscribe_by_id(ids[1])
    ws_fake.wait(lambda f: f.sent("tw_stock", "unsubscribe"))
    ws_fake.drop("tw_stock")
    if not auto:
        time.sleep(0.5)
        assert ws_fake.connections("tw_stock") == 0 and len(ws_fake.handshakes) == 1
        assert len(ws_fake.sent("tw_stock", "subscribe")) == 3
        return
    frames = subscribed(ws_fake, "tw_stock", 5)
    assert [f["id"] for f in frames[3:]] == [ids[0], ids[2]]
    assert len(ws_fake.handshakes) == 2
    assert ws_fake.handshakes[1][1]["Authorization"] == "Bearer " + TOKEN
    ws_fake.push("tw_stock", ids[0], {"p": "again"})
    assert c.wait_calls(1)[0][5] == {"p": "again"}


def test_subscription_made_while_disconnected_is_sent_on_reconnect(ws_fake, clients):
    c = Recorder(ws_fake.url("tw_stock"))
    c._reconnect_delays = (0.4,)
    clients.append(c)
    c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    subscribed(ws_fake, "tw_stock", 1)
    ws_fake.drop("tw_stock")
    eventually(lambda: not c.is_connected)
    c._subscribe_websocket("/topic/stock0.2317", "qtTickv0.TWStock.2317")
    frames = subscribed(ws_fake, "tw_stock", 3)
    assert [f["id"] for f in frames] == ["qtTickv0.TWStock.2330", "qtTickv0.TWStock.2330", "qtTickv0.TWStock.2317"]


def test_wrong_token_is_refused_and_never_logged(clients, md_records):
    with WsFake(token="right") as fake:
        c = Recorder(fake.url("tw_stock"), token="s3cret-token-value")
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
        fake.wait(lambda f: len(f.handshakes) >= 2)
        c.close()
        assert fake.connections("tw_stock") == 0
    failed = [r.getMessage() for r in md_records.records if "connection failed" in r.getMessage()]
    assert failed and "401" in failed[0]
    assert "s3cret-token-value" not in md_records.text


@pytest.mark.parametrize("token", BROKEN_TOKENS)
def test_token_with_line_break_is_not_sent(ws_fake, clients, md_records, token):
    c = Recorder(ws_fake.url("tw_stock"), token=token)
    c._reconnect_delays = (5.0,)
    clients.append(c)
    c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    eventually(lambda: "connection failed" in md_records.text)
    assert "cannot be sent in a header" in md_records.text
    assert ws_fake.handshakes == []
    assert_no_piece(token, md_records.text)


ECHOED = "kQ3vT9xWm2ZpL7rN4bY8cF1dH6gJ5sA0"


@pytest.mark.parametrize("pad", [0, 1])
def test_refusal_echoing_the_token_leaves_no_piece_of_it(clients, md_records, tmp_path, monkeypatch, pad):
    # the failure line is cut: the echoed token runs across the cut at one of the two paddings
    monkeypatch.setenv("TARSEL_MD_LOG_DIR", str(tmp_path))
    log_file = set_file_logging(True)
    try:
        with WsFake() as fake:
            fake.refusal = lambda headers: (
                "." * pad + "\r\nFORGED " + (headers["Authorization"][len("Bearer "):] + " ") * 40).encode()
            c = Recorder(fake.url("tw_stock"), token=ECHOED)
            c._reconnect_delays = (5.0,)
            clients.append(c)
            c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
            eventually(lambda: "connection failed" in md_records.text)
            c.close()
    finally:
        set_file_logging(False)
    with open(log_file, encoding="utf-8") as fh:
        written = fh.read()
    assert "connection failed" in written
    assert_no_piece(ECHOED, md_records.text, written)
    assert_single_lines(r.getMessage() for r in md_records.records)
    assert_no_forged_line(written)
    line, = [r.getMessage() for r in md_records.records if "connection failed" in r.getMessage()]
    assert "401" in line and "[redacted]" in line


def test_redirect_is_not_followed(ws_fake, clients, md_records):
    c = Recorder(ws_fake.url("tw_stock").replace("/tw-stock/ws", "/moved/ws"))
    c._reconnect_delays = (5.0,)
    clients.append(c)
    c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    eventually(lambda: "connection failed" in md_records.text)
    assert "connection failed" in md_records.text
    time.sleep(0.1)
    assert ws_fake.handshakes == [] and not c.is_connected


def test_wss_verified_with_trusted_ca(wss_fake, clients):
    c = Recorder(wss_fake.url("tw_future"))
    clients.append(c)
    c._subscribe_websocket("/topic/futures.TXF", "qtTickv0.TWFuture.TXF")
    subscribed(wss_fake, "tw_future", 1)
    wss_fake.push("tw_future", "qtTickv0.TWFuture.TXF", {"p": 1})
    assert c.wait_calls(1)[0][3] == "TWFuture"


def test_wss_untrusted_certificate_is_refused(clients, md_records, monkeypatch):
    for var in ("WEBSOCKET_CLIENT_CA_BUNDLE", "REQUESTS_CA_BUNDLE", "SSL_CERT_FILE"):
        monkeypatch.delenv(var, raising=False)
    with WsFake(tls=True, token=TOKEN) as fake:
        c = Recorder(fake.url("tw_stock"))
        c._reconnect_delays = (5.0,)
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
        eventually(lambda: "connection failed" in md_records.text)
        assert "CERTIFICATE_VERIFY_FAILED" in md_records.text or "certificate verify failed" in md_records.text
        assert fake.frames == [] and not c.is_connected


def test_bounded_queue_drops_oldest_once_the_reading_waited_its_limit(ws_fake, clients, md_records):
    c = Recorder(ws_fake.url("tw_stock"), max_queue_size=3)
    c._queue_wait = 0.2
    clients.append(c)
    c.gate = threading.Event()
    c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    subscribed(ws_fake, "tw_stock", 1)
    ws_fake.push("tw_stock", "qtTickv0.TWStock.2330", {"n": 0})
    assert c.entered.wait(5)        # the handler holds message 0
    ws_fake.push("tw_stock", "qtTickv0.TWStock.2330", [{"n": n} for n in range(1, 11)])
    eventually(lambda: "queue full" in md_records.text)
    c.gate.set()
    calls = c.wait_calls(4)
    time.sleep(0.2)
    assert [call[5]["n"] for call in c.calls] == [0, 8, 9, 10]
    assert md_records.text.count("queue full") == 1 and "oldest messages dropped: 7 messages so far" in md_records.text


def test_synchronous_handlers_run_on_the_receive_thread(ws_fake, clients):
    c = Recorder(ws_fake.url("tw_stock"), use_async_handler=False)
    clients.append(c)
    c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    subscribed(ws_fake, "tw_stock", 1)
    ws_fake.push("tw_stock", "qtTickv0.TWStock.2330", {"n": 1})
    assert c.wait_calls(1)[0][1].startswith("md-receive-")
    assert c._dispatcher is None


def test_close_stops_threads_and_reconnects_no_more(ws_fake):
    c = Recorder(ws_fake.url("tw_stock"))
    c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    subscribed(ws_fake, "tw_stock", 1)
    receiver, dispatcher = c._receiver, c._dispatcher
    c.close()
    assert not receiver.is_alive() and not dispatcher.is_alive()
    ws_fake.wait(lambda f: f.connections("tw_stock") == 0)
    time.sleep(0.3)
    assert len(ws_fake.handshakes) == 1
    assert c._subscribe_websocket("/topic/stock0.2317", "qtTickv0.TWStock.2317") is False
    assert c.get_subscriptions() == ["qtTickv0.TWStock.2330"]
    time.sleep(0.2)
    assert len(ws_fake.handshakes) == 1


def test_server_error_frames_and_garbage_are_reported(ws_fake, clients, md_records):
    c = Recorder(ws_fake.url("tw_stock"))
    clients.append(c)
    c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    subscribed(ws_fake, "tw_stock", 1)
    ws_fake.push_raw("tw_stock", "not json")
    ws_fake.push_raw("tw_stock", "[1, 2]")
    ws_fake.push_raw("tw_stock", '{"type":"error","id":"qtTickv0.TWStock.2330","message":"no permission"}')
    ws_fake.push("tw_stock", "qtTickv0.TWStock.2330", {"n": 1})
    c.wait_calls(1)
    assert md_records.text.count("not a JSON object") == 1
    assert "server error: no permission, sub_id=qtTickv0.TWStock.2330" in md_records.text


def test_silent_peer_is_given_up_and_reopened(clients, md_records):
    """A peer that completes the handshake and then says nothing, not even
    a pong, is dropped after the idle limit and connected again."""
    accepted = []
    with socket.socket() as srv:
        srv.bind(("127.0.0.1", 0))
        srv.listen(4)
        srv.settimeout(5)

        def serve():
            for _ in range(2):
                try:
                    conn, _ = srv.accept()
                except OSError:
                    return
                request = b""
                while b"\r\n\r\n" not in request:
                    request += conn.recv(4096)
                key = [line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
                       if line.lower().startswith(b"sec-websocket-key:")][0]
                accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
                conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\n"
                             b"Connection: Upgrade\r\nSec-WebSocket-Accept: " + accept + b"\r\n\r\n")
                accepted.append(conn)        # kept open, never read again
        server = threading.Thread(target=serve, daemon=True)
        server.start()
        c = Recorder("ws://127.0.0.1:%d/tw-stock/ws" % srv.getsockname()[1])
        c._read_interval, c._ping_after, c._dead_after = 0.1, 0.2, 0.6
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
        server.join(10)
        assert len(accepted) == 2
        assert "connection given up" in md_records.text
        c.close()
        for conn in accepted:
            conn.close()


def test_unsubscribe_all(ws_fake, clients):
    c = Recorder(ws_fake.url("tw_stock"))
    clients.append(c)
    ids = ["qtTickv0.TWStock.2330", "qtAllv1.TWStockOdd.2317.Odd"]
    for sub_id in ids:
        c._subscribe_websocket("/topic/x." + sub_id, sub_id)
    subscribed(ws_fake, "tw_stock", 2)
    c._unsubscribeAll()
    ws_fake.wait(lambda f: len(f.sent("tw_stock", "unsubscribe")) >= 2)
    assert [f["id"] for f in ws_fake.sent("tw_stock", "unsubscribe")] == ids
    assert c.get_subscriptions() == []
    ws_fake.push("tw_stock", ids[0], {"n": 1})
    time.sleep(0.2)
    assert c.calls == []


# ---- hostile peers: hand-written frames -------------------------------------

SUB = "qtTickv0.TWStock.2330"


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


needs_proc = pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="resident size read from /proc")


def hostile_client(peer, clients, **kw):
    c = Recorder(peer.url(), **kw)
    clients.append(c)
    c._subscribe_websocket("/topic/stock0.2330", SUB)
    return c


def ticks(c):
    return [call[5] for call in c.calls if call[0] == "tick"]


@pytest.mark.parametrize("bad, report", [
    (b"[" * 100000, "frame dropped: RecursionError"),
    (b'{"type":"data","id":"%s","data":' % SUB.encode() + b"[" * 100000 + b"]" * 100000 + b"}",
     "frame dropped: RecursionError"),
    (b'{"type":"data","id":"%s","data":{"price":"\xff"}}' % SUB.encode(), "not valid UTF-8"),
    (b'{"type":"data","id":"%s","data":{"price":"\xed\xa0\x80"}}' % SUB.encode(), "not valid UTF-8"),
    (b"\x00\x01 binary", "not a JSON object"),
])
def test_a_bad_frame_is_dropped_and_reported_once_and_reading_goes_on(clients, md_records, bad, report):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        for _ in range(2):
            conn.send_frame(BINARY if bad.startswith(b"\x00") else TEXT, bad)
        conn.send_data(SUB, {"n": "after"})
        conn.hold()
    with RawWsPeer(script) as peer:
        c = hostile_client(peer, clients)
        c.wait_calls(1)
        assert ticks(c) == [{"n": "after"}]
        assert md_records.text.count(report) == 1
        assert c.is_connected and peer.accepted == 1


def test_a_reader_that_fails_is_marked_down_closed_and_reopened(clients, md_records):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.send_data(SUB, {"n": peer.accepted})
        conn.hold()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url())
        clients.append(c)
        read_frames = c._read_frames
        failed = []

        def fails_once(sock):
            if not failed:
                failed.append(sock)
                raise RuntimeError("reader broke")
            return read_frames(sock)
        c._read_frames = fails_once
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c.wait_calls(1)
        assert ticks(c) == [{"n": 2}]           # from the second connection
        assert "reading stopped by RuntimeError: reader broke; connection closed" in md_records.text
        assert failed[0].fileno() == -1 and c.is_connected and c._receiver.is_alive()


@pytest.mark.parametrize("scheme, answer, failure", [
    ("ws", lambda conn: conn.handshake(drip=0.05), "HandshakeTimeout: websocket handshake not complete within 0.3 s"),
    ("wss", lambda conn: conn.hold(), "HandshakeTimeout: TLS handshake not complete within 0.3 s"),
])
def test_the_whole_opening_ends_within_its_time_out_and_is_retried(clients, md_records, scheme, answer, failure):
    with RawWsPeer(answer) as peer:
        c = Recorder(peer.url(scheme=scheme))
        c._handshake_timeout = 0.3
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        peer.wait(lambda p: p.accepted >= 2)
        assert 0.3 <= peer.accept_times[1] - peer.accept_times[0] < 1.0
        assert failure in md_records.text and not c.is_connected


def test_a_frame_dripped_byte_by_byte_is_given_up(clients, md_records):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        payload = json.dumps({"type": "data", "id": SUB, "data": {"n": "x" * 60}}).encode()
        conn.send_frame(TEXT, b"", length=len(payload))
        conn.drip(payload, 0.05)
    with RawWsPeer(script) as peer:
        c = hostile_client(peer, clients)
        c._read_interval, c._ping_after, c._dead_after = 0.1, 0.2, 0.5
        peer.wait(lambda p: p.accepted >= 2)
        assert "no complete frame received" in md_records.text and c.calls == []


@needs_proc
@pytest.mark.parametrize("send_too_much, refused", [
    (lambda conn: conn.send_frame(TEXT, b"", length=3 << 30), "message of 3221225472 bytes"),   # never sent
    (lambda conn: [conn.send_frame(TEXT if i == 0 else 0, b"x" * (1 << 20), fin=False) for i in range(64)],
     "message of 5242880 bytes"),                                       # fragments without end
])
def test_a_message_over_the_cap_closes_the_connection_before_it_is_read(clients, md_records, send_too_much,
                                                                         refused):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        send_too_much(conn)
        conn.hold()
    before = rss_bytes()
    with RawWsPeer(script) as peer:
        hostile_client(peer, clients)
        peer.wait(lambda p: p.accepted >= 3)
        assert rss_bytes() - before < 32 * 1024 * 1024
        assert 1 <= md_records.text.count(refused + " or more refused (limit %d)" % MAX_FRAME_BYTES) <= peer.accepted
        if refused.startswith("message of 3"):
            assert 1009 in peer.close_codes     # the closing frame says why


@needs_proc
def test_the_dispatch_queue_is_bounded_by_bytes(clients, md_records):
    big = "y" * (512 * 1024)
    held = threading.Event()

    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.send_data(SUB, {"n": 0})
        held.wait(5)                        # the rest only once the handler holds message 0
        for n in range(1, 101):
            conn.send_data(SUB, {"n": n, "pad": big})
        conn.hold()
    before = rss_bytes()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url())
        c._max_queue_bytes = 2 * 1024 * 1024
        clients.append(c)
        c.gate = threading.Event()
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        assert c.entered.wait(5)            # the handler holds message 0; 50 MiB follow
        held.set()
        time.sleep(1.0)                     # the reading stops once the queue is full
        grown = rss_bytes() - before
        c.gate.set()
        eventually(lambda: c.calls and c.calls[-1][5]["n"] == 100)
        delivered = [n for n in (t["n"] for t in ticks(c))]
        assert grown < 24 * 1024 * 1024
        assert delivered == list(range(101)) and "queue full" not in md_records.text


def test_close_is_prompt_against_a_peer_that_ignores_it_and_leaves_no_thread(clients):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.send_data(SUB, {"n": 1})
        conn.send_data(SUB, {"n": 2})
        conn.hold()                         # the closing frame is read and never answered
    with RawWsPeer(script) as peer:
        c = hostile_client(peer, clients)
        c.gate = threading.Event()          # the user's code holds the first message
        assert c.entered.wait(5)
        receiver, dispatcher = c._receiver, c._dispatcher
        started = time.monotonic()
        c.close()
        assert time.monotonic() - started < 1.0
        assert not receiver.is_alive()
        peer.wait(lambda p: 1000 in p.close_codes)
        c.gate.set()
        dispatcher.join(1.0)
        assert not dispatcher.is_alive() and [n["n"] for n in ticks(c)] == [1]


@pytest.mark.parametrize("stable_after, growing", [(30.0, True), (0.0, False)])
def test_connections_that_die_at_once_make_the_pause_grow(clients, stable_after, growing):
    with RawWsPeer(lambda conn: conn.handshake()) as peer:      # closed right after the handshake
        c = Recorder(peer.url())
        c._reconnect_delays = (0.05, 0.1, 0.2, 0.4)
        c._stable_after = stable_after
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        peer.wait(lambda p: p.accepted >= 5)
        gaps = [b - a for a, b in zip(peer.accept_times, peer.accept_times[1:])]
        if growing:
            assert gaps[0] < 0.2 and gaps[3] >= 0.35
        else:
            assert max(gaps[:4]) < 0.2


@pytest.mark.parametrize("use_async_handler, connections", [(True, 1), (False, 2)])
def test_a_thread_ended_by_the_users_code_is_replaced(clients, md_records, use_async_handler, connections):
    """SystemExit from a handler ends the thread that ran it; a new one takes
    over (on the receive thread the connection goes down with it and is
    opened again)."""
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.send_data(SUB, {"n": 1})
        conn.send_data(SUB, {"n": 2})
        conn.hold()

    class Exiting(Recorder):
        def _on_tick(self, *args):
            if not getattr(self, "exited", False):
                self.exited = True
                raise SystemExit(3)
            super()._on_tick(*args)
    with RawWsPeer(script) as peer:
        c = Exiting(peer.url(), use_async_handler=use_async_handler)
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c.wait_calls(1)
        assert peer.accepted == connections
        assert md_records.text.count("thread ended by SystemExit; started again") == 1


@pytest.mark.parametrize("spelling", ["http://127.0.0.1:%d", "127.0.0.1:%d", "HTTP://127.0.0.1:%d/"])
def test_the_proxy_named_by_the_environment_is_tunnelled_through_as_the_rest_side_uses_it(clients, monkeypatch,
                                                                                         spelling):
    """Both sides read the proxy setting alike: an address without a scheme is an http:// proxy."""
    def script(conn):
        if peer.accepted == 1:          # the REST side: an absolute address, through the same proxy
            conn.forward()
            return
        conn.tunnel()
        conn.handshake()
        conn.read_subscribe()
        conn.send_data(SUB, {"n": 1})
        conn.hold()
    with RawWsPeer(script) as peer:
        for var in ("no_proxy", "NO_PROXY", "HTTP_PROXY", "all_proxy", "ALL_PROXY"):
            monkeypatch.delenv(var, raising=False)
        monkeypatch.setenv("http_proxy", spelling % peer.port)
        assert _plain_exchange("http://quotes.invalid:8080/api/x", 5.0, {}, None, True) == (200, "OK", b"{}")
        c = Recorder("ws://quotes.invalid:8080/tw-stock/ws")     # resolved by the proxy only
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c.wait_calls(1)
        assert peer.tunnels == ["GET http://quotes.invalid:8080/api/x HTTP/1.1",
                                "CONNECT quotes.invalid:8080 HTTP/1.1"]


def code(n):
    return struct.pack("!H", n)


@pytest.mark.parametrize("body, answer", [
    (b"", b""),
    (code(1000) + "bye, à bientôt".encode(), code(1000)),
    (code(1001), code(1001)),
    (code(1003), code(1003)),
    (code(1007), code(1007)),
    (code(1011), code(1011)),
    (code(1012) + b"service restart", code(1012)),
    (code(1013), code(1013)),
    (code(1014), code(1014)),
    (code(3000), code(3000)),
    (code(4999) + b"app", code(4999)),
    (b"\x03", code(1002)),                         # a 1-byte body
    (code(1000) + b"bad \xff reason", code(1002)),
    (code(1000) + b"\xed\xa0\x80", code(1002)),    # a surrogate is not UTF-8 either
] + [(code(n), code(1002)) for n in (0, 999, 1004, 1005, 1006, 1015, 2999, 5000, 65535)])
def test_the_servers_closing_frame_is_answered_then_the_connection_opened_again(clients, md_records, body,
                                                                                  answer):
    """A valid closing frame is answered with its code, anything else with
    1002: the client never sends 1005, 1006 or 1015, which only say locally
    that a frame had no code or never came.  What the server sends after its
    closing frame (in the same read) is not delivered."""
    def data(n):
        return frame_bytes(TEXT, json.dumps({"type": "data", "id": SUB, "data": {"n": n}}).encode())

    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        if peer.accepted == 1:
            conn.sock.sendall(data(1) + frame_bytes(CLOSE, body) + data(2) + data(3))
        else:
            conn.send_data(SUB, {"n": "again"})
        conn.hold()
    with RawWsPeer(script) as peer:
        c = hostile_client(peer, clients)
        peer.wait(lambda p: p.accepted >= 2 and any(op == CLOSE for op, _ in p.client_frames))
        assert [payload for op, payload in peer.client_frames if op == CLOSE] == [answer]
        refused = md_records.text.count("closing frame with") + md_records.text.count("closing frame whose")
        assert refused == (answer == code(1002))
        c.wait_calls(2)
        assert ticks(c) == [{"n": 1}, {"n": "again"}]


@pytest.mark.parametrize("headers, named", [
    (b"Sec-WebSocket-Extensions: permessage-deflate; client_max_window_bits=15\r\n",
     "an extension the client did not ask for (Sec-WebSocket-Extensions: permessage-deflate; client_max"),
    (b"sec-websocket-protocol: stomp\r\n", "a subprotocol the client did not ask for (sec-websocket-protocol: stomp)"),
    (b"Sec-WebSocket-Extensions: x-compress\r\nSec-WebSocket-Extensions:\r\n",     # the last one says nothing
     "(Sec-WebSocket-Extensions: x-compress)"),
])
def test_a_handshake_answer_naming_what_was_not_asked_for_is_refused(clients, md_records, headers, named):
    def script(conn):
        conn.handshake(headers=headers)
        conn.read_subscribe()
        conn.send_data(SUB, {"n": 1})
        conn.hold()
    with RawWsPeer(script) as peer:
        c = hostile_client(peer, clients)
        peer.wait(lambda p: p.accepted >= 3)
        eventually(lambda: md_records.text.count(named) >= 2)
        assert md_records.text.count(named) >= 2                # a line for each attempt
        assert "connection failed: ValueError: the server accepted with " in md_records.text
        assert c.calls == [] and not c.is_connected
        assert not [payload for op, payload in peer.client_frames if op == TEXT]     # nothing subscribed


def proxy_env(monkeypatch, proxy_url, no_proxy=None):
    for var in ("no_proxy", "NO_PROXY", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY"):
        monkeypatch.delenv(var, raising=False)
    monkeypatch.setenv("http_proxy", proxy_url)
    if no_proxy is not None:
        monkeypatch.setenv("no_proxy", no_proxy)


@pytest.mark.parametrize("user_info, credentials", [
    ("user@", b"user:"),                       # no password: an empty one
    ("user:@", b"user:"),
    ("user:s3cret@", b"user:s3cret"),
    ("us%40er:p%3Aw@", b"us@er:p:w"),
    ("", None),
])
def test_the_proxy_is_sent_the_credentials_of_its_address(clients, monkeypatch, user_info, credentials):
    expected = None if credentials is None else "Basic " + base64.b64encode(credentials).decode()

    def script(conn):
        conn.tunnel(require_auth=expected)
        conn.handshake()
        conn.read_subscribe()
        conn.send_data(SUB, {"n": 1})
        conn.hold()
    with RawWsPeer(script) as proxy:
        proxy_env(monkeypatch, "http://%s127.0.0.1:%d" % (user_info, proxy.port))
        c = Recorder("ws://quotes.invalid:8080/tw-stock/ws")     # resolved by the proxy only
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c.wait_calls(1)
        assert proxy.proxy_auths == [expected] and proxy.tunnels == ["CONNECT quotes.invalid:8080 HTTP/1.1"]


@pytest.mark.parametrize("host", ["127.0.0.1", "localhost"])
def test_a_loopback_server_is_never_proxied(clients, monkeypatch, host):
    def serve(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.send_data(SUB, {"n": 1})
        conn.hold()
    with RawWsPeer(lambda conn: conn.read_request()) as proxy, RawWsPeer(serve) as peer:
        proxy_env(monkeypatch, "http://127.0.0.1:%d" % proxy.port, no_proxy="quotes.example,.example.org")
        c = Recorder("ws://%s:%d/tw-stock/ws" % (host, peer.port))
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c.wait_calls(1)
        assert proxy.accepted == 0 and peer.accepted == 1


@pytest.mark.parametrize("host, proxied", [
    ("127.0.0.1", False), ("127.201.3.4", False), ("::1", False), ("::ffff:127.0.0.1", False),
    ("localhost", False), ("LocalHost.", False),
    ("quotes.example", True), ("127.example", True), ("localhost.example", True),
    ("skipped.example.org", False),             # no_proxy honoured
])
def test_which_hosts_go_through_the_proxy(monkeypatch, host, proxied):
    proxy_env(monkeypatch, "http://proxy.example:3128", no_proxy="quotes.example.org,.example.org")
    for scheme in ("ws", "http"):
        url = "%s://%s:8080/x" % (scheme, "[%s]" % host if ":" in host else host)
        assert proxy_address(url) == (("proxy.example", 3128, None) if proxied else None)


class Refused(tuple):
    """The refusal of a proxy: the variable and the scheme its text names."""


def refused(variable, scheme):
    return Refused((variable, scheme))


@pytest.fixture
def no_socks_support(monkeypatch):
    """requests as it is without PySocks: a stand-in that refuses socks proxies."""
    def missing(*args, **kwargs):
        raise requests.exceptions.InvalidSchema("Missing dependencies for SOCKS support.")
    monkeypatch.setattr(requests.adapters, "SOCKSProxyManager", missing)


@pytest.mark.parametrize("env, url, proxy", [
    ({"http_proxy": "proxy.example:3128"}, "ws://quotes.example/ws", "http://proxy.example:3128"),
    ({"http_proxy": "u:p@proxy.example:3128"}, "ws://quotes.example/ws", "http://u:p@proxy.example:3128"),
    ({"HTTP_PROXY": "proxy.example:3128"}, "http://quotes.example/x", "http://proxy.example:3128"),
    ({"http_proxy": "http://low:1", "HTTP_PROXY": "http://up:2"}, "ws://quotes.example/ws", "http://low:1"),
    ({"https_proxy": "secure.example:443", "http_proxy": "plain.example:80"}, "wss://quotes.example/ws",
     "http://secure.example:443"),
    ({"https_proxy": "secure.example:443"}, "ws://quotes.example/ws", None),
    ({"all_proxy": "any.example:8000"}, "wss://quotes.example/ws", "http://any.example:8000"),
    ({"http_proxy": "proxy.example:3128", "no_proxy": "*"}, "ws://quotes.example/ws", None),
    ({"http_proxy": "proxy.example:3128", "no_proxy": "10.0.0.0/8"}, "ws://10.1.2.3/ws", None),
    ({"http_proxy": "proxy.example:3128", "no_proxy": "quotes.example:8443"}, "ws://quotes.example:8443/ws", None),
    ({"http_proxy": ""}, "ws://quotes.example/ws", None),
    ({}, "ws://quotes.example/ws", None),
    # each side speaks to its own schemes only: the streaming side (ws, wss) http://, the REST side
    # (http, https) http:// and https://, socks ones only with PySocks
    ({"https_proxy": "https://secure.example:443"}, "wss://quotes.example/ws", refused("https_proxy", "https")),
    ({"https_proxy": "https://secure.example:443"}, "https://quotes.example/x", "https://secure.example:443"),
    ({"HTTP_PROXY": "HTTPS://secure.example"}, "ws://quotes.example/ws", refused("HTTP_PROXY", "https")),
    ({"HTTPS_PROXY": "socks5://127.0.0.1:1080"}, "wss://quotes.example/ws", refused("HTTPS_PROXY", "socks5")),
    ({"HTTPS_PROXY": "socks5://127.0.0.1:1080"}, "https://quotes.example/x", refused("HTTPS_PROXY", "socks5")),
    ({"all_proxy": "socks5h://u:pw@proxy.example:1080"}, "ws://quotes.example/ws", refused("all_proxy", "socks5h")),
    ({"https_proxy": "socks4://low:1", "HTTPS_PROXY": "http://up:2"}, "wss://quotes.example/ws",
     refused("https_proxy", "socks4")),
    ({"HTTPS_PROXY": "socks5://127.0.0.1:1080"}, "wss://127.0.0.1/ws", None),     # loopback: never proxied
])
def test_the_proxy_settings_are_read_as_requests_reads_them(monkeypatch, no_socks_support, env, url, proxy):
    for var in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
        monkeypatch.delenv(var, raising=False)
        monkeypatch.delenv(var.upper(), raising=False)
    for var, value in env.items():
        monkeypatch.setenv(var, value)
    speaks = STREAMING_SCHEMES if url.startswith("ws") else rest_schemes()
    if isinstance(proxy, Refused):
        with pytest.raises(ProxyRefused) as info:
            proxy_url(url, speaks)
        assert (info.value.variable, info.value.scheme) == proxy
        assert str(info.value).startswith("%s names a %s:// proxy, which this client does not speak to" % proxy)
    else:
        assert proxy_url(url, speaks) == proxy


def test_with_socks_support_the_rest_side_keeps_a_socks_proxy(monkeypatch):
    monkeypatch.setattr(requests.adapters, "SOCKSProxyManager", type("SOCKSProxyManager", (), {}))
    proxy_env(monkeypatch, "socks5h://proxy.example:1080")
    assert proxies_for("http://quotes.example/x")["http"] == "socks5h://proxy.example:1080"
    with pytest.raises(ProxyRefused):
        proxy_address("ws://quotes.example/ws")


@pytest.mark.parametrize("variable, value, url", [
    ("HTTPS_PROXY", "socks5://trader:pr0xy-pw@127.0.0.1:%d", "wss://quotes.invalid/tw-stock/ws"),
    ("https_proxy", "https://127.0.0.1:%d", "wss://quotes.invalid/tw-stock/ws"),
    ("http_proxy", "socks4://127.0.0.1:%d", "ws://quotes.invalid:8080/tw-stock/ws"),
])
def test_the_streaming_side_refuses_a_proxy_it_does_not_speak_before_connecting(clients, md_records, monkeypatch,
                                                                                variable, value, url):
    """One line naming the variable and the scheme, nothing sent to the proxy, no attempt after
    another; a later subscription looks again, and says nothing new."""
    with RawWsPeer(lambda conn: conn.read_request()) as listener:
        for var in ("http_proxy", "https_proxy", "all_proxy", "no_proxy"):
            monkeypatch.delenv(var, raising=False)
            monkeypatch.delenv(var.upper(), raising=False)
        monkeypatch.setenv(variable, value % listener.port)
        c = Recorder(url)
        clients.append(c)
        scheme = value.partition("://")[0]
        for n, sub in enumerate((SUB, "qtTickv0.TWStock.2317"), 1):
            c._subscribe_websocket("/topic/stock0." + sub.rsplit(".", 1)[1], sub)
            c._receiver.join(5)
            assert not c._receiver.is_alive() and not c.is_connected
            lines = [r.getMessage() for r in md_records.records if "proxy" in r.getMessage()]
            assert len(lines) == 1, lines
            assert "[TWStcok] not connecting: %s names a %s:// proxy, which this client does not speak to" \
                   % (variable, scheme) in lines[0]
            assert "pr0xy-pw" not in md_records.text and str(listener.port) not in md_records.text
        assert listener.accepted == 0 and "connection failed" not in md_records.text


@pytest.mark.parametrize("trusted", [True, False])
def test_the_rest_side_speaks_tls_to_an_https_proxy_and_verifies_it(monkeypatch, tmp_path, trusted):
    """An http:// address too, which requests alone would send to the proxy unverified."""
    with RawWsPeer(lambda conn: conn.forward(), tls=True if trusted else tlsca.TestCA(str(tmp_path))) as proxy:
        proxy_env(monkeypatch, "https://127.0.0.1:%d" % proxy.port)
        monkeypatch.setenv("REQUESTS_CA_BUNDLE", tlsca.test_ca().ca_file)
        if trusted:
            assert _plain_exchange("http://quotes.invalid:8080/api/x", 5.0, {}, None, True) == (200, "OK", b"{}")
            assert proxy.tunnels == ["GET http://quotes.invalid:8080/api/x HTTP/1.1"] and proxy.tls_failures == 0
        else:
            with pytest.raises(requests.exceptions.ProxyError, match="CERTIFICATE_VERIFY_FAILED"):
                _plain_exchange("http://quotes.invalid:8080/api/x", 5.0, {}, None, True)
            assert proxy.tunnels == []


def test_name_resolution_counts_against_the_opening(clients, md_records, slow_resolver):
    c = Recorder("ws://%s:8080/tw-stock/ws" % slow_resolver.name)
    c._handshake_timeout = 0.3
    clients.append(c)
    c._subscribe_websocket("/topic/stock0.2330", SUB)
    line = "HandshakeTimeout: name resolution of %s not complete within 0.3 s" % slow_resolver.name
    eventually(lambda: md_records.text.count(line) >= 2)
    assert md_records.text.count(line) >= 2 and not c.is_connected
    assert slow_resolver.asked == 1      # the next attempts wait for the same resolution


def _opening_held(phase, reached):
    """A peer that holds the opening in `phase` and sets `reached` once there."""
    def script(conn):
        if phase == "websocket handshake":
            conn.read_request()
        reached.set()
        conn.read_request()                 # nothing more comes: held until the client goes
    return script


@pytest.mark.parametrize("phase", ["name resolution", "TLS handshake", "websocket handshake"])
def test_close_ends_the_opening_at_once_and_says_so(clients, md_records, slow_resolver, phase):
    reached = threading.Event()
    with RawWsPeer(_opening_held(phase, reached)) as peer:
        if phase == "name resolution":
            c = Recorder("ws://%s:8080/tw-stock/ws" % slow_resolver.name)
        else:
            c = Recorder(peer.url(scheme="wss" if phase == "TLS handshake" else "ws"))
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        if phase == "name resolution":
            slow_resolver.wait_asked()
        else:
            assert reached.wait(5)
        receiver = c._receiver
        started = time.monotonic()
        c.close()
        assert time.monotonic() - started < 1.0
        assert not receiver.is_alive()
    assert "opening ended by stop()" in md_records.text     # a stop is no failure
    assert "connection failed" not in md_records.text and "WARNING" not in md_records.text


# ---- lasting faults, memory and back-pressure -------------------------------

NOT_UTF8 = b'{"type":"data","id":"%s","data":{"name":"\xff\xfe"}}' % SUB.encode()


@pytest.mark.parametrize("fault, line", [
    (lambda conn: [conn.send_frame(TEXT, NOT_UTF8) for _ in range(3)], "frame that is not valid UTF-8 dropped"),
    (lambda conn: conn.send_frame(TEXT, b"", length=MAX_FRAME_BYTES + 1), "or more refused (limit"),
], ids=["every tick not UTF-8", "every message over the cap"])
def test_a_lasting_fault_is_reported_on_each_connection(clients, md_records, fault, line):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        fault(conn)
        if peer.accepted < 3:
            conn.sock.close()           # the next connection meets the same fault
        else:
            conn.hold()
    with RawWsPeer(script) as peer:
        hostile_client(peer, clients)
        peer.wait(lambda p: p.accepted >= 3)
        def firsts():
            return [r.getMessage() for r in md_records.records
                    if line in r.getMessage() and " in the last " not in r.getMessage()]
        eventually(lambda: len(firsts()) >= 3)
        assert len(firsts()) == 3, firsts()


def test_a_fault_that_lasts_on_one_connection_is_counted_once_per_interval(clients, md_records):
    sent = []
    done = threading.Event()

    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        for _ in range(8):
            for _ in range(25):
                conn.send_frame(TEXT, NOT_UTF8)
                sent.append(1)
            time.sleep(0.1)
        conn.send_data(SUB, {"n": "after"})
        done.set()
        conn.hold()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url())
        c._reports.interval = 0.25
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        assert done.wait(10)
        c.wait_calls(1)
        summaries = [r.getMessage() for r in md_records.records if "UTF-8 dropped: " in r.getMessage()]
        assert summaries, "no count of the frames dropped while connected"
        assert all(" frames in the last " in s for s in summaries)
        c.close()                       # the end of the connection writes the rest of the count
    lines = [r.getMessage() for r in md_records.records if "not valid UTF-8 dropped" in r.getMessage()]
    counted = sum(int(m.rsplit("dropped: ", 1)[1].split(" ")[0].replace(",", "")) for m in lines if "dropped: " in m)
    assert 1 + counted == len(sent) == 200
    assert c.is_connected is False and peer.accepted == 1


def test_a_burst_behind_a_blocked_handler_is_delayed_not_dropped(clients, md_records):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        for n in range(500):
            conn.send_data(SUB, {"n": n})
        conn.hold()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url(), max_queue_size=20)
        clients.append(c)
        c.gate = threading.Event()
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        assert c.entered.wait(5)
        eventually(lambda: len(c._queue) >= 20)
        time.sleep(0.2)                 # the reading stays stopped: nothing is dropped meanwhile
        assert len(c._queue) == 20
        c.gate.set()
        c.wait_calls(500, timeout=10)
        assert [t["n"] for t in ticks(c)] == list(range(500))
        assert "queue full" not in md_records.text and peer.accepted == 1


def test_a_reader_held_by_a_full_queue_goes_on_after_its_wait_and_answers_pings(clients, md_records):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        for n in range(100):
            conn.send_data(SUB, {"n": n})
        conn.send_frame(9, b"are you there")
        conn.hold()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url(), max_queue_size=5)
        c._queue_wait = 0.3
        clients.append(c)
        c.gate = threading.Event()          # the user's code never returns meanwhile
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        peer.wait(lambda p: (10, b"are you there") in p.client_frames, timeout=5)
        eventually(lambda: "queue full" in md_records.text)
        line, = [r.getMessage() for r in md_records.records if "queue full" in r.getMessage()]
        assert line.endswith("(5 messages or %d bytes) for 0.3 s, or with the reading 5 s behind the server: "
                             "oldest messages dropped: 94 messages so far" % c._max_queue_bytes)   # 100 - 1 held - 5
        assert c.is_connected and peer.accepted == 1
        c.gate.set()
        eventually(lambda: c.calls and c.calls[-1][5]["n"] == 99)
        delivered = [t["n"] for t in ticks(c)]
        assert delivered[0] == 0 and delivered[-4:] == [96, 97, 98, 99] and len(delivered) < 100


def traced_growth(action):
    """Peak of the memory traced while `action()` runs, over what was traced before."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        action()
        return tracemalloc.get_traced_memory()[1] - before
    finally:
        tracemalloc.stop()


def test_a_blocked_handler_holds_no_more_decoded_memory_than_the_budget(clients, md_records):
    """Frames of many small containers decode to some 24 times their size;
    what waits for dispatch stays within the queue's budget (plus a margin)."""
    budget = 16 * 1024 * 1024
    many = b'{"type":"data","id":"qtAllv0.TWStock.2330","data":[' + b",".join([b"{}"] * 30000) + b"]}"
    sent = []

    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.send_data("qtAllv0.TWStock.2330", {"n": 0})
        for _ in range(150):        # 13 MB of frames, some 250 MB once decoded
            conn.send_frame(BINARY, many)
            sent.append(1)
        conn.hold()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url())
        c._max_queue_bytes = budget
        clients.append(c)
        c.gate = threading.Event()

        def burst():
            c._subscribe_websocket("/topic/quote.2330", "qtAllv0.TWStock.2330")
            assert c.entered.wait(5)
            seen, still = -1, time.monotonic()
            while len(sent) < 150 and time.monotonic() - still < 1.0:     # until the server is held back
                time.sleep(0.05)
                if len(sent) != seen:
                    seen, still = len(sent), time.monotonic()
        grown = traced_growth(burst)
        c.gate.set()
        c.wait_calls(2, timeout=10)
    assert grown < budget + 8 * 1024 * 1024, "%d MB traced" % (grown >> 20)


def test_a_message_in_one_byte_fragments_costs_about_its_size(clients):
    size = 256 * 1024
    payload = json.dumps({"type": "data", "id": SUB, "data": {"pad": "x" * size}}).encode()
    wire = (bytes([TEXT, 1]) + payload[:1] + b"".join(bytes([0, 1]) + payload[i:i + 1]
                                                      for i in range(1, len(payload) - 1))
            + bytes([0x80, 1]) + payload[-1:])

    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.sock.sendall(wire)
        conn.hold()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url())
        clients.append(c)
        grown = traced_growth(lambda: (c._subscribe_websocket("/topic/stock0.2330", SUB), c.wait_calls(1, 30)))
        assert ticks(c)[0]["pad"] == "x" * size
    assert grown < 8 * size, "%d KB traced for a message of %d KB" % (grown >> 10, size >> 10)


ALL = "qtAllv0.TWStock.2330"


@pytest.mark.parametrize("frame, calls", [
    ('{"type":"data","id":"%s","data":{"n":1}}' % SUB, [("tick", {"n": 1})]),
    ('{"type":"data","id":"%s","data":{"n":1},"data":{"n":2}}' % SUB, [("tick", {"n": 2})]),   # the last wins
    ('{"type":"data","id":"%s","data":{"n":1} }' % SUB, [("tick", {"n": 1})]),
    (json.dumps({"type": "data", "id": SUB, "data": {"n": 1}}), [("tick", {"n": 1})]),
    ('{"type":"data","id":"qtTickv0.TWStock.233\\u0030","data":{"n":1}}', [("tick", {"n": 1})]),
    ('{"type":"data","id":"%s","data":[{"n":1},{"n":2}]}' % SUB, [("tick", {"n": 1}), ("tick", {"n": 2})]),
    ('{"type":"data","id":"%s","data":{"n":1}}' % ALL, [("all", [{"n": 1}])]),
    ('{"type":"data","id":"%s","data":{"n":"\\"}"}}' % SUB, [("tick", {"n": '"}'})]),
    ('{"type":"data","id":"%s","data":{"n":1}}}' % SUB, []),                  # not JSON
    ('{"type":"data","id":"%s","data":{"n":1' % SUB, []),
    ('{"type":"data","id":"%s","data":{"n":1}}' % SUB.replace("2330", "2317"), []),     # not subscribed
], ids=["usual", "data twice", "space", "json.dumps", "escaped id", "list", "quote kind", "brace in a text", "trailing brace",
        "cut", "other id"])
def test_a_data_frame_gives_what_the_json_decoder_gives(clients, md_records, frame, calls):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.read_subscribe()
        conn.send_text(frame)
        conn.send_data(SUB, {"n": "after"})
        conn.hold()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url())
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c._subscribe_websocket("/topic/quote.2330", ALL)
        c.wait_calls(len(calls) + 1)
        assert [(call[0], call[5]) for call in c.calls] == calls + [("tick", {"n": "after"})]
        assert ("not a JSON object" in md_records.text) == (not calls and "2317" not in frame)


def test_a_frame_over_a_small_cap_is_refused(clients, md_records):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.send_data(SUB, {"pad": "x" * 200})
        conn.hold()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url())
        c._max_frame_bytes = 100
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        eventually(lambda: "refused (limit 100)" in md_records.text)
        assert "message of 2" in md_records.text and c.calls == []


def test_data_of_an_id_not_subscribed_is_reported_with_a_count(clients, md_records):
    """Frames of an id never subscribed are a lasting fault of the server;
    those of an id just unsubscribed are still on their way and dropped
    quietly."""
    gone = "qtTickv0.TWStock.2317"
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.read_subscribe()
        conn.read_frame()                   # the unsubscribe of `gone`
        for n in range(3):
            conn.send_data("qtTickv0.TWStock.9999", {"n": n})
            conn.send_data(gone, {"n": n})
        conn.send_text('{"type":"data","id":7,"data":{"n":0}}')
        conn.send_data(SUB, {"n": "after"})
        conn.hold()
    with RawWsPeer(script) as peer:
        c = Recorder(peer.url())
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c._subscribe_websocket("/topic/stock0.2317", gone)
        peer.wait(lambda p: len(p.client_frames) >= 2)
        c._unsubscribe_by_id(gone)
        c.wait_calls(1)
        assert ticks(c) == [{"n": "after"}] and c.is_connected
        lines = [r.getMessage() for r in md_records.records if "id not subscribed" in r.getMessage()]
        assert len(lines) == 1 and lines[0].endswith("data frame of an id not subscribed dropped, "
                                                     "sub_id=qtTickv0.TWStock.9999")
        c.close()                           # the end of the connection writes the count
    lines = [r.getMessage() for r in md_records.records if "id not subscribed" in r.getMessage()]
    assert len(lines) == 2 and " 3 frames in the last " in lines[1]         # two more of 9999 and the one of 7
    assert "sub_id" not in lines[1]         # the summary counts every such id: it names none


@pytest.mark.parametrize("use_async_handler", [False, True])
def test_nothing_is_delivered_after_stop_from_a_handler(clients, use_async_handler):
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.sock.sendall(b"".join(frame_bytes(TEXT, json.dumps({"type": "data", "id": SUB, "data": data}).encode())
                                   for data in [{"n": 0}, [{"n": 1}, {"n": 2}]] + [{"n": n} for n in range(3, 50)]))
        conn.hold()

    class Stopping(Recorder):
        def _on_tick(self, *args):
            super()._on_tick(*args)
            self.stop()
    with RawWsPeer(script) as peer:
        c = Stopping(peer.url(), use_async_handler=use_async_handler)
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c.wait_calls(1)
        peer.wait(lambda p: 1000 in p.close_codes)
        time.sleep(0.2)
        assert ticks(c) == [{"n": 0}]


def test_messages_read_with_a_ping_are_delivered_when_its_pong_cannot_be_sent(clients):
    """A pong that fails ends the connection; what came in the same read as
    its ping is still delivered."""
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        if peer.accepted == 1:
            conn.sock.sendall(frame_bytes(TEXT, json.dumps({"type": "data", "id": SUB, "data": {"n": 1}}).encode())
                              + frame_bytes(PING, b"p"))
        conn.hold()

    class PongFails(Recorder):
        def _send_control(self, sock, opcode, payload, wait=None, report=False):
            if opcode == PONG:
                sock.shutdown(socket.SHUT_RDWR)     # as a failed send leaves it
                return False
            return super()._send_control(sock, opcode, payload, wait, report)
    with RawWsPeer(script) as peer:
        c = PongFails(peer.url())
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c.wait_calls(1)
        assert ticks(c) == [{"n": 1}]


def test_time_in_a_synchronous_handler_is_not_taken_for_the_peers_silence(clients, md_records):
    """The handler holds the receive thread longer than the idle limit while
    the server goes on sending: the connection is kept and nothing is lost."""
    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        conn.send_data(SUB, {"n": 0})
        time.sleep(0.2)                     # the handler holds message 0 meanwhile
        for n in range(1, 21):
            conn.send_data(SUB, {"n": n})
        conn.hold(answer_pings=True)

    class Holding(Recorder):
        def _on_tick(self, *args):
            if args[3]["n"] == 0:
                time.sleep(1.2)
            super()._on_tick(*args)
    with RawWsPeer(script) as peer:
        c = Holding(peer.url(), use_async_handler=False)
        c._read_interval, c._ping_after, c._dead_after = 0.1, 0.2, 0.5
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        c.wait_calls(21)
        time.sleep(0.3)
        assert [t["n"] for t in ticks(c)] == list(range(21))
        assert "given up" not in md_records.text and peer.accepted == 1 and c.is_connected


@pytest.mark.parametrize("value, lag", [(None, READ_LAG), ("1", 1.0), (" 0.25 ", 0.25), ("2e1", 20.0)])
def test_the_read_lag_is_a_setting(monkeypatch, value, lag):
    if value is None:
        monkeypatch.delenv("TARSEL_MD_READ_LAG", raising=False)
    else:
        monkeypatch.setenv("TARSEL_MD_READ_LAG", value)
    assert Recorder("ws://127.0.0.1:9/tw-stock/ws")._read_lag == lag


@pytest.mark.parametrize("value", ["0", "-1", "", "soon", "5s", "nan", "inf"])
def test_a_read_lag_that_is_no_positive_number_is_refused(monkeypatch, value):
    monkeypatch.setenv("TARSEL_MD_READ_LAG", value)
    with pytest.raises(ValueError, match="^TARSEL_MD_READ_LAG must be a positive number of seconds, got "):
        Recorder("ws://127.0.0.1:9/tw-stock/ws")


class KeepaliveFeed:
    """A server of the `websockets` package (its asyncio side) on 127.0.0.1,
    whose own keep-alive pings every `ping` s and ends a connection whose
    pong is `limit` s late; once subscribed it sends `rate` data frames/s
    for `seconds`, then holds the connection.  `sent` counts the frames
    sent, `ended` holds the closing code and reason when the server ended
    the connection, `finished` is set once the feed is over."""

    def __init__(self, rate, seconds, ping=1.0, limit=2.0):
        self.rate, self.seconds, self.ping, self.limit = rate, seconds, ping, limit
        self.sent = 0
        self.ended = None
        self.connections = 0
        self.finished = threading.Event()
        self._ready = threading.Event()
        self._loop = self._stop = None
        self._thread = threading.Thread(target=asyncio.run, args=(self._main(),), name="keepalive-feed", daemon=True)
        self._thread.start()
        assert self._ready.wait(5)

    def url(self):
        return "ws://127.0.0.1:%d/tw-stock/ws" % self.port

    async def _main(self):
        self._loop, self._stop = asyncio.get_running_loop(), asyncio.Event()
        async with serve_asyncio(self._serve, "127.0.0.1", 0, compression=None, ping_interval=self.ping,
                                 ping_timeout=self.limit) as server:
            self.port = server.sockets[0].getsockname()[1]
            self._ready.set()
            await self._stop.wait()

    async def _serve(self, ws):
        self.connections += 1
        try:
            await ws.recv()                 # the subscription
            started = time.monotonic()
            while time.monotonic() - started < self.seconds:
                step = time.monotonic()
                for _ in range(self.rate // 100):
                    await ws.send('{"type":"data","id":"%s","data":{"n":%d}}' % (SUB, self.sent))
                    self.sent += 1
                await asyncio.sleep(max(0.0, 0.01 - (time.monotonic() - step)))
            self.finished.set()
            await ws.wait_closed()
        except websockets.ConnectionClosed:
            pass
        if ws.close_code is not None and ws.close_code != 1000:
            self.ended = (ws.close_code, ws.close_reason)

    def close(self):
        self._loop.call_soon_threadsafe(self._stop.set)
        self._thread.join(5)


@pytest.mark.parametrize("receive_buffer", [None, 16 * 1024], ids=["system receive buffer", "16 KiB receive buffer"])
def test_a_server_with_a_2_s_pong_limit_keeps_a_feed_to_a_slower_consumer(clients, md_records, monkeypatch,
                                                                          receive_buffer):
    """1,500 ticks/s for 6 s to a handler that takes 1 ms each, from a server
    whose keep-alive pings every second and ends a connection whose pong is
    2 s late: with the read lag set to 1 s, the connection stays up, and what
    is neither delivered nor queued is counted as dropped.  With a small
    receive buffer the socket holds less than the lag: the rest of what
    waits is in the server's own buffers, and the reading sees that lag too."""
    monkeypatch.setenv("TARSEL_MD_READ_LAG", "1")

    class Slow(Recorder):
        def _on_tick(self, *args):
            time.sleep(0.001)
            super()._on_tick(*args)

        def _connect(self, *args):
            sock = super()._connect(*args)
            if receive_buffer is not None:
                sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, receive_buffer)
            return sock
    feed = KeepaliveFeed(rate=1500, seconds=6.0)
    try:
        c = Slow(feed.url(), max_queue_size=100)
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        deadline, calls = time.monotonic() + 20, -1
        while time.monotonic() < deadline and feed.ended is None and not (
                feed.finished.is_set() and calls == len(c.calls) and not c._queue and not c._backlog.bytes):
            calls = len(c.calls)
            time.sleep(0.3)             # the delivery has ended once nothing more came meanwhile
        assert feed.ended is None and feed.finished.is_set() and feed.connections == 1 and c.is_connected
        c.close()                       # the end of the connection writes the count
    finally:
        feed.close()
    lines = [r.getMessage() for r in md_records.records if "oldest messages dropped" in r.getMessage()]
    dropped = sum(int(line.rsplit(": ", 1)[1].split(" ")[0].replace(",", "")) for line in lines)
    assert dropped > 0 and calls + dropped == feed.sent


def test_a_server_that_answers_no_probe_is_judged_by_the_socket_alone(clients, md_records, monkeypatch):
    """With the queue full the reader probes the server with pings; a server
    that answers none of them for the read lag and PROBE_PATIENCE is said
    to, is probed no more, and the connection stays up."""
    monkeypatch.setattr(market_data_client, "PROBE_PATIENCE", 0.3)

    def read(conn):
        try:
            conn.hold()                     # reads what comes, never answers a ping
        except (EOFError, OSError):
            pass

    def script(conn):
        conn.handshake()
        conn.read_subscribe()
        threading.Thread(target=read, args=(conn,), daemon=True).start()
        for n in range(150):
            conn.send_data(SUB, {"n": n})
            time.sleep(0.02)
        peer.stopping.wait(10)
    with RawWsPeer(script) as peer:
        c = hostile_client(peer, clients, max_queue_size=5)
        c._read_lag = 0.2
        c.gate = threading.Event()          # the user's code holds the first message: the queue stays full
        line = "the server answered no ping for 0.5 s: the read lag is judged by the socket alone"
        eventually(lambda: line in md_records.text)
        probes = [p for op, p in peer.client_frames if op == PING]
        assert probes and probes[0] == b"lag 1" and line in md_records.text
        time.sleep(0.5)
        assert [p for op, p in peer.client_frames if op == PING] == probes and c.is_connected
        c.gate.set()
        eventually(lambda: len(c.calls) >= 6)
        assert c.is_connected and peer.accepted == 1


def test_a_consumer_slower_than_the_feed_is_shed_and_the_connection_kept(clients, md_records):
    """A feed of 1,500 ticks/s for 3.5 s to a handler that takes 1 ms each, and
    a server that pings every 0.25 s and cuts a client whose pong is 2 s late:
    with the reading allowed 0.5 s of lag, every pong comes within 1.5 s, the
    connection stays up, and what is neither delivered nor queued is counted
    as dropped."""
    rate, seconds, limit = 1500, 3.5, 2.0
    sent, pings, pongs, cuts = [], {}, {}, []
    finished = threading.Event()

    def script(conn):
        conn.handshake()
        conn.read_subscribe()

        def read_pongs():
            try:
                while True:
                    opcode, payload = conn.read_frame()
                    if opcode == PONG:
                        pongs.setdefault(payload, time.monotonic())
            except (EOFError, OSError):
                pass
        reader = threading.Thread(target=read_pongs, daemon=True)
        reader.start()
        start = time.monotonic()
        n = 0
        while time.monotonic() - start < seconds:
            step = time.monotonic()
            if n % (rate // 4) == 0:
                payload = b"%d" % n
                pings[payload] = step
                conn.send_frame(PING, payload)
            late = [p for p, at in pings.items() if p not in pongs and step - at > limit]
            if late:
                cuts.append(late)
                conn.sock.close()           # the server gives the client up
                return
            burst = rate // 100
            conn.sock.sendall(b"".join(frame_bytes(TEXT, ('{"type":"data","id":"%s","data":{"n":%d}}'
                                                          % (SUB, n + i)).encode()) for i in range(burst)))
            sent.extend(range(n, n + burst))
            n += burst
            time.sleep(max(0.0, 0.01 - (time.monotonic() - step)))
        finished.set()
        reader.join(10)

    class Slow(Recorder):
        def _on_tick(self, *args):
            time.sleep(0.001)
            super()._on_tick(*args)
    with RawWsPeer(script) as peer:
        c = Slow(peer.url(), max_queue_size=100)
        c._read_lag = 0.5
        clients.append(c)
        c._subscribe_websocket("/topic/stock0.2330", SUB)
        deadline, calls = time.monotonic() + seconds + 10, -1
        while time.monotonic() < deadline and not cuts and not (finished.is_set() and calls == len(c.calls)
                                                                 and not c._queue and not c._backlog.bytes):
            calls = len(c.calls)
            time.sleep(0.3)             # the delivery has ended once nothing more came meanwhile
        assert not cuts and peer.accepted == 1 and c.is_connected
        delays = [pongs[p] - at for p, at in pings.items() if p in pongs]
        assert len(delays) >= len(pings) - 1 and max(delays) < 1.5, delays
        c.close()                           # the end of the connection writes the count
    lines = [r.getMessage() for r in md_records.records if "oldest messages dropped" in r.getMessage()]
    assert lines and lines[0].endswith(" messages so far")
    dropped = sum(int(line.rsplit(": ", 1)[1].split(" ")[0].replace(",", "")) for line in lines)
    assert dropped > 0 and calls + dropped == len(sent)
