"""Quote records, k-bar and contract records and the enumerations of the
quote-data package, gathered in the namespace `QuoteData`.

Records are built without arguments and take any attribute the decoders
assign; the listed fields start at their defaults (`exchange` and `symbol`
None).  Contracts are built with the symbol.
"""
import enum
import math


def _total(values):
    """Sum of the numbers among `values`."""
    try:
        return sum(values)
    except TypeError:
        return sum(v for v in values if isinstance(v, (int, float)))


class _Record:
    """Base of the stream records: fields with defaults, free assignment."""
    _SCALARS = {
        "exchange": None, "symbol": None, "datetime": None, "delay_time": 0.0,
        "open": 0.0, "high": 0.0, "low": 0.0, "close": 0.0,
        "volume": 0, "total_volume": 0, "total_amount": 0.0, "total_qty": 0, "total_count": 0, "index_value": 0.0,
        "simtrade": False, "odd_lot": False, "suspend": False, "chg_type": 0,
        "ref_price": 0.0, "bull_price": 0.0, "bear_price": 0.0,
        "_ref_price": 0.0, "_bull_price": 0.0, "_bear_price": 0.0,
        "price_chg": 0.0, "pct_chg": 0.0,
        "best_bid_price": 0.0, "best_bid_volume": 0, "best_ask_price": 0.0, "best_ask_volume": 0,
        "depth_buy": 0, "depth_sell": 0,
        "status_remarks": None, "raise_fall_remarks": None,
    }
    _LISTS = ("bid_prices", "bid_volumes", "ask_prices", "ask_volumes", "depth_buy_list", "depth_sell_list")

    def __init__(self):
        d = self.__dict__
        d.update(self._SCALARS)
        for name in self._LISTS:
            d[name] = []

    def _reference(self):
        ref = self.ref_price or self._ref_price
        return float(ref or 0.0)

    def _caculate_Tick(self):
        """Change and percentage change of the last price against the
        reference price; without a reference (a record whose message gives
        the changes itself) both are left as they are."""
        ref = self._reference()
        close = self.close
        if not isinstance(close, (int, float)) or isinstance(close, bool):
            return
        if ref and not math.isnan(ref):
            self.price_chg = float(close) - ref
            self.pct_chg = self.price_chg / ref * 100.0

    def _caculate_BidAsk(self):
        """Best prices and volumes and the depth totals of the order book."""
        bids, asks = self.bid_prices or [], self.ask_prices or []
        bvol, avol = self.bid_volumes or [], self.ask_volumes or []
        self.best_bid_price = bids[0] if bids else 0.0
        self.best_ask_price = asks[0] if asks else 0.0
        self.best_bid_volume = bvol[0] if bvol else 0
        self.best_ask_volume = avol[0] if avol else 0
        self.depth_buy = _total(bvol)
        self.depth_sell = _total(avol)

    def _caculate(self):
        """Complete a version-1 record: trade-derived and book-derived fields."""
        self._caculate_Tick()
        self._caculate_BidAsk()

    def __repr__(self):
        shown = ", ".join("%s=%r" % (k, v) for k, v in self.__dict__.items() if not k.startswith("_"))
        return "%s(%s)" % (type(self).__name__, shown)


class _KBar:
    _FIELDS = {"exchange": None, "symbol": None, "timeframe": None, "datetime": None,
               "open": 0.0, "high": 0.0, "low": 0.0, "close": 0.0, "volume": 0,
               "avg_price": 0.0, "average": 0.0, "total_amount": 0.0}

    def __init__(self):
        self.__dict__.update(self._FIELDS)

    def __repr__(self):
        return "%s(%s)" % (type(self).__name__, ", ".join("%s=%r" % kv for kv in self.__dict__.items()))


class _Contract:
    _FIELDS = {}

    def __init__(self, symbol):
        self.__dict__.update(self._FIELDS)
        self.symbol = symbol

    def __repr__(self):
        return "%s(%s)" % (type(self).__name__, ", ".join("%s=%r" % kv for kv in self.__dict__.items()))


def _record_class(name, base=_Record):
    return type(name, (base,), {"__module__": __name__, "__qualname__": "QuoteData." + name})


_RECORD_NAMES = (
    "Tick_Stock_v0", "Tick_Stock_v1", "BidAsk_Stock_v0", "BidAsk_Stock_v1", "All_Stock_v0", "All_Stock_v1",
    "Index_Stock_v0",
    "Tick_Future_v0", "Tick_Future_v1", "BidAsk_Future_v0", "BidAsk_Future_v1", "All_Future_v0", "All_Future_v1",
    "Tick_USStock_v0", "Tick_USStock_v1", "BidAsk_USStock_v0", "All_USStock_v0", "All_USStock_v1",
)
_KBAR_NAMES = ("KBar_Stock_v0", "KBar_Future_v0", "KBar_USStock_v0")


class QuoteData:
    """Namespace of the quote-data enumerations and record classes."""

    class MarketType(enum.Enum):
        TWStock = "TWStock"
        TWStockOdd = "TWStockOdd"
        TWFuture = "TWFuture"
        USStock = "USStock"

    class QuoteType(enum.Enum):
        qtTick = "qtTick"
        qtBidAsk = "qtBidAsk"
        qtAll = "qtAll"
        qtIndex = "qtIndex"
        qtKBar = "qtKBar"

    class QuoteVersion(enum.Enum):
        v0 = "v0"
        v1 = "v1"

    class TWStockContract(_Contract):
        _FIELDS = {"name": None, "update_date": None, "exchange": None, "category": None,
                   "limit_up": 0.0, "limit_down": 0.0, "reference": 0.0,
                   "margin_trading_balance": 0.0, "short_selling_balance": 0.0, "day_trade": "No"}

    class USStockContract(_Contract):
        _FIELDS = {"name": None, "name_tw": None, "name_cn": None,
                   "category": None, "category_tw": None, "category_cn": None,
                   "sub_category": None, "sub_category_tw": None, "sub_category_cn": None,
                   "is_etf": None, "market_cap": 0.0, "outstanding_shares": 0.0,
                   "employees": 0, "shareholders": 0,
                   "business_overview": None, "business_overview_tw": None, "business_overview_cn": None,
                   "industry_position": None, "industry_position_tw": None, "industry_position_cn": None}

    class TWFutureContract(_Contract):
        _FIELDS = {"underlying_symbol": None, "underlying_name": None, "name": None,
                   "settlement_margin": 0.0, "maintenance_margin": 0.0, "initial_margin": 0.0}


for _name in _RECORD_NAMES:
    setattr(QuoteData, _name, _record_class(_name))
for _name in _KBAR_NAMES:
    setattr(QuoteData, _name, _record_class(_name, _KBar))
del _name

RECORD_CLASS_NAMES = _RECORD_NAMES + _KBAR_NAMES
CONTRACT_CLASS_NAMES = ("TWStockContract", "USStockContract", "TWFutureContract")

_TW_EXCHANGES = {
    "TSE": "TWSE", "TWSE": "TWSE", "上市": "TWSE", "1": "TWSE",
    "OTC": "TPEx", "TPEX": "TPEx", "上櫃": "TPEx", "2": "TPEx",
    "ROTC": "ESB", "ESB": "ESB", "興櫃": "ESB", "3": "ESB",
}


def convert_tw_stock_exchange_from_code(code):
    """Exchange name of a Taiwan stock from the table's exchange code
    ("TWSE", "TPEx" or "ESB"); an unknown code comes back as its text, a
    missing one (None, NaN, empty) as the empty text."""
    if code is None or (isinstance(code, float) and math.isnan(code)):
        return ""
    text = str(code).strip()
    if isinstance(code, float) and code.is_integer():
        text = str(int(code))
    return _TW_EXCHANGES.get(text.upper(), _TW_EXCHANGES.get(text, text))
