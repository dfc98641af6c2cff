"""Contract loading per market from the loopback HTTPS service, the retry
after a failed or partial fetch, the contract view, and the request
bounds of the static-data base."""
import math
import time

import pytest

from testing.httpfake import Response
from testing.leakcheck import BROKEN_TOKENS

TW_TITLES = ["股票代號", "股票名稱", "日期", "交易所", "粗產業", "次日漲停價", "次日跌停價", "次日開盤參考價",
             "融資餘額(千元)", "融券餘額(張)", "當日禁止當沖標的", "可先買後賣當沖標的", "可先賣後買當沖標的"]


def tw_row(symbol, up="10", down="9", ref="9.5", flags=("N", "N", "N"), exchange="TSE"):
    return [symbol, "名稱" + symbol, "20240105", exchange, "半導體", up, down, ref, "1000", "200"] + list(flags)


US_TITLES = ["股票代號", "股票名稱", "股票名稱(中文)", "公司中文名(簡中)/英文名", "粗產業名稱", "粗產業名稱(中文)",
             "粗產業中文名(簡中)", "細產業名稱", "細產業名稱(中文)", "細產業中文名(簡中)", "是否為ETF", "市值(美元)",
             "流通股數", "員工人數", "股東人數", "經營概述(英文)", "經營概述", "經營概述(簡中)", "產業地位(英文)",
             "產業地位", "產業地位(簡中)"]


def us_row(symbol, cap="1000", shares=350, employees="10", holders="120"):
    return [symbol, "Name", "名稱", "名称", "Tech", "科技", "科技", "Chips", "晶片", "芯片", "N",
            cap, shares, employees, holders, "ov", "概述", "概述", "pos", "地位", "地位"]


FUT_TITLES = ["商品編碼", "標的代號", "交易標的", "期貨商品名稱", "結算保證金", "維持保證金", "原始保證金"]


def fut_row(symbol, settle="100", maint="200", init="300"):
    return [symbol, "TXF", "臺股期貨", "台指期", settle, maint, init]


TABLE_PATHS = {"TWStockStaticDataClient": "/api/data/BU1-10039b",
               "USStockStaticDataClient": "/api/data/US-10015b",
               "TWFutureStaticDataClient": "/api/data/E4-13028b"}


def serve(svc, cls_name, titles, rows, **kw):
    svc.route("GET", TABLE_PATHS[cls_name], json={"Title": titles, "Data": rows}, **kw)


# ---- Taiwan stocks -------------------------------------------------------

def test_tw_stock_fields_and_request(q, svc, static_client):
    serve(svc, "TWStockStaticDataClient", TW_TITLES, [
        tw_row("2330", up="", down=None, ref=" 12.5 ", exchange="TSE"),
        tw_row("1101", up=float("nan"), exchange="OTC"),
    ])
    client = static_client(q.TWStockStaticDataClient, svc.url)
    got = client.get_contracts()
    assert list(got) == ["2330", "1101"]
    c = got["2330"]
    assert isinstance(c, q.QuoteData.TWStockContract)
    assert (c.symbol, c.name, c.update_date, c.exchange, c.category) == ("2330", "名稱2330", "20240105", "TWSE", "半導體")
    assert (c.limit_up, c.limit_down, c.reference) == (0.0, 0.0, 12.5)
    assert (c.margin_trading_balance, c.short_selling_balance) == (1000.0, 200.0)
    assert math.isnan(got["1101"].limit_up) and got["1101"].exchange == "TPEx"
    assert client._contracts is got and client._contracts_complete is True
    req, = svc.find("GET", "/api/data/BU1-10039b")
    assert req.headers["Authorization"] == "Bearer tok-123"


DAY_TRADE = [
    (("Y", "Y", "Y"), "No"),
    (("N", "Y", "Y"), "Yes"),
    (("N", "Y", "N"), "OnlyBuy"),
    (("N", "N", "Y"), "OnlySell"),
    (("N", "N", "N"), "No"),
    (("", "y", "Y"), "OnlySell"),
    ((None, "Y", float("nan")), "OnlyBuy"),
    ((1, "Y ", "Y"), "OnlySell"),
]


def test_tw_stock_day_trade_rule(q, svc, static_client):
    serve(svc, "TWStockStaticDataClient", TW_TITLES,
          [tw_row("S%d" % i, flags=flags) for i, (flags, _) in enumerate(DAY_TRADE)])
    got = static_client(q.TWStockStaticDataClient, svc.url).get_contracts()
    assert [got["S%d" % i].day_trade for i in range(len(DAY_TRADE))] == [want for _, want in DAY_TRADE]


def test_tw_stock_duplicate_symbol_keeps_later_row_in_place(q, svc, static_client):
    serve(svc, "TWStockStaticDataClient", TW_TITLES, [tw_row("A", ref="1"), tw_row("B"), tw_row("A", ref="2")])
    got = static_client(q.TWStockStaticDataClient, svc.url).get_contracts()
    assert list(got) == ["A", "B"] and got["A"].reference == 2.0


def test_tw_stock_bad_cell_keeps_earlier_rows_and_logs(q, svc, static_client, md_log):
    serve(svc, "TWStockStaticDataClient", TW_TITLES, [tw_row("A"), tw_row("B", down="abc"), tw_row("C")])
    client = static_client(q.TWStockStaticDataClient, svc.url)
    got = client.get_contracts()
    assert list(got) == ["A"]
    assert md_log("ERROR") == ["StatusCode: %s, Detail: get_contracts exception could not convert string to "
                               "float: 'abc'" % q.QuotationCode.QUOTE_STATICDATA_PRODUCT_FILE_PARSE_ERROR.value]
    assert client._contracts is got and client._contracts_complete is False


@pytest.mark.parametrize("reply, complete", [({"Title": TW_TITLES, "Data": []}, True), (None, False)])
def test_tw_stock_empty_table_is_an_empty_result(q, svc, static_client, md_log, reply, complete):
    # a table without rows is complete; no table at all (the base answers None, as for a failed request) is
    # not, so it is asked for again
    svc.route("GET", TABLE_PATHS["TWStockStaticDataClient"], body=b"null" if reply is None else b"",
              json=reply)
    client = static_client(q.TWStockStaticDataClient, svc.url)
    assert client.get_contracts() == {}
    assert client._contracts == {} and client._contracts_complete is complete
    assert md_log("ERROR") == []


def test_get_contracts_takes_no_argument(q, static_client):
    with pytest.raises(TypeError):
        static_client(q.TWStockStaticDataClient, "https://127.0.0.1:9").get_contracts(1)


# ---- US stocks -----------------------------------------------------------

def test_us_stock_fields(q, svc, static_client):
    serve(svc, "USStockStaticDataClient", US_TITLES, [
        us_row("AAPL", cap="NA", shares=350, employees="", holders="120"),
        us_row("MSFT", cap=float("nan"), shares="", employees=15.9, holders=None),
    ])
    got = static_client(q.USStockStaticDataClient, svc.url).get_contracts()
    a = got["AAPL"]
    assert (a.market_cap, a.outstanding_shares, a.employees, a.shareholders) == (0.0, 350.0, 0, 120)
    assert type(a.shareholders) is int and type(a.employees) is int
    assert (a.name, a.name_tw, a.name_cn, a.category, a.category_tw, a.category_cn) == \
        ("Name", "名稱", "名称", "Tech", "科技", "科技")
    assert (a.sub_category, a.sub_category_tw, a.sub_category_cn, a.is_etf) == ("Chips", "晶片", "芯片", "N")
    assert (a.business_overview, a.business_overview_tw, a.business_overview_cn) == ("ov", "概述", "概述")
    assert (a.industry_position, a.industry_position_tw, a.industry_position_cn) == ("pos", "地位", "地位")
    m = got["MSFT"]
    assert math.isnan(m.market_cap) and m.outstanding_shares == 0.0 and m.employees == 15 and m.shareholders == 0


@pytest.mark.parametrize("employees, error", [
    (float("nan"), "cannot convert float NaN to integer"),
    ("1.5k", "invalid literal for int() with base 10: '1.5k'"),
])
def test_us_stock_bad_cell_ends_loading_and_is_logged(q, svc, static_client, md_log, employees, error):
    serve(svc, "USStockStaticDataClient", US_TITLES,
          [us_row("A"), us_row("B", employees=employees), us_row("C")])
    client = static_client(q.USStockStaticDataClient, svc.url)
    assert list(client.get_contracts()) == ["A"]
    assert md_log("ERROR") == ["StatusCode: %s, Detail: get_contracts exception %s"
                               % (q.QuotationCode.QUOTE_STATICDATA_PRODUCT_FILE_PARSE_ERROR.value, error)]
    assert client._contracts_complete is False


# ---- Taiwan futures ------------------------------------------------------

def test_tw_future_fields(q, svc, static_client):
    serve(svc, "TWFutureStaticDataClient", FUT_TITLES, [fut_row("TXFA4", init=""), fut_row("MXFA4", settle=0)])
    got = static_client(q.TWFutureStaticDataClient, svc.url).get_contracts()
    t = got["TXFA4"]
    assert (t.underlying_symbol, t.underlying_name, t.name) == ("TXF", "臺股期貨", "台指期")
    assert (t.settlement_margin, t.maintenance_margin, t.initial_margin) == (100.0, 200.0, 0.0)
    assert got["MXFA4"].settlement_margin == 0.0


def test_tw_future_missing_column_is_displayed(q, svc, static_client, capsys):
    titles = [t for t in FUT_TITLES if t != "維持保證金"]
    serve(svc, "TWFutureStaticDataClient", titles, [fut_row("TXFA4")[:5] + ["300"]])
    client = static_client(q.TWFutureStaticDataClient, svc.url)
    assert client.get_contracts() == {}
    assert capsys.readouterr().out == "KeyError('維持保證金')\n"
    assert client._contracts_complete is False


@pytest.mark.parametrize("cls_name", list(TABLE_PATHS))
def test_rows_that_do_not_fit_the_titles_end_loading(q, svc, static_client, cls_name):
    svc.route("GET", TABLE_PATHS[cls_name], json={"Title": ["a", "b"], "Data": [[1, 2, 3]]})
    client = static_client(getattr(q, cls_name), svc.url)
    assert client.get_contracts() == {} and client._contracts_complete is False


# ---- failed fetches, retry and caching -----------------------------------

GOOD = {"USStockQuote": ("USStockStaticDataClient", US_TITLES, [us_row("AAPL"), us_row("MSFT")]),
        "TWFutureQuote": ("TWFutureStaticDataClient", FUT_TITLES, [fut_row("TXFA4"), fut_row("MXFA4")]),
        "TWStockQuote": ("TWStockStaticDataClient", TW_TITLES, [tw_row("2330"), tw_row("2317")])}

FAILURES = {
    "http-500": lambda good: Response(500, b"oops"),
    "not-json": lambda good: Response(200, b"<html>", {"Content-Type": "text/html"}),
    "partial": lambda good: Response(json={"Title": good["Title"],
                                            "Data": [good["Data"][0], ["x"] * len(good["Title"])]}),
    "redirect": lambda good: Response(302, b"", {"Location": "/elsewhere"}),
}


@pytest.mark.parametrize("facade_name", ["USStockQuote", "TWFutureQuote"])
@pytest.mark.parametrize("failure", list(FAILURES))
def test_failed_fetch_is_not_kept_and_next_read_fetches_again(q, svc, static_client, bare_facade, facade_name,
                                                              failure):
    cls_name, titles, rows = GOOD[facade_name]
    good = {"Title": titles, "Data": rows}
    path = TABLE_PATHS[cls_name]
    svc.route("GET", path, responses=[FAILURES[failure](good), Response(json=good)])
    facade = bare_facade(getattr(q, facade_name), static_client(getattr(q, cls_name), svc.url))
    first = facade.Contracts
    assert list(first.keys()) == (["AAPL"] if failure == "partial" and facade_name == "USStockQuote"
                                  else ["TXFA4"] if failure == "partial" else [])
    assert getattr(facade, "_%s__Contracts" % facade_name) is None
    second = facade.Contracts
    assert len(list(second.keys())) == 2
    facade.Contracts
    assert len(svc.find("GET", path)) == 2
    assert not svc.find("GET", "/elsewhere")


def test_good_empty_fetch_is_kept(q, svc, static_client, bare_facade):
    svc.route("GET", TABLE_PATHS["USStockStaticDataClient"], json={"Title": US_TITLES, "Data": []})
    facade = bare_facade(q.USStockQuote, static_client(q.USStockStaticDataClient, svc.url))
    assert list(facade.Contracts.keys()) == []
    facade.Contracts
    assert len(svc.find("GET", TABLE_PATHS["USStockStaticDataClient"])) == 1


def test_fetch_that_raises_leaves_contracts_unfilled(q, bare_facade):
    class Client:
        calls = 0

        def get_contracts(self):
            Client.calls += 1
            raise RuntimeError("boom")
    facade = bare_facade(q.TWFutureQuote, Client())
    for _ in range(2):
        with pytest.raises(RuntimeError):
            facade.Contracts
    assert Client.calls == 2 and facade._TWFutureQuote__Contracts is None


def test_tw_stock_contracts_fetched_at_construction_are_not_fetched_again(q, svc, static_client, bare_facade):
    cls_name, titles, rows = GOOD["TWStockQuote"]
    serve(svc, cls_name, titles, rows)
    client = static_client(q.TWStockStaticDataClient, svc.url)
    facade = bare_facade(q.TWStockQuote, client, client.get_contracts())
    assert sorted(facade.Contracts.keys()) == ["2317", "2330"]
    assert len(svc.find("GET", TABLE_PATHS[cls_name])) == 1


def test_tw_stock_failed_construction_fetch_is_fetched_again(q, svc, static_client, bare_facade):
    cls_name, titles, rows = GOOD["TWStockQuote"]
    svc.route("GET", TABLE_PATHS[cls_name], responses=[Response(503), Response(json={"Title": titles, "Data": rows})])
    client = static_client(q.TWStockStaticDataClient, svc.url)
    facade = bare_facade(q.TWStockQuote, client, client.get_contracts())
    assert sorted(facade.Contracts.keys()) == ["2317", "2330"]
    assert sorted(facade.Contracts.keys()) == ["2317", "2330"]
    assert len(svc.find("GET", TABLE_PATHS[cls_name])) == 2


# ---- request bounds of the static-data base ------------------------------

def test_request_failures_are_logged_with_the_table(q, svc, static_client, md_log):
    svc.route("GET", TABLE_PATHS["USStockStaticDataClient"], status=401, body=b"no")
    client = static_client(q.USStockStaticDataClient, svc.url)
    assert client.get_contracts() == {}
    line, = md_log("ERROR")
    assert line.startswith("StatusCode: %s, Detail: table US-10015b HTTP 401"
                           % q.QuotationCode.QUOTE_STATICDATA_REQUEST_FAILED.value)


@pytest.mark.parametrize("token", BROKEN_TOKENS)
def test_token_that_cannot_stand_in_a_header_is_not_sent(q, svc, static_client, auth, md_log, token):
    auth.token = token
    serve(svc, "TWStockStaticDataClient", TW_TITLES, [tw_row("2330")])
    client = static_client(q.TWStockStaticDataClient, svc.url)
    assert client.get_contracts() == {} and client._contracts_complete is False
    assert client.get_day_tick_list("2330") is None
    assert svc.requests == []
    failed = "StatusCode: %s, Detail: " % q.QuotationCode.QUOTE_STATICDATA_REQUEST_FAILED.value
    refused = "the token holds characters that cannot be sent in a header"
    assert md_log("ERROR") == [failed + "table BU1-10039b " + refused, failed + refused]


def test_reply_over_the_size_cap_is_refused(q, svc, static_client, md_log, monkeypatch):
    from tarsel.quote_data import basic_quote
    monkeypatch.setattr(basic_quote, "MAX_REPLY_BYTES", 200)
    serve(svc, "TWFutureStaticDataClient", FUT_TITLES, [fut_row("F%d" % i) for i in range(20)])
    client = static_client(q.TWFutureStaticDataClient, svc.url)
    assert client.get_contracts() == {} and client._contracts_complete is False
    assert "reply too large" in md_log("ERROR")[0]


@pytest.mark.parametrize("slow", [{"delay": 1.5}, {"drip": 0.1, "body": b"[" + b" " * 100 + b"]"},
                                  {"endless": True}])
def test_slow_reply_ends_at_the_deadline(q, svc, static_client, md_log, monkeypatch, slow):
    from tarsel.quote_data import basic_quote
    monkeypatch.setattr(basic_quote, "REQUEST_DEADLINE", 0.5)
    svc.route("GET", TABLE_PATHS["TWFutureStaticDataClient"], responses=[Response(**slow)])
    client = static_client(q.TWFutureStaticDataClient, svc.url)
    started = time.monotonic()
    assert client.get_contracts() == {} and client._contracts_complete is False
    assert time.monotonic() - started < 3
    line, = md_log("ERROR")
    assert "within 0.5 s" in line or "timed out" in line


def test_untrusted_certificate_is_refused(q, file_https_fake, static_client, md_log):
    # the fake's CA is not trusted here: verification is on by default
    file_https_fake.reset()
    serve(file_https_fake, "TWFutureStaticDataClient", FUT_TITLES, [fut_row("F")])
    client = static_client(q.TWFutureStaticDataClient, file_https_fake.url)
    assert client.get_contracts() == {}
    assert "CERTIFICATE_VERIFY_FAILED" in md_log("ERROR")[0]


# The client is built here without the API object, which is what silences urllib3's warning at every
# unverified request; the kit's own warning, once per object, is what this test checks.
@pytest.mark.filterwarnings("ignore::urllib3.exceptions.InsecureRequestWarning")
def test_verification_off_warns_once_per_object(q, file_https_fake, static_client, md_log):
    file_https_fake.reset()
    serve(file_https_fake, "TWFutureStaticDataClient", FUT_TITLES, [fut_row("F")])
    a = static_client(q.TWFutureStaticDataClient, file_https_fake.url, use_ssl_verify=False)
    assert list(a.get_contracts()) == ["F"] and list(a.get_contracts()) == ["F"]
    static_client(q.TWFutureStaticDataClient, file_https_fake.url, use_ssl_verify=False)
    static_client(q.TWFutureStaticDataClient, file_https_fake.url)
    warnings = md_log("WARNING")
    assert len(warnings) == 2
    assert all("certificate verification is switched off" in w for w in warnings)


# ---- the contract view ---------------------------------------------------

@pytest.fixture
def wrap_calls(q, monkeypatch):
    """Counts the facade base's wrapper lookups (class name per call)."""
    calls = []
    original = q.FBase.facade_class

    def counting(ns, name):
        calls.append((ns, name))
        return original(ns, name)
    monkeypatch.setattr(q.FBase, "facade_class", staticmethod(counting))
    return calls


def records(q, *symbols):
    return {s: q.QuoteData.TWStockContract(s) for s in symbols}


def test_view_lookup_wraps_each_time(q, wrap_calls):
    data = records(q, "2330", "2317")
    view = q.ContractDictProxy("TWStockContract", data)
    a, b = view["2330"], view["2330"]
    assert isinstance(a, q.QuoteDataFacade.TWStockContract) and a.symbol == "2330"
    assert a is not b and a == b
    assert wrap_calls == [(q.QuoteDataFacade, "TWStockContract")] * 2
    with pytest.raises(AttributeError):
        a.symbol = "x"
    assert data["2330"].symbol == "2330"


def test_view_missing_key_and_membership_never_wrap(q, wrap_calls):
    view = q.ContractDictProxy(class_name="TWStockContract", internal_dict=records(q, "2330"))
    with pytest.raises(KeyError) as info:
        view["9999"]
    assert info.value.args == ("9999",)
    assert "2330" in view and "9999" not in view
    assert list(view.keys()) == ["2330"]
    assert wrap_calls == []


def test_view_keys_are_live_and_generators_lazy(q, wrap_calls):
    data = records(q, "A", "B", "C")
    view = q.ContractDictProxy("TWStockContract", data)
    keys = view.keys()
    data["D"] = q.QuoteData.TWStockContract("D")
    assert list(keys) == ["A", "B", "C", "D"]
    items = view.items()
    assert wrap_calls == []
    key, first = next(items)
    assert key == "A" and first.symbol == "A" and len(wrap_calls) == 1
    assert [v.symbol for v in view.values()] == ["A", "B", "C", "D"]
    assert [k for k, _ in q.ContractDictProxy("TWStockContract", {}).items()] == []
    assert dict(view)["B"].symbol == "B"


def test_view_is_read_only_and_minimal(q):
    view = q.ContractDictProxy("TWStockContract", records(q, "A"))
    with pytest.raises(TypeError):
        view["A"] = 1
    with pytest.raises(TypeError):
        del view["A"]
    with pytest.raises(TypeError):
        len(view)
    assert not hasattr(view, "get")


def test_each_read_of_contracts_is_a_new_view_over_one_mapping(q, bare_facade):
    data = records(q, "A")
    facade = bare_facade(q.USStockQuote, object(), data)
    v1, v2 = facade.Contracts, facade.Contracts
    assert v1 is not v2 and v1._dict is v2._dict is data and v1._class_name == "USStockContract"
    with pytest.raises(AttributeError):
        facade.Contracts = {}
