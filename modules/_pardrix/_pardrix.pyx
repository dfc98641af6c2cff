# US data-table client of the market-data service's REST interface.
#
# TABLE_DICT maps the Chinese data-item names to US table ids, and
# _PULLSET_DISPATCH sorts the ids into the route categories that _get_basic
# serves.  Every request goes through api_get or api_post with the caller's
# headers, a time-out and certificate verification on.
"""US data tables by table id (`TABLE_DICT`), not cached: start with `_get_basic(table_id, url, headers, *args)`."""

from datetime import datetime, timedelta

import pandas as pd
import requests

from ._response import _response

include "settings.pxi"
include "boundedhttp.pxi"
include "restclient.pxi"
include "safetext.pxi"


def api_get(url, headers, timeout=60):
    return _rest_get(url, headers, timeout)


def api_post(url, headers, payload, timeout=60):
    return _rest_post(url, headers, payload, timeout)


TABLE_DICT = {
    "美股清單及產業分類-多股單期": "US-10015b",
    "美股產業對照表": "US-10015b",
    "EPS/本益比/殖利率-多股單期": "US-10001b",
    "EPS/本益比/殖利率-多檔股票最新時間": "US-10001b",
    "多股ROE與ROA": "US-10002b",
    "ROE/ROA-多檔股票最新時間": "US-10002b",
    "日K/技術指標/價量資料-多股單期": "US-10014b",
    "日K價量資料(個股、ETF)-多檔股票最新時間": "US-10014b",
    "個股資本支出": "US-10003a",
    "個股股利資訊": "US-10004a",
    "個股資本支出-單檔股票多個區間": "US-10003a",
    "個股股利資訊(年)-單檔股票多個區間": "US-10004a",
    "個股營收資訊": "US-10005a",
    "個股營收資訊-單檔股票多個區間": "US-10005a",
    "季稅後淨利/季稅後EPS-個股多期": "US-10006a",
    "季稅後淨利/季稅後EPS-單檔股票多個區間": "US-10006a",
    "季毛利率/季營益率/ROE-個股多期": "US-10007a",
    "季毛利率/季營益率/ROE-單檔股票多個區間": "US-10007a",
    "個股季財報資訊": "US-10010a",
    "近四季財報加總": "US-10008a",
    "個股季財報資訊-單檔股票多個區間": "US-10010a",
    "近四季財報加總-單檔股票多個區間": "US-10008a",
    "日K價量資料-個股多期": "US-10011a",
    "周K價量資料-個股多期": "US-10012a",
    "月K價量資料-個股多期": "US-10013a",
    "日K價量資料(個股、ETF)-單檔股票多個區間": "US-10011a",
    "週K價量資料(個股、ETF)-單檔股票多個區間": "US-10012a",
    "月K價量資料(個股、ETF)-單檔股票多個區間": "US-10013a",
    "取得美股盤後收盤價": "US-10009a",
    "取得美股盤後收盤價-多檔股票最新時間": "US-10009a",
    "分價量": "US-04-00001",
    "指定日期前幾天的分價量": "US-04-00002",
    "取得指定日期前幾天的分價量歷史資料": "US-04-00002",
    "取得當前所有產業資金流": "US-04-00003",
    "取得盤中最後成交明細": "US-03-00002",
    "取得最新一筆成交明細": "US-03-00002",
    "取得全天含盤前盤後即時分K": "US-03-00004",
    "取得全天含盤前盤後歷史分k(最後交易日)": "US-03-00004",
    "取得歷史分K": "US-03-00006",
    "取得歷史1/3/5/15/30/60分K": "US-03-00006",
    "取得個股每日內外盤(資金流)": "US-03-00012",
    "取得個股內外盤-單檔股票多個區間": "US-03-00012",
    "批次取得盤中即時分K": "US-03-00007",
    "批次取得個股盤中多筆分K": "US-03-00007",
    "批次取得盤中個股行情": "US-03-00008",
    "批次取得個股盤中最新行情": "US-03-00008",
    "批次取得個股盤中內外盤(資金流)": "US-03-00011",
    "批次取得個股盤中內外盤": "US-03-00011",
}

_PULLSET_DISPATCH = {
    "basic_table": ["US-10015b", "US-10001b", "US-10002b", "US-10014b"],
    "symbol_history": ["US-10003a", "US-10004a", "US-10005a", "US-10006a", "US-10007a",
                       "US-10010a", "US-10008a", "US-10011a", "US-10012a", "US-10013a"],
    "latest_summary": ["US-10009a"],
    "price_volume_sum": ["US-04-00001"],
    "price_volume_sum_date": ["US-04-00002"],
    "sector_money_flow": ["US-04-00003"],
    "last_sale_details": ["US-03-00002"],
    "last_trade_ohlc": ["US-03-00004"],
    "mk_history": ["US-03-00006"],
    "post_symbols_mks": ["US-03-00007"],
    "post_symbols_snapshot": ["US-03-00008"],
    "post_symbols_sellbuy": ["US-03-00011"],
    "symbol_sell_buy_day": ["US-03-00012"],
}


def handle_post_symbols(tableId, base_url, headers, *args, endpoint=None):
    if not args:
        raise ValueError("required: list of symbols")
    if len(args) == 1 and isinstance(args[0], (list, tuple)):
        source = args[0]
    else:
        source = args
    symbols = list(dict.fromkeys(source))
    payload = {"symbols": symbols}
    url = base_url + endpoint
    return api_post(url, headers, payload).json()


def _seg(value):
    # A caller's value placed in a path segment, rendered as text by format().
    return _path_segment(f"{value}")


def _no_args(args):
    if len(args) > 0:
        raise ValueError(f"參數數量錯誤：不需要任何參數，但收到了 {len(args)} 個。")


def _symbol_arg(args):
    if len(args) == 0:
        raise ValueError("required: 'symbol'")
    symbol = args[0]
    _check_str(symbol, "symbol")
    return symbol


def _symbol_list_arg(args):
    if len(args) == 0 or not isinstance(args[0], (list, tuple)):
        raise ValueError("required: list of symbols")


def _reply_frame(js):
    """The frame of a reply; one the frame library cannot frame raises ReplyShapeError."""
    try:
        return pd.DataFrame(js)
    except (ValueError, TypeError) as e:
        raise ReplyShapeError("%s cannot be framed (%s)" % (_reply_kind(js), e)) from e


def _get_basic(tableId, base_url, headers, *args):
    """The service's reply for tableId.  A reply of the wrong shape raises
    ReplyShapeError naming the table.

    tableId   a US table id (TABLE_DICT[name] gives the id of a data-item
              name).
    base_url  the session object's USbase_url.
    headers   the request headers: {"Authorization": "Bearer " + auth.token}.
    args      the table's own arguments.

    Returns the table as a pandas DataFrame, not cached; wrong arguments
    raise TypeError or ValueError before the request."""
    return _naming_table(tableId, _table_reply, tableId, base_url, headers, *args)


def _table_reply(tableId, base_url, headers, *args):
    df = None
    if tableId in _PULLSET_DISPATCH["basic_table"]:
        _no_args(args)
        url = base_url + "/api/data/" + _seg(tableId)
        df = api_get(url, headers).json()
    elif tableId in _PULLSET_DISPATCH["symbol_history"]:
        symbol = _symbol_arg(args)
        url = base_url + f"/api/data/{_seg(tableId)}/{_seg(symbol)}/1000"
        df = api_get(url, headers).json()
    elif tableId in _PULLSET_DISPATCH["latest_summary"]:
        _no_args(args)
        url = base_url + "/api/date-summary/latest"
        df = _reply_frame(api_get(url, headers).json())
    elif tableId in _PULLSET_DISPATCH["price_volume_sum"]:
        symbol = _symbol_arg(args)
        url = base_url + "/api/realtime/priceVolumeSum/" + _seg(symbol)
        df = api_get(url, headers).json()
    elif tableId in _PULLSET_DISPATCH["price_volume_sum_date"]:
        if len(args) < 3:
            raise ValueError("required: 'symbol', 'endDate', 'days'")
        symbol = args[0]
        endDate = args[1]
        days = args[2]
        _check_str(symbol, "symbol")
        _check_str(endDate, "endDate")
        _check_int(days, "days")
        date_obj = datetime.strptime(endDate, "%Y%m%d")
        endDate_plus_1 = (date_obj + timedelta(days=1)).strftime("%Y%m%d")
        url = base_url + f"/api/realtime/priceVolumeSum/{_seg(symbol)}/{_seg(endDate_plus_1)}/{_seg(days)}"
        df = api_get(url, headers).json()
    elif tableId in _PULLSET_DISPATCH["sector_money_flow"]:
        _no_args(args)
        url = base_url + "/api/realtime/sectorMoneyFlow"
        df = _reply_frame(api_get(url, headers).json())
    elif tableId in _PULLSET_DISPATCH["last_sale_details"]:
        symbol = _symbol_arg(args)
        url = base_url + "/api/stock/lastSaleDetails/" + _seg(symbol)
        reply = api_get(url, headers).json()
        if not isinstance(reply, list):
            raise ReplyShapeError("no list of trades but " + _reply_kind(reply))
        if len(reply) == 0:
            # no trade yet: an empty but valid answer
            df = pd.DataFrame()
        elif not isinstance(reply[-1], dict):
            raise ReplyShapeError("the last trade is " + _reply_kind(reply[-1]))
        else:
            df = _reply_frame([reply[-1]])
    elif tableId in _PULLSET_DISPATCH["last_trade_ohlc"]:
        if len(args) < 2:
            raise ValueError("required: 'symbol', 'market'")
        symbol = args[0]
        market = args[1]
        _check_str(symbol, "symbol")
        _check_str(market, "market")
        url = base_url + f"/api/stock/lastTradeOhlc/{_seg(market)}/{_seg(symbol)}"
        df = _reply_frame(api_get(url, headers).json())
    elif tableId in _PULLSET_DISPATCH["mk_history"]:
        if len(args) < 2:
            raise ValueError("required: 'symbol', 'minutes'")
        symbol = args[0]
        minutes = args[1]
        _check_str(symbol, "symbol")
        _check_int(minutes, "minutes")
        url = base_url + f"/api/stock/mkHistory/{_seg(minutes)}/{_seg(symbol)}"
        df = _reply_frame(api_get(url, headers).json())
    elif tableId in _PULLSET_DISPATCH["post_symbols_mks"]:
        _symbol_list_arg(args)
        df = handle_post_symbols(tableId, base_url, headers, *args, endpoint="/api/stock/mks")
    elif tableId in _PULLSET_DISPATCH["post_symbols_snapshot"]:
        _symbol_list_arg(args)
        df = handle_post_symbols(tableId, base_url, headers, *args, endpoint="/api/stock/snapshot")
    elif tableId in _PULLSET_DISPATCH["post_symbols_sellbuy"]:
        _symbol_list_arg(args)
        df = handle_post_symbols(tableId, base_url, headers, *args, endpoint="/api/stock/symbolSellBuy")
    elif tableId in _PULLSET_DISPATCH["symbol_sell_buy_day"]:
        symbol = _symbol_arg(args)
        url = base_url + "/api/stock/symbolSellBuyDay/" + _seg(symbol)
        df = _reply_frame(api_get(url, headers).json())
    else:
        _print_masked("没有定義的table")
        df = None
    return df
