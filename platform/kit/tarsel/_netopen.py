"""Opening of a TCP connection by one deadline, for the stand-in clients.

    opening = Opening(deadline, timeout, late=TimeoutError)   # deadline on time.monotonic()
    sock = opening.connect(host, port)      # on the thread that opens
    opening.abort()                         # from any other thread: the connect ends at once

Name resolution counts against the deadline.  It runs on a helper thread, so
that the wait for it ends by the deadline (the system's resolver keeps its
own, longer time-outs) and at `abort`.  While the resolution of a host and
port runs, later openings of the same host and port wait for that one rather
than start another: a resolver that hangs holds one helper thread per name,
not one per attempt.  Nothing is cached; a resolution that ended is
forgotten.
"""
import copy
import socket
import threading
import time

__all__ = ["Opening"]

_running = {}                       # (host, port) -> _Lookup not yet ended
_running_lock = threading.Lock()


class _Lookup:
    """One getaddrinfo call on its own thread; `cond` is notified when it ends."""

    def __init__(self, key):
        self.key = key
        self.cond = threading.Condition()
        self.done = False
        self.result = None
        self.error = None

    def run(self):
        host, port = self.key
        try:
            result, error = socket.getaddrinfo(host, port, 0, socket.SOCK_STREAM), None
        except Exception as exc:    # handed to every waiter
            result, error = None, exc
        with _running_lock:
            if _running.get(self.key) is self:
                del _running[self.key]
        with self.cond:
            self.result, self.error, self.done = result, error, True
            self.cond.notify_all()


def _lookup(host, port):
    """The running resolution of (host, port), started when there is none."""
    key = (host, port)
    with _running_lock:
        lookup = _running.get(key)
        if lookup is None:
            lookup = _running[key] = _Lookup(key)
            try:
                threading.Thread(target=lookup.run, name="resolve", daemon=True).start()
            except BaseException:
                del _running[key]
                raise
    return lookup


class Opening:
    """One opening of a TCP connection, ended by `deadline` or by `abort`.

    On the deadline `late(text)` is raised; after `abort` ConnectionAbortedError
    (or the error of the socket shut under the connect)."""

    def __init__(self, deadline, timeout, late=TimeoutError):
        self._deadline = deadline
        self._timeout = timeout         # for the texts
        self._late = late
        self._lock = threading.Lock()
        self._aborted = False
        self._lookup = None
        self._sock = None

    def abort(self):
        """End the opening at once: a wait for the resolution returns, a
        connect in progress or a connection already made is shut down."""
        with self._lock:
            self._aborted = True
            lookup, sock = self._lookup, self._sock
        if lookup is not None:
            with lookup.cond:
                lookup.cond.notify_all()
        if sock is not None:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _check(self):
        if self._aborted:
            raise ConnectionAbortedError("the opening was ended")

    def resolve(self, host, port):
        """The addresses of (host, port), as socket.getaddrinfo gives them."""
        lookup = _lookup(host, port)
        with self._lock:
            self._check()
            self._lookup = lookup
        with lookup.cond:
            while not lookup.done:
                self._check()
                left = self._deadline - time.monotonic()
                if left <= 0:
                    raise self._late("name resolution of %s not complete within %g s" % (host, self._timeout))
                lookup.cond.wait(left)
        if lookup.error is not None:
            raise copy.copy(lookup.error)   # one object per waiter: raising it sets its traceback
        return lookup.result

    def connect(self, host, port):
        """A TCP connection to the first address of `host` that answers by the deadline."""
        failure = None
        for family, kind, proto, _, address in self.resolve(host, port):
            left = self._deadline - time.monotonic()
            if left <= 0:
                break
            sock = socket.socket(family, kind, proto)
            with self._lock:
                if self._aborted:
                    sock.close()
                    self._check()
                self._sock = sock
            try:
                sock.settimeout(left)
                sock.connect(address)
                return sock
            except OSError as exc:
                sock.close()
                self._check()
                failure = exc
        raise failure or self._late("no TCP connection within %g s" % self._timeout)
