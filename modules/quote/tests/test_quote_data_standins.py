"""The quote-data package and md_logger as the module uses them: the
enumerations, records, facade layer, permission check, k-bar polling of
the static-data base and file logging."""
import json
import os
import stat
import time

import pytest

from testing.httpfake import Response


def test_enumerations_value_is_the_member_name(q):
    for enum in (q.QuoteData.MarketType, q.QuoteData.QuoteType, q.QuoteData.QuoteVersion,
                 q.QuoteEventCode, q.LoggingType):
        assert all(m.value == m.name for m in enum)
    assert {m.name for m in q.QuoteData.QuoteType} >= {"qtTick", "qtBidAsk", "qtAll", "qtIndex", "qtKBar"}
    assert all(isinstance(m.value, str) for m in q.QuotationCode)
    assert issubclass(q.QuotationError, Exception)


RECORDS = ["Tick_Stock_v0", "Tick_Stock_v1", "BidAsk_Stock_v0", "BidAsk_Stock_v1", "All_Stock_v0", "All_Stock_v1",
           "Index_Stock_v0", "Tick_Future_v0", "Tick_Future_v1", "BidAsk_Future_v0", "BidAsk_Future_v1",
           "All_Future_v0", "All_Future_v1", "Tick_USStock_v0", "Tick_USStock_v1", "BidAsk_USStock_v0",
           "All_USStock_v0", "All_USStock_v1"]


@pytest.mark.parametrize("name", RECORDS)
def test_records_fresh_and_assignable(q, name):
    rec = getattr(q.QuoteData, name)()
    assert rec.exchange is None and rec.symbol is None
    assert (rec.bull_price, rec.bear_price, rec.ref_price) == (0.0, 0.0, 0.0)
    rec.anything_a_decoder_sets = 1
    other = getattr(q.QuoteData, name)()
    assert other.bid_prices is not rec.bid_prices


def test_record_completion(q):
    rec = q.QuoteData.All_Stock_v1()
    rec.ref_price, rec.close = 100.0, 105.0
    rec.bid_prices, rec.bid_volumes = [104.5, 104.0], [3, 4]
    rec.ask_prices, rec.ask_volumes = [105.0], [7]
    rec._caculate_Tick()
    rec._caculate_BidAsk()
    assert (rec.price_chg, rec.pct_chg) == (5.0, 5.0)
    assert (rec.best_bid_price, rec.best_ask_price, rec.depth_buy, rec.depth_sell) == (104.5, 105.0, 7, 7)


def test_facade_callback_wraps_and_delivers(q):
    base = q.BasicQuote()
    got = []
    base.set_callback("Tick", got.append, q.QuoteData.QuoteVersion.v1)
    rec = q.QuoteData.Tick_Stock_v1()
    rec.symbol = "2330"
    q.FBase.facade_callback(q.QuoteDataFacade, "Tick_Stock_v1", rec, base._on_cb_Tick_v1)
    view, = got
    assert isinstance(view, q.QuoteDataFacade.Tick_Stock_v1) and view.symbol == "2330"
    with pytest.raises(AttributeError):
        view.symbol = "x"
    with pytest.raises(KeyError):
        q.FBase.facade_class(q.QuoteDataFacade, "NoSuchRecord")


# ---- permission check ----------------------------------------------------

@pytest.fixture
def permissions(q):
    from tarsel.quote_data import basic_quote
    exact, wild = q.PERMISSION_EXACT_PATHS, q.PERMISSION_WILDCARDS
    saved = (set(exact), list(wild), basic_quote._empty_warned)
    exact.clear()
    wild.clear()
    basic_quote._empty_warned = False
    yield exact, wild
    exact.clear()
    exact.update(saved[0])
    wild[:] = saved[1]
    basic_quote._empty_warned = saved[2]


def test_empty_tables_allow_nothing_and_say_so_once(q, permissions, md_log):
    MT = q.QuoteData.MarketType
    assert not q.is_symbol_allowed(MT.TWStock, "2330")
    assert not q.is_symbol_allowed(MT.USStock, "AAPL")
    assert len(md_log("WARNING")) == 1


@pytest.mark.parametrize("exact, wild, market, symbol, allowed", [
    ({"/topic/stock0.2330"}, [], "TWStock", "2330", True),
    ({"/topic/stock0.2330"}, [], "TWStock", "2317", False),
    ({"/topic/snapshot.AAPL"}, [], "USStock", "aapl", True),
    ({"/topic/snapshot.AAPL"}, [], "TWFuture", "AAPL", False),
    (set(), [("/topic/futures.", "", {})], "TWFuture", "TXFA4", True),
    (set(), [("/topic/futures.", "", {})], "TWStock", "2330", False),
    (set(), [("/topic/stock0.", ".Odd", {})], "TWStockOdd", "2330", True),
    (set(), [("/topic/stock0.", ".Odd", {})], "TWStock", "2330", False),
    # server text is matched literally, never as a pattern
    (set(), [("/topic/.*", "", {})], "TWStock", "2330", False),
    (set(), [("/topic/stock0.2", "", {})], "TWStock", "2330", True),
    # the placeholder must stand for at least one character
    (set(), [("/topic/stock0.", "2330", {})], "TWStock", "2330", False),
    ({"/topic/stock0.2330"}, [], "TWStock", 2330, False),
])
def test_permission_rule(q, permissions, exact, wild, market, symbol, allowed):
    permissions[0].update(exact)
    permissions[1].extend(wild)
    assert q.is_symbol_allowed(getattr(q.QuoteData.MarketType, market), symbol) is allowed


# ---- k-bar polling of the static-data base -------------------------------

def test_kbar_subscription_polls_and_delivers_new_bars(q, svc, static_client, monkeypatch):
    bar = {"open": 1, "high": 2, "low": 1, "close": 2, "volume": 5, "avgPrice": 1.5, "daySum": 10,
           "date": "20240105", "hhmm": "0901"}
    later = dict(bar, hhmm="0902")
    svc.route("GET", "/api/stock/mk/2330", responses=[Response(json=[bar]), Response(json=[bar, later])])
    client = static_client(q.TWStockStaticDataClient, svc.url, interval=0.05)
    got = []
    client._BasicQuote.set_callback("KBar", got.append)
    assert client._subscribe_kbar(q.QuoteData.MarketType.TWStock, "2330", 7) is False
    assert client._subscribe_kbar(q.QuoteData.MarketType.TWStock, "2330", 1) is True
    deadline = time.monotonic() + 5
    while len(got) < 2 and time.monotonic() < deadline:
        time.sleep(0.02)
    assert [r.datetime for r in got[:2]] == ["202401050901", "202401050902"]
    assert client.get_kbar_subscriptions() == ["2330:1"]
    assert client._unsubscribe_kbar(q.QuoteData.MarketType.TWStock, "2330", 1) is True
    client._kbar_thread.join(timeout=2)
    assert not client._kbar_thread.is_alive()
    assert len(got) == 2


def test_kbar_resubscribe_while_a_poll_is_in_flight_keeps_polling(q, svc, static_client):
    # Changing a bar size is an unsubscribe then a subscribe; the old poller may
    # still be waiting on its request and must neither swallow the new
    # subscription nor deliver for the one just dropped.
    bar = {"open": 1, "high": 2, "low": 1, "close": 2, "volume": 5, "avgPrice": 1.5, "daySum": 10,
           "date": "20240105", "hhmm": "0901"}
    slow = Response(json=[bar], delay=0.6)
    svc.route("GET", "/api/stock/mk/2330", responses=[slow, Response(json=[bar])])
    client = static_client(q.TWStockStaticDataClient, svc.url, interval=0.05)
    got = []
    client._BasicQuote.set_callback("KBar", got.append)
    TW = q.QuoteData.MarketType.TWStock
    assert client._subscribe_kbar(TW, "2330", 1) is True
    deadline = time.monotonic() + 5
    while not svc.requests and time.monotonic() < deadline:
        time.sleep(0.01)
    first = client._kbar_thread
    assert client._unsubscribe_kbar(TW, "2330", 1) is True
    assert client._subscribe_kbar(TW, "2330", 5) is True
    first.join(timeout=3)
    assert client._kbar_thread is not first and client._kbar_thread.is_alive()
    while (len(svc.requests) < 2 or not got) and time.monotonic() < deadline:
        time.sleep(0.02)
    time.sleep(0.2)
    assert [r.datetime for r in got] == ["202401050901"]     # the new poller's bar only
    assert client.get_kbar_subscriptions() == ["2330:5"]
    client._unsubscribeAll()
    client._kbar_thread.join(timeout=2)


@pytest.mark.parametrize("symbol", ["", ".", "..", "  "])
def test_kbar_symbol_that_cannot_name_the_request_is_refused(q, static_client, md_log, symbol):
    client = static_client(q.TWStockStaticDataClient, "https://127.0.0.1:9", interval=0.05)
    with pytest.raises(ValueError, match="cannot be subscribed"):
        client._subscribe_kbar(q.QuoteData.MarketType.TWStock, symbol, 1)
    assert client.get_kbar_subscriptions() == [] and client._kbar_thread is None
    assert "cannot be subscribed" in md_log("WARNING")[-1]


def test_kbar_poller_outlives_an_entry_that_fails(q, static_client, md_log):
    bar = {"open": 1, "high": 2, "low": 1, "close": 2, "volume": 5, "avgPrice": 1.5, "daySum": 10,
           "date": "20240105", "hhmm": "0901"}
    polls = []

    def transport(url, timeout, headers, params, verify):
        polls.append(url)
        if url.endswith("/BAD"):
            raise RuntimeError("broken exchange")
        return 200, "OK", json.dumps([dict(bar, hhmm="%04d" % (901 + len(polls)))]).encode()
    client = static_client(q.TWStockStaticDataClient, "https://127.0.0.1:9", interval=0.02)
    client._transport = transport
    got = []
    client._BasicQuote.set_callback("KBar", got.append)
    TW = q.QuoteData.MarketType.TWStock
    client._subscribe_kbar(TW, "BAD", 1)
    client._subscribe_kbar(TW, "2330", 1)
    poller = client._kbar_thread
    deadline = time.monotonic() + 5
    while len(got) < 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    assert client._kbar_thread is poller and poller.is_alive()
    client._unsubscribeAll()
    poller.join(2)
    assert len(got) >= 3 and {r.symbol for r in got} == {"2330"}
    assert sum(url.endswith("/BAD") for url in polls) >= 3
    failures = [line for line in md_log("ERROR") if "k-bar poll of 'BAD' failed: RuntimeError" in line]
    assert len(failures) == 1



def test_kbar_handler_failure_is_logged_once_per_entry(q, static_client, md_log):
    # every bar of every poll breaks the handler: one ERROR line, and the poller goes on
    polls = []

    def transport(url, timeout, headers, params, verify):
        polls.append(url)
        return 200, "OK", json.dumps([{"date": "20240105", "hhmm": "%04d" % (900 + len(polls) * 10 + i),
                                       "open": "not a price"} for i in range(5)]).encode()
    client = static_client(q.TWStockStaticDataClient, "https://127.0.0.1:9", interval=0.02)
    client._transport = transport
    client._kbar_handlers = {"qtKBar": "_broken"}
    client._broken = lambda symbol, minute, bar: float(bar["open"])
    client._subscribe_kbar(q.QuoteData.MarketType.TWStock, "2330", 1)
    poller = client._kbar_thread
    deadline = time.monotonic() + 5
    while len(polls) < 3 and time.monotonic() < deadline:
        time.sleep(0.01)
    client._unsubscribeAll()
    poller.join(2)
    assert len(polls) >= 3
    failures = [line for line in md_log("ERROR") if "k-bar handler failed for '2330'" in line]
    assert len(failures) == 1 and "ValueError" in failures[0]

def test_file_logging_is_owner_only(q, tmp_path, monkeypatch):
    monkeypatch.setenv("TARSEL_MD_LOG_DIR", str(tmp_path))
    from tarsel import md_logger
    path = md_logger.set_file_logging(True, "tarsel.md.test")
    try:
        md_logger.write_log(q.LoggingType.WARNING, "hello", "tarsel.md.test")
    finally:
        md_logger.set_file_logging(False, "tarsel.md.test")
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o600
    assert "hello" in open(path, encoding="utf-8").read()
