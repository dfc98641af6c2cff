"""The shared policy of the streaming clients' fault reports, their queues' waiting rule and the
bound of what decoded JSON takes (tarsel._lasting, used by the streaming base and the second quote
service's client package)."""
import json
import threading
import tracemalloc

import pytest

from tarsel._lasting import Backlog, FaultReports, decoded_cost
from tarsel._safetext import traced


class Clock:
    def __init__(self):
        self.now = 1000.0

    def __call__(self):
        return self.now


@pytest.fixture
def reports():
    clock = Clock()
    lines = []
    made = FaultReports(lambda text, *args: lines.append((text,) + args), interval=60.0, max_kinds=3, clock=clock)
    made.clock, made.lines = clock, lines
    return made


def texts(reports):
    return [line[0] for line in reports.lines]


def test_a_lasting_fault_is_written_at_once_then_counted_once_a_minute(reports):
    for _ in range(5):
        reports.report(("utf8",), "frame that is not valid UTF-8 dropped", "frames", "WARNING")
    assert reports.lines == [("frame that is not valid UTF-8 dropped", "WARNING")]
    reports.clock.now += 30
    for _ in range(5225):
        reports.report(("utf8",), "frame that is not valid UTF-8 dropped", "frames", "WARNING")
    reports.tick()
    assert len(reports.lines) == 1
    reports.clock.now += 30
    reports.tick()          # due: 4 + 5,225 since the first line
    assert reports.lines[1] == ("frame that is not valid UTF-8 dropped: 5,229 frames in the last 60 s", "WARNING")
    reports.clock.now += 61
    reports.report(("utf8",), "frame that is not valid UTF-8 dropped", "frames", "WARNING", count=7)
    assert texts(reports)[2] == "frame that is not valid UTF-8 dropped: 7 frames in the last 61 s"


@pytest.mark.parametrize("count, tally, first", [
    (1, False, "queue full"),
    (37, False, "queue full: 37 messages so far"),
    (1, True, "queue full: 1 messages so far"),
    (1234, True, "queue full: 1,234 messages so far"),
])
def test_the_first_line_gives_the_count_of_the_faults_it_tells(reports, count, tally, first):
    reports.report("q", "queue full", "messages", count=count, tally=tally)
    reports.report("q", "queue full", "messages", count=5)
    reports.clock.now += 60
    reports.tick()
    assert texts(reports) == [first, "queue full: 5 messages in the last 60 s"]      # none counted twice


def test_a_kind_quiet_for_a_minute_is_written_at_once_when_it_comes_back(reports):
    reports.report("k", "handler failed", "messages")
    reports.clock.now += 60
    reports.tick()                  # nothing counted: nothing written, the kind forgotten
    assert texts(reports) == ["handler failed"]
    reports.clock.now += 500
    reports.report("k", "handler failed", "messages")
    assert texts(reports) == ["handler failed", "handler failed"]


def test_restart_writes_the_counts_and_each_connection_reports_anew(reports):
    for _ in range(3):
        reports.report("size", "message over the cap", "times")
    reports.report("other", "reader broke", "times")
    reports.clock.now += 12
    reports.restart()               # the connection ended
    assert texts(reports) == ["message over the cap", "reader broke", "message over the cap: 2 times in the last 12 s"]
    reports.report("size", "message over the cap", "times")
    assert texts(reports)[-1] == "message over the cap"


def test_the_first_line_of_a_kind_may_tell_more_than_its_summaries(reports):
    told = []

    def first():
        told.append(1)
        return "handler failed\n  File \"bot.py\", line 3"
    for _ in range(4):
        reports.report("k", "handler failed", "messages", first=first)
    reports.clock.now += 60
    reports.tick()
    reports.report("k", "handler failed", "messages", first=first)
    reports.clock.now += 60
    reports.tick()
    assert texts(reports) == ['handler failed\n  File "bot.py", line 3', "handler failed: 3 messages in the last 60 s",
                              "handler failed: 1 messages in the last 60 s"]
    assert told == [1]              # made for the line written at once only
    reports.restart()
    reports.report("k", "handler failed", "messages", first=first)
    assert texts(reports)[-1].startswith("handler failed\n") and told == [1, 1]


def test_a_richer_first_line_carries_the_count_on_its_first_line(reports):
    try:
        raise ValueError("boom")
    except ValueError as exc:
        failure = exc

    class Told(str):                # a text type with attributes of its own beside the traced one's slot
        pass

    def first():
        told = Told("handler failed")
        told.trace = "Traceback (most recent call last):"
        return told
    reports.report("k", "handler failed", "messages", count=3, first=first)
    reports.report("t", "handler failed", "messages", count=3, first=lambda: traced("handler failed", failure))
    line, traced_line = texts(reports)
    assert line == "handler failed: 3 messages so far" and line.trace == "Traceback (most recent call last):"
    assert traced_line == line and traced_line.trace.startswith("Traceback (most recent call last):")
    reports.report("j", "reader broke", "times", tally=True, first=lambda: "reader broke\n  File \"bot.py\", line 3")
    assert texts(reports)[-1] == 'reader broke: 1 times so far\n  File "bot.py", line 3'


def test_the_kinds_told_apart_are_bounded(reports):
    for symbol in range(10):
        for _ in range(2):
            reports.report(("handler", symbol), "handler failed for symbol %d" % symbol, "messages")
    assert texts(reports) == ["handler failed for symbol 0", "handler failed for symbol 1",
                              "handler failed for symbol 2",
                              "faults of more kinds than are reported one by one (the next: handler failed for "
                              "symbol 3)"]
    reports.clock.now += 60
    reports.tick()
    assert texts(reports)[4:] == ["handler failed for symbol 0: 1 messages in the last 60 s",
                                  "handler failed for symbol 1: 1 messages in the last 60 s",
                                  "handler failed for symbol 2: 1 messages in the last 60 s",
                                  "faults of more kinds than are reported one by one (the next: handler failed for "
                                  "symbol 3): 13 messages in the last 60 s"]


def test_reports_from_several_threads_lose_no_count(reports):
    def fail():
        for _ in range(1000):
            reports.report("k", "handler failed", "messages")
    threads = [threading.Thread(target=fail) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(10)
    reports.restart()
    assert texts(reports) == ["handler failed", "handler failed: 3,999 messages in the last 1 s"]


def test_a_waiting_producer_gets_room_or_sheds_after_its_wait():
    cond = threading.Condition()
    backlog = Backlog()
    backlog.add(3, 300)
    assert backlog.fits(1, 10**9, 10, 1000) is False and Backlog().fits(1, 10**9, 10, 1000) is True  # the first fits

    def consume():
        with cond:
            backlog.remove(1, 100)
            cond.notify_all()
    threading.Timer(0.05, consume).start()
    with cond:
        assert backlog.wait_room(cond, 1, 100, 3, 1000, 5.0, lambda: False) is True
        backlog.add(1, 100)
        assert backlog.wait_room(cond, 1, 100, 3, 1000, 0.05, lambda: False) is False
        assert backlog.shedding
        assert backlog.wait_room(cond, 1, 100, 3, 1000, 5.0, lambda: False) is False    # no second wait
        backlog.remove(3, 300)          # drained: the next full queue is waited for again
        assert not backlog.shedding and backlog.count == 0


N = 20000
SHAPES = {
    "empty objects": b"[" + b",".join([b"{}"] * N) + b"]",
    "empty arrays": b"[" + b",".join([b"[]"] * N) + b"]",
    "nested arrays": b"[" + b",".join([b"[[[]]]"] * N) + b"]",
    "nested objects": b"[" + b",".join([b'{"":{"":{"":0}}}'] * N) + b"]",
    "chains of objects": ("[" + ",".join(['{"":' * 50 + "{}" + "}" * 50] * (N // 20)) + "]").encode(),
    "chains of arrays": ("[" + ",".join(["[" * 50 + "]" * 50] * (N // 20)) + "]").encode(),
    "chains of both": ("[" + ",".join(['{"":[' * 30 + "]}" * 30] * (N // 20)) + "]").encode(),
    "many keys": b"{" + b",".join(b'"k%d":{}' % i for i in range(N)) + b"}",
    "floats": b"[" + b",".join([b"1.5"] * N) + b"]",
    "integers": b"[" + b",".join(b"%d" % (10**6 + i) for i in range(N)) + b"]",
    "short texts": b"[" + b",".join(b'"%02d"' % (i % 100) for i in range(N)) + b"]",
    "escaped astral texts": b"[" + b",".join([b'"\\ud83d\\ude00"'] * N) + b"]",
    "one wide text": b'"' + "\U0001F600".encode() + b"a" * (N * 10) + b'"',
    "ticks": json.dumps([{"exchange": "TWSE", "symbol": "2330", "match": "580.0,1,%d,580.0,09:00:00.000000" % i,
                          "dayHighLow": "600.0,575.0", "raiseFallRemarks": 0} for i in range(N // 10)]).encode(),
}


@pytest.mark.parametrize("payload", list(SHAPES.values()), ids=list(SHAPES))
def test_decoded_cost_bounds_what_the_decoder_makes(payload):
    tracemalloc.start()
    try:
        decoded = json.loads(payload.decode("utf-8"))
        held = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    assert decoded is not None
    assert held <= decoded_cost(payload)

