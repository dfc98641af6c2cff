"""Subscriptions: the per-exchange rule table, the limit (also under
concurrent subscribes) and the callbacks."""
import importlib
import threading
import time

import pytest

from .test_bv_login import Events


@pytest.fixture
def rules(monkeypatch):
    table = importlib.import_module("tarsel.bv.brenvik.bv_subscription_rule").subscription_rules

    def put(exchange, rule):
        monkeypatch.setitem(table, exchange, rule)
    return put


@pytest.fixture
def quote(bv, kit, session, stopper):
    def make(max_topic=20):
        session.max_topic = max_topic
        q = bv.BVQuote(auth=session)
        stopper(q)
        events = Events()
        q.set_cb_event(events)
        return q, events
    return make


WL = "whitelist"
BL = "blacklist"


@pytest.mark.parametrize("rule, exchange, symbol, allowed", [
    (None, "NOPE", "anything", True),                         # no entry: default rule
    ({"mode": BL, BL: ["*"]}, "", "2330", True),              # empty exchange skips the table
    ({"mode": WL, WL: ["23*"]}, "X", "2330", True),
    ({"mode": WL, WL: ["23*"]}, "X", "0050", False),
    ({"mode": BL, BL: ["00*"]}, "X", "0050", False),
    ({"mode": BL, BL: ["00*"]}, "X", "2330", True),
    ({"mode": BL}, "X", "0050", True),
    ({"mode": WL}, "X", "0050", False),
    ({"mode": "Whitelist", "Whitelist": ["*"]}, "X", "2330", False),
    ({"mode": None}, "X", "2330", False),
    ({}, "X", "2330", False),
    ({"mode": WL, WL: ["[0-9]???"]}, "X", "2330", True),
    ({"mode": WL, WL: ["[0-9]???"]}, "X", "23301", False),
    ({"mode": WL, WL: ["ab?"]}, "X", "AB1", False),            # case-sensitive
    ({"mode": WL, WL: ("9*", "2*")}, "X", "2330", True),       # any iterable of patterns
])
def test_rule_table(quote, rules, rule, exchange, symbol, allowed):
    if rule is not None:
        rules(exchange, rule)
    q, events = quote(max_topic=0 if not allowed else 20)
    assert q._BVQuote__is_symbol_allowed(exchange, symbol) is allowed
    assert q.subscribe(exchange, symbol) is allowed
    if not allowed:
        # refused by the rule: never counted, no limit event even at a limit of 0
        event = events.wait(1)[-1]
        assert event.respond_code.name == "BV_SUBSCRIBE_REJECTED"
        assert event.details == {"exchange": exchange, "symbol": symbol}
        assert q.get_subscriptions_count() == 0


def test_shipped_rules_take_listed_codes(quote):
    q, _events = quote()
    assert q.subscribe("TSE", "2330") is True and q.subscribe("OTC", "6488") is True
    assert q.subscribe("TSE", "ABC") is False and q.subscribe("EMG", "1234") is False


def test_limit(quote):
    q, events = quote(max_topic="2")
    assert q.subscribe("TSE", "2330") and q.subscribe("TSE", "2317")
    assert q.subscribe("TSE", "2454") is False
    event = events.wait(1)[-1]
    assert event.respond_code.name == "BV_SUBSCRIBE_LIMITED"
    assert event.details == {"exchange": "TSE", "symbol": "2454", "used": 2, "limit": 2}
    assert q.subscribe("TSE", "2330") is True               # one already held
    assert q.get_subscriptions() == ["TSE.2330", "TSE.2317"]
    assert q.unsubscribe("TSE", "2317") is True and q.subscribe("TSE", "2454") is True


def test_limit_zero_refuses_every_new_symbol(quote):
    q, _events = quote(max_topic=0)
    assert q.subscribe("TSE", "2330") is False and q.get_subscriptions_count() == 0


def test_limit_holds_under_concurrent_subscribes(quote):
    q, _events = quote(max_topic=5)
    client = q._BVQuote__bv_client
    real_count = client.get_subscriptions_count

    def slow_count():
        # widens the gap between the count and the subscribe
        n = real_count()
        time.sleep(0.02)
        return n
    client.get_subscriptions_count = slow_count
    barrier = threading.Barrier(20)
    results = []

    def one(i):
        barrier.wait()
        results.append(q.subscribe("TSE", str(1000 + i)))
    threads = [threading.Thread(target=one, args=(i,)) for i in range(20)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results.count(True) == 5 and q.get_subscriptions_count() == 5


@pytest.mark.parametrize("call, name", [
    (lambda q: q.subscribe("TSE", 2330), "symbol"),
    (lambda q: q.subscribe(None, "2330"), "exchange"),
    (lambda q: q.unsubscribe("TSE", b"2330"), "symbol"),
    (lambda q: q.get_record(type("S", (str,), {})("TSE"), "2330"), "exchange"),
])
def test_exchange_and_symbol_are_exact_texts(quote, call, name):
    q, _events = quote()
    with pytest.raises(TypeError, match="Argument '%s' has incorrect type" % name):
        call(q)
    assert q.get_subscriptions_count() == 0


def test_callbacks_must_be_callable(quote):
    q, _events = quote()
    for setter in (q.set_cb_event, q.set_cb_marketdata):
        with pytest.raises(TypeError) as info:
            setter(None)
        assert info.value.args == ("callback must be callable",)
    q.set_cb_marketdata(dict)
    assert q._BVQuote__bv_client._on_cb_BVMarketData is dict


def test_count_of_a_wrong_type_is_refused(quote):
    q, _events = quote()
    q._BVQuote__bv_client.get_subscriptions_count = lambda: 1.0
    with pytest.raises(TypeError, match="Expected int, got float"):
        q.get_subscriptions_count()
    assert q.unsubscribeAll() is None
