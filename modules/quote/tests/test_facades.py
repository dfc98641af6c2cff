"""The market facades against recording stand-ins of their two clients:
construction (routing of the arguments, contracts, version maps), the stream
and k-bar subscription forwarders and unsubscribeAll."""
import pytest

from testing.quote_facades import CallLog, Endpoints, install_clients
from testing.typed_args import NOT_STR, StrSub, incorrect_type

MARKETS = {
    # class: (market, ws attribute, rest attribute, kbar topic, tick topic)
    "TWStockQuote": ("TWStock", "TW_STOCK_WS", "TW_STOCK_REST", "/api/stock/mk/", "/api/v2/stock/matchDetails/"),
    "TWFutureQuote": ("TWFuture", "TW_FUTURE_WS", "TW_FUTURE_REST", "/api/stock/lastTradeOhlc/F/",
                      "/api/stock/lastSaleDetails/"),
    "USStockQuote": ("USStock", "US_STOCK_WS", "US_STOCK_REST", "/api/stock/lastTradeOhlc/F/",
                     "/api/stock/lastSaleDetails/"),
}


@pytest.fixture
def log(q, monkeypatch):
    calls = CallLog()
    install_clients(q, monkeypatch, calls)
    monkeypatch.setattr(q, "KIV_URL", Endpoints("kiv"))
    return calls


@pytest.fixture
def session():
    return object()


def build(q, name, session, **kw):
    kw.setdefault("api_id", "api-1")
    return getattr(q, name)(session, **kw)


# ---- construction -------------------------------------------------------------

@pytest.mark.parametrize("name", sorted(MARKETS))
def test_construction_routes_arguments_to_base_and_clients(q, log, session, name):
    market, ws, rest, kbar_topic, tick_topic = MARKETS[name]
    log.results[("static", "get_contracts")] = {"2330": "contract"}
    facade = getattr(q, name)(session, "api-9", 0, "async", 55, "reconnect", "show", "zh")
    market_member = getattr(q.QuoteData.MarketType, market)
    assert facade._market is market_member
    assert (facade._api_id, facade._show_api_id_in_log, facade._locale) == ("api-9", "show", "zh")

    (stream,) = log.of("stream", "__init__")
    assert list(stream[3]) == ["QuoteCallback", "url", "auth", "api_id", "use_async_handler", "max_queue_size",
                               "auto_reconnect_when_disconnected", "show_api_id_in_log"]
    assert stream[3] == {"QuoteCallback": facade, "url": getattr(q.KIV_URL, ws), "auth": session,
                         "api_id": "api-9", "use_async_handler": "async", "max_queue_size": 55,
                         "auto_reconnect_when_disconnected": "reconnect", "show_api_id_in_log": "show"}
    (static,) = log.of("static", "__init__")
    assert list(static[3]) == ["market_type", "QuoteCallback", "auth", "base_url", "kbar_topic", "tick_topic",
                               "use_ssl_verify"]
    assert static[3] == {"market_type": market_member, "QuoteCallback": facade, "auth": session,
                         "base_url": getattr(q.KIV_URL, rest), "kbar_topic": kbar_topic, "tick_topic": tick_topic,
                         "use_ssl_verify": 0}
    assert static[3]["use_ssl_verify"] is 0  # passed on unchanged, not made a bool

    contracts = getattr(facade, "_%s__Contracts" % name)
    if name == "TWStockQuote":
        assert log.of("static", "get_contracts") == [("static", "get_contracts", (), {})]
        assert contracts == {"2330": "contract"}
    else:
        assert log.of("static", "get_contracts") == []
        assert contracts is None
    assert [c[1] for c in log.calls][:2] == ["__init__", "__init__"]
    assert (facade._marketdata_client.who, facade._static_data_client.who) == ("stream", "static")


def test_version_maps(q, log, session):
    QD = q.QuoteData
    v0, v1 = QD.QuoteVersion.v0, QD.QuoteVersion.v1
    expected = {
        "TWStockQuote": ("Stock", True, True),
        "TWFutureQuote": ("Future", True, False),
        "USStockQuote": ("USStock", False, False),
    }
    for name, (suffix, bidask_v1, has_index) in expected.items():
        facade = build(q, name, session)
        maps = {kind: getattr(facade, "_BasicQuote__cb_%s_version_map" % kind.lower())
                for kind in ("Tick", "BidAsk", "All", "Index", "KBar")}
        for kind in ("Tick", "BidAsk", "All"):
            versions = (v0, v1) if kind != "BidAsk" or bidask_v1 else (v0,)
            assert maps[kind] == {v: (getattr(QD, "%s_%s_%s" % (kind, suffix, v.value)), "_on_cb_%s_%s" % (kind, v.value))
                                  for v in versions}, (name, kind)
        assert maps["KBar"] == {v0: (getattr(QD, "KBar_%s_v0" % suffix), "_on_cb_KBar_v0")}
        # the futures and US facades leave the base's (empty) index map alone
        assert maps["Index"] == ({v0: (QD.Index_Stock_v0, "_on_cb_Index_v0")} if has_index else {})
        assert all(type(pair[1]) is str for m in maps.values() for pair in m.values())


@pytest.mark.parametrize("name", sorted(MARKETS))
def test_defaults(q, log, session, name):
    init = getattr(q, name).__init__
    assert init.__defaults__ == (True, True, q.DEFAULT_QUEUE_SIZE, True, False, "en")
    build(q, name, session)
    (stream,) = log.of("stream", "__init__")
    assert stream[3]["max_queue_size"] == q.DEFAULT_QUEUE_SIZE


CONSTRUCTOR_REFUSALS = [
    ({"api_id": None}, "api_id", "str", "NoneType"),
    ({"api_id": StrSub("x")}, "api_id", "str", "StrSub"),
    ({"max_queue_size": True}, "max_queue_size", "int", "bool"),
    ({"max_queue_size": None}, "max_queue_size", "int", "NoneType"),
    ({"max_queue_size": 10.0}, "max_queue_size", "int", "float"),
    ({"locale": None}, "locale", "str", "NoneType"),
    # checked in order: api_id, then max_queue_size, then locale
    ({"api_id": None, "max_queue_size": True, "locale": None}, "api_id", "str", "NoneType"),
    ({"max_queue_size": "5", "locale": None}, "max_queue_size", "int", "str"),
]


@pytest.mark.parametrize("name", sorted(MARKETS))
@pytest.mark.parametrize("kw, param, expected, got", CONSTRUCTOR_REFUSALS)
def test_constructor_refuses_wrong_types_before_building_anything(q, log, session, name, kw, param, expected, got):
    with pytest.raises(TypeError) as err:
        build(q, name, session, **kw)
    assert str(err.value) == incorrect_type(param, got, expected)
    assert log.calls == []


def test_constructor_without_endpoints_raises_attribute_error(q, log, session, monkeypatch):
    monkeypatch.setattr(q, "KIV_URL", None)
    for name in MARKETS:
        with pytest.raises(AttributeError):
            build(q, name, session)


def test_failures_of_clients_and_contracts_pass_unchanged(q, log, session):
    log.fail[("static", "get_contracts")] = RuntimeError("table fetch")
    with pytest.raises(RuntimeError, match="table fetch"):
        build(q, "TWStockQuote", session)
    log.fail = {("static", "__init__"): TypeError("base_url")}
    with pytest.raises(TypeError, match="base_url"):
        build(q, "USStockQuote", session)


# ---- stream subscriptions ---------------------------------------------------------

def _qt(q, name):
    return getattr(q.QuoteData.QuoteType, name)


STREAM_METHODS = [
    # (class, method, operation, quote type, has is_odd)
    (cls, prefix + "_" + kind, op, qt, cls == "TWStockQuote" and kind != "index")
    for cls in ("TWStockQuote", "TWFutureQuote", "USStockQuote")
    for prefix, op in (("subscribe", "_subscribe"), ("unsubscribe", "_unsubscribe"))
    for kind, qt in (("tick", "qtTick"), ("bidask", "qtBidAsk"), ("all", "qtAll"), ("index", "qtIndex"))
    if kind != "index" or cls == "TWStockQuote"
]


@pytest.mark.parametrize("cls, method, op, qt, has_odd", STREAM_METHODS)
def test_stream_methods_forward_to_the_streaming_client(q, log, session, cls, method, op, qt, has_odd):
    facade = build(q, cls, session)
    fn = getattr(facade, method)
    v0, v1 = q.QuoteData.QuoteVersion.v0, q.QuoteData.QuoteVersion.v1
    log.clear()
    log.results[("stream", op)] = "dropped"
    assert fn("2330") is None
    if has_odd:
        assert fn("2330", 1) is None
        assert fn(symbol="2330", is_odd=2, version=v1) is None
        expected = [(_qt(q, qt), "2330", 0, v0), (_qt(q, qt), "2330", 1, v0), (_qt(q, qt), "2330", 2, v1)]
        assert getattr(type(facade), method).__defaults__ == (0, v0)
    else:
        assert fn("TXFA4", v1) is None           # the version comes second
        expected = [(_qt(q, qt), "2330", 0, v0), (_qt(q, qt), "TXFA4", 0, v1)]
        assert getattr(type(facade), method).__defaults__ == (v0,)
    assert [c[2] for c in log.calls] == expected
    assert all(c[:2] == ("stream", op) and c[3] == {} for c in log.calls)
    assert getattr(type(facade), method).__kwdefaults__ is None


@pytest.mark.parametrize("cls, method, op, qt, has_odd", STREAM_METHODS)
def test_stream_methods_refuse_wrong_types_without_calling_the_client(q, log, session, cls, method, op, qt, has_odd):
    fn = getattr(build(q, cls, session), method)
    log.clear()
    for value, got in NOT_STR:
        with pytest.raises(TypeError) as err:
            fn(value)
        assert str(err.value) == incorrect_type("symbol", got)
    if has_odd:
        for value, got in ((True, "bool"), (1.0, "float"), ("1", "str"), (None, "NoneType")):
            with pytest.raises(TypeError) as err:
                fn("2330", value)
            assert str(err.value) == incorrect_type("is_odd", got, "int")
        with pytest.raises(TypeError) as err:
            fn(None, True)                        # the symbol is checked first
        assert "'symbol'" in str(err.value)
    for args, kwargs in (((), {}), (("a", 0, None, 1) if has_odd else ("a", None, 1), {}),
                         (("a",), {"symbol": "b"}), (("a",), {"market": 1})):
        with pytest.raises(TypeError):
            fn(*args, **kwargs)
    assert log.calls == []


def test_streaming_client_errors_pass_unchanged(q, log, session):
    facade = build(q, "TWStockQuote", session)
    log.fail[("stream", "_subscribe")] = ValueError("symbol cannot be empty or whitespace")
    with pytest.raises(ValueError, match="^symbol cannot be empty or whitespace$"):
        facade.subscribe_tick("  ")


def test_index_methods_only_on_taiwan_stocks(q):
    assert hasattr(q.TWStockQuote, "subscribe_index") and hasattr(q.TWStockQuote, "unsubscribe_index")
    for name in ("TWFutureQuote", "USStockQuote"):
        assert not hasattr(getattr(q, name), "subscribe_index")
        assert not hasattr(getattr(q, name), "unsubscribe_index")


# ---- k-bar subscriptions ----------------------------------------------------------

KBAR_METHODS = [(cls, method, op) for cls in sorted(MARKETS)
                for method, op in (("subscribe_kbar", "_subscribe_kbar"), ("unsubscribe_kbar", "_unsubscribe_kbar"))]


@pytest.mark.parametrize("cls, method, op", KBAR_METHODS)
def test_kbar_methods_forward_to_the_static_client(q, log, session, cls, method, op):
    facade = build(q, cls, session)
    fn = getattr(facade, method)
    market = getattr(q.QuoteData.MarketType, MARKETS[cls][0])
    log.clear()
    log.results[("static", op)] = True
    assert fn("aapl", 5) is None                               # no case change, size not checked here
    assert fn("2330", minute=3, version=q.QuoteData.QuoteVersion.v1) is None
    assert fn("2330", 1, object()) is None                     # the version is not used
    assert log.calls == [("static", op, (market, "aapl", 5), {}), ("static", op, (market, "2330", 3), {}),
                         ("static", op, (market, "2330", 1), {})]
    assert getattr(type(facade), method).__defaults__ == (q.QuoteData.QuoteVersion.v0,)
    log.clear()
    for args, param, expected, got in ((("2330", True), "minute", "int", "bool"),
                                       (("2330", 5.0), "minute", "int", "float"),
                                       (("2330", "5"), "minute", "int", "str"),
                                       ((None, None), "symbol", "str", "NoneType")):
        with pytest.raises(TypeError) as err:
            fn(*args)
        assert str(err.value) == incorrect_type(param, got, expected)
    with pytest.raises(TypeError):
        fn("2330")
    assert log.calls == []
    log.fail[("static", op)] = RuntimeError("client failed")
    with pytest.raises(RuntimeError, match="client failed"):
        fn("2330", 1)


# ---- unsubscribeAll -----------------------------------------------------------------

@pytest.mark.parametrize("name", sorted(MARKETS))
def test_unsubscribe_everything_streams_first_then_kbars(q, log, session, name):
    facade = build(q, name, session)
    log.clear()
    assert facade.unsubscribeAll() is None
    assert [(c[0], c[1], c[2]) for c in log.calls] == [("stream", "_unsubscribeAll", ()),
                                                       ("static", "_unsubscribeAll", ())]
    with pytest.raises(TypeError):
        facade.unsubscribeAll(1)
    log.clear()
    log.fail[("stream", "_unsubscribeAll")] = RuntimeError("socket")
    with pytest.raises(RuntimeError):
        facade.unsubscribeAll()
    assert log.of("static") == []
