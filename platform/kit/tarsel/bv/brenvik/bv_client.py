"""Market-data client of the second quote service (stand-in, pure Python).

    client = BVMarketDataClient(dll_path, api_id="x", version="1", max_queue_size=100,
                                locale="en", auth=None, show_api_id_in_log=False)
    client._on_cb_BVMarketData = on_data       # called with a BVMarketData
    client._on_cb_Event = on_event             # called with an Event
    client.ensure_worker()
    client.logon(ip, port, uid, password, False) and client.wait_logon(10.0)
    client.subscribe("TSE", "2330")
    client.shutdown()

The native library is never loaded: `dll_path` only feeds `get_build_date`.
A channel is a TCP server that speaks one JSON object per line:

    client -> server   {"op": "logon", "uid", "password", "api_id", "version", "locale",
                        "download_contracts"}
                       {"op": "subscribe" | "unsubscribe", "exchange", "symbol"}
                       {"op": "ping"}
                       {"op": "logout"}
    server -> client   {"op": "logon", "ok": true}
                       {"op": "logon", "ok": false, "code": "8105", "message": "..."}
                       {"op": "subscribe", "ok": false, "exchange", "symbol", "message"}
                       {"op": "data", "exchange", "symbol", "type", "price", "volume", ...}
                       {"op": "pong"}

Reading.  One reader thread per connection.  A line that cannot be read or
handled (not UTF-8, not a JSON object, nested too deeply to decode, malformed
market data) is dropped and reported by kind; the reader goes on.  A line
longer than MAX_LINE_BYTES ends the connection.  A channel that sends
nothing for `ping_after` seconds is pinged; one that sends no complete line
for `idle_limit` seconds (a peer gone without closing) is given up.  However
the reader ends, the socket is closed and, when logged on, the user gets a
DISCONNECTED event.

Delivery.  Market data and events reach the user's callbacks from the
client's own worker thread, in arrival order; nothing is ever delivered on
the thread that called the client.  Records waiting for the data callback
are bounded by count (`max_queue_size`) and by a bound of their memory
(`max_queue_bytes`, the one being delivered included); the service's own
events (subscription refusals) by `max_event_queue` and `max_event_bytes`.
While what the reader brings finds its queue full, the reader stops reading
(the socket's buffers then hold the channel back, and a burst is delayed
instead of dropped), at most `queue_wait` seconds in a row: less than
`ping_after`, so the channel's silence is still told from ours.  Past that
the callback is taken to be stuck or too slow: the reader reads on and what
does not fit is dropped until the queue has drained.  Other threads never
wait: what does not fit is dropped at once.  Connection events (logon
results, DISCONNECTED, QUEUE_OVERFLOW) are never dropped.

Reports.  Every fault reported by kind (a line dropped, a callback that
raises, by kind and symbol or by event code, a full queue, a reader that
broke) follows one policy (tarsel._lasting): the first of a kind is logged
at once (a callback's with its traceback below it), further ones are
counted and logged at most once a minute with their count, and each
connection reports them anew.  Each line about a
full queue comes with a QUEUE_OVERFLOW event of the same text.

Stopping.  `shutdown` logs out, closes the connection, drops the records not
yet delivered and ends the reader and the worker (the worker delivers the
events queued so far first), waiting at most `stop_wait` seconds for them.
After it, a `logon` in progress gives up (at once, also while it resolves
the channel's name or connects) and nothing logs on, and no thread is
started again, until `ensure_worker` readies the client again.

Opening.  `logon` opens the channel within CONNECT_TIMEOUT_S, name
resolution included, however slowly the resolver or the channel answers.

The login password is sent on the wire and never written to the log.
"""
import collections
import datetime
import json
import os
import selectors
import socket
import sys
import threading
import time

from ..._lasting import Backlog, FaultReports, decoded_cost
from ..._netopen import Opening
from ..._safetext import error_text, log_value, mask_secrets, traced, traced_line
from .bv_logger import LoggingType, write_log
from .bv_quotedata import BVMarketData
from .bv_status import BVEventCode, BVRespondCode

DEFAULT_QUEUE_SIZE = 10000
DEFAULT_QUEUE_BYTES = 64 << 20      # estimated memory of the records waiting for the data callback
EVENT_QUEUE_SIZE = 1000             # service events waiting for the event callback
EVENT_QUEUE_BYTES = 1 << 20

CONNECT_TIMEOUT_S = 5.0             # the whole opening of a channel: name resolution and TCP connect
SEND_TIMEOUT_S = 5.0
PING_AFTER_S = 20.0                 # silence after which the channel is pinged
IDLE_LIMIT_S = 60.0                 # silence after which the channel is given up
STOP_WAIT_S = 0.5                   # how long shutdown waits for the client's threads
QUEUE_WAIT_S = 10.0                 # longest the reader stays stopped by a full queue
MAX_LINE_BYTES = 1 << 20

# native codes of this client itself (the channel's own codes are passed on as given)
CODE_OK = "0"
CODE_CONNECT_FAILED = "-1"
CODE_TIMEOUT = "-2"
CODE_CONNECTION_LOST = "-3"

# events about the connection: never dropped to make room
_CONNECTION_EVENTS = frozenset((BVEventCode.LOGIN_OK, BVEventCode.LOGIN_NOT_ATTEMPTED, BVEventCode.LOGIN_FAILED,
                                BVEventCode.LOGIN_EXHAUSTED, BVEventCode.DISCONNECTED, BVEventCode.QUEUE_OVERFLOW))
_SHOWN_ERROR_CHARS = 200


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


def _record_cost(record):
    """A bound of a record's memory: the object, its texts (up to four bytes a
    character) and, for each price and volume, its object, rounded up, and
    its slot in the list."""
    numbers = sys.getsizeof(record.volume) + sys.getsizeof(record.total_volume)
    for values in (record.bid_prices, record.bid_volumes, record.ask_prices, record.ask_volumes):
        numbers += 32 * len(values) + sum(map(sys.getsizeof, values))
    return 1024 + numbers + 4 * (len(record.exchange) + len(record.symbol) + len(record.time))


def _event_cost(event):
    """A bound of an event's memory: the object, its message and its details
    (a value from a channel's message counted as the JSON decoder makes it)."""
    cost = 512 + 4 * len(str(event.message))
    for key, value in event.details.items():
        cost += decoded_cost(json.dumps([key, value], ensure_ascii=False, default=str).encode("utf-8"))
    return cost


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
        """End the connection; the reader wakes at once and releases the socket."""
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def release(self):
        # only once no thread waits on the socket: a socket closed under a
        # waiting selector may never wake it
        self.close()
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
        self.max_queue_bytes = DEFAULT_QUEUE_BYTES
        self.max_event_queue = EVENT_QUEUE_SIZE
        self.max_event_bytes = EVENT_QUEUE_BYTES
        self.ping_after = PING_AFTER_S
        self.idle_limit = IDLE_LIMIT_S
        self.stop_wait = STOP_WAIT_S
        self.queue_wait = QUEUE_WAIT_S
        self.locale = locale
        self.auth = auth
        self.show_api_id_in_log = show_api_id_in_log
        self._current_channel = None
        self._on_cb_BVMarketData = None
        self._on_cb_Event = None

        # connection state
        self._lock = threading.Lock()
        self._subscriptions = {}          # key "EX.SYM" -> (exchange, symbol), in subscription order
        self._records = {}                # key -> latest BVMarketData
        self._session = None
        self._connected = False
        self._native_code = ""
        self._stopped = False             # set by shutdown, cleared by ensure_worker
        self._readers = set()
        self._opening = None              # the Opening of a logon in progress, ended by shutdown

        # the worker and what waits for it; never taken while `_lock` is held, nor the other way round
        self._inbox = threading.Condition(threading.Lock())
        self._items = collections.deque()     # (kind, item, budget or None, cost)
        self._data_budget = Backlog()
        self._event_budget = Backlog()
        self._worker = None
        self._worker_run = False          # False: the worker ends once it delivered `_last_round` more
        self._last_round = 0              # entries the worker still delivers once a shutdown began
        self._worker_allowed = True       # False after shutdown: nothing starts a worker

        self._reports = FaultReports(self._write_report)

    # ------------------------------------------------------------------ logging
    def _log(self, level, text, show_console=True, trace=None):
        if self.show_api_id_in_log:
            text = "[%s] %s" % (self.api_id, text)
        write_log(level, traced_line(text, trace), show_console=show_console)

    def _report_once(self, key, level, text, unit, show_console=False, queue=None, count=1, first=None):
        """A fault of kind `key` (`count` of what `unit` names), logged as a
        lasting fault: at once when it is the first of its kind on this
        connection (as `first()` tells it, when given), else counted into
        the kind's next summary (module doc, Reports).  With `queue`, each
        line also goes to the user as a QUEUE_OVERFLOW event."""
        self._reports.report(key, text, unit, level, show_console, queue, count=count, first=first)

    def _write_report(self, text, level, show_console, queue):
        self._log(level, text, show_console=show_console, trace=getattr(text, "trace", None))
        if queue is not None:
            self._enqueue("event", Event(BVEventCode.QUEUE_OVERFLOW, BVRespondCode.BV_QUEUE_FULL, text,
                                         {"queue": queue}))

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
        """Ready the client, also after `shutdown`: start the worker and allow logons."""
        with self._lock:
            self._stopped = False
        with self._inbox:
            self._worker_allowed = True
            self._start_worker_locked()
        return True

    def _start_worker_locked(self):
        if not self._worker_allowed:
            return
        self._worker_run = True
        if self._worker is None or not self._worker.is_alive():
            self._worker = threading.Thread(target=self._run_worker, name="brenvik-worker-" + str(self.api_id),
                                            daemon=True)
            self._worker.start()
        self._inbox.notify_all()

    def _run_worker(self):
        me = threading.current_thread()
        try:
            while True:
                with self._inbox:
                    while not self._items and self._worker_run:
                        self._inbox.wait()
                    if not self._worker_run:
                        # a shutdown began: what was queued before it is delivered, what came
                        # after it waits for the next `ensure_worker`
                        if self._last_round <= 0 or not self._items:
                            return
                        self._last_round -= 1
                    kind, item, budget, cost = self._items.popleft()
                    if budget is not None:
                        budget.remove(1, 0)
                try:
                    self._deliver(kind, item)
                finally:
                    if budget is not None:
                        # its bytes count until it is delivered; a reader waiting for room may go on
                        with self._inbox:
                            budget.remove(0, cost)
                            self._inbox.notify_all()
        finally:
            with self._inbox:
                if self._worker is me:
                    self._worker = None

    def _deliver(self, kind, item):
        callback = self._on_cb_BVMarketData if kind == "data" else self._on_cb_Event
        if callback is None:
            return
        try:
            callback(item)
        except Exception as e:
            if kind == "data":
                key = ("data callback", item.data_type, item.exchange, item.symbol)
                about = "%s data of %s.%s" % (item.data_type.name, item.exchange, item.symbol)
            else:
                key = ("event callback", item.event_code)
                about = "event %s" % getattr(item.event_code, "name", item.event_code)
            text = "user callback raised %s for %s" % (error_text(e, _SHOWN_ERROR_CHARS), about)
            self._report_once(key, LoggingType.ERROR, text, "records" if kind == "data" else "events",
                              first=lambda: traced(text, e))

    def _enqueue(self, kind, item, session=None):
        """Queue one item for the worker; False when there was no room for it.
        The reader of `session` waits for room while the queue is full (module
        doc, Delivery); no other thread ever waits.  Once a shutdown began no
        market data is queued: the records of a connection being closed are
        not delivered."""
        if kind == "data":
            budget, cost, limits = self._data_budget, _record_cost(item), (self.max_queue_size, self.max_queue_bytes)
        elif item.event_code in _CONNECTION_EVENTS:
            budget, cost, limits = None, 0, None
        else:
            budget, cost, limits = self._event_budget, _event_cost(item), (self.max_event_queue, self.max_event_bytes)
        with self._inbox:
            if kind == "data" and (not self._worker_allowed or (session is not None and session.closed)):
                return False            # shut down or disconnected meanwhile: nothing to report
            room = budget is None or budget.fits(1, cost, *limits)
            if not room and session is not None:
                def stopped():
                    return session.closed or not self._worker_allowed
                room = budget.wait_room(self._inbox, 1, cost, *limits, self.queue_wait, stopped)
                if stopped():
                    return False        # the connection or the client ended meanwhile: nothing to report
            if room:
                if budget is not None:
                    budget.add(1, cost)
                self._items.append((kind, item, budget, cost))
                self._start_worker_locked()
                return True
        self._report_once(("queue", kind), LoggingType.WARNING,
                          "%s queue full (%d entries or %d bytes): %s dropped"
                          % (kind, limits[0], limits[1], "market data" if kind == "data" else "service events"),
                          "records" if kind == "data" else "events", show_console=True, queue=kind)
        return False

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
        opening = Opening(time.monotonic() + CONNECT_TIMEOUT_S, CONNECT_TIMEOUT_S)
        with self._lock:
            if self._stopped:
                return False
            self._native_code = ""
            self._opening = opening
        try:
            sock = opening.connect(ip, port)
        except (OSError, TypeError, ValueError) as e:
            with self._lock:
                self._native_code = CODE_CONNECT_FAILED
                stopped = self._stopped
            if not stopped:
                self._log(LoggingType.WARNING, "cannot reach channel %s (%s:%s): %s"
                          % (self._current_channel, ip, port, e))
            return False
        finally:
            with self._lock:
                if self._opening is opening:
                    self._opening = None
        sock.settimeout(SEND_TIMEOUT_S)
        session = _Session(sock)
        session.secret = password
        reader = threading.Thread(target=self._read_loop, args=(session,), name="brenvik-reader-" + str(self.api_id),
                                  daemon=True)
        with self._lock:
            stopped = self._stopped
            if not stopped:
                self._session = session
                # readers that ended are forgotten here; shutdown waits for the others
                self._readers = {t for t in self._readers if t.is_alive()}
                self._readers.add(reader)
        if stopped:
            # shut down while the connection was being made
            session.release()
            return False
        reader.start()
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
        try:
            self._read_lines(session)
        except Exception as e:
            self._report_once(("reader", type(e).__name__), LoggingType.ERROR,
                              "reader of channel %s ended: %s"
                              % (self._current_channel, error_text(e, _SHOWN_ERROR_CHARS)), "times")
        finally:
            try:
                self._session_ended(session)
            finally:
                session.release()

    def _poll_interval(self):
        return max(0.01, min(1.0, self.ping_after / 4.0, self.idle_limit / 4.0))

    def _read_lines(self, session):
        buf = bytearray()
        selector = selectors.DefaultSelector()
        try:
            try:
                selector.register(session.sock, selectors.EVENT_READ)
            except (OSError, ValueError):
                return              # closed before the reader began
            last_line = last_ping = time.monotonic()
            while not session.closed:
                self._reports.tick()
                try:
                    ready = selector.select(self._poll_interval())
                    chunk = session.sock.recv(65536) if ready else None
                except (OSError, ValueError):
                    return          # closed by the peer, by this client, or broken
                if chunk is not None:
                    if not chunk:
                        return
                    buf += chunk
                    if self._take_lines(session, buf):
                        last_line = time.monotonic()
                    if len(buf) > MAX_LINE_BYTES:
                        self._log(LoggingType.ERROR, "channel %s sent an over-long line; closing"
                                  % self._current_channel)
                        return
                now = time.monotonic()
                if now - last_line >= self.idle_limit:
                    self._log(LoggingType.WARNING, "nothing received from channel %s for %.1f s; closing"
                              % (self._current_channel, now - last_line))
                    return
                if session.logon_ok and now - last_line >= self.ping_after and now - last_ping >= self.ping_after:
                    last_ping = now
                    if not self._send(session, {"op": "ping"}):
                        return
        finally:
            selector.close()

    def _take_lines(self, session, buf):
        """Handle the complete lines at the head of `buf` and remove them; the number of lines."""
        start = taken = 0
        while not session.closed:
            end = buf.find(b"\n", start)
            if end < 0:
                break
            line = bytes(buf[start:end])
            start = end + 1
            taken += 1
            if line.strip():
                self._handle_line(session, line)
        del buf[:start]
        return taken

    def _handle_line(self, session, line):
        """Act on one line; whatever it raises drops that line alone, reported by kind."""
        stage = "unreadable"
        try:
            msg = json.loads(line.decode("utf-8"))
            if not isinstance(msg, dict):
                raise ValueError("not an object")
            stage = "unhandled"
            self._on_message(session, msg)
        except Exception as e:
            self._report_once(("line", stage, type(e).__name__), LoggingType.ERROR,
                              "%s message from channel %s dropped: %s"
                              % (stage, self._current_channel, error_text(e, _SHOWN_ERROR_CHARS)), "lines")

    def _on_message(self, session, msg):
        op = msg.get("op")
        if op == "logon":
            self._on_logon_reply(session, msg)
        elif op == "data":
            self._on_data(msg, session)
        elif op == "subscribe" and msg.get("ok") is False:
            self._enqueue("event", Event(BVEventCode.SUBSCRIBE_FAIL, BVRespondCode.BV_SUBSCRIBE_REJECTED,
                                         str(msg.get("message", "")),
                                         {"exchange": msg.get("exchange"), "symbol": msg.get("symbol")}), session)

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

    def _on_data(self, msg, session=None):
        record = BVMarketData.from_message(msg)     # ValueError when malformed
        key = record.exchange + "." + record.symbol
        with self._lock:
            if key not in self._subscriptions:
                return
            self._records[key] = record
        self._enqueue("data", record, session)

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
        self._reports.restart()         # the counts of this connection; the next one reports anew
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
        session.logon_done.set()        # a wait for its logon ends now, unconfirmed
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
        """Log out and end the client's threads; nothing restarts them until `ensure_worker`.

        Records not yet delivered are dropped, and none is queued from now on;
        the events queued so far (the DISCONNECTED of this logout among them)
        are delivered before the worker ends, and those queued after it wait
        for the next `ensure_worker`.  Waits at most `stop_wait` seconds: a
        callback that does not return keeps the worker until it does, and it
        delivers nothing else then."""
        with self._lock:
            self._stopped = True
            opening = self._opening
        if opening is not None:
            opening.abort()             # a logon still opening its channel gives up now
        self._drop_session(notify=True)
        with self._inbox:
            self._worker_allowed = False
            if self._data_budget.count:
                self._items = collections.deque(entry for entry in self._items if entry[2] is not self._data_budget)
            self._data_budget.clear()
            if self._worker_run:        # a shutdown already under way keeps its own last round
                self._worker_run = False
                self._last_round = len(self._items)
            worker = self._worker
            self._inbox.notify_all()
        with self._lock:
            threads = [worker] + list(self._readers)
        deadline = time.monotonic() + self.stop_wait
        for thread in threads:
            if thread is not None and thread is not threading.current_thread():
                thread.join(max(0.0, deadline - time.monotonic()))
