"""Module set-up: globals, imported names, the twelve classes with their
bases, tables, member order and defaults, and the static-data clients'
construction."""
import inspect

import pytest

from testing.typed_args import NOT_STR, incorrect_type


def test_globals_after_import(q):
    assert q.tarsel_quote_version == "1.0.2.2"
    assert q.KIV_URL is None
    assert q.SUBSCRIPTION_TOPIC_MAX_COUNT == 10


def test_imported_names_are_the_packages_own(q):
    from tarsel.quote_data import basic_quote, facadebase, quotedata, quotedata_facade, quote_status
    from tarsel import md_logger
    import time
    assert q.FBase is facadebase.FacadeBase
    assert q.QuoteData is quotedata.QuoteData
    assert q.QuoteDataFacade is quotedata_facade.QuoteDataFacade
    assert q.QuotationError is quote_status.QuotationError
    assert q.write_log is md_logger.write_log and q.LoggingType is md_logger.LoggingType
    assert q.time is time
    # every name of the wildcard import, used or not, is reachable on the module
    for name in basic_quote.__all__:
        assert getattr(q, name) is getattr(basic_quote, name), name
    # the permission collections are the very objects the check consults
    assert q.PERMISSION_EXACT_PATHS is basic_quote.PERMISSION_EXACT_PATHS
    assert q.PERMISSION_WILDCARDS is basic_quote.PERMISSION_WILDCARDS
    assert type(q.DEFAULT_QUEUE_SIZE) is int


def test_api_class_attributes(q):
    assert q.TarselQuoteAPI.QuoteData is q.QuoteDataFacade
    assert q.TarselQuoteAPI.QuotationCode is q.QuotationCode
    assert q.TarselQuoteAPI.QuoteEventCode is q.QuoteEventCode
    assert "_TarselQuoteAPI__set_record_log" in vars(q.TarselQuoteAPI)
    assert not hasattr(q.TarselQuoteAPI, "__set_record_log")


QT = "qtTick qtBidAsk qtAll qtIndex".split()

# class -> (base name, [(class attribute, expected value)], [members in order])
CLASSES = {
    "_KIVURL": ("object", [("__annotations__", [(k, "str") for k in ("TW_STOCK_WS", "TW_FUTURE_WS", "US_STOCK_WS",
                                                                     "TW_STOCK_REST", "TW_FUTURE_REST",
                                                                     "US_STOCK_REST")])], ["__init__"]),
    "TarselQuoteAPI": ("object", [("QuoteData", "QuoteDataFacade"), ("QuotationCode", "QuotationCode"),
                                  ("QuoteEventCode", "QuoteEventCode")], ["__init__", "unsubscribe_All", "get_subscriptions",
                                      "_TarselQuoteAPI__set_record_log", "start", "stop"]),
    "ContractDictProxy": ("object", [], ["__init__", "__getitem__", "__contains__", "keys", "items", "values"]),
    "TWStockStaticDataClient": ("StaticDataClient", [
        ("_KIV5_KBAR_SUBSCRIPTION_HANDLERS", {"qtKBar": "_on_kiv5_kbar_stock_v0"}),
        ("_KIV5_KBAR_SUPPORTED_MINUTES_LIST", [1, 3, 5, 15, 30, 60]),
    ], ["__init__", "_on_kiv5_kbar_stock_v0", "get_contracts"]),
    "USStockStaticDataClient": ("StaticDataClient", [
        ("_KIV5_KBAR_SUBSCRIPTION_HANDLERS", {"qtKBar": "_on_kiv5_kbar_USStk_v0"}),
        ("_KIV5_KBAR_SUPPORTED_MINUTES_LIST", [1]),
    ], ["__init__", "_on_kiv5_kbar_USStk_v0", "get_contracts"]),
    "TWFutureStaticDataClient": ("StaticDataClient", [
        ("_KIV5_KBAR_SUBSCRIPTION_HANDLERS", {"qtKBar": "_on_kiv5_kbar_future_v0"}),
        ("_KIV5_KBAR_SUPPORTED_MINUTES_LIST", [1]),
    ], ["__init__", "_on_kiv5_kbar_future_v0", "get_contracts"]),
    "TWStockMarketDataClient": ("MarketDataClient", [
        ("STOCK_ENDPOINTS", list(zip(QT, ["/topic/stock0.symbol", "/topic/stock1.symbol", "/topic/quote.symbol",
                                          "/topic/securitiesIndex0.symbol"]))),
        ("ODD_STOCK_ENDPOINTS", list(zip(QT, ["/topic/stock0.symbol.Odd", "/topic/stock1.symbol.Odd",
                                              "/topic/quote.symbol.Odd"]))),
        ("_KIV5_SUBSCRIPTION_HANDLERS", [
            ("qtTickv0", "_on_kiv5_trade_stock_v0"), ("qtTickv1", "_on_kiv5_trade_stock_v1"),
            ("qtBidAskv0", "_on_kiv5_orderbook_stock_v0"), ("qtBidAskv1", "_on_kiv5_orderbook_stock_v1"),
            ("qtAllv0", "_on_kiv5_quote_stock_v0"), ("qtAllv1", "_on_kiv5_quote_stock_v1"),
            ("qtIndexv0", "_on_kiv5_index_stock_v0"), ("qtKBar", "_on_kiv5_kbar_stock_v0")]),
    ], ["__init__", "_subscribe", "_unsubscribe",
        "_on_kiv5_trade_stock_v0", "_on_kiv5_trade_stock_v1", "_on_kiv5_orderbook_stock_v0",
        "_on_kiv5_orderbook_stock_v1", "_on_kiv5_quote_stock_v0", "_on_kiv5_quote_stock_v1",
        "_on_kiv5_index_stock_v0",
        "_process_kiv5_orderbook_stock_v0", "_process_kiv5_trade_stock_v0", "_process_kiv5_trade_stock_v1",
        "_process_kiv5_quote_stock_v0", "_process_kiv5_quote_stock_v1", "_process_kiv5_index_stock_v0"]),
    "USStockMarketDataClient": ("MarketDataClient", [
        ("_KIV5_SUBSCRIPTION_HANDLERS", [
            ("qtTickv0", "_on_kiv5_trade_USStk_v0"), ("qtTickv1", "_on_kiv5_trade_USStk_v1"),
            ("qtBidAskv0", "_on_kiv5_orderbook_USStk_v0"), ("qtAllv0", "_on_kiv5_quote_USStk_v0"),
            ("qtAllv1", "_on_kiv5_quote_USStk_v1"), ("qtIndex", "_on_kiv5_index_USStk_v0")]),
        ("US_STOCK_ENDPOINTS", list(zip(QT, ["/topic/snapshot.symbol", "/topic/rthQuote.symbol",
                                             "/topic/quote.symbol"]))),
    ], ["__init__", "_subscribe", "_unsubscribe",
        "_on_kiv5_trade_USStk_v0", "_on_kiv5_trade_USStk_v1", "_on_kiv5_orderbook_USStk_v0",
        "_on_kiv5_quote_USStk_v0", "_on_kiv5_quote_USStk_v1",
        "_process_kiv5_orderbook_USStk_v0", "_process_kiv5_trade_USStk_v0", "_process_kiv5_trade_USStk_v1",
        "_process_kiv5_quote_USStk_v0", "_process_kiv5_quote_USStk_v1"]),
    "TWFutureMarketDataClient": ("MarketDataClient", [
        ("_KIV5_SUBSCRIPTION_HANDLERS", [
            ("qtTickv0", "_on_kiv5_trade_future_v0"), ("qtTickv1", "_on_kiv5_trade_future_v1"),
            ("qtBidAskv0", "_on_kiv5_orderbook_future_v0"), ("qtBidAskv1", "_on_kiv5_orderbook_future_v1"),
            ("qtAllv0", "_on_kiv5_quote_future_v0"), ("qtAllv1", "_on_kiv5_quote_future_v1"),
            ("qtKBar", "_on_kiv5_kbar_future_v0"), ("qtIndex", "_on_kiv5_index_future_v0")]),
        ("FUTURE_ENDPOINTS", list(zip(QT, ["/topic/futures.symbol", "/topic/best5.symbol",
                                           "/topic/quote.symbol"]))),
    ], ["__init__", "_subscribe", "_unsubscribe",
        "_on_kiv5_trade_future_v0", "_on_kiv5_trade_future_v1", "_on_kiv5_orderbook_future_v0",
        "_on_kiv5_orderbook_future_v1", "_on_kiv5_quote_future_v0", "_on_kiv5_quote_future_v1",
        "_process_kiv5_orderbook_future_v0", "_process_kiv5_orderbook_future_v1",
        "_process_kiv5_trade_future_v0", "_process_kiv5_trade_future_v1",
        "_process_kiv5_quote_future_v0", "_process_kiv5_quote_future_v1"]),
    "TWStockQuote": ("BasicQuote", [], [
        "__init__", "Contracts", "subscribe_tick", "subscribe_bidask", "subscribe_all", "subscribe_index",
        "subscribe_kbar", "unsubscribe_tick", "unsubscribe_bidask", "unsubscribe_all", "unsubscribe_index",
        "unsubscribe_kbar", "unsubscribeAll", "recover_tick", "recover_kbar"]),
    "USStockQuote": ("BasicQuote", [], [
        "__init__", "Contracts", "subscribe_tick", "subscribe_bidask", "subscribe_all", "subscribe_kbar",
        "unsubscribe_tick", "unsubscribe_bidask", "unsubscribe_all", "unsubscribe_kbar", "unsubscribeAll",
        "recover_tick", "recover_kbar"]),
    "TWFutureQuote": ("BasicQuote", [], [
        "__init__", "Contracts", "subscribe_tick", "subscribe_bidask", "subscribe_all", "subscribe_kbar",
        "unsubscribe_tick", "unsubscribe_bidask", "unsubscribe_all", "unsubscribe_kbar", "unsubscribeAll"]),
}

CREATION_ORDER = ["_KIVURL", "TarselQuoteAPI", "ContractDictProxy",
                  "TWStockStaticDataClient", "TWStockMarketDataClient", "TWStockQuote",
                  "USStockStaticDataClient", "USStockMarketDataClient", "USStockQuote",
                  "TWFutureStaticDataClient", "TWFutureMarketDataClient", "TWFutureQuote"]


def test_classes_created_in_order(q):
    classes = [name for name, value in vars(q).items()
               if isinstance(value, type) and getattr(value, "__module__", "") == q.__name__]
    # besides the twelve, only the own classes of the shared HTTP exchange and of the secret registry
    assert [c for c in classes if c in CREATION_ORDER] == CREATION_ORDER
    others = [c for c in classes if c not in CREATION_ORDER]
    assert all(c.startswith(("_BH", "_ST")) or issubclass(getattr(q, c), Exception) for c in others), others


def _expected_value(q, attr, value):
    if value in ("QuoteDataFacade", "QuotationCode", "QuoteEventCode"):
        return getattr(q, value)
    # endpoint and handler tables are given as ordered (key, value) pairs;
    # endpoint keys are the QuoteType members themselves
    if isinstance(value, list) and value and isinstance(value[0], tuple):
        if attr.endswith("ENDPOINTS"):
            return {getattr(q.QuoteData.QuoteType, k): v for k, v in value}
        return dict(value)
    return value


@pytest.mark.parametrize("name", CREATION_ORDER)
def test_class_shape(q, name):
    cls = getattr(q, name)
    base, attrs, members = CLASSES[name]
    assert [b.__name__ for b in cls.__bases__] == [base]
    if base != "object":
        assert type(cls) is type(getattr(q, base))
    own = [k for k in vars(cls) if k not in ("__module__", "__doc__", "__dict__", "__weakref__",
                                              "__qualname__", "__firstlineno__", "__static_attributes__")]
    assert own == [a for a, _ in attrs] + (["_%s__Contracts" % name] if base == "BasicQuote" else []) + members
    for attr, value in attrs:
        table = vars(cls)[attr]
        expected = _expected_value(q, attr, value)
        if isinstance(expected, type):
            assert table is expected, attr
            continue
        assert table == expected and list(table) == list(expected), attr
    for member in members:
        fn = vars(cls)[member]
        fn = fn.fget if isinstance(fn, property) else fn
        shown = member[len("_" + name):] if member.startswith("_%s__" % name) else member
        assert fn.__name__ == shown, member
        assert fn.__qualname__ == "%s.%s" % (name, shown), member


@pytest.mark.parametrize("name, contract", [("TWStockQuote", "TWStockContract"),
                                            ("USStockQuote", "USStockContract"),
                                            ("TWFutureQuote", "TWFutureContract")])
def test_facade_contract_attribute_and_property(q, name, contract):
    cls = getattr(q, name)
    assert vars(cls)["_%s__Contracts" % name] == dict[str, getattr(q.QuoteData, contract)]
    prop = vars(cls)["Contracts"]
    assert isinstance(prop, property) and prop.fset is None


def test_tables_are_one_object_per_class(q, static_client):
    a = static_client(q.TWStockStaticDataClient, "https://127.0.0.1:9")
    b = static_client(q.TWStockStaticDataClient, "https://127.0.0.1:9")
    assert a._kbar_minutes is b._kbar_minutes is q.TWStockStaticDataClient._KIV5_KBAR_SUPPORTED_MINUTES_LIST
    assert a._kbar_handlers is q.TWStockStaticDataClient._KIV5_KBAR_SUBSCRIPTION_HANDLERS


@pytest.mark.parametrize("cls, method, params", [
    ("TWStockQuote", "recover_tick", [("symbol", None), ("start_time", ""), ("end_time", "")]),
    ("USStockQuote", "recover_tick", [("symbol", None), ("start_time", None), ("end_time", None)]),
    ("TWStockQuote", "recover_kbar", [("symbol", None), ("minute", None), ("start_time", None), ("end_time", None)]),
    ("USStockQuote", "recover_kbar", [("symbol", None), ("minute", None), ("start_time", None), ("end_time", None)]),
    ("TWStockStaticDataClient", "__init__", [("market_type", None), ("QuoteCallback", None), ("auth", None),
                                             ("base_url", None), ("kbar_topic", None), ("tick_topic", None),
                                             ("interval", 5), ("use_ssl_verify", True)]),
    ("TWStockStaticDataClient", "get_contracts", []),
    ("ContractDictProxy", "__init__", [("class_name", None), ("internal_dict", None)]),
])
def test_signatures(q, cls, method, params):
    sig = inspect.signature(getattr(getattr(q, cls), method))
    got = [(p.name, None if p.default is inspect.Parameter.empty else p.default)
           for p in list(sig.parameters.values())[1:]]
    assert got == params


# ---- static-data client construction -------------------------------------

class RecordingBase:
    """Replaces the base's constructor and registrations to record what they get."""

    def __init__(self, monkeypatch, q):
        self.calls = []
        base = q.StaticDataClient
        monkeypatch.setattr(base, "__init__", lambda obj, *a, **k: self.calls.append(("init", a, k)))
        monkeypatch.setattr(base, "_set_kbar_minute_list", lambda obj, v: self.calls.append(("minutes", v)))
        monkeypatch.setattr(base, "_set_kbar_handlers", lambda obj, v: self.calls.append(("handlers", v)))


@pytest.mark.parametrize("cls", ["TWStockStaticDataClient", "USStockStaticDataClient", "TWFutureStaticDataClient"])
def test_static_client_hands_seven_values_to_the_base(q, monkeypatch, cls):
    rec = RecordingBase(monkeypatch, q)
    klass = getattr(q, cls)
    owner, auth = object(), object()
    obj = klass("MT", owner, auth, "https://h", "/k/", "/t/")
    assert rec.calls == [
        ("init", ("MT", auth, "https://h", "/k/", "/t/", 5, True), {}),
        ("minutes", klass._KIV5_KBAR_SUPPORTED_MINUTES_LIST),
        ("handlers", klass._KIV5_KBAR_SUBSCRIPTION_HANDLERS),
    ]
    assert rec.calls[1][1] is klass._KIV5_KBAR_SUPPORTED_MINUTES_LIST
    assert obj._BasicQuote is owner
    rec.calls.clear()
    klass("MT", owner, auth, "https://h", "/k/", "/t/", interval="2.5", use_ssl_verify=0)
    assert rec.calls[0][1][5:] == ("2.5", 0)


@pytest.mark.parametrize("param", ["base_url", "kbar_topic", "tick_topic"])
@pytest.mark.parametrize("value, got", NOT_STR)
def test_static_client_text_parameters_typed(q, monkeypatch, param, value, got):
    rec = RecordingBase(monkeypatch, q)
    args = {"base_url": "https://h", "kbar_topic": "/k/", "tick_topic": "/t/", param: value}
    with pytest.raises(TypeError) as info:
        q.USStockStaticDataClient("MT", None, None, **args)
    assert str(info.value) == incorrect_type(param, got)
    assert rec.calls == []


def test_static_client_first_bad_text_parameter_is_named(q, monkeypatch):
    RecordingBase(monkeypatch, q)
    with pytest.raises(TypeError) as info:
        q.TWFutureStaticDataClient("MT", None, None, None, "/k/", b"/t/")
    assert str(info.value) == incorrect_type("base_url", "NoneType")


def test_static_client_argument_count(q, monkeypatch):
    RecordingBase(monkeypatch, q)
    with pytest.raises(TypeError):
        q.TWStockStaticDataClient("MT", None, None, "u", "k")
    with pytest.raises(TypeError):
        q.TWStockStaticDataClient("MT", None, None, "u", "k", "t", 5, True, "extra")
