"""Small pieces shared by the loopback peers (wsfake, wsraw, bv_channel)."""
import socket
import time


def wait_for(cond, predicate, timeout, describe):
    """Wait on the condition `cond` until predicate() is true; AssertionError
    with the text describe() on time-out."""
    deadline = time.monotonic() + timeout
    with cond:
        while not predicate():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError(describe())
            cond.wait(min(left, 0.05))


def shut_all(socks):
    """Shut every socket down both ways (a thread blocked on one returns at once);
    one already closed is passed over."""
    for sock in socks:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
