# US data retrieval: the entry _get maps a data-item name to a US table id,
# answers from the disk cache when it can, else fetches the table through
# _pardrix, shapes the frame table by table, renames and filters it, and
# stores it until the table's next scheduled refresh unless the table is live.
"""US data tables by name as frames, cached on disk: start with `_get(name, auth.USbase_url, headers, *args)`."""

include "settings.pxi"
include "cachedir.pxi"
include "safetext.pxi"

from datetime import datetime, timedelta

from ._pardrix import TABLE_DICT, _get_basic
from ._pardrix import ReplyShapeError, _envelope_frame, _naming_table

import numpy as np

import hashlib as _hashlib
import logging as _logging

_log = _logging.getLogger(__name__)
_log.addFilter(_mask_record)


def _info_red_bg(mes):
    RED_BG = "\x1b[91m"
    RESET = "\x1b[0m"
    _print_masked(f"{RED_BG}{mes}{RESET}")


FILTER_MAP = {
    "US-10005a": ("年季", "1998-Q4"),
    "US-10010a": ("年季", "1998-Q4"),
    "US-10006a": ("年季", "1997-Q4"),
    "US-10007a": ("年季", "1997-Q4"),
    "US-10008a": ("年季", "1998-Q3"),
    "US-10011a": ("日期", "20211229"),
    "US-10012a": ("日期", "20220221"),
    "US-10013a": ("日期", "20220801"),
    "US-04-00002": ("日期", "20240718"),
}

RENAME_US_04_00003 = {
    "date": "日期",
    "sector": "產業名稱",
    "sellAmount": "賣出金額",
    "buyAmount": "買入金額",
}

RENAME_US_10002b = {
    "稅後權益報酬率(%)": "ROE-稅後權益報酬率(%)",
    "稅後資產報酬率(%)": "ROA-稅後資產報酬率(%)",
}

# The closing-price reply names the adjusted close "adjClosePrice"; older
# replies named it "adjClosingPrice".  Both become the same column.
RENAME_STOCK_PRICE = {
    "symbol": "股票代號",
    "open": "開盤價",
    "high": "最高價",
    "low": "最低價",
    "close": "收盤價",
    "volume": "成交量",
    "adjClosingPrice": "還原收盤價",
    "adjClosePrice": "還原收盤價",
    "tradeDate": "日期",
    "lastUpdate": "更新時間",
    "date": "日期",
}

RENAME_SYMBOL_PRICE_VOLUME = {
    "symbol": "股票代號",
    "date": "日期",
    "price": "價格",
    "volume": "成交量",
    "type": "類型",
}

RENAME_STOCK_DETAIL = {
    "symbol": "股票代號",
    "open": "開盤價",
    "high": "最高價",
    "low": "最低價",
    "close": "收盤價",
    "size": "成交量",
    "volume": "當日成交量",
    "previousClose": "上個交易日的收盤價",
    "netChange": "漲跌",
    "percentChange": "漲跌幅(%)",
}

RENAME_SYMBOL_DATE_BUY_SELL = {
    "symbol": "股票代號",
    "date": "日期",
    "buy": "買量(股)",
    "sell": "賣量(股)",
}

COLUMN_RENAME_MAP = {
    "US-04-00003": RENAME_US_04_00003,
    "US-10002b": RENAME_US_10002b,
    "US-10009a": RENAME_STOCK_PRICE,
    "US-03-00004": RENAME_STOCK_PRICE,
    "US-03-00006": RENAME_STOCK_PRICE,
    "US-03-00007": RENAME_STOCK_PRICE,
    "US-04-00001": RENAME_SYMBOL_PRICE_VOLUME,
    "US-04-00002": RENAME_SYMBOL_PRICE_VOLUME,
    "US-03-00002": RENAME_STOCK_DETAIL,
    "US-03-00008": RENAME_STOCK_DETAIL,
    "US-03-00012": RENAME_SYMBOL_DATE_BUY_SELL,
    "US-03-00011": RENAME_SYMBOL_DATE_BUY_SELL,
}


# Column assignment on a frame held only by a local name.  pandas guesses at
# chained assignment from the frame's reference count, and compiled code holds
# fewer references than interpreted code does, so a plain assignment here
# draws a false warning.  Two extra references keep the count above pandas'
# threshold on every interpreter version.
def _setitem(df, key, value):
    holder = (df, df)
    df.__setitem__(key, value)
    del holder


def _to_numeric(df):
    df = df.copy()
    non_numeric = [
        "type", "symbol", "年度", "年季", "sector", "hhmm",
        "日期", "公告日", "date", "tradeDate", "財報發布日",
        "timestamp", "lastUpdate",
        "股票代號", "股票名稱", "是否為ETF", "股票名稱(中文)",
        "粗產業名稱", "粗產業名稱(中文)", "粗產業中文名(簡中)",
        "細產業名稱", "細產業名稱(中文)", "細產業中文名(簡中)",
        "經營概述", "經營概述(英文)", "經營概述(簡中)",
        "產業地位", "產業地位(英文)", "產業地位(簡中)",
        "公司中文名(簡中)/英文名",
    ]
    date_cols = ["日期", "公告日", "date", "tradeDate", "財報發布日"]
    ls = df.columns.difference(non_numeric)
    _setitem(df, ls, df[ls].apply(pd.to_numeric, errors="coerce").astype(float))
    lsx = df.columns[df.columns.isin(date_cols)]
    _setitem(df, lsx, df[lsx].apply(pd.to_datetime, errors="coerce"))
    if "timestamp" in df.columns:
        _setitem(df, "timestamp", pd.to_datetime(df["timestamp"], format="%Y%m%d%H%M%S%f"))
    if "lastUpdate" in df.columns:
        _setitem(df, "lastUpdate", pd.to_datetime(df["lastUpdate"], format="%Y%m%d%H%M%S%f"))
    return df.reset_index(drop=True)


def _10010a(df):
    cols = [
        # identification and market values
        "股票代號", "年季", "財報發布日", "股價", "市值", "股數（千）", "本益比", "美股股息",
        "公告EPS(元)", "公告累計EPS(元)",
        # balance sheet
        "資產(千)", "流動資產(千)", "非流動資產(千)", "現金及約當現金(千)", "總應收帳款(千)", "存貨(千)",
        "金融資產_流動(千)", "金融資產_非流動(千)", "固定資產(千)", "無形資產合計(千)", "有形資產(千)",
        "負債(千)", "流動負債(千)", "非流動負債(千)", "短期金融負債(千)", "長期金融負債(千)",
        "當期所得稅負債(千)", "總應付帳款(千)", "股東權益(千)", "保留盈餘(千)", "母公司股東權益(千)",
        # income statement
        "營業收入(千)", "營業成本(千)", "營業毛利(千)", "營業費用(千)", "管銷費用(千)", "研究發展費用(千)",
        "營業淨利(千)", "財務成本(千)", "營業外收入及支出(千)", "稅前純益(千)", "所得稅費用(千)",
        "稅後純益(千)", "控制稅後淨利(千)", "EBIT(稅前息前淨利)(千)", "稅前息前折舊前淨利(千)",
        # cash flow
        "營業活動現金流量(千)", "折舊攤銷(千)", "投資活動現金流量(千)", "籌資活動現金流量(千)",
        "淨現金流(千)", "匯率變動對現金及約當現金之影響(千)", "淨現金流(千)含匯率變動", "資本支出(千)",
        "自由現金流（千）",
        # ratios and other values
        "營業利益率(%)", "稅前純益率(%)", "稅後資產報酬率(%)", "毛利率(%)", "研究發展費用率(%)",
        "稅後純益率(%)", "營業費用率(%)", "稅後權益報酬率(%)", "營收季變動率(%)", "投入資本回報率",
        "股利發放比率", "公告EPS成長率(%)", "股價營收比", "股價淨值比", "淨值資產比(%)", "速動比率(%)",
        "流動比率(%)", "負債比率(%)", "企業價值對EBIT比率", "企業價值對EBITDA比率", "每股淨值(元)",
        "每股銷售額", "存貨週轉率累季(次)", "存貨週轉率單季(次)", "營運資金", "EV企業價值", "投資人投入資本",
    ]
    df = df[cols]
    return df.rename(columns={
        "美股股息": "每股股息",
        "自由現金流（千）": "自由現金流(千)",
        "股數（千）": "股數(千)",
    })


import os

import pandas as pd
from zoneinfo import ZoneInfo


def _default_cache_dir():
    """The folder beside the module, else the user's own; the first that
    passes the cache-folder rule."""
    this_dir = os.path.dirname(os.path.abspath(__file__))
    return _cachedir_pick([os.path.join(this_dir, "_us_cache"),
                           os.path.join(_cachedir_user_base(), "_us_cache")])


_UNUSABLE_NOTE = "[系統訊息] 無法使用本地暫存資料夾，本次不暫存資料"


def _cache_size_limit():
    value = _kit_setting("us_cache_size_limit", 1 << 30)
    if isinstance(value, bool) or not isinstance(value, int) or value <= 0:
        raise ValueError(f"settings: us_cache_size_limit must be a positive whole number of bytes, not {value!r}")
    return value


class _Data_Cache(_SafeFolderCache):
    def __init__(self, cache_dir: str = None):
        if cache_dir is None:
            cache_dir = _default_cache_dir()
        # cull_limit is given every time: the library keeps settings in the
        # folder, so leaving it out would keep whatever an older run stored.
        _SafeFolderCache.__init__(self, cache_dir, size_limit=_cache_size_limit(), cull_limit=10)

    def set(self, key, value, expire=None):
        _SafeFolderCache.set(self, key, value, expire=expire)

    def get(self, key):
        return _SafeFolderCache.get(self, key)

    def _cachedir_refused(self, exc):
        _log.warning("US data cache disabled: %s", exc)
        _print_masked(_UNUSABLE_NOTE)


try:
    _cache = _Data_Cache()
except Exception as _exc:
    _cache = None
    _log.warning("US data cache disabled: %s", _exc)
    _print_masked(_UNUSABLE_NOTE)


def _seconds_until_next_update(tableId: str, current_time: datetime = None) -> int:
    tz = ZoneInfo("Asia/Taipei")
    if current_time is None:
        now = datetime.now(tz)
    elif current_time.tzinfo is None:
        now = current_time.replace(tzinfo=tz)
    else:
        now = current_time.astimezone(tz)
    if tableId == "US-10009a":
        UPDATE_TIMES = [(9, 10)]
    else:
        UPDATE_TIMES = [(10, 20), (13, 20)]
    candidates = []
    for hour, minute in UPDATE_TIMES:
        nxt = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
        if nxt <= now:
            nxt = nxt + timedelta(days=1)
        candidates.append(nxt)
    delta = min(candidates) - now
    return int(delta.total_seconds())


live_table_id = [
    "US-04-00001", "US-04-00002", "US-03-00002", "US-03-00004", "US-03-00006",
    "US-03-00007", "US-03-00008", "US-03-00011", "US-04-00003",
]


def _cache_key(key, base_url):
    # The stored key carries a digest of the base URL (never the headers or
    # the token), so one environment's data is not served for another.
    digest = _hashlib.sha256(f"{base_url}".encode("utf-8", "surrogatepass")).hexdigest()
    return ("base_url:" + digest,) + key


def _store(cache_key, df, tableId):
    cache = _cache
    if cache is None:
        return
    try:
        expire = _seconds_until_next_update(tableId)
        cache.set(cache_key, df, expire)
    except Exception as exc:
        _log.warning("US data cache: storing %s failed: %s: %s", tableId, type(exc).__name__, exc)
        return
    _print_masked("[系統訊息] 已將資料存入本地暫存")


def _select(df, cols):
    keep = [c for c in cols if c in df.columns]
    return df[keep]


def _get(table, base_url, headers, *args):
    """Fetch one US data item by its data-item name as a data frame.

    table     the data-item name, such as "日K價量資料-個股多期" (the session
              object's _get_UStable() lists those of the level).
    base_url  the session object's USbase_url.
    headers   the request headers: {"Authorization": "Bearer " + auth.token}.
    args      the table's own arguments (a symbol, a date, a count, a list of
              symbols).

    Returns a pandas DataFrame, shaped and renamed table by table; the
    tables that are not live are kept in a disk cache until their next
    scheduled refresh.  KeyError for an unknown name."""
    tableId = TABLE_DICT[table]
    key = (tableId,) + args
    cache_key = _cache_key(key, base_url)
    try:
        df = _cache.get(cache_key)
    except Exception:
        df = None
    if df is not None:
        return df

    df = _get_basic(tableId, base_url, headers, *args)
    df = _shaped(tableId, df, args)

    if tableId not in live_table_id:
        _store(cache_key, df, tableId)
    return df


# What a reply of the wrong shape runs into while it is shaped.
_SHAPE_ERRORS = (KeyError, TypeError, AttributeError, IndexError)


def _shaped(tableId, df, args):
    """The service's reply for tableId shaped into the table's frame.  A
    reply of the wrong shape raises ReplyShapeError naming the table (and
    is never stored)."""
    try:
        return _naming_table(tableId, _shape_reply, tableId, df, args)
    except _SHAPE_ERRORS as e:
        raise ReplyShapeError("%s: %s" % (type(e).__name__, e), tableId) from e


def _shape_reply(tableId, df, args):

    # many stocks, one period
    if tableId in ("US-10015b", "US-10001b", "US-10002b", "US-10014b"):
        df = _envelope_frame(df, tableId)
        df = df[df["股票代號"].notnull()]
        df = df.drop_duplicates(subset="股票代號", keep="first")
        df = df.sort_values("股票代號")
        df = df.reset_index(drop=True)
        df = _to_numeric(df)

    # one stock, many periods: newest first
    if tableId in ("US-10003a", "US-10004a", "US-10005a", "US-10006a", "US-10007a",
                   "US-10010a", "US-10008a", "US-10011a", "US-10012a", "US-10013a"):
        df = _envelope_frame(df, tableId)
        df = df[df["股票代號"].notnull()]
        df = df[::-1]
        df = df.reset_index(drop=True)
        if tableId == "US-10010a":
            df = _10010a(df)
        df = _to_numeric(df)

    # k-bars: missing volume is none traded; a zero or missing price takes
    # the last known close
    if tableId in ("US-10011a", "US-10012a", "US-10013a"):
        _setitem(df, "成交量", df["成交量"].fillna(0))
        cols = ["開盤價", "最高價", "最低價", "收盤價"]
        _setitem(df, cols, df[cols].replace(0, np.nan))
        _setitem(df, "收盤價", df["收盤價"].ffill())
        cols = ["開盤價", "最高價", "最低價"]
        _setitem(df, cols, df[cols].where(df[cols].notna(), df["收盤價"], axis=0))

    if tableId == "US-10009a":
        df = _to_numeric(df)
        adj = "adjClosePrice"
        if adj not in df.columns and "adjClosingPrice" in df.columns:
            adj = "adjClosingPrice"
        cols = ["symbol", "tradeDate", "open", "high", "low", "close", "volume", adj, "lastUpdate"]
        df = _select(df, cols)

    if tableId == "US-04-00001":
        cols = ["symbol", "date", "type", "price", "volume"]
        frames = []
        for name in df.keys():
            frames.append(pd.DataFrame(df[name]).assign(type=name))
        if sum(len(f) for f in frames) == 0:
            # nothing traded yet: an empty but valid answer
            df = pd.DataFrame(columns=cols)
        else:
            df = pd.concat(frames, ignore_index=True)
        df = _to_numeric(df)
        _setitem(df, "symbol", df["symbol"].ffill())
        _setitem(df, "date", df["date"].ffill())
        df = _select(df, cols)
        _info_red_bg("current: 當日累計分價量 pre{N}Sum: 前{N}日累計分價量(不含今日)")

    if tableId == "US-04-00002":
        frames = []
        for day_data in df:
            frames.append(pd.DataFrame({
                "symbol": day_data["symbol"],
                "date": day_data["date"],
                "price": day_data["price"],
                "volume": day_data["volume"],
            }))
        if frames == []:
            df = pd.DataFrame(columns=["symbol", "date", "price", "volume"])
        else:
            df = pd.concat(frames, ignore_index=True)
        df = df[df["symbol"].notnull()]
        df = df[::-1]
        df = df.reset_index(drop=True)
        df = _to_numeric(df)

    if tableId == "US-04-00003":
        cols = ["date", "sector", "buyAmount", "sellAmount", "資金淨流", "percentChange"]
        df = _select(df, cols)
        df = _to_numeric(df)

    if tableId == "US-03-00002":
        df = _to_numeric(df)

    if tableId == "US-03-00004":
        cols = ["symbol", "date", "hhmm", "open", "high", "low", "close", "volume"]
        df = _select(df, cols)
        _info_red_bg("此為美股(紐約)交易時間: P(盤前):4:00 - 09:30 M(盤中):9:30 - 16:00 A(盤後):16:00 - 20:00")
        df = _to_numeric(df)

    if tableId == "US-03-00006":
        _setitem(df, "symbol", args[0])
        cols = ["symbol", "date", "hhmm", "open", "high", "low", "close", "volume"]
        df = _select(df, cols)
        _info_red_bg("此為美股(紐約)交易時間: M(盤中):9:30 - 16:00")
        df = _to_numeric(df)

    if tableId == "US-03-00007":
        cols = ["symbol", "date", "hhmm", "open", "high", "low", "close", "volume"]
        frames = []
        for item in df:
            frames.append(pd.DataFrame(item["mks"]).assign(symbol=item["symbol"]))
        if frames == []:
            # no symbol answered: an empty but valid answer
            df = pd.DataFrame(columns=cols)
        else:
            df = pd.concat(frames, ignore_index=True)
        df = _select(df, cols)
        _info_red_bg("此為美股(紐約)交易時間: M(盤中):9:30 - 16:00")
        df = _to_numeric(df)

    if tableId == "US-03-00008":
        df = pd.DataFrame(df)
        df = _to_numeric(df)

    if tableId == "US-03-00011":
        df = pd.DataFrame(df)
        df = _to_numeric(df)
        df = _select(df, ["date", "symbol", "buy", "sell", "資金淨流"])

    if tableId == "US-03-00012":
        df = _to_numeric(df)
        df = _select(df, ["date", "symbol", "buy", "sell", "資金淨流"])

    rename_dict = COLUMN_RENAME_MAP.get(tableId)
    if rename_dict:
        df = df.rename(columns=rename_dict)

    if tableId == "US-10010a":
        cols = ["投入資本回報率"]
        df = df.drop(columns=cols, errors="ignore")

    filter_info = FILTER_MAP.get(tableId)
    if filter_info:
        col, threshold = filter_info
        df = df[df[col] >= threshold].reset_index(drop=True)
    return df
