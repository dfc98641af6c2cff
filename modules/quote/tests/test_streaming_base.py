"""The streaming base of the quote-data package against the loopback websocket fake."""
import base64
import hashlib
import logging
import socket
import threading
import time

import pytest

from testing.wsfake import WsFake, ws_fake, wss_fake  # noqa: F401

from tarsel.quote_data.market_data_client import MarketDataClient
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


def test_token_with_line_break_is_not_sent(ws_fake, clients, md_records):
    c = Recorder(ws_fake.url("tw_stock"), token="abc\r\nX-Injected: 1")
    c._reconnect_delays = (5.0,)
    clients.append(c)
    c._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    eventually(lambda: "connection failed" in md_records.text)
    assert "cannot be sent in a header" in md_records.text
    assert ws_fake.handshakes == [] and "X-Injected" not in md_records.text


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


def test_bounded_queue_drops_oldest(ws_fake, clients, md_records):
    c = Recorder(ws_fake.url("tw_stock"), max_queue_size=3)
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
    assert md_records.text.count("queue full") == 1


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
