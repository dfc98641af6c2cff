# Bounded HTTP exchanges, shared by every module that talks to a web service.
#
# Each exchange has
#   - an overall deadline: the whole exchange (resolving the host's name,
#     connecting, the TLS handshake,
#     the reply's head and every byte of its body, every redirect hop) ends
#     within `timeout` seconds.  A per-read time-out alone lets a peer that
#     sends one byte now and then hold the caller for ever, so a watchdog
#     shuts the exchange's sockets down when the deadline passes;
#   - a size cap on the reply body, counted as it streams in (after any
#     content decoding): past the cap the transfer stops with an error;
#   - a redirect policy: `_BH_NO_REDIRECT` (the default, for every request
#     that carries a password, a secret or a token: a 3xx reply is handed
#     back as it is and never followed) or `_BH_SAME_ORIGIN` (file
#     downloads: a redirect is followed only on the same host, never from
#     https to http nor to another port of the same scheme).
#
# The time-out is the calling module's own value.  The size caps are
# deployment settings ("http_max_reply_bytes" for replies read whole,
# "http_max_download_bytes" for files streamed to disk).
#
#   r = _http_request("POST", url, timeout, json=body, headers=h)
#       -> requests.Response, body read (r.content / r.json() / r.text)
#   with _http_stream("GET", url, timeout, redirects=_BH_SAME_ORIGIN) as ex:
#       ex.response.status_code / .headers
#       for chunk in ex.chunks(): ...
#
# `timeout` bounds the whole exchange; `idle` (streams only) bounds each wait
# for the peer within it, so that a long download with a generous deadline
# still ends soon when the peer goes silent.  `floor` (streams only), a pair
# (least bytes, window seconds), gives up an exchange that receives fewer
# than the least bytes within one window: a peer that sends a byte now and
# then never trips `idle`, and would hold a download to its deadline.
# `what` names the body in the errors (e.g. "the file x.json").  A download
# asked for without content coding calls `hold_to_length`: its body may not
# pass the length it announces (or one learnt before, from a HEAD) by more
# than a little slack.
#
# The proxy of an exchange is the one requests takes from the environment
# (https_proxy for https://, http_proxy for http://, all_proxy when that one
# is not set, no_proxy honoured), a value without a scheme being an http://
# proxy.  Only the proxies requests speaks are used: http:// and https:// (TLS
# to the proxy, its certificate verified as the exchange's own, whatever the
# address's scheme), socks ones while requests has its socks support
# (PySocks); a proxy of any other scheme is refused before anything is
# connected, with ProxyRefusedError naming the variable and the scheme.
#
# An exchange can also be ended from another thread, before its deadline:
#
#   ending = _BHEnding()
#   with _http_ended_by(ending):         # the exchanges this thread starts within
#       ...                              # (at any depth of calls)
#   ending.end()                         # from any thread
#
# `end` shuts down the sockets of the exchanges under way under it, and
# refuses every one started under it afterwards, with HTTPEndedError.
#
# The including module must include "settings.pxi" before this file.

import copy as _bh_copy
import errno as _bh_errno
import http.client as _bh_httpclient
import io as _bh_io
import os as _bh_os
import selectors as _bh_selectors
import socket as _bh_socket
import sys as _bh_sys
import threading as _bh_threading
import time as _bh_time
from urllib.parse import urljoin as _bh_urljoin, urlsplit as _bh_urlsplit

import requests as _bh_requests
import urllib3.connection as _bh_u3conn
import urllib3.connectionpool as _bh_u3pool
import urllib3.exceptions as _bh_u3exc
import urllib3.util.connection as _bh_u3util
from urllib3.util.timeout import Timeout as _BHTimeout
import requests.adapters as _bh_radapters
from requests.adapters import HTTPAdapter as _BHHTTPAdapter
from requests.utils import get_environ_proxies as _bh_environ_proxies

_BH_NO_REDIRECT = "none"
_BH_SAME_ORIGIN = "same-origin"

# Generous defaults: a reply read whole into memory, a file written to disk.
_BH_DEFAULT_MAX_REPLY = 256 * 1024 * 1024
_BH_DEFAULT_MAX_DOWNLOAD = 4 * 1024 * 1024 * 1024
_BH_MAX_HOPS = 10
_BH_PROXY_SCHEMES = ("http", "https")
_BH_SOCKS_SCHEMES = ("socks4", "socks4a", "socks5", "socks5h")
_BH_SHOWN_SCHEME = 32       # longest scheme a refusal shows
_BH_CHUNK = 65536
# What a body held to an announced length may carry past it.
_BH_LENGTH_SLACK = 65536


class HTTPDeadlineError(_bh_requests.exceptions.Timeout):
    """The exchange did not complete within its overall deadline."""


class ReplyTooLargeError(_bh_requests.exceptions.RequestException):
    """The reply body is larger than the size limit."""


class RedirectRefusedError(_bh_requests.exceptions.RequestException):
    """A redirect the exchange's policy does not allow."""


class TransferTooSlowError(_bh_requests.exceptions.Timeout):
    """Fewer bytes arrived within one window than the exchange's rate floor."""


class HTTPEndedError(_bh_requests.exceptions.RequestException):
    """The exchange was ended (or refused) by the `_BHEnding` it ran under."""


class ProxyRefusedError(_bh_requests.exceptions.InvalidSchema):
    """The environment names, for the exchange's address, a proxy of a scheme
    that is not spoken here; nothing was connected.  `variable` and `scheme`
    say which."""

    def __init__(self, variable, scheme, spoken):
        self.variable = variable
        self.scheme = scheme
        shown = scheme if len(scheme) <= _BH_SHOWN_SCHEME else scheme[:_BH_SHOWN_SCHEME] + "..."
        super().__init__("%s names a %s:// proxy, which is not spoken to here (%s); nothing goes through it"
                         % (variable, shown, spoken))


def _http_max_reply_bytes():
    return _kit_positive_int("http_max_reply_bytes", _BH_DEFAULT_MAX_REPLY)


def _http_max_download_bytes():
    return _kit_positive_int("http_max_download_bytes", _BH_DEFAULT_MAX_DOWNLOAD)


def _bh_announced_length(response):
    """The reply's "Content-Length" as a whole number, or None."""
    text = response.headers.get("Content-Length")
    return int(text) if text is not None and text.isdigit() else None


def _bh_where(url):
    """Scheme, host and port of a URL (for messages: no path, query or user info)."""
    parts = _bh_urlsplit(url)
    host = parts.hostname or ""
    try:
        port = parts.port
    except ValueError:
        port = None
    return "%s://%s%s" % (parts.scheme, host, "" if port is None else ":%d" % port)


# ------------------------------------------------------------------ proxy

def _bh_socks_spoken():
    """True while requests has its socks support (without PySocks it holds a
    stand-in that refuses every socks proxy)."""
    return isinstance(getattr(_bh_radapters, "SOCKSProxyManager", None), type)


def _bh_proxy_variable(key, value):
    """The variable that gave the proxy of `key` ("https", "all"): the lower-case
    name when it holds the value (it wins, as in urllib), else another spelling."""
    name = key + "_proxy"
    if (_bh_os.environ.get(name) or "").strip() == value:
        return name
    for other, text in _bh_os.environ.items():
        if other.lower() == name and text.strip() == value:
            return other
    return name.upper()


def _bh_proxy(url):
    """The proxy the environment names for `url`, with its scheme, or None;
    ProxyRefusedError for one of a scheme that is not spoken here."""
    parts = _bh_urlsplit(url)
    host = parts.hostname
    if not host:
        return None
    proxies = _bh_environ_proxies(url)
    # the keys requests looks up, in its order (select_proxy)
    key = next((k for k in (parts.scheme + "://" + host, parts.scheme, "all://" + host, "all") if k in proxies),
               None)
    value = (proxies[key] or "").strip() if key is not None else ""
    if not value:
        return None
    proxy = value if "://" in value else "http://" + value
    scheme = _bh_urlsplit(proxy).scheme
    if scheme in _BH_PROXY_SCHEMES:
        return proxy
    if scheme in _BH_SOCKS_SCHEMES and _bh_socks_spoken():
        return proxy
    spoken = ("http://, https:// and socks proxies are" if _bh_socks_spoken()
              else "http:// and https:// proxies are, socks ones once PySocks is installed")
    raise ProxyRefusedError(_bh_proxy_variable(key, value), scheme, spoken)


# ------------------------------------------------------------------ watchdog

_bh_current = _bh_threading.local()


class _BHWatch:
    """A watchdog thread for one transfer.  It calls `on_fire(reason)` once:
    with "deadline" when `seconds` have passed, or, given a `floor` (least
    bytes, window seconds), with "slow" when fewer than the least bytes were
    reported through arrived(n) within one window (windows follow each other
    from the start); `fired` is then that reason.  stop() ends it without a
    call."""

    def __init__(self, seconds, on_fire, floor=None):
        self.deadline = _bh_time.monotonic() + max(0.0, seconds)
        self.floor = floor
        self.fired = None
        self._arrived = 0
        self._on_fire = on_fire
        self._stopped = _bh_threading.Event()
        self._thread = _bh_threading.Thread(target=self._run, name="bounded-transfer-watch", daemon=True)
        self._thread.start()

    def arrived(self, count):
        self._arrived += count

    def remaining(self):
        return self.deadline - _bh_time.monotonic()

    def _run(self):
        least, window = self.floor if self.floor else (0, None)
        seen = 0
        check = None if window is None else _bh_time.monotonic() + window
        while True:
            now = _bh_time.monotonic()
            if now >= self.deadline:
                self._fire("deadline")
                return
            wait = self.deadline - now if check is None else min(self.deadline, check) - now
            if self._stopped.wait(max(0.0, wait)):
                return
            now = _bh_time.monotonic()
            if check is not None and check <= now < self.deadline:
                arrived = self._arrived
                if arrived - seen < least:
                    self._fire("slow")
                    return
                seen = arrived
                check += window

    def _fire(self, reason):
        self.fired = reason
        self._on_fire(reason)

    def stop(self):
        self._stopped.set()


class _BHGuard:
    """Shuts down every socket the exchange opened once the deadline passes,
    or once its rate stays below the floor over a window (what arrives is
    counted by the exchange's responses, see _BHResponse).

    The guard keeps a duplicate of each socket, so a shutdown reaches the
    connection even while another thread blocks in a read on it, and never
    touches a descriptor number that was closed and reused meanwhile."""

    def __init__(self, seconds, floor=None):
        self.fired = False
        self.reason = None
        self.counts = floor is not None
        self._lock = _bh_threading.Lock()
        self._socks = []
        self._done = False
        self._watch = _BHWatch(seconds, self._fire, floor)
        self.arrived = self._watch.arrived

    def remaining(self):
        return self._watch.remaining()

    def track(self, sock):
        try:
            copy = sock.dup()
        except OSError:
            return
        with self._lock:
            if self._done:
                copy.close()
                return
            self._socks.append(copy)
            if self.fired:
                self._shutdown(copy)

    @staticmethod
    def _shutdown(sock):
        try:
            sock.shutdown(_bh_socket.SHUT_RDWR)
        except OSError:
            pass

    def _fire(self, reason):
        with self._lock:
            if self._done or self.fired:
                return              # the first reason stands (an ending, then the deadline, is an ending)
            self.fired = True
            self.reason = reason
            for sock in self._socks:
                self._shutdown(sock)

    def expired(self):
        return self.fired or self.remaining() <= 0

    def finish(self):
        self._watch.stop()
        with self._lock:
            self._done = True
            socks, self._socks = self._socks, []
        for sock in socks:
            try:
                sock.close()
            except OSError:
                pass


class _BHEnding:
    """Ends the exchanges started under it (see `_http_ended_by`): those under
    way at once, later ones before they begin."""

    def __init__(self):
        self._lock = _bh_threading.Lock()
        self._guards = set()
        self.ended = False

    def _join(self, guard):
        with self._lock:
            if self.ended:
                return False
            self._guards.add(guard)
            return True

    def _leave(self, guard):
        with self._lock:
            self._guards.discard(guard)

    def end(self):
        with self._lock:
            self.ended = True
            guards, self._guards = list(self._guards), set()
        for guard in guards:
            guard._fire("ended")


class _BHEndingScope:
    def __init__(self, ending):
        self._ending = ending
        self._outer = None

    def __enter__(self):
        self._outer = getattr(_bh_current, "ending", None)
        _bh_current.ending = self._ending
        return self._ending

    def __exit__(self, *exc):
        _bh_current.ending = self._outer
        return False


def _http_ended_by(ending):
    """Within it, the exchanges this thread starts end when `ending.end()` is called."""
    return _BHEndingScope(ending)


# ------------------------------------------------------------------ opening
#
# A connection of an exchange is opened by the exchange's guard: the name
# resolution and the TCP connect end when the guard fires (its deadline, its
# ending), not only when the connect time-out passes.  The system resolver
# keeps its own, longer time-outs, so it runs on a helper thread; while one
# resolution of a host and port runs, later openings of the same wait for it
# instead of starting another (a resolver that hangs holds one thread per
# name, not one per attempt).  Nothing is cached.  The socket is handed to the
# guard before it connects, so that its shutdown ends a connect under way.

_BH_SLICE_S = 0.05          # how often a wait looks whether its guard fired
# What a non-blocking connect under way returns (Windows has codes of its own).
_BH_CONNECTING = {getattr(_bh_errno, name) for name in ("EINPROGRESS", "EWOULDBLOCK", "EALREADY", "EINTR",
                                                        "WSAEWOULDBLOCK", "WSAEINPROGRESS")
                  if hasattr(_bh_errno, name)}

_bh_lookups = {}            # (host, port, family) -> _BHLookup still running
_bh_lookups_lock = _bh_threading.Lock()


class _BHLookup:
    """One getaddrinfo call on its own thread; `cond` is notified when it ends."""

    def __init__(self, key):
        self.key = key
        self.cond = _bh_threading.Condition()
        self.done = False
        self.result = None
        self.error = None

    def run(self):
        host, port, family = self.key
        try:
            result, error = _bh_socket.getaddrinfo(host, port, family, _bh_socket.SOCK_STREAM), None
        except Exception as exc:        # handed to every waiter
            result, error = None, exc
        with _bh_lookups_lock:
            if _bh_lookups.get(self.key) is self:
                del _bh_lookups[self.key]
        with self.cond:
            self.result, self.error, self.done = result, error, True
            self.cond.notify_all()


def _bh_until(timeout):
    """The monotonic time a connect time-out of urllib3 ends (None: never)."""
    timeout = _BHTimeout.resolve_default_timeout(timeout)
    return None if timeout is None else _bh_time.monotonic() + timeout


def _bh_wait_left(guard, until):
    """Seconds the opening may still wait; raises once its guard fired or its
    time-out passed (the exchange turns the guard's reason into its error)."""
    if guard.expired():
        raise ConnectionAbortedError("the exchange's guard ended the opening")
    if until is None:
        return _BH_SLICE_S
    left = until - _bh_time.monotonic()
    if left <= 0:
        raise _bh_socket.timeout("timed out")
    return min(left, _BH_SLICE_S)


def _bh_resolve(host, port, family, guard, until):
    key = (host, port, family)
    with _bh_lookups_lock:
        lookup = _bh_lookups.get(key)
        if lookup is None:
            lookup = _bh_lookups[key] = _BHLookup(key)
            try:
                _bh_threading.Thread(target=lookup.run, name="resolve", daemon=True).start()
            except BaseException:
                del _bh_lookups[key]
                raise
    with lookup.cond:
        while not lookup.done:
            lookup.cond.wait(_bh_wait_left(guard, until))
    if lookup.error is not None:
        raise _bh_copy.copy(lookup.error)   # one object per waiter: raising it sets its traceback
    return lookup.result


def _bh_connect(sock, address, guard, until):
    """A non-blocking connect, waited for in slices so that a guard that
    fires ends it even when its shutdown came before the connect began."""
    sock.setblocking(False)
    code = sock.connect_ex(address)
    if code not in (0, _bh_errno.EISCONN):
        if code not in _BH_CONNECTING:
            raise OSError(code, _bh_os.strerror(code))
        with _bh_selectors.DefaultSelector() as selector:
            selector.register(sock, _bh_selectors.EVENT_WRITE)
            while not selector.select(_bh_wait_left(guard, until)):
                pass
        _bh_wait_left(guard, None)          # a shutdown by the guard reads as writable
        code = sock.getsockopt(_bh_socket.SOL_SOCKET, _bh_socket.SO_ERROR)
        if code:
            raise OSError(code, _bh_os.strerror(code))


def _bh_create_connection(address, timeout, source_address, options, guard):
    """urllib3's create_connection, by the guard of the exchange."""
    host, port = address
    if host.startswith("["):
        host = host.strip("[]")
    try:
        host.encode("idna")
    except UnicodeError:
        raise _bh_u3exc.LocationParseError("'%s', label empty or too long" % host) from None
    failure = None
    addresses = _bh_resolve(host, port, _bh_u3util.allowed_gai_family(), guard, _bh_until(timeout))
    for family, kind, proto, _, where in addresses:
        until = _bh_until(timeout)          # each address has the connect time-out, as in urllib3
        sock = None
        try:
            sock = _bh_socket.socket(family, kind, proto)
            for option in options or ():
                sock.setsockopt(*option)
            if source_address:
                sock.bind(source_address)
            guard.track(sock)
            _bh_connect(sock, where, guard, until)
            # the time-out urllib3 would have left on the socket
            sock.settimeout(_BHTimeout.resolve_default_timeout(timeout))
            return sock
        except OSError as exc:
            failure = exc
            if sock is not None:
                sock.close()
            if guard.expired():
                raise
    if failure is not None:
        raise failure
    raise OSError("getaddrinfo returns an empty list")


def _bh_new_conn(conn):
    """urllib3's HTTPConnection._new_conn (its errors, its audit event), the
    connection opened by the guard of the exchange running on this thread."""
    try:
        sock = _bh_create_connection((conn._dns_host, conn.port), conn.timeout, conn.source_address,
                                     conn.socket_options, _bh_current.guard)
    except _bh_socket.gaierror as e:
        raise _bh_u3exc.NameResolutionError(conn.host, conn, e) from e
    except _bh_socket.timeout as e:
        raise _bh_u3exc.ConnectTimeoutError(
            conn, "Connection to %s timed out. (connect timeout=%s)" % (conn.host, conn.timeout)) from e
    except OSError as e:
        raise _bh_u3exc.NewConnectionError(conn, "Failed to establish a new connection: %s" % e) from e
    _bh_sys.audit("http.client.connect", conn, conn.host, conn.port)
    return sock


class _BHCountingReader(_bh_io.RawIOBase):
    """The socket's reader of a response, reporting each byte as it arrives
    to the guard (a buffered read of a body waits for a whole piece)."""

    def __init__(self, raw, guard):
        self._raw = raw
        self._guard = guard

    def readable(self):
        return True

    def readinto(self, buffer):
        count = self._raw.readinto(buffer)
        if count:
            self._guard.arrived(count)
        return count

    def fileno(self):
        return self._raw.fileno()

    def close(self):
        if not self.closed:
            try:
                self._raw.close()
            finally:
                super().close()


class _BHResponse(_bh_httpclient.HTTPResponse):
    """A response that counts what arrives for the guard of the exchange
    that opened it, when that guard has a rate floor."""

    def __init__(self, sock, *args, **kwargs):
        super().__init__(sock, *args, **kwargs)
        guard = getattr(_bh_current, "guard", None)
        if guard is not None and guard.counts:
            self.fp = _bh_io.BufferedReader(_BHCountingReader(self.fp.detach(), guard))


class _BHGuarded:
    """A connection whose responses count for the exchange's guard and whose
    socket the guard opens (mixed in before urllib3's connection class)."""
    response_class = _BHResponse

    def _new_conn(self):
        if getattr(_bh_current, "guard", None) is None:
            return super()._new_conn()
        return _bh_new_conn(self)


class _BHConnection(_BHGuarded, _bh_u3conn.HTTPConnection):
    pass


class _BHSConnection(_BHGuarded, _bh_u3conn.HTTPSConnection):
    pass


class _BHPool(_bh_u3pool.HTTPConnectionPool):
    ConnectionCls = _BHConnection


class _BHSPool(_bh_u3pool.HTTPSConnectionPool):
    ConnectionCls = _BHSConnection


class _BHTracked:
    """A connection that another library opens (through a socks proxy): its
    socket is handed to the exchange's guard once open, and its responses
    count for the guard."""
    response_class = _BHResponse

    def _new_conn(self):
        sock = super()._new_conn()
        guard = getattr(_bh_current, "guard", None)
        if guard is not None:
            guard.track(sock)
        return sock


_bh_socks_pools = None


def _bh_socks_pool_classes():
    global _bh_socks_pools
    if _bh_socks_pools is None:
        from urllib3.contrib import socks as _bh_socks

        class _BHSocksConnection(_BHTracked, _bh_socks.SOCKSConnection):
            pass

        class _BHSocksSConnection(_BHTracked, _bh_socks.SOCKSHTTPSConnection):
            pass

        class _BHSocksPool(_bh_socks.SOCKSHTTPConnectionPool):
            ConnectionCls = _BHSocksConnection

        class _BHSocksSPool(_bh_socks.SOCKSHTTPSConnectionPool):
            ConnectionCls = _BHSocksSConnection

        _bh_socks_pools = {"http": _BHSocksPool, "https": _BHSocksSPool}
    return _bh_socks_pools


def _bh_guard_pools(manager):
    if type(manager).__name__ == "SOCKSProxyManager":
        # its pools connect through the proxy: guarded, never replaced by direct ones
        manager.pool_classes_by_scheme = _bh_socks_pool_classes()
    else:
        manager.pool_classes_by_scheme = {"http": _BHPool, "https": _BHSPool}
    return manager


class _BHAdapter(_BHHTTPAdapter):
    """An adapter whose connections report their sockets to the watchdog of
    the exchange running on the calling thread."""

    def __init__(self):
        super().__init__(max_retries=0)

    def init_poolmanager(self, *args, **kwargs):
        super().init_poolmanager(*args, **kwargs)
        _bh_guard_pools(self.poolmanager)

    def cert_verify(self, conn, url, verify, cert):
        # requests checks no certificate for an http:// address, also when the
        # connection is TLS to an https:// proxy that forwards the request: that
        # proxy's certificate is checked as an https:// address's would be
        if getattr(conn, "scheme", None) == "https" and not url.lower().startswith("https:"):
            url = "https" + url[url.find(":"):]
        super().cert_verify(conn, url, verify, cert)

    def proxy_manager_for(self, proxy, **proxy_kwargs):
        manager = super().proxy_manager_for(proxy, **proxy_kwargs)
        if hasattr(manager, "pool_classes_by_scheme"):
            _bh_guard_pools(manager)
        return manager


# ------------------------------------------------------------------ exchange

def _bh_redirect_allowed(current, target):
    here, there = _bh_urlsplit(current), _bh_urlsplit(target)
    if there.scheme not in ("http", "https"):
        return False
    if here.scheme == "https" and there.scheme == "http":
        return False
    if (here.hostname or "").lower() != (there.hostname or "").lower():
        return False
    try:
        here_port, there_port = here.port, there.port
    except ValueError:
        return False
    if here.scheme == there.scheme and here_port != there_port:
        return False
    return True


class _BHExchange:
    """One bounded exchange: the reply's head in `response`, its body from
    `chunks()` or `read()`.  Use it as a context manager."""

    def __init__(self, method, url, timeout, redirects, limit, kwargs, idle=None, floor=None, what=None):
        self.url = str(url)
        self.timeout = float(timeout)
        self.idle = None if idle is None else float(idle)
        self.floor = floor
        self.what = what
        self.limit = limit
        self.length = None
        self.received = 0
        self.response = None
        self._session = _bh_requests.Session()
        adapter = _BHAdapter()
        self._session.mount("http://", adapter)
        self._session.mount("https://", adapter)
        self._guard = _BHGuard(self.timeout, floor)
        self._ending = getattr(_bh_current, "ending", None)
        try:
            if self._ending is not None and not self._ending._join(self._guard):
                raise HTTPEndedError("the exchange with %s was ended before it began" % _bh_where(self.url))
            self._open(method.upper(), redirects, kwargs)
        except BaseException:
            self.close()
            raise

    def _body_name(self):
        return self.what or "the reply"

    def _deadline_error(self):
        """The error of an exchange its guard ended (or whose deadline passed)."""
        if self._guard.reason == "ended":
            return HTTPEndedError("the exchange with %s was ended before its reply was complete"
                                  % _bh_where(self.url))
        if self._guard.reason == "slow":
            least, window = self.floor
            return TransferTooSlowError("%s from %s came slower than %d bytes in %g s; given up"
                                        % (self._body_name(), _bh_where(self.url), least, window))
        return HTTPDeadlineError("no complete reply from %s within %g s%s"
                                 % (_bh_where(self.url), self.timeout,
                                    "" if self.what is None else " for " + self.what))

    def _left(self):
        left = self._guard.remaining()
        if left <= 0 or self._guard.fired:
            raise self._deadline_error()
        return left

    def _send(self, method, url, kwargs):
        if "proxies" not in kwargs:
            proxy = _bh_proxy(url)      # every key requests looks up: this proxy or none
            kwargs = dict(kwargs, proxies={"http": proxy, "https": proxy, "all": proxy})
        previous = getattr(_bh_current, "guard", None)
        _bh_current.guard = self._guard
        try:
            wait = self._left() if self.idle is None else min(self._left(), self.idle)
            return self._session.request(method, url, allow_redirects=False, stream=True,
                                         timeout=wait, **kwargs)
        except _bh_requests.exceptions.RequestException as e:
            if self._guard.expired():
                raise self._deadline_error() from e
            raise
        finally:
            _bh_current.guard = previous

    def _open(self, method, redirects, kwargs):
        url = self.url
        response = self._send(method, url, kwargs)
        hops = 0
        while redirects == _BH_SAME_ORIGIN and response.is_redirect:
            target = _bh_urljoin(url, response.headers.get("Location", ""))
            response.close()
            if not _bh_redirect_allowed(url, target):
                raise RedirectRefusedError("refused a redirect from %s to %s" % (_bh_where(url), _bh_where(target)))
            hops += 1
            if hops > _BH_MAX_HOPS:
                raise RedirectRefusedError("more than %d redirects from %s" % (_BH_MAX_HOPS, _bh_where(self.url)))
            if response.status_code == 303 or (response.status_code in (301, 302) and method not in ("GET", "HEAD")):
                method = "GET"
                kwargs = {k: v for k, v in kwargs.items() if k not in ("data", "json", "files", "params")}
            else:
                kwargs = {k: v for k, v in kwargs.items() if k != "params"}
            url = target
            response = self._send(method, url, kwargs)
        self.response = response
        length = response.headers.get("Content-Length")
        if self.limit is not None and length is not None and method != "HEAD":
            try:
                announced = int(length)
            except ValueError:
                announced = -1
            if announced > self.limit:
                raise self._too_large()

    def _too_large(self):
        if self.length is not None:
            return ReplyTooLargeError("%s from %s is longer than the %d bytes it was announced with"
                                      % (self._body_name(), _bh_where(self.url), self.length))
        return ReplyTooLargeError("%s from %s is larger than the limit of %d bytes"
                                  % (self._body_name(), _bh_where(self.url), self.limit))

    def hold_to_length(self, announced=None):
        """Hold the body to the length the reply announces, or else to
        `announced` (learnt before, e.g. from a HEAD), plus _BH_LENGTH_SLACK;
        the size limit stays the bound when it is smaller or no length is
        known.  For a body asked for without content coding ("Accept-Encoding:
        identity"), whose length is the length of what is written."""
        length = _bh_announced_length(self.response)
        if length is None:
            length = announced
        if length is None or length < 0:
            return
        if self.limit is None or length + _BH_LENGTH_SLACK < self.limit:
            self.limit = length + _BH_LENGTH_SLACK
            self.length = length

    def chunks(self, size=_BH_CHUNK):
        """The body in pieces; stops with an error past the deadline or the size limit."""
        it = self.response.iter_content(chunk_size=size)
        while True:
            self._left()
            try:
                chunk = next(it)
            except StopIteration:
                break
            except _bh_requests.exceptions.RequestException as e:
                if self._guard.expired():
                    raise self._deadline_error() from e
                raise
            except OSError as e:
                if self._guard.expired():
                    raise self._deadline_error() from e
                raise _bh_requests.exceptions.ConnectionError(e)
            if not chunk:
                continue
            self.received += len(chunk)
            if self.limit is not None and self.received > self.limit:
                raise self._too_large()
            yield chunk
        if self._guard.fired:
            # the watchdog's shutdown reads as a clean end of the body
            raise self._deadline_error()

    def read(self):
        """The whole body, also kept as the response's content."""
        body = b"".join(self.chunks())
        self.response._content = body
        self.response._content_consumed = True
        return body

    def close(self):
        try:
            if self.response is not None:
                self.response.close()
            self._session.close()
        finally:
            if self._ending is not None:
                self._ending._leave(self._guard)
            self._guard.finish()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _http_stream(method, url, timeout, redirects=_BH_NO_REDIRECT, limit=None, idle=None, floor=None, what=None,
                 **kwargs):
    """An open bounded exchange whose body is read by the caller (see
    _BHExchange); `limit` defaults to the download size limit."""
    if limit is None:
        limit = _http_max_download_bytes()
    return _BHExchange(method, url, timeout, redirects, limit, kwargs, idle, floor, what)


def _http_request(method, url, timeout, redirects=_BH_NO_REDIRECT, limit=None, **kwargs):
    """A bounded exchange read whole: the response with its body loaded.
    `limit` defaults to the reply size limit; kwargs go to requests
    (headers, params, json, data, verify)."""
    if limit is None:
        limit = _http_max_reply_bytes()
    with _BHExchange(method, url, timeout, redirects, limit, kwargs) as ex:
        if ex.response.request.method != "HEAD":
            ex.read()
        else:
            ex.response._content = b""
            ex.response._content_consumed = True
        return ex.response
