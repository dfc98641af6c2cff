# Stream messages: the streaming clients' message handlers and processors.
# quote.pyx binds each _impl_<Client>_<name> as the member <Client>.<name>.
#
# A handler finds (or creates, stores and announces) the symbol's record in
# its facade's cache, stamps the delay since the message's arrival, has the
# client's processor of that kind fill the record, lets some version-1
# records complete themselves and hands the record to the facade's delivery.
# Index messages get a fresh record each.
#
# Processors fill the record they are given by plain attribute assignment and
# catch nothing: a malformed message raises the interpreter's own error out of
# the handler (the streaming base logs it and goes on), leaving the fields
# written before the failing step, with no delivery.
#
# Message reads: a key is "present" when the mapping holds it (a null value
# counts as present).  Plain dicts are read directly; other mappings through
# their membership test and get.

cdef object _ABSENT = object()


cdef inline object _present(object data, str key):
    """The message's value under `key`, or _ABSENT when it lacks the key."""
    if type(data) is dict:
        return (<dict>data).get(key, _ABSENT)
    if key in data:
        return data.get(key)
    return _ABSENT


cdef inline object _value(object data, str key):
    """The message's value under `key`, None when it lacks the key."""
    if type(data) is dict:
        return (<dict>data).get(key)
    return data.get(key)


cdef inline object _value_or(object data, str key, object default):
    """The message's value under `key`, `default` when it lacks the key."""
    if type(data) is dict:
        return (<dict>data).get(key, default)
    return data.get(key, default)


cdef inline object _item(object data, str key):
    """The message's value under `key`, or _ABSENT (membership, then by key)."""
    if type(data) is dict:
        return (<dict>data).get(key, _ABSENT)
    if key in data:
        return data[key]
    return _ABSENT


cdef inline object _cut(object text):
    """A time text without its last three characters (unparsed)."""
    return text[:-3]


cdef inline object _flag_bits(object remarks, int shift, int mask):
    """(int(remarks) >> shift) & mask, or 0 for a negative value."""
    cdef object value = int(remarks)
    if value < 0:
        return 0
    return (value >> shift) & mask


cdef inline void _first_exchange_symbol(object rec, object data, object sub_exchange,
                                        object sub_symbol) except *:
    """Taiwan stock records: exchange and symbol (with the odd-lot flag) are
    decided by the first message that finds them unset, and kept."""
    cdef object value
    if rec.exchange is None:
        value = _present(data, "exchange")
        rec.exchange = sub_exchange if value is _ABSENT else value
    if rec.symbol is None:
        value = _present(data, "symbol")
        rec.symbol = sub_symbol if value is _ABSENT else value
        rec.odd_lot = "Odd" in rec.symbol


cdef inline void _refresh_exchange(object rec, object data, object sub_exchange) except *:
    """Taiwan futures records: the exchange follows every message that gives
    one; the subscription's exchange stands in while there is none."""
    cdef object value = _value(data, "exchange")
    if value is not None:
        rec.exchange = value
    if rec.exchange is None:
        rec.exchange = sub_exchange


# ---- combined fields ------------------------------------------------------
# A combined value is one text of fields separated by ","; the fields are
# read by position exactly as from the text split at every "," (a missing
# position is an IndexError, a field that float() or int() refuses the
# interpreter's own error).  The first ten fields are located in place and
# plain decimal fields converted without building the split list; any other
# field goes through float() or int() itself.

from cpython.object cimport PyObject

cdef extern from "Python.h":
    double PyOS_string_to_double(const char *s, char **endptr, PyObject *overflow_exception) except? -1.0

cdef enum:
    _MAX_FIELDS = 10
    _FAST_FIELD = 24        # longest field converted in place

cdef struct _Fields:
    Py_ssize_t n            # fields found, at most _MAX_FIELDS
    Py_ssize_t start[10]
    Py_ssize_t end[10]


cdef str _scan(object text, _Fields* f):
    """Locate the first ten fields of `text`; returns the text scanned.  A
    value that is not a text is split by its own split(",") (None and
    numbers have none: AttributeError)."""
    cdef str s
    if type(text) is str:
        s = <str>text
    else:
        s = ",".join(text.split(","))
    cdef Py_ssize_t i = 0, k = 0, begin = 0
    cdef Py_UCS4 ch
    for ch in s:
        if ch == u",":
            f.start[k] = begin
            f.end[k] = i
            k += 1
            begin = i + 1
            if k == _MAX_FIELDS:
                break
        i += 1
    if k < _MAX_FIELDS:
        f.start[k] = begin
        f.end[k] = len(s)
        k += 1
    f.n = k
    return s


cdef inline void _check_position(_Fields* f, Py_ssize_t k) except *:
    if k >= f.n:
        raise IndexError("list index out of range")


cdef double _float_at(str s, _Fields* f, Py_ssize_t k) except? -1.0:
    """float() of field `k`."""
    _check_position(f, k)
    cdef Py_ssize_t a = f.start[k], b = f.end[k], i
    cdef char buf[_FAST_FIELD + 1]
    cdef char* stop
    cdef Py_UCS4 ch
    cdef int digits = 0
    cdef bint dot = False
    if 0 < b - a <= _FAST_FIELD:
        for i in range(a, b):
            ch = s[i]
            if u"0" <= ch <= u"9":
                digits += 1
            elif ch == u"." and not dot:
                dot = True
            elif not ((ch == u"-" or ch == u"+") and i == a):
                digits = 0
                break
            buf[i - a] = <char>ch
        if digits:
            buf[b - a] = 0
            value = PyOS_string_to_double(buf, &stop, NULL)
            if stop == buf + (b - a):
                return value
    return float(s[a:b])


cdef object _int_at(str s, _Fields* f, Py_ssize_t k):
    """int() of field `k` (base 10)."""
    _check_position(f, k)
    cdef Py_ssize_t a = f.start[k], b = f.end[k], i = f.start[k]
    cdef long long value = 0
    cdef bint negative = False
    cdef Py_UCS4 ch
    if 0 < b - a <= 18:
        ch = s[i]
        if ch == u"-" or ch == u"+":
            negative = ch == u"-"
            i += 1
        if i < b:
            while i < b:
                ch = s[i]
                if not (u"0" <= ch <= u"9"):
                    break
                value = value * 10 + (<long long>ch - 48)
                i += 1
            if i == b:
                return -value if negative else value
    return int(s[a:b])


cdef inline str _text_at(str s, _Fields* f, Py_ssize_t k):
    _check_position(f, k)
    return s[f.start[k]:f.end[k]]


cdef void _depth(object rec, object text, bint buy) except *:
    """Five levels of one side of the order book: price and volume
    alternating, best first; each list is built whole before it is set."""
    cdef _Fields f
    cdef str s = _scan(text, &f)
    cdef list prices = [_float_at(s, &f, 0), _float_at(s, &f, 2), _float_at(s, &f, 4),
                        _float_at(s, &f, 6), _float_at(s, &f, 8)]
    if buy:
        rec.bid_prices = prices
    else:
        rec.ask_prices = prices
    cdef list volumes = [_int_at(s, &f, 1), _int_at(s, &f, 3), _int_at(s, &f, 5),
                         _int_at(s, &f, 7), _int_at(s, &f, 9)]
    if buy:
        rec.bid_volumes = volumes
    else:
        rec.ask_volumes = volumes


cdef void _both_depths(object rec, object data) except *:
    """Taiwan futures: both depth texts are read and split before either side
    is built."""
    cdef _Fields fb, fs
    cdef object buy = _value(data, "depthBuy")
    cdef object sell = _value(data, "depthSell")
    cdef str b = _scan(buy, &fb)
    cdef str s = _scan(sell, &fs)
    rec.bid_prices = [_float_at(b, &fb, 0), _float_at(b, &fb, 2), _float_at(b, &fb, 4),
                      _float_at(b, &fb, 6), _float_at(b, &fb, 8)]
    rec.bid_volumes = [_int_at(b, &fb, 1), _int_at(b, &fb, 3), _int_at(b, &fb, 5),
                       _int_at(b, &fb, 7), _int_at(b, &fb, 9)]
    rec.ask_prices = [_float_at(s, &fs, 0), _float_at(s, &fs, 2), _float_at(s, &fs, 4),
                      _float_at(s, &fs, 6), _float_at(s, &fs, 8)]
    rec.ask_volumes = [_int_at(s, &fs, 1), _int_at(s, &fs, 3), _int_at(s, &fs, 5),
                       _int_at(s, &fs, 7), _int_at(s, &fs, 9)]


cdef void _match(object rec, object text, bint float_total, bint with_time) except *:
    """The last trade: close, volume, total volume, open and (trade messages)
    the time, by position; the total volume is a float for Taiwan stocks."""
    cdef _Fields f
    cdef str s = _scan(text, &f)
    rec.close = _float_at(s, &f, 0)
    rec.volume = _int_at(s, &f, 1)
    rec.total_volume = _float_at(s, &f, 2) if float_total else _int_at(s, &f, 2)
    rec.open = _float_at(s, &f, 3)
    if with_time:
        rec.datetime = _text_at(s, &f, 4)


cdef void _day_high_low(object rec, object text) except *:
    cdef _Fields f
    cdef str s = _scan(text, &f)
    rec.high = _float_at(s, &f, 0)
    rec.low = _float_at(s, &f, 1)


cdef tuple _reference_prices(object text):
    """(bull, bear, ref) of a "bullBearRefPx" text, all converted first."""
    cdef _Fields f
    cdef str s = _scan(text, &f)
    return (_float_at(s, &f, 0), _float_at(s, &f, 1), _float_at(s, &f, 2))


cdef void _index_fields(object rec, object text) except *:
    """Index value, total quantity, count and amount, and the time."""
    cdef _Fields f
    cdef str s = _scan(text, &f)
    rec.index_value = _float_at(s, &f, 0)
    rec.total_qty = _int_at(s, &f, 1)
    rec.total_count = _int_at(s, &f, 2)
    rec.total_amount = _int_at(s, &f, 3)
    rec.datetime = _text_at(s, &f, 4)

# ---- end of combined fields --------------------------------------------------


cdef inline object _change_type(object remarks, object close, object bull, object bear, object ref):
    """Change type of the match price `close`: from bits 6 and 7 of the rise
    and fall remarks when they are given (0 or more), else from the prices.
    None means: leave the record's change type as it is."""
    cdef object status
    if remarks is not _ABSENT:
        status = int(remarks)
        if status >= 0:
            status = (status >> 6) & 3
            if status == 0:
                if close > ref:
                    return 2
                if close < ref:
                    return 4
                return 3
            if status == 1:
                return 5
            if status == 2:
                return 1
            return None
    if close > ref:
        return 1 if close == bull else 2
    if close < ref:
        return 5 if close == bear else 4
    return 3


cdef inline object _record_for(object cache, object record_class, object facade, object sub_quote,
                               object sub_exchange, object sub_symbol, bint reference_prices=False):
    """The cached record of `sub_symbol`, or a new one, stored and announced
    (the subscribed event fires once per record, before it is filled).  With
    `reference_prices` a new record starts with the three reference prices
    at 0.0, so that they are read back only as this module wrote them."""
    cdef object rec
    if type(cache) is dict:
        rec = (<dict>cache).get(sub_symbol)
    else:
        rec = cache.get(sub_symbol)
    if rec is None:
        rec = record_class()
        if reference_prices:
            rec._bull_price = 0.0
            rec._bear_price = 0.0
            rec._ref_price = 0.0
        cache[sub_symbol] = rec
        facade._trigger_subscribed_event_cb(sub_quote, sub_exchange, sub_symbol)
    return rec


# ---- handlers ------------------------------------------------------------
# Trade and order-book handlers call the processor once with the message;
# quote handlers once per message of the batch, all into the same record.

def _impl_TWStockMarketDataClient__on_kiv5_trade_stock_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.tick_v0_records, QuoteData.Tick_Stock_v0, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_trade_stock_v0(rec, sub_exchange, sub_symbol, data)
    FBase.facade_callback(QuoteDataFacade, "Tick_Stock_v0", rec, facade._on_cb_Tick_v0)


def _impl_TWStockMarketDataClient__on_kiv5_trade_stock_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.tick_v1_records, QuoteData.Tick_Stock_v1, facade, sub_quote, sub_exchange, sub_symbol,
                      True)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_trade_stock_v1(rec, sub_exchange, sub_symbol, data)
    rec._caculate()
    FBase.facade_callback(QuoteDataFacade, "Tick_Stock_v1", rec, facade._on_cb_Tick_v1)


def _impl_TWStockMarketDataClient__on_kiv5_orderbook_stock_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.bidask_v0_records, QuoteData.BidAsk_Stock_v0, facade, sub_quote, sub_exchange,
                      sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_orderbook_stock_v0(rec, sub_exchange, sub_symbol, data)
    FBase.facade_callback(QuoteDataFacade, "BidAsk_Stock_v0", rec, facade._on_cb_BidAsk_v0)


def _impl_TWStockMarketDataClient__on_kiv5_orderbook_stock_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    # The version-1 order book is the version-0 message, completed by the record.
    facade = self._BasicQuote
    rec = _record_for(facade.bidask_v1_records, QuoteData.BidAsk_Stock_v1, facade, sub_quote, sub_exchange,
                      sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_orderbook_stock_v0(rec, sub_exchange, sub_symbol, data)
    rec._caculate()
    FBase.facade_callback(QuoteDataFacade, "BidAsk_Stock_v1", rec, facade._on_cb_BidAsk_v1)


def _impl_TWStockMarketDataClient__on_kiv5_quote_stock_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.all_v0_records, QuoteData.All_Stock_v0, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    process = self._process_kiv5_quote_stock_v0
    for message in data:
        process(rec, sub_exchange, sub_symbol, message)
    FBase.facade_callback(QuoteDataFacade, "All_Stock_v0", rec, facade._on_cb_All_v0)


def _impl_TWStockMarketDataClient__on_kiv5_quote_stock_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.all_v1_records, QuoteData.All_Stock_v1, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    process = self._process_kiv5_quote_stock_v1
    for message in data:
        process(rec, sub_exchange, sub_symbol, message)
    rec._caculate_BidAsk()
    FBase.facade_callback(QuoteDataFacade, "All_Stock_v1", rec, facade._on_cb_All_v1)


def _impl_TWStockMarketDataClient__on_kiv5_index_stock_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    # Every index message is a record of its own: no cache, no subscribed event.
    facade = self._BasicQuote
    rec = QuoteData.Index_Stock_v0()
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_index_stock_v0(rec, sub_exchange, sub_symbol, data)
    FBase.facade_callback(QuoteDataFacade, "Index_Stock_v0", rec, facade._on_cb_Index_v0)


def _impl_TWFutureMarketDataClient__on_kiv5_trade_future_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.tick_v0_records, QuoteData.Tick_Future_v0, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_trade_future_v0(rec, sub_exchange, sub_symbol, data)
    FBase.facade_callback(QuoteDataFacade, "Tick_Future_v0", rec, facade._on_cb_Tick_v0)


def _impl_TWFutureMarketDataClient__on_kiv5_trade_future_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.tick_v1_records, QuoteData.Tick_Future_v1, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_trade_future_v1(rec, sub_exchange, sub_symbol, data)
    FBase.facade_callback(QuoteDataFacade, "Tick_Future_v1", rec, facade._on_cb_Tick_v1)


def _impl_TWFutureMarketDataClient__on_kiv5_orderbook_future_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.bidask_v0_records, QuoteData.BidAsk_Future_v0, facade, sub_quote, sub_exchange,
                      sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_orderbook_future_v0(rec, sub_exchange, sub_symbol, data)
    FBase.facade_callback(QuoteDataFacade, "BidAsk_Future_v0", rec, facade._on_cb_BidAsk_v0)


def _impl_TWFutureMarketDataClient__on_kiv5_orderbook_future_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.bidask_v1_records, QuoteData.BidAsk_Future_v1, facade, sub_quote, sub_exchange,
                      sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_orderbook_future_v1(rec, sub_exchange, sub_symbol, data)
    FBase.facade_callback(QuoteDataFacade, "BidAsk_Future_v1", rec, facade._on_cb_BidAsk_v1)


def _impl_TWFutureMarketDataClient__on_kiv5_quote_future_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.all_v0_records, QuoteData.All_Future_v0, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    process = self._process_kiv5_quote_future_v0
    for message in data:
        process(rec, sub_exchange, sub_symbol, message)
    FBase.facade_callback(QuoteDataFacade, "All_Future_v0", rec, facade._on_cb_All_v0)


def _impl_TWFutureMarketDataClient__on_kiv5_quote_future_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.all_v1_records, QuoteData.All_Future_v1, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    process = self._process_kiv5_quote_future_v1
    for message in data:
        process(rec, sub_exchange, sub_symbol, message)
    FBase.facade_callback(QuoteDataFacade, "All_Future_v1", rec, facade._on_cb_All_v1)


def _impl_USStockMarketDataClient__on_kiv5_trade_USStk_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.tick_v0_records, QuoteData.Tick_USStock_v0, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_trade_USStk_v0(rec, sub_exchange, sub_symbol, data)
    FBase.facade_callback(QuoteDataFacade, "Tick_USStock_v0", rec, facade._on_cb_Tick_v0)


def _impl_USStockMarketDataClient__on_kiv5_trade_USStk_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.tick_v1_records, QuoteData.Tick_USStock_v1, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_trade_USStk_v1(rec, sub_exchange, sub_symbol, data)
    rec._caculate()
    FBase.facade_callback(QuoteDataFacade, "Tick_USStock_v1", rec, facade._on_cb_Tick_v1)


def _impl_USStockMarketDataClient__on_kiv5_orderbook_USStk_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.bidask_v0_records, QuoteData.BidAsk_USStock_v0, facade, sub_quote, sub_exchange,
                      sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    self._process_kiv5_orderbook_USStk_v0(rec, sub_exchange, sub_symbol, data)
    FBase.facade_callback(QuoteDataFacade, "BidAsk_USStock_v0", rec, facade._on_cb_BidAsk_v0)


def _impl_USStockMarketDataClient__on_kiv5_quote_USStk_v0(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.all_v0_records, QuoteData.All_USStock_v0, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    process = self._process_kiv5_quote_USStk_v0
    for message in data:
        process(rec, sub_exchange, sub_symbol, message)
    FBase.facade_callback(QuoteDataFacade, "All_USStock_v0", rec, facade._on_cb_All_v0)


def _impl_USStockMarketDataClient__on_kiv5_quote_USStk_v1(self, sub_quote, sub_exchange, sub_symbol, data, timestamp):
    facade = self._BasicQuote
    rec = _record_for(facade.all_v1_records, QuoteData.All_USStock_v1, facade, sub_quote, sub_exchange, sub_symbol)
    rec.delay_time = time.perf_counter() - timestamp
    process = self._process_kiv5_quote_USStk_v1
    for message in data:
        process(rec, sub_exchange, sub_symbol, message)
    FBase.facade_callback(QuoteDataFacade, "All_USStock_v1", rec, facade._on_cb_All_v1)


# ---- trade messages ------------------------------------------------------

def _impl_TWStockMarketDataClient__process_kiv5_trade_stock_v0(self, tick_data, sub_exchange, sub_symbol, data):
    _first_exchange_symbol(tick_data, data, sub_exchange, sub_symbol)
    value = _present(data, "match")
    if value is not _ABSENT:
        _match(tick_data, value, True, True)
    value = _present(data, "dayHighLow")
    if value is not _ABSENT:
        _day_high_low(tick_data, value)
    value = _present(data, "raiseFallRemarks")
    if value is not _ABSENT:
        tick_data.suspend = 1 if _flag_bits(value, 0, 3) else 0
    value = _present(data, "statusRemarks")
    if value is not _ABSENT:
        tick_data.simtrade = _flag_bits(value, 7, 1)


def _impl_TWStockMarketDataClient__process_kiv5_trade_stock_v1(self, tick_data, sub_exchange, sub_symbol, data):
    self._process_kiv5_trade_stock_v0(tick_data, sub_exchange, sub_symbol, data)
    close = tick_data.close
    # Without reference prices in the message the change type is ranked
    # against those the record last received (0.0 before any: the handler
    # starts a new record with them).
    value = _present(data, "bullBearRefPx")
    if value is not _ABSENT:
        bull, bear, ref = _reference_prices(value)
        tick_data._bull_price = bull
        tick_data._bear_price = bear
        tick_data._ref_price = ref
    else:
        bull = tick_data._bull_price
        bear = tick_data._bear_price
        ref = tick_data._ref_price
    chg_type = _change_type(_present(data, "raiseFallRemarks"), close, bull, bear, ref)
    if chg_type is not None:
        tick_data.chg_type = chg_type


def _impl_TWFutureMarketDataClient__process_kiv5_trade_future_v0(self, tick_data, sub_exchange, sub_symbol, data):
    _refresh_exchange(tick_data, data, sub_exchange)
    tick_data.symbol = _value(data, "symbol")
    value = _present(data, "match")
    if value is not _ABSENT:
        _match(tick_data, value, False, True)
    value = _present(data, "dayHighLow")
    if value is not _ABSENT:
        _day_high_low(tick_data, value)


def _impl_TWFutureMarketDataClient__process_kiv5_trade_future_v1(self, tick_data, sub_exchange, sub_symbol, data):
    self._process_kiv5_trade_future_v0(tick_data, sub_exchange, sub_symbol, data)
    value = _present(data, "bullBearRefPx")
    if value is not _ABSENT:
        bull, bear, ref = _reference_prices(value)
        tick_data._bull_price = bull
        tick_data._bear_price = bear
        tick_data._ref_price = ref


def _impl_USStockMarketDataClient__process_kiv5_trade_USStk_v0(self, tick_data, sub_exchange, sub_symbol, data):
    tick_data.symbol = _value(data, "symbol")
    tick_data.open = float(_value_or(data, "open", 0.0))
    tick_data.high = float(_value_or(data, "high", 0.0))
    tick_data.low = float(_value_or(data, "low", 0.0))
    tick_data.close = float(_value_or(data, "close", 0.0))
    tick_data.volume = int(_value_or(data, "size", 0))
    tick_data.total_volume = int(_value_or(data, "volume", 0))
    tick_data.datetime = _cut(_value(data, "timestamp"))


def _impl_USStockMarketDataClient__process_kiv5_trade_USStk_v1(self, tick_data, sub_exchange, sub_symbol, data):
    self._process_kiv5_trade_USStk_v0(tick_data, sub_exchange, sub_symbol, data)
    tick_data.price_chg = float(_value_or(data, "netChange", 0))
    tick_data.pct_chg = float(_value_or(data, "percentChange", 0))


# ---- order-book messages -------------------------------------------------

def _impl_TWStockMarketDataClient__process_kiv5_orderbook_stock_v0(self, bid_ask_data, sub_exchange, sub_symbol, data):
    _first_exchange_symbol(bid_ask_data, data, sub_exchange, sub_symbol)
    value = _present(data, "time")
    if value is not _ABSENT:
        bid_ask_data.datetime = _cut(value)
    # Every order-book message decides the session flag; the status remarks
    # below override it when given.
    bid_ask_data.simtrade = _value(data, "tradingSession") == "-1"
    value = _present(data, "depthBuy")
    if value is not _ABSENT:
        _depth(bid_ask_data, value, True)
    value = _present(data, "depthSell")
    if value is not _ABSENT:
        _depth(bid_ask_data, value, False)
    value = _present(data, "raiseFallRemarks")
    if value is not _ABSENT:
        bid_ask_data.suspend = 1 if _flag_bits(value, 0, 3) else 0
    value = _present(data, "statusRemarks")
    if value is not _ABSENT:
        bid_ask_data.simtrade = _flag_bits(value, 7, 1)


def _impl_TWFutureMarketDataClient__process_kiv5_orderbook_future_v0(self, bid_ask_data, sub_exchange, sub_symbol, data):
    _refresh_exchange(bid_ask_data, data, sub_exchange)
    bid_ask_data.symbol = _value(data, "symbol")
    bid_ask_data.datetime = _cut(_value(data, "time"))
    _both_depths(bid_ask_data, data)


def _impl_TWFutureMarketDataClient__process_kiv5_orderbook_future_v1(self, bid_ask_data, sub_exchange, sub_symbol, data):
    self._process_kiv5_orderbook_future_v0(bid_ask_data, sub_exchange, sub_symbol, data)


def _impl_USStockMarketDataClient__process_kiv5_orderbook_USStk_v0(self, bid_ask_data, sub_exchange, sub_symbol, data):
    bid_ask_data.symbol = _value(data, "symbol")
    bid_ask_data.best_bid_price = float(_value_or(data, "bidPrice", 0.0))
    bid_ask_data.best_bid_volume = int(_value_or(data, "bidSize", 0))
    bid_ask_data.best_ask_price = float(_value_or(data, "askPrice", 0.0))
    bid_ask_data.best_ask_volume = int(_value_or(data, "askSize", 0))
    bid_ask_data.datetime = _cut(_value(data, "timestamp"))


# ---- quote messages ------------------------------------------------------
# A quote message joins the order book and the last trade; "match" gives
# four fields here (the time comes from "time").

def _impl_TWStockMarketDataClient__process_kiv5_quote_stock_v0(self, all_data, sub_exchange, sub_symbol, data):
    _first_exchange_symbol(all_data, data, sub_exchange, sub_symbol)
    value = _present(data, "time")
    if value is not _ABSENT:
        all_data.datetime = _cut(value)
    value = _present(data, "tradingSession")
    if value is not _ABSENT:
        all_data.simtrade = value == "-1"
    value = _present(data, "depthBuy")
    if value is not _ABSENT:
        _depth(all_data, value, True)
    value = _present(data, "depthSell")
    if value is not _ABSENT:
        _depth(all_data, value, False)
    value = _present(data, "match")
    if value is not _ABSENT:
        _match(all_data, value, True, False)
    value = _present(data, "dayHighLow")
    if value is not _ABSENT:
        _day_high_low(all_data, value)
    value = _present(data, "raiseFallRemarks")
    if value is not _ABSENT:
        all_data.suspend = 1 if _flag_bits(value, 0, 3) else 0
    value = _present(data, "statusRemarks")
    if value is not _ABSENT:
        all_data.simtrade = _flag_bits(value, 7, 1)


def _impl_TWStockMarketDataClient__process_kiv5_quote_stock_v1(self, all_data, sub_exchange, sub_symbol, data):
    self._process_kiv5_quote_stock_v0(all_data, sub_exchange, sub_symbol, data)
    bull = all_data.bull_price
    bear = all_data.bear_price
    ref = all_data.ref_price
    value = _present(data, "bullBearRefPx")
    if value is not _ABSENT:
        bull, bear, ref = _reference_prices(value)
        all_data.bull_price = bull
        all_data.bear_price = bear
        all_data.ref_price = ref
    if _present(data, "match") is _ABSENT:
        return
    chg_type = _change_type(_present(data, "raiseFallRemarks"), all_data.close, bull, bear, ref)
    if chg_type is not None:
        all_data.chg_type = chg_type
    all_data._caculate_Tick()


def _impl_TWFutureMarketDataClient__process_kiv5_quote_future_v0(self, all_data, sub_exchange, sub_symbol, data):
    _refresh_exchange(all_data, data, sub_exchange)
    all_data.symbol = _value(data, "symbol")
    all_data.datetime = _cut(_value(data, "time"))
    _both_depths(all_data, data)
    value = _present(data, "match")
    if value is not _ABSENT:
        _match(all_data, value, False, False)
    value = _present(data, "dayHighLow")
    if value is not _ABSENT:
        _day_high_low(all_data, value)


def _impl_TWFutureMarketDataClient__process_kiv5_quote_future_v1(self, all_data, sub_exchange, sub_symbol, data):
    self._process_kiv5_quote_future_v0(all_data, sub_exchange, sub_symbol, data)
    value = _present(data, "bullBearRefPx")
    if value is not _ABSENT:
        bull, bear, ref = _reference_prices(value)
        all_data._bull_price = bull
        all_data._bear_price = bear
        all_data._ref_price = ref


def _impl_USStockMarketDataClient__process_kiv5_quote_USStk_v0(self, all_data, sub_exchange, sub_symbol, data):
    # Every key is optional and has no default: an absent key leaves its field.
    value = _item(data, "symbol")
    if value is not _ABSENT:
        all_data.symbol = value
    value = _item(data, "bidPrice")
    if value is not _ABSENT:
        all_data.best_bid_price = float(value)
    value = _item(data, "bidSize")
    if value is not _ABSENT:
        all_data.best_bid_volume = int(value)
    value = _item(data, "askPrice")
    if value is not _ABSENT:
        all_data.best_ask_price = float(value)
    value = _item(data, "askSize")
    if value is not _ABSENT:
        all_data.best_ask_volume = int(value)
    value = _item(data, "timestamp")
    if value is not _ABSENT:
        all_data.datetime = _cut(value)
    value = _item(data, "open")
    if value is not _ABSENT:
        all_data.open = float(value)
    value = _item(data, "high")
    if value is not _ABSENT:
        all_data.high = float(value)
    value = _item(data, "low")
    if value is not _ABSENT:
        all_data.low = float(value)
    value = _item(data, "close")
    if value is not _ABSENT:
        all_data.close = float(value)
    value = _item(data, "size")
    if value is not _ABSENT:
        all_data.volume = int(value)
    value = _item(data, "volume")
    if value is not _ABSENT:
        all_data.total_volume = int(value)


def _impl_USStockMarketDataClient__process_kiv5_quote_USStk_v1(self, tick_data, sub_exchange, sub_symbol, data):
    self._process_kiv5_quote_USStk_v0(tick_data, sub_exchange, sub_symbol, data)
    value = _item(data, "netChange")
    if value is not _ABSENT:
        tick_data.price_chg = float(value)
    value = _item(data, "percentChange")
    if value is not _ABSENT:
        tick_data.pct_chg = float(value)


# ---- index messages ------------------------------------------------------

def _impl_TWStockMarketDataClient__process_kiv5_index_stock_v0(self, index_data, sub_exchange, sub_symbol, data):
    index = _value(data, "index")
    if index_data.symbol is None:
        index_data.symbol = index if index is not None else sub_symbol
    _index_fields(index_data, _value(data, "data"))
