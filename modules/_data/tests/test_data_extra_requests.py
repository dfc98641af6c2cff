"""The two composite items: several stocks over several periods, and the
one-minute history of the five trading days before a date."""
import json
import logging

import pandas as pd
import pytest

from testing.leakcheck import BROKEN_TOKENS, assert_no_piece

HEADERS = {"Authorization": "Bearer caller-token"}
MULTI = "多股多期"
FIVE_DAYS = "取得歷史1分K(指定日期前5天)"


def report_settings(fake):
    return dict(twdata_auth_url=fake.url + "/auth-api/auth", twdata_report_base_url=fake.url + "/kiv5-api",
                twdata_appId="12345678901234567890", twdata_appSecret="0123456789abcdef0123456789abcdef",
                twdata_uid="A123456789")


@pytest.fixture
def report_service(tw_fake, kit_settings):
    kit_settings(**report_settings(tw_fake))
    tw_fake.route("POST", "/auth-api/auth", json={"token": "svc-token"})
    return tw_fake


def _item(symbol, title, rows):
    return {"symbol": symbol, "data": {"Title": title, "Data": rows}}


def test_multi_stock_request_and_frame(data_mod, tw_cache, report_service, caplog, capsys):
    report_service.route("POST", "/kiv5-api/api/data/period", json=[
        _item("2330", ["日期", "收盤價"], [["20240104", 591], ["20240105", 593]]),
        None,
        {"symbol": "9999", "data": None},
        {"symbol": "8888"},
        _item("2317", ["日期", "收盤價", "成交量"], [["20240105", 105, 3000]]),
    ])
    with caplog.at_level(logging.INFO, logger="tarsel.Data"):
        df = data_mod._get(MULTI, "https://127.0.0.1:9", HEADERS, "T1", "c1", "c2")
    auth, period = report_service.requests
    assert auth.path == "/auth-api/auth"
    assert auth.body == json.dumps({"appId": "12345678901234567890", "appSecret": "0123456789abcdef0123456789abcdef",
                                    "uid": "A123456789"}).encode()
    assert auth.headers["Content-Type"] == "application/json"
    assert period.method == "POST" and period.path == "/kiv5-api/api/data/period"
    assert period.query_string == "columns=c1%2Cc2&tableId=T1"
    assert period.headers["Authorization"] == "Bearer svc-token"
    assert period.body == b""
    assert list(df.columns) == ["Symbol", "level_1", "日期", "收盤價", "成交量"]
    assert df["Symbol"].tolist() == ["2330", "2330", "2317"]
    assert df["level_1"].tolist() == [0, 1, 0]
    assert df.index.tolist() == [0, 1, 2]
    assert pd.isna(df.loc[0, "成交量"]) and df.loc[2, "成交量"] == 3000
    assert df["收盤價"].tolist() == [591, 593, 105]
    # no lookup, no cache, no log record, no store
    assert not [r for r in caplog.records if "Fetching table" in r.getMessage()]
    assert len(tw_cache) == 0
    assert capsys.readouterr().out == ""


def test_multi_stock_table_id_only(data_mod, tw_cache, report_service):
    report_service.route("POST", "/kiv5-api/api/data/period", json=[_item("2330", ["a"], [[1]])])
    data_mod._get(MULTI, "u", {}, "T1")
    assert report_service.requests[1].query == {"columns": "", "tableId": "T1"}


def test_multi_stock_no_data_gives_empty_frame(data_mod, tw_cache, report_service):
    report_service.route("POST", "/kiv5-api/api/data/period", json=[{"symbol": "2330", "data": None}])
    df = data_mod._get(MULTI, "u", {}, "T1", "c1", "c2")
    assert df.empty and list(df.columns) == ["Symbol", "level_1", "c1", "c2"]


@pytest.mark.parametrize("status,reply,needle", [
    (401, {"message": "bad secret"}, "HTTP 401"),
    (200, {"message": "no token for you"}, "no token"),
])
def test_multi_stock_refused_authentication(data_mod, tw_cache, report_service, status, reply, needle):
    report_service.route("POST", "/auth-api/auth", status=status, json=reply)
    with pytest.raises(PermissionError) as info:
        data_mod._get(MULTI, "u", {}, "T1", "c1")
    assert needle in str(info.value)
    assert "0123456789abcdef" not in str(info.value)
    assert [r.path for r in report_service.requests] == ["/auth-api/auth"]


def test_multi_stock_without_credential_settings(data_mod, tw_cache, tw_fake, kit_settings):
    kit_settings(twdata_auth_url=tw_fake.url + "/auth-api/auth", twdata_report_base_url=tw_fake.url,
                 twdata_appId="", twdata_appSecret="", twdata_uid="")
    with pytest.raises(RuntimeError) as info:
        data_mod._get(MULTI, "u", {}, "T1")
    assert "twdata_appSecret" in str(info.value)
    assert tw_fake.requests == []


def test_multi_stock_silent_service_times_out(data_mod, tw_cache, report_service, monkeypatch):
    monkeypatch.setattr(data_mod, "_REMOTE_TIMEOUT", 0.3)
    report_service.route("POST", "/auth-api/auth", json={"token": "t"}, delay=2.0)
    import requests
    with pytest.raises(requests.exceptions.Timeout):
        data_mod._get(MULTI, "u", {}, "T1")


# ---------------------------------------------------------------------------
# one-minute history of the five trading days up to a date
# ---------------------------------------------------------------------------

CALENDAR = ["20231228", "20231229", "20240102", "20240103", "20240104", "20240105", "20240108", "20240109"]


def _calendar(args):
    assert args == ("Y9999",)
    return pd.DataFrame({"日期": CALENDAR, "股票代號": "Y9999", "現股當沖量(千股)": None})


def _bars(args):
    return ["%s090100,1,2,1,2,10" % args[1]]


@pytest.mark.parametrize("end,start_day,end_day", [
    ("20240106", "20231229", "20240105"),   # Saturday
    ("20240108", "20240102", "20240108"),   # trading day
    ("2024-01-08", "20240102", "20240108"),  # dashed form
    ("20240131", "20240103", "20240109"),   # after the calendar
    ("20231229", "20231228", "20231229"),   # fewer than five days
])
def test_five_day_window(data_mod, stub_basic, end, start_day, end_day):
    stub_basic.set("BU1-10001a", _calendar)
    stub_basic.set("API-02-00027", _bars)
    df = data_mod._get(FIVE_DAYS, "u", HEADERS, "2330", end, "ignored")
    assert stub_basic.calls[-1] == ("API-02-00027", "u", HEADERS, ("2330", start_day, end_day))
    assert list(df.columns) == ["日期", "hhmm", "開盤價", "最高價", "最低價", "收盤價", "成交量(張)", "datetime"]


def test_five_day_window_shares_cache_and_logs_special_name(data_mod, stub_basic, caplog):
    stub_basic.set("BU1-10001a", _calendar)
    stub_basic.set("API-02-00027", _bars)
    with caplog.at_level(logging.INFO, logger="tarsel.Data"):
        data_mod._get(FIVE_DAYS, "u", HEADERS, "2330", "20240106")
    msgs = [r.getMessage() for r in caplog.records if r.getMessage().startswith("Fetching table")]
    assert msgs[-1] == "Fetching table: %s, args: ('2330', '20231229', '20240105')" % FIVE_DAYS
    assert ("API-02-00027", "2330", "20231229", "20240105") in data_mod._cache
    # the same bars by start and end date, and the calendar again: all from the cache
    data_mod._get("取得歷史1分K(指定起訖日)", "u", HEADERS, "2330", "20231229", "20240105")
    data_mod._get(FIVE_DAYS, "u", HEADERS, "2330", "20240106")
    assert stub_basic.ids() == ["BU1-10001a", "API-02-00027"]


def test_five_day_window_nested_call_goes_through_module_entry(data_mod, stub_basic, monkeypatch):
    seen = []
    real = data_mod._get

    def spy(table, base_url, headers, *args):
        seen.append((table, args))
        return real(table, base_url, headers, *args)

    monkeypatch.setattr(data_mod, "_get", spy)
    stub_basic.set("BU1-10001a", _calendar)
    stub_basic.set("API-02-00027", _bars)
    real(FIVE_DAYS, "u", HEADERS, "2330", "20240108")
    assert seen == [("日K/技術指標/價量資料-單檔股票多個區間", ("Y9999",))]


def test_five_day_window_before_calendar_is_empty(data_mod, stub_basic):
    stub_basic.set("BU1-10001a", _calendar)
    df = data_mod._get(FIVE_DAYS, "u", HEADERS, "2330", "20231201")
    assert df.empty
    assert list(df.columns) == ["日期", "hhmm", "開盤價", "最高價", "最低價", "收盤價", "成交量(張)", "datetime"]
    assert stub_basic.ids() == ["BU1-10001a"]


@pytest.mark.parametrize("args,error,text", [
    (("2330",), ValueError, "required: 'symbol', 'endDate'"),
    ((), ValueError, "required: 'symbol', 'endDate'"),
    ((2330, "20240105"), TypeError, "型別錯誤：'symbol' 必須是字串 (str)，required: 'symbol'"),
    (("2330", " "), ValueError, "內容錯誤：required: 'endDate' "),
])
def test_five_day_window_argument_errors(data_mod, stub_basic, args, error, text):
    with pytest.raises(error) as info:
        data_mod._get(FIVE_DAYS, "u", HEADERS, *args)
    assert str(info.value) == text
    assert stub_basic.calls == []


# ---------------------------------------------------------------------------
# bounds of the service exchanges: redirects, deadlines, sizes, reply shapes
# ---------------------------------------------------------------------------

@pytest.mark.parametrize("status", [301, 302, 307, 308])
def test_multi_stock_authentication_follows_no_redirect(data_mod, tw_cache, report_service, http_fake, status):
    http_fake.route("POST", "/auth-api/auth", json={"token": "stolen"})
    report_service.redirect("POST", "/auth-api/auth", http_fake.url + "/auth-api/auth", status=status)
    with pytest.raises(PermissionError) as info:
        data_mod._get(MULTI, "u", {}, "T1", "c1")
    assert "HTTP %d" % status in str(info.value)
    assert http_fake.requests == []                       # the secret never went out in clear
    assert [r.path for r in report_service.requests] == ["/auth-api/auth"]


def test_multi_stock_period_request_follows_no_redirect(data_mod, tw_cache, report_service, http_fake):
    http_fake.route("POST", "/kiv5-api/api/data/period", json=[])
    report_service.redirect("POST", "/kiv5-api/api/data/period", http_fake.url + "/kiv5-api/api/data/period",
                            status=307)
    with pytest.raises(data_mod.requests.HTTPError) as info:
        data_mod._get(MULTI, "u", {}, "T1", "c1")
    assert "HTTP 307" in str(info.value)
    assert http_fake.requests == []


@pytest.mark.parametrize("path", ["/auth-api/auth", "/kiv5-api/api/data/period"])
def test_multi_stock_dripping_service_meets_the_deadline(data_mod, tw_cache, report_service, monkeypatch, path):
    import time
    monkeypatch.setattr(data_mod, "_REMOTE_TIMEOUT", 1)
    body = json.dumps({"token": "t"} if path.startswith("/auth") else []).encode() + b" " * 200
    report_service.route("POST", path, body=body, drip=0.05, headers={"Content-Type": "application/json"})
    start = time.monotonic()
    with pytest.raises(data_mod.requests.exceptions.Timeout) as info:
        data_mod._get(MULTI, "u", {}, "T1")
    assert time.monotonic() - start < 2.5
    assert "within 1 s" in str(info.value)


def test_multi_stock_endless_reply_stops_at_the_size_limit(data_mod, tw_cache, report_service, kit_settings):
    kit_settings(http_max_reply_bytes=100000, **report_settings(report_service))
    report_service.route("POST", "/kiv5-api/api/data/period", endless=True)
    with pytest.raises(data_mod.ReplyTooLargeError):
        data_mod._get(MULTI, "u", {}, "T1")


@pytest.mark.parametrize("token", [{"a": 1}, ["t"], 5, ""] + BROKEN_TOKENS)
def test_multi_stock_token_that_is_not_text_is_refused(data_mod, tw_cache, report_service, token):
    report_service.route("POST", "/auth-api/auth", json={"token": token})
    with pytest.raises(PermissionError) as info:
        data_mod._get(MULTI, "u", {}, "T1")
    assert "no token" in str(info.value)
    assert len(report_service.requests) == 1
    if isinstance(token, str):
        assert_no_piece(token, str(info.value), repr(info.value.__cause__), repr(info.value.__context__))


@pytest.mark.parametrize("reply", [
    {"items": []}, [1, 2], ["x"], [{"data": {"Title": ["a"], "Data": [[1]]}}],
    [{"symbol": "2330", "data": {"Title": None, "Data": [[1]]}}],
    [{"symbol": "2330", "data": {"Title": ["a"], "Data": None}}],
    [{"symbol": "2330", "data": []}],
])
def test_multi_stock_reply_of_the_wrong_shape(data_mod, tw_cache, report_service, reply):
    report_service.route("POST", "/kiv5-api/api/data/period", json=reply)
    with pytest.raises(ValueError) as info:
        data_mod._get(MULTI, "u", {}, "T1")
    assert str(info.value).startswith("the market-data service's reply for table 多股多期 had the wrong shape")


@pytest.mark.parametrize("reply", [{}, [], None, [1, 2], {"Title": None, "Data": None}])
def test_stored_table_without_its_envelope_is_an_error_and_not_stored(data_mod, tw_cache, tw_fake, capsys, reply):
    tw_fake.route("GET", "/api/data/BU1-10001a/2330/1000", body=json.dumps(reply).encode(),
                  headers={"Content-Type": "application/json"})
    with pytest.raises(ValueError) as info:
        data_mod._get("日K/技術指標/價量資料-單檔股票多個區間", tw_fake.url, HEADERS, "2330")
    assert "reply for table BU1-10001a had the wrong shape" in str(info.value)
    assert len(tw_cache) == 0 and capsys.readouterr().out == ""
    # the next call asks the service again
    tw_fake.route("GET", "/api/data/BU1-10001a/2330/1000", json={"Title": ["日期"], "Data": [["20240105"]]})
    with pytest.raises(Exception):
        data_mod._get("日K/技術指標/價量資料-單檔股票多個區間", tw_fake.url, HEADERS, "2330")
    assert len(tw_fake.requests) == 2
