import datetime
import json

import pandas as pd
import pytest

import tarsel.twdata._quenlit as q

# A reply that every route can turn into its result: an envelope of three rows.
ENVELOPE = {"Title": ["c1", "c2", "c3"], "Data": [[1, "x", 1.5], [2, "y", 2.5], [3, "z", 3.5]]}
TOKEN_HEADERS = {"Authorization": "Bearer tok-123", "X-Client": "kit-test"}

# (table id, arguments) -> (method, raw path, raw query string, JSON body or None)
ROUTES = [
    # argument classes
    ("BU1-10039b", (), "GET", "/api/data/BU1-10039b", "", None),
    ("BU25-14373a", (), "GET", "/api/data/BU25-14373a", "", None),
    ("API-06-00023", (), "GET", "/api/realtime/upDownCount", "", None),
    ("BU25-15061b", (), "GET", "/api/data/date/latest/BU25-15061b", "", None),
    ("E4-13028b", (), "GET", "/api/data/E4-13028b", "", None),
    ("API-10-00002", (), "GET", "/api/vantrelAI/sectorMoneyFlowShort", "", None),
    ("BU1-10001a", ("2330",), "GET", "/api/data/BU1-10001a/2330/1000", "", None),
    ("BU1-12191a", ("00878",), "GET", "/api/data/BU1-12191a/00878/1000", "", None),
    ("API-11-00002", ("20240105",), "GET", "/api/futures/mk3/ma3/txf/20240105", "", None),
    ("API-11-00003", ("2024-01-05",), "GET", "/api/futures/mk5/ma5/txf/2024-01-05", "", None),
    ("API-11-00008", (5,), "GET", "/api/futures/txfMkHistory/5", "", None),
    ("API-11-00007", (True,), "GET", "/api/futures/txfMkAfterHoursHistory/True", "", None),
    ("API-02-00020", (["2330", "2317", "2330", "00878"],), "POST", "/api/stock/quote", "",
     {"symbols": ["2330", "2317", "00878"]}),
    ("API-09-00004", (("2330",), "ignored"), "POST", "/api/strategy/estimate/volume", "",
     {"symbols": ["2330"]}),
    ("API-02-00003", ([],), "POST", "/api/stock/match", "", {"symbols": []}),
    ("API-02-00009", ("2330", "2024-01-05"), "GET", "/api/stock/mk3/ma3/2330/2024-01-05", "", None),
    ("API-02-00010", ("2330", "20240105", "x"), "GET", "/api/stock/mk5/ma5/2330/20240105", "", None),
    ("API-02-00006", ("2330", 5), "GET", "/api/stock/mk/5/2330", "", None),
    ("API-02-00011", ("2330", 1, "ignored"), "GET", "/api/stock/mkHistory/1/2330", "", None),
    ("API-02-00012", ("2330", 3), "GET", "/api/stock/mkRecently/3/2330", "", None),
    # special one-symbol routes
    ("BU1-10010a", ("00878",), "GET", "/api/data/BU1-10010a/00878/1000", "", None),
    ("API-02-00002", ("2330",), "GET", "/api/stock/lastAverageVolume/2330", "", None),
    ("API-02-00025", ("2330",), "GET", "/api/v2/stock/matchDetails/2330", "", None),
    ("API-02-00029", ("2330",), "GET", "/api/v2/stock/matchDetails/2330/1", "", None),
    ("API-02-00014", ("2330",), "GET", "/api/stock/odd/matchDetails/2330", "", None),
    ("API-02-00005", ("2330",), "GET", "/api/stock/matchDetailsTag/2330", "", None),
    ("API-02-00008", ("2330",), "GET", "/api/stock/mk/2330", "", None),
    ("API-02-00024", ("2330",), "GET", "/api/stock/sellBuy/2330", "", None),
    ("API-06-00016", ("2330",), "GET", "/api/realtime/priceVolumeSum/2330", "", None),
    ("API-12-00002", ("2330",), "POST", "/api/broker/combobox/2330", "symbol=2330", None),
    # single tables
    ("API-12-00003", ("2330", "9200", "x"), "POST", "/api/broker/dailyByBroker/2330",
     "brokerId=9200&symbol=2330", None),
    ("BU25-14683a", ("20240105",), "GET", "/api/data/date/20240105/BU25-14683a", "", None),
    ("BU25-304988a", ("TXF",), "GET", "/api/data/BU25-304988a/TXF/20000", "", None),
    ("BU25-304990a", ("MXF",), "GET", "/api/data/BU25-304990a/MXF/20000", "", None),
    ("BU1-10026a", ("TXF", "ignored"), "GET", "/api/data/BU1-10026a/TX/20000", "", None),
    ("BU1-10027a", ("FXF",), "GET", "/api/data/BU1-10027a/TF/20000", "", None),
    ("API-12-00005", ("9200",), "POST", "/api/broker/latestTop10", "brokerId=9200", None),
    ("API-06-00020", ("Semi",), "GET", "/api/realtime/sectorStock/Semi", "", None),
    ("API-12-00004", ("9200", 5), "POST", "/api/broker/daysTop15", "brokerId=9200&days=5", None),
    ("BU1-10006a", ("TXF", 1), "GET", "/api/data/BU1-10006a/11TX/2000", "", None),
    ("BU1-10006a", ("TXO", "1"), "GET", "/api/data/BU1-10006a/21TXO_C/2000", "", None),
    ("BU1-10006a", ("MTX", 2), "GET", "/api/data/BU1-10006a/12MTX/2000", "", None),
    ("API-02-00007", ("2330", "20240105", 5), "GET", "/api/stock/mk/5/2330/20240105/20000", "", None),
    ("API-02-00027", ("2330", "20240101", "20240105"), "GET",
     "/api/stock/unify/mk1/2330/20240101/20240105", "", None),
    ("API-06-00017", ("2330", "20240105", 5), "GET", "/api/realtime/priceVolumeSum/2330/20240105/20000",
     "", None),
    ("API-06-00017", ("2330", "20240105", 50), "GET", "/api/realtime/priceVolumeSum/2330/20240105/20000",
     "", None),
    ("API-12-00001", ("2330", "20240101", "20240105"), "POST", "/api/broker/buysellTop15/2330",
     "startDate=20240101&endDate=20240105&days=&symbol=2330", None),
    ("fut_d", ("TX202510", "2024-01-01", "2024-01-05"), "GET",
     "/api/futures/unify/mk1/TX202510/2024-01-01/2024-01-05", "", None),
    ("fut_n", ("TX202510", "2024-01-01", "2024-01-05"), "GET",
     "/api/futures/unify/ah/mk1/TX202510/2024-01-01/2024-01-05", "", None),
    # caller values never change the path's shape
    ("BU1-10001a", ("23/30?x=1#y",), "GET", "/api/data/BU1-10001a/23%2F30%3Fx%3D1%23y/1000", "", None),
    ("BU1-10001a", ("...",), "GET", "/api/data/BU1-10001a/.../1000", "", None),
    ("API-06-00020", ("半導體",), "GET", "/api/realtime/sectorStock/%E5%8D%8A%E5%B0%8E%E9%AB%94", "", None),
    ("API-02-00027", ("2330", "../..", "2024 01"), "GET",
     "/api/stock/unify/mk1/2330/..%2F../2024%2001", "", None),
    ("BU25-304989a", ("TX F/..",), "GET", "/api/data/BU25-304989a/TX%20F%2F../20000", "", None),
    ("API-12-00003", ("23&30", "92 00"), "POST", "/api/broker/dailyByBroker/23%2630",
     "brokerId=92+00&symbol=23%2630", None),
]


@pytest.mark.parametrize("tid, args, method, path, query, body", ROUTES,
                         ids=["%s-%d" % (r[0], i) for i, r in enumerate(ROUTES)])
def test_route(svc, tid, args, method, path, query, body):
    svc.route(method, path, json=ENVELOPE)
    q._get_basic(tid, svc.url, TOKEN_HEADERS, *args)
    assert len(svc.requests) == 1
    req = svc.requests[0]
    assert (req.method, req.path, req.query_string) == (method, path, query)
    assert req.headers["Authorization"] == "Bearer tok-123"
    assert req.headers["X-Client"] == "kit-test"
    if body is None:
        assert req.body == b""
    else:
        assert req.headers["Content-Type"] == "application/json"
        assert req.json() == body


def test_first_three_arguments_by_name(svc):
    svc.route("GET", "/api/data/BU1-10039b", json=ENVELOPE)
    df = q._get_basic(tableId="BU1-10039b", base_url=svc.url, headers={})
    assert list(df.columns) == ["c1", "c2", "c3"]
    with pytest.raises(TypeError):
        q._get_basic("BU1-10039b", svc.url)
    with pytest.raises(TypeError):
        q._get_basic("BU1-10039b", svc.url, {}, symbol="2330")


@pytest.mark.parametrize("tid, verb", [("API-06-00029", "Long"), ("API-06-00030", "Short")])
def test_main_sector_ranking(svc, tid, verb):
    svc.route("GET", "/api/realtime/mainSector%sRanking/TSE" % verb,
              json=[{"name": "a", "v": 1}, {"name": "b", "v": 2}])
    svc.route("GET", "/api/realtime/mainSector%sRanking/OTC" % verb, json=[{"name": "c", "v": 3}])
    df = q._get_basic(tid, svc.url, TOKEN_HEADERS)
    assert [r.path.rsplit("/", 1)[1] for r in svc.requests] == ["TSE", "OTC"]
    assert list(df["name"]) == ["a", "b", "c"]
    assert list(df["市場別"]) == ["TSE", "TSE", "OTC"]
    assert list(df.index) == [0, 1, 2]


def test_main_sector_second_request_fails(svc):
    import requests
    svc.route("GET", "/api/realtime/mainSectorLongRanking/TSE", json=[{"name": "a"}])
    svc.route("GET", "/api/realtime/mainSectorLongRanking/OTC", status=500, body=b"down")
    with pytest.raises(requests.HTTPError):
        q._get_basic("API-06-00029", svc.url, {})


# --- result shapes ---------------------------------------------------------

def test_one_symbol_class_reverses_rows(svc):
    svc.route("GET", "/api/data/BU1-10001a/2330/1000", json=ENVELOPE)
    df = q._get_basic("BU1-10001a", svc.url, {}, "2330")
    assert list(df.columns) == ["c1", "c2", "c3"]
    assert list(df["c1"]) == [3, 2, 1]
    assert list(df.index) == [0, 1, 2]


def test_etf_holdings_keep_reply_order(svc):
    svc.route("GET", "/api/data/BU1-10010a/00878/1000", json=ENVELOPE)
    df = q._get_basic("BU1-10010a", svc.url, {}, "00878")
    assert list(df["c1"]) == [1, 2, 3]


@pytest.mark.parametrize("tid, args, path", [
    ("API-12-00003", ("2330", "9200"), "/api/broker/dailyByBroker/2330"),
    ("BU25-304988a", ("TXF",), "/api/data/BU25-304988a/TXF/20000"),
    ("BU1-10025a", ("TXF",), "/api/data/BU1-10025a/TX/20000"),
    ("BU1-10006a", ("TXF", 1), "/api/data/BU1-10006a/11TX/2000"),
])
def test_single_tables_reverse_rows(svc, tid, args, path):
    reply = [{"d": 1}, {"d": 2}, {"d": 3}] if tid == "API-12-00003" else ENVELOPE
    svc.route("GET" if tid != "API-12-00003" else "POST", path, json=reply)
    df = q._get_basic(tid, svc.url, {}, *args)
    col = "d" if tid == "API-12-00003" else "c1"
    assert list(df[col]) == [3, 2, 1]
    assert list(df.index) == [0, 1, 2]


def test_envelope_routes_and_whole_reply_routes(svc):
    svc.route("GET", "/api/data/BU1-10039b", json=ENVELOPE)
    svc.route("GET", "/api/futures/mk3/ma3/txf/20240105", json=ENVELOPE)
    svc.route("GET", "/api/data/date/20240105/BU25-14683a", json=ENVELOPE)
    assert list(q._get_basic("BU1-10039b", svc.url, {}).columns) == ["c1", "c2", "c3"]
    assert list(q._get_basic("BU25-14683a", svc.url, {}, "20240105")["c2"]) == ["x", "y", "z"]
    # without the envelope read the object itself is framed
    whole = q._get_basic("API-11-00002", svc.url, {}, "20240105")
    assert list(whole.columns) == ["Title", "Data"]


@pytest.mark.parametrize("reply", [{"avg": 1234, "count": 5}, 1234.5, [1, 2]])
def test_last_average_volume_is_one_row(svc, reply):
    svc.route("GET", "/api/stock/lastAverageVolume/2330", json=reply)
    df = q._get_basic("API-02-00002", svc.url, {}, "2330")
    assert list(df.columns) == ["symbol", "value"]
    assert len(df) == 1
    assert df.loc[0, "symbol"] == "2330"
    assert df.loc[0, "value"] == reply


@pytest.mark.parametrize("tid, args, method, path", [
    ("API-02-00025", ("2330",), "GET", "/api/v2/stock/matchDetails/2330"),
    ("API-02-00014", ("2330",), "GET", "/api/stock/odd/matchDetails/2330"),
    ("API-02-00005", ("2330",), "GET", "/api/stock/matchDetailsTag/2330"),
    ("API-02-00024", ("2330",), "GET", "/api/stock/sellBuy/2330"),
    ("API-02-00027", ("2330", "a", "b"), "GET", "/api/stock/unify/mk1/2330/a/b"),
    ("API-06-00017", ("2330", "d", 5), "GET", "/api/realtime/priceVolumeSum/2330/d/20000"),
    ("API-12-00001", ("2330", "a", "b"), "POST", "/api/broker/buysellTop15/2330"),
    ("fut_d", ("TX", "a", "b"), "GET", "/api/futures/unify/mk1/TX/a/b"),
    ("fut_n", ("TX", "a", "b"), "GET", "/api/futures/unify/ah/mk1/TX/a/b"),
])
def test_json_routes_return_decoded_reply(svc, tid, args, method, path):
    reply = {"ts": [1, 2], "nested": {"k": "值"}}
    svc.route(method, path, json=reply)
    assert q._get_basic(tid, svc.url, {}, *args) == reply


def test_price_volume_members_are_stacked(svc):
    reply = {"buy": [{"p": 10, "v": 1}, {"p": 11, "v": 2}],
             "sell": [{"p": 12, "v": 3}, {"p": 13, "v": 4, "type": "old"}]}
    svc.route("GET", "/api/realtime/priceVolumeSum/2330", json=reply)
    df = q._get_basic("API-06-00016", svc.url, {}, "2330")
    assert list(df.index) == [0, 1, 2, 3]
    assert list(df["type"]) == ["buy", "buy", "sell", "sell"]
    assert list(df["p"]) == [10, 11, 12, 13]


@pytest.mark.parametrize("body", [b'[{"p": 1}]', b"null", b'{"buy": 5}'])
def test_price_volume_bad_reply(svc, body):
    svc.route("GET", "/api/realtime/priceVolumeSum/2330", body=body,
              headers={"Content-Type": "application/json"})
    with pytest.raises(q.ReplyShapeError) as info:
        q._get_basic("API-06-00016", svc.url, {}, "2330")
    assert "reply for table API-06-00016 had the wrong shape" in str(info.value)


@pytest.mark.parametrize("reply", [
    {}, [], None, [1, 2, 3], {"Title": None, "Data": None}, {"Title": ["a"], "Data": None},
    {"Title": None, "Data": [[1]]}, {"Title": ["a"], "Data": [1, 2]}, {"Title": ["a", "b"], "Data": [[1, 2, 3]]},
])
@pytest.mark.parametrize("table, args, path", [
    ("BU1-10039b", (), "/api/data/BU1-10039b"),
    ("BU1-10001a", ("2330",), "/api/data/BU1-10001a/2330/1000"),
    ("BU25-14683a", ("20240105",), "/api/data/date/20240105/BU25-14683a"),
])
def test_envelope_table_without_an_envelope_names_the_table(svc, reply, table, args, path):
    svc.route("GET", path, body=json.dumps(reply).encode(), headers={"Content-Type": "application/json"})
    with pytest.raises(q.ReplyShapeError) as info:
        q._get_basic(table, svc.url, {}, *args)
    assert isinstance(info.value, ValueError) and info.value.table == table
    assert "reply for table %s had the wrong shape" % table in str(info.value)


def test_price_volume_empty_reply_keeps_columns(svc):
    """A reply object without groups (nothing traded yet) is an empty table,
    not a stacking error."""
    svc.route("GET", "/api/realtime/priceVolumeSum/2330", json={})
    df = q._get_basic("API-06-00016", svc.url, {}, "2330")
    assert isinstance(df, pd.DataFrame)
    assert df.empty
    assert list(df.columns) == ["date", "price", "volume", "type"]


def test_broker_days_top15_is_one_row(svc):
    svc.route("POST", "/api/broker/daysTop15", json={"brokerId": "9200", "rows": [1, 2, 3], "n": 3})
    df = q._get_basic("API-12-00004", svc.url, {}, "9200", 5)
    assert len(df) == 1
    assert list(df.columns) == ["brokerId", "rows", "n"]


def test_fallback_prints_and_returns_none(svc, capsys):
    assert q._get_basic("WS-00001", svc.url, {}) is None
    assert q._get_basic("no-such-id", svc.url, {}, "2330") is None
    assert capsys.readouterr().out == "WS-00001 沒有被定義\nno-such-id 沒有被定義\n"
    assert svc.requests == []


# --- argument errors: (table id, arguments) -> (error, exact text); nothing is sent

NOARG = "參數數量錯誤：不需要任何參數，但收到了 "
ONESYM = "參數數量錯誤：預期 1 個，required: 'symbol'"
TYPE_STR = "型別錯誤：'{0}' 必須是字串 (str)，required: '{0}'"
BLANK = "內容錯誤：required: '{0}' "
TYPE_INT = "型別錯誤：{0} 必須是整數 ，required: {0}"
UNPACK = "too many values to unpack (expected 3)"

ERRORS = [
    ("BU1-10039b", ("x",), ValueError, NOARG + "1 個。"),
    ("API-06-00023", ("x", "y"), ValueError, NOARG + "2 個。"),
    ("BU1-10001a", (), ValueError, ONESYM),
    ("BU1-10001a", ("2330", "2317"), ValueError, ONESYM),
    ("BU1-10001a", (2330,), TypeError, TYPE_STR.format("symbol")),
    ("BU1-10001a", ("  \t",), ValueError, BLANK.format("symbol")),
    ("BU1-10010a", (), ValueError, ONESYM),
    ("API-02-00029", ("a", "b"), ValueError, ONESYM),
    ("API-12-00002", (" ",), ValueError, BLANK.format("symbol")),
    ("API-06-00016", (None,), TypeError, TYPE_STR.format("symbol")),
    ("API-11-00002", (), ValueError, "參數數量錯誤：預期 1 個，required: 'date'"),
    ("API-11-00002", (20240105,), TypeError, TYPE_STR.format("date")),
    ("API-11-00008", (), ValueError, "參數數量錯誤：預期 1 個，required: minutes"),
    ("API-11-00008", ("5",), TypeError, TYPE_INT.format("minutes")),
    ("API-11-00007", (5.0,), TypeError, TYPE_INT.format("minutes")),
    ("API-02-00020", (), ValueError, "required: list of symbols"),
    ("API-02-00020", ("2330",), ValueError, "required: list of symbols"),
    ("API-02-00009", ("2330",), ValueError, "required: two args, e.g. 'symbol' and 'date'"),
    ("API-02-00009", ("2330", ""), ValueError, BLANK.format("date")),
    ("API-02-00006", ("2330",), ValueError, "required: two args, e.g. 'symbol' and minutes"),
    ("API-02-00006", (2330, "x"), TypeError, TYPE_STR.format("symbol")),
    ("API-02-00006", ("2330", "5"), TypeError, TYPE_INT.format("minutes")),
    ("API-12-00003", ("2330",), ValueError, "required: 'symbol','brokerId'"),
    ("API-12-00003", ("2330", 9200), TypeError, TYPE_STR.format("brokerId")),
    ("API-06-00029", ("x",), ValueError, NOARG + "1 個。"),
    ("API-06-00030", ("x", "y", "z"), ValueError, NOARG + "3 個。"),
    ("BU25-14683a", ("a", "b"), ValueError, "參數數量錯誤：預期 1 個，required: 'date'"),
    ("BU25-304988a", ("TXF", "x"), ValueError, "參數數量錯誤：預期 1 個，required: 'Fut'"),
    ("BU25-304989a", (1,), TypeError, TYPE_STR.format("Fut")),
    ("BU1-10025a", (), ValueError, "required: 'Fut'"),
    ("BU1-10025a", ("",), ValueError, BLANK.format("Fut")),
    ("API-12-00005", (), ValueError, "required: 'brokerId'"),
    ("API-06-00020", (), ValueError, "required: 'sector'"),
    ("API-06-00020", (" ",), ValueError, BLANK.format("sector")),
    ("API-12-00004", ("9200",), ValueError, "required: 'brokerId','day'"),
    ("API-12-00004", ("9200", "5"), TypeError, TYPE_INT.format("day")),
    ("BU1-10006a", ("TXF",), ValueError, "required: 'Fut','type'"),
    ("BU1-10006a", ("TXF", ""), ValueError, BLANK.format("type")),
    ("BU1-10006a", ("TXF", " "), ValueError, BLANK.format("type")),
    ("BU1-10006a", (None, 1), TypeError, TYPE_STR.format("Fut")),
    ("API-02-00007", ("2330", "20240105"), ValueError, "required: 'symbol','date',minutes"),
    ("API-02-00007", ("2330", "20240105", 5, 1), ValueError, "required: 'symbol','date',minutes"),
    ("API-02-00007", ("2330", "20240105", "5"), TypeError, TYPE_INT.format("minutes")),
    ("API-02-00027", ("2330", "a"), ValueError, "required: 'symbol','startDate','endDate'"),
    ("API-02-00027", ("2330", "a", "b", "c"), ValueError, UNPACK),
    ("API-02-00027", ("2330", "a", 1), TypeError, TYPE_STR.format("endDate")),
    ("API-06-00017", ("2330", "a"), ValueError, "required: 'symbol','endDate','days'"),
    ("API-06-00017", ("2330", "a", 5, 6), ValueError, UNPACK),
    ("API-06-00017", ("2330", "a", 5.0), TypeError, TYPE_INT.format("days")),
    ("API-12-00001", ("2330", "a"), ValueError, "required: 'symbol','startDate','endDate"),
    ("API-12-00001", ("2330", "a", "b", "c"), ValueError, UNPACK),
    ("API-12-00001", ("2330", "", "b"), ValueError, BLANK.format("startDate")),
    ("fut_d", ("TX",), ValueError, "required: 'symbol','startDate','endDate'"),
    ("fut_n", ("TX", "a", "b", "c"), ValueError, UNPACK),
    ("fut_n", (b"TX", "a", "b"), TypeError, TYPE_STR.format("symbol")),
    # a dot segment would make the client request another path
    ("BU1-10001a", ("..",), ValueError, "內容錯誤：路徑值不可為 '..'"),
    ("API-02-00027", ("2330", ".", "b"), ValueError, "內容錯誤：路徑值不可為 '.'"),
    ("API-12-00003", ("..", "9200"), ValueError, "內容錯誤：路徑值不可為 '..'"),
]


@pytest.mark.parametrize("tid, args, error, text", ERRORS,
                         ids=["%s-%d" % (e[0], i) for i, e in enumerate(ERRORS)])
def test_argument_errors(svc, tid, args, error, text):
    with pytest.raises(error) as info:
        q._get_basic(tid, svc.url, {}, *args)
    assert type(info.value) is error
    assert str(info.value) == text
    assert svc.requests == []


# --- night-session contract codes under a fixed clock -----------------------

def fixed_today(year):
    class FixedDate(datetime.date):
        @classmethod
        def today(cls):
            return cls(year, 6, 15)
    return FixedDate


YEARS = [
    (2025, "TXFJ5", "TX202510"),
    (2025, "MXFA6", "MTX202601"),
    (2025, "TXFJ7", "TX201710"),
    (2025, "TXFF5", "TX202506"),
    (2025, "FXFC5", "TF202503"),
    (2025, "EXFL4", "TE202412"),
    (2025, "TXF", "TX"),
    (2025, "TXFZ5", "TX2025"),
    (2025, "ABCFJ5", "ABC202510"),
    (2029, "TXFA9", "TX202901"),
    (2029, "TXFA0", "TX203001"),
    (2029, "TXFA1", "TX202101"),
    (2030, "TXFA0", "TX203001"),
    (2030, "TXFA1", "TX203101"),
    (2030, "TXFA2", "TX202201"),
    (2030, "TXFA9", "TX202901"),
    (2031, "MXFB2", "MTX203202"),
    (2031, "MXFB3", "MTX202302"),
]


@pytest.mark.parametrize("year, fut, symbol", YEARS)
def test_night_session_contract_year(svc, monkeypatch, year, fut, symbol):
    monkeypatch.setattr(q, "_date", fixed_today(year))
    path = "/api/data/BU1-10025a/%s/20000" % symbol
    svc.route("GET", path, json=ENVELOPE)
    q._get_basic("BU1-10025a", svc.url, {}, fut)
    assert [r.path for r in svc.requests] == [path]


@pytest.mark.parametrize("fut", ["TXO", "F", "TXFJX", "TXFJ"])
def test_night_session_bad_contract_code(svc, monkeypatch, fut):
    monkeypatch.setattr(q, "_date", fixed_today(2025))
    with pytest.raises(ValueError):
        q._get_basic("BU1-10025a", svc.url, {}, fut)
    assert svc.requests == []
