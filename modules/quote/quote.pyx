"""Market data of the kit: streaming quotes, contracts and the day's history
for Taiwan stocks, Taiwan futures and US stocks.

The user creates `TarselQuoteAPI` with the session object; it builds one
facade per market (`TWStockQuote`, `TWFutureQuote`, `USStockQuote`), each
owning a streaming client and a static-data (REST) client.

Source layout.  Member functions are written at module level in the include
files and bound into the class statements below (an include cannot stand
inside a class body); `_member` gives each bound function the name and
qualified name of the class member.  A member's implementation is named
`_impl_<Class>_<member>`.

  static.pxi     contracts, k-bars and history:
                   ContractDictProxy members (__init__, __getitem__,
                   __contains__, keys, items, values); the static-data
                   clients' __init__, k-bar handlers (_on_kiv5_kbar_stock_v0,
                   _on_kiv5_kbar_USStk_v0, _on_kiv5_kbar_future_v0) and
                   get_contracts; the facades' Contracts getters;
                   TWStockQuote/USStockQuote recover_tick and recover_kbar.
  streaming.pxi  subscriptions and permissions:
                   fetch_permissions, validate_websocket_subscription_params,
                   check_symbol_subscription_allowed,
                   is_symbol_subscription_allowed, is_valid_symbol_subscription;
                   the streaming clients' __init__, _subscribe, _unsubscribe
                   (undecorated; the class statements apply the validator).
  decoding.pxi   stream decoding: the streaming clients' handlers
                   _on_kiv5_{trade,orderbook,quote,index}_<market>_<v> and
                   processors _process_kiv5_..._<market>_<v>.
  facades.pxi    API object and facades:
                   detect_conda_environment, detect_jupyter_shell,
                   print_version_and_env, disable_ssl_warning;
                   _KIVURL.__init__; TarselQuoteAPI members; the facades'
                   __init__, subscribe_*/unsubscribe_* and unsubscribeAll.

  settings.pxi, boundedhttp.pxi, safetext.pxi (shared, modules/common):
                 deployment settings, the bounded HTTP exchange
                 (_http_request) that every request of this module goes
                 through, and the bearer header and log-line escaping
                 (_bearer_value, _log_value).

Class creation order, globals and imports stay here.
"""
import sys
import os
import platform
import requests
from functools import wraps
import pandas as pd

from .quote_data.basic_quote import *
from .quote_data.quotedata import QuoteData, convert_tw_stock_exchange_from_code
from .quote_data.quotedata_facade import QuoteDataFacade
from .quote_data.facadebase import FacadeBase as FBase
from .quote_data.quote_status import QuotationCode, QuotationError, QuoteEventCode
from .md_logger import set_file_logging, write_log, LoggingType


def _member(fn, owner, name):
    """Name a module-level implementation as the member `owner.name`."""
    fn.__name__ = name
    fn.__qualname__ = owner + "." + name
    return fn


include "argtypes.pxi"
include "settings.pxi"
include "boundedhttp.pxi"
include "safetext.pxi"
include "static.pxi"
include "streaming.pxi"
include "decoding.pxi"
include "facades.pxi"


class _KIVURL:
    """The six service endpoints of the session object."""
    TW_STOCK_WS: str
    TW_FUTURE_WS: str
    US_STOCK_WS: str
    TW_STOCK_REST: str
    TW_FUTURE_REST: str
    US_STOCK_REST: str

    __init__ = _member(_impl__KIVURL___init__, "_KIVURL", "__init__")


tarsel_quote_version = "1.0.2.2"
KIV_URL = None
SUBSCRIPTION_TOPIC_MAX_COUNT = 10


class TarselQuoteAPI:
    """Market-data API object: the three market facades of one session.

    TarselQuoteAPI(auth, need_record_log=True, ...) takes a signed-on url.AutoRefresh; see
    __init__ for the other arguments.  Its facades:

      Quote     TWStockQuote, Taiwan stocks
      FutQuote  TWFutureQuote, Taiwan futures
      USQuote   USStockQuote, US stocks

    Register callbacks and subscribe on a facade; end with unsubscribe_All() and stop().
    """
    QuoteData = QuoteDataFacade
    QuotationCode = QuotationCode
    QuoteEventCode = QuoteEventCode

    __init__ = _member(_impl_TarselQuoteAPI___init__, "TarselQuoteAPI", "__init__")
    unsubscribe_All = _member(_impl_TarselQuoteAPI_unsubscribe_All, "TarselQuoteAPI", "unsubscribe_All")
    get_subscriptions = _member(_impl_TarselQuoteAPI_get_subscriptions, "TarselQuoteAPI", "get_subscriptions")
    _TarselQuoteAPI__set_record_log = _member(_impl_TarselQuoteAPI___set_record_log, "TarselQuoteAPI",
                                              "__set_record_log")
    start = _member(_impl_TarselQuoteAPI_start, "TarselQuoteAPI", "start")
    stop = _member(_impl_TarselQuoteAPI_stop, "TarselQuoteAPI", "stop")


class ContractDictProxy:
    """Read-only view of a facade's contracts, keyed by symbol; every contract read is
    handed out in its user-facing wrapper.  `view[symbol]`, `symbol in view`, keys(),
    items() and values() work as on a dict."""
    __init__ = _member(_impl_ContractDictProxy___init__, "ContractDictProxy", "__init__")
    __getitem__ = _member(_impl_ContractDictProxy___getitem__, "ContractDictProxy", "__getitem__")
    __contains__ = _member(_impl_ContractDictProxy___contains__, "ContractDictProxy", "__contains__")
    keys = _member(_impl_ContractDictProxy_keys, "ContractDictProxy", "keys")
    items = _member(_impl_ContractDictProxy_items, "ContractDictProxy", "items")
    values = _member(_impl_ContractDictProxy_values, "ContractDictProxy", "values")


# ---- Taiwan stocks -------------------------------------------------------

class TWStockStaticDataClient(StaticDataClient):
    """REST side of Taiwan stocks: contracts, k-bars, the day's ticks."""
    _KIV5_KBAR_SUBSCRIPTION_HANDLERS = {"qtKBar": "_on_kiv5_kbar_stock_v0"}
    _KIV5_KBAR_SUPPORTED_MINUTES_LIST = _kbar_minutes("TWStock")

    __init__ = _member(_impl_TWStockStaticDataClient___init__, "TWStockStaticDataClient", "__init__")
    _on_kiv5_kbar_stock_v0 = _member(_impl_TWStockStaticDataClient__on_kiv5_kbar_stock_v0,
                                     "TWStockStaticDataClient", "_on_kiv5_kbar_stock_v0")
    get_contracts = _member(_impl_TWStockStaticDataClient_get_contracts, "TWStockStaticDataClient",
                            "get_contracts")


class TWStockMarketDataClient(MarketDataClient):
    """Streaming client of Taiwan stocks."""
    STOCK_ENDPOINTS = {
        QuoteData.QuoteType.qtTick: "/topic/stock0.symbol",
        QuoteData.QuoteType.qtBidAsk: "/topic/stock1.symbol",
        QuoteData.QuoteType.qtAll: "/topic/quote.symbol",
        QuoteData.QuoteType.qtIndex: "/topic/securitiesIndex0.symbol",
    }
    ODD_STOCK_ENDPOINTS = {
        QuoteData.QuoteType.qtTick: "/topic/stock0.symbol.Odd",
        QuoteData.QuoteType.qtBidAsk: "/topic/stock1.symbol.Odd",
        QuoteData.QuoteType.qtAll: "/topic/quote.symbol.Odd",
    }
    _KIV5_SUBSCRIPTION_HANDLERS = {
        "qtTickv0": "_on_kiv5_trade_stock_v0",
        "qtTickv1": "_on_kiv5_trade_stock_v1",
        "qtBidAskv0": "_on_kiv5_orderbook_stock_v0",
        "qtBidAskv1": "_on_kiv5_orderbook_stock_v1",
        "qtAllv0": "_on_kiv5_quote_stock_v0",
        "qtAllv1": "_on_kiv5_quote_stock_v1",
        "qtIndexv0": "_on_kiv5_index_stock_v0",
        "qtKBar": "_on_kiv5_kbar_stock_v0",
    }

    __init__ = _member(_impl_TWStockMarketDataClient___init__, "TWStockMarketDataClient", "__init__")
    _subscribe = validate_websocket_subscription_params(
        _member(_impl_TWStockMarketDataClient__subscribe, "TWStockMarketDataClient", "_subscribe"))
    _unsubscribe = validate_websocket_subscription_params(
        _member(_impl_TWStockMarketDataClient__unsubscribe, "TWStockMarketDataClient", "_unsubscribe"))
    _on_kiv5_trade_stock_v0 = _member(_impl_TWStockMarketDataClient__on_kiv5_trade_stock_v0,
                                      "TWStockMarketDataClient", "_on_kiv5_trade_stock_v0")
    _on_kiv5_trade_stock_v1 = _member(_impl_TWStockMarketDataClient__on_kiv5_trade_stock_v1,
                                      "TWStockMarketDataClient", "_on_kiv5_trade_stock_v1")
    _on_kiv5_orderbook_stock_v0 = _member(_impl_TWStockMarketDataClient__on_kiv5_orderbook_stock_v0,
                                          "TWStockMarketDataClient", "_on_kiv5_orderbook_stock_v0")
    _on_kiv5_orderbook_stock_v1 = _member(_impl_TWStockMarketDataClient__on_kiv5_orderbook_stock_v1,
                                          "TWStockMarketDataClient", "_on_kiv5_orderbook_stock_v1")
    _on_kiv5_quote_stock_v0 = _member(_impl_TWStockMarketDataClient__on_kiv5_quote_stock_v0,
                                      "TWStockMarketDataClient", "_on_kiv5_quote_stock_v0")
    _on_kiv5_quote_stock_v1 = _member(_impl_TWStockMarketDataClient__on_kiv5_quote_stock_v1,
                                      "TWStockMarketDataClient", "_on_kiv5_quote_stock_v1")
    _on_kiv5_index_stock_v0 = _member(_impl_TWStockMarketDataClient__on_kiv5_index_stock_v0,
                                      "TWStockMarketDataClient", "_on_kiv5_index_stock_v0")
    _process_kiv5_orderbook_stock_v0 = _member(_impl_TWStockMarketDataClient__process_kiv5_orderbook_stock_v0,
                                               "TWStockMarketDataClient", "_process_kiv5_orderbook_stock_v0")
    _process_kiv5_trade_stock_v0 = _member(_impl_TWStockMarketDataClient__process_kiv5_trade_stock_v0,
                                           "TWStockMarketDataClient", "_process_kiv5_trade_stock_v0")
    _process_kiv5_trade_stock_v1 = _member(_impl_TWStockMarketDataClient__process_kiv5_trade_stock_v1,
                                           "TWStockMarketDataClient", "_process_kiv5_trade_stock_v1")
    _process_kiv5_quote_stock_v0 = _member(_impl_TWStockMarketDataClient__process_kiv5_quote_stock_v0,
                                           "TWStockMarketDataClient", "_process_kiv5_quote_stock_v0")
    _process_kiv5_quote_stock_v1 = _member(_impl_TWStockMarketDataClient__process_kiv5_quote_stock_v1,
                                           "TWStockMarketDataClient", "_process_kiv5_quote_stock_v1")
    _process_kiv5_index_stock_v0 = _member(_impl_TWStockMarketDataClient__process_kiv5_index_stock_v0,
                                           "TWStockMarketDataClient", "_process_kiv5_index_stock_v0")


class TWStockQuote(BasicQuote):
    """Taiwan stock facade (`api.Quote`): subscriptions, contracts, the day's ticks and k-bars.

    Built by TarselQuoteAPI.  set_callback(kind, callback, version) registers the callback of
    the records of one kind ("Tick", "BidAsk", "All", "Index" or "KBar"); subscribe_* asks for
    them; Contracts holds the stock contracts; recover_tick and recover_kbar read what the day
    traded so far."""
    _TWStockQuote__Contracts = dict[str, QuoteData.TWStockContract]

    __init__ = _member(_impl_TWStockQuote___init__, "TWStockQuote", "__init__")
    Contracts = property(_member(_impl_TWStockQuote_Contracts, "TWStockQuote", "Contracts"))
    subscribe_tick = _member(_impl_TWStockQuote_subscribe_tick, "TWStockQuote", "subscribe_tick")
    subscribe_bidask = _member(_impl_TWStockQuote_subscribe_bidask, "TWStockQuote", "subscribe_bidask")
    subscribe_all = _member(_impl_TWStockQuote_subscribe_all, "TWStockQuote", "subscribe_all")
    subscribe_index = _member(_impl_TWStockQuote_subscribe_index, "TWStockQuote", "subscribe_index")
    subscribe_kbar = _member(_impl_TWStockQuote_subscribe_kbar, "TWStockQuote", "subscribe_kbar")
    unsubscribe_tick = _member(_impl_TWStockQuote_unsubscribe_tick, "TWStockQuote", "unsubscribe_tick")
    unsubscribe_bidask = _member(_impl_TWStockQuote_unsubscribe_bidask, "TWStockQuote", "unsubscribe_bidask")
    unsubscribe_all = _member(_impl_TWStockQuote_unsubscribe_all, "TWStockQuote", "unsubscribe_all")
    unsubscribe_index = _member(_impl_TWStockQuote_unsubscribe_index, "TWStockQuote", "unsubscribe_index")
    unsubscribe_kbar = _member(_impl_TWStockQuote_unsubscribe_kbar, "TWStockQuote", "unsubscribe_kbar")
    unsubscribeAll = _member(_impl_TWStockQuote_unsubscribeAll, "TWStockQuote", "unsubscribeAll")
    recover_tick = _member(_impl_TWStockQuote_recover_tick, "TWStockQuote", "recover_tick")
    recover_kbar = _member(_impl_TWStockQuote_recover_kbar, "TWStockQuote", "recover_kbar")


# ---- US stocks -----------------------------------------------------------

class USStockStaticDataClient(StaticDataClient):
    """REST side of US stocks: contracts, k-bars, the day's ticks."""
    _KIV5_KBAR_SUBSCRIPTION_HANDLERS = {"qtKBar": "_on_kiv5_kbar_USStk_v0"}
    _KIV5_KBAR_SUPPORTED_MINUTES_LIST = _kbar_minutes("USStock")

    __init__ = _member(_impl_USStockStaticDataClient___init__, "USStockStaticDataClient", "__init__")
    _on_kiv5_kbar_USStk_v0 = _member(_impl_USStockStaticDataClient__on_kiv5_kbar_USStk_v0,
                                     "USStockStaticDataClient", "_on_kiv5_kbar_USStk_v0")
    get_contracts = _member(_impl_USStockStaticDataClient_get_contracts, "USStockStaticDataClient",
                            "get_contracts")


class USStockMarketDataClient(MarketDataClient):
    """Streaming client of US stocks."""
    _KIV5_SUBSCRIPTION_HANDLERS = {
        "qtTickv0": "_on_kiv5_trade_USStk_v0",
        "qtTickv1": "_on_kiv5_trade_USStk_v1",
        "qtBidAskv0": "_on_kiv5_orderbook_USStk_v0",
        "qtAllv0": "_on_kiv5_quote_USStk_v0",
        "qtAllv1": "_on_kiv5_quote_USStk_v1",
        "qtIndex": "_on_kiv5_index_USStk_v0",
    }
    US_STOCK_ENDPOINTS = {
        QuoteData.QuoteType.qtTick: "/topic/snapshot.symbol",
        QuoteData.QuoteType.qtBidAsk: "/topic/rthQuote.symbol",
        QuoteData.QuoteType.qtAll: "/topic/quote.symbol",
    }

    __init__ = _member(_impl_USStockMarketDataClient___init__, "USStockMarketDataClient", "__init__")
    _subscribe = validate_websocket_subscription_params(
        _member(_impl_USStockMarketDataClient__subscribe, "USStockMarketDataClient", "_subscribe"))
    _unsubscribe = validate_websocket_subscription_params(
        _member(_impl_USStockMarketDataClient__unsubscribe, "USStockMarketDataClient", "_unsubscribe"))
    _on_kiv5_trade_USStk_v0 = _member(_impl_USStockMarketDataClient__on_kiv5_trade_USStk_v0,
                                      "USStockMarketDataClient", "_on_kiv5_trade_USStk_v0")
    _on_kiv5_trade_USStk_v1 = _member(_impl_USStockMarketDataClient__on_kiv5_trade_USStk_v1,
                                      "USStockMarketDataClient", "_on_kiv5_trade_USStk_v1")
    _on_kiv5_orderbook_USStk_v0 = _member(_impl_USStockMarketDataClient__on_kiv5_orderbook_USStk_v0,
                                          "USStockMarketDataClient", "_on_kiv5_orderbook_USStk_v0")
    _on_kiv5_quote_USStk_v0 = _member(_impl_USStockMarketDataClient__on_kiv5_quote_USStk_v0,
                                      "USStockMarketDataClient", "_on_kiv5_quote_USStk_v0")
    _on_kiv5_quote_USStk_v1 = _member(_impl_USStockMarketDataClient__on_kiv5_quote_USStk_v1,
                                      "USStockMarketDataClient", "_on_kiv5_quote_USStk_v1")
    _process_kiv5_orderbook_USStk_v0 = _member(_impl_USStockMarketDataClient__process_kiv5_orderbook_USStk_v0,
                                               "USStockMarketDataClient", "_process_kiv5_orderbook_USStk_v0")
    _process_kiv5_trade_USStk_v0 = _member(_impl_USStockMarketDataClient__process_kiv5_trade_USStk_v0,
                                           "USStockMarketDataClient", "_process_kiv5_trade_USStk_v0")
    _process_kiv5_trade_USStk_v1 = _member(_impl_USStockMarketDataClient__process_kiv5_trade_USStk_v1,
                                           "USStockMarketDataClient", "_process_kiv5_trade_USStk_v1")
    _process_kiv5_quote_USStk_v0 = _member(_impl_USStockMarketDataClient__process_kiv5_quote_USStk_v0,
                                           "USStockMarketDataClient", "_process_kiv5_quote_USStk_v0")
    _process_kiv5_quote_USStk_v1 = _member(_impl_USStockMarketDataClient__process_kiv5_quote_USStk_v1,
                                           "USStockMarketDataClient", "_process_kiv5_quote_USStk_v1")


class USStockQuote(BasicQuote):
    """US stock facade (`api.USQuote`): subscriptions, contracts, the day's ticks and k-bars.

    Built by TarselQuoteAPI.  set_callback(kind, callback, version) registers the callback of
    the records of one kind ("Tick", "BidAsk", "All" or "KBar"); subscribe_* asks for them;
    Contracts holds the stock contracts; recover_tick and recover_kbar read what the day
    traded so far."""
    _USStockQuote__Contracts = dict[str, QuoteData.USStockContract]

    __init__ = _member(_impl_USStockQuote___init__, "USStockQuote", "__init__")
    Contracts = property(_member(_impl_USStockQuote_Contracts, "USStockQuote", "Contracts"))
    subscribe_tick = _member(_impl_USStockQuote_subscribe_tick, "USStockQuote", "subscribe_tick")
    subscribe_bidask = _member(_impl_USStockQuote_subscribe_bidask, "USStockQuote", "subscribe_bidask")
    subscribe_all = _member(_impl_USStockQuote_subscribe_all, "USStockQuote", "subscribe_all")
    subscribe_kbar = _member(_impl_USStockQuote_subscribe_kbar, "USStockQuote", "subscribe_kbar")
    unsubscribe_tick = _member(_impl_USStockQuote_unsubscribe_tick, "USStockQuote", "unsubscribe_tick")
    unsubscribe_bidask = _member(_impl_USStockQuote_unsubscribe_bidask, "USStockQuote", "unsubscribe_bidask")
    unsubscribe_all = _member(_impl_USStockQuote_unsubscribe_all, "USStockQuote", "unsubscribe_all")
    unsubscribe_kbar = _member(_impl_USStockQuote_unsubscribe_kbar, "USStockQuote", "unsubscribe_kbar")
    unsubscribeAll = _member(_impl_USStockQuote_unsubscribeAll, "USStockQuote", "unsubscribeAll")
    recover_tick = _member(_impl_USStockQuote_recover_tick, "USStockQuote", "recover_tick")
    recover_kbar = _member(_impl_USStockQuote_recover_kbar, "USStockQuote", "recover_kbar")


# ---- Taiwan futures ------------------------------------------------------

class TWFutureStaticDataClient(StaticDataClient):
    """REST side of Taiwan futures: contracts and k-bars."""
    _KIV5_KBAR_SUBSCRIPTION_HANDLERS = {"qtKBar": "_on_kiv5_kbar_future_v0"}
    _KIV5_KBAR_SUPPORTED_MINUTES_LIST = _kbar_minutes("TWFuture")

    __init__ = _member(_impl_TWFutureStaticDataClient___init__, "TWFutureStaticDataClient", "__init__")
    _on_kiv5_kbar_future_v0 = _member(_impl_TWFutureStaticDataClient__on_kiv5_kbar_future_v0,
                                      "TWFutureStaticDataClient", "_on_kiv5_kbar_future_v0")
    get_contracts = _member(_impl_TWFutureStaticDataClient_get_contracts, "TWFutureStaticDataClient",
                            "get_contracts")


class TWFutureMarketDataClient(MarketDataClient):
    """Streaming client of Taiwan futures."""
    _KIV5_SUBSCRIPTION_HANDLERS = {
        "qtTickv0": "_on_kiv5_trade_future_v0",
        "qtTickv1": "_on_kiv5_trade_future_v1",
        "qtBidAskv0": "_on_kiv5_orderbook_future_v0",
        "qtBidAskv1": "_on_kiv5_orderbook_future_v1",
        "qtAllv0": "_on_kiv5_quote_future_v0",
        "qtAllv1": "_on_kiv5_quote_future_v1",
        "qtKBar": "_on_kiv5_kbar_future_v0",
        "qtIndex": "_on_kiv5_index_future_v0",
    }
    FUTURE_ENDPOINTS = {
        QuoteData.QuoteType.qtTick: "/topic/futures.symbol",
        QuoteData.QuoteType.qtBidAsk: "/topic/best5.symbol",
        QuoteData.QuoteType.qtAll: "/topic/quote.symbol",
    }

    __init__ = _member(_impl_TWFutureMarketDataClient___init__, "TWFutureMarketDataClient", "__init__")
    _subscribe = validate_websocket_subscription_params(
        _member(_impl_TWFutureMarketDataClient__subscribe, "TWFutureMarketDataClient", "_subscribe"))
    _unsubscribe = validate_websocket_subscription_params(
        _member(_impl_TWFutureMarketDataClient__unsubscribe, "TWFutureMarketDataClient", "_unsubscribe"))
    _on_kiv5_trade_future_v0 = _member(_impl_TWFutureMarketDataClient__on_kiv5_trade_future_v0,
                                       "TWFutureMarketDataClient", "_on_kiv5_trade_future_v0")
    _on_kiv5_trade_future_v1 = _member(_impl_TWFutureMarketDataClient__on_kiv5_trade_future_v1,
                                       "TWFutureMarketDataClient", "_on_kiv5_trade_future_v1")
    _on_kiv5_orderbook_future_v0 = _member(_impl_TWFutureMarketDataClient__on_kiv5_orderbook_future_v0,
                                           "TWFutureMarketDataClient", "_on_kiv5_orderbook_future_v0")
    _on_kiv5_orderbook_future_v1 = _member(_impl_TWFutureMarketDataClient__on_kiv5_orderbook_future_v1,
                                           "TWFutureMarketDataClient", "_on_kiv5_orderbook_future_v1")
    _on_kiv5_quote_future_v0 = _member(_impl_TWFutureMarketDataClient__on_kiv5_quote_future_v0,
                                       "TWFutureMarketDataClient", "_on_kiv5_quote_future_v0")
    _on_kiv5_quote_future_v1 = _member(_impl_TWFutureMarketDataClient__on_kiv5_quote_future_v1,
                                       "TWFutureMarketDataClient", "_on_kiv5_quote_future_v1")
    _process_kiv5_orderbook_future_v0 = _member(
        _impl_TWFutureMarketDataClient__process_kiv5_orderbook_future_v0,
        "TWFutureMarketDataClient", "_process_kiv5_orderbook_future_v0")
    _process_kiv5_orderbook_future_v1 = _member(
        _impl_TWFutureMarketDataClient__process_kiv5_orderbook_future_v1,
        "TWFutureMarketDataClient", "_process_kiv5_orderbook_future_v1")
    _process_kiv5_trade_future_v0 = _member(_impl_TWFutureMarketDataClient__process_kiv5_trade_future_v0,
                                            "TWFutureMarketDataClient", "_process_kiv5_trade_future_v0")
    _process_kiv5_trade_future_v1 = _member(_impl_TWFutureMarketDataClient__process_kiv5_trade_future_v1,
                                            "TWFutureMarketDataClient", "_process_kiv5_trade_future_v1")
    _process_kiv5_quote_future_v0 = _member(_impl_TWFutureMarketDataClient__process_kiv5_quote_future_v0,
                                            "TWFutureMarketDataClient", "_process_kiv5_quote_future_v0")
    _process_kiv5_quote_future_v1 = _member(_impl_TWFutureMarketDataClient__process_kiv5_quote_future_v1,
                                            "TWFutureMarketDataClient", "_process_kiv5_quote_future_v1")


class TWFutureQuote(BasicQuote):
    """Taiwan futures facade (`api.FutQuote`): subscriptions and contracts.

    Built by TarselQuoteAPI.  set_callback(kind, callback, version) registers the callback of
    the records of one kind ("Tick", "BidAsk", "All" or "KBar"); subscribe_* asks for them;
    Contracts holds the futures contracts."""
    _TWFutureQuote__Contracts = dict[str, QuoteData.TWFutureContract]

    __init__ = _member(_impl_TWFutureQuote___init__, "TWFutureQuote", "__init__")
    Contracts = property(_member(_impl_TWFutureQuote_Contracts, "TWFutureQuote", "Contracts"))
    subscribe_tick = _member(_impl_TWFutureQuote_subscribe_tick, "TWFutureQuote", "subscribe_tick")
    subscribe_bidask = _member(_impl_TWFutureQuote_subscribe_bidask, "TWFutureQuote", "subscribe_bidask")
    subscribe_all = _member(_impl_TWFutureQuote_subscribe_all, "TWFutureQuote", "subscribe_all")
    subscribe_kbar = _member(_impl_TWFutureQuote_subscribe_kbar, "TWFutureQuote", "subscribe_kbar")
    unsubscribe_tick = _member(_impl_TWFutureQuote_unsubscribe_tick, "TWFutureQuote", "unsubscribe_tick")
    unsubscribe_bidask = _member(_impl_TWFutureQuote_unsubscribe_bidask, "TWFutureQuote", "unsubscribe_bidask")
    unsubscribe_all = _member(_impl_TWFutureQuote_unsubscribe_all, "TWFutureQuote", "unsubscribe_all")
    unsubscribe_kbar = _member(_impl_TWFutureQuote_unsubscribe_kbar, "TWFutureQuote", "unsubscribe_kbar")
    unsubscribeAll = _member(_impl_TWFutureQuote_unsubscribeAll, "TWFutureQuote", "unsubscribeAll")
