"""Double of the kit's quote-data package (`tarsel.quote_data`) and its
logging module (`tarsel.md_logger`): exactly the members the module `quote`
may rely on, written once below as INTERFACE (testing/contract_double.py has
the rules).  Placed in a private kit copy with `place_double(kit, this module)`.

The bases do what the module needs of them on its main roads, without any
network: the streaming base registers subscription ids and hands a message
to the handler its table names (`deliver`), the static-data base answers
tables and lists from TABLES, DAY_TICKS and DAY_KBARS and hands a k-bar to
its handler (`deliver_kbar`), the facade base keeps what reaches its
delivery methods and events.  Every call is kept in CALLS:

    from testing import quote_data_double as qd
    qd.TABLES["BU1-10039b"] = {"Title": [...], "Data": [...]}
    qd.deliver(api.Quote._marketdata_client, "qtTickv0.TWStock.2330", {...})
    qd.calls("static", "_get_table_list")
"""
import threading
import time
import uuid

from .contract_double import Guarded, GuardedType, Interface, helper, member_name, require_member, state

RECORDS = ("Tick_Stock_v0", "Tick_Stock_v1", "BidAsk_Stock_v0", "BidAsk_Stock_v1", "All_Stock_v0", "All_Stock_v1",
           "Index_Stock_v0", "Tick_Future_v0", "Tick_Future_v1", "BidAsk_Future_v0", "BidAsk_Future_v1",
           "All_Future_v0", "All_Future_v1", "Tick_USStock_v0", "Tick_USStock_v1", "BidAsk_USStock_v0",
           "All_USStock_v0", "All_USStock_v1")
KBARS = ("KBar_Stock_v0", "KBar_Future_v0", "KBar_USStock_v0")
CONTRACTS = ("TWStockContract", "USStockContract", "TWFutureContract")
RECORD_METHODS = ("_caculate", "_caculate_BidAsk", "_caculate_Tick")
DELIVERY = ("_on_cb_Tick_v0", "_on_cb_Tick_v1", "_on_cb_BidAsk_v0", "_on_cb_BidAsk_v1", "_on_cb_All_v0",
            "_on_cb_All_v1", "_on_cb_Index_v0", "_on_cb_KBar_v0")
CACHES = ("tick_v0_records", "tick_v1_records", "bidask_v0_records", "bidask_v1_records", "all_v0_records",
          "all_v1_records")

INTERFACE = Interface(
    "quote-data package",
    modules={
        "quote_data.basic_quote": ("MarketDataClient", "StaticDataClient", "BasicQuote", "DEFAULT_QUEUE_SIZE",
                                   "generate_unique_id", "is_symbol_allowed", "PERMISSION_EXACT_PATHS",
                                   "PERMISSION_WILDCARDS", "time"),
        "quote_data.quotedata": ("QuoteData", "convert_tw_stock_exchange_from_code"),
        "quote_data.quotedata_facade": ("QuoteDataFacade",),
        "quote_data.facadebase": ("FacadeBase",),
        "quote_data.quote_status": ("QuotationCode", "QuotationError", "QuoteEventCode"),
        "md_logger": ("write_log", "LoggingType", "set_file_logging"),
    },
    members={
        "MarketDataClient": ("_api_id", "_show_api_id_in_log", "_subscription_lock", "set_subscription_handlers",
                             "_log_message", "get_subscriptions_count", "_subscribe_websocket",
                             "_unsubscribe_by_id", "_unsubscribeAll"),
        "StaticDataClient": ("_base_url", "_set_kbar_minute_list", "_set_kbar_handlers", "_get_table_list",
                             "_log_message", "get_day_tick_list", "get_day_kbar_list", "_subscribe_kbar",
                             "_unsubscribe_kbar", "_unsubscribeAll"),
        "BasicQuote": ("stop", "get_subscriptions", "_log_and_trigger_event_with_locate",
                       "_trigger_subscribed_event_cb") + CACHES + DELIVERY,
        "FacadeBase": ("facade_callback", "facade_class"),
        "QuoteDataFacade": (),
        "QuoteData": ("MarketType", "QuoteType", "QuoteVersion") + RECORDS + KBARS + CONTRACTS,
        "MarketType": ("TWStock", "TWStockOdd", "TWFuture", "USStock"),
        "QuoteType": ("qtTick", "qtBidAsk", "qtAll", "qtIndex", "qtKBar"),
        "QuoteVersion": ("v0", "v1"),
        "QuotationCode": ("QUOTE_SUBSCRIPTION_PARAM_QUOTE_TYPE_NONE", "QUOTE_SUBSCRIPTION_PARAM_SYMBOL_EMPTY",
                          "QUOTE_SUBSCRIPTION_PARAM_SESSION_NOT_INT", "QUOTE_SUBSCRIPTION_PARAM_VERSION_NONE",
                          "QUOTE_WS_SUBSCRIPTION_REJECTED", "QUOTE_WS_SUBSCRIPTION_LIMIT_EXCEEDED",
                          "QUOTE_WS_PERMISSION_NOT_ALLOWED_RULE", "QUOTE_STATICDATA_FETCH_PARSE_EXCEPTION",
                          "QUOTE_STATICDATA_PRODUCT_FILE_PARSE_ERROR"),
        "QuoteEventCode": ("SUBSCRIBE_FAIL",),
        "LoggingType": ("INFO", "DEBUG", "WARNING", "ERROR"),
        # stream records: `exchange` and `symbol` None when fresh, every attribute the decoders set
        "record": ("exchange", "symbol") + RECORD_METHODS,
        "All_Stock_v1": ("exchange", "symbol", "bull_price", "bear_price", "ref_price", "close") + RECORD_METHODS,
        "k-bar record": (),
        "contract": ("symbol",),
    },
)

_lock = threading.Lock()
CALLS = []                  # (who, operation, args)
TABLES = {}                 # table id -> reply envelope; a missing one is answered None
DAY_TICKS = {}              # symbol -> list
DAY_KBARS = {}              # (symbol, minute) -> list
REFUSED_SYMBOLS = set()     # what is_symbol_allowed refuses
_clients = []               # every streaming and static-data client made


def _call(who, operation, *args):
    with _lock:
        CALLS.append((who, operation, args))


def calls(who=None, operation=None):
    with _lock:
        return [c for c in CALLS if (who is None or c[0] == who) and (operation is None or c[1] == operation)]


def reset():
    with _lock:
        CALLS.clear()
    TABLES.clear()
    DAY_TICKS.clear()
    DAY_KBARS.clear()
    REFUSED_SYMBOLS.clear()


def _member_of(enum_cls, value, what):
    require_member(INTERFACE, enum_cls, value, what)


# ---- md_logger -----------------------------------------------------------------

LoggingType = INTERFACE.enum("LoggingType")


def write_log(level, message):
    _member_of(LoggingType, level, "level")
    _call("md_logger", "write_log", member_name(level), str(message))


def set_file_logging(enabled, logger_name):
    _call("md_logger", "set_file_logging", enabled, logger_name)


# ---- status codes --------------------------------------------------------------

QuotationCode = INTERFACE.enum("QuotationCode", {name: str(2000 + i) for i, name in
                                                 enumerate(INTERFACE.members["QuotationCode"])})
QuoteEventCode = INTERFACE.enum("QuoteEventCode")


class QuotationError(Exception):
    pass


# ---- records and the QuoteData namespace ----------------------------------------

MarketType = INTERFACE.enum("MarketType")
QuoteType = INTERFACE.enum("QuoteType")
QuoteVersion = INTERFACE.enum("QuoteVersion")


@helper
class _Record(Guarded):
    _instance_members = ("exchange", "symbol")

    def __init__(self):
        self.exchange = None
        self.symbol = None

    def _caculate(self):
        _call("record", "_caculate", type(self).__name__)

    def _caculate_BidAsk(self):
        _call("record", "_caculate_BidAsk", type(self).__name__)

    def _caculate_Tick(self):
        _call("record", "_caculate_Tick", type(self).__name__)


@helper
class _StockAllV1(_Record):
    _instance_members = ("exchange", "symbol", "bull_price", "bear_price", "ref_price", "close")

    def __init__(self):
        # the reference prices are numeric when fresh; `close` has no value until the module writes one
        super().__init__()
        self.bull_price = self.bear_price = self.ref_price = 0.0


@helper
class _KBar(Guarded):
    pass


@helper
class _Contract(Guarded):
    _instance_members = ("symbol",)

    def __init__(self, symbol):
        self.symbol = symbol


def _classes():
    made = {}
    for name in RECORDS:
        base, spec = (_StockAllV1, "All_Stock_v1") if name == "All_Stock_v1" else (_Record, "record")
        made[name] = INTERFACE.open(spec)(GuardedType(name, (base,), {}))
    for name in KBARS:
        made[name] = INTERFACE.open("k-bar record")(GuardedType(name, (_KBar,), {}))
    for name in CONTRACTS:
        made[name] = INTERFACE.open("contract")(GuardedType(name, (_Contract,), {}))
    return made


QuoteData = INTERFACE.closed("QuoteData")(
    GuardedType("QuoteData", (Guarded,), dict(_classes(), MarketType=MarketType, QuoteType=QuoteType,
                                              QuoteVersion=QuoteVersion)))


def convert_tw_stock_exchange_from_code(code):
    return {"1": "TWSE", "2": "TPEx"}.get(str(code), str(code))


# ---- facade layer ------------------------------------------------------------------

QuoteDataFacade = INTERFACE.closed("QuoteDataFacade")(GuardedType("QuoteDataFacade", (Guarded,), {}))


class View:
    """What the user's callback gets: the record class name and the record."""

    def __init__(self, class_name, record):
        self.class_name = class_name
        self.record = record

    def fields(self):
        return dict(vars(self.record))


def _record_class_name(facade_ns, class_name):
    if facade_ns is not QuoteDataFacade:
        raise TypeError("the facade namespace must be QuoteDataFacade, got %r" % (facade_ns,))
    if class_name not in RECORDS + KBARS + CONTRACTS:
        raise KeyError("no facade class for %r" % (class_name,))


@INTERFACE.closed("FacadeBase")
class FacadeBase(Guarded):
    @staticmethod
    def facade_class(facade_ns, class_name):
        _record_class_name(facade_ns, class_name)
        return lambda record: View(class_name, record)

    @staticmethod
    def facade_callback(facade_ns, class_name, record, delivery):
        _record_class_name(facade_ns, class_name)
        if type(record).__name__ != class_name:
            raise TypeError("record of class %s handed over as %s" % (type(record).__name__, class_name))
        delivery(View(class_name, record))


# ---- bases -------------------------------------------------------------------------

DEFAULT_QUEUE_SIZE = 64
PERMISSION_EXACT_PATHS = set()
PERMISSION_WILDCARDS = []


def generate_unique_id():
    return uuid.uuid4().hex


def is_symbol_allowed(market_type, symbol):
    _member_of(MarketType, market_type, "market_type")
    return symbol not in REFUSED_SYMBOLS


def _log(who, level, text):
    _member_of(LoggingType, level, "level")
    _call(who, "_log_message", member_name(level), str(text))


def _kind_of(sub_id):
    """(kind key, sub_quote, sub_exchange, sub_symbol) of "qtTickv0.TWStock.2330" and the like."""
    head, _, rest = sub_id.partition(".")
    exchange, _, symbol = rest.partition(".")
    quote = head[:-2] if head[-2:] in ("v0", "v1") else head
    return head, quote, exchange, symbol


@INTERFACE.base("MarketDataClient")
class MarketDataClient(Guarded):
    _instance_members = ("_api_id", "_show_api_id_in_log", "_subscription_lock")

    def __init__(self, *, name, url, auth, api_id, use_async_handler, max_queue_size,
                 auto_reconnect_when_disconnected, show_api_id_in_log):
        self._api_id = api_id
        self._show_api_id_in_log = show_api_id_in_log
        self._subscription_lock = threading.Lock()
        state(self).update(name=name, url=url, handlers={}, subs={})
        _clients.append(self)
        _call("stream", "__init__", name, url)

    def set_subscription_handlers(self, table):
        state(self)["handlers"] = table

    def _log_message(self, level, text):
        _log("stream", level, text)

    def get_subscriptions_count(self):
        return len(state(self)["subs"])

    def _subscribe_websocket(self, destination, sub_id):
        _call("stream", "_subscribe_websocket", destination, sub_id)
        if destination is None:
            _log("stream", LoggingType.WARNING, "no destination for " + str(sub_id))
            return
        state(self)["subs"][sub_id] = destination

    def _unsubscribe_by_id(self, sub_id):
        _call("stream", "_unsubscribe_by_id", sub_id)
        if state(self)["subs"].pop(sub_id, None) is None:
            raise QuotationError("subscription not found: " + str(sub_id))

    def _unsubscribeAll(self):
        _call("stream", "_unsubscribeAll")
        state(self)["subs"].clear()


def subscriptions(client):
    """{sub_id: destination} of a streaming client of the double."""
    return dict(state(client)["subs"])


def deliver(client, sub_id, data):
    """Hand one message of a subscribed id to the handler the client's table
    names for its kind (on the caller's thread); what it raises comes out."""
    if sub_id not in state(client)["subs"]:
        raise AssertionError("not subscribed: " + sub_id)
    kind_key, quote, exchange, symbol = _kind_of(sub_id)
    name = state(client)["handlers"][kind_key]
    getattr(client, name)(quote, exchange, symbol, data, time.perf_counter())


@INTERFACE.base("StaticDataClient")
class StaticDataClient(Guarded):
    _instance_members = ("_base_url",)

    def __init__(self, market_type, auth, base_url, kbar_topic, tick_topic, interval, use_ssl_verify):
        _member_of(MarketType, market_type, "market_type")
        self._base_url = base_url
        state(self).update(minutes=[], handlers={}, kbars=set())
        _clients.append(self)
        _call("static", "__init__", member_name(market_type), base_url, kbar_topic, tick_topic)

    def _set_kbar_minute_list(self, minutes):
        state(self)["minutes"] = list(minutes)

    def _set_kbar_handlers(self, handlers):
        state(self)["handlers"] = dict(handlers)

    def _get_table_list(self, table_id, url):
        _call("static", "_get_table_list", table_id, url)
        return TABLES.get(table_id)

    def _log_message(self, level, text):
        _log("static", level, text)

    def get_day_tick_list(self, symbol):
        _call("static", "get_day_tick_list", symbol)
        return DAY_TICKS.get(symbol)

    def get_day_kbar_list(self, symbol, minute):
        _call("static", "get_day_kbar_list", symbol, minute)
        return DAY_KBARS.get((symbol, minute))

    def _subscribe_kbar(self, market_type, symbol, minute):
        _member_of(MarketType, market_type, "market_type")
        _call("static", "_subscribe_kbar", member_name(market_type), symbol, minute)
        if minute not in state(self)["minutes"]:
            return False
        state(self)["kbars"].add((symbol, minute))
        return True

    def _unsubscribe_kbar(self, market_type, symbol, minute):
        _member_of(MarketType, market_type, "market_type")
        _call("static", "_unsubscribe_kbar", member_name(market_type), symbol, minute)
        found = (symbol, minute) in state(self)["kbars"]
        state(self)["kbars"].discard((symbol, minute))
        return found

    def _unsubscribeAll(self):
        _call("static", "_unsubscribeAll")
        state(self)["kbars"].clear()


def kbar_subscriptions(client):
    return sorted(state(client)["kbars"])


def deliver_kbar(client, symbol, minute, bar):
    """Hand one k-bar of a subscribed (symbol, minute) to the handler named for "qtKBar"."""
    if (symbol, minute) not in state(client)["kbars"]:
        raise AssertionError("no k-bar subscription %s:%s" % (symbol, minute))
    getattr(client, state(client)["handlers"]["qtKBar"])(symbol, minute, bar)


def _owned_clients(facade):
    return [c for c in list(_clients) if vars(c).get("_BasicQuote") is facade]


def _delivery(name):
    kind = name[len("_on_cb_"):].rsplit("_", 1)[0].lower()

    def deliver_to_user(self, record):
        # the base picks the user's record class from the version map the facade wrote
        version_map = vars(self).get("_BasicQuote__cb_%s_version_map" % kind, {})
        classes = [entry[0].__name__ for entry in version_map.values()]
        state(self).setdefault("delivered", []).append((name, record.class_name, record.class_name in classes,
                                                        record))
    deliver_to_user.__name__ = name
    return deliver_to_user


class BasicQuote(Guarded):
    _instance_members = CACHES

    def __init__(self, *, api_id, show_api_id_in_log, locale):
        for name in CACHES:
            setattr(self, name, {})
        state(self).update(events=[], delivered=[], stops=0)
        _call("facade", "__init__", api_id, locale)

    def stop(self):
        _call("facade", "stop")
        state(self)["stops"] += 1
        for client in _owned_clients(self):
            for key in ("subs", "kbars"):
                state(client).get(key, {}).clear()

    def get_subscriptions(self):
        out = []
        for client in _owned_clients(self):
            out.extend(state(client).get("subs", ()))
            out.extend("%s:%s" % entry for entry in sorted(state(client).get("kbars", ())))
        return out

    def _log_and_trigger_event_with_locate(self, level, event_code, status_code, detail, **kwargs):
        _member_of(LoggingType, level, "level")
        _member_of(QuoteEventCode, event_code, "event_code")
        _member_of(QuotationCode, status_code, "status_code")
        state(self)["events"].append((member_name(event_code), member_name(status_code), dict(detail), kwargs))

    def _trigger_subscribed_event_cb(self, sub_quote, sub_exchange, sub_symbol):
        state(self)["events"].append(("SUBSCRIBED", sub_quote, sub_exchange, sub_symbol))



for _name in DELIVERY:
    type.__setattr__(BasicQuote, _name, _delivery(_name))
del _name
INTERFACE.base("BasicQuote")(BasicQuote)


def delivered(facade):
    """(delivery method, record class name, named in the facade's version map, view) of each delivery."""
    return list(state(facade)["delivered"])


def events(facade):
    return list(state(facade)["events"])


def stops(facade):
    return state(facade)["stops"]


INTERFACE.export(
    MarketDataClient=MarketDataClient, StaticDataClient=StaticDataClient, BasicQuote=BasicQuote,
    DEFAULT_QUEUE_SIZE=DEFAULT_QUEUE_SIZE, generate_unique_id=generate_unique_id,
    is_symbol_allowed=is_symbol_allowed, PERMISSION_EXACT_PATHS=PERMISSION_EXACT_PATHS,
    PERMISSION_WILDCARDS=PERMISSION_WILDCARDS, time=time, QuoteData=QuoteData,
    convert_tw_stock_exchange_from_code=convert_tw_stock_exchange_from_code, QuoteDataFacade=QuoteDataFacade,
    FacadeBase=FacadeBase, QuotationCode=QuotationCode, QuotationError=QuotationError,
    QuoteEventCode=QuoteEventCode, write_log=write_log, LoggingType=LoggingType, set_file_logging=set_file_logging)
