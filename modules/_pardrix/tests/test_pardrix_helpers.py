"""Vocabulary, argument checks, request functions and the symbol-list POST."""
import pytest
import requests

import tarsel.usdata._pardrix as pardrix


# ---- vocabulary --------------------------------------------------------------

def test_vocabulary_and_dispatch_cover_the_same_ids():
    names = list(pardrix.TABLE_DICT)
    assert len(names) == 48
    assert names[0] == "美股清單及產業分類-多股單期"
    assert names[-1] == "批次取得個股盤中內外盤"
    ids = list(dict.fromkeys(pardrix.TABLE_DICT.values()))
    assert len(ids) == 25
    lists = list(pardrix._PULLSET_DISPATCH.values())
    joined = [i for ls in lists for i in ls]
    assert len(joined) == len(set(joined)) == 25
    assert set(joined) == set(ids)
    assert list(pardrix._PULLSET_DISPATCH) == [
        "basic_table", "symbol_history", "latest_summary", "price_volume_sum", "price_volume_sum_date",
        "sector_money_flow", "last_sale_details", "last_trade_ohlc", "mk_history", "post_symbols_mks",
        "post_symbols_snapshot", "post_symbols_sellbuy", "symbol_sell_buy_day"]
    assert pardrix._PULLSET_DISPATCH["basic_table"] == [i for i in ids if i.endswith("b")]
    counts = {i: list(pardrix.TABLE_DICT.values()).count(i) for i in ids}
    assert [i for i, n in counts.items() if n == 1] == ["US-04-00001", "US-04-00003"]


@pytest.mark.parametrize("name,table_id", [
    ("周K價量資料-個股多期", "US-10012a"),
    ("週K價量資料(個股、ETF)-單檔股票多個區間", "US-10012a"),
    ("取得全天含盤前盤後歷史分k(最後交易日)", "US-03-00004"),
    ("日K價量資料(個股、ETF)-單檔股票多個區間", "US-10011a"),
    ("取得歷史1/3/5/15/30/60分K", "US-03-00006"),
])
def test_names_are_matched_exactly(name, table_id):
    assert pardrix.TABLE_DICT[name] == table_id


@pytest.mark.parametrize("name", [
    "週K價量資料-個股多期",
    "周K價量資料(個股、ETF)-單檔股票多個區間",
    "取得全天含盤前盤後歷史分K(最後交易日)",
    "日K價量資料（個股、ETF）-單檔股票多個區間",
    " 分價量",
    "分價量 ",
])
def test_near_names_are_not_keys(name):
    assert name not in pardrix.TABLE_DICT


# ---- argument checks -------------------------------------------------------

class MyInt(int):
    pass


class MyStr(str):
    def strip(self):
        return ""


@pytest.mark.parametrize("value", [0, -5, 10 ** 40, True, False, MyInt(3)])
def test_check_int_accepts_integers(value):
    assert pardrix._check_int(value, "days") is None


@pytest.mark.parametrize("value,msg,text", [
    (5.0, "days", "型別錯誤：days 必須是整數 ，required: days"),
    ("5", None, "型別錯誤：minutes 必須是整數 ，required: minutes"),
    (None, 7, "型別錯誤：7 必須是整數 ，required: 7"),
])
def test_check_int_refuses_other_values(value, msg, text):
    with pytest.raises(TypeError) as info:
        if msg is None:
            pardrix._check_int(value)
        else:
            pardrix._check_int(value, msg=msg)
    assert info.value.args == (text,)


@pytest.mark.parametrize("value", ["AAPL", " a ", "x\u3000"])
def test_check_str_accepts_text(value):
    assert pardrix._check_str(value, "symbol") is None


@pytest.mark.parametrize("value,msg,exc,text", [
    (b"AAPL", None, TypeError, "型別錯誤：'symbol' 必須是字串 (str)，required: 'symbol'"),
    ([], "market", TypeError, "型別錯誤：'market' 必須是字串 (str)，required: 'market'"),
    (5, 1, TypeError, "型別錯誤：'1' 必須是字串 (str)，required: '1'"),
    ("", None, ValueError, "內容錯誤：required: 'symbol' "),
    (" \t\r\n\u3000", "endDate", ValueError, "內容錯誤：required: 'endDate' "),
    (MyStr("AAPL"), "symbol", ValueError, "內容錯誤：required: 'symbol' "),  # its own strip decides
])
def test_check_str_refuses(value, msg, exc, text):
    with pytest.raises(exc) as info:
        if msg is None:
            pardrix._check_str(value)
        else:
            pardrix._check_str(value, msg)
    assert type(info.value) is exc
    assert info.value.args == (text,)


# ---- request functions -----------------------------------------------------

class _Reply:
    def __init__(self, body):
        self.body = body
        self.status_code = 200

    def raise_for_status(self):
        pass

    def json(self):
        return self.body


@pytest.fixture
def sent(monkeypatch):
    """Replace the HTTP layer; record (method, url, keywords) of each request."""
    calls = []

    def send(method, url, timeout, **kw):
        calls.append((method, url, dict(kw, timeout=timeout)))
        return _Reply({"ok": method})

    monkeypatch.setattr(pardrix, "_http_request", send)
    return calls


def test_api_get_and_post_verify_certificates_with_a_60s_timeout(sent):
    h = {"Authorization": "Bearer t"}
    assert pardrix.api_get("https://h/x", h).json() == {"ok": "GET"}
    assert pardrix.api_post("https://h/y", h, {"symbols": ["A"]}).json() == {"ok": "POST"}
    pardrix.api_get(url="https://h/x", headers=h, timeout=5)
    pardrix.api_post("https://h/y", h, {}, 7)
    assert sent == [
        ("GET", "https://h/x", {"headers": h, "timeout": 60, "verify": True}),
        ("POST", "https://h/y", {"headers": h, "json": {"symbols": ["A"]}, "timeout": 60, "verify": True}),
        ("GET", "https://h/x", {"headers": h, "timeout": 5, "verify": True}),
        ("POST", "https://h/y", {"headers": h, "json": {}, "timeout": 7, "verify": True}),
    ]


@pytest.mark.parametrize("call", [
    lambda: pardrix.api_get("u"),
    lambda: pardrix.api_get("u", {}, 1, 2),
    lambda: pardrix.api_post("u", {}),
    lambda: pardrix.api_post("u", {}, {}, 1, 2),
])
def test_request_functions_refuse_bad_calls(sent, call):
    with pytest.raises(TypeError):
        call()
    assert sent == []


def test_base_url_is_joined_without_separator(sent):
    pardrix._get_basic("US-10001b", "https://h/base/", {})
    pardrix._get_basic("US-03-00007", "https://h/base/", {}, ["A"])
    assert [c[1] for c in sent] == ["https://h/base//api/data/US-10001b", "https://h/base//api/stock/mks"]


# ---- symbol-list POST ----------------------------------------------------

@pytest.mark.parametrize("symbols,body", [
    ((["A", "B", "A"],), ["A", "B"]),
    (("A", "B", "A"), ["A", "B"]),
    (("AAPL",), ["AAPL"]),
    (([],), []),
    ((("A", "B"),), ["A", "B"]),
    ((type("L", (list,), {})(["A", "A"]),), ["A"]),
    ((["a", "A", " A", "A "],), ["a", "A", " A", "A "]),
    (([1, 1.0, 2],), [1, 2]),
    (("A", ("B", "C"), "A"), ["A", ("B", "C")]),  # several arguments are several symbols
])
def test_handle_post_symbols_body(sent, symbols, body):
    given = [list(s) for s in symbols if isinstance(s, list)]
    reply = pardrix.handle_post_symbols("US-03-00007", "https://h", {"a": "b"}, *symbols, endpoint="/api/stock/mks")
    assert reply == {"ok": "POST"}
    assert len(sent) == 1
    method, url, kw = sent[0]
    assert (method, url) == ("POST", "https://h/api/stock/mks")
    assert kw["json"] == {"symbols": body}
    assert [list(s) for s in symbols if isinstance(s, list)] == given  # the caller's list is not changed


@pytest.mark.parametrize("call,exc", [
    (lambda: pardrix.handle_post_symbols("t", "https://h", {}, endpoint="/x"), ValueError),
    (lambda: pardrix.handle_post_symbols("t", "https://h", {}), ValueError),
    (lambda: pardrix.handle_post_symbols("t", "https://h", {}, ["A"]), TypeError),  # no endpoint
    (lambda: pardrix.handle_post_symbols("t", "https://h", {}, ["A"], "B", endpoint="/x"), TypeError),
    (lambda: pardrix.handle_post_symbols("t", "https://h", {}, [["A"]], endpoint="/x"), TypeError),
    (lambda: pardrix.handle_post_symbols("t", "https://h", {}, ["A"], args=["A"], endpoint="/x"), TypeError),
    (lambda: pardrix.handle_post_symbols("t", "https://h", endpoint="/x"), TypeError),
])
def test_handle_post_symbols_refuses_and_sends_nothing(sent, call, exc):
    with pytest.raises(exc) as info:
        call()
    if exc is ValueError:
        assert info.value.args == ("required: list of symbols",)
    assert sent == []
