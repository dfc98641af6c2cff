"""The Taiwan data entry end to end: data-item name and arguments in, frame out,
through the real table dispatcher and a recording loopback service."""
import logging
import math

import pandas as pd
import pytest
import requests

from testing.binding_cases import BINDING_CASES, NO_SUCH_TABLE, check_binding, check_non_string_keyword

from .conftest import PRODUCTS, envelope

HEADERS = {"Authorization": "Bearer test-token"}
STORED = "[系統訊息] 已將資料存入本地暫存"


# ---------------------------------------------------------------------------
# argument binding
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("case", BINDING_CASES, ids=lambda c: c.id)
def test_binding(data_mod, case):
    check_binding(data_mod._get, case, lookup_error=ValueError)


def test_binding_non_string_keyword(data_mod):
    check_non_string_keyword(data_mod._get)


class _Lookup:
    def __init__(self):
        self.names = []

    def get(self, table):
        self.names.append(table)
        return "BU1-10033a"


@pytest.mark.parametrize("case", [c for c in BINDING_CASES if c.binds_to], ids=lambda c: c.id)
def test_binding_reaches_body(data_mod, stub_basic, monkeypatch, case):
    lookup = _Lookup()
    monkeypatch.setattr(data_mod, "tw_table_ids", lookup)
    stub_basic.set("BU1-10033a", pd.DataFrame({"股票代號": ["2330"]}))
    data_mod._get(*case.args, **case.kwargs)
    table, base_url, headers, args = case.binds_to
    assert lookup.names == [table]
    assert stub_basic.calls == [("BU1-10033a", base_url, headers, args)]


# ---------------------------------------------------------------------------
# data items through the loopback service
# ---------------------------------------------------------------------------

def _daily_reply():
    cols = ["日期", "股票代號", "股票名稱", "收盤價", "漲跌", "漲幅(%)", "漲跌以昨收計", "漲幅(%)以昨收計",
            "現股當沖量(千股)", "保力加通道–頂部(20)", "750日均價(元)", "1250日均價(元)", "不在清單"]
    rows = [  # newest first, as the service sends it
        ["20240105", "2330", "台積電", "593", "1", "0.17", "2", "0.34", None, "600", "500", "450", "x"],
        ["20240104", "2330", "台積電", "591", "-3", "-0.5", "-4", "-0.67", "1200", "601", "499", "449", "y"],
    ]
    return envelope(cols, rows)


def _check_daily(df, fake):
    assert list(df.columns) == ["日期", "股票代號", "股票名稱", "收盤價", "漲跌", "漲跌幅(%)", "現股當沖量(千股)",
                                "750日均價", "1250日均價", "布林通道–頂部(20)"]
    assert [d.strftime("%Y%m%d") for d in df["日期"]] == ["20240104", "20240105"]
    assert df["漲跌"].tolist() == [-4.0, 2.0]
    assert df["漲跌幅(%)"].tolist() == [-0.67, 0.34]
    assert df["現股當沖量(千股)"].tolist() == [1200.0, 0.0]
    assert df["股票代號"].tolist() == ["2330", "2330"]


def _check_margin_ratio(df, fake):
    assert df["股票代號"].tolist() == ["1101", "2330"]
    assert df["券資比"].tolist() == [1.5, 5.1]
    assert [r.path for r in fake.requests] == ["/api/data/BU25-14371b", "/api/data/BU1-10039b"]


def _check_quotes(df, fake):
    assert fake.requests[0].json() == {"symbols": ["2330", "6488"]}
    assert list(df.columns) == ["日期", "股票代號", "交易所", "開盤價", "最高價", "最低價", "收盤價", "平盤價",
                                "成交量(張)", "日平均價", "成交金額(千)"]
    assert df["成交量(張)"].tolist() == [3000.0, 5.0]
    assert df["成交金額(千)"].tolist() == [1740000.0, 250.0]


_TICK = ("593,2,35000,590,20240105090001123,592,593,17,"
         + ",".join("59%d,1%d" % (k, k) for k in range(1, 6)) + ","
         + ",".join("60%d,2%d" % (k, k) for k in range(1, 6)))


def _check_latest_tick(df, fake):
    assert fake.requests[0].path == "/api/v2/stock/matchDetails/2330/1"
    cols = list(df.columns)
    assert cols[:8] == ["成交價", "成交量", "總成交量", "開盤價", "datetime", "最佳買價", "最佳賣價", "成交序號"]
    assert cols[8:18] == ["買_5價", "買_5量", "買_4價", "買_4量", "買_3價", "買_3量", "買_2價", "買_2量", "買_1價", "買_1量"]
    assert cols[18:] == ["賣_%d%s" % (k, s) for k in range(1, 6) for s in ("價", "量")]
    assert df.loc[0, "買_1價"] == 591.0 and df.loc[0, "賣_5量"] == 25.0
    assert df.loc[0, "datetime"] == pd.Timestamp("2024-01-05 09:00:01.123")


def _check_empty_ticks(df, fake):
    assert df.empty
    assert len(df.columns) == 28 and list(df.columns)[4] == "datetime" and "買_5價" in df.columns


def _check_updown_history(df, fake):
    assert [r.path for r in fake.requests] == ["/api/realtime/upDownTrendline"] * 2
    assert list(df.columns) == ["hhmm", "-8%", "-6%", "-4%", "-2%", "-1%", "-0%", "+0%", "+1%", "+2%", "+4%",
                                "+6%", "+8%"]
    assert df["hhmm"].tolist() == ["0901", "0902"]
    assert df["+1%"].tolist() == [3.0, 4.0]
    assert df["-1%"].tolist() == [2.0, 0.0]
    assert df["+8%"].tolist() == [0.0, 0.0]


def _check_top15_one_sided(df, fake):
    assert fake.requests[0].query == {"brokerId": "9A00", "days": "5"}
    assert list(df.columns) == ["股票代號", "股票名稱", "買賣超(張)", "買賣超排名", "更新時間", "券商代號", "起日期", "迄日期"]
    assert df["買賣超(張)"].tolist() == [5.0, 1.5]
    assert df["買賣超排名"].tolist() == [1, 2]
    assert df["券商代號"].tolist() == ["9A00", "9A00"]


def _check_top15_sum(df, fake):
    assert list(df.columns) == ["買賣超排名", "券商代號", "券商名稱", "買(張)", "賣(張)", "買賣超(張)", "成交金額(百萬)"]
    assert df["買賣超排名"].tolist() == [1.0, -2.0]
    assert df["買(張)"].tolist() == [0.5, 0.0]
    assert df["成交金額(百萬)"].tolist() == [3.0, 1.0]


def _check_one_minute(df, fake):
    assert list(df.columns) == ["日期", "hhmm", "開盤價", "最高價", "最低價", "收盤價", "成交量(張)", "datetime"]
    assert df["hhmm"].tolist() == ["0901", "0902"]
    assert df["收盤價"].tolist() == [580.0, 581.0]
    assert df["datetime"].tolist() == [pd.Timestamp("2024-01-02 09:01"), pd.Timestamp("2024-01-02 09:02")]


def _check_night_futures(df, fake):
    assert list(df.columns) == ["datetime", "代號", "結算年月", "合約月份", "開盤價", "最高價", "最低價", "收盤價", "成交量"]
    assert df["結算年月"].tolist() == ["2024-01"]


def _check_ranking(df, fake):
    assert df["股票代號"].tolist() == ["2330", "2317", "6488", "3105"]
    assert df["買進張數"].tolist() == [10.0, 20.0, 30.0, 40.0]
    assert "交易所" in df.columns


def _check_price_volume(df, fake):
    assert fake.requests[0].path == "/api/realtime/priceVolumeSum/2330"
    assert list(df.columns) == ["股票代號", "日期", "類型", "價格", "成交量"]
    assert df["類型"].tolist() == ["current", "current", "pre5Sum"]
    assert df["價格"].tolist() == [590.0, 591.0, 589.0]


def _check_top10(df, fake):
    assert fake.requests[0].query == {"brokerId": "9A00"}
    assert df["買賣超(張)"].tolist() == [5.0, -2.0]
    assert df["買賣超排名"].tolist() == [1.0, -1.0]
    assert list(df.columns[:3]) == ["日期", "股票代號", "股票名稱"]


def _check_pv_history(df, fake):
    assert fake.requests[0].path == "/api/realtime/priceVolumeSum/2330/20240105/20000"
    assert list(df.columns) == ["股票代號", "日期", "價格", "成交量"]
    assert [d.strftime("%Y%m%d") for d in df["日期"]] == ["20240104", "20240105", "20240105"]


def _check_inside_outside(df, fake):
    assert list(df.columns) == ["股票代號", "交易所", "内盤", "外盤"]
    assert df["外盤"].tolist() == [200.0]


CASES = [
    dict(id="daily-bars", name="日K/技術指標/價量資料-單檔股票多個區間", args=("2330",), stored=True,
         routes=[("GET", "/api/data/BU1-10001a/2330/1000", _daily_reply())], check=_check_daily),
    dict(id="margin-ratio-list-table", name="券資比", args=(), stored=False,
         routes=[("GET", "/api/data/BU25-14371b",
                  envelope(["股票代號", "券資比"], [["2330", "5.1"], ["9999", "3"], ["2317", None], ["1101", "1.5"]])),
                 ("GET", "/api/data/BU1-10039b",
                  envelope(["股票代號"], [["2330"], ["2317"], ["1101"]]))],
         check=_check_margin_ratio),
    dict(id="batch-quotes", name="批次取得個股行情", args=(["2330", "2330", "6488"],), stored=False,
         routes=[("POST", "/api/stock/quote", [
             dict(date="20240105", symbol="2330", exchange="TSE", open=590, high=595, low=588, close=593,
                  previousClose=592, volume=3000, sum=1740000, avgPrice=591.5, extra=1),
             dict(date="20240105", symbol="6488", exchange="ES", open=90, high=91, low=89, close=90,
                  previousClose=90, volume=5000, sum=250000, avgPrice=90.1, extra=2)])],
         check=_check_quotes),
    dict(id="latest-tick", name="取得最新一筆成交明細(含五檔報價)", args=("2330",), stored=False,
         routes=[("GET", "/api/v2/stock/matchDetails/2330/1", [_TICK])], check=_check_latest_tick),
    dict(id="empty-ticks", name="取得今日即時成交明細(含五檔報價)", args=("2330",), stored=False,
         routes=[("GET", "/api/v2/stock/matchDetails/2330", [])], check=_check_empty_ticks),
    dict(id="updown-history", name="漲跌家數分鐘歷史", args=(), stored=False,
         routes=[("GET", "/api/realtime/upDownTrendline", {
             "group": ["+1%", "-1%", "+99%"],
             "list": [[{"hhmm": "0902", "count": 4}, {"hhmm": "0901", "count": 3}],
                      [{"hhmm": "0901", "count": 2}], [{"hhmm": "0901", "count": 9}]]})],
         check=_check_updown_history),
    dict(id="top15-one-sided", name="查詢分點近N日Top15買賣超資料", args=("9A00", 5), stored=False,
         routes=[("POST", "/api/broker/daysTop15", {
             "buyTop15": [{"symbol": "2330", "symbolName": "台積電", "total": 5000},
                          {"symbol": "2317", "symbolName": "鴻海", "total": 1500}],
             "sellTop15": [], "datetime": "20240105", "brokerId": "9A00",
             "startDate": "20240101", "endDate": "20240105"})],
         check=_check_top15_one_sided),
    dict(id="top15-sum", name="查詢買超賣超TOP15主力分點n日加總資料", args=("2330", "20240101", "20240105"),
         stored=False,
         routes=[("POST", "/api/broker/buysellTop15/2330", {
             "buyTop15": [dict(rownum=1, broker_id="9A00", broker_name="甲", buy_volume=500, sell_volume=0,
                               total=500, amount=3000000, extra=7)],
             "sellTop15": [dict(rownum=2, broker_id="9B00", broker_name="乙", buy_volume=0, sell_volume=2000,
                                total=-2000, amount=1000000, extra=8)]})],
         check=_check_top15_sum),
    dict(id="one-minute-bars", name="取得歷史1分K(指定起訖日)", args=("2330", "20240102", "20240102"), stored=True,
         routes=[("GET", "/api/stock/unify/mk1/2330/20240102/20240102",
                  ["20240102090100,579,581,578,580,1200", "20240102090200,580,582,579,581,800"])],
         check=_check_one_minute),
    dict(id="night-futures", name="取得期貨夜盤1分K(指定起訖日)", args=("TXF", "20240102", "20240103"), stored=True,
         routes=[("GET", "/api/futures/unify/ah/mk1/TXF/20240102/20240103",
                  ["TXF,20240102150100,17500,17510,17490,17505,320,202401,TXF202401,20240103"])],
         check=_check_night_futures),
    dict(id="ranking-two-markets", name="前50大成交金額", args=(), stored=False,
         routes=[("GET", "/api/realtime/transactionRanking", {
             "tse": [{"exchange": "TSE", "symbol": "2330", "buy": 10}, {"exchange": "TSE", "symbol": "2317", "buy": 20}],
             "otc": [{"exchange": "OTC", "symbol": "6488", "buy": 30}, {"exchange": "OTC", "symbol": "3105", "buy": 40}]})],
         check=_check_ranking),
    dict(id="price-volume", name="分價量", args=("2330",), stored=False,
         routes=[("GET", "/api/realtime/priceVolumeSum/2330", {
             "current": [{"date": "20240105", "price": "590", "volume": "10"}, {"price": "591", "volume": "3"}],
             "pre5Sum": [{"date": "20240104", "price": "589", "volume": "7"}]})],
         check=_check_price_volume),
    dict(id="broker-top10", name="查詢分點最新TOP10買賣超資料", args=("9A00",), stored=False,
         routes=[("POST", "/api/broker/latestTop10", {
             "buyTop10": [{"date": "20240105", "symbol": "2330", "symbol_name": "台積電", "total": 5000}],
             "sellTop10": [{"date": "20240105", "symbol": "2317", "symbol_name": "鴻海", "total": -2000}]})],
         check=_check_top10),
    dict(id="price-volume-history", name="取得指定日期前幾天的分價量歷史資料", args=("2330", "20240105", 2),
         stored=False,
         routes=[("GET", "/api/realtime/priceVolumeSum/2330/20240105/20000", [
             {"date": "20240105", "price": ["590", "591"], "volume": ["1", "2"]},
             {"date": "20240104", "price": ["589"], "volume": ["3"]},
             {"date": "20240103", "price": ["588"], "volume": ["4"]}])],
         check=_check_pv_history),
    dict(id="inside-outside", name="取得個股內外盤-含興櫃", args=("2330",), stored=False,
         routes=[("GET", "/api/stock/sellBuy/2330", {"symbol": "2330", "exchange": "TSE", "sell": 100, "buy": 200,
                                                      "time": "x"})],
         check=_check_inside_outside),
]


@pytest.mark.parametrize("case", CASES, ids=lambda c: c["id"])
def test_data_item_through_service(data_mod, tw_cache, tw_fake, capsys, case):
    for method, path, reply in case["routes"]:
        tw_fake.route(method, path, json=reply)
    df = data_mod._get(case["name"], tw_fake.url, HEADERS, *case["args"])
    assert all(r.headers.get("Authorization") == HEADERS["Authorization"] for r in tw_fake.requests)
    case["check"](df, tw_fake)
    out = capsys.readouterr().out
    assert out.count(STORED) == (1 if case["stored"] else 0)
    assert (len(tw_cache) == 1) is case["stored"]


def test_unknown_name_is_refused_before_any_request(data_mod, tw_cache, tw_fake):
    with pytest.raises(ValueError) as info:
        data_mod._get("券資比 ", tw_fake.url, HEADERS)
    assert str(info.value) == "找不到 table: 券資比 "
    assert tw_fake.requests == []


def test_table_without_route_answers_none(data_mod, tw_cache, tw_fake, capsys):
    assert data_mod._get("個股成交", tw_fake.url, HEADERS) is None
    assert "WS-00001 沒有被定義" in capsys.readouterr().out
    assert tw_fake.requests == []


def test_argument_errors_of_the_dispatcher_pass_through(data_mod, tw_cache, tw_fake):
    with pytest.raises(ValueError) as info:
        data_mod._get("日K/技術指標/價量資料-單檔股票多個區間", tw_fake.url, HEADERS)
    assert str(info.value) == "參數數量錯誤：預期 1 個，required: 'symbol'"
    assert tw_fake.requests == []


def test_http_error_passes_through_and_stores_nothing(data_mod, tw_cache, tw_fake):
    tw_fake.route("GET", "/api/data/BU1-10001a/2330/1000", status=500, json={"message": "down"})
    with pytest.raises(requests.HTTPError) as info:
        data_mod._get("日K/技術指標/價量資料-單檔股票多個區間", tw_fake.url, HEADERS, "2330")
    assert info.value.response.status_code == 500
    assert len(tw_fake.requests) == 1
    assert len(tw_cache) == 0


# ---------------------------------------------------------------------------
# cache hit, miss and expiry through the entry
# ---------------------------------------------------------------------------

DAILY_A = "日K/技術指標/價量資料-單檔股票多個區間"
DAILY_B = "日K/技術指標/價量資料-個股多期"


def test_second_call_is_served_from_cache(data_mod, tw_cache, tw_fake, caplog, capsys):
    tw_fake.route("GET", "/api/data/BU1-10001a/2330/1000", json=_daily_reply())
    with caplog.at_level(logging.INFO, logger="tarsel.Data"):
        first = data_mod._get(DAILY_A, tw_fake.url, HEADERS, "2330")
        fetches = [r.getMessage() for r in caplog.records if r.getMessage().startswith("Fetching table")]
        assert fetches == ["Fetching table: %s, args: ('2330',)" % DAILY_A]
        caplog.clear()
        # another name of the same table, another base URL and other headers: same entry
        second = data_mod._get(DAILY_B, "https://127.0.0.1:9", {"Authorization": "Bearer other"}, "2330")
        assert not [r for r in caplog.records if r.getMessage().startswith("Fetching table")]
    assert len(tw_fake.requests) == 1
    pd.testing.assert_frame_equal(first, second)
    assert capsys.readouterr().out.count(STORED) == 1


def test_other_arguments_make_other_entries(data_mod, stub_basic):
    stub_basic.set("BU1-10001a", lambda args: pd.DataFrame(_daily_reply()["Data"], columns=_daily_reply()["Title"]))
    data_mod._get(DAILY_A, "u", {}, "2330")
    data_mod._get(DAILY_A, "u", {}, "2317")
    data_mod._get(DAILY_A, "u", {}, "2330")
    assert stub_basic.ids() == ["BU1-10001a", "BU1-10001a"]
    assert len(data_mod._cache) == 2


def test_expired_entry_is_fetched_again(data_mod, stub_basic, monkeypatch):
    stub_basic.set("BU1-10001a", lambda args: pd.DataFrame(_daily_reply()["Data"], columns=_daily_reply()["Title"]))
    monkeypatch.setattr(data_mod, "_seconds_until_next_update", lambda table_id, current_time=None: 0)
    data_mod._get(DAILY_A, "u", {}, "2330")
    data_mod._get(DAILY_A, "u", {}, "2330")
    assert stub_basic.ids() == ["BU1-10001a", "BU1-10001a"]


def test_unreadable_entry_counts_as_miss_and_is_overwritten(data_mod, stub_basic, monkeypatch):
    stub_basic.set("BU1-10001a", lambda args: pd.DataFrame(_daily_reply()["Data"], columns=_daily_reply()["Title"]))
    cache = data_mod._cache

    def broken(key, *a, **k):
        raise OSError("unreadable entry")

    monkeypatch.setattr(cache, "get", broken)
    df = data_mod._get(DAILY_A, "u", {}, "2330")
    monkeypatch.undo()
    monkeypatch.setattr(data_mod, "_cache", cache)
    pd.testing.assert_frame_equal(cache.get(("BU1-10001a", "2330")), df)


def test_uncached_table_is_fetched_every_time(data_mod, stub_basic, capsys):
    stub_basic.set("BU1-10033a", lambda args: pd.DataFrame({"股票代號": ["2330"], "事件": ["x"]}))
    data_mod._get("查詢個股歷史處置起訖-單股多期", "u", {}, "2330")
    data_mod._get("查詢個股歷史處置起訖-單股多期", "u", {}, "2330")
    assert stub_basic.ids() == ["BU1-10033a", "BU1-10033a"]
    assert STORED not in capsys.readouterr().out


def test_failed_store_is_logged_and_frame_returned(data_mod, stub_basic, monkeypatch, caplog, capsys):
    stub_basic.set("BU1-10001a", lambda args: pd.DataFrame(_daily_reply()["Data"], columns=_daily_reply()["Title"]))

    def full(*a, **k):
        raise OSError("disk full")

    monkeypatch.setattr(data_mod._cache, "set", full)
    with caplog.at_level(logging.INFO, logger="tarsel.Data"):
        df = data_mod._get(DAILY_A, "u", {}, "2330")
    assert len(df) == 2
    assert any("disk full" in r.getMessage() for r in caplog.records)
    assert STORED not in capsys.readouterr().out


def test_no_cache_still_answers(data_mod, stub_basic, monkeypatch, capsys):
    stub_basic.set("BU1-10001a", lambda args: pd.DataFrame(_daily_reply()["Data"], columns=_daily_reply()["Title"]))
    monkeypatch.setattr(data_mod, "_cache", None)
    assert len(data_mod._get(DAILY_A, "u", {}, "2330")) == 2
    assert len(data_mod._get(DAILY_A, "u", {}, "2330")) == 2
    assert stub_basic.ids() == ["BU1-10001a", "BU1-10001a"]
    assert STORED not in capsys.readouterr().out


def test_listed_codes_memo_refreshes_daily(data_mod, stub_basic, monkeypatch):
    from datetime import datetime, timedelta
    from zoneinfo import ZoneInfo
    stub_basic.set("BU1-12735b", lambda args: pd.DataFrame({"股票代號": ["2330", "7777"]}))
    name = "全額交割股"
    assert data_mod._get(name, "u", {})["股票代號"].tolist() == ["2330"]
    assert data_mod._get(name, "u", {})["股票代號"].tolist() == ["2330"]
    assert stub_basic.ids().count("BU1-10039b") == 1
    # the next day the product table lists 7777
    stub_basic.set("BU1-10039b", lambda args: pd.DataFrame({"股票代號": ["2330", "7777"]}))
    tomorrow = datetime.now(ZoneInfo("Asia/Taipei")) + timedelta(days=1, hours=1)
    monkeypatch.setattr(data_mod, "_taipei_now", lambda current_time=None: tomorrow)
    assert data_mod._get(name, "u", {})["股票代號"].tolist() == ["2330", "7777"]
    assert stub_basic.ids().count("BU1-10039b") == 2


def test_listed_codes_failure_is_retried(data_mod, stub_basic):
    calls = []

    def flaky(args):
        calls.append(args)
        if len(calls) == 1:
            raise ConnectionError("product table unavailable")
        return pd.DataFrame({"股票代號": ["2330"]})

    stub_basic.set("BU1-10039b", flaky)
    stub_basic.set("BU1-12734b", lambda args: pd.DataFrame({"股票代號": ["2330", "7777"]}))
    with pytest.raises(ConnectionError):
        data_mod._get("處置股票", "u", {})
    assert data_mod._symbol_list_cache is None
    assert data_mod._get("處置股票", "u", {})["股票代號"].tolist() == ["2330"]
    assert len(calls) == 2


def test_argument_order_is_part_of_the_key(data_mod, stub_basic):
    stub_basic.set("API-02-00027", lambda args: ["%s090100,1,1,1,1,1" % args[1]])
    data_mod._get("取得歷史1分K(指定起訖日)", "u", {}, "2330", "20240102", "20240103")
    data_mod._get("取得歷史1分K(指定起訖日)", "u", {}, "2330", "20240103", "20240102")
    data_mod._get("取得歷史1分K(指定起訖日)", "u", {}, "2330", "20240102", "20240103")
    assert stub_basic.ids() == ["API-02-00027", "API-02-00027"]
