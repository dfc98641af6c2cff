# cython: language_level=3, binding=True
# distutils: language = c++
"""Taiwan data tables of the market-data service.

Holds the vocabulary that turns data-item names into table ids, the argument
classes of the tables, the argument checks, the HTTP request helpers and the
dispatcher ``_get_basic`` that turns a table id and its arguments into one
request and a data frame (or the decoded reply).
"""

import re as _re
from datetime import date as _date

import pandas as pd
import requests

from ._response import _response


# ---------------------------------------------------------------------------
# Data-item names -> table ids
# ---------------------------------------------------------------------------

__tw_table_id_dict = {
    "股號產業別對照": "BU25-14693b",
    "台股產業對照表": "BU25-14693b",
    "全額交割股": "BU1-12735b",
    "處置股票": "BU1-12734b",
    "分盤交易": "BU1-12995b",
    "可現股當沖標的": "A2-12295b",
    "禁現沖標的": "BU1-14955b",
    "今日暫停交易": "BU1-13277b",
    "注意股票": "D6-12981b",
    "券資比": "BU25-14371b",
    "券資比-多檔股票最新時間": "BU25-14371b",
    "上市櫃/ETF股票清單": "BU25-15023b",
    "上市櫃/ETF清單(含當沖限制)": "BU25-15023b",
    "多股ROE與ROA": "BU25-15029b",
    "ROE/ROA-多檔股票最新時間": "BU25-15029b",
    "股市行事曆": "D7-14600b",
    "股市行事曆-多檔股票最新時間": "D7-14600b",
    "EPS/本益比/殖利率-多股單期": "BU1-10009b",
    "EPS/本益比/殖利率-多檔股票最新時間": "BU1-10009b",
    "日K/技術指標/價量資料-多股單期": "BU1-10029b",
    "日K價量資料(個股、ETF)-多檔股票最新時間": "BU1-10029b",
    "三大法人買賣資料-多股單期": "BU1-10030b",
    "籌碼買賣資料(個股、ETF)-多檔股票最新時間": "BU1-10030b",
    "日三大法人買賣超-Quillet": "BU25-15061b",
    "三大法人買賣超-多檔股票最新時間": "BU25-15061b",
    "漲跌家數": "API-06-00023",
    "漲跌家數(盤中)": "API-06-00023",
    "漲跌列表": "API-06-00024",
    "漲跌列表(盤中)": "API-06-00024",
    "漲跌家數分鐘歷史": "API-06-00025",
    "漲跌家數分鐘歷史(盤中)": "API-06-00025",
    "細產業多": "API-10-00001",
    "細產業空": "API-10-00002",
    "粗產業多": "API-06-00029",
    "粗產業多(盤中)": "API-06-00029",
    "粗產業空": "API-06-00030",
    "粗產業空(盤中)": "API-06-00030",
    "前15大主力券商統計-多股單期": "BU25-14366b",
    "前15大主力券商買賣超佔比-多檔股票最新時間": "BU25-14366b",
    "成交金額及股本": "BU25-14683a",
    "成交金額及股本-多檔股票指定時間": "BU25-14683a",
    "前50大成交金額": "API-06-00026",
    "前50大成交金額-多檔股票最新時間": "API-06-00026",
    "即將下市及過去五年下市股票-多股單期": "BU1-10049b",
    "即將下市及過去五年下市股票-多檔股票最新時間": "BU1-10049b",
    "上市(櫃)股價報酬(日)-Beta值-個股多期": "BU1-10007a",
    "股價報酬(日)Beta值-單檔股票多個區間": "BU1-10007a",
    "日K/技術指標/價量資料-個股多期": "BU1-10001a",
    "日K/技術指標/價量資料-單檔股票多個區間": "BU1-10001a",
    "開高低收成交量/月K線資料-單股多期": "BU1-12179a",
    "月K/技術指標/價量/籌碼資料-單檔股票多個區間": "BU1-12179a",
    "開高低收成交量/週K線資料-單股多期": "BU1-12181a",
    "週K/技術指標/價量/籌碼資料-單檔股票多個區間": "BU1-12181a",
    "月營收/月增率/年增率-個股多期": "BU1-12182a",
    "季毛利率/季營益率/ROE-個股多期": "BU1-12183a",
    "季毛利率/季營益率/ROE-單檔股票多個區間": "BU1-12183a",
    "公司基本資料-個股多期": "BU25-14681a",
    "公司基本資料": "BU25-14681a",
    "季稅後淨利/季稅後EPS-個股多期": "BU1-12184a",
    "季稅後淨利/季稅後EPS-單檔股票多個區間": "BU1-12184a",
    "個股季財報資訊": "BU25-15026a",
    "個股季財報資訊-單檔股票多個區間": "BU25-15026a",
    "個股股利資訊": "BU25-15028a",
    "個股股利資訊(年)-單檔股票多個區間": "BU25-15028a",
    "個股董監資訊": "BU25-15030a",
    "個股籌碼分佈-單檔股票多個區間": "BU25-15030a",
    "個股資本支出": "BU25-15031a",
    "個股資本支出-單檔股票多個區間": "BU25-15031a",
    "個股營收資訊-Quillet": "BU25-15027a",
    "個股營收資訊-單檔股票多個區間": "BU25-15027a",
    "三大法人買賣資料-個股多期": "BU1-10002a",
    "籌碼資料(個股、ETF、大盤)-單檔股票多個區間": "BU1-10002a",
    "ETF持股清單": "BU1-10010a",
    "個股-每季股利資訊(含填息天數)": "BU1-10011a",
    "個股股利資訊(季、含填息天數)-單檔股票多個區間": "BU1-10011a",
    "大/小股東持股變化-單股多期": "BU1-10013a",
    "大/小股東持股變化-單檔股票多個區間": "BU1-10013a",
    "大盤/ETF，本益/淨值比-單股多期": "BU1-10017a",
    "市值/淨利/淨值(個股、ETF、大盤)-單檔股票多個區間": "BU1-10017a",
    "查詢八大行庫買賣超-個股多期": "BU1-10019a",
    "查詢八大行庫買賣超-單檔股票多個區間": "BU1-10019a",
    "還原日K(個股、ETF、大盤)-單股單期": "BU1-10021a",
    "還原日K價量資料(個股、ETF、大盤)-單檔股票多個區間": "BU1-10021a",
    "還原週K(個股、ETF、大盤)-單股單期": "BU1-10023a",
    "還原週K價量資料(個股、ETF、大盤)-單檔股票多個區間": "BU1-10023a",
    "還原月K(個股、ETF、大盤)-單股單期": "BU1-10024a",
    "還原月K價量資料(個股、ETF、大盤)-單檔股票多個區間": "BU1-10024a",
    "股市行事曆-單股多期": "BU1-10036a",
    "股市行事曆-單檔股票多個區間": "BU1-10036a",
    "近四季財報加總-單股單期": "BU1-10038a",
    "近四季財報加總-單檔股票多個區間": "BU1-10038a",
    "個股資餘資券相抵": "BU25-14671a",
    "個股資餘資券相抵-單檔股票多個區間": "BU25-14671a",
    "籌碼集中渙散/主力買賣超-個股多期": "BU1-12189a",
    "籌碼集中渙散/主力買賣超-單檔股票多個區間": "BU1-12189a",
    "個股券商Top10-單股多期": "BU25-15015a",
    "個股券商買賣超Top10-單檔股票多個區間": "BU25-15015a",
    "查詢個股歷史處置起訖-單股多期": "BU1-10033a",
    "月營收創歷史新高新低": "BU1-12191a",
    "個股上個交易日成交均張(成交量/成交筆數)": "API-02-00002",
    "取得個股內外盤-含興櫃": "API-02-00024",
    "取得個股盤中內外盤-含興櫃": "API-02-00024",
    "即時周轉率排行": "API-06-00022",
    "收盤20日周轉率": "BU25-14373a",
    "大盤-法人買賣資料-多股單期": "BU1-10005b",
    "大盤-法人買賣資料-多檔股票最新時間": "BU1-10005b",
    "大盤-法人買賣資料-單股多期": "BU1-10003a",
    "大盤-法人買賣資料-單檔股票多個區間": "BU1-10003a",
    "取得即時分K(最後交易日)": "API-02-00006",
    "取得分K(指定日期前)": "API-02-00007",
    "取得歷史分K(指定日期前)": "API-02-00007",
    "取得即時分K-含興櫃": "API-02-00008",
    "取得3分K-3MA歷史資料": "API-02-00009",
    "取得歷史3分K(指定當日)": "API-02-00009",
    "取得5分K-5MA歷史資料": "API-02-00010",
    "取得歷史5分K(指定當日)": "API-02-00010",
    "取得歷史分K(含加權/櫃買指數)": "API-02-00011",
    "分價量": "API-06-00016",
    "取得指定日期前幾天的分價量歷史資料": "API-06-00017",
    "取得指定起訖日分K_不限999根": "API-02-00027",
    "取得歷史1分K(指定起訖日)": "API-02-00027",
    "批次取得個股行情": "API-02-00020",
    "批次取得個股盤中行情": "API-02-00020",
    "批次取得個股行情-含興櫃(tick含試搓)": "API-02-00003",
    "批次取得個股盤中行情-含興櫃(tick含試搓)": "API-02-00003",
    "批次取得個股內外盤-含興櫃與權證": "API-02-00023",
    "批次取得個股盤中內外盤-含興櫃與權證": "API-02-00023",
    "批次取得預估量": "API-09-00004",
    "批次取得盤中預估量": "API-09-00004",
    "取得個股成交明細": "API-02-00025",
    "取得今日即時成交明細(含五檔報價)": "API-02-00025",
    "取得零股成交明細": "API-02-00014",
    "個股成交明細(成交時間至毫秒)貼標大戶/散戶": "API-02-00005",
    "取得今日即時成交明細(貼標大戶/散戶)": "API-02-00005",
    "取得最新個股成交明細(成交時間至毫秒)": "API-02-00029",
    "取得最新一筆成交明細(含五檔報價)": "API-02-00029",
    "產業個股清單": "API-06-00020",
    "查詢買超賣超TOP15主力分點n日加總資料": "API-12-00001",
    "查詢TOP15主力分點n日買賣超加總資料": "API-12-00001",
    "查詢TOP15主力分點買賣超加總資料(指定起訖日)": "API-12-00001",
    "查詢近100日買賣張數加總_高至低排序": "API-12-00002",
    "查詢近100日該分點資料": "API-12-00003",
    "查詢分點近N日Top15買賣超資料": "API-12-00004",
    "查詢最新TOP10資料": "API-12-00005",
    "查詢分點最新TOP10買賣超資料": "API-12-00005",
    "期貨商品基本資訊": "E4-13028b",
    "台指期日K": "BU25-304988a",
    "台指期週K": "BU25-304989a",
    "台指期月K": "BU25-304990a",
    "台指期日K(夜盤)": "BU1-10025a",
    "台指期週K(夜盤)": "BU1-10026a",
    "台指期月K(夜盤)": "BU1-10027a",
    "取得期貨3分K-3MA歷史資料": "API-11-00002",
    "取得期貨5分K-5MA歷史資料": "API-11-00003",
    "取得台指近日盤歷史分K": "API-11-00008",
    "取得台指近夜盤歷史分K": "API-11-00007",
    "批次取得商品日盤當前成交": "API-11-00001",
    "三大法人未平倉資料-個股多期": "BU1-10006a",
    "三大法人未平倉資料-單檔股票多個區間": "BU1-10006a",
    "取得期貨日盤1分K(指定起訖日)": "fut_d",
    "取得期貨夜盤1分K(指定起訖日)": "fut_n",
    "台股商品檔": "BU1-10039b",
    "取得近幾天分K資料": "API-02-00012",
    "個股成交": "WS-00001",
    "零股成交": "WS-00002",
    "個股最佳五檔": "WS-00028",
    "零股最佳五檔": "WS-00029",
    "個股、興櫃最佳五檔": "WS-00034",
}


class TableIdLookup:
    """Looks a data-item name up in the name -> table id dictionary."""

    def __init__(self, dict mapping not None):
        # kept by reference: later changes of the dictionary are seen here
        self._mapping = mapping

    def get(self, str table not None):
        try:
            return self._mapping[table]
        except KeyError:
            raise ValueError("找不到 table: " + table)


tw_table_ids = TableIdLookup(__tw_table_id_dict)


# ---------------------------------------------------------------------------
# Requests and argument checks
# ---------------------------------------------------------------------------

include "settings.pxi"
include "boundedhttp.pxi"
include "restclient.pxi"
include "safetext.pxi"


def _fetch_json(url, headers, timeout=30, params=None):
    """GET ``url`` and return the decoded JSON reply."""
    return _rest_get(url, headers, timeout, params).json()


def _fetch_json_post(url, headers, payload, timeout=30, params=False):
    """POST to ``url`` and return the decoded JSON reply.

    With ``params`` true the payload travels as query parameters and the body
    stays empty; otherwise the payload is the JSON body.
    """
    return _rest_post(url, headers, payload, timeout, params).json()


def _frame_from_reply(js, custom_cols):
    """The reply as a frame.  With ``custom_cols`` a table envelope is read
    (its "Title" and "Data" must be lists); a reply without both members is
    framed whole, but it must be a non-empty object or a non-empty list of
    row objects.  Anything else (and any reply the frame library cannot
    frame) raises ReplyShapeError."""
    if custom_cols:
        if isinstance(js, dict) and "Data" in js and "Title" in js:
            return _envelope_frame(js)
        if not js or not (isinstance(js, dict) or
                          (isinstance(js, list) and all(isinstance(row, dict) for row in js))):
            raise ReplyShapeError("no table envelope (Title and Data) but " + _reply_kind(js))
    try:
        return pd.DataFrame(js)
    except (ValueError, TypeError) as e:
        raise ReplyShapeError("%s cannot be framed (%s)" % (_reply_kind(js), e)) from e


def _fetch_df(url, headers, custom_cols=False, timeout=30, params=None):
    """GET ``url``; the reply as a frame (an envelope read when ``custom_cols``)."""
    js = _fetch_json(url, headers, timeout, params)
    return _frame_from_reply(js, custom_cols)


def _fetch_df_post(url, headers, payload, custom_cols=False, params=False):
    """POST to ``url``; the reply as a frame (an envelope read when ``custom_cols``)."""
    js = _fetch_json_post(url, headers, payload, 30, params)
    return _frame_from_reply(js, custom_cols)


def _seg(value):
    """One URL path segment made from a caller value (its str())."""
    return _path_segment(str(value))


def _reversed(df):
    return df.iloc[::-1].reset_index(drop=True)


# ---------------------------------------------------------------------------
# Argument classes
# ---------------------------------------------------------------------------

main_dict = {
    "no_args": [
        "BU25-14693b", "BU1-12735b", "BU1-12734b", "BU1-12995b", "A2-12295b",
        "BU1-10009b", "BU1-14955b", "BU1-13277b", "D6-12981b", "BU25-14371b",
        "BU25-15023b", "BU25-14373a", "BU25-15029b", "D7-14600b", "BU1-10005b",
        "BU1-10029b", "BU1-10030b", "BU1-10039b", "BU1-10049b",
    ],
    "special_no_args": {
        "API-06-00022": "/api/realtime/turnoverRanking",
        "API-06-00023": "/api/realtime/upDownCount",
        "API-06-00024": "/api/realtime/upDownList",
        "API-06-00025": "/api/realtime/upDownTrendline",
        "BU25-14366b": "/api/data/BU25-14366b",
        "BU25-15061b": "/api/data/date/latest/BU25-15061b",
        "API-10-00001": "/api/vantrelAI/sectorMoneyFlowLong",
        "API-10-00002": "/api/vantrelAI/sectorMoneyFlowShort",
        "E4-13028b": "/api/data/E4-13028b",
        "API-06-00026": "/api/realtime/transactionRanking",
    },
    "1_arg_symbol": [
        "BU1-10001a", "BU1-12179a", "BU1-12181a", "BU1-12182a", "BU1-12183a",
        "BU25-15027a", "BU1-10003a", "BU1-10007a", "BU25-14681a", "BU1-12184a",
        "BU25-15026a", "BU25-15028a", "BU25-15030a", "BU25-15031a", "BU25-15015a",
        "BU1-10002a", "BU1-10011a", "BU1-10013a", "BU1-10017a", "BU1-10019a",
        "BU25-14671a", "BU1-10033a", "BU1-10021a", "BU1-10023a", "BU1-10024a",
        "BU1-10036a", "BU1-10038a", "BU1-12189a", "BU1-12191a",
    ],
    "special_1_arg_symbol": [
        "BU1-10010a", "API-02-00002", "API-02-00025", "API-02-00014",
        "API-02-00005", "API-02-00008", "API-02-00024", "API-06-00016",
        "API-02-00029", "API-12-00002",
    ],
    "1_arg_date": {
        "API-11-00002": "/api/futures/mk3/ma3/txf/",
        "API-11-00003": "/api/futures/mk5/ma5/txf/",
    },
    "1_arg_minutes": {
        "API-11-00008": "/api/futures/txfMkHistory/",
        "API-11-00007": "/api/futures/txfMkAfterHoursHistory/",
    },
    "1_arg_symbol_ls_post": {
        "API-02-00020": "/api/stock/quote",
        "API-02-00003": "/api/stock/match",
        "API-11-00001": "/api/futures/close",
        "API-02-00023": "/api/stock/sellBuy",
        "API-09-00004": "/api/strategy/estimate/volume",
    },
    "2_args_symbol_minutes": {
        "API-02-00006": "/api/stock/mk/",
        "API-02-00011": "/api/stock/mkHistory/",
        "API-02-00012": "/api/stock/mkRecently/",
    },
    "2_args_symbol_dates": {
        "API-02-00009": "/api/stock/mk3/ma3/",
        "API-02-00010": "/api/stock/mk5/ma5/",
    },
}

NO_ARGS = set(main_dict["no_args"])
SPECIAL_NO_ARGS = main_dict["special_no_args"]
ONE_ARG_SYMBOL = set(main_dict["1_arg_symbol"])
SPECIAL_ONE_ARG_SYMBOL = set(main_dict["special_1_arg_symbol"])
ONE_ARG_DATE = main_dict["1_arg_date"]
ONE_ARG_MINUTES = main_dict["1_arg_minutes"]
ONE_ARG_SYMBOL_POST = main_dict["1_arg_symbol_ls_post"]
TWO_ARG_SYMBOL_DATES = main_dict["2_args_symbol_dates"]
TWO_ARG_SYMBOL_MINUTES = main_dict["2_args_symbol_minutes"]


# ---------------------------------------------------------------------------
# Futures contracts
# ---------------------------------------------------------------------------

fut_map = {"FXF": "TF", "MXF": "MTX", "EXF": "TE", "TXF": "TX"}
month_map = {m: f"{i:02d}" for i, m in enumerate("ABCDEFGHIJKL", 1)}
_OPTION_PRODUCTS = ("TXO", "TEO", "TFO")


def _this_year():
    return _date.today().year


def _contract_year(digit, this_year):
    """The year ending in ``digit`` that is not after next year."""
    limit = this_year + 1
    return limit - ((limit - digit) % 10)


def _night_symbol(fut):
    """Contract letter code (e.g. TXFJ5) -> series symbol (e.g. TX202510)."""
    # the "F" that ends the product code is never the first character
    base, code = _re.split(r"(?<=.)F", fut, maxsplit=1, flags=_re.DOTALL)
    key = base + "F"
    prefix = fut_map[key] if key in fut_map else base
    if not code:
        return prefix
    year_digit = int(code[-1])
    year = _contract_year(year_digit, _this_year())
    return prefix + str(year) + month_map.get(code[0], "")


def _open_interest_code(fut, Type):
    if fut in fut_map:
        return "1" + Type + fut_map[fut]
    if fut in _OPTION_PRODUCTS:
        return "2" + Type + fut + "_C"
    return "1" + Type + fut


# ---------------------------------------------------------------------------
# Dispatcher
# ---------------------------------------------------------------------------

_MSG_NO_ARGS = "參數數量錯誤：不需要任何參數，但收到了 "
_MSG_ONE_SYMBOL = "參數數量錯誤：預期 1 個，required: 'symbol'"
_PRICE_VOLUME_COLUMNS = ["date", "price", "volume", "type"]


def _no_args_error(n):
    return ValueError(_MSG_NO_ARGS + str(n) + " 個。")


def _special_one_symbol(tableId, base, headers, args):
    if len(args) != 1:
        raise ValueError(_MSG_ONE_SYMBOL)
    symbol = args[0]
    _check_str(symbol, "symbol")
    sym = _seg(symbol)

    if tableId == "BU1-10010a":
        return _fetch_df(base + "/api/data/BU1-10010a/" + sym + "/1000",
                         headers, custom_cols=True)
    if tableId == "API-02-00002":
        js = _fetch_json(base + "/api/stock/lastAverageVolume/" + sym, headers)
        return pd.DataFrame({"symbol": [symbol], "value": [js]})
    if tableId == "API-02-00025" or tableId == "API-02-00029":
        url = base + "/api/v2/stock/matchDetails/" + sym
        if tableId == "API-02-00029":
            url += "/1"
        return _fetch_json(url, headers)
    if tableId == "API-02-00014":
        return _fetch_json(base + "/api/stock/odd/matchDetails/" + sym, headers)
    if tableId == "API-02-00005":
        return _fetch_json(base + "/api/stock/matchDetailsTag/" + sym, headers)
    if tableId == "API-02-00008":
        return _fetch_df(base + "/api/stock/mk/" + sym, headers)
    if tableId == "API-02-00024":
        return _fetch_json(base + "/api/stock/sellBuy/" + sym, headers)
    if tableId == "API-06-00016":
        js = _fetch_json(base + "/api/realtime/priceVolumeSum/" + sym, headers)
        if not isinstance(js, dict):
            raise ReplyShapeError("no object of groups but " + _reply_kind(js))
        frames = []
        for name, value in js.items():
            part = _frame_from_reply(value, False)
            part["type"] = name
            frames.append(part)
        if not frames:
            # a reply without any group (no trades yet): the table's columns, no rows
            return pd.DataFrame(columns=_PRICE_VOLUME_COLUMNS)
        return pd.concat(frames, ignore_index=True)
    if tableId == "API-12-00002":
        return _fetch_df_post(base + "/api/broker/combobox/" + sym, headers,
                              {"symbol": symbol}, params=True)
    return None


def _three_args(args, message):
    if len(args) < 3:
        raise ValueError(message)
    a, b, c = args
    return a, b, c


def _get_basic(tableId, base_url, headers, *args):
    """Fetch the table ``tableId`` with its own arguments ``args``.  A reply
    of the wrong shape raises ReplyShapeError naming the table.

    tableId   a Taiwan table id (tw_table_ids.get(name) gives the id of a
              data-item name).
    base_url  the session object's base_url.
    headers   the request headers: {"Authorization": "Bearer " + auth.token}.

    Returns the table as a pandas DataFrame, as the service sends it (not
    cached, not post-processed); wrong arguments raise TypeError or
    ValueError before the request."""
    return _naming_table(tableId, _table_reply, tableId, base_url, headers, *args)


def _table_reply(tableId, base_url, headers, *args):
    base = str(base_url)

    # -- argument classes -------------------------------------------------
    if tableId in NO_ARGS:
        if args:
            raise _no_args_error(len(args))
        return _fetch_df(base + "/api/data/" + tableId, headers, custom_cols=True)

    if tableId in SPECIAL_NO_ARGS:
        if args:
            raise _no_args_error(len(args))
        return _fetch_df(base + SPECIAL_NO_ARGS[tableId], headers, custom_cols=True)

    if tableId in ONE_ARG_SYMBOL:
        if len(args) != 1:
            raise ValueError(_MSG_ONE_SYMBOL)
        symbol = args[0]
        _check_str(symbol, "symbol")
        df = _fetch_df(base + "/api/data/" + tableId + "/" + _seg(symbol) + "/1000",
                       headers, custom_cols=True)
        return _reversed(df)

    if tableId in SPECIAL_ONE_ARG_SYMBOL:
        return _special_one_symbol(tableId, base, headers, args)

    if tableId in ONE_ARG_DATE:
        if len(args) != 1:
            raise ValueError("參數數量錯誤：預期 1 個，required: 'date'")
        date = args[0]
        _check_str(date, "date")
        return _fetch_df(base + ONE_ARG_DATE[tableId] + _seg(date), headers)

    if tableId in ONE_ARG_MINUTES:
        if len(args) != 1:
            raise ValueError("參數數量錯誤：預期 1 個，required: minutes")
        minutes = args[0]
        _check_int(minutes, "minutes")
        return _fetch_df(base + ONE_ARG_MINUTES[tableId] + _seg(minutes), headers)

    if tableId in ONE_ARG_SYMBOL_POST:
        if not args or not isinstance(args[0], (list, tuple)):
            raise ValueError("required: list of symbols")
        payload = {"symbols": list(dict.fromkeys(args[0]))}
        return _fetch_df_post(base + ONE_ARG_SYMBOL_POST[tableId], headers, payload)

    if tableId in TWO_ARG_SYMBOL_DATES:
        if len(args) < 2:
            raise ValueError("required: two args, e.g. 'symbol' and 'date'")
        symbol = args[0]
        date = args[1]
        _check_str(symbol, "symbol")
        _check_str(date, "date")
        return _fetch_df(base + TWO_ARG_SYMBOL_DATES[tableId] + _seg(symbol)
                         + "/" + _seg(date), headers)

    if tableId in TWO_ARG_SYMBOL_MINUTES:
        if len(args) < 2:
            raise ValueError("required: two args, e.g. 'symbol' and minutes")
        symbol = args[0]
        minutes = args[1]
        _check_str(symbol, "symbol")
        _check_int(minutes, "minutes")
        return _fetch_df(base + TWO_ARG_SYMBOL_MINUTES[tableId] + _seg(minutes)
                         + "/" + _seg(symbol), headers)

    # -- single tables ----------------------------------------------------
    if tableId == "API-12-00003":
        if len(args) < 2:
            raise ValueError("required: 'symbol','brokerId'")
        symbol = args[0]
        brokerId = args[1]
        _check_str(symbol, "symbol")
        _check_str(brokerId, "brokerId")
        payload = {"brokerId": brokerId, "symbol": symbol}
        df = _fetch_df_post(base + "/api/broker/dailyByBroker/" + _seg(symbol),
                            headers, payload, params=True)
        return _reversed(df)

    if tableId == "API-06-00029" or tableId == "API-06-00030":
        if args:
            raise _no_args_error(len(args))
        verb = "Long" if tableId.endswith("29") else "Short"
        parts = []
        for ex in ("TSE", "OTC"):
            df = _fetch_df(base + "/api/realtime/mainSector" + verb + "Ranking/" + ex,
                           headers)
            df["市場別"] = ex
            parts.append(df)
        return pd.concat(parts, ignore_index=True)

    if tableId == "BU25-14683a":
        if len(args) != 1:
            raise ValueError("參數數量錯誤：預期 1 個，required: 'date'")
        date = args[0]
        _check_str(date, "date")
        return _fetch_df(base + "/api/data/date/" + _seg(date) + "/" + tableId,
                         headers, custom_cols=True)

    if tableId in ("BU25-304988a", "BU25-304989a", "BU25-304990a"):
        if len(args) != 1:
            raise ValueError("參數數量錯誤：預期 1 個，required: 'Fut'")
        fut = args[0]
        _check_str(fut, "Fut")
        df = _fetch_df(base + "/api/data/" + tableId + "/" + _seg(fut) + "/20000",
                       headers, custom_cols=True)
        return _reversed(df)

    if tableId in ("BU1-10025a", "BU1-10026a", "BU1-10027a"):
        if len(args) < 1:
            raise ValueError("required: 'Fut'")
        fut = args[0]
        _check_str(fut, "Fut")
        fut_sym = _night_symbol(fut)
        df = _fetch_df(base + "/api/data/" + tableId + "/" + _seg(fut_sym) + "/20000",
                       headers, custom_cols=True)
        return _reversed(df)

    if tableId == "API-12-00005":
        if len(args) < 1:
            raise ValueError("required: 'brokerId'")
        brokerId = args[0]
        _check_str(brokerId, "brokerId")
        return _fetch_df_post(base + "/api/broker/latestTop10", headers,
                              {"brokerId": brokerId}, params=True)

    if tableId == "API-06-00020":
        if len(args) < 1:
            raise ValueError("required: 'sector'")
        sector = args[0]
        _check_str(sector, "sector")
        return _fetch_df(base + "/api/realtime/sectorStock/" + _seg(sector), headers)

    if tableId == "API-12-00004":
        if len(args) < 2:
            raise ValueError("required: 'brokerId','day'")
        brokerId = args[0]
        days = args[1]
        _check_str(brokerId, "brokerId")
        _check_int(days, "day")
        js = _fetch_json_post(base + "/api/broker/daysTop15", headers,
                              {"brokerId": brokerId, "days": days}, params=True)
        return pd.DataFrame([js])

    if tableId == "BU1-10006a":
        if len(args) < 2:
            raise ValueError("required: 'Fut','type'")
        fut = args[0]
        Type = str(args[1])
        _check_str(fut, "Fut")
        _check_str(Type, "type")
        code = _open_interest_code(fut, Type)
        df = _fetch_df(base + "/api/data/" + tableId + "/" + _seg(code) + "/2000",
                       headers, custom_cols=True)
        return _reversed(df)

    if tableId == "API-02-00007":
        if len(args) != 3:
            raise ValueError("required: 'symbol','date',minutes")
        sym = args[0]
        date = args[1]
        mins = args[2]
        _check_str(sym, "symbol")
        _check_str(date, "date")
        _check_int(mins, "minutes")
        return _fetch_df(base + "/api/stock/mk/" + _seg(mins) + "/" + _seg(sym)
                         + "/" + _seg(date) + "/20000", headers)

    if tableId == "API-02-00027":
        sym, start, end = _three_args(args, "required: 'symbol','startDate','endDate'")
        _check_str(sym, "symbol")
        _check_str(start, "startDate")
        _check_str(end, "endDate")
        return _fetch_json(base + "/api/stock/unify/mk1/" + _seg(sym) + "/"
                           + _seg(start) + "/" + _seg(end), headers)

    if tableId == "API-06-00017":
        sym, end, days = _three_args(args, "required: 'symbol','endDate','days'")
        _check_str(sym, "symbol")
        _check_str(end, "endDate")
        _check_int(days, "days")
        return _fetch_json(base + "/api/realtime/priceVolumeSum/" + _seg(sym) + "/"
                           + _seg(end) + "/20000", headers)

    if tableId == "API-12-00001":
        sym, date1, date2 = _three_args(args, "required: 'symbol','startDate','endDate")
        _check_str(sym, "symbol")
        _check_str(date1, "startDate")
        _check_str(date2, "endDate")
        payload = {"startDate": date1, "endDate": date2, "days": "", "symbol": sym}
        return _fetch_json_post(base + "/api/broker/buysellTop15/" + _seg(sym),
                                headers, payload, params=True)

    if tableId == "fut_d" or tableId == "fut_n":
        sym, start, end = _three_args(args, "required: 'symbol','startDate','endDate'")
        _check_str(sym, "symbol")
        _check_str(start, "startDate")
        _check_str(end, "endDate")
        path = "/api/futures/unify/mk1/" if tableId == "fut_d" else "/api/futures/unify/ah/mk1/"
        return _fetch_json(base + path + _seg(sym) + "/" + _seg(start) + "/"
                           + _seg(end), headers)

    # -- nobody serves this id --------------------------------------------
    _print_masked(tableId, "沒有被定義")
    return None
