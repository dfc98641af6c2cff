"""Bases of the quote module's clients and facades, the permission check
and the shared settings of the quote-data package.

A wildcard import gives the names in `__all__`: the three bases, the
permission tables and check, `DEFAULT_QUEUE_SIZE`, `generate_unique_id`
and the standard module `time`.
"""
import json
import socket
import threading
import time
import uuid
from urllib.parse import quote as _url_quote

import requests

from .._lasting import FaultReports
from .._proxy import ProxyVerifyingAdapter, proxies_for
from .._safetext import bearer_value, error_text, log_value, traced, traced_line
from ..md_logger import LoggingType, write_log
from .market_data_client import MarketDataClient
from .quotedata import QuoteData
from .quote_status import QuotationCode, QuotationError, QuoteEventCode

__all__ = [
    "MarketDataClient", "StaticDataClient", "BasicQuote",
    "DEFAULT_QUEUE_SIZE", "PERMISSION_EXACT_PATHS", "PERMISSION_WILDCARDS",
    "is_symbol_allowed", "generate_unique_id", "time",
    "REQUEST_TIMEOUT", "REQUEST_DEADLINE", "MAX_REPLY_BYTES",
]

DEFAULT_QUEUE_SIZE = 10000

# Every REST request: per-read time-out, overall deadline and reply size cap.
REQUEST_TIMEOUT = 10.0
REQUEST_DEADLINE = 10.0
MAX_REPLY_BYTES = 256 * 1024 * 1024

# Filled in place by the quote module's permission fetch.
PERMISSION_EXACT_PATHS = set()
PERMISSION_WILDCARDS = []

# Topic forms of each market, "{}" standing for the symbol; a permission
# path is matched against these.
_MARKET_TOPICS = {
    "TWStock": ("/topic/stock0.{}", "/topic/stock1.{}", "/topic/quote.{}", "/topic/securitiesIndex0.{}"),
    "TWStockOdd": ("/topic/stock0.{}.Odd", "/topic/stock1.{}.Odd", "/topic/quote.{}.Odd"),
    "TWFuture": ("/topic/futures.{}", "/topic/best5.{}", "/topic/quote.{}"),
    "USStock": ("/topic/snapshot.{}", "/topic/rthQuote.{}", "/topic/quote.{}"),
}

_empty_warned = False
_empty_lock = threading.Lock()


def generate_unique_id():
    """A new random id (32 hex digits)."""
    return uuid.uuid4().hex


def _market_name(market_type):
    return getattr(market_type, "value", market_type)


def is_symbol_allowed(market_type, symbol):
    """True when one of the market's topics of `symbol` is in the permission
    tables: an exact path, or a placeholder entry whose prefix and suffix
    enclose the topic (plain startswith/endswith).  With both tables empty
    nothing is allowed, and that is logged once per process."""
    global _empty_warned
    if not isinstance(symbol, str) or not symbol:
        return False
    if not PERMISSION_EXACT_PATHS and not PERMISSION_WILDCARDS:
        with _empty_lock:
            if not _empty_warned:
                _empty_warned = True
                write_log(LoggingType.WARNING, "StatusCode: " + QuotationCode.QUOTE_PERMISSION_EMPTY.value
                          + ", Detail: no subscription permissions loaded; every subscription is refused")
        return False
    forms = _MARKET_TOPICS.get(_market_name(market_type), ())
    upper = symbol.upper()
    topics = [form.format(upper) for form in forms]
    exact = PERMISSION_EXACT_PATHS
    for topic in topics:
        if topic in exact:
            return True
    for entry in list(PERMISSION_WILDCARDS):
        prefix, suffix = entry[0], entry[1]
        for topic in topics:
            if (len(topic) > len(prefix) + len(suffix)
                    and topic.startswith(prefix) and topic.endswith(suffix)):
                return True
    return False


def _path_segment(text):
    """`text` as one segment of a request path; QuotationError for a text
    that cannot be one (empty, blank, "." or "..")."""
    text = str(text)
    if not text.strip() or text in (".", ".."):
        raise QuotationError("invalid path segment " + repr(text)[:80])
    return _url_quote(text, safe="")


class _Watchdog:
    """Ends a reply's connection when the exchange's deadline passes, so that a
    read waiting on it returns at once; `done` first makes it harmless (the
    socket is never touched once the exchange has ended)."""

    def __init__(self, resp, seconds):
        self._resp = resp
        self._lock = threading.Lock()
        self._done = False
        self._timer = threading.Timer(max(0.0, seconds), self._fire)
        self._timer.daemon = True
        self._timer.start()

    def _fire(self):
        with self._lock:
            if self._done:
                return
            try:
                fd = self._resp.raw.fileno()
                with socket.fromfd(fd, socket.AF_INET, socket.SOCK_STREAM) as dup:
                    dup.shutdown(socket.SHUT_RDWR)
            except (OSError, ValueError, AttributeError):
                pass

    def done(self):
        self._timer.cancel()
        with self._lock:
            self._done = True


def _plain_exchange(url, timeout, headers, params, verify):
    """GET without redirects, the body read in pieces up to MAX_REPLY_BYTES,
    the whole exchange within `timeout`: each wait for the peer is at most
    the time left (and REQUEST_TIMEOUT), and a watchdog ends the connection
    when the deadline passes, so a peer that drips its body cannot hold the
    caller.  The proxy is the one the streaming side would take for the same
    address (tarsel._proxy; one of a scheme requests does not speak is
    refused before anything is connected).  Returns (status, reason, body)."""
    deadline = time.monotonic() + timeout
    wait = max(0.001, min(REQUEST_TIMEOUT, timeout))
    late = QuotationError("reply not complete within %g s" % timeout)
    proxies = proxies_for(url)
    with requests.Session() as session:
        session.mount("http://", ProxyVerifyingAdapter())
        resp = session.get(url, headers=headers, params=params, verify=verify, timeout=(wait, wait),
                           allow_redirects=False, stream=True, proxies=proxies)
        watchdog = _Watchdog(resp, deadline - time.monotonic())
        try:
            declared = resp.headers.get("Content-Length")
            if declared and declared.isdigit() and int(declared) > MAX_REPLY_BYTES:
                raise QuotationError("reply too large (%s bytes)" % declared)
            body = bytearray()
            try:
                for chunk in resp.iter_content(4096):
                    body += chunk
                    if len(body) > MAX_REPLY_BYTES:
                        raise QuotationError("reply too large (over %d bytes)" % MAX_REPLY_BYTES)
            except requests.RequestException:
                if time.monotonic() >= deadline:
                    raise late from None
                raise
            if time.monotonic() >= deadline:
                raise late      # the body may have been cut by the watchdog
            return resp.status_code, resp.reason, bytes(body)
        finally:
            watchdog.done()
            resp.close()


class StaticDataClient:
    """REST side of one market: tables, the day's ticks and k-bars, and
    k-bar subscriptions polled every `interval` seconds.

    Requests carry the session's bearer token, verify the certificate unless
    switched off (one warning per object then) and never follow redirects;
    each has an overall deadline (REQUEST_DEADLINE for tables and the day's
    lists, REQUEST_TIMEOUT for a k-bar poll) and a size cap.  A test may
    set `_transport` to an exchange of its own (the quote module does not:
    it relies only on the members its interface names)."""

    def __init__(self, market_type, auth, base_url, kbar_topic, tick_topic, interval=5, use_ssl_verify=True):
        self._market_type = market_type
        self._auth = auth
        self._base_url = base_url
        self._kbar_topic = kbar_topic
        self._tick_topic = tick_topic
        self._interval = interval
        self._use_ssl_verify = bool(use_ssl_verify)
        self._kbar_minutes = []
        self._kbar_handlers = {}
        self._kbar_subs = {}
        self._kbar_lock = threading.RLock()
        self._kbar_reports = FaultReports(self._write_kbar_failure)    # by entry and kind of failure
        self._kbar_stop = threading.Event()
        self._kbar_thread = None
        self._last_table_error = None
        if not self._use_ssl_verify:
            self._log_message(LoggingType.WARNING,
                              "StatusCode: " + QuotationCode.QUOTE_STATICDATA_TLS_VERIFY_OFF.value
                              + ", Detail: certificate verification is switched off for " + str(base_url))

    # registration
    def _set_kbar_minute_list(self, minutes):
        self._kbar_minutes = minutes

    def _set_kbar_handlers(self, handlers):
        self._kbar_handlers = handlers

    def _log_message(self, level, text):
        write_log(level, log_value(text))

    # requests
    def _headers(self):
        try:
            return {"Authorization": bearer_value(getattr(self._auth, "token", ""))}
        except ValueError as exc:
            raise QuotationError(str(exc)) from None

    def _request_json(self, url, params=None, timeout=None):
        """GET url and decode its JSON body.  The exchange goes through
        `_transport` (url, timeout, headers, params, verify) -> (status,
        reason, body): a test's exchange when it gave one, else the plain
        one of this package.  Raises QuotationError on any failure."""
        transport = getattr(self, "_transport", None) or _plain_exchange
        try:
            status, reason, body = transport(url, REQUEST_DEADLINE if timeout is None else timeout,
                                             self._headers(), params, self._use_ssl_verify)
        except requests.RequestException as exc:
            raise QuotationError("request failed: " + str(exc)) from exc
        if 300 <= status < 400:
            raise QuotationError("redirect refused: HTTP %d" % status)
        if status >= 400:
            raise QuotationError("HTTP %d %s" % (status, reason or ""))
        try:
            return json.loads(bytes(body).decode("utf-8"))
        except ValueError as exc:
            raise QuotationError("reply is not JSON: " + str(exc)) from exc

    def _get_table_list(self, table_id, url):
        """The decoded reply envelope of one data table ("Title", "Data"),
        or None when the service has no table or the request failed (the
        failure is logged and kept in `_last_table_error`)."""
        self._last_table_error = None
        try:
            reply = self._request_json(url)
            if reply is not None and not isinstance(reply, dict):
                raise QuotationError("unexpected reply of type " + type(reply).__name__)
            return reply
        except QuotationError as exc:
            self._last_table_error = str(exc)
            self._log_message(LoggingType.ERROR,
                              "StatusCode: " + QuotationCode.QUOTE_STATICDATA_REQUEST_FAILED.value
                              + ", Detail: table " + str(table_id) + " " + str(exc))
            return None

    def _get_list(self, url, params=None, timeout=None):
        try:
            reply = self._request_json(url, params, timeout)
        except QuotationError as exc:
            self._log_message(LoggingType.ERROR,
                              "StatusCode: " + QuotationCode.QUOTE_STATICDATA_REQUEST_FAILED.value
                              + ", Detail: " + str(exc))
            return None
        if isinstance(reply, dict):
            reply = reply.get("Data")
        return reply if isinstance(reply, list) else None

    def get_day_tick_list(self, symbol):
        """The day's tick lines of `symbol` (texts), or None."""
        return self._get_list(self._base_url + self._tick_topic + _path_segment(symbol))

    def get_day_kbar_list(self, symbol, minute):
        """The day's k-bars of `symbol` at `minute`, or None."""
        return self._get_list(self._base_url + self._kbar_topic + _path_segment(symbol), {"minute": minute})

    # k-bar subscriptions
    def _subscribe_kbar(self, market_type, symbol, minute):
        """Add (symbol, minute) to the polled k-bars.  False, with a warning,
        for a bar size not offered; ValueError for a symbol that cannot name
        the k-bar request."""
        try:
            _path_segment(symbol)
        except QuotationError:
            detail = "k-bar symbol %s cannot be subscribed" % (repr(symbol)[:80],)
            self._log_message(LoggingType.WARNING, "StatusCode: "
                              + QuotationCode.QUOTE_WS_SUBSCRIPTION_REJECTED.value + ", Detail: " + detail)
            raise ValueError(detail) from None
        if minute not in self._kbar_minutes:
            self._log_message(LoggingType.WARNING, "StatusCode: "
                              + QuotationCode.QUOTE_WS_SUBSCRIPTION_REJECTED.value
                              + ", Detail: k-bar size %r not offered (%r)" % (minute, list(self._kbar_minutes)))
            return False
        with self._kbar_lock:
            self._kbar_subs.setdefault((symbol, minute), None)
            # A poller told to stop may still be inside a request: start a new
            # one rather than count on the stopping one.
            if self._kbar_thread is None or not self._kbar_thread.is_alive() or self._kbar_stop.is_set():
                self._kbar_stop = threading.Event()
                self._kbar_thread = threading.Thread(target=self._poll_kbars, args=(self._kbar_stop,),
                                                     name="kbar-poll", daemon=True)
                self._kbar_thread.start()
        return True

    def _unsubscribe_kbar(self, market_type, symbol, minute):
        with self._kbar_lock:
            found = self._kbar_subs.pop((symbol, minute), 0) != 0
            if not self._kbar_subs:
                self._kbar_stop.set()
        return found

    def _unsubscribeAll(self):
        with self._kbar_lock:
            self._kbar_subs.clear()
            self._kbar_stop.set()

    def get_kbar_subscriptions(self):
        with self._kbar_lock:
            return ["%s:%s" % key for key in self._kbar_subs]

    def _poll_kbars(self, stop):
        wait = self._interval if isinstance(self._interval, (int, float)) and self._interval > 0 else 5
        while not stop.is_set():
            with self._kbar_lock:
                keys = list(self._kbar_subs.items())
            for (symbol, minute), last in keys:
                if stop.is_set():
                    return
                try:
                    self._poll_kbar(stop, symbol, minute, last)
                except Exception as exc:    # one entry must not end the polling of the others
                    self._report_kbar_failure((symbol, minute, "poll", type(exc).__name__),
                                              "k-bar poll of %s failed: %s" % (repr(symbol)[:80], type(exc).__name__),
                                              "polls")
            self._kbar_reports.tick()
            stop.wait(wait)

    def _report_kbar_failure(self, key, detail, unit, first=None):
        """Log a k-bar failure (by entry and kind of failure) as a lasting
        fault: the first at once (as `first()` tells it, when given), then
        a count at most once a minute."""
        self._kbar_reports.report(key, detail, unit, first=first)

    def _write_kbar_failure(self, detail):
        line = "StatusCode: " + QuotationCode.QUOTE_STATICDATA_FETCH_PARSE_EXCEPTION.value + ", Detail: " + detail
        write_log(LoggingType.ERROR, traced_line(line, getattr(detail, "trace", None)))

    def _poll_kbar(self, stop, symbol, minute, last):
        """One poll of (symbol, minute): deliver the bars newer than `last`."""
        bars = self._get_list(self._base_url + self._kbar_topic + _path_segment(symbol),
                              {"minute": minute}, REQUEST_TIMEOUT) or []
        name = self._kbar_handlers.get("qtKBar")
        handler = getattr(self, name, None) if name else None
        for bar in bars:
            if not isinstance(bar, dict):
                continue
            stamp = (str(bar.get("date", "")), str(bar.get("hhmm", "")))
            if last is not None and stamp <= last:
                continue
            last = stamp
            if handler is None:
                continue
            with self._kbar_lock:
                if stop.is_set() or (symbol, minute) not in self._kbar_subs:
                    break
            try:
                handler(symbol, minute, bar)
            except Exception as exc:  # one bad bar must not end the poller; reported by entry and kind
                text = "k-bar handler failed for %s: %s" % (repr(symbol)[:80], error_text(exc, 200))
                self._report_kbar_failure((symbol, minute, "handler", type(exc).__name__), text, "bars",
                                          first=lambda: traced(text, exc))
        with self._kbar_lock:
            if (symbol, minute) in self._kbar_subs:
                self._kbar_subs[(symbol, minute)] = last


class BasicQuote:
    """Base of the market facades: per-symbol record caches, delivery to the
    user's callbacks, the subscribed and failure events."""

    def __init__(self, api_id="", show_api_id_in_log=False, locale="en"):
        self._api_id = api_id
        self._show_api_id_in_log = show_api_id_in_log
        self._locale = locale
        self.tick_v0_records = {}
        self.tick_v1_records = {}
        self.bidask_v0_records = {}
        self.bidask_v1_records = {}
        self.all_v0_records = {}
        self.all_v1_records = {}
        self.__cb_tick_version_map = {}
        self.__cb_bidask_version_map = {}
        self.__cb_all_version_map = {}
        self.__cb_index_version_map = {}
        self.__cb_kbar_version_map = {}
        self._callbacks = {}
        self._event_callback = None
        self._stopped = False

    # user callbacks
    def set_callback(self, kind, callback, version=QuoteData.QuoteVersion.v0):
        """Register the user's callback of a kind ("Tick", "BidAsk", "All",
        "Index", "KBar") and version (QuoteData.QuoteVersion.v0, the default,
        or v1); None removes it.  The callback is called with one record, on
        the streaming client's thread.  Returns None."""
        key = "_on_cb_%s_%s" % (kind, getattr(version, "value", version))
        if callback is None:
            self._callbacks.pop(key, None)
        else:
            self._callbacks[key] = callback

    def set_event_callback(self, callback):
        """Register the callback of the facade's events (subscribed, a
        subscription refused, ...): called with the event code and a dict of
        details; None removes it.  Returns None."""
        self._event_callback = callback

    def _deliver(self, key, record):
        cb = self._callbacks.get(key)
        if cb is not None:
            cb(record)

    def _on_cb_Tick_v0(self, record):
        self._deliver("_on_cb_Tick_v0", record)

    def _on_cb_Tick_v1(self, record):
        self._deliver("_on_cb_Tick_v1", record)

    def _on_cb_BidAsk_v0(self, record):
        self._deliver("_on_cb_BidAsk_v0", record)

    def _on_cb_BidAsk_v1(self, record):
        self._deliver("_on_cb_BidAsk_v1", record)

    def _on_cb_All_v0(self, record):
        self._deliver("_on_cb_All_v0", record)

    def _on_cb_All_v1(self, record):
        self._deliver("_on_cb_All_v1", record)

    def _on_cb_Index_v0(self, record):
        self._deliver("_on_cb_Index_v0", record)

    def _on_cb_KBar_v0(self, record):
        self._deliver("_on_cb_KBar_v0", record)

    # events
    def _raise_event(self, code, info):
        cb = self._event_callback
        if cb is not None:
            cb(code, info)

    def _trigger_subscribed_event_cb(self, sub_quote, sub_exchange, sub_symbol):
        self._raise_event(QuoteEventCode.SUBSCRIBED,
                          {"quote": sub_quote, "exchange": sub_exchange, "symbol": sub_symbol})

    def _log_and_trigger_event_with_locate(self, level, event_code, status_code, detail, **kwargs):
        text = "StatusCode: " + str(getattr(status_code, "value", status_code)) + ", Detail: " + str(detail)
        if self._show_api_id_in_log and self._api_id:
            text = "[" + str(self._api_id) + "] " + text
        write_log(level, log_value(text))
        info = dict(detail) if isinstance(detail, dict) else {"detail": detail}
        info.update(kwargs)
        info["status_code"] = status_code
        self._raise_event(event_code, info)

    # life
    def get_subscriptions(self):
        """The facade's subscriptions, a list of texts: the stream ids and the
        k-bars ("symbol:minute")."""
        out = []
        client = getattr(self, "_marketdata_client", None)
        if client is not None and hasattr(client, "get_subscriptions"):
            out.extend(client.get_subscriptions())
        static = getattr(self, "_static_data_client", None)
        if static is not None and hasattr(static, "get_kbar_subscriptions"):
            out.extend(static.get_kbar_subscriptions())
        return out

    def stop(self):
        """Close the facade's stream and end its k-bar polling; a facade
        stopped once stays stopped.  Returns None."""
        if self._stopped:
            return
        self._stopped = True
        for name in ("_marketdata_client", "_static_data_client"):
            client = getattr(self, name, None)
            if client is None:
                continue
            stop = getattr(client, "stop", None) or getattr(client, "_unsubscribeAll", None)
            if stop is not None:
                stop()
