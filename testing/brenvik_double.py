"""Double of the second quote service's client package (`tarsel.bv.brenvik`):
exactly the members the module `quote_brenvik` may rely on, written once
below as INTERFACE (testing/contract_double.py has the rules).  Placed in a
private kit copy with `place_double(kit, this module)`.

Its client reaches no channel: what a logon to a channel does is scripted by
port in CHANNELS ("ok", "refuse:<native code>", "unreachable", "silent": no
answer until the time-out or a shutdown, or "slow-ok": the logon call itself
takes SLOW_LOGON_S, then the channel accepts).  A shutdown or disconnect ends
a logon not yet confirmed.  Like a client that knows
nothing of the module's stop, it logs on whenever asked, also after a
`shutdown`; CALLS keeps every call, each with whether the client was shut
down at that moment.

    from testing import brenvik_double as bd
    bd.CHANNELS[7001] = "refuse:8105"
    bd.calls("logon")          # [(operation, args, shut_down), ...]
"""
import threading
import time

from .contract_double import Guarded, Interface, member_name, require_member, state

INTERFACE = Interface(
    "client package",
    modules={
        "bv.brenvik.bv_client": ("BVMarketDataClient", "DEFAULT_QUEUE_SIZE", "Event"),
        "bv.brenvik.bv_quotedata": ("BVMarketData", "BVDataType"),
        "bv.brenvik.bv_logger": ("write_log", "LoggingType"),
        "bv.brenvik.bv_status": ("BVEventCode", "BVRespondCode"),
        "bv.brenvik.bv_subscription_rule": ("subscription_rules",),
    },
    members={
        "BVMarketDataClient": ("get_build_date", "ensure_worker", "is_connected", "logon", "wait_logon",
                               "get_logon_native_code", "notify_login_failed", "subscribe", "unsubscribe",
                               "get_record", "unsubscribe_all", "get_subscriptions", "get_subscriptions_count",
                               "_log_and_trigger_event", "shutdown", "disconnect"),
        "BVMarketData": (),
        "BVDataType": (),
        "Event": (),
        "LoggingType": ("INFO", "WARNING", "ERROR"),
        "BVEventCode": ("LOGIN_NOT_ATTEMPTED", "LOGIN_EXHAUSTED", "SUBSCRIBE_FAIL"),
        "BVRespondCode": ("BV_LOGIN_NO_AUTH_SOURCE", "BV_LOGIN_NO_CHANNEL", "BV_LOGIN_MISSING_CREDENTIALS",
                          "BV_LOGIN_EXHAUSTED", "BV_SUBSCRIBE_REJECTED", "BV_SUBSCRIBE_LIMITED"),
    },
    writable={"BVMarketDataClient": ("_current_channel", "_on_cb_BVMarketData", "_on_cb_Event")},
)

_lock = threading.Lock()
CALLS = []                  # (operation, args, shut down at that moment)
CHANNELS = {}               # port -> "ok" | "refuse:<code>" | "unreachable" | "silent" | "slow-ok"
SLOW_LOGON_S = 0.3
logon_issued = threading.Event()
subscription_rules = {}
DEFAULT_QUEUE_SIZE = 100

LoggingType = INTERFACE.enum("LoggingType")
BVEventCode = INTERFACE.enum("BVEventCode")
BVRespondCode = INTERFACE.enum("BVRespondCode")


def reset():
    with _lock:
        CALLS.clear()
    CHANNELS.clear()
    subscription_rules.clear()
    logon_issued.clear()


def calls(operation=None):
    with _lock:
        return [c for c in CALLS if operation is None or c[0] == operation]


def _member_of(enum_cls, value, what):
    require_member(INTERFACE, enum_cls, value, what)


def _need(value, tp, what):
    if type(value) is not tp:
        raise TypeError("%s must be %s, got %s" % (what, tp.__name__, type(value).__name__))


def _record(client, operation, *args):
    with _lock:
        CALLS.append((operation, args, state(client)["stopped"]))


def write_log(level, text, *, show_console=True):
    _member_of(LoggingType, level, "level")
    _need(text, str, "text")
    with _lock:
        CALLS.append(("write_log", (member_name(level), text, show_console), None))


@INTERFACE.closed("BVMarketData")
class BVMarketData(Guarded):
    pass


@INTERFACE.closed("BVDataType")
class BVDataType(Guarded):
    pass


@INTERFACE.closed("Event")
class Event(Guarded):
    pass


@INTERFACE.closed("BVMarketDataClient")
class BVMarketDataClient(Guarded):
    def __init__(self, dll_path, *, api_id, version, max_queue_size, locale, auth, show_api_id_in_log):
        _need(max_queue_size, int, "max_queue_size")
        state(self).update(stopped=False, connected=False, code="", pending=None, subs={},
                           wake=threading.Event())
        _record(self, "__init__", dll_path, api_id)

    def get_build_date(self):
        return None

    def ensure_worker(self):
        _record(self, "ensure_worker")
        st = state(self)
        if st["stopped"]:
            st.update(stopped=False, wake=threading.Event())

    def is_connected(self):
        return state(self)["connected"]

    def logon(self, ip, port, uid, password, need_download_contracts):
        _need(ip, str, "ip")
        _need(port, int, "port")
        _need(uid, str, "uid")
        _need(password, str, "password")
        _need(need_download_contracts, bool, "need_download_contracts")
        channel = vars(self).get("_current_channel")
        _record(self, "logon", ip, port, channel)
        logon_issued.set()
        st = state(self)
        answer = CHANNELS.get(port, "unreachable")
        if answer == "unreachable":
            st.update(code="-1", pending=None)
            return False
        if not st["stopped"]:
            st["wake"] = threading.Event()
        if answer == "slow-ok":
            time.sleep(SLOW_LOGON_S)
            answer = "ok"
        st.update(code="", pending=answer)
        return True

    def wait_logon(self, timeout):
        st = state(self)
        answer, st["pending"] = st["pending"], None
        if answer == "ok":
            st.update(code="0", connected=True)
            return True
        if answer is not None and answer.startswith("refuse:"):
            st["code"] = answer.split(":", 1)[1]
            return False
        st["wake"].wait(float(timeout))
        st["code"] = "-2"
        return False

    def get_logon_native_code(self):
        return state(self)["code"]

    def notify_login_failed(self, message, *, event_code, respond_code):
        _need(message, str, "message")
        _member_of(BVEventCode, event_code, "event_code")
        _member_of(BVRespondCode, respond_code, "respond_code")
        _record(self, "notify_login_failed", member_name(event_code), member_name(respond_code), message)

    def subscribe(self, exchange, symbol):
        _record(self, "subscribe", exchange, symbol)
        state(self)["subs"].setdefault(exchange + "." + symbol, (exchange, symbol))
        return True

    def unsubscribe(self, exchange, symbol):
        _record(self, "unsubscribe", exchange, symbol)
        return state(self)["subs"].pop(exchange + "." + symbol, None) is not None

    def get_record(self, exchange, symbol):
        return ("record", exchange, symbol) if exchange + "." + symbol in state(self)["subs"] else None

    def unsubscribe_all(self):
        _record(self, "unsubscribe_all")
        state(self)["subs"].clear()

    def get_subscriptions(self):
        return list(state(self)["subs"])

    def get_subscriptions_count(self):
        return len(state(self)["subs"])

    def _log_and_trigger_event(self, level, event_code, respond_code, **details):
        _member_of(LoggingType, level, "level")
        _member_of(BVEventCode, event_code, "event_code")
        _member_of(BVRespondCode, respond_code, "respond_code")
        _record(self, "_log_and_trigger_event", member_name(event_code), member_name(respond_code), details)

    def shutdown(self):
        _record(self, "shutdown")
        st = state(self)
        st.update(stopped=True, connected=False, pending=None)
        st["wake"].set()

    def disconnect(self):
        _record(self, "disconnect")
        st = state(self)
        st.update(connected=False, pending=None)
        st["wake"].set()


INTERFACE.export(BVMarketDataClient=BVMarketDataClient, DEFAULT_QUEUE_SIZE=DEFAULT_QUEUE_SIZE, Event=Event,
                 BVMarketData=BVMarketData, BVDataType=BVDataType, write_log=write_log, LoggingType=LoggingType,
                 BVEventCode=BVEventCode, BVRespondCode=BVRespondCode, subscription_rules=subscription_rules)
