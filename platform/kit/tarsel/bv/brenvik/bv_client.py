"""Market-data client of the second quote service (stand-in, pure Python).

    client = BVMarketDataClient(dll_path, api_id="x", version="1", max_queue_size=100,
                                locale="en", auth=None, show_api_id_in_log=False)
    client._on_cb_BVMarketData = on_data       # called with a BVMarketData
    client._on_cb_Event = on_event             # called with an Event
    client.ensure_worker()
    client.logon(ip, port, uid, password, False) and client.wait_logon(10.0)
    client.subscribe("TSE", "2330")

The native library is never loaded: `dll_path` only feeds `get_build_date`.
A channel is a TCP server that speaks one JSON object per line:

    client -> server   {"op": "logon", "uid", "password", "api_id", "version", "locale",
                        "download_contracts"}
                       {"op": "subscribe" | "unsubscribe", "exchange", "symbol"}
                       {"op": "logout"}
    server -> client   {"op": "logon", "ok": true}
                       {"op": "logon", "ok": false, "code": "8105", "message": "..."}
                       {"op": "subscribe", "ok": false, "exchange", "symbol", "message"}
                       {"op": "data", "exchange", "symbol", "type", "price", "volume", ...}

Market data and events reach the user's callbacks from the client's own
worker thread, through a bounded queue; nothing is ever delivered on the
thread that called the client.  The login password is sent on the wire and
never written to the log.
"""
import datetime
import json
import os
import queue
import socket
import threading

from ..._safetext import log_value, mask_secrets
from .bv_logger import LoggingType, write_log
from .bv_quotedata import BVMarketData
from .bv_status import BVEventCode, BVRespondCode

DEFAULT_QUEUE_SIZE = 10000

CONNECT_TIMEOUT_S = 5.0
SEND_TIMEOUT_S = 5.0
MAX_LINE_BYTES = 1 << 20

# native codes of this client itself (the channel's own codes are passed on as given)
CODE_OK = "0"
CODE_CONNECT_FAILED = "-1"
CODE_TIMEOUT = "-2"
CODE_CONNECTION_LOST = "-3"


class Event:
    """One event for the user's event callback."""

    __slots__ = ("event_code", "respond_code", "message", "details", "time")

    def __init__(self, event_code, respond_code, message="", details=None):
        self.event_code = event_code
        self.respond_code = respond_code
        self.message = message
        self.details = dict(details or {})
        self.time = datetime.datetime.now()

    def __repr__(self):
        return "Event(%s, %s, %r, %r)" % (getattr(self.event_code, "name", self.event_code),
                                          getattr(self.respond_code, "name", self.respond_code),
                                          self.message, self.details)


class _Session:
    """One TCP connection to a channel."""

    def __init__(self, sock):
        self.sock = sock
        self.send_lock = threading.Lock()
        self.closed = False
        self.logon_done = threading.Event()
        self.logon_ok = False
        self.secret = None          # the login password sent on this connection

    def send(self, obj):
        data = (json.dumps(obj, ensure_ascii=False) + "\n").encode("utf-8")
        with self.send_lock:
            self.sock.sendall(data)      # bounded by the socket's time-out

    def close(self):
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.sock.close()
        except OSError:
            pass


class BVMarketDataClient:
    def __init__(self, dll_path, api_id="", version="", max_queue_size=DEFAULT_QUEUE_SIZE, locale="en",
                 auth=None, show_api_id_in_log=False):
        if max_queue_size is None:
            max_queue_size = DEFAULT_QUEUE_SIZE
        if type(max_queue_size) is not int or max_queue_size <= 0:
            raise ValueError("max_queue_size must be a positive int, got %r" % (max_queue_size,))
        self.dll_path = dll_path
        self.api_id = api_id
        self.version = version
        self.max_queue_size = max_queue_size
        self.locale = locale
        self.auth = auth
        self.show_api_id_in_log = show_api_id_in_log
        self._current_channel = None
        self._on_cb_BVMarketData = None
        self._on_cb_Event = None

        self._lock = threading.Lock()
        self._subscriptions = {}          # key "EX.SYM" -> (exchange, symbol), in subscription order
        self._records = {}                # key -> latest BVMarketData
        self._session = None
        self._connected = False
        self._native_code = ""
        self._queue = queue.Queue(maxsize=max_queue_size)
        self._dropped = 0
        self._worker = None
        self._worker_stop = threading.Event()

    # ------------------------------------------------------------------ logging
    def _log(self, level, text, show_console=True):
        if self.show_api_id_in_log:
            text = "[%s] %s" % (self.api_id, text)
        write_log(level, log_value(text), show_console=show_console)

    # ------------------------------------------------------------------ native library
    def get_build_date(self):
        """The build date of the native library file, or None (this stand-in never loads it)."""
        try:
            if self.dll_path and os.path.isfile(self.dll_path):
                return datetime.date.fromtimestamp(os.path.getmtime(self.dll_path)).isoformat()
        except (OSError, ValueError, TypeError):
            pass
        return None

    # ------------------------------------------------------------------ worker
    def ensure_worker(self):
        with self._lock:
            if self._worker is not None and self._worker.is_alive() and not self._worker_stop.is_set():
                return True
            self._worker_stop = threading.Event()
            self._worker = threading.Thread(target=self._run_worker, args=(self._worker_stop,),
                                            name="brenvik-worker", daemon=True)
            self._worker.start()
            return True

    def _run_worker(self, stop):
        while True:
            try:
                kind, item = self._queue.get(timeout=0.1)
            except queue.Empty:
                if stop.is_set():
                    return
                continue
            callback = self._on_cb_BVMarketData if kind == "data" else self._on_cb_Event
            if callback is None:
                continue
            try:
                callback(item)
            except Exception as e:
                self._log(LoggingType.ERROR, "user callback raised %s: %s" % (type(e).__name__, e),
                          show_console=False)

    def _enqueue(self, kind, item):
        self.ensure_worker()
        try:
            self._queue.put_nowait((kind, item))
        except queue.Full:
            with self._lock:
                self._dropped += 1
                first = self._dropped == 1
            if first:
                self._log(LoggingType.WARNING, "event queue full (%d); dropping until it drains" % self.max_queue_size)
            return False
        with self._lock:
            self._dropped = 0
        return True

    def _event(self, event_code, respond_code, message, **details):
        self._enqueue("event", Event(event_code, respond_code, message, details))

    # ------------------------------------------------------------------ logon
    def is_connected(self):
        with self._lock:
            return self._connected

    def get_logon_native_code(self):
        with self._lock:
            return self._native_code

    def logon(self, ip, port, uid, password, need_download_contracts=False):
        """Open the channel and send the logon; True when the request went out."""
        self._drop_session(notify=False)
        with self._lock:
            self._native_code = ""
        try:
            sock = socket.create_connection((ip, port), timeout=CONNECT_TIMEOUT_S)
        except (OSError, TypeError, ValueError) as e:
            with self._lock:
                self._native_code = CODE_CONNECT_FAILED
            self._log(LoggingType.WARNING, "cannot reach channel %s (%s:%s): %s" % (self._current_channel, ip, port, e))
            return False
        sock.settimeout(SEND_TIMEOUT_S)
        session = _Session(sock)
        session.secret = password
        with self._lock:
            self._session = session
        threading.Thread(target=self._read_loop, args=(session,), name="brenvik-reader", daemon=True).start()
        try:
            session.send({"op": "logon", "uid": uid, "password": password, "api_id": self.api_id,
                          "version": self.version, "locale": self.locale,
                          "download_contracts": bool(need_download_contracts)})
        except (OSError, TypeError, ValueError) as e:
            with self._lock:
                self._native_code = CODE_CONNECTION_LOST
            self._log(LoggingType.WARNING, "logon request to channel %s failed: %s" % (self._current_channel, e))
            self._drop_session(notify=False)
            return False
        return True

    def wait_logon(self, timeout):
        """True when the channel confirmed the logon within `timeout` seconds."""
        with self._lock:
            session = self._session
        if session is None:
            return False
        if not session.logon_done.wait(max(0.0, float(timeout))):
            with self._lock:
                if not self._native_code:
                    self._native_code = CODE_TIMEOUT
            self._drop_session(notify=False)
            return False
        return session.logon_ok

    def notify_login_failed(self, message, event_code=BVEventCode.LOGIN_FAILED,
                            respond_code=BVRespondCode.BV_LOGIN_REFUSED):
        self._log(LoggingType.WARNING, "Login failed: " + str(message))
        self._event(event_code, respond_code, str(message), channel=self._current_channel,
                    native_code=self.get_logon_native_code())

    # ------------------------------------------------------------------ reading
    def _read_loop(self, session):
        buf = b""
        while not session.closed:
            try:
                chunk = session.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                break
            if not chunk:
                break
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                if line.strip():
                    self._handle_line(session, line)
            if len(buf) > MAX_LINE_BYTES:
                self._log(LoggingType.ERROR, "channel %s sent an over-long line; closing" % self._current_channel)
                break
        self._session_ended(session)

    def _handle_line(self, session, line):
        try:
            msg = json.loads(line.decode("utf-8"))
            if not isinstance(msg, dict):
                raise ValueError("not an object")
        except (UnicodeDecodeError, ValueError) as e:
            self._log(LoggingType.ERROR, "unreadable message from channel %s: %s" % (self._current_channel, e),
                      show_console=False)
            return
        op = msg.get("op")
        if op == "logon":
            self._on_logon_reply(session, msg)
        elif op == "data":
            self._on_data(msg)
        elif op == "subscribe" and msg.get("ok") is False:
            self._event(BVEventCode.SUBSCRIBE_FAIL, BVRespondCode.BV_SUBSCRIBE_REJECTED,
                        str(msg.get("message", "")), exchange=msg.get("exchange"), symbol=msg.get("symbol"))

    def _on_logon_reply(self, session, msg):
        ok = msg.get("ok") is True
        with self._lock:
            if self._session is not session or session.logon_done.is_set():
                return
            self._native_code = CODE_OK if ok else str(msg.get("code", ""))
            self._connected = ok
            pending = list(self._subscriptions.values()) if ok else []
        session.logon_ok = ok
        session.logon_done.set()
        if ok:
            self._log(LoggingType.INFO, "Logged on to channel %s" % self._current_channel)
            self._event(BVEventCode.LOGIN_OK, BVRespondCode.BV_OK, "Logged on", channel=self._current_channel)
            for exchange, symbol in pending:
                self._send(session, {"op": "subscribe", "exchange": exchange, "symbol": symbol})
        else:
            self._log(LoggingType.WARNING, "channel %s refused the logon: %s" % (
                self._current_channel, mask_secrets("%s %s" % (msg.get("code"), msg.get("message", "")),
                                                    (session.secret,))))

    def _on_data(self, msg):
        try:
            record = BVMarketData.from_message(msg)
        except ValueError as e:
            self._log(LoggingType.ERROR, str(e), show_console=False)
            return
        key = record.exchange + "." + record.symbol
        with self._lock:
            if key not in self._subscriptions:
                return
            self._records[key] = record
        self._enqueue("data", record)

    def _session_ended(self, session):
        with self._lock:
            current = self._session is session
            was_connected = current and self._connected
            if current:
                self._session = None
                self._connected = False
                if not session.logon_done.is_set():
                    self._native_code = CODE_CONNECTION_LOST
        session.logon_done.set()
        session.close()
        if was_connected:
            self._log(LoggingType.WARNING, "connection to channel %s lost" % self._current_channel)
            self._event(BVEventCode.DISCONNECTED, BVRespondCode.BV_CONNECTION_LOST, "Connection lost",
                        channel=self._current_channel)

    def _send(self, session, obj):
        try:
            session.send(obj)
            return True
        except OSError as e:
            self._log(LoggingType.WARNING, "send to channel %s failed: %s" % (self._current_channel, e))
            session.close()
            return False

    def _drop_session(self, notify):
        with self._lock:
            session = self._session
            was_connected = self._connected
            self._session = None
            self._connected = False
        if session is None:
            return
        if was_connected:
            self._send(session, {"op": "logout"})
        session.close()
        if notify and was_connected:
            self._event(BVEventCode.DISCONNECTED, BVRespondCode.BV_OK, "Disconnected", channel=self._current_channel)

    # ------------------------------------------------------------------ subscriptions
    def subscribe(self, exchange, symbol):
        key = exchange + "." + symbol
        with self._lock:
            if key in self._subscriptions:
                return True
            self._subscriptions[key] = (exchange, symbol)
            session = self._session if self._connected else None
        if session is not None:
            self._send(session, {"op": "subscribe", "exchange": exchange, "symbol": symbol})
        return True

    def unsubscribe(self, exchange, symbol):
        key = exchange + "." + symbol
        with self._lock:
            if self._subscriptions.pop(key, None) is None:
                return False
            self._records.pop(key, None)
            session = self._session if self._connected else None
        if session is not None:
            self._send(session, {"op": "unsubscribe", "exchange": exchange, "symbol": symbol})
        return True

    def unsubscribe_all(self):
        with self._lock:
            held = list(self._subscriptions.values())
        for exchange, symbol in held:
            self.unsubscribe(exchange, symbol)
        return len(held)

    def get_subscriptions(self):
        with self._lock:
            return list(self._subscriptions)

    def get_subscriptions_count(self):
        with self._lock:
            return len(self._subscriptions)

    def get_record(self, exchange, symbol):
        with self._lock:
            return self._records.get(exchange + "." + symbol)

    def _log_and_trigger_event(self, level, event_code, respond_code, **details):
        shown = ", ".join("%s=%s" % (k, v) for k, v in details.items())
        text = "%s (%s)%s" % (getattr(event_code, "name", event_code), getattr(respond_code, "name", respond_code),
                              (": " + shown) if shown else "")
        self._log(level, text)
        self._event(event_code, respond_code, text, **details)

    # ------------------------------------------------------------------ teardown
    def disconnect(self):
        self._drop_session(notify=True)

    def shutdown(self):
        """Log out, then stop the worker once it has delivered what is queued."""
        self._drop_session(notify=True)
        with self._lock:
            worker, stop = self._worker, self._worker_stop
        stop.set()
        if worker is not None and worker is not threading.current_thread():
            worker.join(timeout=5.0)
