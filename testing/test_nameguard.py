import socket

import pytest

from testing.nameguard import NameGuard, is_local


@pytest.mark.parametrize("host, local", [
    (None, True), ("", True),
    ("127.0.0.1", True), ("127.1", True), ("::1", True), ("fe80::1%lo", True), (b"127.0.0.1", True),
    ("10.0.0.5", True),                               # numeric: nothing is asked for it
    ("localhost", True), ("LocalHost.", True),
    ("push.example.invalid", False), ("no-such-host.invalid", False), (b"quotes.example", False),
    ("localhost.example", False), ("127.0.0.1.example", False), ("runsc", False), ("127.0.0.1 x.example", False),
])
def test_what_needs_no_name_server(host, local):
    assert is_local(host) is local


def test_a_name_off_this_machine_fails_unasked_and_is_recorded():
    asked = []
    guard = NameGuard()
    lookup = guard.guarded("getaddrinfo", lambda host, *a, **k: asked.append(host) or "answer")
    mark = guard.mark()
    assert lookup("127.0.0.1", 80) == "answer"
    with pytest.raises(socket.gaierror) as caught:
        lookup("push.example.invalid", 443)
    assert caught.value.errno == socket.EAI_NONAME and "push.example.invalid" in str(caught.value)
    assert asked == ["127.0.0.1"]
    assert guard.asked_since(mark) == ["push.example.invalid"]
