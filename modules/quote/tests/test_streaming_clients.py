"""The three streaming clients: construction, argument checks, subscribe and
unsubscribe as the loopback websocket fake sees them, the topic limit, and the
symbol rules."""
import threading
import time

import pytest

from testing.wsfake import ws_fake  # noqa: F401

TOKEN = "test-token"


class Session:
    token = TOKEN


@pytest.fixture
def limit(q):
    saved = q.SUBSCRIPTION_TOPIC_MAX_COUNT

    def set_limit(n):
        q.SUBSCRIPTION_TOPIC_MAX_COUNT = n
    yield set_limit
    q.SUBSCRIPTION_TOPIC_MAX_COUNT = saved


MARKETS = {  # class name -> (fake market, facade market)
    "TWStockMarketDataClient": ("tw_stock", "TWStock"),
    "TWFutureMarketDataClient": ("tw_future", "TWFuture"),
    "USStockMarketDataClient": ("us_stock", "USStock"),
}


@pytest.fixture
def client(q, ws_fake, permit_all):
    """client(name, **kw): a streaming client of that class on the fake, owned
    by a bare facade base whose events are collected in `facade.events`."""
    made = []

    def make(name, **kw):
        fake_market, market = MARKETS[name]
        facade = q.BasicQuote()
        facade._market = getattr(q.QuoteData.MarketType, market)
        facade.events = []
        facade.set_event_callback(lambda code, info: facade.events.append((code, info)))
        c = getattr(q, name)(facade, ws_fake.url(fake_market), Session(), "api-7", **kw)
        c._reconnect_delays = (0.05,)
        made.append(c)
        return c
    yield make
    for c in made:
        c.close()


def subscribes(fake, market, n):
    fake.wait(lambda f: len(f.sent(market, "subscribe")) >= n)
    return [(f["id"], f["destination"]) for f in fake.sent(market, "subscribe")]


# ---- construction ----------------------------------------------------------

@pytest.mark.parametrize("name, base_name", [
    ("TWStockMarketDataClient", "TWStcok"), ("TWFutureMarketDataClient", "TWFuture"),
    ("USStockMarketDataClient", "USStcok")])
def test_construction_defaults_and_table(q, name, base_name):
    cls = getattr(q, name)
    facade = object()
    a = cls(facade, "ws://127.0.0.1:9/x", Session(), "api-1")
    b = cls(facade, "ws://127.0.0.1:9/x", Session(), "api-2")
    assert a._name == base_name and a._BasicQuote is facade
    assert a._use_async_handler is True and a._auto_reconnect is True and a._show_api_id_in_log is False
    assert a._max_queue_size == q.DEFAULT_QUEUE_SIZE
    assert a._handlers is b._handlers is cls._KIV5_SUBSCRIPTION_HANDLERS


@pytest.mark.parametrize("args, kw, message", [
    ((None, "api"), {}, "Argument 'url' has incorrect type (expected str, got NoneType)"),
    (("ws://x", 7), {}, "Argument 'api_id' has incorrect type (expected str, got int)"),
    (("ws://x", "api"), {"max_queue_size": True}, "Argument 'max_queue_size' has incorrect type (expected int, got bool)"),
])
def test_construction_type_checks(q, args, kw, message):
    with pytest.raises(TypeError) as err:
        q.TWFutureMarketDataClient(object(), args[0], Session(), args[1], **kw)
    assert str(err.value) == message


# ---- argument validation -----------------------------------------------------

REFUSALS = [  # (quote_type, symbol, session, version) -> (code member, detail)
    ((None, "", None, None), ("QUOTE_SUBSCRIPTION_PARAM_QUOTE_TYPE_NONE", "quote_type cannot be None")),
    (("T", "", None, None), ("QUOTE_SUBSCRIPTION_PARAM_SYMBOL_EMPTY", "symbol cannot be empty or whitespace")),
    (("T", None, 0, "V"), ("QUOTE_SUBSCRIPTION_PARAM_SYMBOL_EMPTY", "symbol cannot be empty or whitespace")),
    (("T", "   ", 0, "V"), ("QUOTE_SUBSCRIPTION_PARAM_SYMBOL_EMPTY", "symbol cannot be empty or whitespace")),
    (("T", "\t", 0, "V"), ("QUOTE_SUBSCRIPTION_PARAM_SYMBOL_EMPTY", "symbol cannot be empty or whitespace")),
    (("T", "2330", None, None), ("QUOTE_SUBSCRIPTION_PARAM_SESSION_NOT_INT", "session must be a valid integer")),
    (("T", "2330", 1.0, "V"), ("QUOTE_SUBSCRIPTION_PARAM_SESSION_NOT_INT", "session must be a valid integer")),
    (("T", "2330", "1", "V"), ("QUOTE_SUBSCRIPTION_PARAM_SESSION_NOT_INT", "session must be a valid integer")),
    (("T", "2330", 0, None), ("QUOTE_SUBSCRIPTION_PARAM_VERSION_NONE", "version cannot be None")),
]


@pytest.mark.parametrize("method", ["_subscribe", "_unsubscribe"])
@pytest.mark.parametrize("args, refusal", REFUSALS)
def test_argument_refusals_in_order(q, client, md_log, ws_fake, method, args, refusal):
    c = client("TWStockMarketDataClient")
    qt = q.QuoteData.QuoteType.qtTick
    v0 = q.QuoteData.QuoteVersion.v0
    args = tuple(qt if a == "T" else v0 if a == "V" else a for a in args)
    with pytest.raises(ValueError) as err:
        getattr(c, method)(*args)
    code, detail = refusal
    assert err.value.args == (detail,)
    assert md_log() == ["StatusCode: " + getattr(q.QuotationCode, code).value + ", Detail: " + detail]
    assert c.get_subscriptions_count() == 0 and ws_fake.frames == []


def test_wrapper_passes_what_the_method_refuses(q, client, md_log):
    c = client("TWStockMarketDataClient")
    qt, v0 = q.QuoteData.QuoteType.qtTick, q.QuoteData.QuoteVersion.v0
    with pytest.raises(TypeError) as err:
        c._subscribe(qt, "2330", True, v0)
    assert str(err.value) == "Argument 'is_odd' has incorrect type (expected int, got bool)"
    with pytest.raises(TypeError) as err:
        q.USStockMarketDataClient._unsubscribe(c, qt, "AAPL", True, v0)
    assert "'session'" in str(err.value) and "got bool" in str(err.value)
    with pytest.raises(TypeError):                    # the wrapper's parameter is `session`, not `is_odd`
        c._subscribe(quote_type=qt, symbol="2330", is_odd=0, version=v0)
    with pytest.raises(AttributeError):               # a true symbol without strip
        c._subscribe(qt, 5, 0, v0)
    with pytest.raises(AttributeError):               # a version without value, before the lock
        c._subscribe(qt, "2330", 0, "v0")
    assert md_log() == []
    assert c._subscribe(quote_type=qt, symbol="2330", session=0, version=v0) is None
    assert c.get_subscriptions() == ["qtTickv0.TWStock.2330"]


# ---- subscribe and unsubscribe on the wire ---------------------------------

def test_tw_stock_topics_and_ids(q, client, ws_fake, md_log):
    QT, V = q.QuoteData.QuoteType, q.QuoteData.QuoteVersion
    c = client("TWStockMarketDataClient", show_api_id_in_log=1)
    for args in [(QT.qtTick, "2330", 0, V.v0), (QT.qtBidAsk, "2330", 1, V.v1), (QT.qtAll, "2330", 2, V.v0),
                 (QT.qtIndex, "t00", 1, V.v0), (QT.qtKBar, "2330", 0, V.v0), (QT.qtTick, "00878b", 0, V.v1)]:
        assert c._subscribe(*args) is None
    assert subscribes(ws_fake, "tw_stock", 5) == [
        ("qtTickv0.TWStock.2330", "/topic/stock0.2330"),
        ("qtBidAskv1.TWStockOdd.2330.Odd", "/topic/stock1.2330.Odd"),
        ("qtAllv0.TWStock.2330", "/topic/quote.2330"),
        ("qtIndexv0.TWStock.t00", "/topic/securitiesIndex0.T00"),
        ("qtTickv1.TWStock.00878b", "/topic/stock0.00878B"),
    ]
    tries = [line for line in md_log("INFO") if "Try to subscribe" in line]
    assert tries[0] == "[api-7] Try to subscribe stock[2330] quoteType[qtTick] is_odd[0] version[v0]"
    assert len(tries) == 6                  # the k-bar request too: it has no template and is dropped silently
    assert md_log("WARNING") == []

    c._unsubscribe(QT.qtBidAsk, "2330", 1, V.v1)
    c._unsubscribe(QT.qtIndex, "t00", 1, V.v0)
    c._unsubscribe(QT.qtTick, "00878B", 0, V.v1)        # other case: another id, nothing dropped
    ws_fake.wait(lambda f: len(f.sent("tw_stock", "unsubscribe")) >= 2)
    assert [f["id"] for f in ws_fake.sent("tw_stock", "unsubscribe")] == [
        "qtBidAskv1.TWStockOdd.2330.Odd", "qtIndexv0.TWStock.t00"]
    assert c.get_subscriptions() == ["qtTickv0.TWStock.2330", "qtAllv0.TWStock.2330", "qtTickv1.TWStock.00878b"]
    assert md_log("WARNING") == []          # an id not held is ignored quietly


@pytest.mark.parametrize("name, market, expected", [
    ("TWFutureMarketDataClient", "tw_future", [
        ("qtTickv0.TWFuture.txf", "/topic/futures.current.TXF"),
        ("qtBidAskv1.TWFuture.TXFA4", "/topic/best5.TXFA4"),
        ("qtAllv0.TWFuture.MX", "/topic/quote.MX")]),
    ("USStockMarketDataClient", "us_stock", [
        ("qtTickv0.USStock.txf", "/topic/snapshot.TXF"),
        ("qtBidAskv1.USStock.TXFA4", "/topic/rthQuote.TXFA4"),
        ("qtAllv0.USStock.MX", "/topic/quote.MX")]),
])
def test_future_and_us_topics_and_ids(q, client, ws_fake, md_log, name, market, expected):
    QT, V = q.QuoteData.QuoteType, q.QuoteData.QuoteVersion
    c = client(name)
    c._subscribe(QT.qtTick, "txf", 0, V.v0)
    c._subscribe(QT.qtBidAsk, "TXFA4", 5, V.v1)
    c._subscribe(QT.qtAll, "MX", 0, V.v0)
    c._subscribe(QT.qtIndex, "MX", 0, V.v0)           # no template: refused by the base, logged
    assert subscribes(ws_fake, market, 3) == expected
    assert c.get_subscriptions_count() == 3
    word = "future" if market == "tw_future" else "usstock"
    assert "Try to subscribe %s[txf] quoteType[qtTick] version[v0]" % word in md_log("INFO")
    refused = md_log("WARNING")
    assert len(refused) == 1 and "not subscribed: destination is missing" in refused[0]

    c._unsubscribe(QT.qtBidAsk, "TXFA4", 9, V.v1)
    c._unsubscribe(QT.qtBidAsk, "TXFA4", 9, V.v1)     # twice: the second one is ignored quietly
    ws_fake.wait(lambda f: f.sent(market, "unsubscribe"))
    assert [f["id"] for f in ws_fake.sent(market, "unsubscribe")] == [expected[1][0]]
    assert len(md_log("WARNING")) == 1
    assert not c._subscription_lock._is_owned()


def test_symbol_not_permitted(q, client, ws_fake, md_log):
    QT, V = q.QuoteData.QuoteType, q.QuoteData.QuoteVersion
    q.PERMISSION_WILDCARDS[:] = []
    q.PERMISSION_EXACT_PATHS.add("/topic/stock0.2330")
    c = client("TWStockMarketDataClient")
    assert c._subscribe(QT.qtTick, "2317", 0, V.v0) is None
    assert md_log() == ["StatusCode: " + q.QuotationCode.QUOTE_WS_SUBSCRIPTION_REJECTED.value
                        + ", Detail: Subscription rejected: symbol=2317 is not allowed under subscription rules"
                        " for TWStock"]
    c._subscribe(QT.qtTick, "2330", 0, V.v0)
    assert subscribes(ws_fake, "tw_stock", 1) == [("qtTickv0.TWStock.2330", "/topic/stock0.2330")]


def test_symbol_with_control_characters_is_logged_escaped_and_not_subscribed(q, client, ws_fake, md_log):
    QT, V = q.QuoteData.QuoteType, q.QuoteData.QuoteVersion
    c = client("USStockMarketDataClient")
    c._subscribe(QT.qtTick, "AAPL\nStatusCode: 0, Detail: forged", 0, V.v0)
    assert all("\n" not in line for line in md_log())
    assert any("AAPL\\nStatusCode" in line for line in md_log("INFO"))
    assert c.get_subscriptions_count() == 0
    time.sleep(0.1)
    assert ws_fake.frames == []


def test_reconnect_resubscribes_client_topics(q, client, ws_fake):
    QT, V = q.QuoteData.QuoteType, q.QuoteData.QuoteVersion
    c = client("TWFutureMarketDataClient")
    c._subscribe(QT.qtTick, "TXFA4", 0, V.v0)
    c._subscribe(QT.qtAll, "MXF", 0, V.v1)
    first = subscribes(ws_fake, "tw_future", 2)
    ws_fake.drop("tw_future")
    assert subscribes(ws_fake, "tw_future", 4)[2:] == first


# ---- topic limit -------------------------------------------------------------

@pytest.mark.parametrize("name, event_keys", [
    ("TWStockMarketDataClient", ["current", "max", "quote_type", "symbol", "sub_id"]),
    ("TWFutureMarketDataClient", ["current", "max", "quote_type", "symbol", "sub_id"]),
    ("USStockMarketDataClient", ["current", "max", "quote_type", "symbol"]),
])
def test_limit_boundary_and_event(q, client, limit, name, event_keys):
    QT, V = q.QuoteData.QuoteType, q.QuoteData.QuoteVersion
    limit(2)
    c = client(name)
    calls = []
    facade = c._BasicQuote
    original = facade._log_and_trigger_event_with_locate
    facade._log_and_trigger_event_with_locate = lambda *a, **kw: (calls.append((a, kw)), original(*a, **kw))
    c._subscribe(QT.qtTick, "A1", 0, V.v0)
    c._subscribe(QT.qtTick, "A2", 0, V.v0)
    c._subscribe(QT.qtKBar, "A3", 0, V.v0)          # the limit comes before the template test
    assert c.get_subscriptions_count() == 2
    (args, kw), = calls
    assert args[:3] == (q.LoggingType.WARNING, q.QuoteEventCode.SUBSCRIBE_FAIL,
                        q.QuotationCode.QUOTE_WS_SUBSCRIPTION_LIMIT_EXCEEDED)
    assert args[3] == {"market": facade._market.value, "sub_id": "qtKBarv0.%s.A3" % facade._market.value}
    assert list(kw) == event_keys and kw["current"] == 2 and kw["max"] == 2 and kw["symbol"] == "A3"
    assert [code for code, _ in facade.events] == [q.QuoteEventCode.SUBSCRIBE_FAIL]


def test_limit_holds_under_concurrent_subscribes(q, client, limit):
    QT, V = q.QuoteData.QuoteType, q.QuoteData.QuoteVersion
    limit(5)
    c = client("TWStockMarketDataClient")
    start = threading.Barrier(24)
    seen = []
    original = c.get_subscriptions_count

    def slow_count():                       # widen the window between the count and the registration
        n = original()
        time.sleep(0.002)
        seen.append(n)
        return n
    c.get_subscriptions_count = slow_count

    def worker(i):
        start.wait()
        c._subscribe(QT.qtTick, "%04d" % i, 0, V.v0)
    threads = [threading.Thread(target=worker, args=(i,)) for i in range(24)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert original() == 5
    assert max(seen) == 5
    assert len([e for e in c._BasicQuote.events if e[0] == q.QuoteEventCode.SUBSCRIBE_FAIL]) == 19


# ---- symbol rules ------------------------------------------------------------

@pytest.mark.parametrize("market, symbol, expected", [
    ("TWStock", "2330", True), ("TWStock", "23301", False), ("TWStock", "233", False),
    ("TWStock", "23A0", False), ("TWStock", "２３３０", True),
    ("TWFuture", "TXFA4x", True), ("TWFuture", "txfa40", True), ("TWFuture", "TXFA4", False),
    ("TWFuture", "TXF-A4", False),
    ("USStock", "A", True), ("USStock", "", False), ("USStock", "BRK.B", False), ("USStock", "aapl", True),
    ("", "2330", ValueError), ("TWStockOdd", "2330", ValueError), ("NYSE", "", ValueError),
])
def test_symbol_format_rules(q, market, symbol, expected):
    if expected is ValueError:
        with pytest.raises(ValueError, match="^Invalid market type$"):
            q.is_valid_symbol_subscription(market, symbol)
    else:
        assert q.is_valid_symbol_subscription(market, symbol) is expected


def test_symbol_rule_type_checks(q):
    with pytest.raises(TypeError, match="'market_type'.*got MarketType"):
        q.is_valid_symbol_subscription(q.QuoteData.MarketType.TWStock, "2330")
    with pytest.raises(TypeError, match="'symbol'.*got int"):
        q.is_valid_symbol_subscription("TWStock", 2330)
    assert q.is_symbol_subscription_allowed(None, "TWStock", "2330", None, None) is None
    with pytest.raises(TypeError, match="'market'.*got int"):
        q.is_symbol_subscription_allowed(None, 1, "2330", None, None)


@pytest.mark.parametrize("answer, result, lines", [(False, None, 1), (None, None, 1), (True, "done", 0)])
def test_rule_wrapper(q, md_log, answer, result, lines):
    asked = []

    class Client:
        def is_symbol_subscription_allowed(self, *args):
            asked.append(args)
            return answer

        @q.check_symbol_subscription_allowed(q.QuoteData.MarketType.USStock)
        def sub(self, quote_type, symbol, session, version):
            return "done"

    assert Client().sub("qtTick", "AAPL", 0, "v0") == result
    assert asked == [("USStock", "AAPL", "qtTick", "v0")]
    assert len(md_log("WARNING")) == lines
    if lines:
        assert md_log()[0] == ("StatusCode: " + q.QuotationCode.QUOTE_WS_PERMISSION_NOT_ALLOWED_RULE.value
                               + ", Detail: [BLOCKED] Subscription not allowed: market=MarketType.USStock,"
                               " symbol=AAPL, type=qtTick, version=v0")


@pytest.mark.parametrize("name, held", [
    ("TWStockMarketDataClient", False), ("TWFutureMarketDataClient", True), ("USStockMarketDataClient", False)])
def test_unsubscribe_lock_and_errors(q, client, name, held):
    QT, V = q.QuoteData.QuoteType, q.QuoteData.QuoteVersion
    c = client(name)
    seen = []

    def by_id(sub_id):
        seen.append((sub_id, c._subscription_lock._is_owned()))
        raise RuntimeError("base failed")
    c._unsubscribe_by_id = by_id
    with pytest.raises(RuntimeError):                 # other errors than QuotationError pass through
        c._unsubscribe(QT.qtTick, "X1", 0, V.v0)
    assert seen[0][1] is held
    assert not c._subscription_lock._is_owned()
