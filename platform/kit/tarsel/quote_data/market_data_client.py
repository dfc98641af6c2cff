"""Streaming base of the market-data clients: one websocket per client.

    client = MarketDataClient(name="TWStcok", url="wss://host/tw-stock/ws", auth=session, api_id="api-1")
    client.set_subscription_handlers({"qtTickv0": "_on_kiv5_trade_stock_v0", ...})
    with client._subscription_lock:
        if client.get_subscriptions_count() < limit:
            client._subscribe_websocket("/topic/stock0.2330", "qtTickv0.TWStock.2330")
    client._unsubscribe_by_id("qtTickv0.TWStock.2330")     # QuotationError for an unknown id
    client.close()

The frames spoken on the socket are described in testing/market_data_frames.md
(the loopback fake server of the tests speaks the same).

Connection.  Nothing touches the network until the first subscription.  Then
one receive thread opens the socket (bearer token of `auth.token` in the
"Authorization" header of the handshake, TLS always verified for wss://,
redirects refused, an overall time-out on the handshake), subscribes every
registered id and reads frames.  When the connection drops it opens it again
(with a growing pause) and subscribes every registered id again, as long as
`auto_reconnect_when_disconnected` is true and the client is not closed.  An
idle connection is pinged; one that stays silent (a peer gone without closing)
is given up and opened again.

Registry.  Subscription id -> destination, guarded by the re-entrant
`_subscription_lock`; a subclass may hold it around a count check and the
registration so that both form one step.

Dispatch.  The receive thread stamps each data frame with `time.perf_counter()`
at arrival and puts it on a bounded queue (when full, the oldest entry is
dropped).  One dispatch thread per client takes the entries in order and calls,
on the client, the method that the handler table names for the entry's kind
key, with (sub_quote, sub_exchange, sub_symbol, data, timestamp).  What a
handler raises is caught and logged (once per kind and symbol) and dispatch
goes on.  With `use_async_handler` false the handlers run on the receive
thread instead, under the same rules.

Subscription ids have the shape "<quote type><version>.<market>.<symbol>",
with ".Odd" after the symbol on the odd-lot board; the kind key and the three
values given to a handler are taken from the id (see `_describe_id`).
"""
import collections
import json
import os
import re
import socket
import ssl
import threading
import time
import unicodedata

import websocket

from .._safetext import bearer_value, log_text, log_value
from ..md_logger import LoggingType, write_log
from .quote_status import QuotationCode, QuotationError

__all__ = ["MarketDataClient", "FALLBACK_QUEUE_SIZE", "MAX_ID_LENGTH", "MAX_FRAME_BYTES"]

FALLBACK_QUEUE_SIZE = 10000     # queue bound when no usable max_queue_size is given
MAX_ID_LENGTH = 256             # longest subscription id or destination accepted
MAX_FRAME_BYTES = 4 * 1024 * 1024   # larger arriving frames are dropped
HANDSHAKE_TIMEOUT = 10.0        # seconds for the TCP connect, TLS and websocket handshake
SOCKET_TIMEOUT = 10.0           # bound of every send, and the idle read interval
PING_AFTER = 20.0               # idle seconds after which the client pings the server
DEAD_AFTER = 60.0               # idle seconds (pings unanswered) after which the connection is given up
RECONNECT_DELAYS = (0.5, 1.0, 2.0, 5.0, 10.0)   # pauses between attempts, the last one repeats
JOIN_TIMEOUT = 5.0              # how long `close` waits for each thread
REPORTED_KEYS_KEPT = 1000       # distinct (kind, symbol) failures reported before reporting stops

_STOP = object()
_VERSIONED = re.compile(r"^(.+?)(v[0-9]+)$")


def _refused_character(text):
    """The first character of `text` that an id or destination must not hold, or None.

    Refused: white space, control and format characters (the frame separators
    of line-based peers among them: NUL, CR, LF, RS), unassigned and private code
    points, and the quote and backslash, which would need escaping in any text
    form of a frame."""
    for ch in text:
        if ch.isspace() or ch in '"\\' or unicodedata.category(ch)[0] == "C":
            return ch
    return None


def _status_line(code, detail):
    return "StatusCode: " + format(code.value, "") + ", Detail: " + detail


def _ssl_context():
    """A verifying client context; the CA file may be named by the environment."""
    bundle = None
    for var in ("WEBSOCKET_CLIENT_CA_BUNDLE", "REQUESTS_CA_BUNDLE", "SSL_CERT_FILE"):
        value = os.environ.get(var)
        if value and os.path.isfile(value):
            bundle = value
            break
    ctx = ssl.create_default_context(cafile=bundle)
    ctx.check_hostname = True
    ctx.verify_mode = ssl.CERT_REQUIRED
    return ctx


def _kind_table():
    """Text of (quote type value + version value) -> (kind key, quote type value)."""
    table = {}
    try:
        from .quotedata import QuoteData
        for qt in QuoteData.QuoteType:
            for ver in QuoteData.QuoteVersion:
                table[format(qt.value, "") + format(ver.value, "")] = (qt.name + ver.name, format(qt.value, ""))
    except (ImportError, AttributeError, TypeError):
        pass
    return table


class MarketDataClient:
    """Websocket client of one market of the market-data service."""

    def __init__(self, name, url, auth, api_id, use_async_handler=True, max_queue_size=None,
                 auto_reconnect_when_disconnected=True, show_api_id_in_log=False):
        self._name = name
        self._url = url
        self._auth = auth
        self._api_id = api_id
        self._show_api_id_in_log = show_api_id_in_log
        self._use_async_handler = bool(use_async_handler)
        self._auto_reconnect = bool(auto_reconnect_when_disconnected)
        if type(max_queue_size) is not int or max_queue_size <= 0:
            max_queue_size = FALLBACK_QUEUE_SIZE
        self._max_queue_size = max_queue_size
        self._reconnect_delays = RECONNECT_DELAYS
        self._read_interval = SOCKET_TIMEOUT
        self._ping_after = PING_AFTER
        self._dead_after = DEAD_AFTER

        self._subscription_lock = threading.RLock()
        self._subscriptions = collections.OrderedDict()     # sub_id -> destination
        self._described = {}                                # sub_id -> (kind, quote, exchange, symbol)
        self._handlers = {}

        self._send_lock = threading.Lock()
        self._state_lock = threading.Lock()
        self._ws = None
        self._connected = threading.Event()
        self._closing = threading.Event()
        self._receiver = None
        self._dispatcher = None
        self._queue = collections.deque()
        self._queue_ready = threading.Condition(threading.Lock())
        self._dropped = 0

        self._reported = set()
        self._reported_lock = threading.Lock()
        self._kinds = None
        self._secret = ""

    # ----------------------------------------------------------------- logging

    def _log_message(self, level, text):
        write_log(level, log_value(text))

    def _log_base(self, level, code, detail):
        prefix = "[" + format(self._api_id, "") + "] " if self._show_api_id_in_log is True else ""
        self._log_message(level, prefix + _status_line(code, "[" + format(self._name, "") + "] " + detail))

    def _report_once(self, key, level, code, detail):
        with self._reported_lock:
            if key in self._reported or len(self._reported) >= REPORTED_KEYS_KEPT:
                return
            self._reported.add(key)
        self._log_base(level, code, detail)

    # -------------------------------------------------------------- handlers

    def set_subscription_handlers(self, table):
        """Kind key -> name of the method called for messages of that kind."""
        self._handlers = table

    # ---------------------------------------------------------- subscriptions

    def get_subscriptions_count(self):
        with self._subscription_lock:
            return len(self._subscriptions)

    def get_subscriptions(self):
        """The subscription ids, in the order they were made."""
        with self._subscription_lock:
            return list(self._subscriptions)

    def _check_text(self, what, value):
        if value is None:
            return what + " is missing"
        if type(value) is not str:
            return what + " must be a text"
        if not value or len(value) > MAX_ID_LENGTH:
            return what + " must hold 1 to %d characters" % MAX_ID_LENGTH
        bad = _refused_character(value)
        if bad is not None:
            return what + " holds a character that is not allowed (U+%04X)" % ord(bad)
        return None

    def _subscribe_websocket(self, destination, sub_id):
        """Register `sub_id` for `destination` and subscribe it on the socket.

        True when registered (or already registered); False, with a warning,
        when the destination or the id is refused or the client is closed."""
        problem = self._check_text("destination", destination) or self._check_text("subscription id", sub_id)
        if problem is not None:
            shown = sub_id if isinstance(sub_id, str) and _refused_character(sub_id) is None else repr(sub_id)
            self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_SUBSCRIPTION_REJECTED,
                           "not subscribed: " + problem + ", sub_id=" + shown[:MAX_ID_LENGTH])
            return False
        if self._closing.is_set():
            self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_SUBSCRIPTION_REJECTED,
                           "not subscribed: the client is closed, sub_id=" + sub_id)
            return False
        with self._subscription_lock:
            if sub_id in self._subscriptions:
                return True
            self._subscriptions[sub_id] = destination
            self._described[sub_id] = self._describe_id(sub_id)
            if self._connected.is_set():
                self._send_frame({"action": "subscribe", "id": sub_id, "destination": destination})
        self._ensure_running()
        return True

    def _unsubscribe_by_id(self, sub_id):
        """Drop the subscription `sub_id`; QuotationError when it is not registered."""
        with self._subscription_lock:
            if not isinstance(sub_id, str) or sub_id not in self._subscriptions:
                raise QuotationError("subscription not found: " + (sub_id if isinstance(sub_id, str) else repr(sub_id)),
                                     code=QuotationCode.QUOTE_WS_SUBSCRIPTION_NOT_FOUND)
            del self._subscriptions[sub_id]
            self._described.pop(sub_id, None)
            if self._connected.is_set():
                self._send_frame({"action": "unsubscribe", "id": sub_id})

    def _unsubscribeAll(self):
        """Drop every subscription of this client."""
        with self._subscription_lock:
            ids = list(self._subscriptions)
            self._subscriptions.clear()
            self._described.clear()
            if self._connected.is_set():
                for sub_id in ids:
                    self._send_frame({"action": "unsubscribe", "id": sub_id})

    def _describe_id(self, sub_id):
        """(kind key, sub_quote, sub_exchange, sub_symbol) of a subscription id.

        "qtTickv0.TWStock.2330" gives the kind key of quote type qtTick and
        version v0, "qtTick", "TWStock" and "2330".  An odd-lot id such as
        "qtTickv0.TWStockOdd.2330.Odd" gives the symbol "2330.Odd": the symbol
        keys the facade's record cache, so the odd-lot board of a stock keeps
        records apart from its regular board, and a record filled from the
        subscription alone knows it is an odd lot."""
        head, _, rest = sub_id.partition(".")
        exchange, _, symbol = rest.partition(".")
        if self._kinds is None:
            self._kinds = _kind_table()
        found = self._kinds.get(head)
        if found is None:
            match = _VERSIONED.match(head)
            found = (head, match.group(1) if match else head)
        kind, quote = found
        return kind, quote, exchange, symbol

    # ------------------------------------------------------------ connection

    @property
    def is_connected(self):
        return self._connected.is_set()

    def _ensure_running(self):
        with self._state_lock:
            if self._closing.is_set():
                return
            if self._use_async_handler and (self._dispatcher is None or not self._dispatcher.is_alive()):
                self._dispatcher = threading.Thread(target=self._dispatch_loop, daemon=True,
                                                    name="md-dispatch-" + format(self._name, ""))
                self._dispatcher.start()
            if self._receiver is None or not self._receiver.is_alive():
                self._receiver = threading.Thread(target=self._receive_loop, daemon=True,
                                                  name="md-receive-" + format(self._name, ""))
                self._receiver.start()

    def _open(self):
        """Open and hand back a connected socket; raise on any failure."""
        url = self._url
        if not isinstance(url, str) or not (url.startswith("ws://") or url.startswith("wss://")):
            raise ValueError("the streaming address must be a ws:// or wss:// URL")
        authorization = bearer_value(getattr(self._auth, "token", ""))
        self._secret = authorization.partition(" ")[2]
        ws = websocket.WebSocket(sslopt={"context": _ssl_context()} if url.startswith("wss://") else None,
                                 skip_utf8_validation=False)
        ws.connect(url, header=["Authorization: " + authorization], timeout=HANDSHAKE_TIMEOUT,
                   redirect_limit=0, suppress_origin=True)
        status = getattr(ws.handshake_response, "status", None)
        if status != 101:
            ws.abort()
            ws.shutdown()
            raise ValueError("the server answered the handshake with status %s" % status)
        ws.settimeout(self._read_interval)
        return ws

    def _receive_loop(self):
        attempt = 0
        while not self._closing.is_set():
            try:
                ws = self._open()
            except Exception as exc:    # a failed attempt is reported and, when allowed, retried
                self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                               "connection failed: " + type(exc).__name__ + ": "
                               + log_text(str(exc), (self._secret,), MAX_ID_LENGTH))
                if not self._auto_reconnect or not self._pause(attempt):
                    return
                attempt += 1
                continue
            attempt = 0
            with self._subscription_lock:
                with self._state_lock:
                    if self._closing.is_set():
                        _abort(ws)
                        return
                    self._ws = ws
                self._connected.set()
                for sub_id, destination in self._subscriptions.items():
                    self._send_frame({"action": "subscribe", "id": sub_id, "destination": destination})
            self._log_base(LoggingType.INFO, QuotationCode.QUOTE_SUCCESS, "connected")
            self._read_frames(ws)
            with self._subscription_lock:
                self._connected.clear()
                with self._state_lock:
                    if self._ws is ws:
                        self._ws = None
            _abort(ws)
            if self._closing.is_set():
                return
            self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR, "disconnected")
            if not self._auto_reconnect or not self._pause(0):
                return

    def _pause(self, attempt):
        """Wait before the next attempt; False when the client was closed meanwhile."""
        delays = self._reconnect_delays
        return not self._closing.wait(delays[min(attempt, len(delays) - 1)])

    def _read_frames(self, ws):
        last_seen = time.monotonic()
        while not self._closing.is_set():
            try:
                opcode, payload = ws.recv_data(control_frame=True)
            except websocket.WebSocketTimeoutException:
                idle = time.monotonic() - last_seen
                if idle >= self._dead_after:
                    self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                                   "nothing received for %d s: connection given up" % idle)
                    return
                if idle >= self._ping_after:
                    try:
                        with self._send_lock:
                            ws.ping()
                    except Exception:
                        return
                continue
            except Exception:      # closed by the peer, by `close`, or broken
                return
            last_seen = time.monotonic()
            if opcode == websocket.ABNF.OPCODE_CLOSE:
                return
            if opcode not in (websocket.ABNF.OPCODE_TEXT, websocket.ABNF.OPCODE_BINARY):
                continue
            stamp = time.perf_counter()
            if len(payload) > MAX_FRAME_BYTES:
                self._report_once(("oversized",), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                                  "frame of %d bytes dropped (limit %d)" % (len(payload), MAX_FRAME_BYTES))
                continue
            self._on_frame(payload, stamp)

    def _on_frame(self, payload, stamp):
        try:
            frame = json.loads(payload)
        except ValueError:
            frame = None
        if not isinstance(frame, dict):
            self._report_once(("malformed",), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                              "frame that is not a JSON object dropped")
            return
        kind = frame.get("type")
        if kind == "error":
            self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                           "server error: " + _printable(frame.get("message")) + ", sub_id=" + _printable(frame.get("id")))
            return
        if kind != "data":
            return
        sub_id = frame.get("id")
        described = self._described.get(sub_id) if isinstance(sub_id, str) else None
        if described is None:
            return      # no longer subscribed (or never was)
        data = frame.get("data")
        kind_key, sub_quote, sub_exchange, sub_symbol = described
        if isinstance(data, list) and kind_key.startswith("qtAll"):
            items = [(kind_key, sub_quote, sub_exchange, sub_symbol, data, stamp)]
        elif kind_key.startswith("qtAll"):
            items = [(kind_key, sub_quote, sub_exchange, sub_symbol, [data], stamp)]
        elif isinstance(data, list):
            items = [(kind_key, sub_quote, sub_exchange, sub_symbol, one, stamp) for one in data]
        else:
            items = [(kind_key, sub_quote, sub_exchange, sub_symbol, data, stamp)]
        if not self._use_async_handler:
            for item in items:
                self._dispatch(item)
            return
        with self._queue_ready:
            for item in items:
                if len(self._queue) >= self._max_queue_size:
                    self._queue.popleft()
                    self._dropped += 1
                    if self._dropped == 1:
                        self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                                       "message queue full (%d): oldest messages dropped" % self._max_queue_size)
                self._queue.append(item)
            self._queue_ready.notify()

    # -------------------------------------------------------------- dispatch

    def _dispatch_loop(self):
        while True:
            with self._queue_ready:
                while not self._queue:
                    if self._closing.is_set():
                        return
                    self._queue_ready.wait()
                item = self._queue.popleft()
                if not self._queue:
                    self._dropped = 0
            if item is _STOP:
                return
            self._dispatch(item)

    def _dispatch(self, item):
        kind_key, sub_quote, sub_exchange, sub_symbol, data, stamp = item
        name = self._handlers.get(kind_key) if hasattr(self._handlers, "get") else None
        handler = getattr(self, name, None) if isinstance(name, str) else None
        if handler is None:
            self._report_once(("nohandler", kind_key), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                              "no handler for messages of kind " + _printable(kind_key))
            return
        try:
            handler(sub_quote, sub_exchange, sub_symbol, data, stamp)
        except Exception as exc:    # a bad message must not stop the delivery of the next ones
            self._report_once(("handler", kind_key, sub_symbol), LoggingType.WARNING,
                              QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                              "handler " + name + " failed for symbol " + _printable(sub_symbol) + ": "
                              + type(exc).__name__ + ": " + _error_text(exc))

    # ------------------------------------------------------------------ send

    def _send_frame(self, frame):
        """Send one frame on the open socket; a failed send ends the connection
        (the receive thread then reconnects and subscribes again)."""
        ws = self._ws
        if ws is None:
            return False
        text = json.dumps(frame, ensure_ascii=False, separators=(",", ":"))
        try:
            with self._send_lock:
                ws.send(text)
            return True
        except Exception as exc:
            self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                           "send failed: " + type(exc).__name__)
            _abort(ws)
            return False

    # ----------------------------------------------------------------- close

    def close(self):
        """Close the socket and stop both threads; registered ids are kept."""
        self._closing.set()
        with self._state_lock:
            ws, self._ws = self._ws, None
            receiver, dispatcher = self._receiver, self._dispatcher
        self._connected.clear()
        if ws is not None:
            try:
                with self._send_lock:
                    ws.send_close()
            except Exception:
                pass
            _abort(ws)
        with self._queue_ready:
            self._queue.clear()
            self._queue.append(_STOP)
            self._queue_ready.notify_all()
        current = threading.current_thread()
        for thread in (receiver, dispatcher):
            if thread is not None and thread is not current:
                thread.join(JOIN_TIMEOUT)

    stop = close


def _abort(ws):
    try:
        ws.abort()
    except Exception:
        pass
    try:
        ws.shutdown()
    except Exception:
        pass


def _printable(value):
    return log_value(value, MAX_ID_LENGTH)


def _error_text(exc):
    return _printable(str(exc))
