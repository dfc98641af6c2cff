"""A Login made before the connection's handshake is done, and statuses reported on the caller's thread: nothing of a
Login goes out before the client's key-back, each connection's statuses keep their order (2, then 1, or 3 and the
logins' 4 or 5, then 0), and a status reported on the caller's thread never runs beside another callback of the
same handle."""
import threading
import time

import pytest

from testing.pushsim import Reply
from testing.zelmarlink import DATA_CB, STATUS_CB
from testing.zelmarlink import SAMPLE_STOCK as STOCK
from testing.zelmarlink import SAMPLE_USER as USER
from testing.zelmarlink import Recorder, login_reply

KEY_BACK = 2  # the client's answer to the welcome has the welcome's type
TOKEN = b"OTP-0123456789-ABCDE"  # the simulator's one-time token


@pytest.fixture
def bridge_settings(bridge_env, kit_settings, http_fake):
    """Sets bridge settings for handles made after it, on top of the error-text download of bridge_env."""
    def apply(**more):
        kit_settings(bridge_download_port=http_fake.port, bridge_download_connect_timeout_s=2,
                     bridge_download_timeout_s=5, **more)
    return apply


@pytest.fixture
def recorded(lib, bridge_env):
    """New handles with a recorder; deleted afterwards."""
    made = []

    def new():
        rec = Recorder(lib)
        h = lib.pyZelmar_New(b"order")
        rec.register(h)
        made.append(h)
        return h, rec
    yield new
    for h in made:
        lib.pyZelmar_Delete(h)


def test_login_before_a_late_welcome_is_sent_after_the_handshake(lib, sim, recorded):
    sim.set(welcome_delay_ms=300)
    sim.rule(1502, [Reply(1503, login_reply(USER, [STOCK]))], topic="Login.Sv")
    h, rec = recorded()
    for _ in range(3):
        mark = rec.mark()
        since = len(sim.received())
        lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
        time.sleep(0.1)
        lib.pyZelmar_Login(h, USER.encode(), b"secret")
        rec.wait_status(4, since=mark)
        types = [p.type for p in sim.received(since)]
        assert types.index(KEY_BACK) < types.index(1502), types
        login = sim.wait(type=1502, since=since)
        assert login.body[68:88] == TOKEN  # the token of this connection's welcome
        assert [e.msgno for e in rec.events[mark:] if e.kind == "status"] == [2, 3, 4]
        lib.pyZelmar_Logout(h)
        rec.wait_status(0, since=mark)


# A Login made while the connection is being made whose connection never gets ready, or that is refused: its 5
# follows the connection's 3, or its 1 or 0, and nothing of it reaches the server.
CASES = [
    # name, simulator settings, bridge settings, user, what ends the connection, statuses
    ("never_welcomed", dict(send_welcome=False), dict(bridge_ready_timeout_ms=400), USER, None, [2, 1, 5]),
    ("logout_first", dict(welcome_delay_ms=3000), {}, USER, "logout", [2, 0, 5]),
    ("server_closes", dict(welcome_delay_ms=3000), {}, USER, "close", [2, 0, 5]),
    ("refused_login", dict(welcome_delay_ms=300), {}, "B987654321", None, [2, 3, 5]),
]


@pytest.mark.parametrize("sim_set, bridge, user, end, expected",
                         [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_login_waiting_for_the_handshake_reports_in_connection_order(lib, sim, recorded, bridge_settings,
                                                                     sim_set, bridge, user, end, expected):
    bridge_settings(**bridge)
    sim.set(**sim_set)
    h, rec = recorded()
    lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
    sim.wait_connection()
    time.sleep(0.1)
    lib.pyZelmar_Login(h, user.encode(), b"secret")
    if end == "logout":
        lib.pyZelmar_Logout(h)
    elif end == "close":
        sim.close_connection()
    rec.wait_status(5)
    time.sleep(0.2)  # nothing more follows
    assert rec.statuses() == expected
    assert all(p.type != 1502 for p in sim.received())


@pytest.mark.parametrize("bound_ms, made_by", [(10000, "caller"), (300, "callback")])
def test_caller_thread_status_waits_for_the_running_callback(lib, sim, bridge_settings, bound_ms, made_by):
    """A report callback of the handle runs for 1 s; another thread's Login is refused meanwhile. Its 5 begins
    only once the report callback has returned: on the Login's thread when the send bound lets it wait that long,
    otherwise on the callback's thread right after it."""
    bridge_settings(bridge_send_timeout_ms=bound_ms)
    inside = threading.Event()
    seen = {}
    connected = threading.Event()

    def on_status(sender, status):
        if status == 3:
            connected.set()
        if status == 5:
            seen["overlapped"] = inside.is_set()
            seen["thread"] = threading.get_native_id()
            seen["done"] = True

    def on_report(sender, msgno, text):
        seen["report_thread"] = threading.get_native_id()
        inside.set()
        time.sleep(1.0)
        inside.clear()

    status_cb, report_cb, none_cb = STATUS_CB(on_status), DATA_CB(on_report), DATA_CB()
    h = lib.pyZelmar_New(b"turn")
    try:
        lib.pyZelmar_SetCallbackFunction(h, status_cb, none_cb, report_cb, none_cb, none_cb)
        lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
        assert connected.wait(5)
        sim.send(4010, b"R")
        deadline = time.monotonic() + 5
        while not inside.is_set() and time.monotonic() < deadline:
            time.sleep(0.005)
        assert inside.is_set()
        login_thread = {}

        def login():
            login_thread["id"] = threading.get_native_id()
            lib.pyZelmar_Login(h, b"B987654321", b"secret")  # no certificate: refused with 5
        t = threading.Thread(target=login)
        t.start()
        t.join(5)
        deadline = time.monotonic() + 5
        while "done" not in seen and time.monotonic() < deadline:
            time.sleep(0.005)
        assert seen.get("overlapped") is False, seen
        expected = login_thread["id"] if made_by == "caller" else seen["report_thread"]
        assert seen["thread"] == expected
    finally:
        lib.pyZelmar_Delete(h)
