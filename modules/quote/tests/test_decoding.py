"""Stream decoding: the streaming clients' message handlers and the
processors of trade, order-book, quote and index messages."""
import threading
import time
from types import MappingProxyType

import pytest

from testing.wsfake import ws_fake  # noqa: F401

SUB_EXCHANGE = "SUBX"
SUB_SYMBOL = "2330"

CLIENTS = {"stock": "TWStockMarketDataClient", "future": "TWFutureMarketDataClient",
           "USStk": "USStockMarketDataClient"}
KINDS = {"trade": ("qtTick", "tick", "Tick"), "orderbook": ("qtBidAsk", "bidask", "BidAsk"),
         "quote": ("qtAll", "all", "All"), "index": ("qtIndex", None, "Index")}


class Recording:
    """A facade base that records the subscribed events and every delivery
    (callback key, delivered view, thread name)."""

    def __init__(self, q):
        self.facade = q.BasicQuote()
        self.deliveries = []
        self.events = []
        self.delivered = threading.Condition()
        for kind in ("Tick", "BidAsk", "All", "Index"):
            for version in q.QuoteData.QuoteVersion:
                key = "_on_cb_%s_%s" % (kind, version.value)
                self.facade.set_callback(kind, lambda view, key=key: self._deliver(key, view), version)
        self.facade.set_event_callback(lambda code, info: self.events.append((code, info)))

    def _deliver(self, key, view):
        with self.delivered:
            self.deliveries.append((key, view, threading.current_thread().name))
            self.delivered.notify_all()

    def wait(self, n, timeout=5.0):
        deadline = time.monotonic() + timeout
        with self.delivered:
            while len(self.deliveries) < n:
                left = deadline - time.monotonic()
                assert left > 0, "only %d of %d deliveries" % (len(self.deliveries), n)
                self.delivered.wait(left)
        return self.deliveries


@pytest.fixture
def rec_facade(q):
    return Recording(q)


@pytest.fixture
def client(q, rec_facade):
    """client(market): a streaming client of the market ("stock", "future",
    "USStk") owned by the recording facade, without a connection."""
    def make(market):
        cls = getattr(q, CLIENTS[market])
        obj = cls.__new__(cls)
        obj._BasicQuote = rec_facade.facade
        return obj
    return make


def handle(client, kind, market, version, data, stamp=None, symbol=SUB_SYMBOL, exchange=SUB_EXCHANGE):
    quote_type = KINDS[kind][0]
    handler = getattr(client, "_on_kiv5_%s_%s_%s" % (kind, market, version))
    handler(quote_type, exchange, symbol, data, time.perf_counter() if stamp is None else stamp)


def record_of(facade, kind, version, symbol=SUB_SYMBOL):
    return getattr(facade, "%s_%s_records" % (KINDS[kind][1], version))[symbol]


def same(got, want):
    """Equal and of the same type (a float field must not come out an int)."""
    return got == want and type(got) is type(want)


def check_fields(rec, want):
    wrong = {k: (getattr(rec, k), v) for k, v in want.items() if not same(getattr(rec, k), v)}
    assert not wrong, wrong


# ---- message -> record, per kind, market and version ------------------------

BUY = "585,10, 584.5 ,20,584,30,583.5,40,583,50,582.5,60"
SELL = "585.5,11,586,21,586.5,31,587,41,587.5,51"
BOOK = {"bid_prices": [585.0, 584.5, 584.0, 583.5, 583.0], "bid_volumes": [10, 20, 30, 40, 50],
        "ask_prices": [585.5, 586.0, 586.5, 587.0, 587.5], "ask_volumes": [11, 21, 31, 41, 51]}
FBUY = "17500,5,17499,6,17498,7,17497,8,17496,9"
FSELL = "17501,1,17502,2,17503,3,17504,4,17505,5"
FBOOK = {"bid_prices": [17500.0, 17499.0, 17498.0, 17497.0, 17496.0], "bid_volumes": [5, 6, 7, 8, 9],
         "ask_prices": [17501.0, 17502.0, 17503.0, 17504.0, 17505.0], "ask_volumes": [1, 2, 3, 4, 5]}

TW_TRADE = {"exchange": "TWSE", "symbol": "2330", "match": "585.0,3,12000,580,09:01:02.123456,extra",
            "dayHighLow": "590.0,578.5", "raiseFallRemarks": "1", "statusRemarks": 128}
TW_TRADE_FIELDS = {"exchange": "TWSE", "symbol": "2330", "odd_lot": False, "close": 585.0, "volume": 3,
                   "total_volume": 12000.0, "open": 580.0, "datetime": "09:01:02.123456", "high": 590.0,
                   "low": 578.5, "suspend": 1, "simtrade": 1}
TW_BOOK = {"time": "09:01:02.123456", "tradingSession": "-1", "depthBuy": BUY, "depthSell": SELL,
           "raiseFallRemarks": 4}
TW_BOOK_FIELDS = dict(BOOK, exchange=SUB_EXCHANGE, symbol=SUB_SYMBOL, odd_lot=False, datetime="09:01:02.123",
                      simtrade=True, suspend=0)
TW_QUOTE_1 = {"exchange": "TPEx", "symbol": "6488Odd", "time": "09:00:00.000000", "depthBuy": BUY,
              "match": "100,1,1,100", "dayHighLow": "101,99"}
TW_QUOTE_2 = {"time": "09:01:02.123456", "tradingSession": "0", "depthSell": SELL,
              "match": "585.0,3,12000,580,ignored", "statusRemarks": "127", "raiseFallRemarks": 3}
TW_QUOTE_FIELDS = dict(BOOK, exchange="TPEx", symbol="6488Odd", odd_lot=True, datetime="09:01:02.123",
                       close=585.0, volume=3, total_volume=12000.0, open=580.0, high=101.0, low=99.0,
                       simtrade=0, suspend=1)
FUT_TRADE = {"exchange": "TAIFEX", "symbol": "TXFA6", "match": "17500,2,3000,17450,08:45:00.000000",
             "dayHighLow": "17520,17400"}
FUT_TRADE_FIELDS = {"exchange": "TAIFEX", "symbol": "TXFA6", "close": 17500.0, "volume": 2, "total_volume": 3000,
                    "open": 17450.0, "datetime": "08:45:00.000000", "high": 17520.0, "low": 17400.0}
FUT_BOOK = {"symbol": "TXFA6", "time": "08:45:00.000000", "depthBuy": FBUY, "depthSell": FSELL}
FUT_BOOK_FIELDS = dict(FBOOK, exchange=SUB_EXCHANGE, symbol="TXFA6", datetime="08:45:00.000")
FUT_QUOTE = dict(FUT_BOOK, exchange="TAIFEX", match="17500,2,3000,17450,x", dayHighLow="17520,17400")
FUT_QUOTE_FIELDS = dict(FBOOK, exchange="TAIFEX", symbol="TXFA6", datetime="08:45:00.000", close=17500.0,
                        volume=2, total_volume=3000, open=17450.0, high=17520.0, low=17400.0)
US_TRADE = {"symbol": "AAPL", "open": "190.1", "high": 191, "low": " 189.5 ", "close": "190.7", "size": "100",
            "volume": 5000, "timestamp": "1700000000123456"}
US_TRADE_FIELDS = {"symbol": "AAPL", "open": 190.1, "high": 191.0, "low": 189.5, "close": 190.7, "volume": 100,
                   "total_volume": 5000, "datetime": "1700000000123"}
US_BOOK = {"symbol": "AAPL", "bidPrice": "190.5", "bidSize": 300.0, "askPrice": 190.6, "askSize": "200",
           "timestamp": "1700000000123456"}
US_BOOK_FIELDS = {"symbol": "AAPL", "best_bid_price": 190.5, "best_bid_volume": 300, "best_ask_price": 190.6,
                  "best_ask_volume": 200, "datetime": "1700000000123"}

# (kind, market, version, data, fields of the record)
DECODE_CASES = [
    ("trade", "stock", "v0", TW_TRADE, TW_TRADE_FIELDS),
    ("trade", "stock", "v1", dict(TW_TRADE, bullBearRefPx="643.5,526.5,585"),
     dict(TW_TRADE_FIELDS, _bull_price=643.5, _bear_price=526.5, _ref_price=585.0, chg_type=3,
          price_chg=0.0)),
    ("orderbook", "stock", "v0", TW_BOOK, TW_BOOK_FIELDS),
    ("orderbook", "stock", "v1", TW_BOOK,
     dict(TW_BOOK_FIELDS, best_bid_price=585.0, best_ask_volume=11, depth_buy=150)),
    ("quote", "stock", "v0", [TW_QUOTE_1, TW_QUOTE_2], TW_QUOTE_FIELDS),
    ("quote", "stock", "v1", [TW_QUOTE_1, dict(TW_QUOTE_2, bullBearRefPx="643.5,526.5,580")],
     dict(TW_QUOTE_FIELDS, bull_price=643.5, bear_price=526.5, ref_price=580.0, chg_type=2, price_chg=5.0,
          best_bid_price=585.0, best_ask_price=585.5)),
    ("index", "stock", "v0", {"index": "IX0001", "data": "17500.25,1234,567,89012,13:30:00,more"},
     {"symbol": "IX0001", "index_value": 17500.25, "total_qty": 1234, "total_count": 567, "total_amount": 89012,
      "datetime": "13:30:00"}),
    ("index", "stock", "v0", {"data": "17500,1,2,3,13:30:00"}, {"symbol": SUB_SYMBOL, "index_value": 17500.0}),
    ("trade", "future", "v0", FUT_TRADE, FUT_TRADE_FIELDS),
    ("trade", "future", "v1", dict(FUT_TRADE, bullBearRefPx="19250,15750,17500"),
     dict(FUT_TRADE_FIELDS, _bull_price=19250.0, _bear_price=15750.0, _ref_price=17500.0, chg_type=0)),
    ("orderbook", "future", "v0", FUT_BOOK, FUT_BOOK_FIELDS),
    ("orderbook", "future", "v1", FUT_BOOK, dict(FUT_BOOK_FIELDS, best_bid_price=0.0)),
    ("quote", "future", "v0", [FUT_QUOTE], FUT_QUOTE_FIELDS),
    ("quote", "future", "v1", [dict(FUT_QUOTE, bullBearRefPx="19250,15750,17500")],
     dict(FUT_QUOTE_FIELDS, _bull_price=19250.0, _bear_price=15750.0, _ref_price=17500.0, best_bid_price=0.0)),
    ("trade", "USStk", "v0", US_TRADE, US_TRADE_FIELDS),
    ("trade", "USStk", "v0", {"timestamp": "123"},
     {"symbol": None, "open": 0.0, "high": 0.0, "low": 0.0, "close": 0.0, "volume": 0, "total_volume": 0,
      "datetime": ""}),
    ("trade", "USStk", "v1", dict(US_TRADE, netChange="1.2", percentChange=0.63),
     dict(US_TRADE_FIELDS, price_chg=1.2, pct_chg=0.63)),
    ("trade", "USStk", "v1", US_TRADE, dict(US_TRADE_FIELDS, price_chg=0.0, pct_chg=0.0)),
    ("orderbook", "USStk", "v0", US_BOOK, US_BOOK_FIELDS),
    ("orderbook", "USStk", "v0", {"timestamp": "1234"},
     {"symbol": None, "best_bid_price": 0.0, "best_bid_volume": 0, "best_ask_price": 0.0, "best_ask_volume": 0,
      "datetime": "1"}),
    ("quote", "USStk", "v0", [dict(US_BOOK, symbol="MSFT"), US_TRADE], dict(US_TRADE_FIELDS, **US_BOOK_FIELDS)),
    ("quote", "USStk", "v1", [dict(US_TRADE, netChange="-1.5", percentChange="-0.8")],
     dict(US_TRADE_FIELDS, price_chg=-1.5, pct_chg=-0.8, best_bid_price=0.0)),
]

# delivered record name and callback, per kind and version
DELIVERY = {("trade", "v0"): "_on_cb_Tick_v0", ("trade", "v1"): "_on_cb_Tick_v1",
            ("orderbook", "v0"): "_on_cb_BidAsk_v0", ("orderbook", "v1"): "_on_cb_BidAsk_v1",
            ("quote", "v0"): "_on_cb_All_v0", ("quote", "v1"): "_on_cb_All_v1",
            ("index", "v0"): "_on_cb_Index_v0"}
RECORD_NAMES = {"stock": "Stock", "future": "Future", "USStk": "USStock"}


def _as_mapping(data, wrap):
    if isinstance(data, list):
        return [wrap(m) for m in data]
    return wrap(data)


@pytest.mark.parametrize("wrap", [dict, MappingProxyType], ids=["dict", "mapping"])
@pytest.mark.parametrize("kind,market,version,data,fields", DECODE_CASES,
                         ids=["%s-%s-%s-%d" % (c[0], c[1], c[2], i) for i, c in enumerate(DECODE_CASES)])
def test_message_fills_record(q, client, rec_facade, kind, market, version, data, fields, wrap):
    handle(client(market), kind, market, version, _as_mapping(data, wrap))
    (key, view, _), = rec_facade.deliveries
    name = "%s_%s_%s" % (KINDS[kind][2], RECORD_NAMES[market], version)
    assert key == DELIVERY[(kind, version)] and type(view).__name__ == name
    rec = object.__getattribute__(view, "_record")
    assert type(rec) is getattr(q.QuoteData, name)
    check_fields(rec, fields)
    if kind != "index":
        assert record_of(rec_facade.facade, kind, version) is rec


# ---- handlers ----------------------------------------------------------------

def test_record_created_once_announced_once_and_reused(q, client, rec_facade):
    c = client("stock")
    handle(c, "trade", "stock", "v0", TW_TRADE, symbol="2330")
    handle(c, "trade", "stock", "v0", dict(TW_TRADE, match="586,1,12001,580,09:01:03.000000"), symbol="2330")
    handle(c, "trade", "stock", "v1", TW_TRADE, symbol="2330")
    handle(c, "orderbook", "stock", "v0", TW_BOOK, symbol="2330")
    first, second, v1, book = [object.__getattribute__(v, "_record") for _, v, _ in rec_facade.deliveries]
    assert first is second and first.close == 586.0
    assert v1 is not first and book is not first
    assert rec_facade.facade.all_v0_records == {}
    assert book.close == 0.0  # an order book never touches the trade record, nor the reverse
    assert [info for _, info in rec_facade.events] == [
        {"quote": "qtTick", "exchange": SUB_EXCHANGE, "symbol": "2330"}] * 2 + [
        {"quote": "qtBidAsk", "exchange": SUB_EXCHANGE, "symbol": "2330"}]
    assert all(code == q.QuoteEventCode.SUBSCRIBED for code, _ in rec_facade.events)


def test_index_records_are_fresh_and_never_announced(client, rec_facade):
    c = client("stock")
    msg = {"index": "IX0001", "data": "1,2,3,4,5"}
    handle(c, "index", "stock", "v0", msg)
    handle(c, "index", "stock", "v0", msg)
    a, b = [object.__getattribute__(v, "_record") for _, v, _ in rec_facade.deliveries]
    assert a is not b and rec_facade.events == []


@pytest.mark.parametrize("market,version", [("stock", "v0"), ("stock", "v1"), ("future", "v1"), ("USStk", "v1")])
def test_quote_batch_empty_and_in_order(client, rec_facade, market, version):
    c = client(market)
    handle(c, "quote", market, version, [])
    rec = record_of(rec_facade.facade, "quote", version)
    assert rec.symbol is None and len(rec_facade.deliveries) == 1 and len(rec_facade.events) == 1
    calls = []
    proc_name = "_process_kiv5_quote_%s_%s" % (market, version)
    c.__dict__[proc_name] = lambda r, e, s, m: calls.append((r, e, s, m))
    handle(c, "quote", market, version, iter([{"n": 1}, {"n": 2}, {"n": 3}]))
    assert calls == [(rec, SUB_EXCHANGE, SUB_SYMBOL, {"n": n}) for n in (1, 2, 3)]
    assert len(rec_facade.deliveries) == 2


def test_tw_stock_quote_v1_completion_once_after_batch(q, client, rec_facade, monkeypatch):
    seen = []
    cls = q.QuoteData.All_Stock_v1
    monkeypatch.setattr(cls, "_caculate_BidAsk", lambda self: seen.append(list(self.bid_prices)), raising=False)
    handle(client("stock"), "quote", "stock", "v1", [{"depthBuy": FBUY}, {"depthBuy": BUY}])
    assert seen == [BOOK["bid_prices"]]


def test_orderbook_v1_uses_version0_processor_then_completes(client, rec_facade):
    c = client("stock")
    calls = []

    def fake_v0(rec, exchange, symbol, msg):
        calls.append(msg)
        rec.bid_prices, rec.bid_volumes = [7.0], [2]
    c._process_kiv5_orderbook_stock_v0 = fake_v0
    handle(c, "orderbook", "stock", "v1", {"x": 1})
    assert calls == [{"x": 1}]
    rec = record_of(rec_facade.facade, "orderbook", "v1")
    assert (rec.best_bid_price, rec.depth_buy) == (7.0, 2)  # the record completed itself


def test_handler_by_keyword_and_delay(client, rec_facade):
    c = client("USStk")
    later = time.perf_counter() + 100.0
    c._on_kiv5_trade_USStk_v0(data=US_TRADE, timestamp=later, sub_symbol="AAPL", sub_exchange="US",
                              sub_quote="qtTick")
    rec = record_of(rec_facade.facade, "trade", "v0", "AAPL")
    assert -100.0 < rec.delay_time < -99.0  # a stamp from the future is kept as it is
    handle(c, "trade", "USStk", "v0", US_TRADE, stamp=time.perf_counter() - 2.0, symbol="AAPL")
    assert 2.0 <= rec.delay_time < 3.0
    with pytest.raises(TypeError):
        c._on_kiv5_trade_USStk_v0("qtTick", "US", "AAPL", US_TRADE)
    with pytest.raises(TypeError):
        c._process_kiv5_trade_USStk_v0(rec, "US", "AAPL", data=US_TRADE, extra=1)


def test_processors_are_looked_up_on_the_client(q, client, rec_facade):
    """A version-1 processor runs the client's own version-0 processor."""
    c = client("future")
    seen = []
    c._process_kiv5_trade_future_v0 = lambda r, e, s, m: seen.append(("trade", m))
    c._process_kiv5_orderbook_future_v0 = lambda r, e, s, m: seen.append(("book", m))
    c._process_kiv5_quote_future_v0 = lambda r, e, s, m: seen.append(("quote", m))
    handle(c, "trade", "future", "v1", {"bullBearRefPx": "3,1,2"})
    handle(c, "orderbook", "future", "v1", {"b": 1})
    handle(c, "quote", "future", "v1", [{"q": 1}])
    assert seen == [("trade", {"bullBearRefPx": "3,1,2"}), ("book", {"b": 1}), ("quote", {"q": 1})]
    assert record_of(rec_facade.facade, "trade", "v1")._ref_price == 2.0


# ---- failures: what a malformed message leaves -------------------------------

# (kind, market, version, data, error, fields written, fields left at their initial value)
FAILURE_CASES = [
    ("trade", "stock", "v0", {"match": "585,3,12000,580"}, IndexError,
     {"close": 585.0, "volume": 3, "total_volume": 12000.0, "open": 580.0}, ["datetime"]),
    ("trade", "stock", "v0", {"symbol": None, "match": "1,1,1,1,t"}, TypeError,
     {"exchange": SUB_EXCHANGE}, ["close"]),
    ("trade", "stock", "v0", {"match": "585,3,12000,580,t", "raiseFallRemarks": "1.0"}, ValueError,
     {"close": 585.0, "datetime": "t"}, ["suspend"]),
    ("trade", "stock", "v0", {"dayHighLow": None}, AttributeError, {"symbol": SUB_SYMBOL}, ["high"]),
    ("trade", "stock", "v0", {"statusRemarks": None}, TypeError, {}, ["simtrade"]),
    ("trade", "future", "v0", {"symbol": "TXF", "match": "1,2,3.5,4,t"}, ValueError,
     {"symbol": "TXF", "close": 1.0, "volume": 2}, ["total_volume"]),
    ("trade", "USStk", "v0", {"symbol": "AAPL", "volume": 7}, TypeError,
     {"symbol": "AAPL", "total_volume": 7}, ["datetime"]),
    ("orderbook", "stock", "v0", {"depthBuy": "1,10.0,2,3,4,5,6,7,8,9"}, ValueError,
     {"bid_prices": [1.0, 2.0, 4.0, 6.0, 8.0]}, ["bid_volumes"]),
    ("orderbook", "stock", "v0", {"depthSell": "1,2,3,4,5,6,7,8,9", "depthBuy": BUY}, IndexError,
     dict(BOOK, ask_prices=[1.0, 3.0, 5.0, 7.0, 9.0], ask_volumes=[]), []),
    ("orderbook", "stock", "v0", {"time": None}, TypeError, {"symbol": SUB_SYMBOL}, ["datetime"]),
    ("orderbook", "future", "v0", {"exchange": "TAIFEX", "symbol": "TXF", "depthBuy": FBUY, "depthSell": FSELL},
     TypeError, {"exchange": "TAIFEX", "symbol": "TXF"}, ["datetime", "bid_prices"]),
    ("orderbook", "future", "v1", {"time": "12:00:00.000000", "depthBuy": FBUY}, AttributeError,
     {"datetime": "12:00:00.000", "symbol": None}, ["bid_prices", "ask_prices"]),
    ("orderbook", "USStk", "v0", {"symbol": "AAPL", "bidPrice": None, "timestamp": "1234"}, TypeError,
     {"symbol": "AAPL"}, ["best_bid_price", "datetime"]),
    ("quote", "stock", "v0", [{"match": "585,3"}], IndexError, {"close": 585.0, "volume": 3}, ["total_volume"]),
    ("quote", "future", "v0", [{"time": "12:00:00.000000", "depthBuy": FBUY, "depthSell": None}], AttributeError,
     {"datetime": "12:00:00.000"}, ["bid_prices"]),
    ("quote", "USStk", "v0", [{"symbol": "AAPL", "bidSize": "1.5"}], ValueError, {"symbol": "AAPL"},
     ["best_bid_volume"]),
    ("index", "stock", "v0", {"index": "IX", "data": "1.5,2,3,4"}, IndexError,
     {"symbol": "IX", "index_value": 1.5, "total_qty": 2, "total_count": 3, "total_amount": 4}, ["datetime"]),
    ("index", "stock", "v0", {"index": "IX", "data": "1.5,2.0,3,4,t"}, ValueError, {"index_value": 1.5},
     ["total_qty"]),
    ("index", "stock", "v0", {"index": "IX"}, AttributeError, {"symbol": "IX"}, ["index_value"]),
]


@pytest.mark.parametrize("kind,market,version,data,error,written,untouched", FAILURE_CASES,
                         ids=["%s-%s-%s-%d" % (c[0], c[1], c[2], i) for i, c in enumerate(FAILURE_CASES)])
def test_malformed_message_leaves_partial_record_undelivered(q, client, rec_facade, monkeypatch, kind, market,
                                                             version, data, error, written, untouched):
    made = []
    name = "%s_%s_%s" % (KINDS[kind][2], RECORD_NAMES[market], version)
    cls = getattr(q.QuoteData, name)
    monkeypatch.setattr(cls, "__init__", lambda self, _init=cls.__init__: (_init(self), made.append(self))[0])
    with pytest.raises(error):
        handle(client(market), kind, market, version, data, stamp=time.perf_counter() - 1.0)
    assert rec_facade.deliveries == []
    rec, = made
    assert rec.delay_time >= 1.0
    check_fields(rec, written)
    fresh = cls()
    check_fields(rec, {k: getattr(fresh, k) for k in untouched})
    if kind != "index":
        assert record_of(rec_facade.facade, kind, version) is rec and len(rec_facade.events) == 1


def test_failed_first_message_keeps_announced_record_next_delivered(client, rec_facade):
    c = client("stock")
    with pytest.raises(ValueError):
        handle(c, "trade", "stock", "v0", {"match": "x,1,1,1,t"})
    handle(c, "trade", "stock", "v0", TW_TRADE)
    assert len(rec_facade.events) == 1 and len(rec_facade.deliveries) == 1
    check_fields(record_of(rec_facade.facade, "trade", "v0"), dict(TW_TRADE_FIELDS, exchange=SUB_EXCHANGE,
                                                                    symbol=SUB_SYMBOL))


def test_quote_batch_stops_at_failing_message(client, rec_facade):
    with pytest.raises(ValueError):
        handle(client("stock"), "quote", "stock", "v0",
               [{"match": "1,1,1,1"}, {"dayHighLow": "5,bad"}, {"match": "9,9,9,9"}])
    rec = record_of(rec_facade.facade, "quote", "v0")
    check_fields(rec, {"close": 1.0, "high": 5.0, "low": 0.0})
    assert rec_facade.deliveries == []


def test_handler_failures_before_the_processor(q, client, rec_facade):
    c = client("stock")
    with pytest.raises(TypeError):  # a stamp that is no number: announced, not filled
        handle(c, "trade", "stock", "v0", TW_TRADE, stamp="soon")
    rec = record_of(rec_facade.facade, "trade", "v0")
    assert rec.delay_time == 0.0 and rec.symbol is None and len(rec_facade.events) == 1
    with pytest.raises(TypeError):  # a quote batch that cannot be iterated
        handle(c, "quote", "stock", "v0", 5)
    assert record_of(rec_facade.facade, "quote", "v0").delay_time != 0.0
    assert rec_facade.deliveries == []

    def refuse(code, info):
        raise RuntimeError("event sink down")
    rec_facade.facade.set_event_callback(refuse)
    with pytest.raises(RuntimeError):
        handle(c, "orderbook", "stock", "v0", TW_BOOK)
    rec = record_of(rec_facade.facade, "orderbook", "v0")
    assert rec.symbol is None
    handle(c, "orderbook", "stock", "v0", TW_BOOK)  # found in the cache: no second event
    assert rec.symbol == SUB_SYMBOL and len(rec_facade.deliveries) == 1


# ---- first-fill, odd lot, remarks and session flags --------------------------

TW_KINDS = [("trade", "v0"), ("orderbook", "v0"), ("quote", "v0")]


def _tw(client, kind, version, msg):
    handle(client, kind, "stock", version, [msg] if kind == "quote" else msg)


@pytest.mark.parametrize("kind,version", TW_KINDS)
def test_tw_stock_exchange_symbol_odd_lot_decided_once(client, rec_facade, kind, version):
    c = client("stock")
    _tw(c, kind, version, {})
    rec = record_of(rec_facade.facade, kind, version)
    assert (rec.exchange, rec.symbol, rec.odd_lot) == (SUB_EXCHANGE, SUB_SYMBOL, False)
    _tw(c, kind, version, {"exchange": "TPEx", "symbol": "2330Odd"})
    assert (rec.exchange, rec.symbol, rec.odd_lot) == (SUB_EXCHANGE, SUB_SYMBOL, False)
    for symbol, odd in (("2330Odd", True), ("Odd2330", True), ("2330odd", False), ("2330ODD", False)):
        handle(c, kind, "stock", version, [{"symbol": symbol}] if kind == "quote" else {"symbol": symbol},
               symbol=symbol + "-sub")
        assert record_of(rec_facade.facade, kind, version, symbol + "-sub").odd_lot is odd


REMARKS = [("raiseFallRemarks", v, "suspend", want) for v, want in
           ((0, 0), (4, 0), (1, 1), (2, 1), (3, 1), ("3", 1), (-1, 0), (" 2 ", 1))] + \
          [("statusRemarks", v, "simtrade", want) for v, want in
           ((128, 1), (384, 1), (127, 0), (-128, 0), ("128", 1), (0, 0))]


@pytest.mark.parametrize("kind,version", TW_KINDS)
@pytest.mark.parametrize("key,value,field,want", REMARKS)
def test_tw_stock_remark_bits(client, rec_facade, kind, version, key, value, field, want):
    c = client("stock")
    _tw(c, kind, version, {"tradingSession": "-1", key: value})
    assert same(getattr(record_of(rec_facade.facade, kind, version), field), want)


@pytest.mark.parametrize("kind", ["orderbook", "quote"])
def test_tw_stock_trading_session(client, rec_facade, kind):
    c = client("stock")
    rec_of = lambda: record_of(rec_facade.facade, kind, "v0")  # noqa: E731
    for msg, want in (({"tradingSession": "-1"}, True), ({"tradingSession": -1}, False),
                      ({"tradingSession": "-1"}, True), ({}, False if kind == "orderbook" else True),
                      ({"tradingSession": "-1", "statusRemarks": 127}, 0),
                      ({"tradingSession": "0", "statusRemarks": 128}, 1)):
        _tw(c, kind, "v0", msg)
        assert same(rec_of().simtrade, want), msg


def test_tw_stock_absent_keys_keep_fields(client, rec_facade):
    c = client("stock")
    _tw(c, "orderbook", "v0", TW_BOOK)
    _tw(c, "orderbook", "v0", {"depthSell": FSELL})
    rec = record_of(rec_facade.facade, "orderbook", "v0")
    check_fields(rec, dict(BOOK, datetime="09:01:02.123", suspend=0, ask_prices=FBOOK["ask_prices"],
                           ask_volumes=FBOOK["ask_volumes"]))
    _tw(c, "trade", "v0", TW_TRADE)
    _tw(c, "trade", "v0", {"match": "586,1,12001,581,t2"})
    check_fields(record_of(rec_facade.facade, "trade", "v0"),
                 dict(TW_TRADE_FIELDS, close=586.0, volume=1, datetime="t2", total_volume=12001.0, open=581.0))


@pytest.mark.parametrize("kind", ["trade", "orderbook", "quote"])
def test_tw_future_exchange_and_symbol_follow_messages(client, rec_facade, kind):
    c = client("future")
    base = {} if kind == "trade" else {"time": "t000", "depthBuy": FBUY, "depthSell": FSELL}

    def send(**kw):
        msg = dict(base, **kw)
        handle(c, kind, "future", "v0", [msg] if kind == "quote" else msg)
        return record_of(rec_facade.facade, kind, "v0")
    rec = send(exchange=None, symbol="TXF")
    assert (rec.exchange, rec.symbol) == (SUB_EXCHANGE, "TXF")
    send(exchange="TAIFEX", symbol="MXF")
    assert (rec.exchange, rec.symbol) == ("TAIFEX", "MXF")
    send(exchange=None)
    assert (rec.exchange, rec.symbol) == ("TAIFEX", None)
    send(exchange="OTHER")
    assert rec.exchange == "OTHER"


def test_us_quote_keys_optional_without_defaults(client, rec_facade):
    c = client("USStk")
    handle(c, "quote", "USStk", "v1", [dict(US_TRADE, netChange=1, percentChange="2")])
    handle(c, "quote", "USStk", "v1", [{"bidPrice": "9.5"}, {"bidSize": 300.0}, {"timestamp": "123"}])
    rec = record_of(rec_facade.facade, "quote", "v1")
    check_fields(rec, dict(US_TRADE_FIELDS, best_bid_price=9.5, best_bid_volume=300, datetime="", price_chg=1.0,
                           pct_chg=2.0, best_ask_price=0.0))


# ---- change type ---------------------------------------------------------------

BANDS = "10.45,8.55,9.5"
# (close, raiseFallRemarks or None, chg_type before, chg_type after)
CHANGE_CASES = [
    ("10.45", None, 0, 1), ("9.8", None, 0, 2), ("9.5", None, 0, 3), ("9.0", None, 0, 4), ("8.55", None, 0, 5),
    ("9.8", -1, 0, 2), ("8.55", -5, 0, 5),
    ("9.8", 64, 0, 5), ("9.0", 128, 0, 1), ("9.8", 192, 4, 4),
    ("10.45", 0, 0, 2), ("8.55", 0, 0, 4), ("9.5", 0, 0, 3), ("8.55", 3, 0, 4), ("10.45", "0", 0, 2),
]


def _v1(client, kind, msg):
    handle(client, kind, "stock", "v1", [msg] if kind == "quote" else msg)


@pytest.mark.parametrize("kind", ["trade", "quote"])
@pytest.mark.parametrize("close,remarks,before,after", CHANGE_CASES)
def test_change_type(client, rec_facade, kind, close, remarks, before, after):
    c = client("stock")
    msg = {"match": close + ",1,1,9.5,t", "bullBearRefPx": BANDS}
    if remarks is not None:
        msg["raiseFallRemarks"] = remarks
    _v1(c, kind, {"match": "9.5,1,1,9.5,t"})
    rec = record_of(rec_facade.facade, kind, "v1")
    rec.chg_type = before
    _v1(c, kind, msg)
    assert rec.chg_type == after
    prices = ("_bull_price", "_bear_price", "_ref_price") if kind == "trade" else \
        ("bull_price", "bear_price", "ref_price")
    assert tuple(getattr(rec, p) for p in prices) == (10.45, 8.55, 9.5)


@pytest.mark.parametrize("kind", ["trade", "quote"])
def test_change_type_without_bands_uses_stored_prices(client, rec_facade, kind):
    c = client("stock")
    _v1(c, kind, {"match": "9.0,1,1,9.5,t"})  # nothing received yet: reference 0.0
    rec = record_of(rec_facade.facade, kind, "v1")
    assert rec.chg_type == 2
    _v1(c, kind, {"match": "9.5,1,1,9.5,t", "bullBearRefPx": BANDS})
    for close, want in (("9.0", 4), ("10.45", 1), ("8.55", 5), ("9.5", 3), ("9.6", 2)):
        _v1(c, kind, {"match": close + ",1,1,9.5,t"})
        assert rec.chg_type == want, close


def test_quote_v1_without_match_keeps_change_and_skips_tick_completion(client, rec_facade):
    c = client("stock")
    _v1(c, "quote", {"match": "10.45,1,1,9.5", "bullBearRefPx": BANDS})
    rec = record_of(rec_facade.facade, "quote", "v1")
    assert (rec.chg_type, rec.price_chg) == (1, pytest.approx(0.95))
    _v1(c, "quote", {"bullBearRefPx": "11,9,10", "depthBuy": BUY})
    assert (rec.chg_type, rec.price_chg, rec.ref_price) == (1, pytest.approx(0.95), 10.0)
    assert rec.best_bid_price == 585.0  # the handler's book completion still ran


def test_change_type_against_a_record_without_numbers(client, rec_facade):
    c = client("stock")
    handle(c, "trade", "stock", "v1", {"symbol": "2330"})
    rec = record_of(rec_facade.facade, "trade", "v1")
    rec.close = None
    with pytest.raises(TypeError):
        handle(c, "trade", "stock", "v1", {"bullBearRefPx": BANDS})
    assert rec._ref_price == 9.5 and len(rec_facade.deliveries) == 1


# ---- field conversion: exactly the interpreter's float() and int() ------------

FIELD_TEXTS = ["585", "585.", ".5", "-0.5", "+5", "-0", "007", " 9.5 ", "9.5 ", "1_000", "1e3", "-inf", "1" * 24,
               "1" * 25, "12345678901234567890", "-999999999999999999", "999999999999999999", "+-5", "--5",
               "", ".", "-", "+", "5.5.5", "0x10", "10.0", "1.5e", "١٢٣", "٣.٥", "5-", "\t7\n",
               "0.1000000000000000055511151231257827", "123456789012345678.5"]


def _outcome(convert, text):
    try:
        return convert(text)
    except Exception as exc:  # the error the interpreter gives for this field
        return type(exc)


@pytest.mark.parametrize("text", FIELD_TEXTS)
def test_field_conversion_matches_interpreter(client, rec_facade, text):
    c = client("stock")
    # a price (position 2) and a volume (position 3) of a depth text
    for position, convert, attr in ((2, float, "bid_prices"), (3, int, "bid_volumes")):
        fields = ["1"] * 10
        fields[position] = text
        want = _outcome(convert, text)
        symbol = "S%d" % position
        if isinstance(want, type):
            with pytest.raises(want):
                handle(c, "orderbook", "stock", "v0", {"depthBuy": ",".join(fields)}, symbol=symbol)
        else:
            handle(c, "orderbook", "stock", "v0", {"depthBuy": ",".join(fields)}, symbol=symbol)
            got = getattr(rec_facade.facade.bidask_v0_records[symbol], attr)[position // 2]
            assert same(got, want), (got, want)
    # the close and the volume of a trade
    for match, attr, want in (("%s,1,1,1,t" % text, "close", _outcome(float, text)),
                              ("1,%s,1,1,t" % text, "volume", _outcome(int, text))):
        if isinstance(want, type):
            with pytest.raises(want):
                handle(c, "trade", "stock", "v0", {"match": match}, symbol="M")
        else:
            handle(c, "trade", "stock", "v0", {"match": match}, symbol="M")
            got = getattr(record_of(rec_facade.facade, "trade", "v0", "M"), attr)
            assert same(got, want), (got, want)


@pytest.mark.parametrize("text,n", [("", 1), (",", 2), ("1,2,3,4,5,6,7,8,9", 9), ("1,2,3,4,5,6,7,8,9,10", 10),
                                    ("1,2,3,4,5,6,7,8,9,10,,,", 13), ("1" + "," * 30, 31)])
def test_depth_positions_as_split(client, rec_facade, text, n):
    """Field positions are those of the text split at every ","."""
    fields = text.split(",")
    assert len(fields) == n
    c = client("stock")
    if n < 10 or "" in fields[:10]:
        with pytest.raises((IndexError, ValueError)) as err:
            handle(c, "orderbook", "stock", "v0", {"depthBuy": text})
        try:
            [float(fields[i]) for i in (0, 2, 4, 6, 8)] + [int(fields[i]) for i in (1, 3, 5, 7, 9)]
        except Exception as exc:
            assert type(exc) is err.type
    else:
        handle(c, "orderbook", "stock", "v0", {"depthBuy": text})
        rec = record_of(rec_facade.facade, "orderbook", "v0")
        assert rec.bid_prices == [float(fields[i]) for i in (0, 2, 4, 6, 8)]
        assert rec.bid_volumes == [int(fields[i]) for i in (1, 3, 5, 7, 9)]


class _Text(str):
    """A text of another class than str."""


def test_text_subclass_and_non_text_values(client, rec_facade):
    c = client("stock")
    handle(c, "trade", "stock", "v0", {"match": _Text("585,3,12000,580,t"), "dayHighLow": _Text("1,2")})
    check_fields(record_of(rec_facade.facade, "trade", "v0"),
                 {"close": 585.0, "volume": 3, "total_volume": 12000.0, "high": 1.0, "low": 2.0})
    for bad in (585, 5.5, ["1", "2"], {"a": 1}):
        with pytest.raises(AttributeError):
            handle(c, "trade", "stock", "v0", {"dayHighLow": bad})


# ---- end to end: the websocket fake pushes, the dispatch thread delivers -------

STREAM_MARKETS = {"stock": ("tw_stock", "TWStock"), "future": ("tw_future", "TWFuture"),
                  "USStk": ("us_stock", "USStock")}


@pytest.fixture
def live_client(q, ws_fake, permit_all, rec_facade):
    """live_client(market): a streaming client on the websocket fake, owned by
    the recording facade."""
    made = []

    def make(market):
        fake_market, facade_market = STREAM_MARKETS[market]
        rec_facade.facade._market = getattr(q.QuoteData.MarketType, facade_market)
        c = getattr(q, CLIENTS[market])(rec_facade.facade, ws_fake.url(fake_market), StreamSession(), "api-19")
        made.append(c)
        return c
    yield make
    for c in made:
        c.close()


class StreamSession:
    token = "test-token"


# every handler once: (kind, market, version, pushed data, fields of the delivered record)
STREAM_CASES = [
    ("trade", "stock", "v0", TW_TRADE, TW_TRADE_FIELDS),
    ("trade", "stock", "v1", dict(TW_TRADE, bullBearRefPx="643.5,526.5,585"), dict(TW_TRADE_FIELDS, chg_type=3)),
    ("orderbook", "stock", "v0", TW_BOOK, TW_BOOK_FIELDS),
    ("orderbook", "stock", "v1", TW_BOOK, dict(TW_BOOK_FIELDS, best_bid_price=585.0)),
    ("quote", "stock", "v0", [TW_QUOTE_1, TW_QUOTE_2], TW_QUOTE_FIELDS),
    ("quote", "stock", "v1", [TW_QUOTE_1, dict(TW_QUOTE_2, bullBearRefPx="643.5,526.5,580")],
     dict(TW_QUOTE_FIELDS, chg_type=2, price_chg=5.0, ref_price=580.0)),
    ("index", "stock", "v0", {"index": "IX0001", "data": "17500.25,1234,567,89012,13:30:00"},
     {"symbol": "IX0001", "index_value": 17500.25, "total_amount": 89012}),
    ("trade", "future", "v0", FUT_TRADE, FUT_TRADE_FIELDS),
    ("trade", "future", "v1", dict(FUT_TRADE, bullBearRefPx="19250,15750,17500"), FUT_TRADE_FIELDS),
    ("orderbook", "future", "v0", FUT_BOOK, FUT_BOOK_FIELDS),
    ("orderbook", "future", "v1", FUT_BOOK, FUT_BOOK_FIELDS),
    ("quote", "future", "v0", [FUT_QUOTE], FUT_QUOTE_FIELDS),
    ("quote", "future", "v1", [FUT_QUOTE], FUT_QUOTE_FIELDS),
    ("trade", "USStk", "v0", US_TRADE, US_TRADE_FIELDS),
    ("trade", "USStk", "v1", dict(US_TRADE, netChange="1.2", percentChange="0.63"),
     dict(US_TRADE_FIELDS, price_chg=1.2, pct_chg=0.63)),
    ("orderbook", "USStk", "v0", US_BOOK, US_BOOK_FIELDS),
    ("quote", "USStk", "v0", [US_BOOK, US_TRADE], dict(US_TRADE_FIELDS, **US_BOOK_FIELDS)),
    ("quote", "USStk", "v1", [dict(US_TRADE, netChange="-1.5")], dict(US_TRADE_FIELDS, price_chg=-1.5)),
]


def _subscribe(q, ws_fake, c, kind, market, version, symbol):
    quote_type = getattr(q.QuoteData.QuoteType, KINDS[kind][0])
    c._subscribe(quote_type, symbol, 0, getattr(q.QuoteData.QuoteVersion, version))
    sub_id = "%s%s.%s.%s" % (KINDS[kind][0], version, STREAM_MARKETS[market][1], symbol)
    ws_fake.wait(lambda f: any(fr.get("id") == sub_id for fr in f.sent(STREAM_MARKETS[market][0], "subscribe")))
    return sub_id


@pytest.mark.parametrize("kind,market,version,data,fields", STREAM_CASES,
                         ids=["%s-%s-%s" % c[:3] for c in STREAM_CASES])
def test_stream_delivers_filled_record_on_dispatch_thread(q, ws_fake, live_client, rec_facade, kind, market,
                                                          version, data, fields):
    c = live_client(market)
    symbol = {"stock": "2330", "future": "TXFA6", "USStk": "AAPL"}[market]
    sub_id = _subscribe(q, ws_fake, c, kind, market, version, symbol)
    before = time.perf_counter()
    ws_fake.push(STREAM_MARKETS[market][0], sub_id, data)
    (key, view, thread), = rec_facade.wait(1)
    assert key == DELIVERY[(kind, version)]
    assert thread.startswith("md-dispatch-") and thread != threading.current_thread().name
    rec = object.__getattribute__(view, "_record")
    # the subscription's exchange and symbol as the base gives them from the id
    stand_in = {SUB_EXCHANGE: STREAM_MARKETS[market][1], SUB_SYMBOL: symbol}
    want = {k: stand_in.get(v, v) if k in ("exchange", "symbol") else v for k, v in fields.items()}
    check_fields(rec, want)
    assert 0.0 <= rec.delay_time < time.perf_counter() - before
    if kind != "index":
        assert [info["symbol"] for _, info in rec_facade.events] == [symbol]


def test_stream_malformed_message_then_good_ones(q, ws_fake, live_client, rec_facade, md_log):
    c = live_client("stock")
    sub_id = _subscribe(q, ws_fake, c, "trade", "stock", "v0", "2330")
    ws_fake.push("tw_stock", sub_id, {"match": "585,3"})
    ws_fake.push("tw_stock", sub_id, {"match": "bad,3,3,3,t"})
    ws_fake.push("tw_stock", sub_id, TW_TRADE)
    ws_fake.push("tw_stock", sub_id, dict(TW_TRADE, match="586,1,12001,580,t2"))
    deliveries = rec_facade.wait(2)
    rec = object.__getattribute__(deliveries[-1][1], "_record")
    assert rec.close == 586.0 and rec.datetime == "t2" and len(deliveries) == 2
    assert len(rec_facade.events) == 1
    failed = [line for line in md_log() if "_on_kiv5_trade_stock_v0" in line]
    assert len(failed) == 1 and "IndexError" in failed[0]  # logged once for the kind and symbol
