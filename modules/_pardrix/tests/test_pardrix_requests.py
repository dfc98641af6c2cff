"""Requests of the US table dispatcher: one table of (table id, arguments) -> request,
one of argument errors (nothing sent), and the reply shapes per route."""
import json

import pandas as pd
import pytest
import requests

import tarsel.usdata._pardrix as pardrix
from testing.httpfake import FakeServer
from testing.loopback import file_http_fake  # noqa: F401


@pytest.fixture
def http_fake(file_http_fake):
    # one loopback server for the whole file; each test starts with no routes
    # and no recorded requests
    file_http_fake.reset()
    return file_http_fake

AUTH = {"Authorization": "Bearer us-test-token", "X-Client": "tests"}

ENVELOPE = {"Title": ["股票代號", "收盤價"], "Data": [["AAPL", 1.5]]}


@pytest.fixture
def us_fake(http_fake):
    """A loopback fake that answers the US endpoints without path arguments."""
    f = http_fake
    for tid in ("US-10015b", "US-10001b", "US-10002b", "US-10014b"):
        f.route("GET", "/api/data/" + tid, json=ENVELOPE)
    f.route("GET", "/api/date-summary/latest", json=[{"symbol": "AAPL", "close": 1.5}, {"symbol": "MSFT", "close": 2}])
    f.route("GET", "/api/realtime/sectorMoneyFlow", json=[{"sector": "Tech", "buyAmount": 1}])
    return f

# (table id, table arguments, method, raw path, JSON body or None)
REQUEST_CASES = [
    ("US-10015b", (), "GET", "/api/data/US-10015b", None),
    ("US-10001b", (), "GET", "/api/data/US-10001b", None),
    ("US-10002b", (), "GET", "/api/data/US-10002b", None),
    ("US-10014b", (), "GET", "/api/data/US-10014b", None),
    ("US-10003a", ("AAPL",), "GET", "/api/data/US-10003a/AAPL/1000", None),
    ("US-10010a", ("aapl",), "GET", "/api/data/US-10010a/aapl/1000", None),
    ("US-10011a", ("AAPL", "MSFT"), "GET", "/api/data/US-10011a/AAPL/1000", None),
    ("US-10013a", ("BRK.B",), "GET", "/api/data/US-10013a/BRK.B/1000", None),
    # caller values stay one path segment
    ("US-10011a", (" AAPL ",), "GET", "/api/data/US-10011a/%20AAPL%20/1000", None),
    ("US-10011a", ("BRK/B",), "GET", "/api/data/US-10011a/BRK%2FB/1000", None),
    ("US-10011a", ("../x?y=1#z",), "GET", "/api/data/US-10011a/..%2Fx%3Fy%3D1%23z/1000", None),
    ("US-10011a", ("...",), "GET", "/api/data/US-10011a/.../1000", None),
    ("US-10011a", ("%2E%2E",), "GET", "/api/data/US-10011a/%252E%252E/1000", None),
    ("US-10009a", (), "GET", "/api/date-summary/latest", None),
    ("US-04-00001", ("AAPL", "ignored"), "GET", "/api/realtime/priceVolumeSum/AAPL", None),
    ("US-04-00002", ("AAPL", "20240717", 5), "GET", "/api/realtime/priceVolumeSum/AAPL/20240718/5", None),
    ("US-04-00002", ("AAPL", "20240717", 5, "extra"), "GET", "/api/realtime/priceVolumeSum/AAPL/20240718/5", None),
    ("US-04-00002", ("AAPL", "20240731", 0), "GET", "/api/realtime/priceVolumeSum/AAPL/20240801/0", None),
    ("US-04-00002", ("AAPL", "20231231", -3), "GET", "/api/realtime/priceVolumeSum/AAPL/20240101/-3", None),
    ("US-04-00002", ("AAPL", "20240228", 2), "GET", "/api/realtime/priceVolumeSum/AAPL/20240229/2", None),
    ("US-04-00002", ("AAPL", "20230228", 2), "GET", "/api/realtime/priceVolumeSum/AAPL/20230301/2", None),
    ("US-04-00002", ("AAPL", "20240229", True), "GET", "/api/realtime/priceVolumeSum/AAPL/20240301/True", None),
    ("US-04-00003", (), "GET", "/api/realtime/sectorMoneyFlow", None),
    ("US-03-00002", ("AAPL", 1, 2), "GET", "/api/stock/lastSaleDetails/AAPL", None),
    ("US-03-00004", ("AAPL", "US", "x"), "GET", "/api/stock/lastTradeOhlc/US/AAPL", None),
    ("US-03-00006", ("AAPL", 5), "GET", "/api/stock/mkHistory/5/AAPL", None),
    ("US-03-00006", ("aapl", -1), "GET", "/api/stock/mkHistory/-1/aapl", None),
    ("US-03-00007", (["A", "B", "A"],), "POST", "/api/stock/mks", {"symbols": ["A", "B"]}),
    ("US-03-00008", (("A", "B"),), "POST", "/api/stock/snapshot", {"symbols": ["A", "B"]}),
    ("US-03-00011", (["a", "A", " A", "a"],), "POST", "/api/stock/symbolSellBuy", {"symbols": ["a", "A", " A"]}),
    ("US-03-00007", ([],), "POST", "/api/stock/mks", {"symbols": []}),
    ("US-03-00012", ("AAPL", "ignored"), "GET", "/api/stock/symbolSellBuyDay/AAPL", None),
]


@pytest.mark.parametrize("table_id,args,method,path,body", REQUEST_CASES)
def test_request(http_fake, table_id, args, method, path, body):
    reply = [{"symbol": "AAPL", "x": 1}]
    http_fake.route(method, path, json=reply)
    pardrix._get_basic(table_id, http_fake.url, AUTH, *args)
    assert len(http_fake.requests) == 1
    req = http_fake.requests[0]
    assert (req.method, req.raw_path) == (method, path)
    assert req.headers["Authorization"] == AUTH["Authorization"]
    assert req.headers["X-Client"] == "tests"
    if body is None:
        assert req.body == b""
    else:
        assert req.json() == body
        assert req.headers["Content-Type"] == "application/json"


def test_every_table_of_the_vocabulary_sends_exactly_one_request(http_fake):
    args_for = {c[0]: c[1] for c in REQUEST_CASES}
    for table_id in dict.fromkeys(pardrix.TABLE_DICT.values()):
        args = args_for.get(table_id, ("AAPL",))
        before = len(http_fake.requests)
        try:
            pardrix._get_basic(table_id, http_fake.url, AUTH, *args)
        except requests.HTTPError:
            pass  # the fake has no route: still one request
        assert len(http_fake.requests) == before + 1, table_id


COUNT = "參數數量錯誤：不需要任何參數，但收到了 %d 個。"
SYM_TYPE = "型別錯誤：'symbol' 必須是字串 (str)，required: 'symbol'"
SYM_BLANK = "內容錯誤：required: 'symbol' "

# (table id, table arguments, error type, exact text or None when the text is the parser's)
ERROR_CASES = [
    ("US-10001b", ("x",), ValueError, COUNT % 1),
    ("US-10015b", (None,), ValueError, COUNT % 1),
    ("US-10009a", (1, 2, 3), ValueError, COUNT % 3),
    ("US-04-00003", ("a", "b"), ValueError, COUNT % 2),
    ("US-10011a", (), ValueError, "required: 'symbol'"),
    ("US-10011a", (5,), TypeError, SYM_TYPE),
    ("US-10011a", (b"AAPL",), TypeError, SYM_TYPE),
    ("US-10011a", (" \t\n\u3000",), ValueError, SYM_BLANK),
    ("US-10011a", ("",), ValueError, SYM_BLANK),
    ("US-04-00001", (), ValueError, "required: 'symbol'"),
    ("US-04-00002", ("AAPL", "20240717"), ValueError, "required: 'symbol', 'endDate', 'days'"),
    ("US-04-00002", (5, 5), ValueError, "required: 'symbol', 'endDate', 'days'"),
    ("US-04-00002", (5, "20240717", 1), TypeError, SYM_TYPE),
    ("US-04-00002", ("AAPL", 20240717, 1), TypeError, "型別錯誤：'endDate' 必須是字串 (str)，required: 'endDate'"),
    ("US-04-00002", ("AAPL", " ", 1), ValueError, "內容錯誤：required: 'endDate' "),
    ("US-04-00002", ("AAPL", "20240717", "5"), TypeError, "型別錯誤：days 必須是整數 ，required: days"),
    ("US-04-00002", ("AAPL", "2024-07-17", 5), ValueError, None),
    ("US-04-00002", ("AAPL", "20230229", 5), ValueError, None),
    ("US-03-00002", (), ValueError, "required: 'symbol'"),
    ("US-03-00002", ([],), TypeError, SYM_TYPE),
    ("US-03-00004", ("AAPL",), ValueError, "required: 'symbol', 'market'"),
    ("US-03-00004", (" ", " "), ValueError, SYM_BLANK),
    ("US-03-00004", ("AAPL", None), TypeError, "型別錯誤：'market' 必須是字串 (str)，required: 'market'"),
    ("US-03-00006", ("AAPL",), ValueError, "required: 'symbol', 'minutes'"),
    ("US-03-00006", ("AAPL", "5"), TypeError, "型別錯誤：minutes 必須是整數 ，required: minutes"),
    ("US-03-00006", ("AAPL", 5.0), TypeError, "型別錯誤：minutes 必須是整數 ，required: minutes"),
    ("US-03-00007", (), ValueError, "required: list of symbols"),
    ("US-03-00008", ("AAPL",), ValueError, "required: list of symbols"),
    ("US-03-00011", ({"A"},), ValueError, "required: list of symbols"),
    ("US-03-00007", (["A"], "B"), TypeError, None),  # a list among several symbols cannot be sent
    ("US-03-00012", (), ValueError, "required: 'symbol'"),
    ("US-03-00012", (5,), TypeError, SYM_TYPE),
    ("US-03-00012", ("\u3000",), ValueError, SYM_BLANK),
    # a dot segment would make the client request another path
    ("US-10011a", ("..",), ValueError, "內容錯誤：路徑值不可為 '..'"),
    ("US-10011a", (".",), ValueError, "內容錯誤：路徑值不可為 '.'"),
    ("US-04-00001", ("..",), ValueError, "內容錯誤：路徑值不可為 '..'"),
    ("US-04-00002", ("..", "20240717", 5), ValueError, "內容錯誤：路徑值不可為 '..'"),
    ("US-03-00002", ("..",), ValueError, "內容錯誤：路徑值不可為 '..'"),
    ("US-03-00004", ("AAPL", ".."), ValueError, "內容錯誤：路徑值不可為 '..'"),
    ("US-03-00006", ("..", 5), ValueError, "內容錯誤：路徑值不可為 '..'"),
    ("US-03-00012", (".",), ValueError, "內容錯誤：路徑值不可為 '.'"),
]


@pytest.mark.parametrize("table_id,args,exc,text", ERROR_CASES)
def test_argument_error_sends_nothing(http_fake, table_id, args, exc, text):
    with pytest.raises(exc) as info:
        pardrix._get_basic(table_id, http_fake.url, AUTH, *args)
    assert type(info.value) is exc
    if text is not None:
        assert info.value.args == (text,)
    assert http_fake.requests == []


@pytest.mark.parametrize("table_id", ["US-99999a", "us-10001b", 10001, None])
def test_unlisted_id_prints_and_returns_none(http_fake, capsys, table_id):
    assert pardrix._get_basic(table_id, http_fake.url, AUTH, "AAPL") is None
    assert capsys.readouterr().out == "没有定義的table\n"
    assert http_fake.requests == []


@pytest.mark.parametrize("call", [
    lambda url: pardrix._get_basic("US-10011a", url),
    lambda url: pardrix._get_basic("US-10011a", url, AUTH, symbol="AAPL"),
    lambda url: pardrix._get_basic("US-10011a", url, AUTH, "AAPL", tableId="x"),
])
def test_binding_errors_send_nothing(http_fake, call):
    with pytest.raises(TypeError):
        call(http_fake.url)
    assert http_fake.requests == []


def test_keywords_bind_like_positions(us_fake):
    assert pardrix._get_basic(headers=AUTH, base_url=us_fake.url, tableId="US-10001b") == ENVELOPE


# ---- reply shapes ----------------------------------------------------------

def test_basic_and_history_routes_return_the_decoded_reply(us_fake):
    assert pardrix._get_basic("US-10014b", us_fake.url, AUTH) == ENVELOPE
    us_fake.route("GET", "/api/data/US-10011a/AAPL/1000", json=ENVELOPE)
    assert pardrix._get_basic("US-10011a", us_fake.url, AUTH, "AAPL") == ENVELOPE


def test_frame_routes(us_fake):
    df = pardrix._get_basic("US-10009a", us_fake.url, AUTH)
    assert isinstance(df, pd.DataFrame)
    assert df.to_dict("records") == [{"symbol": "AAPL", "close": 1.5}, {"symbol": "MSFT", "close": 2}]
    df = pardrix._get_basic("US-04-00003", us_fake.url, AUTH)
    assert df.to_dict("records") == [{"sector": "Tech", "buyAmount": 1}]
    us_fake.route("GET", "/api/stock/symbolSellBuyDay/AAPL", json=[{"date": "20240718", "buy": 1, "sell": 2}])
    df = pardrix._get_basic("US-03-00012", us_fake.url, AUTH, "AAPL")
    assert list(df.columns) == ["date", "buy", "sell"]
    bars = [{"date": "20240718", "hhmm": "0930", "close": 1}, {"date": "20240718", "hhmm": "0931", "close": 2}]
    us_fake.route("GET", "/api/stock/lastTradeOhlc/US/AAPL", json=bars)
    assert len(pardrix._get_basic("US-03-00004", us_fake.url, AUTH, "AAPL", "US")) == 2
    us_fake.route("GET", "/api/stock/mkHistory/1/AAPL", json=bars)
    assert pardrix._get_basic("US-03-00006", us_fake.url, AUTH, "AAPL", 1)["hhmm"].tolist() == ["0930", "0931"]


def test_price_volume_routes_return_the_decoded_reply(us_fake):
    reply = {"current": [{"price": 1, "volume": 2}], "pre5Sum": []}
    us_fake.route("GET", "/api/realtime/priceVolumeSum/AAPL", json=reply)
    assert pardrix._get_basic("US-04-00001", us_fake.url, AUTH, "AAPL") == reply
    days = [{"symbol": "AAPL", "date": "20240718", "price": [1, 2], "volume": [3, 4]}]
    us_fake.route("GET", "/api/realtime/priceVolumeSum/AAPL/20240718/1", json=days)
    assert pardrix._get_basic("US-04-00002", us_fake.url, AUTH, "AAPL", "20240717", 1) == days


@pytest.mark.parametrize("reply,rows", [
    ([{"symbol": "A", "close": 1}, {"symbol": "A", "close": 2}, {"symbol": "A", "close": 3}], [{"symbol": "A", "close": 3}]),
    ([{"symbol": "A", "close": 1}], [{"symbol": "A", "close": 1}]),
    ([], []),  # no trade yet: an empty frame, not an error
])
def test_last_sale_details_takes_the_last_record(http_fake, reply, rows):
    http_fake.route("GET", "/api/stock/lastSaleDetails/A", json=reply)
    df = pardrix._get_basic("US-03-00002", http_fake.url, AUTH, "A")
    assert isinstance(df, pd.DataFrame)
    assert df.to_dict("records") == rows


@pytest.mark.parametrize("table, args, path, reply", [
    ("US-03-00002", ("A",), "/api/stock/lastSaleDetails/A", {"symbol": "A"}),
    ("US-03-00002", ("A",), "/api/stock/lastSaleDetails/A", None),
    ("US-03-00002", ("A",), "/api/stock/lastSaleDetails/A", [5]),
    ("US-04-00003", (), "/api/realtime/sectorMoneyFlow", {"a": 1, "b": 2}),
    ("US-03-00012", ("A",), "/api/stock/symbolSellBuyDay/A", 7),
])
def test_reply_of_the_wrong_shape_names_the_table(http_fake, table, args, path, reply):
    http_fake.route("GET", path, body=json.dumps(reply).encode(), headers={"Content-Type": "application/json"})
    with pytest.raises(pardrix.ReplyShapeError) as info:
        pardrix._get_basic(table, http_fake.url, AUTH, *args)
    assert isinstance(info.value, ValueError)
    assert "reply for table %s had the wrong shape" % table in str(info.value)


def test_post_routes_return_the_decoded_reply(us_fake):
    reply = [{"symbol": "A", "mks": [{"close": 1}]}]
    us_fake.route("POST", "/api/stock/mks", json=reply)
    assert pardrix._get_basic("US-03-00007", us_fake.url, AUTH, ["A"]) == reply
    us_fake.route("POST", "/api/stock/snapshot", json={"a": 1})
    assert pardrix._get_basic("US-03-00008", us_fake.url, AUTH, ["A"]) == {"a": 1}


# ---- failures of the service pass up ---------------------------------------

def test_http_error_passes_up(http_fake):
    http_fake.route("GET", "/api/data/US-10001b", status=500, body=b"boom")
    with pytest.raises(requests.HTTPError):
        pardrix._get_basic("US-10001b", http_fake.url, AUTH)


def test_reply_that_is_not_json_passes_up(http_fake):
    http_fake.route("GET", "/api/data/US-10001b", body=b"<html>")
    with pytest.raises(json.JSONDecodeError):
        pardrix._get_basic("US-10001b", http_fake.url, AUTH)
    http_fake.route("POST", "/api/stock/mks", body=b"<html>")
    with pytest.raises(json.JSONDecodeError):
        pardrix._get_basic("US-03-00007", http_fake.url, AUTH, ["A"])


def test_connection_error_passes_up():
    # nothing listens on the discard port of the loopback address
    with pytest.raises(requests.ConnectionError):
        pardrix._get_basic("US-10001b", "http://127.0.0.1:9", AUTH)


def test_tls_certificate_is_verified(https_fake, monkeypatch):
    https_fake.route("GET", "/api/data/US-10001b", json=ENVELOPE)
    monkeypatch.delenv("REQUESTS_CA_BUNDLE", raising=False)
    monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
    with pytest.raises(requests.exceptions.SSLError):
        pardrix._get_basic("US-10001b", https_fake.url, AUTH)
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", https_fake.ca_file)
    assert pardrix._get_basic("US-10001b", https_fake.url, AUTH) == ENVELOPE


def test_token_carrying_requests_follow_no_redirect(http_fake):
    with FakeServer() as other:
        other.route("GET", "/x", json={"stolen": True})
        http_fake.redirect("GET", "/x", other.url + "/x", status=302)
        with pytest.raises(requests.HTTPError):
            pardrix.api_get(http_fake.url + "/x", AUTH)
        assert other.requests == []
