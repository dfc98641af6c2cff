# Subscriptions and permissions: the validator of _subscribe/_unsubscribe,
# the symbol rules, the permission fetch and the streaming clients' members.
# quote.pyx binds each _impl_<Client>_<name> as the member <Client>.<name> and
# applies validate_websocket_subscription_params to _subscribe and _unsubscribe.
#
# Uses the module's imports: requests, wraps, the wildcard names of
# basic_quote (MarketDataClient, is_symbol_allowed, PERMISSION_EXACT_PATHS,
# PERMISSION_WILDCARDS, DEFAULT_QUEUE_SIZE), QuoteData, QuotationCode,
# QuotationError, QuoteEventCode, write_log and LoggingType; the globals
# KIV_URL and SUBSCRIPTION_TOPIC_MAX_COUNT are read at each call; the
# permission request goes through _http_request (boundedhttp.pxi), its
# bearer header and every text logged from a caller or a server through
# safetext.pxi.

import json as _json

# The permission request: overall deadline (seconds) and reply cap (bytes).
PERMISSION_TIMEOUT = 10.0
PERMISSION_MAX_BYTES = 4 * 1024 * 1024


def _require_type(value, expected, name):
    """Exactly `expected` (no subclass, no None; a bool is not an int)."""
    if type(value) is not expected:
        raise _arg_type_error(name, expected, value)


def _status_text(code, detail):
    return "StatusCode: " + format(code.value, "") + ", Detail: " + detail


# ---- permissions -----------------------------------------------------------

def _permission_reply(url, params, headers, use_ssl_verify):
    """POST the permission request (bounded, no redirect followed) and give the
    decoded JSON body.  Raises a requests error for a failed exchange or an
    error or redirect status; a ValueError for a body that is not JSON."""
    resp = _http_request("POST", url, PERMISSION_TIMEOUT, limit=PERMISSION_MAX_BYTES, params=params,
                         headers=headers, verify=use_ssl_verify)
    if resp.is_redirect or 300 <= resp.status_code < 400:
        raise requests.HTTPError("redirect refused", response=resp)
    resp.raise_for_status()
    # decoded here, so a body that is not JSON is a plain ValueError
    return _json.loads(resp.content)


def _permission_warning(detail):
    write_log(LoggingType.WARNING, _status_text(QuotationCode.QUOTE_STATICDATA_FETCH_PARSE_EXCEPTION, detail))


def fetch_permissions(perm_type, auth, use_ssl_verify=True, allow_wildcard=True):
    _require_type(perm_type, str, "perm_type")
    url = KIV_URL.TW_STOCK_REST + "/api/permission/list"
    params = {"appId": auth.appId, "type": perm_type}
    try:
        headers = {"Content-Type": "application/json", "Authorization": _bearer_value(auth.token)}
    except ValueError as err:
        _permission_warning("Permission fetch failed due to a request error: " + str(err))
        return None
    try:
        reply = _permission_reply(url, params, headers, use_ssl_verify)
    except requests.RequestException as err:
        if err.response is not None:
            short_err = str(err.response.status_code) + " " + format(err.response.reason, "")
        else:
            short_err = str(err)
        _permission_warning("Permission fetch failed due to a request error: " + _log_value(short_err))
        return None
    except ValueError as err:
        _permission_warning("Permission fetch failed: invalid JSON response: " + _log_value(str(err)))
        return None
    if not isinstance(reply, list):
        _permission_warning("Unexpected response format: expected a list.")
        return None
    exact = set()
    wildcards = []
    for item in reply:
        path = item["path"]
        if type(path) is not str:
            raise TypeError("permission path must be a text, got %.200s" % type(path).__name__)
        if "{" in path and "}" in path:
            if not allow_wildcard:
                continue
            wildcards.append((path.split("{")[0], path.split("}")[1], item))
        else:
            exact.add(path)
    # Replace in place, never through an empty state: add the new paths, then
    # drop the stale ones; the list is swapped in one slice assignment.
    PERMISSION_EXACT_PATHS.update(exact)
    PERMISSION_EXACT_PATHS.intersection_update(exact)
    PERMISSION_WILDCARDS[:] = wildcards
    return None


fetch_permissions.__annotations__ = {"perm_type": "str", "use_ssl_verify": "bool", "allow_wildcard": "bool"}


# ---- argument validation and symbol rules ----------------------------------

def _refuse_subscription(code, detail):
    write_log(LoggingType.WARNING, _status_text(code, detail))
    raise ValueError(detail)


def validate_websocket_subscription_params(func):
    @wraps(func)
    def wrapper(self, quote_type, symbol, session, version):
        if quote_type is None:
            _refuse_subscription(QuotationCode.QUOTE_SUBSCRIPTION_PARAM_QUOTE_TYPE_NONE, "quote_type cannot be None")
        if not symbol or not symbol.strip():
            _refuse_subscription(QuotationCode.QUOTE_SUBSCRIPTION_PARAM_SYMBOL_EMPTY,
                                 "symbol cannot be empty or whitespace")
        if session is None or not isinstance(session, int):
            _refuse_subscription(QuotationCode.QUOTE_SUBSCRIPTION_PARAM_SESSION_NOT_INT,
                                 "session must be a valid integer")
        if version is None:
            _refuse_subscription(QuotationCode.QUOTE_SUBSCRIPTION_PARAM_VERSION_NONE, "version cannot be None")
        return func(self, quote_type, symbol, session, version)
    return wrapper


def check_symbol_subscription_allowed(market_type):
    def decorator(func):
        @wraps(func)
        def wrapper(self, quote_type, symbol, session, version):
            if not self.is_symbol_subscription_allowed(market_type.value, symbol, quote_type, version):
                write_log(LoggingType.WARNING, _status_text(
                    QuotationCode.QUOTE_WS_PERMISSION_NOT_ALLOWED_RULE,
                    "[BLOCKED] Subscription not allowed: market=" + format(market_type, "")
                    + ", symbol=" + format(symbol, "") + ", type=" + format(quote_type, "")
                    + ", version=" + format(version, "")))
                return None
            return func(self, quote_type, symbol, session, version)
        return wrapper
    return decorator


def is_symbol_subscription_allowed(self, market, symbol, quote_type, version):
    _require_type(market, str, "market")
    _require_type(symbol, str, "symbol")
    return None


is_symbol_subscription_allowed.__annotations__ = {
    "market": "str", "symbol": "str", "quote_type": "QuoteData.QuoteType",
    "version": "QuoteData.QuoteVersion", "return": "bool"}


def is_valid_symbol_subscription(market_type, symbol):
    _require_type(market_type, str, "market_type")
    _require_type(symbol, str, "symbol")
    if market_type == QuoteData.MarketType.TWStock.value:
        return len(symbol) == 4 and symbol.isdigit()
    if market_type == QuoteData.MarketType.TWFuture.value:
        return len(symbol) == 6 and symbol.isalnum()
    if market_type == QuoteData.MarketType.USStock.value:
        return len(symbol) > 0 and symbol.isalnum()
    raise ValueError("Invalid market type")


is_valid_symbol_subscription.__annotations__ = {"market_type": "str", "symbol": "str", "return": "bool"}


# ---- streaming clients -----------------------------------------------------

_CLIENT_INIT_ANNOTATIONS = {
    "QuoteCallback": "BasicQuote", "url": "str", "api_id": "str", "use_async_handler": "bool",
    "max_queue_size": "int", "auto_reconnect_when_disconnected": "bool", "show_api_id_in_log": "bool"}


def _client_init(cls, name, self, QuoteCallback, url, auth, api_id, use_async_handler, max_queue_size,
                 auto_reconnect_when_disconnected, show_api_id_in_log):
    _require_type(url, str, "url")
    _require_type(api_id, str, "api_id")
    _require_type(max_queue_size, int, "max_queue_size")
    super(cls, self).__init__(name=name, url=url, auth=auth, api_id=api_id, use_async_handler=use_async_handler,
                              max_queue_size=max_queue_size,
                              auto_reconnect_when_disconnected=auto_reconnect_when_disconnected,
                              show_api_id_in_log=show_api_id_in_log)
    self._BasicQuote = QuoteCallback
    self.set_subscription_handlers(self._KIV5_SUBSCRIPTION_HANDLERS)


def _impl_TWStockMarketDataClient___init__(self, QuoteCallback, url, auth, api_id, use_async_handler=True,
                                           max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                                           show_api_id_in_log=False):
    _client_init(TWStockMarketDataClient, "TWStcok", self, QuoteCallback, url, auth, api_id, use_async_handler,
                 max_queue_size, auto_reconnect_when_disconnected, show_api_id_in_log)


def _impl_USStockMarketDataClient___init__(self, QuoteCallback, url, auth, api_id, use_async_handler=True,
                                           max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                                           show_api_id_in_log=False):
    _client_init(USStockMarketDataClient, "USStcok", self, QuoteCallback, url, auth, api_id, use_async_handler,
                 max_queue_size, auto_reconnect_when_disconnected, show_api_id_in_log)


def _impl_TWFutureMarketDataClient___init__(self, QuoteCallback, url, auth, api_id, use_async_handler=True,
                                            max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                                            show_api_id_in_log=False):
    _client_init(TWFutureMarketDataClient, "TWFuture", self, QuoteCallback, url, auth, api_id, use_async_handler,
                 max_queue_size, auto_reconnect_when_disconnected, show_api_id_in_log)


def _sub_id(quote_type, version, market, symbol, odd=False):
    """"<quote type><version>.<market>.<symbol>", ".Odd" added on the odd-lot board."""
    sub_id = quote_type.value + version.value + "." + market.value + "." + symbol
    return sub_id + ".Odd" if odd else sub_id


def _subscribe_topic(self, market, word, quote_type, symbol, fourth, version, market_of_id, odd, template,
                     topic_symbol, template_missing_hands_over, limit_event_has_sub_id):
    """The steps common to the three `_subscribe`: permission, attempt line,
    then under one hold of the subscription lock the limit check and the
    hand-over, so concurrent subscribes never pass the limit."""
    if not is_symbol_allowed(market, symbol):
        self._log_message(LoggingType.WARNING, _status_text(
            QuotationCode.QUOTE_WS_SUBSCRIPTION_REJECTED,
            "Subscription rejected: symbol=" + _log_value(symbol)
            + " is not allowed under subscription rules for " + format(market.value, "")))
        return None
    line = ("Try to subscribe " + word + "[" + _log_value(symbol) + "] quoteType[" + format(quote_type.value, "")
            + ("" if fourth is None else "] is_odd[" + str(fourth))
            + "] version[" + format(version.value, "") + "]")
    if self._show_api_id_in_log == True:
        line = "[" + format(self._api_id, "") + "] " + line
    self._log_message(LoggingType.INFO, line)
    if topic_symbol is None:
        topic_symbol = symbol.upper()
    with self._subscription_lock:
        current_subscriptions_count = self.get_subscriptions_count()
        destination, sub_id = template(), _sub_id(quote_type, version, market_of_id, symbol, odd)
        limit = SUBSCRIPTION_TOPIC_MAX_COUNT
        if current_subscriptions_count + 1 > limit:
            detail = {"market": self._BasicQuote._market.value, "sub_id": sub_id}
            if limit_event_has_sub_id:
                self._BasicQuote._log_and_trigger_event_with_locate(
                    LoggingType.WARNING, QuoteEventCode.SUBSCRIBE_FAIL,
                    QuotationCode.QUOTE_WS_SUBSCRIPTION_LIMIT_EXCEEDED, detail,
                    current=current_subscriptions_count, max=limit, quote_type=quote_type.value, symbol=symbol,
                    sub_id=sub_id)
            else:
                self._BasicQuote._log_and_trigger_event_with_locate(
                    LoggingType.WARNING, QuoteEventCode.SUBSCRIBE_FAIL,
                    QuotationCode.QUOTE_WS_SUBSCRIPTION_LIMIT_EXCEEDED, detail,
                    current=current_subscriptions_count, max=limit, quote_type=quote_type.value, symbol=symbol)
            return None
        if destination is None:
            if template_missing_hands_over:
                # the base refuses a missing destination with a warning and registers nothing
                self._subscribe_websocket(None, sub_id)
            return None
        self._subscribe_websocket(destination.replace("symbol", topic_symbol), sub_id)
    return None


def _impl_TWStockMarketDataClient__subscribe(self, quote_type, symbol, is_odd, version):
    _require_type(symbol, str, "symbol")
    _require_type(is_odd, int, "is_odd")
    market = QuoteData.MarketType.TWStock
    if quote_type == QuoteData.QuoteType.qtIndex:
        market_of_id, odd = market, False
        template = lambda: self.STOCK_ENDPOINTS[QuoteData.QuoteType.qtIndex]
    elif is_odd == 1:
        market_of_id, odd = QuoteData.MarketType.TWStockOdd, True
        template = lambda: self.ODD_STOCK_ENDPOINTS.get(quote_type, None)
    else:
        market_of_id, odd = market, False
        template = lambda: self.STOCK_ENDPOINTS.get(quote_type, None)
    return _subscribe_topic(self, market, "stock", quote_type, symbol, is_odd, version, market_of_id, odd, template,
                            None, False, True)


def _impl_TWFutureMarketDataClient__subscribe(self, quote_type, symbol, session, version):
    _require_type(symbol, str, "symbol")
    _require_type(session, int, "session")
    market = QuoteData.MarketType.TWFuture
    subscribed_symbol = "current." + symbol.upper() if len(symbol) == 3 else symbol.upper()
    return _subscribe_topic(self, market, "future", quote_type, symbol, None, version, market, False,
                            lambda: self.FUTURE_ENDPOINTS.get(quote_type, None), subscribed_symbol, True, True)


def _impl_USStockMarketDataClient__subscribe(self, quote_type, symbol, session, version):
    _require_type(symbol, str, "symbol")
    _require_type(session, int, "session")
    market = QuoteData.MarketType.USStock
    return _subscribe_topic(self, market, "usstock", quote_type, symbol, None, version, market, False,
                            lambda: self.US_STOCK_ENDPOINTS.get(quote_type, None), None, True, False)


def _unsubscribe_id(self, sub_id_of, locked=False):
    """Drop the subscription whose id `sub_id_of()` builds (with `locked`, under
    the subscription lock); an id the base does not hold is ignored quietly,
    after the lock is released."""
    try:
        if locked:
            with self._subscription_lock:
                self._unsubscribe_by_id(sub_id_of())
        else:
            self._unsubscribe_by_id(sub_id_of())
    except QuotationError:
        pass        # nothing held under that id: nothing to drop, nothing to report
    return None


def _impl_TWStockMarketDataClient__unsubscribe(self, quote_type, symbol, is_odd, version):
    _require_type(symbol, str, "symbol")
    _require_type(is_odd, int, "is_odd")

    def sub_id_of():
        if quote_type == QuoteData.QuoteType.qtIndex:
            return _sub_id(quote_type, version, QuoteData.MarketType.TWStock, symbol)
        if is_odd == 1:
            return _sub_id(quote_type, version, QuoteData.MarketType.TWStockOdd, symbol, True)
        return _sub_id(quote_type, version, QuoteData.MarketType.TWStock, symbol)
    return _unsubscribe_id(self, sub_id_of)


def _impl_TWFutureMarketDataClient__unsubscribe(self, quote_type, symbol, session, version):
    _require_type(symbol, str, "symbol")
    _require_type(session, int, "session")

    def sub_id_of():
        return _sub_id(quote_type, version, QuoteData.MarketType.TWFuture, symbol)
    return _unsubscribe_id(self, sub_id_of, True)


def _impl_USStockMarketDataClient__unsubscribe(self, quote_type, symbol, session, version):
    _require_type(symbol, str, "symbol")
    _require_type(session, int, "session")

    def sub_id_of():
        return _sub_id(quote_type, version, QuoteData.MarketType.USStock, symbol)
    return _unsubscribe_id(self, sub_id_of)


for _fn in (_impl_TWStockMarketDataClient___init__, _impl_USStockMarketDataClient___init__,
            _impl_TWFutureMarketDataClient___init__):
    _fn.__annotations__ = dict(_CLIENT_INIT_ANNOTATIONS)
for _fn, _fourth in ((_impl_TWStockMarketDataClient__subscribe, "is_odd"),
                     (_impl_TWStockMarketDataClient__unsubscribe, "is_odd"),
                     (_impl_TWFutureMarketDataClient__subscribe, "session"),
                     (_impl_TWFutureMarketDataClient__unsubscribe, "session"),
                     (_impl_USStockMarketDataClient__subscribe, "session"),
                     (_impl_USStockMarketDataClient__unsubscribe, "session")):
    _fn.__annotations__ = {"quote_type": "QuoteData.QuoteType", "symbol": "str", _fourth: "int",
                           "version": "QuoteData.QuoteVersion"}
del _fn, _fourth
