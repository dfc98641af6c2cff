"""K-bar handlers of the three static-data clients and the recovery of
the day's ticks and k-bars."""
import pytest

from testing.typed_args import NOT_STR, incorrect_type

FULL = {"open": "101.5", "high": 103, "low": 100.25, "close": "102", "volume": 1500.9,
        "avgPrice": "101.75", "daySum": "152625", "date": "20240105", "hhmm": "0905", "symbol": "OTHER"}


@pytest.fixture
def delivered(q, static_client):
    """client(name) -> (client, list of delivered records as the user's callback sees them)."""
    def make(cls_name):
        client = static_client(getattr(q, cls_name), "https://127.0.0.1:9")
        got = []
        client._BasicQuote.set_callback("KBar", got.append)
        return client, got
    return make


def test_tw_stock_kbar_fields(q, delivered):
    client, got = delivered("TWStockStaticDataClient")
    client._on_kiv5_kbar_stock_v0("2330", 5, dict(FULL))
    rec, = got
    assert isinstance(rec, q.QuoteDataFacade.KBar_Stock_v0)
    assert rec.to_dict() == {**rec.to_dict(),
                             "exchange": "TWSE", "timeframe": 5, "symbol": "2330", "open": 101.5, "high": 103.0,
                             "low": 100.25, "close": 102.0, "volume": 1500, "avg_price": 101.75,
                             "total_amount": 152625.0, "datetime": "202401050905"}


@pytest.mark.parametrize("cls_name, handler, record", [
    ("USStockStaticDataClient", "_on_kiv5_kbar_USStk_v0", "KBar_USStock_v0"),
    ("TWFutureStaticDataClient", "_on_kiv5_kbar_future_v0", "KBar_Future_v0"),
])
def test_plain_kbar_fields_and_defaults(q, delivered, cls_name, handler, record):
    client, got = delivered(cls_name)
    getattr(client, handler)("AAPL", 1, dict(FULL))
    getattr(client, handler)("AAPL", 1, {"date": "20240105", "hhmm": "0906"})
    full, sparse = got
    assert type(full).__name__ == record
    assert (full.symbol, full.timeframe, full.open, full.volume, full.average, full.datetime) == \
        ("OTHER", 1, 101.5, 1500, 101.75, "202401050905")
    assert (full.exchange, full.avg_price, full.total_amount) == (None, 0.0, 0.0)
    assert (sparse.symbol, sparse.open, sparse.high, sparse.low, sparse.close, sparse.volume, sparse.average) == \
        ("AAPL", 0.0, 0.0, 0.0, 0.0, 0, 0.0)
    assert type(sparse.volume) is int and type(sparse.open) is float


@pytest.mark.parametrize("cls_name, handler, change, error", [
    ("TWStockStaticDataClient", "_on_kiv5_kbar_stock_v0", {"daySum": None}, KeyError),
    ("TWStockStaticDataClient", "_on_kiv5_kbar_stock_v0", {"volume": "1500.0"}, ValueError),
    ("TWStockStaticDataClient", "_on_kiv5_kbar_stock_v0", {"open": ""}, ValueError),
    ("USStockStaticDataClient", "_on_kiv5_kbar_USStk_v0", {"open": ...}, TypeError),
    ("USStockStaticDataClient", "_on_kiv5_kbar_USStk_v0", {"hhmm": None}, KeyError),
    ("TWFutureStaticDataClient", "_on_kiv5_kbar_future_v0", {"date": None}, KeyError),
    ("TWFutureStaticDataClient", "_on_kiv5_kbar_future_v0", {"volume": "12.0"}, ValueError),
])
def test_kbar_bad_message_raises_and_delivers_nothing(delivered, cls_name, handler, change, error):
    client, got = delivered(cls_name)
    msg = dict(FULL)
    for key, value in change.items():
        if value is None:
            del msg[key]            # absent key
        elif value is ...:
            msg[key] = None         # present with the value None
        else:
            msg[key] = value
    with pytest.raises(error):
        getattr(client, handler)("X", 1, msg)
    assert got == []


def test_kbar_handler_passes_name_record_and_bound_method(q, delivered, monkeypatch):
    client, _ = delivered("TWFutureStaticDataClient")
    seen = []
    monkeypatch.setattr(q.FBase, "facade_callback", staticmethod(lambda *a: seen.append(a) or "ignored"))
    assert client._on_kiv5_kbar_future_v0(symbol="TXF", minute=1, data=dict(FULL)) is None
    (ns, name, record, method), = seen
    assert ns is q.QuoteDataFacade and name == "KBar_Future_v0"
    assert isinstance(record, q.QuoteData.KBar_Future_v0)
    assert method == client._BasicQuote._on_cb_KBar_v0 and method.__self__ is client._BasicQuote


def test_kbar_handler_without_delivery_method(q, static_client):
    client = static_client(q.USStockStaticDataClient, "https://127.0.0.1:9")
    client._BasicQuote = object()
    with pytest.raises(AttributeError):
        client._on_kiv5_kbar_USStk_v0("A", 1, dict(FULL))


# ---- recovery ------------------------------------------------------------

class TickClient:
    def __init__(self, ticks=None, kbars=None):
        self.ticks, self.kbars, self.calls = ticks, kbars, []

    def get_day_tick_list(self, symbol):
        self.calls.append(("tick", symbol))
        return self.ticks

    def get_day_kbar_list(self, symbol, minute):
        self.calls.append(("kbar", symbol, minute))
        return self.kbars


def line(hhmm, n=0):
    return "2330,TSE,%d,100,20240105%s12,1" % (n, hhmm)


TICKS = [line("0859"), line("0900"), "short,line", line("0915"), "a,b,c,d,2024010509", line("0930"),
         "a,b,c,d,20240105xx10", "a,b,c,d,20240105", line("0931"), line("1000"), line("1300"), line("1330"), "a,b,c,d,20240105930"]


def hhmm(rows):
    return [int(r.split(",")[4][8:12]) for r in rows]


@pytest.mark.parametrize("start, end, want", [
    ("09:00", "09:30", [900, 915, 930, 930]),
    ("", "", [859, 900, 915, 9, 930, 931, 1000, 1300, 1330, 930]),
    ("13:00", "", [1300, 1330]),
    ("", "09:00", [859, 900, 9]),
    ("09:30", "09:30", [930, 930]),
    ("10:00", "00:00", []),
    ("09:00:00", "", []),
    ("", "09:00:00", [859, 900, 915, 9, 930, 931, 1000, 1300, 1330, 930]),
    ("00:00", "", [859, 900, 915, 9, 930, 931, 1000, 1300, 1330, 930]),
])
def test_tw_recover_tick_window(q, bare_facade, start, end, want):
    client = TickClient(TICKS)
    facade = bare_facade(q.TWStockQuote, client, {})
    assert hhmm(facade.recover_tick("2330", start, end)) == want
    assert client.calls == [("tick", "2330")]


def test_tw_recover_tick_keeps_lines_unchanged_in_order(q, bare_facade):
    facade = bare_facade(q.TWStockQuote, TickClient(TICKS), {})
    # a fifth field of 9 to 11 characters is read from character 8 to its end
    assert facade.recover_tick("2330") == [r for r in TICKS if r.count(",") >= 4 and "xx" not in r
                                           and not r.endswith(",20240105")]


def test_tw_recover_tick_inverted_window(q, bare_facade, capsys):
    client = TickClient(TICKS)
    facade = bare_facade(q.TWStockQuote, client, {})
    assert facade.recover_tick("2330", "10:00", "09:00") == []
    assert capsys.readouterr().out == "'Invalid time range: end_time must be later than start_time.'\n"
    assert client.calls == []


@pytest.mark.parametrize("bound", [" ", "9am"])
def test_tw_recover_tick_unreadable_bound(q, bare_facade, bound):
    client = TickClient(TICKS)
    with pytest.raises(ValueError):
        bare_facade(q.TWStockQuote, client, {}).recover_tick("2330", bound)
    assert client.calls == []


def test_tw_recover_tick_non_text_line_raises(q, bare_facade):
    with pytest.raises(AttributeError):
        bare_facade(q.TWStockQuote, TickClient([line("0900"), 5]), {}).recover_tick("2330")


@pytest.mark.parametrize("ticks", [None, []])
def test_recover_tick_nothing(q, bare_facade, ticks):
    assert bare_facade(q.TWStockQuote, TickClient(ticks), {}).recover_tick("2330") == []
    assert bare_facade(q.USStockQuote, TickClient(ticks), None).recover_tick("AAPL", "", "") is None


def test_us_recover_tick_and_recover_kbar_hand_the_list_on(q, bare_facade):
    lines = ["x", "y"]
    client = TickClient(lines, [{"close": 1}])
    us = bare_facade(q.USStockQuote, client, None)
    assert us.recover_tick("AAPL", "09:00", "10:00") is lines
    assert us.recover_kbar("AAPL", 1, "", "")[0] == {"close": 1}
    tw = bare_facade(q.TWStockQuote, client, {})
    assert tw.recover_kbar("2330", 5, "", "") == [{"close": 1}]
    assert client.calls == [("tick", "AAPL"), ("kbar", "AAPL", 1), ("kbar", "2330", 5)]
    client.kbars = []
    assert tw.recover_kbar("2330", 5, "", "") is None and us.recover_kbar("A", 1, "", "") is None
    with pytest.raises(TypeError):
        us.recover_tick("AAPL")


RECOVERY_CALLS = [("recover_tick", ["symbol", "start_time", "end_time"], ["2330", "", ""]),
                  ("recover_kbar", ["symbol", None, "start_time", "end_time"], ["2330", 1, "", ""])]


@pytest.mark.parametrize("facade_name", ["TWStockQuote", "USStockQuote"])
@pytest.mark.parametrize("method, position, param", [
    (m, i, p) for m, params, _ in RECOVERY_CALLS for i, p in enumerate(params) if p])
@pytest.mark.parametrize("value, got", NOT_STR)
def test_recovery_text_parameters_typed(q, bare_facade, facade_name, method, position, param, value, got):
    client = TickClient(["x"], ["y"])
    facade = bare_facade(getattr(q, facade_name), client, {})
    args = list(dict((m, a) for m, _, a in RECOVERY_CALLS)[method])
    args[position] = value
    with pytest.raises(TypeError) as info:
        getattr(facade, method)(*args)
    assert str(info.value) == incorrect_type(param, got)
    assert client.calls == []


def test_day_tick_list_over_https(q, svc, static_client, bare_facade):
    svc.route("GET", "/api/v2/stock/matchDetails/2330", json={"Data": [line("0900"), line("1000")]})
    svc.route("GET", "/api/stock/mk/2330", json=[{"close": 1}])
    client = static_client(q.TWStockStaticDataClient, svc.url)
    facade = bare_facade(q.TWStockQuote, client, {})
    assert hhmm(facade.recover_tick("2330", "09:30")) == [1000]
    assert facade.recover_kbar("2330", 5, "", "") == [{"close": 1}]
    assert svc.find("GET", "/api/stock/mk/2330")[0].query == {"minute": "5"}
