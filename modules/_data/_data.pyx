# cython: language_level=3, binding=True
"""Taiwan market data retrieval: the `_get` entry, its disk cache and the
per-table reshaping of what the market-data service answers."""

include "argtypes.pxi"
include "settings.pxi"
include "cachedir.pxi"
include "boundedhttp.pxi"
include "safetext.pxi"

import pandas as pd
import numpy as np
import requests
import os
from datetime import datetime, timedelta
from zoneinfo import ZoneInfo

import io as _io
import json as _json
import sys as _sys

from ._quenlit import main_dict, _get_basic, _fetch_json, tw_table_ids, _check_str
from ._quenlit import ReplyShapeError, _envelope_frame, _reply_kind
from ..log._log import new_log

log = new_log("Data")

# List tables: their rows are restricted to the codes of the product table.
table_ids = [
    "BU1-12735b", "BU1-12734b", "BU1-12995b", "BU1-14955b", "BU1-13277b", "D6-12981b",
    "BU25-15029b", "BU1-10009b", "BU1-10029b", "BU1-10030b", "BU25-15061b", "API-06-00022",
    "BU25-14373a", "BU25-14371b", "BU25-14683a",
]


# ---------------------------------------------------------------------------
# Numeric coercion and console notes
# ---------------------------------------------------------------------------

_KEEP_TEXT_COLS = frozenset([
    '日期', '股票代號', '股票名稱', '年月', '年季', '年度',
    '公司名稱', '產業名稱', '成立日期', '上市日期', '上櫃日期', '事件',
    '訊息', '相關連結', '經營項目', '董事長', '總經理', '地址',
    '經營比重', '營業項目', '主要競爭對手', '主要供應鏈(上游)', '主要供應鏈(下游)', 'ETF名稱',
    '多', '空', '事件類型', '產業代號', '集團股', '概念股',
    '面額', '公司背景', '核心競爭力', '核心競爭力-詳細', '員工數', '主要商品/服務項目',
    'Q4_除息公告日', 'Q4_除息日', 'Q4_股息發放日', 'Q1_除息公告日', 'Q1_除息日', 'Q1_股息發放日',
    'Q2_除息公告日', 'Q2_除息日', 'Q2_股息發放日', 'Q3_除息公告日', 'Q3_除息日', 'Q3_股息發放日',
    '公告日', '處置迄日', '買超1(券商)', '買超2(券商)', '買超3(券商)', '買超4(券商)',
    '買超5(券商)', '買超6(券商)', '買超7(券商)', '買超8(券商)', '買超9(券商)', '買超10(券商)',
    '處置時間起', '賣超1(券商)', '賣超2(券商)', '賣超3(券商)', '賣超4(券商)', '賣超5(券商)',
    '賣超6(券商)', '賣超7(券商)', '賣超8(券商)', '賣超9(券商)', '賣超10(券商)', '處置時間迄',
    '暫停交易日期', '暫停交易時間', '恢復交易日期', '恢復交易時間', '注意交易資訊', '可先買後賣當沖標的',
    '可先賣後買當沖標的', '當日禁止當沖標的', '事件日期', '類型', '處置措施', '處置條件',
    '處置內容', '市場別', 'group', 'symbol', 'type', 'list',
    'symbols', 'exchange', 'date', 'hhmm', 'datetime', 'dt',
    '指數彙編分類代號', '指數彙編分類', 'name', 'sector', '商品編碼', '標的代號',
    '交易標的', '期貨商品名稱', '代號', '中文名稱', '英文名稱', '交割月份',
    'broker_id', 'broker_name', 'brokerId', 'buyTop10', 'sellTop10', 'buyTop15',
    'sellTop15', 'symbolName', 'symbol_name', 'startDate', 'endDate', 'day_trade',
    '粗產業', '細產業', '標的類型', '名稱', '淨比', '淨流',
    '交易所', '管理股票', '變更交易', '分盤交易', '資金淨流', '成交金額',
    'settlement', 'contract_month', '上市上櫃', 'ETF', '單月合併營收創歷史新高', '上市日',
    '下市日',
])

_DATE_COLS = [
    '日期', 'Q1_除息公告日', 'Q1_除息日', 'Q1_股息發放日', 'Q2_除息公告日', 'Q2_除息日',
    'Q2_股息發放日', '公告日', '處置迄日', '暫停交易日期', '恢復交易日期', '事件日期',
    'date', 'datetime', 'startDate', 'endDate', '上市日', '下市日',
    'Q3_除息公告日', 'Q3_除息日', 'Q3_股息發放日', 'Q4_除息公告日', 'Q4_除息日', 'Q4_股息發放日',
    '處置時間起', '處置時間迄',
]


def _set_column(df, key, value):
    """Assign one column (or a list of columns, by position from a frame) of a
    frame that this module owns.  Plain item assignment would trip the frame
    library's chained-assignment heuristic, which counts references and so
    misreads compiled callers."""
    if isinstance(key, list):
        if isinstance(value, pd.DataFrame):
            if len(value.columns) != len(key):
                raise ValueError("Columns must be same length as key")
            for i, k in enumerate(key):
                _set_column(df, k, value.iloc[:, i])
        else:
            for k in key:
                _set_column(df, k, value[k])
        return
    cols = df.columns
    if key in cols:
        loc = cols.get_loc(key)
        if isinstance(loc, int):
            df.isetitem(loc, value)
        else:
            df[key] = value
        return
    df.insert(len(cols), key, value)


def _info_red_bg(mes):
    _print_masked("\x1b[91m" + str(mes) + "\x1b[0m")


def _to_numeric(df):
    df = df.copy()
    for c in df.columns:
        if c not in _KEEP_TEXT_COLS:
            _set_column(df, c, pd.to_numeric(df[c], errors="coerce").astype("float64"))
    cols = set(df.columns)
    for c in _DATE_COLS:
        if c in cols:
            _set_column(df, c, pd.to_datetime(df[c], errors="coerce"))
    if "dt" in cols:
        _set_column(df, "dt", pd.to_datetime(df["dt"], format="%Y%m%d%H%M%S%f"))
    if "年月" in cols:
        s = df["年月"]
        _set_column(df, "年月", s.str[:-2] + "-M" + s.str[-2:])
    if "年季" in cols:
        s = df["年季"]
        _set_column(df, "年季", s.str[:-2] + "-Q" + s.str[-1:])
    df = df.drop_duplicates()
    return df.reset_index(drop=True)


# ---------------------------------------------------------------------------
# Argument classes (membership by table id only)
# ---------------------------------------------------------------------------

# the dispatcher's own classes, so that shaping and requests never disagree
from ._quenlit import (NO_ARGS, SPECIAL_NO_ARGS, ONE_ARG_SYMBOL, SPECIAL_ONE_ARG_SYMBOL, ONE_ARG_DATE,
                       ONE_ARG_MINUTES, ONE_ARG_SYMBOL_POST, TWO_ARG_SYMBOL_DATES, TWO_ARG_SYMBOL_MINUTES)

# Tables whose finished frames are kept in the disk cache.
need_cash = [
    "BU1-10007a", "BU1-10001a", "BU1-12179a", "BU1-12181a", "BU1-12182a", "BU1-12183a",
    "BU25-14681a", "BU1-12184a", "BU25-15026a", "BU25-15028a", "BU25-15030a", "BU25-15031a",
    "BU25-15027a", "BU1-10002a", "BU1-10011a", "BU1-10010a", "BU1-10013a", "BU1-10017a",
    "BU1-10019a", "BU1-10021a", "BU1-10023a", "BU1-10024a", "BU1-10036a", "BU1-10038a",
    "BU25-14671a", "BU1-12189a", "BU25-15015a", "BU1-10003a", "fut_d", "fut_n",
    "BU1-12191a",
]


# ---------------------------------------------------------------------------
# Refresh schedule (Asia/Taipei)
# ---------------------------------------------------------------------------

_TAIPEI = ZoneInfo("Asia/Taipei")
_HOURLY_SLOTS = tuple((h, 20) for h in range(24))
_WEEKDAY_SLOTS = ((0, 10), (8, 10), (16, 10), (18, 10), (20, 10), (22, 10))
_STORED_NOTE = "[系統訊息] 已將資料存入本地暫存"


def _taipei_now(current_time=None):
    tz = _TAIPEI
    if current_time is None:
        return datetime.now(tz)
    if current_time.tzinfo is None or current_time.utcoffset() is None:
        return current_time.replace(tzinfo=tz)
    return current_time.astimezone(tz)


def _seconds_until_next_update(tableId, current_time=None):
    """Whole seconds from now (Taipei clock) until the table's next refresh slot."""
    if not isinstance(tableId, str):
        raise _arg_type_error("tableId", "str", tableId)
    now = _taipei_now(current_time)
    if tableId.endswith("b"):
        slots = _HOURLY_SLOTS
        weekdays_only = False
    else:
        slots = _WEEKDAY_SLOTS
        weekdays_only = True
    best = None
    one_day = timedelta(days=1)
    for hour, minute in slots:
        nxt = now.replace(hour=hour, minute=minute, second=0, microsecond=0)
        if nxt <= now:
            nxt = nxt + one_day
        if weekdays_only:
            while nxt.weekday() >= 5:
                nxt = nxt + one_day
        if best is None or nxt < best:
            best = nxt
    return int((best - now).total_seconds())


def _minute_bar_storable(end_date, current_time=None):
    """Whether a one-minute bar request ending at `end_date` is final and may be
    stored: its end day lies before today, or it is today and the session has
    closed (14:00 Taipei).  Dates are compared as their digits only."""
    now = _taipei_now(current_time)
    cutoff = now.replace(hour=14, minute=0, second=0, microsecond=0)
    target = now + timedelta(days=1) if now >= cutoff else now
    digits = "".join(ch for ch in str(end_date) if ch.isdigit())
    if len(digits) != 8:
        return False
    return digits < target.strftime("%Y%m%d")


# ---------------------------------------------------------------------------
# Listed stock codes
# ---------------------------------------------------------------------------

_symbol_list_cache = None
_symbol_list_expires = None


def _next_daily_refresh(now):
    nxt = now.replace(hour=0, minute=20, second=0, microsecond=0)
    if nxt <= now:
        nxt = nxt + timedelta(days=1)
    return nxt


def get_symbol_list(base_url, headers):
    """Codes of the product table, fetched once and kept until the next daily
    refresh (00:20 Taipei) so that new listings show up."""
    global _symbol_list_cache, _symbol_list_expires
    now = _taipei_now()
    if _symbol_list_cache is not None and _symbol_list_expires is not None and now < _symbol_list_expires:
        return _symbol_list_cache
    products = _get_basic("BU1-10039b", base_url, headers)
    codes = products["股票代號"].tolist()
    _symbol_list_cache = codes
    _symbol_list_expires = _next_daily_refresh(now)
    return codes


# ---------------------------------------------------------------------------
# Disk cache
# ---------------------------------------------------------------------------

_SIZE_LIMIT = 10 * 2 ** 40


def _module_dir():
    return os.path.dirname(os.path.abspath(__file__))


def _default_cache_dir(name="_cache"):
    """The configured folder, else the folder beside the module, else the
    user's own; the first that passes the cache-folder rule."""
    configured = _kit_setting("twdata_cache_dir", "")
    if configured:
        return _cachedir_pick([str(configured)])
    return _cachedir_pick([os.path.join(_module_dir(), name),
                           os.path.join(_cachedir_user_base(), "twdata", name)])


_UNUSABLE_NOTE = "[系統訊息] 本地暫存無法使用，資料不會被暫存: %s"


class _Data_Cache(_SafeFolderCache):
    """Disk cache of finished frames; entries expire at the table's next refresh."""

    def __init__(self, cache_dir=None):
        if cache_dir is not None and not isinstance(cache_dir, str):
            raise _arg_type_error("cache_dir", "str", cache_dir)
        if cache_dir is None:
            cache_dir = _default_cache_dir("_cache")
        size_limit = int(_kit_setting("twdata_cache_size_limit", _SIZE_LIMIT))
        _SafeFolderCache.__init__(self, cache_dir, size_limit=size_limit, cull_limit=0)

    def set(self, key, value, expire=None, **kwargs):
        _SafeFolderCache.set(self, key, value, expire=expire, **kwargs)

    def get(self, key, default=None, **kwargs):
        return _SafeFolderCache.get(self, key, default, **kwargs)

    def _cachedir_refused(self, exc):
        _print_masked(_UNUSABLE_NOTE % (exc,))


def _open_module_cache():
    try:
        return _Data_Cache()
    except Exception as exc:
        _print_masked(_UNUSABLE_NOTE % (exc,))
        return None


_cache = _open_module_cache()


# ---------------------------------------------------------------------------
# Small frame helpers
# ---------------------------------------------------------------------------

def _sorted_by(df, col):
    return df.sort_values(col).reset_index(drop=True)


def _select_present(df, names):
    present = set(df.columns)
    return df[[c for c in names if c in present]]


def _is_empty_reply(reply):
    if reply is None:
        return True
    if isinstance(reply, pd.DataFrame):
        return reply.empty
    try:
        return len(reply) == 0
    except TypeError:
        return False


def _records(value):
    """A list of reply records; JSON null or a missing cell count as none."""
    if value is None:
        return []
    if isinstance(value, float) and value != value:
        return []
    return value


def _split_records(records, columns):
    return pd.DataFrame([str(r).split(",") for r in records], columns=columns)


def _split_records_unnamed(records):
    return pd.DataFrame([str(r).split(",") for r in records])


# ---------------------------------------------------------------------------
# Tables without arguments
# ---------------------------------------------------------------------------

def _block_no_args(tableId, df):
    if tableId == "BU25-14693b":
        df = df.drop(columns=["產業代號", "指數彙編分類代號", "已發行受益權單位總數(千)", "是否為細產業龍頭"],
                     errors="ignore")
        df = _sorted_by(df, "股票代號")
        return _to_numeric(df)
    if tableId == "BU1-10005b":
        df = df.rename(columns={"股票代號": "代號", "股票名稱": "名稱"})
        df = _sorted_by(df, "代號")
        return _to_numeric(df)
    if tableId == "BU25-14373a":
        df = _select_present(df, ["日期", "股票代號", "股票名稱", "近20日週轉率(%)平均", "週轉率(%)"])
        df = _sorted_by(df, "股票代號")
        return _to_numeric(df)
    if tableId == "BU1-10039b":
        df = df.drop(columns=[c for c in ("融資餘額(千元)", "融券餘額(張)") if c in df.columns])
        df = _sorted_by(df, "股票代號")
        return _to_numeric(df)
    if tableId == "BU1-10029b" or tableId == "BU1-10030b":
        # the latest date of the reply; rows without a date take no part
        day_max = df["日期"].dropna().max()
        df = _sorted_by(df[df["日期"] == day_max], "股票代號")
        df = _to_numeric(df)
        if tableId == "BU1-10029b":
            _set_column(df, "現股當沖量(千股)", df["現股當沖量(千股)"].fillna(0))
        return df
    if tableId == "BU1-10049b":
        df = _to_numeric(df)
        if "市場別" not in df.columns:
            return df
        _set_column(df, "市場別", df["市場別"].replace({"TSE": "1", "OTC": "2", "REG": "3"}))
        _set_column(df, "ETF", np.where(df["股票代號"].astype(str).str.startswith("00"), "1", "0"))
        return df.rename(columns={"市場別": "市場"})
    df = _sorted_by(df, "股票代號")
    return _to_numeric(df)


_UPDOWN_BUCKETS = ["-8%", "-6%", "-4%", "-2%", "-1%", "-0%", "+0%", "+1%", "+2%", "+4%", "+6%", "+8%"]


def _block_special_no_args(tableId, df, base_url, headers):
    if tableId == "API-06-00024":
        rows = []
        for _, row in df.iterrows():
            rows.append({"type": row["group"], "symbol": [o["symbol"] for o in row["list"]]})
        return pd.DataFrame(rows)
    if tableId == "API-06-00025":
        ep = SPECIAL_NO_ARGS[tableId]
        data = _fetch_json(str(base_url) + ep, headers)
        dfs = []
        for label, objects in zip(data["group"], data["list"]):
            part = pd.DataFrame(objects)
            _set_column(part, "group", label)
            dfs.append(part)
        if not dfs:
            return pd.DataFrame(columns=["hhmm"] + _UPDOWN_BUCKETS)
        df = pd.concat(dfs, ignore_index=True)
        df = df.pivot(index="hhmm", columns="group", values="count")
        df = df.reindex(columns=_UPDOWN_BUCKETS)
        df = df.fillna(0)
        df = df.reset_index()
        df.columns.name = None
        df = df.fillna(0)
        return _to_numeric(df)
    if tableId == "BU25-14366b" or tableId == "BU25-15061b":
        return _to_numeric(_sorted_by(df, "股票代號"))
    if tableId == "API-06-00026":
        tse = pd.DataFrame(df["tse"].tolist())
        otc = pd.DataFrame(df["otc"].tolist())
        return _to_numeric(pd.concat([tse, otc]))
    return _to_numeric(df)


# ---------------------------------------------------------------------------
# One-symbol tables
# ---------------------------------------------------------------------------

_DAILY_COLS = [
    '日期', '股票代號', '股票名稱', '開盤價', '最高價', '最低價',
    '收盤價', '成交量', '成交金額(百萬)', '漲跌', '漲幅(%)', '當日均價(元)',
    '現股當沖量(千股)', '次日開盤參考價', '總留單量', '融資買進(張)', '融資成本(推估)', '股本(百萬)',
    '開盤價市值(億)', '最高價市值(億)', '最低價市值(億)', '收盤價市值(億)', '5日均價', '10日均價',
    '20日均價', '60日均價', '125日均價', '250日均價', '750日均價(元)', '1250日均價(元)',
    '2500日均價(元)', '5日均量', '10日均量', '20日均量', '60日均量', '125日均量',
    '250日均量', '750日均量', '1250日均量', '2500日均量', '26日指數移動平均', 'MACD',
    'DIF', 'DIF-MACD', 'RSI(5)', 'RSI(6)', 'RSI(10)', 'K(9)',
    'D(9)', '保力加通道–頂部(20)', '保力加通道–底部(20)', '+DI(14)', '-DI(14)', 'ADX(14)',
]

_WEEKLY_COLS = [
    '日期', '股票代號', '股票名稱', '開盤價', '最高價', '最低價',
    '收盤價', '成交量', '成交金額(百萬)', '漲跌', '漲幅(%)', '5MA',
    '20MA', '60MA', '20週MA(價)', '週MACD', '週DIF', '週DIF-週MACD',
    '週K(9)', '週D(9)', '週RSI(5)', '週RSI(6)', '週RSI(10)', '週RSI(12)',
    '保力加通道–頂部(20)', '保力加通道–底部(20)', '週+DI(14)', '週-DI(14)', '週ADX(14)', '外資近5日買賣超',
    '投信近5日買賣超', '自營商近5日買賣超', '自營商近5日買賣超(避險)', '近5日平均外資持股成本', '近5日平均投信持股成本', '近5日平均融資成本(推估)',
    '外資近5日買賣超金額(千)', '投信近5日買賣超金額(千)', '自營商近5日買賣超金額(千)', '自營當週買賣超(張)', '外資當週買賣超(張)', '投信當週買賣超(張)',
    '自營商當週買賣超(張)', '自營避險當週買賣超(張)', '外資當週買賣超金額(千)', '投信當週買賣超金額(千)', '自營商當週買賣超金額(千)', '自營避險當週買賣超金額(千)',
]

_MONTHLY_COLS = [
    '年月', '日期', '股票代號', '股票名稱', '開盤價', '最高價',
    '最低價', '收盤價', '成交量', '漲跌', '漲幅(%)', '5MA',
    '20MA', '60MA', '月MACD', '月DIF', '月DIF-月MACD', '月K(9)',
    '月D(9)', '月RSI(5)', '月RSI(6)', '月RSI(10)', '月RSI(12)', '保力加通道–頂部(20)',
    '保力加通道–底部(20)', '月+DI(14)', '月-DI(14)', '月ADX(14)', '外資近20日買賣超', '投信近20日買賣超',
    '自營商近20日買賣超', '自營商近20日買賣超(避險)', '近20日平均外資持股成本', '近20日平均投信持股成本', '近20日平均融資成本(推估)', '成交金額(百萬)',
    '外資近20日買賣超金額(千)', '投信近20日買賣超金額(千)', '自營商近20日買賣超金額(千)', '外資當月買賣超(張)', '投信當月買賣超(張)', '自營當月買賣超(張)',
    '自營避險當月買賣超(張)', '外資當月買賣超金額(千)', '投信當月買賣超金額(千)', '自營商當月買賣超金額(千)', '自營避險當月買賣超金額(千)',
]

_BOLLINGER_RENAME = {"保力加通道–頂部(20)": "布林通道–頂部(20)", "保力加通道–底部(20)": "布林通道–底部(20)"}

ORG_NAME_MAP = {
    'AX999': '全體投信',
    'AY999': '全體外資',
    'AZ999': '全體自營',
    'GB999': '八大行庫',
    'OX888': 'OTC 投信(股票)',
    'OX999': 'OTC 投信',
    'OY888': 'OTC 外資(股票)',
    'OY88F': 'OTC 外資非自營(股票)',
    'OY88T': 'OTC 外資自營(股票)',
    'OY999': 'OTC 外資',
    'OY99F': 'OTC 外資非自營',
    'OY99T': 'OTC 外資自營',
    'OZ888': 'OTC 自營(股票)',
    'OZ88H': 'OTC 自營避險(股票)',
    'OZ88P': 'OTC 自營自行(股票)',
    'OZ999': 'OTC 自營',
    'OZ99H': 'OTC 自營避險',
    'OZ99P': 'OTC 自營自行',
    'X9999': 'TSE 投信',
    'Y9994': '境內機構',
    'Y9995': '境外機構',
    'Y9996': '境內華僑',
    'Y9997': '境外華僑',
    'Y9999': 'TSE 外資',
    'Y999F': 'TSE 外資非自',
    'Y999T': 'TSE 外資自營',
    'Z9999': 'TSE 自營',
    'Z999H': 'TSE 自營避險',
    'Z999P': 'TSE 自營自行',
}


def _block_one_symbol(tableId, df):
    if tableId == "BU1-10001a":
        if "漲跌以昨收計" in df.columns:
            df = df.drop(columns=["漲跌", "漲幅(%)"], errors="ignore")
            df = df.rename(columns={"漲跌以昨收計": "漲跌", "漲幅(%)以昨收計": "漲幅(%)"})
        df = _select_present(df, _DAILY_COLS)
        df = df.rename(columns=_BOLLINGER_RENAME)
        df = _to_numeric(df)
        _set_column(df, "現股當沖量(千股)", df["現股當沖量(千股)"].fillna(0))
        if "750日均價(元)" in df.columns:
            df = df.rename(columns={"750日均價(元)": "750日均價", "1250日均價(元)": "1250日均價",
                                    "2500日均價(元)": "2500日均價"})
        return df
    if tableId == "BU1-12181a" or tableId == "BU1-12179a":
        df = _select_present(df, _WEEKLY_COLS if tableId == "BU1-12181a" else _MONTHLY_COLS)
        df = df.rename(columns=_BOLLINGER_RENAME)
        return _to_numeric(df)
    if tableId == "BU1-10003a":
        df = df.rename(columns={"股票代號": "代號", "股票名稱": "名稱"})
        _set_column(df, "名稱", df["代號"].map(ORG_NAME_MAP))
        return _to_numeric(df)
    if tableId == "BU1-10017a":
        df = df.rename(columns={"市值(個股/大盤/ETF)": "市值", "淨利(個股/大盤/ETF)": "淨利",
                                "淨值(個股/大盤/ETF)": "淨值"})
        return _to_numeric(df)
    if tableId == "BU1-10038a":
        df = df.drop(columns=[c for c in ("近四季兌換利益(損失)", "近四季兌換損益") if c in df.columns])
        return _to_numeric(df)
    if tableId == "BU1-10021a":
        df = _to_numeric(df)
        _set_column(df, "現股當沖量(千股)", df["現股當沖量(千股)"].fillna(0))
        return df
    return _to_numeric(df)


# ---------------------------------------------------------------------------
# Special one-symbol tables
# ---------------------------------------------------------------------------

_TICK_HEAD = ["成交價", "成交量", "總成交量", "開盤價", "dt", "最佳買價", "最佳賣價", "成交序號"]
_BIDS_UP = [n for k in range(1, 6) for n in ("bid_P%d" % k, "bid_V%d" % k)]
_BIDS_DOWN = [n for k in range(5, 0, -1) for n in ("bid_P%d" % k, "bid_V%d" % k)]
_ASKS_UP = [n for k in range(1, 6) for n in ("ask_P%d" % k, "ask_V%d" % k)]

_TICK_LAYOUTS = {
    "API-02-00025": (_TICK_HEAD + _BIDS_UP + _ASKS_UP, _TICK_HEAD + _BIDS_DOWN + _ASKS_UP),
    "API-02-00029": (_TICK_HEAD + _BIDS_UP + _ASKS_UP, _TICK_HEAD + _BIDS_DOWN + _ASKS_UP),
    "API-02-00005": (_TICK_HEAD + _BIDS_UP + _ASKS_UP + ["類型"],
                     ["成交價", "成交量", "類型", "總成交量", "開盤價", "dt", "最佳買價", "最佳賣價", "成交序號"]
                     + _BIDS_DOWN + _ASKS_UP),
    "API-02-00014": (list(_TICK_HEAD), list(_TICK_HEAD)),
}

_PRICE_VOLUME_LEGEND = "current: 當日累計分價量  pre{N}Sum: 前{N}日累計分價量(不含今日)"


def _block_special_one_symbol(tableId, df, args):
    """Returns (frame, finished); finished frames leave `_get` at once."""
    if tableId == "BU1-10010a":
        df = df.iloc[::-1]
        df = _sorted_by(df, "股票代號")
        return _to_numeric(df), False
    if tableId == "API-02-00002":
        return _to_numeric(df), False
    if tableId in _TICK_LAYOUTS:
        col, colx = _TICK_LAYOUTS[tableId]
        if _is_empty_reply(df):
            empty = pd.DataFrame(columns=colx)
            return empty.rename(columns=_COLUMN_RENAME_MAP.get(tableId, {})), True
        frame = _split_records_unnamed(df)
        frame.columns = col
        if tableId != "API-02-00014":
            frame = frame[colx]
        return _to_numeric(frame), False
    if tableId == "API-02-00008":
        return _to_numeric(df), False
    if tableId == "API-02-00024":
        df = pd.DataFrame([df])
        df = _to_numeric(df)
        return _select_present(df, ["symbol", "exchange", "sell", "buy"]), False
    if tableId == "API-06-00016":
        if df.empty:
            # a reply without price levels: the table's columns, no rows
            df = pd.DataFrame(columns=["date", "price", "volume", "type"])
        df = df.copy()
        _set_column(df, "date", df["date"].ffill())
        _set_column(df, "symbol", args[0])
        df = df[["symbol", "date", "type", "price", "volume"]]
        _info_red_bg(_PRICE_VOLUME_LEGEND)
        return _to_numeric(df), False
    if tableId == "API-12-00002":
        return _to_numeric(df), False
    return df, False


# ---------------------------------------------------------------------------
# Date, minute and two-argument tables
# ---------------------------------------------------------------------------

def _block_one_date(tableId, df):
    if df.empty:
        if tableId == "API-11-00002":
            df = pd.DataFrame(columns=["date", "hhmm", "開盤價", "最高價", "最低價", "收盤價", "成交量(張)", "MA3"])
        elif tableId == "API-11-00003":
            df = pd.DataFrame(columns=["date", "hhmm", "開盤價", "最高價", "最低價", "收盤價", "成交量(張)", "MA5"])
    df = df.copy()
    _set_column(df, "datetime", df["date"] + df["hhmm"])
    return _to_numeric(df)


def _block_one_minutes(df):
    df = df.copy()
    _set_column(df, "datetime", df["date"] + df["hhmm"])
    return _to_numeric(df)


def _block_two_args(df):
    if not df.empty and "hhmm" in df.columns:
        df = df.copy()
        _set_column(df, "datetime", df["date"] + df["hhmm"])
    return _to_numeric(df)


_CHIP_COLS = [
    '日期', '股票代號', '股票名稱', '多', '空', '主力買賣超(張數)',
    '家數差', '1日籌碼集中度%', '5日籌碼集中度%', '10日籌碼集中度%', '20日籌碼集中度%', '2日籌碼集中度%',
    '3日籌碼集中度%', '4日籌碼集中度%', '60日籌碼集中度%', '2日家數差', '3日家數差', '4日家數差',
    '5日家數差', '10日家數差', '20日家數差', '60日家數差', '2日籌碼集中(張數)', '3日籌碼集中(張數)',
    '4日籌碼集中(張數)', '5日籌碼集中(張數)', '10日籌碼集中(張數)', '20日籌碼集中(張數)', '60日籌碼集中(張數)', '100日籌碼集中度%',
    '100日家數差', '100日籌碼集中(張數)', '家數和', '120日籌碼集中度%', '120日家數差', '120日籌碼集中(張數)',
    '180日籌碼集中度%', '180日家數差', '180日籌碼集中(張數)', '240日籌碼集中度%', '240日家數差', '240日籌碼集中(張數)',
]


def _block_broker_daily(df):
    df = _to_numeric(df)
    for c in ("buy_volume", "sell_volume", "total"):
        _set_column(df, c, (df[c] / 1000).astype(float))
    return df.rename(columns={"date": "日期", "buy_volume": "買(張)", "sell_volume": "賣(張)",
                              "total": "買賣超(張)", "buy_avg_price": "買入均價", "sell_avg_price": "賣出均價"})


def _block_chip(df):
    df = _to_numeric(df)
    return df[_CHIP_COLS]


# ---------------------------------------------------------------------------
# Futures product information
# ---------------------------------------------------------------------------

unit_map = {'TXF': 200, 'MXF': 50, 'MX2': 50, 'TMF': 10, 'EXF': 4000, 'ZEF': 500, 'FXF': 1000,
            'ZFF': 250, 'GTF': 4000, 'G2F': 50, 'M1F': 10, 'SHF': 1000, 'SOF': 50, 'BTF': 50,
            'E4F': 100, 'XIF': 500, 'UDF': 20, 'UNF': 50, 'SPF': 200, 'SXF': 80, 'F1F': 500,
            'TJF': 200, 'BRF': 100}

_REMOTE_TIMEOUT = 30


def _exchange_unit_lookup():
    """Stock-futures code -> contract unit, from the exchange's spreadsheet."""
    ods_url = _kit_setting("ods_url", "")
    if not ods_url:
        raise LookupError("ods_url is not configured")
    resp = _http_request("GET", ods_url, _REMOTE_TIMEOUT, redirects=_BH_SAME_ORIGIN, verify=True)
    resp.raise_for_status()
    info = pd.read_excel(_io.BytesIO(resp.content), engine="odf")
    cols = info.iloc[0].fillna("") + info.iloc[1].fillna("")
    info.columns = cols
    info = info[info.iloc[:, 2].notna()].iloc[1:]
    codes = info.iloc[:, 0].fillna("NA")
    return dict(zip(codes, info.iloc[:, 11]))


def _block_futures_info(df):
    df = _sorted_by(df, "標的代號")
    _set_column(df, "unit", None)
    try:
        lookup = _exchange_unit_lookup()
        _set_column(df, "unit", df["商品編碼"].str[:2].map(lookup))
    except Exception:
        pass
    # fill what is still missing from the fixed table, keeping each value as it came
    unit = df["unit"].to_numpy(dtype=object)
    fixed = df["商品編碼"].map(unit_map).to_numpy(dtype=object)
    _set_column(df, "unit", pd.Series(np.where(pd.isna(unit), fixed, unit), index=df.index, dtype=object))
    return df


# ---------------------------------------------------------------------------
# Single tables: sectors, futures K bars, broker lists
# ---------------------------------------------------------------------------

_TOP15_FINAL_COLS = ["股票代號", "股票名稱", "買賣超(張)", "買賣超排名", "更新時間", "券商代號", "起日期", "迄日期"]


def _rank_net(df):
    col = "買賣超(張)"
    buy_idx = df[df[col] > 0].sort_values(col, ascending=False).index
    sell_idx = df[df[col] < 0].sort_values(col, ascending=True).index
    for k, label in enumerate(buy_idx, 1):
        df.loc[label, "買賣超排名"] = k
    for k, label in enumerate(sell_idx, 1):
        df.loc[label, "買賣超排名"] = -k
    return df


def _block_top10(df):
    buy = pd.json_normalize(df["buyTop10"].tolist())
    sell = pd.json_normalize(df["sellTop10"].tolist()).iloc[::-1]
    df = pd.concat([buy, sell], ignore_index=True)
    df = _to_numeric(df)
    _set_column(df, "total", (df["total"] / 1000).astype(float))
    df = df.rename(columns={"date": "日期", "symbol": "股票代號", "symbol_name": "股票名稱", "total": "買賣超(張)"})
    return _rank_net(df)


def _block_top15(df):
    first = df.iloc[0]
    buy = pd.json_normalize(_records(first["buyTop15"]))
    sell = pd.json_normalize(_records(first["sellTop15"])).iloc[::-1]
    parts = [p for p in (buy, sell) if len(p.columns)]
    if not parts:
        return pd.DataFrame(columns=_TOP15_FINAL_COLS)
    comb = pd.concat(parts, ignore_index=True)
    for c in ("datetime", "brokerId", "startDate", "endDate"):
        _set_column(comb, c, first[c])
    df = _to_numeric(comb)
    _set_column(df, "total", (df["total"] / 1000).astype(float))
    df = df.rename(columns={"symbol": "股票代號", "symbolName": "股票名稱", "total": "買賣超(張)",
                            "datetime": "更新時間", "brokerId": "券商代號", "startDate": "起日期", "endDate": "迄日期"})
    df = _rank_net(df)
    return _select_present(df, _TOP15_FINAL_COLS)


# ---------------------------------------------------------------------------
# Minute bars, futures bars, price-volume history, broker top 15
# ---------------------------------------------------------------------------

def _block_minutes_before(df, args):
    if not df.empty and "hhmm" in df.columns:
        df = df.copy()
        _set_column(df, "datetime", df["date"] + df["hhmm"])
    df = _to_numeric(df)
    return df[df["date"] >= args[1]].reset_index(drop=True)


def _block_one_minute_bars(df):
    frame = _split_records(df, ["datetime", "open", "high", "low", "close", "volume"])
    stamp = frame["datetime"].str
    _set_column(frame, "date", stamp[:8])
    _set_column(frame, "hhmm", stamp[8:-2])
    return _to_numeric(frame[["date", "hhmm", "open", "high", "low", "close", "volume", "datetime"]])


_FUT_D_FIELDS = ["symbol", "datetime", "open", "high", "low", "close", "volume", "contract_month", "settlement"]
_FUT_N_FIELDS = _FUT_D_FIELDS + ["trade_date"]


def _block_futures_bars(df, night):
    frame = _split_records(df, _FUT_N_FIELDS if night else _FUT_D_FIELDS)
    s = frame["settlement"].str
    _set_column(frame, "settlement", s[3:-2] + "-" + s[-2:])
    return _to_numeric(frame[["datetime", "symbol", "settlement", "contract_month", "open", "high", "low",
                              "close", "volume"]])


def _block_price_volume_history(df, args):
    sym, end, days = args
    cols = ["symbol", "date", "price", "volume"]
    if isinstance(df, list) and df == []:
        frame = pd.DataFrame(columns=cols)
    else:
        parts = [pd.DataFrame({"date": r["date"], "price": r["price"], "volume": r["volume"]}) for r in df]
        frame = pd.concat(parts, ignore_index=True).iloc[::-1]
        _set_column(frame, "symbol", sym)
        frame = frame[cols]
        distinct = frame["date"].unique()
        if len(distinct) >= days:
            cutoff = distinct[-days]
            frame = frame[frame["date"] >= cutoff].reset_index(drop=True)
    return _to_numeric(frame)


_TOP15_SUM_RENAME = {
    "rownum": "買賣超排名", "broker_id": "券商代號", "broker_name": "券商名稱", "buy_volume": "買(張)",
    "sell_volume": "賣(張)", "total": "買賣超(張)", "volume": "買賣總和(張)", "buy_amount": "買入金額(百萬)",
    "sell_amount": "賣出金額(百萬)", "amount": "成交金額(百萬)", "avg_price": "成交均價",
    "buy_avg_price": "買入均價", "sell_avg_price": "賣出均價",
}


def _block_top15_sum(df):
    """Returns None for an empty buy list (the caller answers an empty frame)."""
    if not df["buyTop15"]:
        return None
    dfP = pd.json_normalize(df["buyTop15"])
    dfN = pd.json_normalize(_records(df["sellTop15"]))
    if "rownum" in dfN.columns:
        _set_column(dfN, "rownum", "-" + dfN["rownum"].astype(str))
    df = pd.concat([dfP, dfN], ignore_index=True)
    df = _to_numeric(df)
    for c in ("buy_volume", "sell_volume", "total", "volume"):
        if c in df.columns:
            _set_column(df, c, (df[c] / 1000).astype(float))
    for c in ("buy_amount", "sell_amount", "amount"):
        if c in df.columns:
            _set_column(df, c, (df[c] / 1000000).astype(float))
    df = df.rename(columns=_TOP15_SUM_RENAME)
    return _select_present(df, list(_TOP15_SUM_RENAME.values()))


# ---------------------------------------------------------------------------
# Quote tables fetched by POST
# ---------------------------------------------------------------------------

def _block_quotes_post(tableId, df):
    if tableId == "API-02-00020":
        df = _to_numeric(df)
        es = df.index[df["exchange"] == "ES"]
        df.loc[es, ["volume", "sum"]] = df.loc[es, ["volume", "sum"]] / 1000
        _set_column(df, "sum", df["sum"].astype(float))
        df = df.rename(columns={"sum": "amount"})
        return df[["date", "symbol", "exchange", "open", "high", "low", "close", "previousClose", "volume",
                   "avgPrice", "amount"]]
    if tableId == "API-02-00003":
        df = df.copy()
        _set_column(df, ["漲停價", "跌停價", "平盤價"], df["bullBearRefPx"].str.split(",", expand=True))
        _set_column(df, ["最高價", "最低價"], df["dayHighLow"].str.split(",", expand=True))
        _set_column(df, ["成交價", "成交量", "總量", "開盤價", "datetime", "買1價", "賣1價", "買1量", "賣1量"],
                    df["match"].str.split(",", expand=True))
        df = df.rename(columns={"symbol": "股票代號", "exchange": "交易所"})
        df = df[["股票代號", "交易所", "平盤價", "漲停價", "跌停價", "datetime", "開盤價", "最高價", "最低價",
                 "成交價", "成交量", "總量", "買1量", "買1價", "賣1價", "賣1量"]].copy()
        es = df.index[df["交易所"] == "ES"]
        volumes = ["成交量", "總量", "買1量", "賣1量"]
        for c in volumes:
            _set_column(df, c, pd.to_numeric(df[c], errors="coerce"))
        _set_column(df, volumes, df[volumes].fillna(0).astype("float64"))
        df.loc[es, volumes] = df.loc[es, volumes] / 1000
        return _to_numeric(df)
    if tableId == "API-11-00001" or tableId == "API-02-00023":
        return _to_numeric(df)
    if tableId == "API-09-00004":
        df = _to_numeric(df)
        return df[["symbol", "datetime", "volume"]]
    return df


# ---------------------------------------------------------------------------
# Column renames by table id
# ---------------------------------------------------------------------------

_BAR_QUOTE_MAP = {
    "date": "日期", "open": "開盤價", "high": "最高價", "low": "最低價", "close": "收盤價",
    "volume": "成交量(張)", "daySum": "日成交金額(千)", "dayVolume": "日成交量(張)", "avgPrice": "日平均價",
    "ma": "MA3", "ma5": "MA5", "symbol": "股票代號", "exchange": "交易所", "previousClose": "平盤價",
    "amount": "成交金額(千)",
}
_FUTURES_BAR_MAP = {
    "open": "開盤價", "high": "最高價", "low": "最低價", "close": "收盤價", "symbol": "代號",
    "volume": "成交量", "settlement": "結算年月", "contract_month": "合約月份",
}
_PRICE_VOLUME_MAP = {"price": "價格", "volume": "成交量", "date": "日期", "type": "類型", "symbol": "股票代號"}
_INSIDE_OUTSIDE_MAP = {"exchange": "交易所", "symbol": "股票代號", "sell": "内盤", "buy": "外盤", "volume": "成交量(張)"}
_TICK_MAP = {"dt": "datetime"}
for _k in range(1, 6):
    _TICK_MAP["bid_P%d" % _k] = "買_%d價" % _k
    _TICK_MAP["bid_V%d" % _k] = "買_%d量" % _k
    _TICK_MAP["ask_P%d" % _k] = "賣_%d價" % _k
    _TICK_MAP["ask_V%d" % _k] = "賣_%d量" % _k
del _k


def _build_column_rename_map():
    m = {
        "API-06-00023": {"group": "分級", "count": "家數"},
        "BU25-15023b": {"上市上櫃": "市場"},
        "API-06-00024": {"type": "分級", "symbol": "股票列表"},
    }
    for t in ("API-02-00006", "API-02-00007", "API-02-00008", "API-02-00009", "API-02-00010", "API-02-00011",
              "API-02-00020", "API-02-00027", "API-11-00002", "API-11-00003", "API-11-00007", "API-11-00008"):
        m[t] = dict(_BAR_QUOTE_MAP)
    for t in ("fut_d", "fut_n"):
        m[t] = dict(_FUTURES_BAR_MAP)
    for t in ("API-06-00016", "API-06-00017"):
        m[t] = dict(_PRICE_VOLUME_MAP)
    for t in ("API-02-00023", "API-09-00004", "API-02-00024"):
        m[t] = dict(_INSIDE_OUTSIDE_MAP)
    m["API-02-00002"] = {"symbol": "股票代號", "value": "成交量/成交筆數"}
    m["API-06-00020"] = {"symbol": "股票代號", "name": "股票名稱", "sector": "指數彙編分類"}
    m["API-12-00002"] = {"broker_id": "分點代號", "broker_name": "分點名稱"}
    m["API-11-00001"] = {"symbol": "股票代號", "close": "成交價"}
    for t in ("API-02-00005", "API-02-00025", "API-02-00029"):
        m[t] = dict(_TICK_MAP)
    m["BU25-15029b"] = {"稅後權益報酬率(%)": "ROE-稅後權益報酬率(%)", "稅後資產報酬率(%)": "ROA-稅後資產報酬率(%)"}
    m["API-02-00014"] = {"dt": "datetime"}
    m["API-06-00022"] = {"symbol": "股票代號", "rate": "周轉率%"}
    m["API-06-00026"] = {"exchange": "交易所", "symbol": "股票代號", "buy": "買進張數", "buyAmount": "買進金額",
                         "sell": "賣出張數", "sellAmount": "賣出金額", "date": "日期"}
    return m


_COLUMN_RENAME_MAP = _build_column_rename_map()

FILTER_MAP = {
    "BU1-10023a": ("日期", "2012"),
    "BU1-10024a": ("日期", "2012"),
    "BU1-12183a": ("日期", "2012"),
    "BU1-12184a": ("日期", "2012"),
    "BU1-12181a": ("日期", "2014-12"),
    "BU1-12179a": ("日期", "2014-12"),
    "API-06-00017": ("日期", "2023-10-14"),
    "BU25-15026a": ("年季", "2015"),
    "BU1-10038a": ("年季", "2015"),
    "BU1-10011a": ("年度", "2012"),
    "BU25-15028a": ("年度", "2012"),
    "BU25-15031a": ("年度", "2012"),
    "BU25-15027a": ("年月", "2012"),
    "BU25-14681a": ("__last_row__", None),
}

_LOTS_RENAME_10030 = {
    "外資買賣超(千股)": "外資買賣超(張)", "投信買賣超(千股)": "投信買賣超(張)", "自營買賣超(千股)": "自營買賣超(張)",
    "主力買賣超(千股)": "主力買賣超(張)", "三大法人買賣超合計(千股)": "三大法人買賣超合計(張)",
    "自營避險買賣超(千股)": "自營避險買賣超(張)",
}
_LOTS_RENAME_10002 = {
    "外資買賣超(千股)": "外資買賣超(張)", "投信買賣超(千股)": "投信買賣超(張)", "自營買賣超(千股)": "自營買賣超(張)",
    "自營自行買賣超(千股)": "自營自行買賣超(張)", "三大法人買賣超合計(千股)": "三大法人買賣超合計(張)",
    "自營避險買賣超(千股)": "自營避險買賣超(張)",
}


def _common_phases(tableId, df, base_url, headers):
    rename_map = _COLUMN_RENAME_MAP
    if tableId in rename_map:
        df = df.rename(columns=rename_map[tableId])
    if tableId == "BU1-10002a":
        df = df.drop(columns="主力買張(張數)", errors="ignore")
    if tableId == "API-02-00023":
        df = df.drop(columns="交易所", errors="ignore")
    if tableId in FILTER_MAP:
        col, val = FILTER_MAP[tableId]
        if col == "__last_row__":
            # An empty answer stays an empty frame with its columns.
            df = df.iloc[-1:].reset_index(drop=True)
        else:
            df = df[df[col] >= val].reset_index(drop=True)
    if tableId == "BU25-14371b":
        df = df.dropna(subset=["券資比"]).reset_index(drop=True)
    if tableId == "BU1-12181a" or tableId == "BU1-12179a":
        df = df.copy()
        _set_column(df, "成交量", df["成交量"].fillna(0))
        _set_column(df, "收盤價", df["收盤價"].ffill())
        for c in ("開盤價", "最高價", "最低價"):
            _set_column(df, c, df[c].fillna(df["收盤價"]))
    if tableId in table_ids:
        codes = get_symbol_list(base_url, headers)
        df = df[df["股票代號"].isin(codes)].reset_index(drop=True)
    columns = getattr(df, "columns", ())  # the dispatcher answers None for a table it does not serve
    if "漲幅(%)" in columns:
        df = df.rename(columns={"漲幅(%)": "漲跌幅(%)"})
    if "外資買賣超(千股)" in columns:
        if tableId == "BU1-10030b":
            df = df.rename(columns=_LOTS_RENAME_10030)
        elif tableId == "BU1-10002a":
            df = df.rename(columns=_LOTS_RENAME_10002)
    return df


# ---------------------------------------------------------------------------
# Multi-stock multi-period request
# ---------------------------------------------------------------------------

class AuthenticationRefused(PermissionError):
    """The market-data service refused the application credential."""


def _report_settings():
    names = ("twdata_auth_url", "twdata_report_base_url", "twdata_appId", "twdata_appSecret", "twdata_uid")
    values = [_kit_setting(n, "") for n in names]
    missing = [n for n, v in zip(names, values) if not v]
    if missing:
        raise RuntimeError("多股多期: settings not configured: " + ", ".join(missing) + " ("
                           + _kit_settings_origin()[1] + ")")
    return values


_MULTI_TABLE = "多股多期"


def _multi_stock_items(data):
    """(symbols, frames) of the items of a period reply that carry a table;
    a reply of another shape raises ReplyShapeError."""
    if not isinstance(data, list):
        raise ReplyShapeError("no list of items but " + _reply_kind(data), _MULTI_TABLE)
    keys, dfs = [], []
    for item in data:
        if item is None:
            continue
        if not isinstance(item, dict):
            raise ReplyShapeError("an item is " + _reply_kind(item), _MULTI_TABLE)
        if item.get("data") is None:
            continue
        if "symbol" not in item:
            raise ReplyShapeError("an item with data has no symbol", _MULTI_TABLE)
        dfs.append(_envelope_frame(item["data"], _MULTI_TABLE))
        keys.append(item["symbol"])
    return keys, dfs


def _multi_stock_multi_period(args):
    # Both requests carry a secret (the application secret, then the token):
    # neither follows a redirect, and each ends within the module's time-out.
    auth_url, report_base_url, app_id, app_secret, uid = _report_settings()
    _register_secret(app_secret)
    auth_data = {"appId": app_id, "appSecret": app_secret, "uid": uid}
    hdrs = {"Content-Type": "application/json"}
    resp = _http_request("POST", auth_url, _REMOTE_TIMEOUT, data=_json.dumps(auth_data), headers=hdrs,
                         verify=True)
    if resp.status_code >= 300:
        raise AuthenticationRefused("多股多期: authentication refused by the market-data service (HTTP %d)"
                                    % resp.status_code)
    reply = resp.json()
    token = reply.get("token") if isinstance(reply, dict) else None
    if not token or not isinstance(token, str):
        raise AuthenticationRefused("多股多期: the authentication reply carries no token")
    try:
        hdrs["Authorization"] = _bearer_value(token)
    except ValueError:
        raise AuthenticationRefused("多股多期: the authentication reply carries no token that can be sent in a "
                                    "header") from None
    payload = {"columns": ",".join(args[1:]), "tableId": args[0]}
    resp = _http_request("POST", report_base_url + "/api/data/period", _REMOTE_TIMEOUT, headers=hdrs,
                         params=payload, verify=True)
    if resp.status_code >= 300:
        raise requests.HTTPError("多股多期: the report service answered HTTP %d" % resp.status_code,
                                 response=resp)
    keys, dfs = _multi_stock_items(resp.json())
    if not dfs:
        return pd.DataFrame(columns=["Symbol", "level_1"] + list(args[1:]))
    return pd.concat(dfs, keys=keys, names=["Symbol"]).reset_index(drop=False)


# ---------------------------------------------------------------------------
# One-minute history before a date
# ---------------------------------------------------------------------------

_MINUTE_BAR_COLUMNS = ["日期", "hhmm", "開盤價", "最高價", "最低價", "收盤價", "成交量(張)", "datetime"]


def _five_day_window(base_url, headers, args):
    """(symbol, start, end) of the five trading days up to the end date, or None
    when the calendar has no trading day on or before it."""
    if len(args) < 2:
        raise ValueError("required: 'symbol', 'endDate'")
    symbol = args[0]
    endDate = args[1]
    _check_str(symbol, "symbol")
    _check_str(endDate, "endDate")
    calendar = _get("日K/技術指標/價量資料-單檔股票多個區間", base_url, headers, "Y9999")
    trade_dates = calendar["日期"]
    dates = trade_dates[trade_dates <= endDate].iloc[-5:]
    if len(dates) == 0:
        return None
    return (symbol, dates.iloc[0].strftime("%Y%m%d"), dates.iloc[-1].strftime("%Y%m%d"))


# ---------------------------------------------------------------------------
# Entry
# ---------------------------------------------------------------------------

def _store(tableId, key, df, args):
    cache = _cache
    if cache is None:
        return
    if tableId in need_cash:
        wanted = True
    elif tableId == "API-02-00027":
        wanted = len(args) > 0 and _minute_bar_storable(args[-1])
    else:
        wanted = False
    if not wanted:
        return
    try:
        cache.set(key, df, expire=_seconds_until_next_update(tableId))
    except Exception as exc:
        log.warning("Cache store failed for table: %s, error: %r", tableId, exc)
    else:
        _print_masked(_STORED_NOTE)


def _reshape(tableId, df, args, base_url, headers):
    """The table's own reshaping of the fetched reply.  Returns (frame,
    finished); a finished frame is answered as it is, without the common
    phases and without being stored."""
    if tableId in NO_ARGS:
        df = _block_no_args(tableId, df)
    if tableId in SPECIAL_NO_ARGS:
        df = _block_special_no_args(tableId, df, base_url, headers)
    if tableId in ONE_ARG_SYMBOL:
        df = _block_one_symbol(tableId, df)
    if tableId in SPECIAL_ONE_ARG_SYMBOL:
        df, finished = _block_special_one_symbol(tableId, df, args)
        if finished:
            return df, True
    if tableId in ONE_ARG_DATE:
        df = _block_one_date(tableId, df)
    if tableId in ONE_ARG_MINUTES:
        df = _block_one_minutes(df)
    if tableId in ONE_ARG_SYMBOL_POST:
        df = _block_quotes_post(tableId, df)
    if tableId in TWO_ARG_SYMBOL_DATES or tableId in TWO_ARG_SYMBOL_MINUTES:
        df = _block_two_args(df)
    if tableId == "API-12-00003":
        df = _block_broker_daily(df)
    if tableId == "BU1-12189a":
        df = _block_chip(df)
    if tableId == "E4-13028b":
        df = _block_futures_info(df)
    if tableId == "API-06-00029" or tableId == "API-06-00030":
        df = _to_numeric(df)
    if tableId == "BU25-14683a":
        df = _to_numeric(_sorted_by(df, "股票代號"))
    if tableId in ("BU25-304988a", "BU25-304989a", "BU25-304990a"):
        df = _to_numeric(df.drop(columns="名稱", errors="ignore"))
    if tableId in ("BU1-10025a", "BU1-10026a", "BU1-10027a"):
        df = _to_numeric(df.drop(columns="名稱", errors="ignore"))
    if tableId == "API-12-00005":
        if df.empty:
            return df, True
        df = _block_top10(df)
    if tableId == "API-06-00020":
        df = _to_numeric(_sorted_by(df, "symbol"))
    if tableId == "API-12-00004":
        if "buyTop15" not in df.columns:
            return df, True
        df = _block_top15(df)
    if tableId == "BU1-10006a":
        df = _to_numeric(df)
    if tableId == "API-02-00007":
        df = _block_minutes_before(df, args)
    if tableId == "API-02-00027":
        df = _block_one_minute_bars(df)
    if tableId == "fut_d":
        df = _block_futures_bars(df, False)
    if tableId == "fut_n":
        df = _block_futures_bars(df, True)
    if tableId == "API-06-00017":
        df = _block_price_volume_history(df, args)
    if tableId == "API-12-00001":
        df = _block_top15_sum(df)
        if df is None:
            return pd.DataFrame(), True

    return df, False


def _get(table, base_url, headers, *args):
    """Fetch one Taiwan data item by its data-item name as a data frame.

    table     the data-item name, such as "日K/技術指標/價量資料-單檔股票多個區間"
              (the session object's _get_table() lists those of the level).
    base_url  the session object's base_url.
    headers   the request headers: {"Authorization": "Bearer " + auth.token}.
    args      the table's own arguments (a symbol, a date, a count, ...).

    Returns a pandas DataFrame, from the disk cache until the table's next
    scheduled refresh, else from the service.  Wrong arguments raise
    TypeError or ValueError before any request; a reply of the wrong shape
    raises ReplyShapeError naming the table."""
    if isinstance(table, str) and table == "多股多期":
        return _multi_stock_multi_period(args)
    if isinstance(table, str) and table == "取得歷史1分K(指定日期前5天)":
        window = _five_day_window(base_url, headers, args)
        if window is None:
            return pd.DataFrame(columns=_MINUTE_BAR_COLUMNS)
        tableId = "API-02-00027"
        args = window
    else:
        tableId = tw_table_ids.get(table)

    key = (tableId,) + tuple(args)
    cache = _cache
    df = None
    if cache is not None:
        try:
            df = cache.get(key)
        except Exception:
            df = None
        if df is not None:
            return df

    log.info("Fetching table: %s, args: %s", table, args)
    df = _get_basic(tableId, base_url, headers, *args)

    try:
        df, finished = _reshape(tableId, df, args, base_url, headers)
        if finished:
            return df
        df = _common_phases(tableId, df, base_url, headers)
    except ReplyShapeError:
        raise
    except (KeyError, IndexError, TypeError, AttributeError, ValueError) as e:
        # a reply that parsed but lacks the members or columns this table is
        # built from, or holds them in another form: the service's fault,
        # reported as such, never stored
        raise ReplyShapeError("%s: %s" % (type(e).__name__, e), tableId) from e
    _store(tableId, key, df, args)
    return df
