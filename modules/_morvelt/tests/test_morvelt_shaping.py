"""Frame shaping of `_get` per table family, with small replies from the loopback fake,
and the coercion and reshaping helpers."""
import math

import numpy as np
import pandas as pd
import pytest

import tarsel.usdata._morvelt as morvelt

# shaping must not leave pandas warnings on the user's console
pytestmark = pytest.mark.filterwarnings("error::FutureWarning")

AUTH = {"Authorization": "Bearer t"}
RED, RESET = "\x1b[91m", "\x1b[0m"
NOTE_FULL_DAY = "此為美股(紐約)交易時間: P(盤前):4:00 - 09:30 M(盤中):9:30 - 16:00 A(盤後):16:00 - 20:00"
NOTE_REGULAR = "此為美股(紐約)交易時間: M(盤中):9:30 - 16:00"
LEGEND = "current: 當日累計分價量 pre{N}Sum: 前{N}日累計分價量(不含今日)"


@pytest.fixture(autouse=True)
def _no_cache(monkeypatch):
    monkeypatch.setattr(morvelt, "_cache", None)


def red(text):
    return RED + text + RESET + "\n"


def records(df):
    """Rows as dicts, with missing values as None for easy comparison."""
    return [{k: (None if (isinstance(v, float) and math.isnan(v)) or v is pd.NaT else v) for k, v in r.items()}
            for r in df.to_dict("records")]


# ---- _info_red_bg ------------------------------------------------------------

@pytest.mark.parametrize("mes,text", [("", ""), (None, "None"), (12.5, "12.5"), ("a\nb", "a\nb")])
def test_info_red_bg(capsys, mes, text):
    assert morvelt._info_red_bg(mes) is None
    assert capsys.readouterr().out == RED + text + RESET + "\n"


# ---- _to_numeric -------------------------------------------------------------

def test_to_numeric_by_column_name():
    src = pd.DataFrame({
        "收盤價": ["1.5", "x", None],
        "成交量": [100, 200, 300],
        "名稱": ["a", "b", "c"],
        "股票代號": ["A", "B", "C"],
        "年季": ["2024-Q1", "2024-Q2", "2024-Q3"],
        "date": ["20240718", "word", None],
        "timestamp": ["20240718093000123", "20240718093001000", "20240718093002500"],
    }, index=[5, 3, 9])
    keep = src.copy()
    out = morvelt._to_numeric(src)
    assert list(out.columns) == list(src.columns)
    assert list(out.index) == [0, 1, 2]
    assert out["收盤價"].tolist()[0] == 1.5 and out["收盤價"].isna().tolist() == [False, True, True]
    assert out["成交量"].dtype == np.float64 and out["成交量"].tolist() == [100.0, 200.0, 300.0]
    assert out["名稱"].isna().all()  # text outside the kept names is not a number
    assert out["股票代號"].tolist() == ["A", "B", "C"] and out["年季"].tolist() == ["2024-Q1", "2024-Q2", "2024-Q3"]
    assert out["date"].tolist()[0] == pd.Timestamp("2024-07-18") and out["date"].isna().tolist() == [False, True, True]
    assert out["timestamp"].tolist()[0] == pd.Timestamp("2024-07-18 09:30:00.123")
    pd.testing.assert_frame_equal(src, keep)  # the argument is left alone


def test_to_numeric_kept_columns_and_empty_frames():
    src = pd.DataFrame({"symbol": ["A"], "hhmm": ["0930"], "type": ["current"]}, index=[7])
    out = morvelt._to_numeric(src)
    assert out.to_dict("records") == src.to_dict("records") and list(out.index) == [0]
    empty = morvelt._to_numeric(pd.DataFrame(columns=["open", "symbol", "date"]))
    assert list(empty.columns) == ["open", "symbol", "date"] and len(empty) == 0


def test_to_numeric_bad_time_stamp_raises():
    with pytest.raises(ValueError):
        morvelt._to_numeric(pd.DataFrame({"lastUpdate": ["2024-07-18"]}))


# ---- _10010a -----------------------------------------------------------------

STATEMENT_COLUMNS = (
    "股票代號 年季 財報發布日 股價 市值 股數（千） 本益比 美股股息 公告EPS(元) 公告累計EPS(元) "
    "資產(千) 流動資產(千) 非流動資產(千) 現金及約當現金(千) 總應收帳款(千) 存貨(千) 金融資產_流動(千) "
    "金融資產_非流動(千) 固定資產(千) 無形資產合計(千) 有形資產(千) 負債(千) 流動負債(千) 非流動負債(千) "
    "短期金融負債(千) 長期金融負債(千) 當期所得稅負債(千) 總應付帳款(千) 股東權益(千) 保留盈餘(千) "
    "母公司股東權益(千) 營業收入(千) 營業成本(千) 營業毛利(千) 營業費用(千) 管銷費用(千) 研究發展費用(千) "
    "營業淨利(千) 財務成本(千) 營業外收入及支出(千) 稅前純益(千) 所得稅費用(千) 稅後純益(千) 控制稅後淨利(千) "
    "EBIT(稅前息前淨利)(千) 稅前息前折舊前淨利(千) 營業活動現金流量(千) 折舊攤銷(千) 投資活動現金流量(千) "
    "籌資活動現金流量(千) 淨現金流(千) 匯率變動對現金及約當現金之影響(千) 淨現金流(千)含匯率變動 資本支出(千) "
    "自由現金流（千） 營業利益率(%) 稅前純益率(%) 稅後資產報酬率(%) 毛利率(%) 研究發展費用率(%) 稅後純益率(%) "
    "營業費用率(%) 稅後權益報酬率(%) 營收季變動率(%) 投入資本回報率 股利發放比率 公告EPS成長率(%) 股價營收比 "
    "股價淨值比 淨值資產比(%) 速動比率(%) 流動比率(%) 負債比率(%) 企業價值對EBIT比率 企業價值對EBITDA比率 "
    "每股淨值(元) 每股銷售額 存貨週轉率累季(次) 存貨週轉率單季(次) 營運資金 EV企業價值 投資人投入資本"
).split()
RENAMED = {"股數（千）": "股數(千)", "美股股息": "每股股息", "自由現金流（千）": "自由現金流(千)"}


def test_10010a_fixed_layout():
    assert len(STATEMENT_COLUMNS) == 82
    cols = ["多餘"] + STATEMENT_COLUMNS[::-1]
    src = pd.DataFrame([[f"v{i}" for i in range(len(cols))], [f"w{i}" for i in range(len(cols))]],
                       columns=cols, index=[4, 2])
    out = morvelt._10010a(src)
    assert list(out.columns) == [RENAMED.get(c, c) for c in STATEMENT_COLUMNS]
    assert list(out.index) == [4, 2]
    assert out.loc[4, "每股股息"] == src.loc[4, "美股股息"]
    assert "多餘" in src.columns and "美股股息" in src.columns  # the argument is left alone
    with pytest.raises(KeyError):
        morvelt._10010a(src.drop(columns=["EV企業價值"]))
    assert list(morvelt._10010a(pd.DataFrame(columns=STATEMENT_COLUMNS)).columns) == list(out.columns)


# ---- snapshot and history tables ---------------------------------------------

def test_snapshot_rows_are_deduplicated_and_sorted(fake):
    fake.route("GET", "/api/data/US-10015b", json={
        "Title": ["股票代號", "股票名稱", "市值"],
        "Data": [["B", "b-first", "10"], ["A", "a", "5"], ["B", "b-second", "7"], [None, "none", "1"], ["", "blank", "2"]]})
    df = morvelt._get("美股產業對照表", fake.url, AUTH)
    assert records(df) == [{"股票代號": "", "股票名稱": "blank", "市值": 2.0},
                           {"股票代號": "A", "股票名稱": "a", "市值": 5.0},
                           {"股票代號": "B", "股票名稱": "b-first", "市值": 10.0}]


def test_roe_roa_columns_are_renamed(fake):
    fake.route("GET", "/api/data/US-10002b", json={
        "Title": ["股票代號", "稅後權益報酬率(%)", "稅後資產報酬率(%)"], "Data": [["A", "1", "2"]]})
    df = morvelt._get("多股ROE與ROA", fake.url, AUTH)
    assert list(df.columns) == ["股票代號", "ROE-稅後權益報酬率(%)", "ROA-稅後資產報酬率(%)"]


def test_daily_snapshot_prices_are_not_repaired(fake):
    fake.route("GET", "/api/data/US-10014b", json={
        "Title": ["股票代號", "日期", "開盤價", "收盤價", "成交量"], "Data": [["A", "20240718", 0, 0, None]]})
    assert records(morvelt._get("日K/技術指標/價量資料-多股單期", fake.url, AUTH))[0]["收盤價"] == 0.0


def test_history_rows_newest_first_and_filtered(fake):
    fake.route("GET", "/api/data/US-10005a/AAPL/1000", json={
        "Title": ["股票代號", "年季", "營收"],
        "Data": [["AAPL", "1998-Q3", "1"], ["AAPL", "1998-Q4", "2"], [None, "2000-Q1", "9"],
                 ["AAPL", "1999-Q1", "3"], ["AAPL", None, "4"], ["AAPL", "1999-Q1", "3"]]})
    df = morvelt._get("個股營收資訊", fake.url, AUTH, "AAPL")
    assert records(df) == [{"股票代號": "AAPL", "年季": "1999-Q1", "營收": 3.0},
                           {"股票代號": "AAPL", "年季": "1999-Q1", "營收": 3.0},
                           {"股票代號": "AAPL", "年季": "1998-Q4", "營收": 2.0}]
    assert list(df.index) == [0, 1, 2]


def test_quarterly_statements(fake):
    cols = STATEMENT_COLUMNS + ["多餘"]
    row = {c: "1" for c in cols}
    row.update({"股票代號": "AAPL", "財報發布日": "20240801"})
    old, new = dict(row, 年季="1998-Q3"), dict(row, 年季="2024-Q2")
    fake.route("GET", "/api/data/US-10010a/AAPL/1000", json={
        "Title": cols, "Data": [[old[c] for c in cols], [new[c] for c in cols]]})
    df = morvelt._get("個股季財報資訊", fake.url, AUTH, "AAPL")
    expected = [RENAMED.get(c, c) for c in STATEMENT_COLUMNS if c != "投入資本回報率"]
    assert list(df.columns) == expected
    assert df["年季"].tolist() == ["2024-Q2"]
    assert df["財報發布日"].tolist() == [pd.Timestamp("2024-08-01")]
    assert df["每股股息"].tolist() == [1.0]


KBAR_TITLE = ["股票代號", "日期", "開盤價", "最高價", "最低價", "收盤價", "成交量"]


def test_kbar_prices_are_repaired(fake):
    frame_order = [  # newest first, as the result holds them
        ["A", "20240105", 9.5, 10.5, 9, 10, 100],
        ["A", "20240104", 0, 0, 0, 0, None],
        ["A", "20240103", None, 11, 0, None, 0],
        ["A", "20240102", 0, 12, 11, 12, 5],
        ["A", "20211228", 1, 1, 1, 1, 1],  # before the table's first day: filtered
    ]
    fake.route("GET", "/api/data/US-10011a/A/1000", json={"Title": KBAR_TITLE, "Data": frame_order[::-1]})
    df = morvelt._get("日K價量資料-個股多期", fake.url, AUTH, "A")
    got = [[r[c] for c in KBAR_TITLE[2:]] for r in records(df)]
    assert got == [[9.5, 10.5, 9.0, 10.0, 100.0],
                   [10.0, 10.0, 10.0, 10.0, 0.0],
                   [10.0, 11.0, 10.0, 10.0, 0.0],
                   [12.0, 12.0, 11.0, 12.0, 5.0]]
    assert df["日期"].tolist()[0] == pd.Timestamp("2024-01-05")


def test_kbar_first_missing_close_stays_missing(fake):
    fake.route("GET", "/api/data/US-10012a/A/1000", json={"Title": KBAR_TITLE, "Data": [
        ["A", "20240101", 5, 6, 4, 5, 1], ["A", "20240108", 0, None, 3, 0, 2]]})
    df = morvelt._get("周K價量資料-個股多期", fake.url, AUTH, "A")
    first = records(df)[0]
    assert [first[c] for c in ("開盤價", "最高價", "最低價", "收盤價")] == [None, None, 3.0, None]
    assert records(df)[1]["收盤價"] == 5.0


# ---- closing prices and US-04 tables -----------------------------------------

@pytest.mark.parametrize("adj_keys", [("adjClosePrice",), ("adjClosingPrice",), ("adjClosingPrice", "adjClosePrice"), ()])
def test_closing_prices(fake, adj_keys):
    rec = {"extra": 1, "lastUpdate": "20240718093000000", "close": 1.5, "volume": 100, "symbol": "A",
           "tradeDate": "20240717", "open": 1, "high": 2, "low": 0.5}
    for i, k in enumerate(adj_keys):
        rec[k] = 1.4 + i
    fake.route("GET", "/api/date-summary/latest", json=[rec])
    df = morvelt._get("取得美股盤後收盤價", fake.url, AUTH)
    cols = ["股票代號", "日期", "開盤價", "最高價", "最低價", "收盤價", "成交量"] + \
        (["還原收盤價"] if adj_keys else []) + ["更新時間"]
    assert list(df.columns) == cols
    if adj_keys:
        # with both, the current name wins
        assert df["還原收盤價"].tolist() == [1.4 + (adj_keys.index("adjClosePrice") if "adjClosePrice" in adj_keys else 0)]
    assert df["更新時間"].tolist() == [pd.Timestamp("2024-07-18 09:30:00")]


def test_price_volume_distribution(fake, capsys):
    fake.route("GET", "/api/realtime/priceVolumeSum/A", json={
        "current": [{"symbol": "A", "date": "20240718", "price": 1, "volume": 2, "x": 0},
                    {"price": 1.5, "volume": 3}],
        "pre5Sum": [{"price": "1", "volume": 9}]})
    df = morvelt._get("分價量", fake.url, AUTH, "A")
    assert list(df.columns) == ["股票代號", "日期", "類型", "價格", "成交量"]
    assert records(df) == [
        {"股票代號": "A", "日期": pd.Timestamp("2024-07-18"), "類型": "current", "價格": 1.0, "成交量": 2.0},
        {"股票代號": "A", "日期": pd.Timestamp("2024-07-18"), "類型": "current", "價格": 1.5, "成交量": 3.0},
        {"股票代號": "A", "日期": pd.Timestamp("2024-07-18"), "類型": "pre5Sum", "價格": 1.0, "成交量": 9.0}]
    assert capsys.readouterr().out == red(LEGEND)


@pytest.mark.parametrize("reply", [{}, {"current": [], "pre5Sum": []}])
def test_price_volume_distribution_empty_reply(fake, capsys, reply):
    fake.route("GET", "/api/realtime/priceVolumeSum/A", json=reply)
    df = morvelt._get("分價量", fake.url, AUTH, "A")
    assert df.empty and list(df.columns) == ["股票代號", "日期", "類型", "價格", "成交量"]
    assert capsys.readouterr().out == red(LEGEND)


def test_price_volume_before_a_date(fake):
    fake.route("GET", "/api/realtime/priceVolumeSum/A/20240720/4", json=[
        {"symbol": "A", "date": "20240718", "price": [1, 2], "volume": [10, 20]},
        {"symbol": "A", "date": "20240719", "price": [5], "volume": [50]},
        {"symbol": "A", "date": "20240717", "price": [9], "volume": [90]},
        {"symbol": None, "date": "20240720", "price": [7], "volume": [70]},
    ])
    df = morvelt._get("指定日期前幾天的分價量", fake.url, AUTH, "A", "20240719", 4)
    assert list(df.columns) == ["股票代號", "日期", "價格", "成交量"]
    assert df["價格"].tolist() == [5.0, 2.0, 1.0]
    assert list(df.index) == [0, 1, 2]


def test_price_volume_before_a_date_empty_reply(fake):
    fake.route("GET", "/api/realtime/priceVolumeSum/A/20240720/4", json=[])
    df = morvelt._get("取得指定日期前幾天的分價量歷史資料", fake.url, AUTH, "A", "20240719", 4)
    assert df.empty and list(df.columns) == ["股票代號", "日期", "價格", "成交量"]


def test_sector_money_flow(fake):
    fake.route("GET", "/api/realtime/sectorMoneyFlow", json=[
        {"x": 1, "percentChange": "0.5", "資金淨流": 3, "sellAmount": 2, "buyAmount": 5, "sector": "Tech", "date": "20240718"}])
    df = morvelt._get("取得當前所有產業資金流", fake.url, AUTH)
    assert list(df.columns) == ["日期", "產業名稱", "買入金額", "賣出金額", "資金淨流", "percentChange"]
    assert records(df)[0]["percentChange"] == 0.5


# ---- real-time US-03 tables ----------------------------------------------------

def test_last_trade_details(fake, capsys):
    fake.route("GET", "/api/stock/lastSaleDetails/A", json=[
        {"symbol": "A", "close": 1}, {"symbol": "A", "open": 1, "high": 2, "low": 0.5, "close": 1.5, "size": 10,
                                      "volume": 1000, "previousClose": 1.2, "netChange": 0.3, "percentChange": 25}])
    df = morvelt._get("取得盤中最後成交明細", fake.url, AUTH, "A")
    assert list(df.columns) == ["股票代號", "開盤價", "最高價", "最低價", "收盤價", "成交量", "當日成交量",
                                "上個交易日的收盤價", "漲跌", "漲跌幅(%)"]
    assert len(df) == 1 and df["成交量"].tolist() == [10.0]
    assert capsys.readouterr().out == ""


def test_last_trade_details_empty_reply(fake):
    fake.route("GET", "/api/stock/lastSaleDetails/A", json=[])
    assert morvelt._get("取得最新一筆成交明細", fake.url, AUTH, "A").empty


def test_whole_day_minute_bars(fake, capsys):
    fake.route("GET", "/api/stock/lastTradeOhlc/US/A", json=[
        {"volume": 1, "x": 0, "close": 2, "low": 1, "high": 3, "open": 2, "date": "20240718", "symbol": "A"}])
    df = morvelt._get("取得全天含盤前盤後即時分K", fake.url, AUTH, "A", "US")
    assert list(df.columns) == ["股票代號", "日期", "開盤價", "最高價", "最低價", "收盤價", "成交量"]
    assert capsys.readouterr().out == red(NOTE_FULL_DAY)


def test_whole_day_minute_bars_without_bar_columns(fake, capsys):
    fake.route("GET", "/api/stock/lastTradeOhlc/US/A", json=[{"x": 1}, {"x": 2}])
    df = morvelt._get("取得全天含盤前盤後歷史分k(最後交易日)", fake.url, AUTH, "A", "US")
    assert df.shape == (2, 0)
    assert capsys.readouterr().out == red(NOTE_FULL_DAY)


@pytest.mark.parametrize("reply,rows", [
    ([{"date": "20240718", "hhmm": "0930", "close": 1, "symbol": "ZZ"}, {"date": "20240718", "hhmm": "0931", "close": 2}], 2),
    ([], 0),
])
def test_historical_minute_bars(fake, capsys, reply, rows):
    fake.route("GET", "/api/stock/mkHistory/5/AAPL", json=reply)
    df = morvelt._get("取得歷史分K", fake.url, AUTH, "AAPL", 5)
    assert list(df.columns)[0] == "股票代號"
    assert df["股票代號"].tolist() == ["AAPL"] * rows
    if rows:
        assert list(df.columns) == ["股票代號", "日期", "hhmm", "收盤價"]
    assert capsys.readouterr().out == red(NOTE_REGULAR)


def test_batch_minute_bars(fake, capsys):
    bar = {"date": "20240718", "hhmm": "0930", "open": 1, "high": 2, "low": 1, "close": 2, "volume": 5, "extra": 0}
    fake.route("POST", "/api/stock/mks", json=[
        {"symbol": "A", "mks": [bar, bar, dict(bar, symbol="wrong")]},
        {"symbol": "B", "mks": []},
        {"symbol": "C", "mks": [bar, bar, bar]}])
    df = morvelt._get("批次取得盤中即時分K", fake.url, AUTH, ["A", "B", "C"])
    assert list(df.columns) == ["股票代號", "日期", "hhmm", "開盤價", "最高價", "最低價", "收盤價", "成交量"]
    assert df["股票代號"].tolist() == ["A"] * 3 + ["C"] * 3
    assert list(df.index) == list(range(6))
    assert capsys.readouterr().out == red(NOTE_REGULAR)


def test_batch_minute_bars_empty_reply(fake, capsys):
    fake.route("POST", "/api/stock/mks", json=[])
    df = morvelt._get("批次取得個股盤中多筆分K", fake.url, AUTH, ["A"])
    assert df.empty
    assert list(df.columns) == ["股票代號", "日期", "hhmm", "開盤價", "最高價", "最低價", "收盤價", "成交量"]
    assert capsys.readouterr().out == red(NOTE_REGULAR)


def test_batch_minute_bars_item_without_bars_is_an_error(fake):
    fake.route("POST", "/api/stock/mks", json=[{"symbol": "A"}])
    with pytest.raises(ValueError) as info:
        morvelt._get("批次取得盤中即時分K", fake.url, AUTH, ["A"])
    assert str(info.value) == "the market-data service's reply for table US-03-00007 had the wrong shape: KeyError: 'mks'"


def test_batch_quotes_keep_every_column(fake, capsys):
    fake.route("POST", "/api/stock/snapshot", json=[{"symbol": "A", "size": 5, "volume": 9, "zz": "1"}])
    df = morvelt._get("批次取得盤中個股行情", fake.url, AUTH, ("A",))
    assert list(df.columns) == ["股票代號", "成交量", "當日成交量", "zz"]
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("name,method,path,args", [
    ("批次取得個股盤中內外盤(資金流)", "POST", "/api/stock/symbolSellBuy", (["A"],)),
    ("取得個股每日內外盤(資金流)", "GET", "/api/stock/symbolSellBuyDay/A", ("A",)),
])
@pytest.mark.parametrize("with_flow", [True, False])
def test_buy_and_sell_volume(fake, name, method, path, args, with_flow):
    rec = {"sell": 2, "x": 0, "buy": "1", "symbol": "A", "date": "20240718"}
    if with_flow:
        rec["資金淨流"] = -1
    fake.route(method, path, json=[rec])
    df = morvelt._get(name, fake.url, AUTH, *args)
    assert list(df.columns) == ["日期", "股票代號", "買量(股)", "賣量(股)"] + (["資金淨流"] if with_flow else [])
    assert df["買量(股)"].tolist() == [1.0]
