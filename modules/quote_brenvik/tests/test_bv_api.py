"""BrenvikQuoteAPI against the client package stand-in and a loopback channel."""
import threading
import time

import pytest

from .conftest import UID
from .test_bv_login import Events


def wait_until(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return False


@pytest.fixture
def api(bv, kit, session, stopper):
    def make(**kwargs):
        obj = bv.BrenvikQuoteAPI(session, **kwargs)
        stopper(obj)
        return obj
    return make


def test_construction_report(bv, api, bvlog, monkeypatch):
    monkeypatch.setattr(bv, "detect_conda_environment", lambda: (False, ""))
    monkeypatch.setattr(bv, "detect_jupyter_shell", lambda: False)
    obj = api()
    assert obj.version == bv.bv_quote_version == "1.0.0.2" and isinstance(obj.BVQuote, bv.BVQuote)
    info = bvlog.messages("INFO")
    assert "BrenvikQuoteAPI version: 1.0.0.2" in info
    assert any(m.startswith("OS: ") and m.endswith("]") for m in info)
    assert "Conda: - (no) | Jupyter: no" in info
    monkeypatch.setattr(bv, "detect_conda_environment", lambda: (True, "base"))
    bvlog.clear()
    api()
    assert [m for m in bvlog.messages("INFO") if m.startswith("Conda: base (yes)")]


def test_build_date_joins_the_version(api, tmp_path):
    library = tmp_path / "BrenvikCAPI_64.dll"
    library.write_bytes(b"")
    obj = api(dll_path=str(library))
    assert obj.version.startswith("1.0.0.2 (DLL build ") and obj.version.endswith(")")


@pytest.mark.parametrize("kwargs, name", [
    ({"max_queue_size": None}, "max_queue_size"),
    ({"max_queue_size": True}, "max_queue_size"),
    ({"locale": None}, "locale"),
    ({"api_prefix_id": None}, "api_prefix_id"),
    ({"uid": 7}, "uid"),
    ({"dll_path": b"x"}, "dll_path"),
])
def test_argument_types_at_the_door(bv, kit, session, bvlog, kwargs, name):
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        bv.BrenvikQuoteAPI(session, **kwargs)
    assert bvlog.messages() == []


def test_without_a_session_nothing_is_logged(bv, kit, bvlog):
    with pytest.raises(AttributeError):
        bv.BrenvikQuoteAPI()
    assert bvlog.messages() == []


def test_bvquote_identity_and_limit(bv, kit, session, bvlog, stopper):
    session.max_topic = "200"
    q = bv.BVQuote(auth=session, uid=UID, api_prefix_id="ab")
    stopper(q)
    assert q.api_id.startswith("ab") and len(q.api_id) == 13
    assert "Brenvik subscribe limit = 200 (from config max_topic)" in bvlog.messages("INFO")
    session.max_topic = "many"
    bvlog.clear()
    with pytest.raises(ValueError):
        bv.BVQuote(auth=session)
    assert not [m for m in bvlog.messages() if "subscribe limit" in m]


def test_explicit_uid_wins_over_the_session(bv, kit, session, stopper):
    session.uid = "someone-else"
    q = bv.BVQuote(auth=session, uid=UID)
    stopper(q)
    assert q._BVQuote__bv_auth.uid == UID


def test_subscribe_receive_unsubscribe_stop(api, sso, channel_server):
    server = channel_server()
    sso.add_channel("ch", server.port)
    obj = api()
    received, threads = [], set()

    def on_data(record):
        received.append(record)
        threads.add(threading.current_thread())
    obj.set_cb_marketdata(on_data)
    assert obj.subscribe("TSE", "2330") is True              # held before the logon, sent after it
    assert obj.connect(5) is True and obj.is_connected() is True
    assert wait_until(lambda: "TSE.2330" in server.subscribed())
    server.push("TSE", "2330", price=601.0, volume=3, time="09:00:01")
    server.push("TSE", "2317", price=1.0)                    # not subscribed: never delivered
    assert wait_until(lambda: received)
    record = obj.get_record("TSE", "2330")
    assert (record.symbol, record.price, record.volume) == ("2330", 601.0, 3)
    assert threading.main_thread() not in threads
    assert obj.get_subscriptions() == ["TSE.2330"] and obj.get_subscriptions_count() == 1
    assert obj.unsubscribe("TSE", "2330") is True and obj.get_subscriptions_count() == 0
    assert wait_until(lambda: "TSE.2330" not in server.subscribed())
    assert obj.unsubscribe("TSE", "2330") is False
    obj.subscribe("TSE", "2330")
    obj.unsubscribeAll()
    assert obj.get_subscriptions() == []
    obj.stop()
    assert obj.is_connected() is False
    assert obj.connect(5) is True                             # a stopped object can log on again


def test_lost_connection_is_an_event(api, sso, channel_server):
    server = channel_server()
    sso.add_channel("ch", server.port)
    obj = api()
    events = Events()
    obj.set_cb_event(events)
    assert obj.connect(5)
    server.drop_clients()
    assert wait_until(lambda: "DISCONNECTED" in [e.event_code.name for e in events.items])
    assert obj.is_connected() is False


class Substitute:
    def __init__(self, subscriptions=None):
        self.calls = []
        self.subscriptions = subscriptions

    def connect(self, timeout):
        self.calls.append(("connect", timeout))
        return True

    def get_subscriptions(self):
        return self.subscriptions

    def stop(self):
        self.calls.append(("stop",))


def test_forwarders(api):
    obj = api()
    sub = Substitute(subscriptions=("TSE.2330",))
    obj.BVQuote = sub
    assert obj.connect(5) is True and sub.calls == [("connect", 5.0)]
    assert type(sub.calls[0][1]) is float
    with pytest.raises(TypeError):
        obj.connect("5")
    assert sub.calls == [("connect", 5.0)]
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        obj.get_subscriptions()
    sub.subscriptions = None
    assert obj.get_subscriptions() is None


def test_context_manager_stops_and_propagates(bv, kit, session):
    stops = []

    class Counted(bv.BrenvikQuoteAPI):
        def stop(self):
            stops.append(1)
            super().stop()
    with pytest.raises(RuntimeError):
        with Counted(session) as obj:
            assert isinstance(obj, Counted)
            raise RuntimeError("inside")
    assert stops == [1]
    assert obj.__exit__(None, None, None) is False


def test_class_surface(bv):
    assert bv.BVQuote.BVDataType is not None and not hasattr(bv.BrenvikQuoteAPI, "BVDataType")
    assert bv.BrenvikQuoteAPI.Event is bv.BVQuote.Event
    assert bv.BrenvikQuoteAPI.get_subscriptions.__annotations__["return"] == "list[str]"


def test_import_refuses_a_queue_size_default_that_is_not_an_int():
    import os
    import subprocess
    import sys
    import tarsel
    kit = os.path.dirname(os.path.dirname(tarsel.__file__))
    code = ("import tarsel.bv.brenvik.bv_client as c; c.DEFAULT_QUEUE_SIZE = '10'\n"
            "try:\n    import tarsel.bv.quote_brenvik\n"
            "except TypeError as e:\n    print(e)\n")
    out = subprocess.run([sys.executable, "-c", code], cwd=kit, capture_output=True, text=True, timeout=60)
    assert out.stdout.strip() == "Expected int, got str"
