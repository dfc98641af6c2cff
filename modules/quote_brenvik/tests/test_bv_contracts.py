"""Taiwan stock contracts from the market-data service's table."""
import pytest

from testing.leakcheck import BROKEN_TOKENS


@pytest.fixture
def quote(bv, kit, session, stopper):
    q = bv.BVQuote(auth=session)
    stopper(q)
    return q


def row(code, **cells):
    base = {"股票代號": code, "股票名稱": "名" + str(code), "日期": "2026-01-02", "交易所": "TSE", "粗產業": "半導體",
            "次日漲停價": 110.0, "次日跌停價": "90.5", "次日開盤參考價": 100, "融資餘額(千元)": None,
            "融券餘額(張)": ""}
    base.update(cells)
    return base


@pytest.mark.parametrize("flags, day_trade", [
    (("Y", "Y", "Y"), "No"),
    (("N", "Y", "Y"), "Yes"),
    (("y", "Y", "Y"), "Yes"),
    (("N", "Y", "N"), "OnlyBuy"),
    ((None, None, "Y"), "OnlySell"),
    (("N", "N", "N"), "No"),
])
def test_day_trade_flags(quote, contracts, flags, day_trade):
    names = ("當日禁止當沖標的", "可先買後賣當沖標的", "可先賣後買當沖標的")
    contracts.rows = [row("2330", **dict(zip(names, flags)))]
    assert quote.StockContracts["2330"]["day_trade"] == day_trade


def test_records_and_row_rules(quote, contracts, bvlog):
    contracts.rows = [row("2330"), row(""), row("2317", 次日漲停價="-"), row("0050"), row("2330", 股票名稱="again")]
    got = quote.StockContracts
    assert list(got) == ["2330", "0050"]
    assert got["2330"] == {
        "symbol": "2330", "name": "again", "update_date": "2026-01-02", "exchange": "TSE", "category": "半導體",
        "limit_up": 110.0, "limit_down": 90.5, "reference": 100.0, "margin_trading_balance": 0.0,
        "short_selling_balance": 0.0, "day_trade": "No"}
    assert [m for m in bvlog.messages("ERROR") if m.startswith("get_tw_stock_contracts parse error: ")]
    request = contracts.requests()[0]
    assert request.path == "/rest/api/data/BU1-10039b"
    assert request.headers["Authorization"] == "Bearer " + contracts.token


def test_short_row(quote, contracts):
    contracts.reply = {"Title": ["股票代號", "股票名稱", "次日漲停價"], "Data": [["2330"]]}
    assert quote.StockContracts["2330"]["name"] is None and quote.StockContracts["2330"]["limit_up"] == 0.0


def test_good_table_is_kept(quote, contracts):
    contracts.rows = [row("2330")]
    first = quote.StockContracts
    contracts.rows = [row("2317")]
    assert quote.StockContracts is first and len(contracts.requests()) == 1


@pytest.mark.parametrize("failure, logged", [
    ({"status": 500}, "get_tw_stock_contracts failed: HTTP 500"),
    ({"reply": {}}, None),
    ({"reply": {"Title": []}}, None),
    ({"token": "stale"}, "get_tw_stock_contracts failed: HTTP 401"),
])
def test_failed_fetch_is_not_kept(quote, contracts, session, bvlog, failure, logged):
    good_token = contracts.token
    for name, value in failure.items():
        if name == "token":
            session.token = value
        else:
            setattr(contracts, name, value)
    assert quote.StockContracts == {}
    assert bvlog.messages("ERROR") == ([logged] if logged else [])
    contracts.status, contracts.reply, session.token = 200, None, good_token
    contracts.rows = [row("2330")]
    assert list(quote.StockContracts) == ["2330"]          # asked again
    assert len(contracts.requests()) == 2


@pytest.mark.parametrize("token", BROKEN_TOKENS)
def test_token_that_cannot_stand_in_a_header_is_not_sent(quote, contracts, session, bvlog, token):
    session.token = token
    assert quote.StockContracts == {}
    assert contracts.requests() == []
    assert bvlog.messages("ERROR") == [
        "get_tw_stock_contracts exception: the token holds characters that cannot be sent in a header"]


def test_redirect_is_not_followed(bv, quote, contracts, bvlog):
    contracts.fake.route("GET", "/rest/api/data/BU1-10039b", status=302,
                         headers={"Location": contracts.fake.url + "/elsewhere"})
    assert quote.StockContracts == {}
    assert contracts.fake.find(path="/elsewhere") == []
    assert bvlog.messages("ERROR") == ["get_tw_stock_contracts failed: HTTP 302"]


def test_session_without_urls_raises(bv, kit, session, stopper):
    q = bv.BVQuote(auth=session)
    stopper(q)
    session.get_url = None
    with pytest.raises(TypeError):
        q.StockContracts
