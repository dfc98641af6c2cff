"""The module `quote_brenvik` against a double of the client package
`brenvik` that has exactly the members the module may rely on
(testing/brenvik_double.py): each main road runs in a private copy of the
kit with the double in the package's place, against the loopback sign-on
service, and any other member the module reaches fails the road with the
member's name.  The double's client, like one that knows nothing of the
module's stop, logs on whenever it is asked: the module alone keeps a
stopped connect from logging on.

The roads run in one child interpreter (the compiled module can be loaded
once per process); this file is also its script.
"""
import os
import sys
import threading
import time

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
ROADS_TIMEOUT_S = 120
WAIT_S = 5.0


@pytest.fixture(scope="module")
def roads(tmp_path_factory):
    from testing import brenvik_double
    from testing.contract_double import roads_in_child
    folder = tmp_path_factory.mktemp("brenvik-contract")
    return roads_in_child(os.path.abspath(__file__), brenvik_double, folder, timeout=ROADS_TIMEOUT_S)


ROAD_NAMES = ("connect across channels", "non-retryable code", "no channel", "subscribe within rules and limits",
              "stop during a logon", "stop while the logon is sent", "stop during the channel list",
              "stop and disconnect")


@pytest.mark.parametrize("road", ROAD_NAMES)
def test_road_uses_only_the_named_members(roads, road):
    outcome = roads[road]
    assert outcome["error"] is None, outcome["error"]
    assert outcome["breaches"] == []


# ---------------------------------------------------------------------------------------------------------
# the roads, in the child interpreter

class Road:
    def __init__(self, bv, bd, sso, **session):
        from testing.bv_sso import SessionStandIn
        self.bv, self.bd, self.sso = bv, bd, sso
        bd.reset()
        sso.channels.clear()
        self.session = SessionStandIn(**session)

    def channel(self, channel_id, port, answer, load=0):
        self.sso.add_channel(channel_id, port, load=load)
        self.bd.CHANNELS[port] = answer

    def api(self):
        return self.bv.BrenvikQuoteAPI(auth=self.session)

    def ops(self, *names):
        return [(c[0],) + tuple(c[1]) for c in self.bd.calls() if c[0] in names]


def connect_in_background(api):
    result = []
    thread = threading.Thread(target=lambda: result.append(api.connect(WAIT_S)), daemon=True)
    thread.start()
    return thread, result


def road_connect_across_channels(r):
    r.channel("ch-a", 7001, "refuse:9001", load=1)
    r.channel("ch-b", 7002, "ok", load=5)
    api = r.api()
    assert api.connect(WAIT_S) is True and api.is_connected() is True
    assert r.ops("logon") == [("logon", "127.0.0.1", 7001, "ch-a"), ("logon", "127.0.0.1", 7002, "ch-b")]
    assert api.connect(WAIT_S) is True and len(r.ops("logon")) == 2
    api.stop()


def road_non_retryable_code(r):
    r.channel("ch-a", 7001, "refuse:8105", load=1)
    r.channel("ch-b", 7002, "ok", load=5)
    api = r.api()
    assert api.connect(WAIT_S) is False
    assert [c[:3] for c in r.ops("logon", "notify_login_failed")] == [
        ("logon", "127.0.0.1", 7001), ("notify_login_failed", "LOGIN_EXHAUSTED", "BV_LOGIN_EXHAUSTED")]
    api.stop()


def road_no_channel(r):
    api = r.api()
    assert api.connect(WAIT_S) is False
    assert [c[:3] for c in r.ops("logon", "notify_login_failed")] == [
        ("notify_login_failed", "LOGIN_NOT_ATTEMPTED", "BV_LOGIN_NO_CHANNEL")]
    api.stop()


def road_subscribe_within_rules_and_limits(r):
    r.bd.subscription_rules["TSE"] = {"mode": "whitelist", "whitelist": ["2*"]}
    r.channel("ch-a", 7001, "ok")
    api = r.api()
    api.set_cb_marketdata(print)
    api.set_cb_event(print)
    assert api.connect(WAIT_S) is True
    assert api.subscribe("TSE", "2330") is True
    assert api.subscribe("TSE", "1101") is False              # outside the exchange's rule
    assert api.subscribe("TSE", "2317") is True
    assert api.subscribe("TSE", "2330") is True               # held already: not counted again
    assert api.subscribe("TSE", "2454") is False              # over the account's limit of 2
    events = r.ops("_log_and_trigger_event")
    assert [e[1:3] for e in events][:2] == [("SUBSCRIBE_FAIL", "BV_SUBSCRIBE_REJECTED"),
                                           ("SUBSCRIBE_FAIL", "BV_SUBSCRIBE_LIMITED")]
    assert api.get_subscriptions() == ["TSE.2330", "TSE.2317"] and api.get_subscriptions_count() == 2
    assert api.get_record("TSE", "2330") == ("record", "TSE", "2330")
    assert api.unsubscribe("TSE", "2330") is True and api.get_subscriptions_count() == 1
    api.unsubscribeAll()
    assert api.get_subscriptions() == []
    api.stop()


def stopped_in_its_logon(r, answer):
    """A connect stopped once it issued its logon to a channel that gives `answer`; the API object."""
    r.channel("ch-a", 7001, answer)
    api = r.api()
    thread, result = connect_in_background(api)
    assert r.bd.logon_issued.wait(WAIT_S)
    started = time.monotonic()
    api.stop()
    assert time.monotonic() - started < 1.0 + r.bd.SLOW_LOGON_S
    thread.join(WAIT_S)
    assert result == [False] and api.is_connected() is False
    assert not [c for c in r.bd.calls("logon") if c[2]], "a logon after the shutdown"
    assert r.ops("notify_login_failed") == []
    return api


def road_stop_during_a_logon(r):
    api = stopped_in_its_logon(r, "silent")
    # a later connect logs on
    r.bd.CHANNELS[7001] = "ok"
    assert api.connect(WAIT_S) is True
    api.stop()


def road_stop_while_the_logon_is_sent(r):
    # the client's logon call is under way when stop() comes: a shutdown at once (it ends a logon under way),
    # and one more once that call has returned, which ends a logon the client took after the first
    stopped_in_its_logon(r, "slow-ok")
    assert [c[0] for c in r.ops("logon", "shutdown")] == ["logon", "shutdown", "shutdown"]


def road_stop_during_the_channel_list(r):
    r.channel("ch-a", 7001, "ok")
    api = r.api()
    r.sso.delay_next_channel_list(0.5)
    requests = len(r.sso.channel_requests())
    thread, result = connect_in_background(api)
    deadline = time.monotonic() + WAIT_S
    while len(r.sso.channel_requests()) == requests and time.monotonic() < deadline:
        time.sleep(0.01)
    api.stop()
    thread.join(WAIT_S)
    assert result == [False]
    assert r.ops("logon", "notify_login_failed") == []
    assert api.connect(WAIT_S) is True
    api.stop()


def road_stop_and_disconnect(r):
    r.channel("ch-a", 7001, "ok")
    with r.api() as api:
        assert api.connect(WAIT_S) is True
        api.disconnect()
        assert api.is_connected() is False
    assert [c[0] for c in r.ops("disconnect", "shutdown")] == ["disconnect", "shutdown"]


def run_in_child(kit):
    sys.path[:0] = [kit, ROOT]
    from testing import brenvik_double as bd
    from testing.bv_sso import SignOnService, level_entry
    from testing.configenc import TEST_CONFIG_KEY, write_config_enc
    from testing.contract_double import road_function, run_roads
    from testing.httpfake import FakeServer
    from testing.settings import write_settings
    with FakeServer(tls=True) as fake:
        os.environ["REQUESTS_CA_BUNDLE"] = fake.ca_file
        os.environ["TARSEL_SETTINGS"] = write_settings(os.getcwd(), {
            "config_key": TEST_CONFIG_KEY.decode("ascii"), "bv_login_key_hex": os.urandom(32).hex()})
        sso = SignOnService(fake)
        write_config_enc(os.path.join(kit, "tarsel", "config.enc"), {"A": level_entry(sso.url)})
        from tarsel.bv import quote_brenvik as bv
        import tarsel.bv.brenvik.bv_client as placed
        assert placed.BVMarketDataClient is bd.BVMarketDataClient, "the kit copy does not hold the double"
        run_roads(ROAD_NAMES, lambda name: road_function(globals(), name)(Road(bv, bd, sso, max_topic=2)))


if __name__ == "__main__":
    run_in_child(sys.argv[1])
