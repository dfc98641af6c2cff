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
redirects refused), subscribes every registered id and reads frames.  The
socket goes through the HTTP proxy that the environment names, if any,
read as the REST side reads it (tarsel._proxy: https_proxy for wss://,
http_proxy for ws://, no_proxy honoured, an address without a scheme taken
as http://; a proxy address with a user name and no password is sent the
credentials "user:"), except to a loopback host (localhost, 127.0.0.0/8,
::1), which is never proxied, whatever no_proxy says.  Only an http:// proxy
is spoken to: one of any other scheme (https://, socks5://) is refused
before anything is opened, with one line naming the variable and the scheme,
and the receive thread makes no attempt (a later subscription looks at the
environment again).  The whole opening (name resolution, TCP
connect, proxy tunnel, TLS and websocket handshake) ends within
HANDSHAKE_TIMEOUT, however slowly the resolver or the peer answers, and
reads at most MAX_HANDSHAKE_BYTES of the answers; `close` ends an opening in
progress at once, name resolution included.  A handshake answer that names
an extension or a subprotocol (the client asks for neither) is refused, and
the attempt fails with a line naming the header.  When the connection drops
or cannot be opened, the receive thread opens it again after a pause, as long as
`auto_reconnect_when_disconnected` is true and the client is not closed; the
pauses grow (RECONNECT_DELAYS) and start over only after a connection that
lasted STABLE_AFTER seconds, so a peer that accepts and drops at once is not
hammered.  An idle connection is pinged; one from which no complete frame
arrived for DEAD_AFTER seconds (a peer gone without closing, or one dripping
a frame byte by byte) is given up and opened again; the time the reading
waits for room in the queue, or spends in the handlers with
`use_async_handler` false, does not count as the peer's silence.

Frames.  The receive thread reads the socket and feeds what it reads to a
frame reader (._frames): the declared length of each frame is checked
before its payload is waited for, and a message larger than MAX_FRAME_BYTES
(one frame or the sum of its fragments, gathered in one buffer) closes the
connection.  A text or binary message must be UTF-8 JSON; its bytes are
decoded strictly and handed to the JSON decoder (a data frame in the
service's usual form, `{"type":"data","id":ID,"data":{...}}` with any JSON
white space between its tokens, of a kind whose messages come one by one,
has its data decoded alone: the same value the whole frame gives).  A data
frame of an id that is not subscribed is dropped; unless the id was
unsubscribed less than UNSUBSCRIBED_GRACE seconds before (its frames may
still be on their way), it is reported.  Whatever one frame
raises is reported (see Reports) and the frame dropped; the reading goes on.
A text message that is not valid UTF-8 is dropped the same way, and the
connection kept: failing it, as the websocket protocol would have it, and
opening it again would lose every message sent meanwhile, more than the one.
Should the reading itself fail, the connection is marked down, closed and
opened again.  Pings are answered before the messages read with them are
delivered.  The server's closing frame ends the reading: the messages before
it are delivered, nothing after it; it is answered with its code (an
empty one with an empty one), and the connection dropped like any other; one
with a 1-byte body, a code outside 1000-1003, 1007-1014 and 3000-4999, or a
reason that is not UTF-8 is answered with 1002 (protocol error) instead, and
reported.  The client itself sends only 1000 (close), 1002 and 1009 (a
message over the cap).

Reports.  Every fault reported by kind (a bad frame, the server's error
frames, a handler that raises, a full queue, a reader that broke) follows
one policy (tarsel._lasting): the first of a kind is logged at once,
further ones are counted and logged at most once a minute with their count
("...: 5,231 frames in the last 60 s"), and each connection reports them
anew; so data that stop while the connection stays up remain visible in
the log.  The first line of a failing handler carries its traceback below
it (the handler's frames and those it called: the user's callback, as a
rule).  Every line passes the kit's masking step (md_logger), whatever
the server put into it.

Registry.  Subscription id -> destination, guarded by the re-entrant
`_subscription_lock`; a subclass may hold it around a count check and the
registration so that both form one step.

Dispatch.  The receive thread stamps the data frames of each read with
`time.perf_counter()` at their arrival, decodes them and hands their
messages over to a queue, one hand-over per read.  The queue is bounded by
count (max_queue_size) and by the memory its messages may take once decoded
(MAX_QUEUE_BYTES, counted before a frame is decoded with
tarsel._lasting.decoded_cost, a bound of what the JSON decoder makes of it
by its length); the memory of the messages the dispatch thread has taken
and not yet delivered counts too.  A message larger than the whole budget
passes alone.  While the queue is full the receive thread stops reading:
the socket's buffers then hold the server back, and a burst is delayed
instead of dropped.  The reading stays stopped at most QUEUE_WAIT seconds
in a row (less than the idle time after which a server or this client
pings, so pings are answered and the idle limit still works); past that,
the user's code is taken to be stuck or too slow: the reading goes on and
the oldest messages make room, until the queue has drained.  Nor does the
reading wait for room while it lags the read lag or more (a consumer
steadily slower than the feed: each wait is short, but the buffers fill and
a server's ping waits behind them): the read lag is READ_LAG seconds, or
what TARSEL_MD_READ_LAG says when the client is made (anything but a
positive number is refused with a ValueError naming it).  How long what is
not read yet has waited is known from the socket (the age of the oldest
byte it holds, bounded after each read) and, while the queue is full, from
pings the receive thread sends as probes (what the server's own buffers
hold: ._frames, Lag); while it passes the read lag what is read makes room
by dropping the oldest, so a ping waits about the read lag at most and the
lag stays bounded.  What is dropped is reported as a lasting fault: the
first line gives the count so far, the summaries the counts since.  One
dispatch thread per
client takes all the entries waiting at once and, in order, calls on the
client the method that the handler table names for the entry's kind key,
with (sub_quote, sub_exchange, sub_symbol, data, timestamp).  What a
handler raises is caught and logged (by kind and symbol, as a lasting
fault) and dispatch goes on.  With `use_async_handler` false the handlers
run on the receive thread instead, under the same rules.

Close.  `close` sends the closing frame (waiting at most CLOSE_TIMEOUT for
the socket), shuts the socket down without waiting for the peer's answer and
joins the threads; a thread held in a handler by the user's code is not
waited for: it ends when the handler returns, delivering nothing more (a
`close` from a handler is followed by no other call of a handler either).

Subscription ids have the shape "<quote type><version>.<market>.<symbol>",
with ".Odd" after the symbol on the odd-lot board; the kind key and the three
values given to a handler are taken from the id (see `_describe_id`).
"""
import base64
import collections
import json
import math
import operator
import os
import re
import selectors
import socket
import ssl
import struct
import threading
import time
import unicodedata
from urllib.parse import urlsplit

import websocket
from websocket._http import read_headers

try:
    import fcntl
    import termios
    _FIONREAD = termios.FIONREAD
except (ImportError, AttributeError):     # not on every system: the lag is then judged by the reads alone
    fcntl = None
    _FIONREAD = None

from .._lasting import DECODED_BASE, DECODED_PER_BYTE, Backlog, FaultReports
from .._netopen import Opening
from .._proxy import ProxyRefused, proxy_address
from .._safetext import bearer_value, error_text, log_text, log_value, traced, traced_line
from ..md_logger import LoggingType, write_log
from ._frames import (CLOSE as _CLOSE, CLOSE_NORMAL as _CLOSE_NORMAL, PING as _PING,
                      PONG as _PONG, TEXT as _TEXT, FrameReader, ProtocolError, ReadLag, close_answer, data_frame)
from .quote_status import QuotationCode, QuotationError

__all__ = ["MarketDataClient", "FALLBACK_QUEUE_SIZE", "MAX_ID_LENGTH", "MAX_FRAME_BYTES", "MAX_QUEUE_BYTES"]

FALLBACK_QUEUE_SIZE = 10000     # queue bound when no usable max_queue_size is given
MAX_ID_LENGTH = 256             # longest subscription id or destination accepted
MAX_FRAME_BYTES = 4 * 1024 * 1024   # largest message (all its fragments) accepted; a larger one closes the connection
MAX_QUEUE_BYTES = 64 * 1024 * 1024  # memory the messages waiting for dispatch may take once decoded
MAX_HANDSHAKE_BYTES = 64 * 1024     # largest handshake answer read
HANDSHAKE_TIMEOUT = 10.0        # seconds for the whole opening: name resolution, TCP connect, proxy tunnel, TLS
                                # and websocket handshake
SOCKET_TIMEOUT = 10.0           # bound of every send, and the idle read interval
PING_AFTER = 20.0               # idle seconds after which the client pings the server
DEAD_AFTER = 60.0               # seconds without a complete frame after which the connection is given up
RECONNECT_DELAYS = (0.5, 1.0, 2.0, 5.0, 10.0)   # pauses between attempts, the last one repeats
STABLE_AFTER = 30.0             # a connection that lasted this long starts the pauses over
CLOSE_TIMEOUT = 0.5             # how long `close` waits to send the closing frame
JOIN_TIMEOUT = 5.0              # how long `close` waits for each thread
QUEUE_WAIT = 10.0               # longest the reading stays stopped by a full queue
READ_LAG = 5.0                  # longest the reading may lag while it waits for room (TARSEL_MD_READ_LAG)
READ_LAG_VARIABLE = "TARSEL_MD_READ_LAG"
PROBE_EVERY = 0.25              # while the queue is full, a probe ping at most this often
PROBE_PATIENCE = 10.0           # a probe unanswered this long past the read lag: the server answers no ping
UNSUBSCRIBED_GRACE = 60.0       # how long frames of an id just unsubscribed are taken as still on their way
MAX_UNSUBSCRIBED = 4096         # ids just unsubscribed that are remembered
READ_SIZE = 256 * 1024          # bytes asked of the socket at each read
DISPATCH_BATCH = 256            # entries after which the dispatch thread gives their memory back
ENTRY_BYTES = 128               # bytes counted for each queued message besides its share of the frame
_ENTRY_COST = DECODED_BASE + ENTRY_BYTES
_COST_OF = operator.itemgetter(3)      # the bytes an entry counts

_VERSIONED = re.compile(r"^(.+?)(v[0-9]+)$")
_LAG_REFRESH = 0.05     # while the reading lags, the socket is looked at again at most this often
# answer headers naming what the client would have had to ask for (it asks for neither)
_UNASKED_HEADERS = {b"sec-websocket-extensions": "an extension", b"sec-websocket-protocol": "a subprotocol"}
_SHOWN_HEADER_CHARS = 100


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


def read_lag_setting():
    """The read lag in seconds: TARSEL_MD_READ_LAG when set, else READ_LAG;
    ValueError, naming the variable, for anything but a positive number."""
    text = os.environ.get(READ_LAG_VARIABLE)
    if text is None:
        return READ_LAG
    try:
        value = float(text)
    except ValueError:
        value = math.nan
    if not 0.0 < value < math.inf:
        raise ValueError("%s must be a positive number of seconds, got %r" % (READ_LAG_VARIABLE, text[:40]))
    return value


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
        self._max_queue_bytes = MAX_QUEUE_BYTES
        self._max_frame_bytes = MAX_FRAME_BYTES
        self._reconnect_delays = RECONNECT_DELAYS
        self._stable_after = STABLE_AFTER
        self._handshake_timeout = HANDSHAKE_TIMEOUT
        self._read_interval = SOCKET_TIMEOUT
        self._ping_after = PING_AFTER
        self._dead_after = DEAD_AFTER
        self._queue_wait = QUEUE_WAIT
        self._read_lag = read_lag_setting()

        self._subscription_lock = threading.RLock()
        self._subscriptions = collections.OrderedDict()     # sub_id -> destination
        self._described = {}                                # sub_id -> (kind, quote, exchange, symbol)
        self._heads = {}        # sub_id -> described, for kinds whose messages come one by one
        self._unsubscribed = collections.OrderedDict()     # sub_id -> when it was last unsubscribed
        self._handlers = {}

        self._send_lock = threading.Lock()
        self._state_lock = threading.Lock()
        self._ws = None                 # the open socket, once subscribed on it
        self._opening = None            # the Opening or TLS socket of an opening in progress
        self._connected = threading.Event()
        self._closing = threading.Event()
        self._receiver = None
        self._dispatcher = None
        self._queue = collections.deque()   # ((kind, quote, exchange, symbol), data, stamp, bytes counted)
        queue_lock = threading.Lock()
        self._queue_ready = threading.Condition(queue_lock)     # the dispatch thread waits for entries
        self._queue_room = threading.Condition(queue_lock)      # the receive thread waits for room
        self._backlog = Backlog()           # entries queued or taken and not yet delivered
        self._pending = []                  # entries of the current read, not yet handed over
        self._room_bytes = self._room_count = 0     # what the pending entries may still take (_measure_room)
        self._room_measured = 0
        self._shed = 0                      # entries dropped by the receive thread, not yet reported
        self._resumed = 0.0                 # when the receive thread last ended a wait for room or a handler
        self._lag = None                    # (socket, ReadLag) of the connection being read
        self._lag_seen = 0.0                # when the socket was last looked at for its lag
        self._in_handler = False
        self._undelivered = False           # set by close: the dispatch thread delivers nothing more

        self._reports = FaultReports(self._write_report)
        self._kinds = None
        self._secret = ""
        self._proxy_refusal = None          # the text of the proxy refusal last logged

    # ----------------------------------------------------------------- logging

    def _log_message(self, level, text):
        write_log(level, log_value(text))

    def _log_base(self, level, code, detail, trace=None):
        prefix = "[" + format(self._api_id, "") + "] " if self._show_api_id_in_log is True else ""
        line = prefix + _status_line(code, "[" + format(self._name, "") + "] " + detail)
        write_log(level, traced_line(line, trace))

    def _report_once(self, key, level, code, detail, unit="frames", count=1, first=None, tally=False):
        """A fault of kind `key` (`count` of what `unit` names), logged as a
        lasting fault: at once when it is the first of its kind on this
        connection (as `first()` tells it, when given), else counted into
        the kind's next summary (module doc, Reports)."""
        self._reports.report(key, detail, unit, level, code, count=count, first=first, tally=tally)

    def _write_report(self, detail, level, code):
        self._log_base(level, code, detail, getattr(detail, "trace", None))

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
            described = self._described[sub_id] = self._describe_id(sub_id)
            if not described[0].startswith("qtAll"):
                self._heads[sub_id] = described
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
            self._heads.pop(sub_id, None)
            self._note_unsubscribed((sub_id,))
            if self._connected.is_set():
                self._send_frame({"action": "unsubscribe", "id": sub_id})

    def _unsubscribeAll(self):
        """Drop every subscription of this client."""
        with self._subscription_lock:
            ids = list(self._subscriptions)
            self._subscriptions.clear()
            self._described.clear()
            self._heads.clear()
            self._note_unsubscribed(ids)
            if self._connected.is_set():
                for sub_id in ids:
                    self._send_frame({"action": "unsubscribe", "id": sub_id})

    def _note_unsubscribed(self, ids):
        """Remember `ids` as just unsubscribed (the subscription lock held):
        their frames still on the way are dropped without a report."""
        now = time.monotonic()
        gone = self._unsubscribed
        for sub_id in ids:
            gone.pop(sub_id, None)
            gone[sub_id] = now
        while gone:
            sub_id, since = next(iter(gone.items()))
            if now - since < UNSUBSCRIBED_GRACE and len(gone) <= MAX_UNSUBSCRIBED:
                break
            del gone[sub_id]

    def _just_unsubscribed(self, sub_id):
        since = self._unsubscribed.get(sub_id)
        return since is not None and time.monotonic() - since < UNSUBSCRIBED_GRACE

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
                self._dispatcher = self._start_thread(self._dispatch_loop, "md-dispatch-")
            if self._receiver is None or not self._receiver.is_alive():
                self._receiver = self._start_thread(self._receive_loop, "md-receive-")

    def _start_thread(self, target, prefix):
        thread = threading.Thread(target=self._run_thread, args=(target, prefix), daemon=True,
                                  name=prefix + format(self._name, ""))
        thread.start()
        return thread

    def _run_thread(self, target, prefix):
        """Run a loop of the client.  Should something a handler let through
        (SystemExit from the user's code, say) end it while the client is
        open, it is reported and a new thread takes over."""
        try:
            target()
            return
        except BaseException as exc:
            self._report_once(("thread", prefix, type(exc).__name__), LoggingType.WARNING,
                              QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                              prefix + "thread ended by " + type(exc).__name__ + "; started again", "times")
        current = threading.current_thread()
        with self._state_lock:
            if self._closing.is_set():
                return
            if self._dispatcher is current:
                self._dispatcher = self._start_thread(target, prefix)
            elif self._receiver is current:
                self._receiver = self._start_thread(target, prefix)

    def _set_opening(self, sock):
        """Record the opening in progress (an Opening, then the TLS socket),
        so that `close` can end it; refuse to go on once the client is closed."""
        with self._state_lock:
            if self._closing.is_set() and sock is not None:
                raise ConnectionAbortedError("the client is closed")
            self._opening = sock

    def _open(self):
        """Open and hand back a connected socket (the websocket handshake done,
        the read time-out set); raise on any failure.  The whole opening ends
        within `_handshake_timeout`."""
        url = self._url
        if not isinstance(url, str) or not (url.startswith("ws://") or url.startswith("wss://")):
            raise ValueError("the streaming address must be a ws:// or wss:// URL")
        authorization = bearer_value(getattr(self._auth, "token", ""))
        self._secret = authorization.partition(" ")[2]
        secure = url.startswith("wss://")
        parts = urlsplit(url)
        host, port = parts.hostname, parts.port or (443 if secure else 80)
        if not host:
            raise ValueError("the streaming address names no host")
        deadline = time.monotonic() + self._handshake_timeout
        sock = None
        try:
            proxy = proxy_address(url)
            if proxy is not None:
                sock = self._connect(proxy[0], proxy[1], deadline)
                _open_tunnel(_HandshakeSocket(sock, deadline, self._handshake_timeout, "proxy tunnel"),
                             host, port, proxy[2])
            else:
                sock = self._connect(host, port, deadline)
            if secure:
                sock = self._start_tls(sock, host, deadline)
            ws = websocket.WebSocket(skip_utf8_validation=True)
            seen = _HandshakeSocket(sock, deadline, self._handshake_timeout, "websocket handshake")
            ws.connect(url, header=["Authorization: " + authorization], timeout=self._handshake_timeout,
                       redirect_limit=0, suppress_origin=True, socket=seen)
            status = getattr(ws.handshake_response, "status", None)
            if status != 101:
                raise ValueError("the server answered the handshake with status %s" % status)
            _check_unasked(seen.received)
            sock.settimeout(self._read_interval)
            return sock
        except BaseException:
            if sock is not None:
                _shut(sock)
                sock.close()
            raise
        finally:
            self._set_opening(None)

    def _connect(self, host, port, deadline):
        """A TCP connection to the first address of `host` that answers by
        `deadline`; the name resolution counts against it, and `close` ends
        both at once."""
        opening = Opening(deadline, self._handshake_timeout, HandshakeTimeout)
        self._set_opening(opening)
        sock = opening.connect(host, port)
        try:
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            sock.close()
            raise
        return sock

    def _start_tls(self, sock, host, deadline):
        """The TLS handshake over `sock`, ended by `deadline` however slowly the peer answers."""
        tls = _ssl_context().wrap_socket(sock, server_hostname=host, do_handshake_on_connect=False)
        try:
            self._set_opening(tls)
            tls.settimeout(0.0)
            with selectors.DefaultSelector() as selector:
                while True:
                    try:
                        tls.do_handshake()
                        break
                    except ssl.SSLWantReadError:
                        event = selectors.EVENT_READ
                    except ssl.SSLWantWriteError:
                        event = selectors.EVENT_WRITE
                    left = deadline - time.monotonic()
                    if left <= 0:
                        raise HandshakeTimeout("TLS handshake not complete within %g s" % self._handshake_timeout)
                    selector.register(tls, event)
                    selector.select(left)
                    selector.unregister(tls)
        except BaseException:
            tls.close()
            raise
        return tls

    def _receive_loop(self):
        failures = 0
        while not self._closing.is_set():
            if self._proxy_refused():
                return
            lasted = self._run_connection()
            if self._closing.is_set():
                return
            if lasted is not None:
                self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR, "disconnected")
                if lasted >= self._stable_after:
                    failures = 0
            if not self._auto_reconnect or not self._pause(failures):
                return
            failures += 1

    def _proxy_refused(self):
        """True when the environment names, for the client's address, a proxy
        this client does not speak to (tarsel._proxy): then nothing is opened
        and the receive thread ends, as the environment does not change by
        itself; the next subscription looks again.  Each refusal is logged
        once per client."""
        try:
            proxy_address(self._url)
        except ProxyRefused as exc:
            text = str(exc)
            if text != self._proxy_refusal:
                self._proxy_refusal = text
                self._log_base(LoggingType.ERROR, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                               "not connecting: " + log_value(text))
            return True
        except Exception:   # an address that the opening refuses, with its own line
            pass
        self._proxy_refusal = None
        return False

    def _run_connection(self):
        """Open the connection, subscribe and read until it ends.  None when it
        could not be opened, else the seconds it lasted.  Nothing raised
        here ends the receive thread: the connection is marked down and closed."""
        try:
            sock = self._open()
        except Exception as exc:    # a failed attempt is reported and, when allowed, retried
            if self._closing.is_set():      # ended by stop(): no failure
                self._log_base(LoggingType.INFO, QuotationCode.QUOTE_SUCCESS, "opening ended by stop()")
                return None
            self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                           "connection failed: " + type(exc).__name__ + ": "
                           + log_text(str(exc), (self._secret,), MAX_ID_LENGTH))
            return None
        opened = time.monotonic()
        try:
            if self._go_live(sock):
                self._log_base(LoggingType.INFO, QuotationCode.QUOTE_SUCCESS, "connected")
                self._read_frames(sock)
        except Exception as exc:    # whatever went wrong, the connection is closed and opened again
            self._report_once(("reader", type(exc).__name__), LoggingType.WARNING,
                              QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                              "reading stopped by " + error_text(exc, MAX_ID_LENGTH)
                              + "; connection closed", "times")
        finally:
            self._take_down(sock)
            self._reports.restart()     # the counts of this connection; the next one reports anew
        return time.monotonic() - opened

    def _go_live(self, sock):
        """Make `sock` the client's connection and subscribe every registered
        id; False when the client was closed meanwhile."""
        with self._subscription_lock:
            with self._state_lock:
                if self._closing.is_set():
                    return False
                self._ws = sock
            self._connected.set()
            for sub_id, destination in self._subscriptions.items():
                self._send_frame({"action": "subscribe", "id": sub_id, "destination": destination})
        return True

    def _take_down(self, sock):
        """Mark the connection down and close its socket.  The socket is shut
        down first, so a send blocked on it (holding the subscription lock)
        ends before the lock is taken."""
        _shut(sock)
        with self._subscription_lock:
            with self._state_lock:
                if self._ws is sock:
                    self._ws = None
                    self._connected.clear()
        try:
            sock.close()
        except OSError:
            pass

    def _pause(self, attempt):
        """Wait before the next attempt; False when the client was closed meanwhile."""
        delays = self._reconnect_delays
        return not self._closing.wait(delays[min(attempt, len(delays) - 1)])

    def _read_frames(self, sock):
        """Read, check and hand over frames until the connection ends.  The
        messages of one read are handed over to the dispatch queue together,
        before the next read; pings are answered before they are delivered,
        and nothing that follows the server's closing frame is."""
        frames = FrameReader(self._max_frame_bytes)
        chunk = bytearray(READ_SIZE)
        view = memoryview(chunk)
        closing = self._closing
        on_frames = self._on_frames
        pending = self._pending
        tick = self._reports.tick
        last_seen = last_ping = read_at = time.monotonic()
        stamp = time.perf_counter()
        lag = ReadLag(read_at, self._read_lag + PROBE_PATIENCE)
        self._lag = (sock, lag)
        with self._queue_ready:
            self._measure_room()
        try:
            while not closing.is_set():
                try:
                    messages, controls = frames.take()
                except ProtocolError as exc:
                    self._fail_connection(sock, exc)
                    return
                if not messages and not controls:   # nothing whole left in the buffer: hand over, then read
                    if pending:
                        self._hand_over()
                    self._report_shed()
                    tick()
                    now = time.monotonic()
                    idle = now - max(last_seen, self._resumed)  # a wait for room or a handler is not silence
                    if idle >= self._dead_after:
                        self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                                       "no complete frame received for %d s: connection given up" % idle)
                        return
                    if idle >= self._ping_after and now - last_ping >= self._read_interval:
                        last_ping = now
                        if not self._send_control(sock, _PING, b""):
                            return
                    try:
                        n = sock.recv_into(chunk)
                    except (socket.timeout, TimeoutError):
                        lag.mark(time.monotonic(), 0)       # nothing came for a whole interval
                        continue
                    except OSError:         # reset, or broken
                        return
                    if not n:               # closed by the peer, or shut down by `close`
                        return
                    read_at, stamp = time.monotonic(), time.perf_counter()
                    frames.feed(view[:n])
                    lag.read += n
                    _mark_lag(sock, lag, read_at, n)
                    continue
                last_seen = read_at
                closed = None
                answered = True
                for opcode, payload in controls:
                    if opcode == _PING:
                        answered = self._send_control(sock, _PONG, payload)
                        if not answered:
                            break
                    elif opcode == _CLOSE:
                        closed = payload
                    elif opcode == _PONG:
                        lag.answered(payload)
                if messages:
                    on_frames(messages, stamp)      # what came with a ping is delivered, pong sent or not
                if not answered:
                    return
                if closed is not None:
                    try:
                        answer = close_answer(closed)
                    except ProtocolError as exc:
                        self._fail_connection(sock, exc)
                        return
                    self._send_control(sock, _CLOSE, answer, CLOSE_TIMEOUT)
                    return
        finally:
            self._lag = None
            if pending:
                self._hand_over()           # what arrived before the end is still delivered
            self._report_shed()

    def _fail_connection(self, sock, exc):
        """Report the protocol fault `exc` and send the closing frame of its
        code; the caller then drops the connection (opened again as usual)."""
        self._report_once(("protocol", exc.kind), LoggingType.WARNING,
                          QuotationCode.QUOTE_WS_CONNECTION_ERROR, format(exc) + ": connection closed")
        self._send_control(sock, _CLOSE, struct.pack("!H", exc.code), CLOSE_TIMEOUT)

    def _on_frames(self, messages, stamp):
        """Decode the text and binary messages of one read and add what they
        hold to the hand-over (or, with `use_async_handler` false, give it
        to the handlers); whatever one message raises is reported and that
        message dropped.  With the queue full, a message waits for room
        before it is decoded.  Once the client is closed (by a handler, say),
        nothing more is delivered."""
        heads = self._heads
        asynchronous = self._use_async_handler
        add = self._pending.append
        room_bytes, room_count = self._room_bytes, self._room_count
        for payload in messages:
            if self._undelivered:
                break
            try:
                cost = _ENTRY_COST + DECODED_PER_BYTE * len(payload)     # decoded_cost, and the entry
                if asynchronous and (cost > room_bytes or room_count <= 0):
                    self._room_bytes, self._room_count = room_bytes, room_count
                    fits = self._room_for(cost)
                    room_bytes, room_count = self._room_bytes, self._room_count
                    if not fits:
                        continue
                try:
                    text = payload.decode("utf-8")
                except UnicodeDecodeError:
                    self._report_once(("utf8",), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                                      "frame that is not valid UTF-8 dropped")
                    continue
                # a data frame in the service's form, of a kind whose messages come one by one:
                # only its data is decoded, the same value as the whole frame would give
                # (anything else takes the general way)
                usual = data_frame(text, heads)
                if usual is not None:
                    if asynchronous:
                        add((usual[0], usual[1], stamp, cost))
                        room_bytes -= cost
                        room_count -= 1
                    else:
                        self._dispatch((usual[0], usual[1], stamp, cost))
                    continue
                items = self._decode_frame(text, stamp, cost)
                if not items:
                    continue
                if asynchronous:
                    self._pending += items
                    room_bytes -= items[0][3] * len(items)
                    room_count -= len(items)
                else:
                    for item in items:
                        if self._undelivered:
                            break
                        self._dispatch(item)
            except Exception as exc:    # one bad frame must not stop the reading
                self._report_once(("frame", type(exc).__name__), LoggingType.WARNING,
                                  QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                                  "frame dropped: " + error_text(exc, MAX_ID_LENGTH))
        self._room_bytes, self._room_count = room_bytes, room_count
        if not asynchronous:
            self._resumed = time.monotonic()    # the handlers held the reading: that time is not silence

    def _decode_frame(self, text, stamp, cost):
        """The entries of the messages of one frame (`text`), decoded as a
        whole; None, reported, when it is not a data frame of a subscription."""
        try:
            frame = json.loads(text)
        except ValueError:
            frame = None
        if not isinstance(frame, dict):
            self._report_once(("malformed",), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                              "frame that is not a JSON object dropped")
            return None
        kind = frame.get("type")
        if kind != "data":
            if kind == "error":     # a lasting fault like any other: a server may send them at any rate
                self._report_once(("server error",), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                                  "error frames from the server",
                                  first=lambda: "server error: " + _printable(frame.get("message")) + ", sub_id="
                                  + _printable(frame.get("id")))
            return None
        sub_id = frame.get("id")
        described = self._described.get(sub_id) if isinstance(sub_id, str) else None
        if described is None:
            if not (isinstance(sub_id, str) and self._just_unsubscribed(sub_id)):     # else still on its way
                # one kind for every such id: the first line names its id, the summaries count them all
                self._report_once(("unknown id",), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                                  "data frame of an id not subscribed dropped",
                                  first=lambda: "data frame of an id not subscribed dropped, sub_id="
                                  + _printable(sub_id))
            return None
        data = frame.get("data")
        if described[0].startswith("qtAll"):
            return [(described, data if isinstance(data, list) else [data], stamp, cost)]
        if isinstance(data, list):
            share = cost // (len(data) or 1) + ENTRY_BYTES
            return [(described, one, stamp, share) for one in data]
        return [(described, data, stamp, cost)]

    # -------------------------------------------------------------- dispatch

    def _room_for(self, cost):
        """Hand over what this read decoded so far, then wait for room for a
        message of `cost` bytes (module doc, Dispatch); False, reported, when
        the message must be dropped instead."""
        self._hand_over()
        with self._queue_ready:
            fits = self._make_room(cost) and not self._closing.is_set()
            self._measure_room()
        if not fits:
            self._shed += 1
        return fits

    def _hand_over(self):
        """Queue the messages of the current read, waiting for room while the
        queue is full (module doc, Dispatch)."""
        pending = self._pending
        with self._queue_ready:
            if self._closing.is_set():
                pending.clear()
                return
            backlog, queue = self._backlog, self._queue
            taken = self._room_measured - self._room_bytes      # the bytes of the pending entries
            if backlog.fits(len(pending), taken, self._max_queue_size, self._max_queue_bytes):
                queue.extend(pending)
                backlog.add(len(pending), taken)
            else:
                for item in pending:
                    if self._make_room(item[3]):
                        queue.append(item)
                        backlog.add(1, item[3])
                    else:
                        self._shed += 1
            pending.clear()
            self._queue_ready.notify()
            self._measure_room()

    def _measure_room(self):
        """What the next read's messages may take of the queue (its lock
        held): the dispatch thread only makes more room meanwhile."""
        self._room_bytes = self._room_measured = self._max_queue_bytes - self._backlog.bytes
        self._room_count = self._max_queue_size - self._backlog.count

    def _make_room(self, cost):
        """Room in the queue for one message of `cost` bytes (the queue's lock
        held, but released while a probe is sent): wait for it, at most
        `_queue_wait` seconds in a row and only while the reading lags less
        than `_read_lag`; past either, shed: the oldest entries make room.
        False when there is none (closed, or what the dispatch thread holds
        fills the queue alone)."""
        backlog, limits = self._backlog, (self._max_queue_size, self._max_queue_bytes)
        if backlog.fits(1, cost, *limits):
            return True
        lagging = backlog.shedding or self._lagging(False)
        if self._closing.is_set():
            return False
        if not lagging:
            self._queue_ready.notify()      # what was queued so far may be taken meanwhile
            try:
                if backlog.wait_room(self._queue_room, 1, cost, *limits, self._queue_wait, self._stop_waiting):
                    return True
            finally:
                self._resumed = time.monotonic()
            if self._closing.is_set():
                return False
        queue = self._queue
        while queue and not backlog.fits(1, cost, *limits):
            backlog.remove(1, queue.popleft()[3])
            self._shed += 1
        return backlog.fits(1, cost, *limits)

    def _stop_waiting(self):
        return self._closing.is_set() or self._lagging(True)

    def _lagging(self, waiting):
        """True when the reading of the connection being read lags
        `_read_lag` or more, or the client was closed meanwhile (the queue
        full, its lock held).  A probe is sent when one is due (the lock
        released meanwhile); the socket is looked at again (what it holds
        that was not read) when the lag seems reached, or every time while
        `waiting`, at most every _LAG_REFRESH seconds."""
        reading = self._lag
        if reading is None:
            return False
        sock, lag = reading
        now = time.monotonic()
        payload = lag.probe(now, max(_LAG_REFRESH, min(PROBE_EVERY, self._read_lag / 4)))
        if payload is not None:
            self._queue_ready.release()     # the send lock is never waited for holding the queue's
            try:
                self._send_control(sock, _PING, payload)
            finally:
                self._queue_ready.acquire()
            if self._closing.is_set():
                return True                 # closed meanwhile: no more waiting
        deaf = lag.deaf
        age = lag.age(now)
        if lag.deaf != deaf:
            self._report_once(("deaf",), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                              "the server answered no ping for %g s: the read lag is judged by the socket alone"
                              % (self._read_lag + PROBE_PATIENCE), "times")
        if age < self._read_lag and not waiting:
            return False
        if now - self._lag_seen >= _LAG_REFRESH:
            self._lag_seen = now
            _mark_lag(sock, lag, now, READ_SIZE)
        return lag.age(now) >= self._read_lag

    def _report_shed(self):
        """Report what was shed since the last report (the first line of a
        connection gives the count so far, then the summaries follow)."""
        shed, self._shed = self._shed, 0
        if shed and not self._closing.is_set():
            self._report_once(("queue",), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                              "message queue full (%d messages or %d bytes) for %g s, or with the reading %g s "
                              "behind the server: oldest messages dropped"
                              % (self._max_queue_size, self._max_queue_bytes, self._queue_wait, self._read_lag),
                              "messages", count=shed, tally=True)

    def _dispatch_loop(self):
        """Take every entry queued at once and hand each to its handler; the
        memory of the entries taken is given back every DISPATCH_BATCH
        entries and at the end."""
        queue, ready, room, closing = self._queue, self._queue_ready, self._queue_room, self._closing
        backlog = self._backlog
        while True:
            with ready:
                while not queue:
                    if closing.is_set():
                        return
                    ready.wait()
                batch = list(queue)
                queue.clear()
                backlog.remove(len(batch), 0)   # their memory counts until they are delivered
            held = sum(map(_COST_OF, batch))
            handlers = {}
            done = 0
            self._in_handler = True
            try:
                for first in range(0, len(batch), DISPATCH_BATCH):
                    chunk = batch[first:first + DISPATCH_BATCH] if len(batch) > DISPATCH_BATCH else batch
                    kind = handler = None
                    for described, data, stamp, _ in chunk:
                        if self._undelivered:
                            return
                        done += 1
                        kind_key, sub_quote, sub_exchange, sub_symbol = described
                        if kind_key is not kind:
                            kind, handler = kind_key, handlers.get(kind_key, handlers)
                            if handler is handlers:
                                handler = handlers[kind_key] = self._handler_of(kind_key)
                        if handler is None:
                            self._no_handler(kind_key)
                            continue
                        try:
                            handler(sub_quote, sub_exchange, sub_symbol, data, stamp)
                        except Exception as exc:    # a bad message must not stop the delivery of the next ones
                            self._handler_failed(kind_key, sub_symbol, exc)
                    if chunk is not batch:
                        delivered = sum(map(_COST_OF, chunk))
                        with ready:
                            backlog.remove(0, delivered)
                            room.notify()
                        held -= delivered
            except BaseException:
                # the thread ends (the user's code let SystemExit through, say): the entries it did
                # not deliver go back to the head of the queue, for the thread that takes over
                with ready:
                    rest = batch[done:]
                    if rest and not self._undelivered:
                        queue.extendleft(reversed(rest))
                        backlog.add(len(rest), sum(map(_COST_OF, rest)))
                raise
            finally:
                self._in_handler = False
                with ready:
                    backlog.remove(0, held)
                    room.notify()

    def _handler_of(self, kind_key):
        """The bound method that handles messages of `kind_key`, or None."""
        name = self._handlers.get(kind_key) if hasattr(self._handlers, "get") else None
        return getattr(self, name, None) if isinstance(name, str) else None

    def _no_handler(self, kind_key):
        self._report_once(("nohandler", kind_key), LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                          "no handler for messages of kind " + _printable(kind_key), "messages")

    def _handler_failed(self, kind_key, sub_symbol, exc):
        # the first of a kind with the traceback below the handler: where the handler (the user's
        # callback, as a rule) failed
        text = ("handler " + format(self._handlers.get(kind_key), "") + " failed for symbol "
                + _printable(sub_symbol) + ": " + error_text(exc, MAX_ID_LENGTH))
        self._report_once(("handler", kind_key, sub_symbol), LoggingType.WARNING,
                          QuotationCode.QUOTE_WS_CONNECTION_ERROR, text, "messages", first=lambda: traced(text, exc))

    def _dispatch(self, item):
        """Hand one entry to its handler (on the thread that calls)."""
        (kind_key, sub_quote, sub_exchange, sub_symbol), data, stamp, _ = item
        handler = self._handler_of(kind_key)
        if handler is None:
            self._no_handler(kind_key)
            return
        self._in_handler = True
        try:
            handler(sub_quote, sub_exchange, sub_symbol, data, stamp)
        except Exception as exc:    # a bad message must not stop the delivery of the next ones
            self._handler_failed(kind_key, sub_symbol, exc)
        finally:
            self._in_handler = False

    # ------------------------------------------------------------------ send

    def _send_frame(self, frame):
        """Send one JSON frame on the open socket; a failed send is logged and
        ends the connection (the receive thread then reconnects and subscribes
        again)."""
        sock = self._ws
        if sock is None:
            return False
        text = json.dumps(frame, ensure_ascii=False, separators=(",", ":"))
        return self._send_control(sock, _TEXT, text.encode("utf-8"), report=True)

    def _send_control(self, sock, opcode, payload, wait=None, report=False):
        """The one send path: a frame of `opcode` under the send lock; with
        `wait`, give up after that many seconds (for the send lock and for the
        socket).  A failed send shuts the socket down (logged when `report`);
        False when it failed."""
        data = websocket.ABNF.create_frame(bytes(payload), opcode).format()
        if not self._send_lock.acquire(timeout=-1 if wait is None else wait):
            return False
        try:
            if wait is not None:
                sock.settimeout(wait)
            sock.sendall(data)
            return True
        except Exception as exc:
            if report:
                self._log_base(LoggingType.WARNING, QuotationCode.QUOTE_WS_CONNECTION_ERROR,
                               "send failed: " + type(exc).__name__)
            _shut(sock)
            return False
        finally:
            self._send_lock.release()

    # ----------------------------------------------------------------- close

    def close(self):
        """Close the socket and stop both threads; registered ids are kept.

        Returns without waiting for the peer; a thread held in a handler by
        the user's code is not waited for (it ends when the handler returns)."""
        self._closing.set()
        self._undelivered = True
        with self._state_lock:
            sock, self._ws = self._ws, None
            opening = self._opening
            receiver, dispatcher = self._receiver, self._dispatcher
        self._connected.clear()
        if sock is not None:
            self._send_control(sock, _CLOSE, struct.pack("!H", _CLOSE_NORMAL), CLOSE_TIMEOUT)
            _shut(sock)
        if isinstance(opening, Opening):
            opening.abort()
        elif opening is not None:
            _shut(opening)
        with self._queue_ready:
            self._queue.clear()
            self._backlog.clear()
            self._queue_ready.notify_all()
            self._queue_room.notify_all()
        current = threading.current_thread()
        handling = dispatcher if self._use_async_handler else receiver
        for thread in (receiver, dispatcher):
            if thread is None or thread is current or (thread is handling and self._in_handler):
                continue
            thread.join(JOIN_TIMEOUT)

    stop = close


class HandshakeTimeout(Exception):
    """The opening of a connection did not end within its time-out."""


class _HandshakeSocket:
    """The socket as the websocket handshake (or the proxy tunnel, `what`)
    sees it: every read and write ends by the deadline, and at most
    MAX_HANDSHAKE_BYTES are read; `received` keeps what was read."""

    def __init__(self, sock, deadline, timeout, what):
        self._sock = sock
        self._deadline = deadline
        self._timeout = timeout
        self._what = what
        self._budget = MAX_HANDSHAKE_BYTES
        self.received = bytearray()

    def _late(self):
        return HandshakeTimeout("%s not complete within %g s" % (self._what, self._timeout))

    def _bound(self):
        left = self._deadline - time.monotonic()
        if left <= 0:
            raise self._late()
        self._sock.settimeout(left)

    def gettimeout(self):
        return max(self._deadline - time.monotonic(), 0.001)

    def settimeout(self, value):
        pass

    def fileno(self):
        return self._sock.fileno()

    def recv(self, size):
        if self._budget <= 0:
            raise websocket.WebSocketException("handshake answer over %d bytes" % MAX_HANDSHAKE_BYTES)
        self._bound()
        try:
            data = self._sock.recv(min(size, self._budget))
        except (socket.timeout, TimeoutError):
            raise self._late() from None
        self._budget -= len(data)
        self.received += data
        return data

    def send(self, data):
        self._bound()
        try:
            return self._sock.send(data)
        except (socket.timeout, TimeoutError):
            raise self._late() from None

    def close(self):
        pass    # the socket belongs to the client, which closes it


def _check_unasked(answer):
    """Refuse a handshake answer (the bytes read) that names an extension or a
    subprotocol: the client asks for neither, so it could not read frames
    sent under them.  Every header line is looked at, repeated ones too.
    The value is shown masked before it is cut: a cut through a secret would
    leave its head unmatched."""
    for line in bytes(answer).splitlines()[1:]:
        name, colon, value = line.partition(b":")
        what = _UNASKED_HEADERS.get(name.strip().lower()) if colon else None
        if what is not None and value.strip():
            raise ValueError("the server accepted with %s the client did not ask for (%s: %s); connection refused"
                             % (what, name.strip().decode("latin-1"),
                                log_text(value.strip().decode("latin-1"), (), _SHOWN_HEADER_CHARS)))


def _open_tunnel(sock, host, port, credentials):
    """Ask the HTTP proxy on `sock` (a _HandshakeSocket) for a tunnel to
    host:port, with Basic credentials when given."""
    target = "%s:%d" % ("[" + host + "]" if ":" in host else host, port)
    request = "CONNECT %s HTTP/1.1\r\nHost: %s\r\n" % (target, target)
    if credentials is not None:
        token = base64.b64encode(("%s:%s" % credentials).encode("utf-8")).decode("ascii")
        request += "Proxy-Authorization: Basic " + token + "\r\n"
    data = (request + "\r\n").encode("utf-8")
    while data:
        data = data[sock.send(data):]
    status, _, _ = read_headers(sock)
    if status != 200:
        raise websocket.WebSocketProxyException("the proxy refused the tunnel with status %s" % status)


def _queued(sock):
    """Bytes that `sock` holds and were not read yet (those its TLS layer
    decrypted included), or None where the system does not tell."""
    if _FIONREAD is None:
        return None
    try:
        queued = struct.unpack("i", fcntl.ioctl(sock.fileno(), _FIONREAD, b"\0\0\0\0"))[0]
        if isinstance(sock, ssl.SSLSocket):
            queued += sock.pending()
    except (OSError, ValueError):
        return None
    return queued


def _mark_lag(sock, lag, now, got):
    """Mark what `sock` still holds after a read of `got` bytes; where the
    system does not tell, a read that did not fill the buffer took all
    there was."""
    queued = _queued(sock)
    if queued is not None:
        lag.mark(now, queued)
    elif got < READ_SIZE:
        lag.mark(now, 0)


def _shut(sock):
    """Shut `sock` down both ways: a thread blocked on it returns at once."""
    try:
        socket.socket.shutdown(sock, socket.SHUT_RDWR)
    except (OSError, TypeError):
        pass


def _printable(value):
    return log_value(value, MAX_ID_LENGTH)

