"""Per-table reshaping: small reply fixtures through the entry, with the
dispatcher replaced by scripted replies (the product table lists 2330, 2317
and 0050)."""
import math

import numpy as np
import pandas as pd
import pytest

STORED = "[系統訊息] 已將資料存入本地暫存"


def frame(columns, rows):
    return pd.DataFrame([list(r) for r in rows], columns=list(columns))


def nan(x):
    return isinstance(x, float) and math.isnan(x)


def dates(series):
    return [d.strftime("%Y%m%d") for d in series]


# ---------------------------------------------------------------------------
# each case: data-item name, table arguments, reply of the dispatcher, check
# ---------------------------------------------------------------------------

def c_industry(df):
    assert list(df.columns) == ["股票代號", "股票名稱", "產業"]
    assert df["股票代號"].tolist() == ["1101", "2330"]
    assert df.index.tolist() == [0, 1]


def c_market_investors(df):
    assert list(df.columns[:2]) == ["代號", "名稱"]
    assert df["代號"].tolist() == ["AX999", "Y9999"]
    assert df["買賣超"].tolist() == [-5.0, 10.0]


def c_turnover(df):
    assert list(df.columns) == ["日期", "股票代號", "股票名稱", "週轉率(%)"]
    assert df["股票代號"].tolist() == ["0050", "2330"]  # 9999 is not a listed code


def c_daily_many(df):
    assert dates(df["日期"]) == ["20240105", "20240105"]
    assert df["股票代號"].tolist() == ["2317", "2330"]
    assert df["現股當沖量(千股)"].tolist() == [0.0, 12.0]
    assert "漲跌幅(%)" in df.columns and "漲幅(%)" not in df.columns


def c_investors_many(df):
    assert df["股票代號"].tolist() == ["2330"]
    assert "外資買賣超(張)" in df.columns and "主力買賣超(張)" in df.columns
    assert "外資買賣超(千股)" not in df.columns
    assert df["主力買賣超(張)"].tolist() == [7.0]


def c_investors_many_missing_date(df):
    assert df["股票代號"].tolist() == ["0050", "2330"]
    assert dates(df["日期"]) == ["20240105", "20240105"]


def c_delisted(df):
    assert list(df.columns) == ["股票代號", "股票名稱", "市場", "ETF"]
    assert df["市場"].tolist() == ["1", "2", "3", "XYZ"]
    assert df["ETF"].tolist() == ["1", "0", "0", "0"]


def c_delisted_no_market(df):
    assert list(df.columns) == ["股票代號", "股票名稱"]


def c_attention(df):
    assert df["股票代號"].tolist() == ["2317", "2330"]
    assert df["累計"].tolist() == [3.0, 1.0]


def c_updown_list(df):
    assert list(df.columns) == ["分級", "股票列表"]
    assert df.loc[0, "分級"] == "+8%" and df.loc[0, "股票列表"] == ["2330", "2317", "0050"]


def c_updown_list_empty(df):
    assert df.empty and len(df.columns) == 0


def c_updown_count(df):
    assert list(df.columns) == ["分級", "家數"]
    assert df["家數"].tolist() == [12.0, 30.0]


def c_institutional_latest(df):
    assert df["股票代號"].tolist() == ["0050", "2317", "2330"]


def c_weekly(df):
    assert dates(df["日期"]) == ["20141201", "20141208", "20141215"]
    assert df["成交量"].tolist() == [1000.0, 0.0, 900.0]
    for col in ("開盤價", "最高價", "最低價", "收盤價"):
        assert df[col].tolist()[1] == 100.0
    assert "布林通道–頂部(20)" in df.columns and "保力加通道–頂部(20)" not in df.columns
    assert "保力加通道-底部(20)" not in df.columns  # hyphen-minus is not a listed name


def c_monthly(df):
    assert df.columns[0] == "年月"
    assert df["年月"].tolist() == ["2024-M01"]


def c_org_names(df):
    assert list(df.columns) == ["日期", "代號", "名稱", "買賣超"]
    assert df["名稱"].tolist()[0] == "TSE 外資非自"
    assert nan(df["名稱"].tolist()[1])


def c_org_names_no_name_column(df):
    assert list(df.columns) == ["日期", "代號", "買賣超", "名稱"]


def c_market_value(df):
    assert {"市值", "淨利", "淨值"} <= set(df.columns)


def c_four_quarters(df):
    assert "近四季兌換損益" not in df.columns
    assert df["年季"].tolist() == ["2015-Q1", "2015-Q2"]


def c_adjusted_daily(df):
    assert df["現股當沖量(千股)"].tolist() == [0.0, 5.0]


def c_company(df):
    assert len(df) == 1 and df.loc[0, "公司名稱"] == "新名"


def c_company_empty(df):
    assert df.empty and list(df.columns) == ["股票代號", "公司名稱"]


def c_investors_one(df):
    assert "主力買張(張數)" not in df.columns
    assert "自營自行買賣超(張)" in df.columns and "外資買賣超(張)" in df.columns


def c_investors_one_no_foreign(df):
    assert "自營自行買賣超(千股)" in df.columns


def c_chip(df):
    assert len(df.columns) == 42 and "額外" not in df.columns
    assert df.columns[11] == "2日籌碼集中度%"


def c_match(df):
    assert list(df.columns) == ["股票代號", "交易所", "平盤價", "漲停價", "跌停價", "datetime", "開盤價", "最高價",
                                "最低價", "成交價", "成交量", "總量", "買1量", "買1價", "賣1價", "賣1量"]
    row_tse = df[df["股票代號"] == "2330"].iloc[0]
    row_es = df[df["股票代號"] == "7777"].iloc[0]
    assert row_tse["成交價"] == 593.0 and row_tse["成交量"] == 5.0 and row_tse["賣1量"] == 9.0
    assert row_es["成交量"] == 2.0 and row_es["總量"] == 0.0 and row_es["賣1量"] == 0.5
    assert row_tse["漲停價"] == 651.0 and row_tse["最低價"] == 580.0


def c_estimate(df):
    assert list(df.columns) == ["股票代號", "datetime", "成交量(張)"]


def c_sell_buy(df):
    assert "交易所" not in df.columns
    assert list(df.columns) == ["股票代號", "内盤", "外盤", "成交量(張)"]
    assert "\u5185盤" in df.columns


def c_etf(df):
    assert df["股票代號"].tolist() == ["1101", "2330", "2330"]
    assert df.index.tolist() == [0, 1, 2]


def c_sell_buy_one(df):
    assert list(df.columns) == ["股票代號", "内盤", "外盤"]
    assert df["内盤"].tolist() == [100.0]


def c_price_volume(df):
    assert list(df.columns) == ["股票代號", "日期", "類型", "價格", "成交量"]
    assert df["股票代號"].tolist() == ["2330", "2330", "2330"]
    assert dates(df["日期"]) == ["20240105", "20240105", "20240104"]


def c_price_volume_empty(df):
    assert df.empty and list(df.columns) == ["股票代號", "日期", "類型", "價格", "成交量"]


def c_odd_empty(df):
    assert df.empty
    assert list(df.columns) == ["成交價", "成交量", "總成交量", "開盤價", "datetime", "最佳買價", "最佳賣價", "成交序號"]


def c_tagged_empty(df):
    assert df.empty and len(df.columns) == 29 and df.columns[2] == "類型"
    assert df.columns[8] == "成交序號" and df.columns[9] == "買_5價"


def c_fut3_empty(df):
    assert df.empty
    assert list(df.columns) == ["日期", "hhmm", "開盤價", "最高價", "最低價", "收盤價", "成交量(張)", "MA3", "datetime"]


def c_fut_minutes(df):
    assert df["datetime"].tolist() == [pd.Timestamp("2024-01-05 08:46")]


def c_stock_minutes_empty(df):
    assert df.empty and "datetime" not in df.columns


def c_broker_daily(df):
    assert df["買(張)"].tolist() == [12.5]
    assert df["買賣超(張)"].tolist() == [-3.0]
    assert "賣出均價" in df.columns and "buy_avg_price" not in df.columns


def c_top10(df):
    assert df["買賣超(張)"].tolist() == [5.0, 0.0, -2.0, -7.0]
    ranks = df["買賣超排名"].tolist()
    assert ranks[0] == 1 and nan(ranks[1]) and ranks[2] == -2 and ranks[3] == -1
    assert df["股票代號"].tolist() == ["2330", "2317", "0050", "6488"]


def c_top10_empty(df):
    assert df.empty and "買賣超排名" not in df.columns


def c_top15_no_buys(df):
    assert list(df.columns) == ["message"]


def c_top15_nothing(df):
    assert df.empty and list(df.columns) == ["股票代號", "股票名稱", "買賣超(張)", "買賣超排名", "更新時間", "券商代號",
                                             "起日期", "迄日期"]


def c_top15_sells_only(df):
    assert df["買賣超(張)"].tolist() == [-1.0, -4.0]
    assert df["買賣超排名"].tolist() == [-2.0, -1.0]


def c_tx_daily(df):
    assert "名稱" not in df.columns and "收盤價" in df.columns


def c_sector(df):
    assert list(df.columns) == ["股票代號", "股票名稱", "指數彙編分類"]
    assert df["股票代號"].tolist() == ["1101", "2330"]


def c_minutes_before(df):
    assert dates(df["日期"]) == ["20240105"]
    assert df["datetime"].tolist() == [pd.Timestamp("2024-01-05 09:01")]


def c_fut_day(df):
    assert list(df.columns) == ["datetime", "代號", "結算年月", "合約月份", "開盤價", "最高價", "最低價", "收盤價", "成交量"]
    assert df["結算年月"].tolist() == ["2024-01"]


def c_pv_history(df):
    assert list(df.columns) == ["股票代號", "日期", "價格", "成交量"]
    assert dates(df["日期"]) == ["20240103", "20240103", "20240104", "20240105"]
    assert df.index.tolist() == [0, 1, 2, 3]


def c_pv_history_empty(df):
    assert df.empty and list(df.columns) == ["股票代號", "日期", "價格", "成交量"]


def c_top15_sum_empty(df):
    assert df.empty and len(df.columns) == 0


def c_top15_sum_buys_only(df):
    assert df["買賣超排名"].tolist() == [1.0]
    assert df["買賣總和(張)"].tolist() == [2.0]


def _tick(n):
    return ",".join(str(i) for i in range(n))


WEEKLY_COLS = ["日期", "股票代號", "開盤價", "最高價", "最低價", "收盤價", "成交量", "保力加通道–頂部(20)",
               "保力加通道-底部(20)"]

BLOCK_CASES = [
    ("industry", "股號產業別對照", (), frame(["股票代號", "股票名稱", "產業代號", "產業"],
                                          [["2330", "台積電", "24", "半導體"], ["1101", "台泥", "01", "水泥"]]), c_industry),
    ("market-investors", "大盤-法人買賣資料-多股單期", (),
     frame(["股票代號", "股票名稱", "買賣超"], [["Y9999", "外資", "10"], ["AX999", "投信", "-5"]]), c_market_investors),
    ("turnover", "收盤20日周轉率", (),
     frame(["週轉率(%)", "股票代號", "多餘", "日期", "股票名稱"],
           [["1.2", "2330", "x", "20240105", "台積電"], ["3", "9999", "y", "20240105", "某"],
            ["0.5", "0050", "z", "20240105", "元大"]]), c_turnover),
    ("daily-many-latest-day", "日K/技術指標/價量資料-多股單期", (),
     frame(["日期", "股票代號", "現股當沖量(千股)", "漲幅(%)"],
           [["20240103", "2330", "1", "1"], ["20240105", "2330", "12", "2"], ["20240104", "2317", None, "1"],
            ["20240105", "2317", None, "3"]]), c_daily_many),
    ("investors-many-lots", "三大法人買賣資料-多股單期", (),
     frame(["日期", "股票代號", "外資買賣超(千股)", "主力買賣超(千股)"],
           [["20240105", "2330", "3", "7"], ["20240104", "2330", "1", "1"]]), c_investors_many),
    ("investors-many-missing-date", "三大法人買賣資料-多股單期", (),
     frame(["日期", "股票代號", "外資買賣超(千股)"],
           [["20240105", "2330", "3"], [None, "2317", "1"], ["20240104", "2317", "2"], ["20240105", "0050", "4"]]),
     c_investors_many_missing_date),
    ("delisted-markets", "即將下市及過去五年下市股票-多股單期", (),
     frame(["股票代號", "股票名稱", "市場別"],
           [["0050", "a", "TSE"], ["2330", "b", "OTC"], ["1101", "c", "REG"], ["9999", "d", "XYZ"]]), c_delisted),
    ("delisted-no-market", "即將下市及過去五年下市股票-多股單期", (),
     frame(["股票代號", "股票名稱"], [["0050", "a"]]), c_delisted_no_market),
    ("attention-plain", "注意股票", (),
     frame(["股票代號", "累計"], [["2330", "1"], ["2317", "3"], ["5555", "2"]]), c_attention),
    ("updown-list", "漲跌列表", (),
     frame(["group", "list"], [["+8%", [{"symbol": "2330"}, {"symbol": "2317"}, {"symbol": "0050"}]]]), c_updown_list),
    ("updown-list-empty", "漲跌列表", (), pd.DataFrame(), c_updown_list_empty),
    ("updown-count", "漲跌家數", (), frame(["group", "count"], [["up", "12"], ["down", "30"]]), c_updown_count),
    ("institutional-latest", "三大法人買賣超-多檔股票最新時間", (),
     frame(["股票代號", "買賣超"], [["2330", "1"], ["0050", "2"], ["2317", "3"]]), c_institutional_latest),
    ("weekly-fills-and-filter", "週K/技術指標/價量/籌碼資料-單檔股票多個區間", ("2330",),
     frame(WEEKLY_COLS, [["20141124", "2330", "1", "1", "1", "1", "1", "1", "1"],
                         ["20141201", "2330", "99", "101", "98", "100", "1000", "1", "1"],
                         ["20141208", "2330", None, None, None, None, None, "1", "1"],
                         ["20141215", "2330", "100", "102", "99", "101", "900", "1", "1"]]), c_weekly),
    ("monthly-year-month", "月K/技術指標/價量/籌碼資料-單檔股票多個區間", ("2330",),
     frame(["年月", "日期", "開盤價", "最高價", "最低價", "收盤價", "成交量"],
           [["202401", "20240131", "1", "2", "1", "2", "5"]]), c_monthly),
    ("org-names", "大盤-法人買賣資料-單檔股票多個區間", ("Y999F",),
     frame(["日期", "股票代號", "股票名稱", "買賣超"], [["20240105", "Y999F", "舊", "1"], ["20240104", "QQ999", "舊", "2"]]),
     c_org_names),
    ("org-names-no-name-column", "大盤-法人買賣資料-單檔股票多個區間", ("Y999F",),
     frame(["日期", "股票代號", "買賣超"], [["20240105", "Y999F", "1"]]), c_org_names_no_name_column),
    ("market-value", "市值/淨利/淨值(個股、ETF、大盤)-單檔股票多個區間", ("2330",),
     frame(["日期", "市值(個股/大盤/ETF)", "淨利(個股/大盤/ETF)", "淨值(個股/大盤/ETF)"], [["20240105", "1", "2", "3"]]),
     c_market_value),
    ("four-quarters", "近四季財報加總-單檔股票多個區間", ("2330",),
     frame(["年季", "近四季兌換損益", "營收"], [["201404", "1", "2"], ["201501", "1", "2"], ["201502", "1", "3"]]),
     c_four_quarters),
    ("adjusted-daily-fill", "還原日K(個股、ETF、大盤)-單股單期", ("2330",),
     frame(["日期", "現股當沖量(千股)"], [["20240104", None], ["20240105", "5"]]), c_adjusted_daily),
    ("company-last-row", "公司基本資料", ("2330",),
     frame(["股票代號", "公司名稱"], [["2330", "舊名"], ["2330", "新名"]]), c_company),
    ("company-empty", "公司基本資料", ("2330",), frame(["股票代號", "公司名稱"], []), c_company_empty),
    ("investors-one-lots", "三大法人買賣資料-個股多期", ("2330",),
     frame(["日期", "外資買賣超(千股)", "自營自行買賣超(千股)", "主力買張(張數)"], [["20240105", "1", "2", "3"]]),
     c_investors_one),
    ("investors-one-no-foreign", "三大法人買賣資料-個股多期", ("2330",),
     frame(["日期", "自營自行買賣超(千股)"], [["20240105", "2"]]), c_investors_one_no_foreign),
    ("chip-select", "籌碼集中渙散/主力買賣超-個股多期", ("2330",),
     pd.DataFrame([["20240105", "2330", "台積電", "a", "b"] + ["1"] * 37 + ["extra"]],
                  columns=["日期", "股票代號", "股票名稱", "多", "空"] + [
                      '主力買賣超(張數)', '家數差', '1日籌碼集中度%', '5日籌碼集中度%', '10日籌碼集中度%', '20日籌碼集中度%',
                      '2日籌碼集中度%', '3日籌碼集中度%', '4日籌碼集中度%', '60日籌碼集中度%', '2日家數差', '3日家數差',
                      '4日家數差', '5日家數差', '10日家數差', '20日家數差', '60日家數差', '2日籌碼集中(張數)',
                      '3日籌碼集中(張數)', '4日籌碼集中(張數)', '5日籌碼集中(張數)', '10日籌碼集中(張數)',
                      '20日籌碼集中(張數)', '60日籌碼集中(張數)', '100日籌碼集中度%', '100日家數差', '100日籌碼集中(張數)',
                      '家數和', '120日籌碼集中度%', '120日家數差', '120日籌碼集中(張數)', '180日籌碼集中度%',
                      '180日家數差', '180日籌碼集中(張數)', '240日籌碼集中度%', '240日家數差', '240日籌碼集中(張數)',
                      "額外"]), c_chip),
    ("match-packed-fields", "批次取得個股行情-含興櫃(tick含試搓)", (["2330", "7777"],),
     frame(["symbol", "exchange", "bullBearRefPx", "dayHighLow", "match", "other"],
           [["2330", "TSE", "651,533,592", "595,580", "593,5,35000,590,090001,592,593,7,9", "x"],
            ["7777", "ES", "12,10,11", "12,10", "11,2000,,10,090002,10,11,1000,500", "y"]]), c_match),
    ("estimate-volume", "批次取得預估量", (["2330"],),
     frame(["symbol", "datetime", "volume", "extra"], [["2330", "20240105090000", "100", "1"]]), c_estimate),
    ("sell-buy-batch", "批次取得個股內外盤-含興櫃與權證", (["2330"],),
     frame(["symbol", "exchange", "sell", "buy", "volume"], [["2330", "TSE", "1", "2", "3"]]), c_sell_buy),
    ("etf-holdings", "ETF持股清單", ("0050",),
     frame(["股票代號", "權重"], [["2330", "40"], ["1101", "1"], ["2330", "41"]]), c_etf),
    ("sell-buy-one", "取得個股內外盤-含興櫃", ("2330",), {"symbol": "2330", "sell": 100, "buy": 200, "x": 1},
     c_sell_buy_one),
    ("price-volume", "分價量", ("2330",),
     frame(["date", "price", "volume", "type"],
           [["20240105", "590", "10", "current"], [None, "591", "5", "current"], ["20240104", "589", "7", "pre5Sum"]]),
     c_price_volume),
    ("price-volume-empty", "分價量", ("2330",), pd.DataFrame(), c_price_volume_empty),
    ("odd-ticks-empty", "取得零股成交明細", ("2330",), [], c_odd_empty),
    ("tagged-ticks-empty", "取得今日即時成交明細(貼標大戶/散戶)", ("2330",), [], c_tagged_empty),
    ("futures-3min-empty", "取得期貨3分K-3MA歷史資料", ("20240105",), pd.DataFrame(), c_fut3_empty),
    ("futures-minutes", "取得台指近日盤歷史分K", (5,),
     frame(["date", "hhmm", "close"], [["20240105", "0846", "17500"]]), c_fut_minutes),
    ("stock-minutes-empty", "取得即時分K(最後交易日)", ("2330", 5), pd.DataFrame(), c_stock_minutes_empty),
    ("broker-daily", "查詢近100日該分點資料", ("2330", "9A00"),
     frame(["date", "buy_volume", "sell_volume", "total", "sell_avg_price"], [["20240105", "12500", "15500", "-3000", "590"]]),
     c_broker_daily),
    ("top10-ranking", "查詢分點最新TOP10買賣超資料", ("9A00",),
     pd.DataFrame({"buyTop10": [{"symbol": "2330", "total": 5000}, {"symbol": "2317", "total": 0}],
                   "sellTop10": [{"symbol": "6488", "total": -7000}, {"symbol": "0050", "total": -2000}]}), c_top10),
    ("top10-empty", "查詢分點最新TOP10買賣超資料", ("9A00",), pd.DataFrame(), c_top10_empty),
    ("top15-no-buy-list", "查詢分點近N日Top15買賣超資料", ("9A00", 5), pd.DataFrame([{"message": "no data"}]),
     c_top15_no_buys),
    ("top15-nothing", "查詢分點近N日Top15買賣超資料", ("9A00", 5),
     pd.DataFrame([{"buyTop15": [], "sellTop15": None, "datetime": "d", "brokerId": "9A00", "startDate": "s",
                    "endDate": "e"}]), c_top15_nothing),
    ("top15-sells-only", "查詢分點近N日Top15買賣超資料", ("9A00", 5),
     pd.DataFrame([{"buyTop15": [], "sellTop15": [{"symbol": "2330", "total": -4000}, {"symbol": "2317", "total": -1000}],
                    "datetime": "20240105", "brokerId": "9A00", "startDate": "20240101", "endDate": "20240105"}]),
     c_top15_sells_only),
    ("tx-daily-k", "台指期日K", ("TXF",), frame(["日期", "名稱", "收盤價"], [["20240105", "台指", "17500"]]), c_tx_daily),
    ("sector-stocks", "產業個股清單", ("半導體",),
     frame(["symbol", "name", "sector"], [["2330", "台積電", "半導體"], ["1101", "台泥", "水泥"]]), c_sector),
    ("minutes-before-date", "取得歷史分K(指定日期前)", ("2330", "20240105", 1),
     frame(["date", "hhmm", "close"], [["20240104", "0901", "1"], ["20240105", "0901", "2"]]), c_minutes_before),
    ("futures-day-bars", "取得期貨日盤1分K(指定起訖日)", ("TXF", "20240102", "20240103"),
     ["TXF,20240102084600,17500,17510,17490,17505,320,202401,TXF202401"], c_fut_day),
    ("price-volume-history", "取得指定日期前幾天的分價量歷史資料", ("2330", "20240105", 3),
     [{"date": "20240105", "price": [590], "volume": [1]}, {"date": "20240104", "price": [589], "volume": [2]},
      {"date": "20240103", "price": [588, 587], "volume": [3, 4]}, {"date": "20240102", "price": [586], "volume": [5]},
      {"date": "20240101", "price": [585], "volume": [6]}], c_pv_history),
    ("price-volume-history-empty", "取得指定日期前幾天的分價量歷史資料", ("2330", "20240105", 3), [],
     c_pv_history_empty),
    ("top15-sum-no-buys", "查詢買超賣超TOP15主力分點n日加總資料", ("2330", "20240101", "20240105"),
     {"buyTop15": [], "sellTop15": [{"rownum": 1, "total": -5}]}, c_top15_sum_empty),
    ("top15-sum-buys-only", "查詢買超賣超TOP15主力分點n日加總資料", ("2330", "20240101", "20240105"),
     {"buyTop15": [{"rownum": 1, "total": 5, "volume": 2000}], "sellTop15": []}, c_top15_sum_buys_only),
]


@pytest.mark.parametrize("name,args,reply,check", [c[1:] for c in BLOCK_CASES], ids=[c[0] for c in BLOCK_CASES])
def test_block(data_mod, stub_basic, name, args, reply, check):
    table_id = data_mod.tw_table_ids.get(name)
    stub_basic.set(table_id, reply)
    df = data_mod._get(name, "https://127.0.0.1:9", {}, *args)
    assert isinstance(df, pd.DataFrame)
    check(df)


@pytest.mark.parametrize("name,reply", [
    ("取得零股成交明細", []),
    ("查詢分點最新TOP10買賣超資料", pd.DataFrame()),
    ("查詢買超賣超TOP15主力分點n日加總資料", {"buyTop15": [], "sellTop15": []}),
])
def test_early_answers_are_not_stored(data_mod, stub_basic, monkeypatch, capsys, name, reply):
    monkeypatch.setattr(data_mod, "need_cash", data_mod.need_cash + [data_mod.tw_table_ids.get(name)])
    stub_basic.set(data_mod.tw_table_ids.get(name), reply)
    args = {"取得零股成交明細": ("2330",), "查詢分點最新TOP10買賣超資料": ("9A00",)}.get(name, ("2330", "a", "b"))
    data_mod._get(name, "u", {}, *args)
    assert len(data_mod._cache) == 0
    assert STORED not in capsys.readouterr().out


# Replies that parse but lack what the table is built from: a clear error that
# names the table, nothing stored, and the next call asks the service again.
WRONG_SHAPE_CASES = [
    ("chip-missing-column", "籌碼集中渙散/主力買賣超-個股多期", ("2330",),
     frame(["日期", "股票代號"], [["20240105", "2330"]])),
    ("top15-sum-not-an-object", "查詢買超賣超TOP15主力分點n日加總資料", ("2330", "20240101", "20240105"),
     [{"rownum": 1}]),
    ("price-volume-history-item-without-price", "取得指定日期前幾天的分價量歷史資料", ("2330", "20240105", 3),
     [{"date": "20240105", "volume": [1]}]),
    ("futures-bars-not-text", "取得期貨日盤1分K(指定起訖日)", ("TXF", "20240102", "20240103"), [5, 6]),
    ("minutes-before-without-date", "取得歷史分K(指定日期前)", ("2330", "20240105", 1),
     frame(["hhmm", "close"], [["0901", "1"]])),
]


@pytest.mark.parametrize("name,args,reply", [c[1:] for c in WRONG_SHAPE_CASES],
                         ids=[c[0] for c in WRONG_SHAPE_CASES])
def test_reply_of_the_wrong_shape_is_a_clear_error(data_mod, stub_basic, capsys, name, args, reply):
    table_id = data_mod.tw_table_ids.get(name)
    stub_basic.set(table_id, reply)
    with pytest.raises(data_mod.ReplyShapeError) as info:
        data_mod._get(name, "u", {}, *args)
    assert "reply for table %s had the wrong shape" % table_id in str(info.value)
    assert len(data_mod._cache) == 0 and STORED not in capsys.readouterr().out
    with pytest.raises(data_mod.ReplyShapeError):
        data_mod._get(name, "u", {}, *args)
    assert stub_basic.ids().count(table_id) == 2


def test_packed_field_of_wrong_width_fails(data_mod, stub_basic):
    stub_basic.set("API-02-00003", frame(["symbol", "exchange", "bullBearRefPx", "dayHighLow", "match"],
                                         [["2330", "TSE", "1,2", "3,4", "1,2,3,4,5,6,7,8,9"]]))
    with pytest.raises(ValueError):
        data_mod._get("批次取得個股行情-含興櫃(tick含試搓)", "u", {}, ["2330"])


def test_price_volume_legend_is_printed(data_mod, stub_basic, capsys):
    stub_basic.set("API-06-00016", frame(["date", "price", "volume", "type"], [["20240105", "1", "1", "current"]]))
    data_mod._get("分價量", "u", {}, "2330")
    out = capsys.readouterr().out
    assert "\x1b[91mcurrent: 當日累計分價量  pre{N}Sum: 前{N}日累計分價量(不含今日)\x1b[0m\n" in out


def test_updown_history_without_groups_gives_bucket_columns(data_mod, stub_basic, monkeypatch):
    stub_basic.set("API-06-00025", pd.DataFrame())
    monkeypatch.setattr(data_mod, "_fetch_json", lambda url, headers: {"group": [], "list": []})
    df = data_mod._get("漲跌家數分鐘歷史", "u", {})
    assert df.empty and len(df.columns) == 13 and df.columns[0] == "hhmm"


# ---------------------------------------------------------------------------
# numeric coercion
# ---------------------------------------------------------------------------

def test_to_numeric_types_and_text_columns(data_mod):
    src = frame(["日期", "股票代號", "收盤價", "成交金額", "年月", "年季"],
                [["20240105", "2330", "1000", "12,345", "202401", "202402"],
                 ["20240105", "2330", "1000", "12,345", "202401", "202402"],
                 ["bad", "2317", "x", "1", "202312", "202304"]])
    out = data_mod._to_numeric(src)
    assert src["收盤價"].tolist()[0] == "1000"  # input untouched
    assert out.index.tolist() == [0, 1]
    assert out["收盤價"].dtype == np.float64 and out["收盤價"].tolist()[0] == 1000.0 and nan(out["收盤價"].tolist()[1])
    assert out["成交金額"].tolist() == ["12,345", "1"]
    assert out["日期"].tolist()[0] == pd.Timestamp("2024-01-05") and pd.isna(out["日期"].tolist()[1])
    assert out["年月"].tolist() == ["2024-M01", "2023-M12"]
    assert out["年季"].tolist() == ["2024-Q2", "2023-Q4"]


def test_to_numeric_exact_tick_time(data_mod):
    out = data_mod._to_numeric(frame(["dt"], [["20240105090001123456"]]))
    assert out["dt"].tolist() == [pd.Timestamp("2024-01-05 09:00:01.123456")]
    with pytest.raises(ValueError):
        data_mod._to_numeric(frame(["dt"], [["2024-01-05 09:00"]]))


def test_to_numeric_year_month_must_be_text(data_mod):
    with pytest.raises(AttributeError):
        data_mod._to_numeric(frame(["年月"], [[202401]]))


def test_info_red_bg(data_mod, capsys):
    data_mod._info_red_bg(12)
    assert capsys.readouterr().out == "\x1b[91m12\x1b[0m\n"
