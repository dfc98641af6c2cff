"""A name resolver that hangs, for the tests of openings bounded by a deadline.

    def test_x(slow_resolver):              # fixture (import it into a conftest.py or test file)
        name = slow_resolver.name           # a name under .invalid that never reaches a real resolver
        ...                                 # socket.getaddrinfo(name, ...) blocks until release
        slow_resolver.wait_asked()          # AssertionError if nobody asked within the time-out
        slow_resolver.release()             # the held calls fail as an unknown name would

socket.getaddrinfo is patched for the test; every other name is resolved as
usual.  The fixture releases the held calls at the end of the test, so no
helper thread outlives it for long.
"""
import socket
import threading
import uuid

import pytest

from .peerutil import wait_for


class SlowResolver:
    def __init__(self):
        self.name = "slow-%s.invalid" % uuid.uuid4().hex[:12]     # a name of its own for each test
        self.asked = 0
        self._cond = threading.Condition()
        self._released = False
        self._real = socket.getaddrinfo

    def getaddrinfo(self, host, *args, **kw):
        if host != self.name:
            return self._real(host, *args, **kw)
        with self._cond:
            self.asked += 1
            self._cond.notify_all()
            while not self._released:
                self._cond.wait()
        raise socket.gaierror(socket.EAI_NONAME, "Name or service not known")

    def wait_asked(self, count=1, timeout=5.0):
        wait_for(self._cond, lambda: self.asked >= count, timeout,
                 lambda: "slow resolver: asked %d times, not %d, in %.1f s" % (self.asked, count, timeout))

    def release(self):
        with self._cond:
            self._released = True
            self._cond.notify_all()


@pytest.fixture
def slow_resolver(monkeypatch):
    resolver = SlowResolver()
    monkeypatch.setattr(socket, "getaddrinfo", resolver.getaddrinfo)
    yield resolver
    resolver.release()
