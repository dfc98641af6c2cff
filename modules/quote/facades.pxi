# API object and facades: the environment report, the endpoint holder, the
# API object's members and the facades' constructors and subscriptions.
# quote.pyx binds each _impl_<Class>_<name> as the member <Class>.<name>.
#
# Uses the module's imports and _require_type (streaming.pxi): BasicQuote, DEFAULT_QUEUE_SIZE and
# generate_unique_id (basic_quote), QuoteData, set_file_logging, write_log
# and LoggingType; the globals KIV_URL, SUBSCRIPTION_TOPIC_MAX_COUNT and
# tarsel_quote_version, the client classes and fetch_permissions are looked
# up when the code runs.  The facades and the API object catch nothing.

include "envreport.pxi"


if DEFAULT_QUEUE_SIZE is not None and type(DEFAULT_QUEUE_SIZE) is not int:
    raise TypeError("Expected %s, got %.200s" % ("int", type(DEFAULT_QUEUE_SIZE).__name__))


def print_version_and_env(use_info_log=False):
    _envreport_log(write_log, LoggingType, "TarselQuoteAPI version: " + format(tarsel_quote_version, ""),
                   use_info_log)


print_version_and_env.__annotations__ = {"use_info_log": "bool"}
disable_ssl_warning.__annotations__ = {"use_ssl_verify": "bool"}


# ---- endpoint holder -------------------------------------------------------

_KIVURL_TYPES = (("TW_STOCK_WS", "tw_stock_ws"), ("TW_FUTURE_WS", "tw_future_ws"),
                 ("US_STOCK_WS", "us_stock_ws"), ("TW_STOCK_REST", "tw_stock_rest"),
                 ("TW_FUTURE_REST", "tw_future_rest"), ("US_STOCK_REST", "us_stock_rest"))


def _impl__KIVURL___init__(self, auth):
    for attribute, url_type in _KIVURL_TYPES:
        setattr(self, attribute, auth.get_url(url_type=url_type))
    # a session object without its level's endpoints is refused here rather
    # than by the first request that would go nowhere
    for attribute, url_type in _KIVURL_TYPES:
        if not getattr(self, attribute):
            raise ValueError("One or more URLs are not set in the AutoRefresh instance.")


# ---- API object --------------------------------------------------------------

_NOT_SIGNED_ON = "The AutoRefresh instance did not sign on: it holds no subscription limit and no service URLs."


def _signed_on_limit(auth):
    """The subscription limit of a session object that signed on; ValueError
    for one whose sign-on failed (it never received its level's values)."""
    try:
        return auth.max_topic
    except AttributeError:
        raise ValueError(_NOT_SIGNED_ON) from None


_FACADE_ATTRIBUTES = ("Quote", "FutQuote", "USQuote")


def _impl_TarselQuoteAPI___init__(self, auth, need_record_log=True, use_ssl_verify=True, use_async_handler=True,
                                  max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                                  show_env_log_info=True, api_prefix_id="", show_api_id_in_log=False,
                                  locale="en"):
    """Build the three market facades of the session object `auth` (a signed-on url.AutoRefresh).

    need_record_log   True (the default) writes the market-data log file tarsel.quote.log.
    use_ssl_verify    False switches certificate verification of the services off.
    use_async_handler, max_queue_size, auto_reconnect_when_disconnected
                      how the streaming clients deliver (on a dispatch thread, through a queue of
                      that size) and whether they open a dropped connection again.
    show_env_log_info True (the default) logs the environment line at info level.
    api_prefix_id     a text put before the generated id of this object (`api_id`).
    show_api_id_in_log True puts that id on the log lines of the facades.
    locale            the locale name handed to the facades ("en").

    ValueError for a session object that did not sign on or lacks one of its six service URLs;
    TypeError for an argument of the wrong type.  The endpoints and the topic limit are kept
    once per process: the newest API object sets them for every facade."""
    global SUBSCRIPTION_TOPIC_MAX_COUNT, KIV_URL
    _require_type(max_queue_size, int, "max_queue_size")
    _require_type(api_prefix_id, str, "api_prefix_id")
    _require_type(locale, str, "locale")
    self.api_id = api_prefix_id + generate_unique_id()
    self._show_api_id_in_log = show_api_id_in_log
    self._TarselQuoteAPI__set_record_log(need_record_log)
    disable_ssl_warning(use_ssl_verify)
    max_topic = _signed_on_limit(auth)
    self._TarselQuoteAPI__auth = auth
    # Both process-wide values are written only once the session object has
    # given all six endpoints, so a refused one changes neither.
    endpoints = _KIVURL(self._TarselQuoteAPI__auth)
    SUBSCRIPTION_TOPIC_MAX_COUNT = max_topic
    KIV_URL = endpoints
    self.use_ssl_verify = use_ssl_verify
    self.use_async_handler = use_async_handler
    self.max_queue_size = max_queue_size
    self.auto_reconnect_when_disconnected = auto_reconnect_when_disconnected
    for attribute, cls in zip(_FACADE_ATTRIBUTES, (TWStockQuote, TWFutureQuote, USStockQuote)):
        setattr(self, attribute, cls(auth=self._TarselQuoteAPI__auth, api_id=self.api_id,
                                     use_ssl_verify=self.use_ssl_verify, use_async_handler=self.use_async_handler,
                                     max_queue_size=self.max_queue_size,
                                     auto_reconnect_when_disconnected=auto_reconnect_when_disconnected,
                                     show_api_id_in_log=show_api_id_in_log, locale=locale))
    fetch_permissions("Websocket", self._TarselQuoteAPI__auth, use_ssl_verify)
    print_version_and_env(show_env_log_info)


_impl_TarselQuoteAPI___init__.__annotations__ = {
    "need_record_log": "bool", "use_ssl_verify": "bool", "use_async_handler": "bool", "max_queue_size": "int",
    "auto_reconnect_when_disconnected": "bool", "show_env_log_info": "bool", "api_prefix_id": "str",
    "show_api_id_in_log": "bool", "locale": "str"}


def _impl_TarselQuoteAPI___set_record_log(self, need_record_log):
    set_file_logging(need_record_log, __name__)
    if need_record_log is False:
        write_log(LoggingType.INFO, "Log recording has been turned OFF.")


_impl_TarselQuoteAPI___set_record_log.__annotations__ = {"need_record_log": "bool"}


def _impl_TarselQuoteAPI_stop(self):
    """Stop the three facades: their streams close and their k-bar polling ends.  Returns None."""
    self.Quote.stop()
    self.FutQuote.stop()
    self.USQuote.stop()


def _impl_TarselQuoteAPI_unsubscribe_All(self):
    """Drop every subscription of the three facades (streams and k-bars).  Returns None."""
    self.Quote.unsubscribeAll()
    self.FutQuote.unsubscribeAll()
    self.USQuote.unsubscribeAll()


def _impl_TarselQuoteAPI_get_subscriptions(self):
    """The subscriptions of the three facades, as a list of texts: the stream ids (such as
    "qtTickv0.TWStock.2330") and the k-bars ("symbol:minute")."""
    subscriptions = []
    for facade in (self.Quote, self.FutQuote, self.USQuote):
        for item in facade.get_subscriptions():
            subscriptions.append(item)
    return subscriptions


_impl_TarselQuoteAPI_get_subscriptions.__annotations__ = {"return": "List[str]"}


def _impl_TarselQuoteAPI_start(self, auth):
    """Stop the facades and build them again, on the session object `auth` (None keeps the
    current one); their subscriptions are not carried over.  Returns None.  ValueError, before
    anything is stopped, for a session object that did not sign on."""
    # A new session object that did not sign on is refused before anything is
    # stopped, so the running facades are kept.
    if auth is not None:
        _signed_on_limit(auth)
    # A facade missing after an earlier rebuild failed is simply built again,
    # so the object can recover.
    for attribute in _FACADE_ATTRIBUTES:
        facade = getattr(self, attribute, None)
        if facade is not None:
            facade.stop()
            delattr(self, attribute)
    if auth is not None:
        self._TarselQuoteAPI__auth = auth
    for attribute, cls in zip(_FACADE_ATTRIBUTES, (TWStockQuote, TWFutureQuote, USStockQuote)):
        setattr(self, attribute, cls(self._TarselQuoteAPI__auth, self.api_id, self.use_ssl_verify,
                                     self.use_async_handler, self.max_queue_size,
                                     self.auto_reconnect_when_disconnected,
                                     show_api_id_in_log=self._show_api_id_in_log))


# ---- facades: construction ---------------------------------------------------

def _facade_init(self, market_name, stream_cls, static_cls, ws_url_of, rest_url_of, kbar_topic, tick_topic,
                 auth, api_id, use_ssl_verify, use_async_handler, max_queue_size,
                 auto_reconnect_when_disconnected, show_api_id_in_log, locale):
    """The construction steps common to the three facades, up to the static-data
    client; the caller sets its contract attribute and version maps."""
    _require_type(api_id, str, "api_id")
    _require_type(max_queue_size, int, "max_queue_size")
    _require_type(locale, str, "locale")
    BasicQuote.__init__(self, api_id=api_id, show_api_id_in_log=show_api_id_in_log, locale=locale)
    market = getattr(QuoteData.MarketType, market_name)
    self._market = market
    self._marketdata_client = stream_cls(QuoteCallback=self, url=ws_url_of(KIV_URL), auth=auth, api_id=api_id,
                                         use_async_handler=use_async_handler, max_queue_size=max_queue_size,
                                         auto_reconnect_when_disconnected=auto_reconnect_when_disconnected,
                                         show_api_id_in_log=show_api_id_in_log)
    self._static_data_client = static_cls(market_type=market, QuoteCallback=self, auth=auth,
                                          base_url=rest_url_of(KIV_URL), kbar_topic=kbar_topic,
                                          tick_topic=tick_topic, use_ssl_verify=use_ssl_verify)


# Each market's streams: the suffix of its record classes, the record layouts (versions) of each kind, and the
# bar sizes (minutes) of its k-bars.  The facades, their static clients and their docstrings all read it here.
_MARKET_STREAMS = {
    "TWStock": ("Stock", {"Tick": ("v0", "v1"), "BidAsk": ("v0", "v1"), "All": ("v0", "v1"), "Index": ("v0",),
                          "KBar": ("v0",)}, (1, 3, 5, 15, 30, 60)),
    "TWFuture": ("Future", {"Tick": ("v0", "v1"), "BidAsk": ("v0", "v1"), "All": ("v0", "v1"), "KBar": ("v0",)},
                 (1,)),
    "USStock": ("USStock", {"Tick": ("v0", "v1"), "BidAsk": ("v0",), "All": ("v0", "v1"), "KBar": ("v0",)}, (1,)),
}


def _kbar_minutes(market):
    """The bar sizes of the market's k-bars, as the static client's list."""
    return list(_MARKET_STREAMS[market][2])


def _version_map(kind, market_suffix, versions):
    """{QuoteVersion.vN: (QuoteData.<Kind>_<market>_vN, "_on_cb_<Kind>_vN")} for each vN."""
    return {getattr(QuoteData.QuoteVersion, v): (getattr(QuoteData, kind + "_" + market_suffix + "_" + v),
                                                 "_on_cb_" + kind + "_" + v)
            for v in versions}


def _set_version_maps(self, market):
    """The facade's map of record classes and handlers for each kind of its market's streams."""
    suffix, kinds, _ = _MARKET_STREAMS[market]
    for kind, versions in kinds.items():
        setattr(self, "_BasicQuote__cb_%s_version_map" % kind.lower(), _version_map(kind, suffix, versions))


def _impl_TWStockQuote___init__(self, auth, api_id, use_ssl_verify=True, use_async_handler=True,
                                max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                                show_api_id_in_log=False, locale="en"):
    _facade_init(self, "TWStock", TWStockMarketDataClient, TWStockStaticDataClient,
                 lambda urls: urls.TW_STOCK_WS, lambda urls: urls.TW_STOCK_REST,
                 "/api/stock/mk/", "/api/v2/stock/matchDetails/",
                 auth, api_id, use_ssl_verify, use_async_handler, max_queue_size,
                 auto_reconnect_when_disconnected, show_api_id_in_log, locale)
    self._TWStockQuote__Contracts = self._static_data_client.get_contracts()
    _set_version_maps(self, "TWStock")


def _impl_TWFutureQuote___init__(self, auth, api_id, use_ssl_verify=True, use_async_handler=True,
                                 max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                                 show_api_id_in_log=False, locale="en"):
    _facade_init(self, "TWFuture", TWFutureMarketDataClient, TWFutureStaticDataClient,
                 lambda urls: urls.TW_FUTURE_WS, lambda urls: urls.TW_FUTURE_REST,
                 "/api/stock/lastTradeOhlc/F/", "/api/stock/lastSaleDetails/",
                 auth, api_id, use_ssl_verify, use_async_handler, max_queue_size,
                 auto_reconnect_when_disconnected, show_api_id_in_log, locale)
    self._TWFutureQuote__Contracts = None
    _set_version_maps(self, "TWFuture")


def _impl_USStockQuote___init__(self, auth, api_id, use_ssl_verify=True, use_async_handler=True,
                                max_queue_size=DEFAULT_QUEUE_SIZE, auto_reconnect_when_disconnected=True,
                                show_api_id_in_log=False, locale="en"):
    _facade_init(self, "USStock", USStockMarketDataClient, USStockStaticDataClient,
                 lambda urls: urls.US_STOCK_WS, lambda urls: urls.US_STOCK_REST,
                 "/api/stock/lastTradeOhlc/F/", "/api/stock/lastSaleDetails/",
                 auth, api_id, use_ssl_verify, use_async_handler, max_queue_size,
                 auto_reconnect_when_disconnected, show_api_id_in_log, locale)
    self._USStockQuote__Contracts = None
    _set_version_maps(self, "USStock")


_FACADE_INIT_ANNOTATIONS = {
    "auth": "AutoRefresh", "api_id": "str", "use_ssl_verify": "bool", "use_async_handler": "bool",
    "max_queue_size": "int", "auto_reconnect_when_disconnected": "bool", "show_api_id_in_log": "bool",
    "locale": "str"}


# ---- facades: subscriptions ----------------------------------------------------
# Thin forwarders: the streaming client checks the request again, applies the
# subscription rules and the topic limit; k-bars go to the static-data client.

def _stream_call(self, operation, quote_type, symbol, third, version):
    call = getattr(self._marketdata_client, operation)
    call(getattr(QuoteData.QuoteType, quote_type), symbol, third, version)


def _stream_odd(self, operation, quote_type, symbol, is_odd, version):
    _require_type(symbol, str, "symbol")
    _require_type(is_odd, int, "is_odd")
    _stream_call(self, operation, quote_type, symbol, is_odd, version)


def _stream_plain(self, operation, quote_type, symbol, version):
    _require_type(symbol, str, "symbol")
    _stream_call(self, operation, quote_type, symbol, 0, version)


def _kbar_call(self, operation, market_name, symbol, minute):
    _require_type(symbol, str, "symbol")
    _require_type(minute, int, "minute")
    call = getattr(self._static_data_client, operation)
    call(getattr(QuoteData.MarketType, market_name), symbol, minute)


def _unsubscribe_everything(self):
    self._marketdata_client._unsubscribeAll()
    self._static_data_client._unsubscribeAll()


def _impl_TWStockQuote_subscribe_tick(self, symbol, is_odd=0, version=QuoteData.QuoteVersion.v0):
    _stream_odd(self, "_subscribe", "qtTick", symbol, is_odd, version)


def _impl_TWStockQuote_subscribe_bidask(self, symbol, is_odd=0, version=QuoteData.QuoteVersion.v0):
    _stream_odd(self, "_subscribe", "qtBidAsk", symbol, is_odd, version)


def _impl_TWStockQuote_subscribe_all(self, symbol, is_odd=0, version=QuoteData.QuoteVersion.v0):
    _stream_odd(self, "_subscribe", "qtAll", symbol, is_odd, version)


def _impl_TWStockQuote_subscribe_index(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_subscribe", "qtIndex", symbol, version)


def _impl_TWStockQuote_unsubscribe_tick(self, symbol, is_odd=0, version=QuoteData.QuoteVersion.v0):
    _stream_odd(self, "_unsubscribe", "qtTick", symbol, is_odd, version)


def _impl_TWStockQuote_unsubscribe_bidask(self, symbol, is_odd=0, version=QuoteData.QuoteVersion.v0):
    _stream_odd(self, "_unsubscribe", "qtBidAsk", symbol, is_odd, version)


def _impl_TWStockQuote_unsubscribe_all(self, symbol, is_odd=0, version=QuoteData.QuoteVersion.v0):
    _stream_odd(self, "_unsubscribe", "qtAll", symbol, is_odd, version)


def _impl_TWStockQuote_unsubscribe_index(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_unsubscribe", "qtIndex", symbol, version)


def _impl_TWStockQuote_subscribe_kbar(self, symbol, minute, version=QuoteData.QuoteVersion.v0):
    _kbar_call(self, "_subscribe_kbar", "TWStock", symbol, minute)


def _impl_TWStockQuote_unsubscribe_kbar(self, symbol, minute, version=QuoteData.QuoteVersion.v0):
    _kbar_call(self, "_unsubscribe_kbar", "TWStock", symbol, minute)


def _impl_TWStockQuote_unsubscribeAll(self):
    _unsubscribe_everything(self)


def _impl_TWFutureQuote_subscribe_tick(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_subscribe", "qtTick", symbol, version)


def _impl_TWFutureQuote_subscribe_bidask(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_subscribe", "qtBidAsk", symbol, version)


def _impl_TWFutureQuote_subscribe_all(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_subscribe", "qtAll", symbol, version)


def _impl_TWFutureQuote_unsubscribe_tick(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_unsubscribe", "qtTick", symbol, version)


def _impl_TWFutureQuote_unsubscribe_bidask(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_unsubscribe", "qtBidAsk", symbol, version)


def _impl_TWFutureQuote_unsubscribe_all(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_unsubscribe", "qtAll", symbol, version)


def _impl_TWFutureQuote_subscribe_kbar(self, symbol, minute, version=QuoteData.QuoteVersion.v0):
    _kbar_call(self, "_subscribe_kbar", "TWFuture", symbol, minute)


def _impl_TWFutureQuote_unsubscribe_kbar(self, symbol, minute, version=QuoteData.QuoteVersion.v0):
    _kbar_call(self, "_unsubscribe_kbar", "TWFuture", symbol, minute)


def _impl_TWFutureQuote_unsubscribeAll(self):
    _unsubscribe_everything(self)


def _impl_USStockQuote_subscribe_tick(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_subscribe", "qtTick", symbol, version)


def _impl_USStockQuote_subscribe_bidask(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_subscribe", "qtBidAsk", symbol, version)


def _impl_USStockQuote_subscribe_all(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_subscribe", "qtAll", symbol, version)


def _impl_USStockQuote_unsubscribe_tick(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_unsubscribe", "qtTick", symbol, version)


def _impl_USStockQuote_unsubscribe_bidask(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_unsubscribe", "qtBidAsk", symbol, version)


def _impl_USStockQuote_unsubscribe_all(self, symbol, version=QuoteData.QuoteVersion.v0):
    _stream_plain(self, "_unsubscribe", "qtAll", symbol, version)


def _impl_USStockQuote_subscribe_kbar(self, symbol, minute, version=QuoteData.QuoteVersion.v0):
    _kbar_call(self, "_subscribe_kbar", "USStock", symbol, minute)


def _impl_USStockQuote_unsubscribe_kbar(self, symbol, minute, version=QuoteData.QuoteVersion.v0):
    _kbar_call(self, "_unsubscribe_kbar", "USStock", symbol, minute)


def _impl_USStockQuote_unsubscribeAll(self):
    _unsubscribe_everything(self)


_FACADE_INIT_DOC = """Build the facade on the session object `auth`; TarselQuoteAPI does, with its own arguments.

api_id is the API object's id; use_ssl_verify, use_async_handler, max_queue_size,
auto_reconnect_when_disconnected, show_api_id_in_log and locale are those of TarselQuoteAPI.
TypeError for an argument of the wrong type."""
for _fn in (_impl_TWStockQuote___init__, _impl_TWFutureQuote___init__, _impl_USStockQuote___init__):
    _fn.__annotations__ = dict(_FACADE_INIT_ANNOTATIONS)
    _fn.__doc__ = _FACADE_INIT_DOC
for _fn in (_impl_TWStockQuote_subscribe_tick, _impl_TWStockQuote_subscribe_bidask,
            _impl_TWStockQuote_subscribe_all, _impl_TWStockQuote_unsubscribe_tick,
            _impl_TWStockQuote_unsubscribe_bidask, _impl_TWStockQuote_unsubscribe_all):
    _fn.__annotations__ = {"symbol": "str", "is_odd": "int", "version": "QuoteData.QuoteVersion"}
for _fn in (_impl_TWStockQuote_subscribe_index, _impl_TWStockQuote_unsubscribe_index,
            _impl_TWFutureQuote_subscribe_tick, _impl_TWFutureQuote_subscribe_bidask,
            _impl_TWFutureQuote_subscribe_all, _impl_TWFutureQuote_unsubscribe_tick,
            _impl_TWFutureQuote_unsubscribe_bidask, _impl_TWFutureQuote_unsubscribe_all,
            _impl_USStockQuote_subscribe_tick, _impl_USStockQuote_subscribe_bidask,
            _impl_USStockQuote_subscribe_all, _impl_USStockQuote_unsubscribe_tick,
            _impl_USStockQuote_unsubscribe_bidask, _impl_USStockQuote_unsubscribe_all):
    _fn.__annotations__ = {"symbol": "str", "version": "QuoteData.QuoteVersion"}
for _fn in (_impl_TWStockQuote_subscribe_kbar, _impl_TWStockQuote_unsubscribe_kbar,
            _impl_TWFutureQuote_subscribe_kbar, _impl_TWFutureQuote_unsubscribe_kbar,
            _impl_USStockQuote_subscribe_kbar, _impl_USStockQuote_unsubscribe_kbar):
    _fn.__annotations__ = {"symbol": "str", "minute": "int", "version": "QuoteData.QuoteVersion"}
del _fn


# ---- facades: what help() says of the subscriptions ----------------------------
# One text per kind of stream, filled in per market.

# market -> (the symbol, what a stream makes of it, the odd-lot argument)
_MARKET_DOC = {
    "TWStock": ('a Taiwan stock such as "2330"', "",
                "\nis_odd   1 for the odd-lot session, 0 (the default) for the board lots."),
    "TWFuture": ('a Taiwan futures contract such as "TXFA6"',
                 '; a 3-letter product such as "TXF" means its\n         nearest month', ""),
    "USStock": ('a US stock such as "AAPL"', "", ""),
}
_STREAM_DOC = {
    "qtTick": ("the trades (ticks)", "Tick"),
    "qtBidAsk": ("the order book (the five best bids and asks)", "BidAsk"),
    "qtAll": ("the trades and the order book in one record", "All"),
    "qtIndex": ("the index values", "Index"),
}
_SUBSCRIBE_DOC = """Subscribe %s of `symbol` on this market's stream.

symbol   %s.%s
version  %s: the layout of the records.

Each record goes to the callback registered with set_callback("%s", callback, version).
Returns None.  TypeError for an argument of the wrong type, ValueError for an empty symbol.
A symbol the market's rules refuse is not subscribed (a warning is logged), nor one past the
session's topic limit (a warning, and the event callback gets SUBSCRIBE_FAIL)."""
_UNSUBSCRIBE_DOC = """Drop the subscription of %s of `symbol` made with the same arguments.

symbol   %s.%s
version  %s.

Returns None; a subscription that is not held is ignored."""
_KBAR_DOC = """%s the k-bars of `symbol`, `minute` minutes each.

symbol   %s.
minute   the bar size in minutes, an int: %s.
version  accepted like the other subscriptions' and not used.

%s"""
_KBAR_SUBSCRIBE_TAIL = """The facade polls the market's REST service and hands each new bar to the callback
registered with set_callback("KBar", callback).  Returns None.  TypeError unless symbol is a
text and minute an int; a bar size the market does not offer is refused with a warning."""
_KBAR_UNSUBSCRIBE_TAIL = "Returns None; k-bars that are not subscribed are ignored."


def _versions_text(versions):
    if len(versions) == 1:
        return "QuoteData.QuoteVersion.%s (the only one here)" % versions[0]
    return "QuoteData.QuoteVersion.%s (the default) or %s" % (versions[0], ", ".join(versions[1:]))


def _minutes_text(minutes):
    names = [str(m) for m in minutes]
    return names[0] if len(names) == 1 else ", ".join(names[:-1]) + " or " + names[-1]
_UNSUBSCRIBE_ALL_DOC = """Drop every subscription of this facade: its streams and its k-bars.  Returns None."""


def _set_facade_docs(market, functions):
    subject, stream_note, odd = _MARKET_DOC[market]
    _, kinds, minutes = _MARKET_STREAMS[market]
    for name, fn in functions.items():
        if name == "unsubscribeAll":
            fn.__doc__ = _UNSUBSCRIBE_ALL_DOC
        elif name.endswith("_kbar"):
            subscribe = name.startswith("subscribe")
            fn.__doc__ = _KBAR_DOC % ("Subscribe" if subscribe else "Drop the subscription of", subject,
                                      _minutes_text(minutes),
                                      _KBAR_SUBSCRIBE_TAIL if subscribe else _KBAR_UNSUBSCRIBE_TAIL)
        else:
            kind = {"tick": "qtTick", "bidask": "qtBidAsk", "all": "qtAll", "index": "qtIndex"}[name.split("_")[-1]]
            what, callback_kind = _STREAM_DOC[kind]
            has_odd = odd if kind != "qtIndex" else ""
            versions = _versions_text(kinds[callback_kind])
            if name.startswith("subscribe"):
                fn.__doc__ = _SUBSCRIBE_DOC % (what, subject + stream_note, has_odd, versions, callback_kind)
            else:
                fn.__doc__ = _UNSUBSCRIBE_DOC % (what, subject + stream_note, has_odd, versions)


_set_facade_docs("TWStock", {
    "subscribe_tick": _impl_TWStockQuote_subscribe_tick, "subscribe_bidask": _impl_TWStockQuote_subscribe_bidask,
    "subscribe_all": _impl_TWStockQuote_subscribe_all, "subscribe_index": _impl_TWStockQuote_subscribe_index,
    "subscribe_kbar": _impl_TWStockQuote_subscribe_kbar, "unsubscribe_tick": _impl_TWStockQuote_unsubscribe_tick,
    "unsubscribe_bidask": _impl_TWStockQuote_unsubscribe_bidask,
    "unsubscribe_all": _impl_TWStockQuote_unsubscribe_all, "unsubscribe_index": _impl_TWStockQuote_unsubscribe_index,
    "unsubscribe_kbar": _impl_TWStockQuote_unsubscribe_kbar, "unsubscribeAll": _impl_TWStockQuote_unsubscribeAll})
_set_facade_docs("TWFuture", {
    "subscribe_tick": _impl_TWFutureQuote_subscribe_tick, "subscribe_bidask": _impl_TWFutureQuote_subscribe_bidask,
    "subscribe_all": _impl_TWFutureQuote_subscribe_all, "subscribe_kbar": _impl_TWFutureQuote_subscribe_kbar,
    "unsubscribe_tick": _impl_TWFutureQuote_unsubscribe_tick,
    "unsubscribe_bidask": _impl_TWFutureQuote_unsubscribe_bidask,
    "unsubscribe_all": _impl_TWFutureQuote_unsubscribe_all, "unsubscribe_kbar": _impl_TWFutureQuote_unsubscribe_kbar,
    "unsubscribeAll": _impl_TWFutureQuote_unsubscribeAll})
_set_facade_docs("USStock", {
    "subscribe_tick": _impl_USStockQuote_subscribe_tick, "subscribe_bidask": _impl_USStockQuote_subscribe_bidask,
    "subscribe_all": _impl_USStockQuote_subscribe_all, "subscribe_kbar": _impl_USStockQuote_subscribe_kbar,
    "unsubscribe_tick": _impl_USStockQuote_unsubscribe_tick,
    "unsubscribe_bidask": _impl_USStockQuote_unsubscribe_bidask,
    "unsubscribe_all": _impl_USStockQuote_unsubscribe_all, "unsubscribe_kbar": _impl_USStockQuote_unsubscribe_kbar,
    "unsubscribeAll": _impl_USStockQuote_unsubscribeAll})
