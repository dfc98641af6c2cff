# Contracts, k-bars and the day's history: the static-data clients'
# members, the contract view ContractDictProxy, the facades' Contracts
# getters and the recovery of the day's ticks and k-bars.
#
# Uses the module's names: pd, QuoteData, convert_tw_stock_exchange_from_code,
# QuoteDataFacade, FBase, QuotationCode, LoggingType, _log_value and
# _print_masked (safetext.pxi) and the class names bound later by quote.pyx (looked up
# when a function runs).


# ---- contract view -------------------------------------------------------

def _impl_ContractDictProxy___init__(self, class_name, internal_dict):
    """A view of `internal_dict` (symbol to contract record) whose records are handed out in
    the wrapper class `class_name` of the quote-data facade."""
    self._class_name = class_name
    self._dict = internal_dict


def _impl_ContractDictProxy___getitem__(self, key):
    """The contract of the symbol `key`, wrapped; KeyError for a symbol without one."""
    record = self._dict[key]
    return FBase.facade_class(QuoteDataFacade, self._class_name)(record)


def _impl_ContractDictProxy___contains__(self, key):
    """True when the symbol `key` has a contract."""
    return key in self._dict


def _impl_ContractDictProxy_keys(self):
    """The symbols that have a contract."""
    return self._dict.keys()


def _impl_ContractDictProxy_items(self):
    """The pairs (symbol, wrapped contract), one at a time."""
    for key, record in self._dict.items():
        yield key, FBase.facade_class(QuoteDataFacade, self._class_name)(record)


def _impl_ContractDictProxy_values(self):
    """The wrapped contracts, one at a time."""
    for record in self._dict.values():
        yield FBase.facade_class(QuoteDataFacade, self._class_name)(record)


def _contracts_view(facade, attr, class_name, recheck_stored):
    """The view over a facade's contracts, fetching them while none are kept.

    Only a complete fetch is kept: after a failed or partial one the view
    shows what was loaded and the next read fetches again.  With
    `recheck_stored` a mapping stored by the constructor is fetched again
    when that fetch was not complete."""
    contracts = getattr(facade, attr)
    client = facade._static_data_client
    if contracts is None or (recheck_stored and not getattr(client, "_contracts_complete", True)):
        contracts = client.get_contracts()
        if getattr(client, "_contracts_complete", True):
            setattr(facade, attr, contracts)
    return ContractDictProxy(class_name, contracts)


def _impl_TWStockQuote_Contracts(self):
    """The Taiwan stock contracts, a read-only ContractDictProxy keyed by symbol ("2330").
    Fetched when the facade is built; a fetch that failed or stopped part way is made again
    at the next read."""
    return _contracts_view(self, "_TWStockQuote__Contracts", "TWStockContract", True)


def _impl_USStockQuote_Contracts(self):
    """The US stock contracts, a read-only ContractDictProxy keyed by symbol ("AAPL").
    Fetched at the first read; a fetch that failed or stopped part way is made again at the
    next read."""
    return _contracts_view(self, "_USStockQuote__Contracts", "USStockContract", False)


def _impl_TWFutureQuote_Contracts(self):
    """The Taiwan futures contracts, a read-only ContractDictProxy keyed by symbol ("TXFA6").
    Fetched at the first read; a fetch that failed or stopped part way is made again at the
    next read."""
    return _contracts_view(self, "_TWFutureQuote__Contracts", "TWFutureContract", False)


# ---- static-data clients: construction -----------------------------------

cdef _static_client_init(cls, self, market_type, QuoteCallback, auth, base_url, kbar_topic, tick_topic,
                         interval, use_ssl_verify):
    super(cls, self).__init__(market_type, auth, base_url, kbar_topic, tick_topic, interval, use_ssl_verify)
    self._BasicQuote = QuoteCallback
    self._set_kbar_minute_list(self._KIV5_KBAR_SUPPORTED_MINUTES_LIST)
    self._set_kbar_handlers(self._KIV5_KBAR_SUBSCRIPTION_HANDLERS)


def _impl_TWStockStaticDataClient___init__(self, market_type, QuoteCallback, auth, str base_url not None,
                                           str kbar_topic not None, str tick_topic not None, interval=5,
                                           use_ssl_verify=True):
    _static_client_init(TWStockStaticDataClient, self, market_type, QuoteCallback, auth, base_url, kbar_topic,
                        tick_topic, interval, use_ssl_verify)


def _impl_USStockStaticDataClient___init__(self, market_type, QuoteCallback, auth, str base_url not None,
                                           str kbar_topic not None, str tick_topic not None, interval=5,
                                           use_ssl_verify=True):
    _static_client_init(USStockStaticDataClient, self, market_type, QuoteCallback, auth, base_url, kbar_topic,
                        tick_topic, interval, use_ssl_verify)


def _impl_TWFutureStaticDataClient___init__(self, market_type, QuoteCallback, auth, str base_url not None,
                                            str kbar_topic not None, str tick_topic not None, interval=5,
                                            use_ssl_verify=True):
    _static_client_init(TWFutureStaticDataClient, self, market_type, QuoteCallback, auth, base_url, kbar_topic,
                        tick_topic, interval, use_ssl_verify)


# ---- k-bar handlers ------------------------------------------------------

def _impl_TWStockStaticDataClient__on_kiv5_kbar_stock_v0(self, symbol, minute, data):
    kbar = QuoteData.KBar_Stock_v0()
    kbar.exchange = "TWSE"
    kbar.timeframe = minute
    kbar.symbol = symbol
    kbar.open = float(data["open"])
    kbar.high = float(data["high"])
    kbar.low = float(data["low"])
    kbar.close = float(data["close"])
    kbar.volume = int(data["volume"])
    kbar.avg_price = float(data["avgPrice"])
    kbar.total_amount = float(data["daySum"])
    kbar.datetime = data["date"] + data["hhmm"]
    FBase.facade_callback(QuoteDataFacade, "KBar_Stock_v0", kbar, self._BasicQuote._on_cb_KBar_v0)


cdef _fill_plain_kbar(kbar, symbol, minute, data):
    """Fields of the Taiwan futures and US stock k-bars (absent keys default)."""
    kbar.timeframe = minute
    kbar.symbol = data.get("symbol", symbol)
    kbar.open = float(data.get("open", 0))
    kbar.high = float(data.get("high", 0))
    kbar.low = float(data.get("low", 0))
    kbar.close = float(data.get("close", 0))
    kbar.volume = int(data.get("volume", 0))
    kbar.average = float(data.get("avgPrice", 0))
    kbar.datetime = data["date"] + data["hhmm"]


def _impl_USStockStaticDataClient__on_kiv5_kbar_USStk_v0(self, symbol, minute, data):
    kbar = QuoteData.KBar_USStock_v0()
    _fill_plain_kbar(kbar, symbol, minute, data)
    FBase.facade_callback(QuoteDataFacade, "KBar_USStock_v0", kbar, self._BasicQuote._on_cb_KBar_v0)


def _impl_TWFutureStaticDataClient__on_kiv5_kbar_future_v0(self, symbol, minute, data):
    kbar = QuoteData.KBar_Future_v0()
    _fill_plain_kbar(kbar, symbol, minute, data)
    FBase.facade_callback(QuoteDataFacade, "KBar_Future_v0", kbar, self._BasicQuote._on_cb_KBar_v0)


# ---- contract loading ----------------------------------------------------

cdef inline object _zero_float(object cell):
    """Zero-default float: a false cell counts as 0 (NaN is true and stays NaN)."""
    return float(cell if cell else 0)


cdef inline object _tested_float(object cell):
    if cell != None and cell != "" and cell != "NA":
        return float(cell)
    return 0.0


cdef inline object _tested_int(object cell):
    if cell != None and cell != "" and cell != "NA":
        return int(cell)
    return 0


cdef inline bint _is_y(object cell):
    return isinstance(cell, str) and cell == "Y"


cdef str _day_trade(object no_day_trade, object buy_first, object sell_first):
    if _is_y(no_day_trade):
        return "No"
    buy = _is_y(buy_first)
    sell = _is_y(sell_first)
    if buy and sell:
        return "Yes"
    if buy:
        return "OnlyBuy"
    if sell:
        return "OnlySell"
    return "No"


cdef object _table_rows(reply):
    """The reply's rows as tuples in the order of its titles, read through a
    frame with those titles as columns (rows that do not fit fail here).
    The tuples hold what the frame's `itertuples` would give (each column's
    values as Python objects), taken a column at a time: three times as fast."""
    frame = pd.DataFrame(data=reply["Data"], columns=reply["Title"])
    return frame, zip(*[frame.iloc[:, k].tolist() for k in range(frame.shape[1])])


cdef list _positions(frame, titles):
    """Column positions of the titles; a missing title raises KeyError."""
    cdef list out = []
    columns = frame.columns
    for title in titles:
        pos = columns.get_loc(title)
        if not isinstance(pos, int):
            raise KeyError("column title appears more than once: " + str(title))
        out.append(pos)
    return out


_TW_STOCK_TITLES = ("股票代號", "股票名稱", "日期", "交易所", "粗產業", "次日漲停價", "次日跌停價",
                    "次日開盤參考價", "融資餘額(千元)", "融券餘額(張)",
                    "當日禁止當沖標的", "可先買後賣當沖標的", "可先賣後買當沖標的")

_US_STOCK_TITLES = ("股票代號", "股票名稱", "股票名稱(中文)", "公司中文名(簡中)/英文名", "粗產業名稱",
                    "粗產業名稱(中文)", "粗產業中文名(簡中)", "細產業名稱", "細產業名稱(中文)",
                    "細產業中文名(簡中)", "是否為ETF", "市值(美元)", "流通股數", "員工人數", "股東人數",
                    "經營概述(英文)", "經營概述", "經營概述(簡中)", "產業地位(英文)", "產業地位",
                    "產業地位(簡中)")

_TW_FUTURE_TITLES = ("商品編碼", "標的代號", "交易標的", "期貨商品名稱", "結算保證金", "維持保證金", "原始保證金")


cdef object _fetch_table(client, str table_id):
    """Steps before the row loop: the address and the table request.
    Returns (reply, complete).  The base answers None for a failed request
    and for a service without the table alike: neither is a complete result,
    so neither is kept and the next read asks again."""
    url = client._base_url + "/api/data/" + table_id
    reply = client._get_table_list(table_id, url)
    return reply, reply is not None


cdef void _fill_tw_stock(dict result, reply) except *:
    frame, rows = _table_rows(reply)
    cdef list pos = None
    cdef tuple row
    cdef Py_ssize_t p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12
    TWStockContract = QuoteData.TWStockContract
    for row in rows:
        if pos is None:
            pos = _positions(frame, _TW_STOCK_TITLES)
            p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12 = pos
        c = TWStockContract(row[p0])
        c.name = row[p1]
        c.update_date = row[p2]
        c.exchange = convert_tw_stock_exchange_from_code(row[p3])
        c.category = row[p4]
        c.limit_up = _zero_float(row[p5])
        c.limit_down = _zero_float(row[p6])
        c.reference = _zero_float(row[p7])
        c.margin_trading_balance = _zero_float(row[p8])
        c.short_selling_balance = _zero_float(row[p9])
        c.day_trade = _day_trade(row[p10], row[p11], row[p12])
        result[c.symbol] = c


cdef void _fill_us_stock(dict result, reply) except *:
    frame, rows = _table_rows(reply)
    cdef list pos = None
    cdef tuple row
    cdef Py_ssize_t p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17, p18, p19, p20
    USStockContract = QuoteData.USStockContract
    for row in rows:
        if pos is None:
            pos = _positions(frame, _US_STOCK_TITLES)
            p0, p1, p2, p3, p4, p5, p6, p7, p8, p9, p10, p11, p12, p13, p14, p15, p16, p17, p18, p19, p20 = pos
        c = USStockContract(row[p0])
        c.name = row[p1]
        c.name_tw = row[p2]
        c.name_cn = row[p3]
        c.category = row[p4]
        c.category_tw = row[p5]
        c.category_cn = row[p6]
        c.sub_category = row[p7]
        c.sub_category_tw = row[p8]
        c.sub_category_cn = row[p9]
        c.is_etf = row[p10]
        c.market_cap = _tested_float(row[p11])
        c.outstanding_shares = _tested_float(row[p12])
        c.employees = _tested_int(row[p13])
        c.shareholders = _tested_int(row[p14])
        c.business_overview = row[p15]
        c.business_overview_tw = row[p16]
        c.business_overview_cn = row[p17]
        c.industry_position = row[p18]
        c.industry_position_tw = row[p19]
        c.industry_position_cn = row[p20]
        result[c.symbol] = c


cdef void _fill_tw_future(dict result, reply) except *:
    frame, rows = _table_rows(reply)
    cdef list pos = None
    cdef tuple row
    cdef Py_ssize_t p0, p1, p2, p3, p4, p5, p6
    TWFutureContract = QuoteData.TWFutureContract
    for row in rows:
        if pos is None:
            pos = _positions(frame, _TW_FUTURE_TITLES)
            p0, p1, p2, p3, p4, p5, p6 = pos
        c = TWFutureContract(row[p0])
        c.underlying_symbol = row[p1]
        c.underlying_name = row[p2]
        c.name = row[p3]
        c.settlement_margin = _zero_float(row[p4])
        c.maintenance_margin = _zero_float(row[p5])
        c.initial_margin = _zero_float(row[p6])
        result[c.symbol] = c


cdef str _parse_error_text(exc):
    return ("StatusCode: " + str(QuotationCode.QUOTE_STATICDATA_PRODUCT_FILE_PARSE_ERROR.value)
            + ", Detail: get_contracts exception " + _log_value(exc))


ctypedef void (*_ContractFill)(dict, object) except *


cdef dict _load_contracts(client, str table_id, _ContractFill fill, bint display_errors, bint keep):
    """get_contracts of one market: its product table `table_id` read row by
    row by `fill` into a new dictionary of symbol -> contract.  A failure in
    the rows ends the loading: the rows before it are returned, the result
    is marked incomplete and the error is reported (its repr printed,
    masked, with `display_errors`, else logged through the client).  With `keep` the
    result also stays on the client as `_contracts`."""
    reply, complete = _fetch_table(client, table_id)
    cdef dict result = {}
    if reply is not None:
        try:
            fill(result, reply)
        except Exception as exc:
            complete = False
            if display_errors:
                _print_masked(repr(exc))
            else:
                client._log_message(LoggingType.ERROR, _parse_error_text(exc))
    client._contracts_complete = complete
    if keep:
        client._contracts = result
    return result


def _impl_TWStockStaticDataClient_get_contracts(self) -> dict:
    # keep: this client's last table stays readable as `_contracts` for code that holds the client
    return _load_contracts(self, "BU1-10039b", _fill_tw_stock, display_errors=False, keep=True)


def _impl_USStockStaticDataClient_get_contracts(self) -> dict:
    # errors logged, as the Taiwan stock client's are: a table that fails to load is never silent
    return _load_contracts(self, "US-10015b", _fill_us_stock, display_errors=False, keep=False)


def _impl_TWFutureStaticDataClient_get_contracts(self) -> dict:
    # display_errors: the futures client shows a failed table in the user's session, as it always has
    return _load_contracts(self, "E4-13028b", _fill_tw_future, display_errors=True, keep=False)


# ---- recovery of the day's ticks and k-bars ------------------------------

cdef object _time_to_int(str text):
    """A bound "HH:MM" as the number HHMM (any colons removed)."""
    return int(text.replace(":", ""))


def _impl_TWStockQuote_recover_tick(self, str symbol not None, str start_time not None = "",
                                    str end_time not None = ""):
    """The day's trades of `symbol` so far, as the REST service lists them (a list of texts,
    one trade each: fields separated by commas, the fifth holding its time).

    start_time, end_time  "HH:MM" bounds, both included; "" (the default) leaves that side
                          open.  An end before the start prints a line and gives [].
    Returns [] when the service has none."""
    start_int = _time_to_int(start_time) if start_time != "" else None
    end_int = _time_to_int(end_time) if end_time != "" else None
    if start_int and end_int and end_int < start_int:
        _print_masked(repr("Invalid time range: end_time must be later than start_time."))
        return []
    raw_data = self._static_data_client.get_day_tick_list(symbol)
    if not raw_data:
        return []
    cdef list out = []
    cdef list fields
    for row in raw_data:
        fields = row.split(",")
        if len(fields) < 5:
            continue
        try:
            time_val = int(fields[4][8:12])
        except Exception:
            continue
        if start_int is not None and time_val < start_int:
            continue
        if end_int is not None and time_val > end_int:
            continue
        out.append(row)
    return out


def _impl_USStockQuote_recover_tick(self, str symbol not None, str start_time not None,
                                    str end_time not None):
    """The day's trades of `symbol` so far, as the REST service lists them (a list), or None
    when it has none.  start_time and end_time ("HH:MM" texts) are required and not applied."""
    data = self._static_data_client.get_day_tick_list(symbol)
    return data if data else None


def _impl_TWStockQuote_recover_kbar(self, str symbol not None, minute, str start_time not None,
                                    str end_time not None):
    """The day's k-bars of `symbol` so far, `minute` minutes each, as the REST service lists
    them (a list), or None when it has none.  start_time and end_time ("HH:MM" texts) are
    required and not applied."""
    data = self._static_data_client.get_day_kbar_list(symbol, minute)
    return data if data else None


def _impl_USStockQuote_recover_kbar(self, str symbol not None, minute, str start_time not None,
                                    str end_time not None):
    """The day's k-bars of `symbol` so far, `minute` minutes each, as the REST service lists
    them (a list), or None when it has none.  start_time and end_time ("HH:MM" texts) are
    required and not applied."""
    data = self._static_data_client.get_day_kbar_list(symbol, minute)
    return data if data else None
