"""Reports of faults that may last, and the memory bound of what waits for a
consumer thread, for the streaming clients of this package (quote_data,
bv.brenvik).

    reports = FaultReports(write)      # write(text, *args) writes one log line
    reports.report(("utf8",), "frame that is not valid UTF-8 dropped", "frames", level, code)
    reports.report(key, text, "messages", level, code, first=lambda: traced(text, exc))  # the first tells more
    reports.tick()                     # now and then: the summaries that are due
    reports.restart()                  # at the end of a connection

    decoded_cost(payload)              # bytes that json.loads(payload) may take, at most
    backlog = Backlog()                # what waits for a consumer thread: count, bytes, the waiting rule
    backlog.fits(1, cost, max_count, max_bytes)
    backlog.wait_room(cond, 1, cost, max_count, max_bytes, wait, stopped)

One policy for every report of a kind of fault (a bad message, a failing
callback, a full queue, a reader that broke):

  - the first fault of a kind is written at once (as `first` tells it,
    when given: with a traceback, say; the summaries keep to the text);
  - further faults of that kind are counted, and while they go on a summary
    "<text>: 5,231 frames in the last 60 s" is written at most once per
    INTERVAL; a kind quiet for a whole interval is forgotten, so that its
    next fault is written at once again;
  - at the end of each connection the counts so far are written and every
    kind is forgotten: a lasting cause is reported again on each connection;
  - at most MAX_KINDS kinds are told apart between two restarts; the faults
    of further kinds are counted together under one line.

A summary is written by the next fault of its kind or by `tick`, which the
clients' readers call whenever they wake (at least every few seconds), so
data that stop while the connection stays up remain visible in the log.

A Backlog counts the entries that wait for one consumer thread and their
estimated bytes, those the consumer took and has not finished with included
(its owner removes their count when they are taken, their bytes when they
are done); it holds the one rule of a producer facing a full queue: wait
for room (the producer's reading stops, so its peer is held back), at most
`wait` seconds; past that, shed (the caller makes room or drops) until
everything has drained.  An entry always fits when nothing is held, however
large.  Only a thread that reads from a peer waits: a thread of the user's
never does.

`decoded_cost` bounds the memory of what JSON text decodes to by its length
alone, which costs nothing to count: no byte of JSON text becomes more than
some 46 bytes of objects on CPython 3.9 to 3.13 (a chain of objects of one
entry each, `{"":{"":...}}`, on 3.9; a chain of arrays, 43; strings,
numbers and literals 17 at most; see the tests), and DECODED_PER_BYTE
counts 64: some twenty times what a tick takes, the price of a bound that
needs no look at the text.
"""
import threading
import time

__all__ = ["Backlog", "FaultReports", "INTERVAL", "MAX_KINDS", "decoded_cost"]

INTERVAL = 60.0         # seconds between two summaries of one kind of fault
MAX_KINDS = 1000        # kinds told apart between two restarts
DECODED_PER_BYTE = 64   # bytes counted for each byte of JSON text once decoded
DECODED_BASE = 256      # bytes counted for any decoded value

_OTHERS = ("faults of further kinds",)
_WAIT_SLICE = 0.25      # a waiting producer looks at `stopped` at least this often


def decoded_cost(payload):
    """An upper bound of the bytes that json.loads(payload) takes (`payload`
    being JSON text, as bytes or str)."""
    return DECODED_BASE + DECODED_PER_BYTE * len(payload)


class Backlog:
    """Count and estimated bytes of the entries waiting for one consumer,
    and the waiting rule of its producer.  Guarded by the caller's lock (the
    one of the condition given to `wait_room`)."""

    __slots__ = ("count", "bytes", "shedding")

    def __init__(self):
        self.count = 0
        self.bytes = 0
        self.shedding = False       # the producer waited its limit out: it sheds until all has drained

    def fits(self, count, cost, max_count, max_bytes):
        """Room for `count` more entries of `cost` bytes in all."""
        return self.count + count <= max_count and (self.bytes + cost <= max_bytes or self.bytes <= 0)

    def wait_room(self, cond, count, cost, max_count, max_bytes, wait, stopped):
        """Wait on `cond` (held) until `count` entries of `cost` bytes fit;
        True when they do.  False at once while shedding or when `stopped()`;
        False, shedding from then on, when `wait` seconds passed."""
        if self.fits(count, cost, max_count, max_bytes):
            return True
        if self.shedding:
            return False
        deadline = time.monotonic() + wait
        while not stopped():
            left = deadline - time.monotonic()
            if left <= 0:
                self.shedding = True
                return False
            cond.wait(min(left, _WAIT_SLICE))
            if self.fits(count, cost, max_count, max_bytes):
                return True
        return False

    def add(self, count, cost):
        self.count += count
        self.bytes += cost

    def remove(self, count, cost):
        self.count -= count
        self.bytes -= cost
        if self.count <= 0 and self.bytes <= 0:
            self.clear()

    def clear(self):
        self.count = 0
        self.bytes = 0
        self.shedding = False


class _Kind:
    __slots__ = ("text", "unit", "args", "count", "since")

    def __init__(self, text, unit, args, since):
        self.text = text
        self.unit = unit
        self.args = args
        self.count = 0          # faults since the last line written
        self.since = since      # time of the last line written


def _richer(first, suffix):
    """The text of `first()` with `suffix` (a count) ending its first line."""
    if not suffix:
        return first

    def text():
        told = first()
        head, sep, rest = told.partition("\n")
        longer = head + suffix + sep + rest
        if type(told) is not str:     # a text that carries more (a traceback say) keeps it
            longer = type(told)(longer)
            for name in getattr(type(told), "__slots__", ()):
                if hasattr(told, name):
                    setattr(longer, name, getattr(told, name))
            if hasattr(told, "__dict__"):
                longer.__dict__.update(told.__dict__)
        return longer
    return text


class FaultReports:
    """Log lines about faults of many kinds, by the policy above; safe to
    use from several threads (lines are written outside its lock)."""

    def __init__(self, write, interval=INTERVAL, max_kinds=MAX_KINDS, clock=time.monotonic):
        self._write = write
        self.interval = interval
        self._max_kinds = max_kinds
        self._clock = clock
        self._lock = threading.Lock()
        self._kinds = {}
        self._due = None        # when the oldest window ends (a summary or forgetting may be due)

    def report(self, key, text, unit, *args, count=1, tally=False, first=None):
        """One fault (or `count` faults) of kind `key`.  `text` tells it;
        `unit` names what a summary counts ("frames", "messages"); `args`
        are passed on to write after the text.  The line written at once
        gives the count ("<text>: 37 messages so far") when it is more than
        one, or always with `tally`.  `first`, when given, is called for the
        text of the line written at once (the first of its kind: one that
        tells more, a traceback say); only then is it called."""
        now = self._clock()
        lines = []
        with self._lock:
            kind = self._kinds.get(key)
            if kind is None and len(self._kinds) >= self._max_kinds:
                key = _OTHERS
                kind = self._kinds.get(key)
                text = "faults of more kinds than are reported one by one (the next: " + text + ")"
                first = None
            if kind is None:
                self._kinds[key] = _Kind(text, unit, args, now)
                if count > 1 or tally:
                    told = "%s: %s %s so far" % (text, format(count, ","), unit)
                    count = 0
                else:
                    told = text
                    count -= 1
                if first is not None:
                    told = _richer(first, told[len(text):])
                lines.append((told, args))
                if self._due is None:
                    self._due = now + self.interval
                kind = self._kinds[key]
            kind.count += count
            if kind.count and now - kind.since >= self.interval:
                lines.append(self._summary(kind, now))
        for line, line_args in lines:
            self._write(line() if callable(line) else line, *line_args)

    def tick(self):
        """Write the summaries that are due and forget the kinds that were
        quiet for a whole interval."""
        due = self._due
        if due is None or self._clock() < due:
            return
        now = self._clock()
        lines = []
        with self._lock:
            self._due = None
            for key, kind in list(self._kinds.items()):
                if now - kind.since >= self.interval:
                    if not kind.count:
                        del self._kinds[key]
                        continue
                    lines.append(self._summary(kind, now))
                end = kind.since + self.interval
                if self._due is None or end < self._due:
                    self._due = end
        for line, line_args in lines:
            self._write(line, *line_args)

    def restart(self):
        """Write every count not yet written and forget every kind (at the
        end of a connection)."""
        now = self._clock()
        with self._lock:
            lines = [self._summary(kind, now) for kind in self._kinds.values() if kind.count]
            self._kinds.clear()
            self._due = None
        for line, line_args in lines:
            self._write(line, *line_args)

    def _summary(self, kind, now):
        seconds = max(1, int(now - kind.since + 0.5))
        text = "%s: %s %s in the last %d s" % (kind.text, format(kind.count, ","), kind.unit, seconds)
        kind.count = 0
        kind.since = now
        return text, kind.args
