"""The channel client under hostile channels and careless callers: bad lines,
silence, bursts, blocked and raising callbacks, and stop() at any moment.

Every peer is the loopback channel server; the client's idle limit, pings and
queue caps are shortened so that no test waits long."""
import json
import os
import threading
import time
import tracemalloc

import pytest

from tarsel.bv.brenvik import bv_client
from tarsel.bv.brenvik.bv_quotedata import BVMarketData
from tarsel.bv.brenvik.bv_status import BVEventCode, BVRespondCode
from testing.slowresolver import slow_resolver  # noqa: F401

from .test_bv_login import Events


def wait_until(predicate, timeout=3.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.01)
    return predicate()


def client_threads(quote):
    """The live threads of the quote's client, named "brenvik-reader-<api id>" and "brenvik-worker-<api id>"."""
    return sorted(t.name.rsplit("-", 1)[0] for t in threading.enumerate()
                  if t.name.startswith("brenvik-") and t.name.endswith("-" + quote.api_id) and t.is_alive())


def latest_time(quote):
    record = quote.get_record("TSE", "2330")
    return record.time if record is not None else None


def codes(events):
    return [e.event_code.name for e in list(events.items)]


class Records:
    """Data callback: collects records; blocks while `gate` is clear; raises when `fail` is set."""

    def __init__(self):
        self.items = []
        self.gate = threading.Event()
        self.gate.set()
        self.fail = False
        self.entered = threading.Event()

    def __call__(self, record):
        self.entered.set()
        self.gate.wait(10)
        self.items.append(record)
        if self.fail:
            raise RuntimeError("callback failed on " + record.symbol)


class Live:
    def __init__(self, quote, server, events, records):
        self.quote = quote
        self.client = quote._BVQuote__bv_client
        self.server = server
        self.events = events
        self.records = records


@pytest.fixture
def live(bv, kit, session, sso, channel_server, stopper):
    """A BVQuote logged on to a loopback channel with TSE symbols subscribed."""
    def make(symbols=("2330",), max_queue_size=10000, **client_settings):
        server = channel_server()
        sso.add_channel("ch", server.port)
        quote = bv.BVQuote(auth=session, max_queue_size=max_queue_size)
        stopper(quote)
        client = quote._BVQuote__bv_client
        settings = {"idle_limit": 5.0, "ping_after": 5.0}
        settings.update(client_settings)
        for name, value in settings.items():
            setattr(client, name, value)
        events, records = Events(), Records()
        quote.set_cb_event(events)
        quote.set_cb_marketdata(records)
        for symbol in symbols:
            quote.subscribe("TSE", symbol)
        assert quote.connect(5) is True
        assert wait_until(lambda: {"TSE." + s for s in symbols} <= server.subscribed())
        assert wait_until(lambda: "LOGIN_OK" in codes(events))     # delivered: the worker is idle
        return Live(quote, server, events, records)
    return make


DEEP = b"[" * 100000
DATA = b'{"op": "data", "exchange": "TSE", "symbol": "2330", '


@pytest.mark.parametrize("line, shown", [
    (DEEP, "unreadable message from channel ch dropped: RecursionError"),
    (DATA + b'"bid_prices": ' + DEEP + b"}", "unreadable message from channel ch dropped: RecursionError"),
    (b"\xff\xfe{}", "unreadable message from channel ch dropped: UnicodeDecodeError"),
    (b"[1, 2]", "unreadable message from channel ch dropped: ValueError: not an object"),
    (DATA + b'"price": "many"}', "unhandled message from channel ch dropped: ValueError: malformed market data"),
    (DATA + b'"bid_prices": 5}', "unhandled message from channel ch dropped: ValueError: malformed market data"),
], ids=["deep line", "deep data", "not utf-8", "not an object", "bad price", "bad levels"])
def test_a_bad_line_is_dropped_once_reported_and_reading_goes_on(live, bvlog, line, shown):
    lv = live()
    for _ in range(3):
        assert lv.server.send_raw(line + b"\n") == 1
    lv.server.push("TSE", "2330", price=601.0, time="after")
    assert wait_until(lambda: [r.time for r in lv.records.items] == ["after"])
    assert lv.quote.is_connected() is True and "DISCONNECTED" not in codes(lv.events)
    dropped = [m for m in bvlog.messages("ERROR") if "dropped" in m]
    assert len(dropped) == 1 and dropped[0].startswith(shown), dropped
    assert len(dropped[0]) < 300


def test_a_reader_that_ends_reports_the_loss_and_closes_the_socket(live, bvlog):
    lv = live()

    def broken(session, line):
        raise RuntimeError("reader fault")
    lv.client._handle_line = broken
    lv.server.push("TSE", "2330", price=1.0)
    assert wait_until(lambda: "DISCONNECTED" in codes(lv.events))
    assert lv.quote.is_connected() is False
    assert wait_until(lambda: lv.server.connections() == 0)         # the client closed its end
    assert "reader of channel ch ended: RuntimeError: reader fault" in bvlog.messages("ERROR")
    assert wait_until(lambda: client_threads(lv.quote) == ["brenvik-worker"])


def drip(server, stop):
    server.send_raw(b'{"op": "data"')
    while not stop.wait(0.03):
        server.send_raw(b" ")           # bytes, but never a whole line


@pytest.mark.parametrize("peer, lost", [
    ("half-open", True),        # reads nothing, answers nothing
    ("dripping", True),         # half-open, but sends bytes that never complete a line
    ("quiet", False),           # no data, but answers the pings
])
def test_idle_limit(live, bvlog, peer, lost):
    lv = live(idle_limit=0.3, ping_after=0.05)
    stop = threading.Event()
    if peer != "quiet":
        lv.server.mute = True
    if peer == "dripping":
        threading.Thread(target=drip, args=(lv.server, stop), daemon=True).start()
    try:
        if lost:
            assert wait_until(lambda: "DISCONNECTED" in codes(lv.events), timeout=2.0)
            assert lv.quote.is_connected() is False
            assert [m for m in bvlog.messages("WARNING") if m.startswith("nothing received from channel ch for ")]
        else:
            time.sleep(0.6)
            assert lv.quote.is_connected() is True and "DISCONNECTED" not in codes(lv.events)
            assert lv.server.pings >= 2
            lv.server.push("TSE", "2330", price=2.0)
            assert wait_until(lambda: lv.records.items)
    finally:
        stop.set()


def full_queue_lines(bvlog):
    return [m for m in bvlog.messages("WARNING") if m.startswith("data queue full")]


def test_a_burst_behind_a_blocked_callback_is_delayed_not_dropped(live, bvlog):
    lv = live(max_queue_size=5)
    lv.records.gate.clear()
    for i in range(40):
        lv.server.push("TSE", "2330", price=float(i), time=str(i))
    assert lv.records.entered.wait(2)
    time.sleep(0.3)                     # the reader stops while the queue is full
    assert latest_time(lv.quote) not in (None, "39")
    lv.records.gate.set()
    assert wait_until(lambda: len(lv.records.items) == 40)
    assert [int(r.time) for r in lv.records.items] == list(range(40))
    assert "QUEUE_OVERFLOW" not in codes(lv.events) and full_queue_lines(bvlog) == []


def test_a_callback_blocked_past_the_wait_loses_the_newest_and_each_connection_reports_it(live, bvlog):
    lv = live(max_queue_size=5, queue_wait=0.2)
    lv.records.gate.clear()
    for i in range(40):
        lv.server.push("TSE", "2330", price=float(i), time=str(i))
    assert wait_until(lambda: latest_time(lv.quote) == "39")       # the reader went on after its wait
    assert len(full_queue_lines(bvlog)) == 1
    lv.server.drop_clients()
    assert wait_until(lambda: lv.quote.is_connected() is False)
    lv.records.gate.set()
    assert wait_until(lambda: "DISCONNECTED" in codes(lv.events))
    delivered = [int(r.time) for r in lv.records.items]
    assert delivered == list(range(6))       # one in the callback, five waiting
    # the first drop at once, the count of the others when the connection ends
    assert full_queue_lines(bvlog) == ["data queue full (5 entries or %d bytes): market data dropped"
                                       % lv.client.max_queue_bytes,
                                       "data queue full (5 entries or %d bytes): market data dropped: 33 records in "
                                       "the last 1 s" % lv.client.max_queue_bytes]
    assert [e.message for e in lv.events.items if e.event_code.name == "QUEUE_OVERFLOW"] == full_queue_lines(bvlog)
    # the next connection reports anew
    assert lv.quote.connect(5) is True
    assert wait_until(lambda: "TSE.2330" in lv.server.subscribed())
    lv.records.gate.clear()
    for i in range(20):
        lv.server.push("TSE", "2330", price=float(i), time="again")
    assert wait_until(lambda: len(full_queue_lines(bvlog)) == 3)
    lv.records.gate.set()
    assert wait_until(lambda: codes(lv.events).count("QUEUE_OVERFLOW") == 3)


def test_a_bad_line_on_every_connection_is_reported_on_each(live, bvlog):
    lv = live()
    for round in range(3):
        if round:
            lv.server.drop_clients()
            assert wait_until(lambda: lv.quote.is_connected() is False)
            assert lv.quote.connect(5) is True
            assert wait_until(lambda: "TSE.2330" in lv.server.subscribed())
        for _ in range(3):
            lv.server.send_raw(b"\xff\xfe{}\n")
        lv.server.push("TSE", "2330", price=601.0, time="after %d" % round)
        assert wait_until(lambda: lv.records.items and lv.records.items[-1].time == "after %d" % round)
    firsts = [m for m in bvlog.messages("ERROR") if "dropped" in m and " in the last " not in m]
    assert firsts == ["unreadable message from channel ch dropped: UnicodeDecodeError: 'utf-8' codec can't decode "
                      "byte 0xff in position 0: invalid start byte"] * 3


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


@pytest.mark.skipif(not os.path.exists("/proc/self/statm"), reason="needs /proc")
def test_large_records_behind_a_blocked_callback_keep_memory_bounded(live):
    lv = live()
    lv.client.max_queue_bytes = 4 << 20
    lv.records.gate.clear()
    lv.server.push("TSE", "2330", time="first")
    assert lv.records.entered.wait(2)
    before = rss_bytes()
    levels = [1.5] * 65536                  # some 2.5 MB of objects per record once decoded
    for i in range(24):                     # some 60 MB if every record were kept
        lv.server.push("TSE", "2330", type="BIDASK", bid_prices=levels, time=str(i))
    lv.server.push("TSE", "2330", time="last")
    assert wait_until(lambda: latest_time(lv.quote) == "last", timeout=10)
    grown = rss_bytes() - before
    lv.records.gate.set()
    assert grown < 32 << 20, "resident memory grew by %d MB" % (grown >> 20)
    assert wait_until(lambda: lv.records.items and lv.records.items[-1].time == "last")
    assert 2 <= len(lv.records.items) < 10


def kept_after_decoding(line, build):
    """(what build(decoded message) made, the bytes it keeps once the message itself is gone)."""
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        msg = json.loads(line.decode("utf-8"))
        made = build(msg)
        del msg
        return made, tracemalloc.get_traced_memory()[0] - before
    finally:
        tracemalloc.stop()


LEVELS = ("[" + ",".join(["1.5"] * 20000) + "]").encode()
HOSTILE_DATA = {
    "many levels": b'{"op": "data", "exchange": "TSE", "symbol": "2330", "bid_prices": ' + LEVELS
                   + b', "bid_volumes": [' + b",".join(b"%d" % (10**6 + i) for i in range(20000)) + b"]}",
    "levels from a text": b'{"op": "data", "exchange": "TSE", "symbol": "2330", "ask_prices": "'
                          + b"7" * 50000 + b'"}',
    "long numbers": b'{"op": "data", "exchange": "TSE", "symbol": "2330", "volume": ' + b"9" * 4000
                    + b', "ask_volumes": [' + b",".join([b"8" * 4000] * 100) + b"]}",
    "wide texts": ('{"op": "data", "exchange": "TSE", "symbol": "2330", "time": "' + "\U0001F600" * 30000
                   + '"}').encode(),
    "a structure as time": b'{"op": "data", "exchange": "TSE", "symbol": "2330", "time": [' + b",".join(
        [b"[]"] * 30000) + b"]}",
}
HOSTILE_REFUSALS = {
    "empty containers": b'{"op": "subscribe", "ok": false, "symbol": "1", "exchange": [' + b",".join(
        [b"[]"] * 30000) + b"]}",
    "nested objects": b'{"op": "subscribe", "ok": false, "exchange": "TSE", "symbol": [' + b",".join(
        [b'{"":{"":{}}}'] * 10000) + b'], "message": "no"}',
}


@pytest.mark.parametrize("line", list(HOSTILE_DATA.values()), ids=list(HOSTILE_DATA))
def test_a_records_counted_memory_covers_what_it_keeps(line):
    record, kept = kept_after_decoding(line, BVMarketData.from_message)
    assert kept <= bv_client._record_cost(record)


@pytest.mark.parametrize("line", list(HOSTILE_REFUSALS.values()), ids=list(HOSTILE_REFUSALS))
def test_a_service_events_counted_memory_covers_what_it_keeps(line):
    def refusal(msg):       # as the reader makes it
        return bv_client.Event(BVEventCode.SUBSCRIBE_FAIL, BVRespondCode.BV_SUBSCRIBE_REJECTED,
                               str(msg.get("message", "")), {"exchange": msg.get("exchange"),
                                                             "symbol": msg.get("symbol")})
    event, kept = kept_after_decoding(line, refusal)
    assert kept <= bv_client._event_cost(event)


def test_a_raising_data_callback_logs_once_per_kind_and_symbol(live, bvlog):
    lv = live(symbols=("2330", "2317"))
    lv.records.fail = True
    sent = [("2330", "TRADE")] * 4 + [("2317", "TRADE")] * 3 + [("2330", "BIDASK")] * 2
    for i, (symbol, kind) in enumerate(sent):
        lv.server.push("TSE", symbol, type=kind, price=float(i))
    assert wait_until(lambda: len(lv.records.items) == len(sent))
    lines = [m for m in bvlog.messages("ERROR") if m.startswith("user callback raised")]
    assert sorted(m.split("\n", 1)[0] for m in lines) == sorted(
        "user callback raised RuntimeError: callback failed on %s for %s data of TSE.%s"
        % (symbol, kind, symbol) for symbol, kind in (("2330", "TRADE"), ("2317", "TRADE"), ("2330", "BIDASK")))
    # each with where the callback failed, below it
    with open(__file__, encoding="utf-8") as fh:
        number = [n for n, text in enumerate(fh, 1) if 'raise RuntimeError("callback failed on "' in text][0]
    assert all(m.split("\n")[1:] == ["Traceback (most recent call last):",
                                     '  File "%s", line %d, in __call__' % (__file__, number),
                                     '    raise RuntimeError("callback failed on " + record.symbol)'] for m in lines)


def test_a_raising_event_callback_logs_once_per_event_code(live, bvlog):
    lv = live()

    seen = []

    def on_event(event):
        seen.append(event.event_code.name)
        raise ValueError("no")
    lv.quote.set_cb_event(on_event)
    for _ in range(3):
        lv.quote.subscribe("EMG", "1234")        # refused by the rule: one event each
    assert wait_until(lambda: len(seen) == 3)
    lv.quote.disconnect()

    def lines():
        return sorted(m.split("\n", 1)[0] for m in bvlog.messages("ERROR") if m.startswith("user callback"))
    # the first of each kind at once; the count of the others when the connection ends
    assert wait_until(lambda: len(lines()) == 3)
    time.sleep(0.05)
    assert lines() == [
        "user callback raised ValueError: no for event DISCONNECTED",
        "user callback raised ValueError: no for event SUBSCRIBE_FAIL",
        "user callback raised ValueError: no for event SUBSCRIBE_FAIL: 2 events in the last 1 s"]


def test_service_events_are_bounded_but_connection_events_never_dropped(live):
    lv = live(queue_wait=0.2)
    lv.client.max_event_queue = 3
    gate = threading.Event()
    entered = threading.Event()
    seen = []

    def on_event(event):
        entered.set()
        gate.wait(5)
        seen.append(event.event_code.name)
    lv.quote.set_cb_event(on_event)
    lv.quote.subscribe("EMG", "1")                 # held in the callback
    assert entered.wait(5)                          # out of the queue before the others come
    for i in range(10):
        lv.server.send_raw(b'{"op": "subscribe", "ok": false, "exchange": "TSE", "symbol": "%d", '
                           b'"message": "no"}\n' % i)
    lv.server.drop_clients()
    assert wait_until(lambda: lv.quote.is_connected() is False)
    gate.set()
    assert wait_until(lambda: "DISCONNECTED" in seen)
    # the first drop and the count of the others at the end of the connection
    assert seen.count("SUBSCRIBE_FAIL") == 1 + 3 and seen.count("QUEUE_OVERFLOW") == 2


# ---------------------------------------------------------------------- stop

STALL_S = 8.0      # a service that answers this late: far longer than a connect may go on after stop()


@pytest.mark.parametrize("moment", ["logon sent", "sign-on", "channel list"])
def test_stop_ends_a_connect_in_progress(bv, kit, session, sso, channel_server, stopper, bvlog, moment):
    server = channel_server()
    sso.add_channel("ch", server.port)
    quote = bv.BVQuote(auth=session)
    stopper(quote)
    events = Events()
    quote.set_cb_event(events)
    under_way = {"logon sent": lambda: server.logons, "sign-on": sso.auth_requests,
                 "channel list": sso.channel_requests}[moment]
    if moment == "logon sent":
        server.silent = True
    elif moment == "sign-on":
        sso.delay_next_auth(STALL_S)
    else:
        sso.delay_next_channel_list(STALL_S)
    result = []
    connecting = threading.Thread(target=lambda: result.append((quote.connect(5), time.monotonic())), daemon=True)
    connecting.start()
    assert wait_until(under_way)
    time.sleep(0.1)                 # the request waits for its answer
    started = time.monotonic()
    quote.stop()
    assert time.monotonic() - started < 1.0
    connecting.join(2)
    assert not connecting.is_alive() and result[0][0] is False
    assert result[0][1] - started < 0.5
    assert not [m for m in bvlog.messages() if "exception" in m]      # a stop is no failure of the service
    server.silent = False
    time.sleep(0.1)
    assert quote.is_connected() is False
    assert len(server.logons) == (1 if moment == "logon sent" else 0)
    assert events.items == []                     # neither a logon nor a failure report
    shown = bvlog.messages()
    assert not [m for m in shown if m.startswith(("Logged on", "Try to login", "Brenvik login not confirmed"))
                and moment != "logon sent"]
    assert not [m for m in shown if m.startswith(("Logged on", "Brenvik login not confirmed", "Login failed"))]
    assert client_threads(quote) == []
    assert quote.connect(5) is True               # a later connect logs on again


def test_stop_ends_a_connect_resolving_the_channels_name(bv, kit, session, sso, stopper, bvlog, slow_resolver):
    sso.add_channel("ch", 9, ip=slow_resolver.name)
    quote = bv.BVQuote(auth=session)
    stopper(quote)
    result = []
    connecting = threading.Thread(target=lambda: result.append(quote.connect(5)), daemon=True)
    connecting.start()
    slow_resolver.wait_asked()
    quote.stop()
    connecting.join(1.0)
    assert result == [False] and not connecting.is_alive()
    assert not [m for m in bvlog.messages() if "cannot reach channel" in m]     # a stop is no failure
    assert client_threads(quote) == []


def test_the_channels_name_resolution_counts_against_the_connect_time_out(monkeypatch, bvlog, slow_resolver):
    from tarsel.bv.brenvik import bv_client
    monkeypatch.setattr(bv_client, "CONNECT_TIMEOUT_S", 0.3)
    client = bv_client.BVMarketDataClient(None, api_id="resolving")
    result = []
    logon = threading.Thread(target=lambda: result.append(client.logon(slow_resolver.name, 9, "u", "p")),
                             daemon=True)
    logon.start()
    logon.join(2.0)
    client.shutdown()
    assert result == [False] and client.get_logon_native_code() == bv_client.CODE_CONNECT_FAILED
    assert [m for m in bvlog.messages() if "cannot reach channel" in m
            and "name resolution of %s not complete within 0.3 s" % slow_resolver.name in m]


def test_rounds_of_connect_subscribe_stop_leave_no_thread(live):
    lv = live()
    lv.quote.stop()
    for i in range(12):
        assert lv.quote.connect(5) is True
        assert client_threads(lv.quote) == ["brenvik-reader", "brenvik-worker"]
        lv.quote.subscribe("TSE", str(1000 + i))
        lv.server.push("TSE", "2330", price=float(i))
        started = time.monotonic()
        lv.quote.stop()
        assert time.monotonic() - started < 1.0
        assert client_threads(lv.quote) == []
    # an event queued after stop() waits for the next connect instead of restarting the worker
    lv.events.items.clear()
    assert lv.quote.subscribe("EMG", "1234") is False
    time.sleep(0.1)
    assert client_threads(lv.quote) == [] and lv.events.items == []
    assert lv.quote.connect(5) is True
    assert wait_until(lambda: "SUBSCRIBE_FAIL" in codes(lv.events))


def test_stop_with_a_blocked_callback_returns_at_once(live, monkeypatch):
    """The callback holds the first record while the reader is queueing the last
    one: stop() returns at once, and once the callback returns nothing more is
    delivered, neither what was queued behind it, nor the record the reader was
    queueing while stop() ran, nor an event queued after stop(); that event waits
    for the next connect."""
    lv = live()
    held, real_cost = threading.Event(), bv_client._record_cost

    def cost(record):               # the reader holds the last record until the shutdown has begun
        if record.price == 49.0:
            held.set()
            wait_until(lambda: not lv.client._worker_allowed, timeout=5.0)
        return real_cost(record)
    monkeypatch.setattr(bv_client, "_record_cost", cost)
    lv.records.gate.clear()
    for i in range(50):
        lv.server.push("TSE", "2330", price=float(i))
    assert lv.records.entered.wait(2) and held.wait(2)
    started = time.monotonic()
    lv.quote.stop()
    assert time.monotonic() - started < 1.0
    assert lv.quote.is_connected() is False
    lv.events.items.clear()
    assert lv.quote.subscribe("EMG", "1234") is False      # its SUBSCRIBE_FAIL is queued after stop()
    lv.records.gate.set()
    assert wait_until(lambda: client_threads(lv.quote) == [], timeout=1.0)
    assert [r.price for r in lv.records.items] == [0.0]
    assert "SUBSCRIBE_FAIL" not in codes(lv.events)
    assert lv.quote.connect(5) is True
    assert wait_until(lambda: "SUBSCRIBE_FAIL" in codes(lv.events))
