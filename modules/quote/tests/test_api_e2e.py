"""TarselQuoteAPI end to end: a session object of module url built against
the loopback ranking and token services, the market-data REST fake and the
websocket fake (testing/quote_services.py); ticks, order books and k-bars of
each market reach the user's callbacks as filled records; unsubscribe and
stop leave no client thread running."""
import base64
import importlib
import logging
import os
import pathlib
import threading
import time

import pytest

from testing.quote_facades import FakeSession
from testing.quote_services import LEVEL, SAMPLES, TOKEN, QuoteServices, sub_id
from testing.url_session import SIM_LOGIN, PackageStubs
from testing.wsraw import RawWsPeer

CLIENT_THREADS = ("md-receive-", "md-dispatch-", "kbar-poll")
TOPICS = {"TWStock": ("/topic/stock0.2330", "/topic/stock1.2330"),
          "TWFuture": ("/topic/futures.TXFA6", "/topic/best5.TXFA6"),
          "USStock": ("/topic/snapshot.AAPL", "/topic/rthQuote.AAPL")}


@pytest.fixture
def services(tmp_path, monkeypatch):
    """services(**kw): QuoteServices(tmp_path, **kw) with the module url reading
    its config.enc and settings; the data-package step is stubbed."""
    url = importlib.import_module("tarsel.url")
    data = importlib.import_module("tarsel.dorv.data")
    made = []

    def make(**kw):
        svc = QuoteServices(tmp_path, **kw)
        made.append(svc)
        for name, value in svc.environ().items():
            monkeypatch.setenv(name, value)
        monkeypatch.setattr(url, "__file__", os.path.join(svc.kit, "tarsel", os.path.basename(url.__file__)))
        stubs = PackageStubs()
        monkeypatch.setattr(url, "ensure_core_files", stubs.ensure_core_files)
        monkeypatch.setattr(url, "get_dorvus_client", stubs.get_dorvus_client)
        monkeypatch.setattr(data, "get_dorv_client", stubs.get_dorv_client)
        svc.session = lambda: url.AutoRefresh("u001", "user-password")
        return svc
    yield make
    for svc in made:
        svc.close()


@pytest.fixture
def api_objects(q, monkeypatch):
    """Every API object made through it is stopped at the end; the module's
    process-wide values are restored."""
    monkeypatch.setattr(q, "KIV_URL", q.KIV_URL)
    monkeypatch.setattr(q, "SUBSCRIPTION_TOPIC_MAX_COUNT", q.SUBSCRIPTION_TOPIC_MAX_COUNT)
    made = []

    def make(*args, **kw):
        kw.setdefault("need_record_log", False)
        api = q.TarselQuoteAPI(*args, **kw)
        made.append(api)
        return api
    yield make
    for api in made:
        api.stop()


class Received:
    def __init__(self):
        self.records = {}
        self.events = []
        self.cond = threading.Condition()

    def callback(self, key):
        def receive(view):
            with self.cond:
                self.records.setdefault(key, []).append(view.to_dict())
                self.cond.notify_all()
        return receive

    def wait(self, keys, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not all(k in self.records for k in keys):
                left = deadline - time.monotonic()
                assert left > 0, "not received: %s" % [k for k in keys if k not in self.records]
                self.cond.wait(left)


def client_threads():
    return [t for t in threading.enumerate() if t.name.startswith(CLIENT_THREADS) and t.is_alive()]


def wait_no_client_threads(timeout=10.0):
    deadline = time.monotonic() + timeout
    while client_threads() and time.monotonic() < deadline:
        time.sleep(0.02)
    return client_threads()


def test_three_markets_end_to_end(q, services, api_objects):
    svc = services()
    session = svc.session()
    assert session.level == LEVEL
    api = api_objects(session)
    facades = {"TWStock": api.Quote, "TWFuture": api.FutQuote, "USStock": api.USQuote}

    # the contracts came with the Taiwan stock facade; the permissions with the API object
    assert list(api.Quote.Contracts.keys()) == ["2330"]
    (perm,) = svc.https.find("POST", "/%s/tw-stock-rest/api/permission/list" % LEVEL)
    assert perm.headers["Authorization"] == "Bearer " + TOKEN
    assert "appId=app-" + LEVEL in perm.raw_path and "type=Websocket" in perm.raw_path

    got = Received()
    for market, facade in facades.items():
        symbol = SAMPLES[market][3]
        for kind in ("Tick", "BidAsk", "KBar"):
            facade.set_callback(kind, got.callback((market, kind)))
        facade.set_event_callback(lambda code, info: got.events.append((code, info)))
        facade.subscribe_tick(symbol)
        facade.subscribe_bidask(symbol)
        facade.subscribe_kbar(symbol, 1)
    got.wait([(m, k) for m in facades for k in ("Tick", "BidAsk", "KBar")])

    records = {key: values[0] for key, values in got.records.items()}
    assert {k: records[("TWStock", "Tick")][k] for k in ("symbol", "close", "volume", "high", "low")} == \
        {"symbol": "2330", "close": 585.0, "volume": 3, "high": 590.0, "low": 578.5}
    assert records[("TWStock", "BidAsk")]["bid_prices"] == [585.0, 584.5, 584.0, 583.5, 583.0]
    assert records[("TWStock", "KBar")]["close"] == 585.0 and records[("TWStock", "KBar")]["timeframe"] == 1
    assert (records[("TWFuture", "Tick")]["symbol"], records[("TWFuture", "Tick")]["close"]) == ("TXFA6", 17500.0)
    assert records[("TWFuture", "BidAsk")]["ask_volumes"] == [1, 2, 3, 4, 5]
    assert records[("TWFuture", "KBar")]["datetime"] == "202401050846"
    assert (records[("USStock", "Tick")]["symbol"], records[("USStock", "Tick")]["close"]) == ("AAPL", 190.7)
    assert (records[("USStock", "BidAsk")]["best_bid_price"], records[("USStock", "BidAsk")]["best_ask_volume"]) \
        == (190.5, 200)
    assert records[("USStock", "KBar")]["volume"] == 5000

    # one connection per market, with the session's token; one subscribe frame per stream
    for market, (ws_market, *_rest) in SAMPLES.items():
        assert svc.ws.connections(ws_market) == 1
        frames = svc.ws.sent(ws_market, "subscribe")
        assert [f["destination"] for f in frames] == list(TOPICS[market])
    assert all(h.get("Authorization") == "Bearer " + TOKEN for _m, h in svc.ws.handshakes)

    subs = api.get_subscriptions()
    assert subs[:3] == [sub_id("qtTick", "TWStock", "2330"), sub_id("qtBidAsk", "TWStock", "2330"), "2330:1"]
    assert len(subs) == 9 and subs[-3:-1] == [sub_id("qtTick", "USStock", "AAPL"),
                                              sub_id("qtBidAsk", "USStock", "AAPL")]

    # one stream ended by name, then everything
    api.Quote.unsubscribe_tick("2330")
    svc.ws.wait(lambda ws: ws.sent("tw_stock", "unsubscribe"))
    assert svc.ws.sent("tw_stock", "unsubscribe") == [{"action": "unsubscribe",
                                                       "id": sub_id("qtTick", "TWStock", "2330")}]
    assert sub_id("qtTick", "TWStock", "2330") not in api.get_subscriptions()
    api.unsubscribe_All()
    assert api.get_subscriptions() == []
    svc.ws.wait(lambda ws: len(ws.sent("us_stock", "unsubscribe")) == 2)

    api.stop()
    assert wait_no_client_threads() == []
    assert q.QuoteEventCode.SUBSCRIBE_FAIL not in [code for code, _info in got.events]


def test_topic_limit_of_the_session(q, services, api_objects, md_log):
    svc = services(max_topic=2)
    api = api_objects(svc.session())
    assert q.SUBSCRIPTION_TOPIC_MAX_COUNT == 2
    events = []
    api.USQuote.set_event_callback(lambda code, info: events.append((code, info)))
    api.USQuote.subscribe_tick("AAPL")
    api.USQuote.subscribe_bidask("AAPL")
    assert api.USQuote.subscribe_all("AAPL") is None          # over the limit: an event, not an exception
    assert [code for code, _info in events] == [q.QuoteEventCode.SUBSCRIBE_FAIL]
    assert events[0][1]["max"] == 2 and events[0][1]["current"] == 2
    svc.ws.wait(lambda ws: len(ws.sent("us_stock", "subscribe")) == 2)
    time.sleep(0.2)
    assert [f["id"] for f in svc.ws.sent("us_stock", "subscribe")] == [
        sub_id("qtTick", "USStock", "AAPL"), sub_id("qtBidAsk", "USStock", "AAPL")]
    api.stop()
    assert wait_no_client_threads() == []


def test_start_rebuilds_on_the_same_session(q, services, api_objects):
    svc = services()
    api = api_objects(svc.session())
    old = api.Quote
    got = Received()
    api.start(None)
    assert api.Quote is not old and old._stopped
    api.Quote.set_callback("Tick", got.callback("tick"))
    api.Quote.subscribe_tick("2330")
    got.wait(["tick"])
    assert got.records["tick"][0]["close"] == 585.0
    # the rebuilt facade fetched its contracts again
    assert len(svc.https.find("GET", "/%s/tw-stock-rest/api/data/BU1-10039b" % LEVEL)) == 2


def test_a_session_without_all_endpoints_is_refused(q, services, api_objects):
    svc = services(level_values={"__tw_future_ws_url": ""})
    session = svc.session()
    before = q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT
    with pytest.raises(ValueError, match="^One or more URLs are not set in the AutoRefresh instance.$"):
        api_objects(session)
    assert (q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT) == before
    assert svc.https.find("GET", "/%s/tw-stock-rest/api/data/BU1-10039b" % LEVEL) == []


def test_a_session_that_did_not_sign_on_is_refused(q, services, api_objects):
    svc = services()
    svc.https.route("POST", SIM_LOGIN, json={"ranking": "unknown-level"})
    session = svc.session()                 # the module url prints its refusal and keeps no level values
    before = q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT
    with pytest.raises(ValueError, match="did not sign on"):
        api_objects(session)
    assert (q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT) == before


def one_tick_with_the_record_file(svc, api_objects):
    """Subscribe the Taiwan stock ticks with record logging on until a tick arrives, then stop."""
    from tarsel import md_logger
    try:
        api = api_objects(svc.session(), need_record_log=True)
        got = Received()
        api.Quote.set_callback("Tick", got.callback("tick"))
        api.Quote.subscribe_tick("2330")
        got.wait(["tick"])
        api.stop()
    finally:
        md_logger.set_file_logging(False, "tarsel.quote")


def test_record_logging_writes_the_module_lines_to_its_file(q, services, api_objects, tmp_path):
    svc = services()
    one_tick_with_the_record_file(svc, api_objects)
    text = (tmp_path / "tarsel.quote.log").read_text(encoding="utf-8")
    assert "OS: " in text                                   # the environment line of the API object
    assert "Try to subscribe stock[2330]" in text           # a line of the streaming client
    assert "[TWStcok] connected" in text                    # a line of the streaming base


def test_stop_is_prompt_against_a_peer_that_ignores_the_close_and_leaves_no_thread(q, api_objects, permit_all):
    """The user's callback is held on the first tick and the server never
    answers the closing frame: stop() still returns at once, and once the
    callback returns no client thread is left."""
    tick = SAMPLES["TWStock"][4]

    def script(conn):
        conn.handshake()
        sub = conn.read_subscribe()
        conn.send_data(sub["id"], tick)
        conn.send_data(sub["id"], tick)
        conn.hold()

    with RawWsPeer(script) as peer:
        session = FakeSession(urls={"tw_stock_ws": peer.url(), "tw_future_ws": peer.url(),
                                    "us_stock_ws": peer.url()})
        api = api_objects(session)
        held, release = threading.Event(), threading.Event()
        delivered = []

        def callback(view):
            delivered.append(view)
            held.set()
            release.wait(5)
        api.Quote.set_callback("Tick", callback)
        api.Quote.subscribe_tick("2330")
        assert held.wait(5)
        started = time.monotonic()
        api.stop()
        assert time.monotonic() - started < 1.0
        peer.wait(lambda p: 1000 in p.close_codes)
        release.set()
        assert wait_no_client_threads(2.0) == []
        assert len(delivered) == 1


TICK_ID = sub_id("qtTick", "TWStock", "2330")


def raising_callback(view):
    raise ValueError("the callback's own fault")        # the line the log must point at


def test_a_raising_callback_is_logged_with_where_it_failed(q, services, api_objects, md_log):
    svc = services()
    svc.ws.script[TICK_ID] = svc.ws.script[TICK_ID] * 3
    api = api_objects(svc.session())
    api.Quote.set_callback("Tick", raising_callback)
    api.Quote.subscribe_tick("2330")

    def failures():
        return [m for m in md_log("WARNING") if "failed for symbol 2330" in m]
    deadline = time.monotonic() + 10
    while not failures() and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.2)                         # the other two ticks fail as well: counted, not written
    api.stop()
    line, summary = failures()
    head, trace = line.split("\n", 1)
    assert head.endswith("handler _on_kiv5_trade_stock_v0 failed for symbol 2330: ValueError: the callback's own fault")
    assert summary == head + ": 2 messages in the last 1 s"          # the others counted, without a traceback
    with open(__file__, encoding="utf-8") as fh:
        number, source = [(n, text.strip()) for n, text in enumerate(fh, 1)
                          if text.startswith('    raise ValueError("the callback')][0]
    assert trace.startswith("Traceback (most recent call last):\n")
    assert trace.splitlines()[-2:] == ['  File "%s", line %d, in raising_callback' % (__file__, number),
                                       "    " + source]


def test_a_server_echoing_the_token_leaves_no_piece_of_it_in_any_log(q, services, api_objects, caplog, capsys):
    from testing.leakcheck import assert_no_forged_line, assert_no_piece
    svc = services()
    basic = base64.b64encode(("u001:" + TOKEN).encode()).decode()
    tick = SAMPLES["TWStock"][4]
    encoded = base64.b64encode(TOKEN.encode()).decode()
    svc.ws.script[TICK_ID] = [      # the first error frame is written, the others counted
        {"type": "error", "id": TICK_ID + TOKEN,
         "message": "token " + TOKEN + " refused\nFORGED credentials " + basic + " " + encoded},
        {"type": "error", "id": TICK_ID, "message": TOKEN},
        {"type": "data", "id": TICK_ID, "data": dict(tick, match=TOKEN + ",3,12000,580,09:01:02.123456")},
        {"type": "data", "id": TICK_ID, "data": tick}]
    caplog.set_level(logging.INFO)
    one_tick_with_the_record_file(svc, api_objects)
    written = "".join(p.read_text(encoding="utf-8") for p in sorted(pathlib.Path(svc.folder).glob("tarsel.quote.log*")))
    assert "server error: token [redacted] refused\\nFORGED credentials " in written
    assert "could not convert string to float: '[redacted]'" in written
    shown = capsys.readouterr()
    for secret in (TOKEN, basic[8:-4], encoded[:-2]):      # the Base64 of what stands around it may stay
        assert_no_piece(secret, caplog.text, written, shown.out, shown.err)
    assert_no_forged_line(written)
