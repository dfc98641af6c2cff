"""Websocket frames of a server, read from bytes, for the streaming base
(market_data_client), which keeps the socket.

    reader = FrameReader(cap)           # cap: largest message (all its fragments) accepted
    reader.feed(data)                   # bytes as the socket gave them
    messages, controls = reader.take()  # whole messages, and control frames (opcode, payload)
    close_answer(payload)               # the body that answers the server's closing frame
    data_frame(text, known)             # (known[id], data) of a data frame in its usual form, or None
    lag = ReadLag(now, give_up)         # how long what the reading has not read yet has waited

Reader.  The declared length of every frame is checked against the cap
before its payload is waited for; the fragments of a message are gathered
in one buffer, and the message is refused as soon as they pass the cap.  A
frame that breaks the websocket rules raises ProtocolError, once the frames
before it were taken.  The server's closing frame ends the stream: it is the
last control frame `take` gives, and what follows it (in the same bytes or
later) is discarded, a message in progress included.

Close.  A closing frame is answered with its code (an empty one with an
empty one).  Codes a peer may send: 1000-1003, 1007-1014 and 3000-4999;
1004-1006 and 1015 are reserved (1005, 1006 and 1015 only say locally that a
frame had no code or never came), other codes are unassigned.  Those, a body
of one byte and a reason that is not UTF-8 are protocol errors (1002).

Data frames.  The service writes `{"type":"data","id":ID,"data":{...}}`;
`data_frame` takes that form with any JSON white space between its tokens
and decodes the data alone (the same value the whole frame gives).  An id
written with escapes, keys in another order or repeated, or anything else
is left to the JSON decoder of the whole frame.

Lag.  The reading's lag is how long what the reader has not read yet has
waited, known from two sides.  The socket: after each read the reader
marks the time and how many bytes the socket had received by then (read so
far plus still queued); a byte past such a mark arrived after its time, so
the time the oldest byte the socket holds has waited there is bounded by
the time of the latest mark the reading has passed.  The server: while the
socket is full the server keeps what follows in its own buffers, where the
socket cannot see it.  So the reader, while it falls behind, pings the
server (a probe, at most one every few tenths of a second): the server's
answer comes behind everything it sent before it, so a probe whose answer
has not been read yet shows that what is unread has waited at least since
the probe was sent.  The lag is the larger of the two.  A server that
leaves a probe unanswered for `give_up` seconds answers no ping: its probes
no longer count, and none is sent again on that connection.
"""
import collections
import json
import re

__all__ = ["FrameReader", "ProtocolError", "ReadLag", "close_answer", "data_frame",
           "TEXT", "BINARY", "CLOSE", "PING", "PONG", "CLOSE_NORMAL", "CLOSE_PROTOCOL", "CLOSE_TOO_BIG"]

CONTINUATION, TEXT, BINARY, CLOSE, PING, PONG = 0, 1, 2, 8, 9, 10
CLOSE_NORMAL, CLOSE_PROTOCOL, CLOSE_TOO_BIG = 1000, 1002, 1009
MAX_MARKS = 4096            # lag marks kept; past it the newest gives way (the bound only grows)
MAX_PROBES = 64             # probes unanswered at once; past it none is sent (the oldest is what counts)


class ProtocolError(Exception):
    """A frame that breaks the websocket rules or the size cap; `kind` names
    the fault for reporting, `code` is the closing code to send."""

    def __init__(self, kind, text, code=CLOSE_PROTOCOL):
        super().__init__(text)
        self.kind = kind
        self.code = code


class FrameReader:
    """Whole messages and control frames of a server's byte stream."""

    __slots__ = ("_cap", "_buf", "_pos", "_parts", "_error", "closed")

    def __init__(self, cap):
        self._cap = cap
        self._buf = bytearray()
        self._pos = 0
        self._parts = None          # the fragments of the message in progress, gathered
        self._error = None          # a bad frame met after whole ones, raised at the next call
        self.closed = False         # the closing frame was taken: nothing more is read

    def feed(self, data):
        """Add bytes read from the stream (ignored once it was closed)."""
        if self.closed:
            return
        buf = self._buf
        if self._pos:
            del buf[:self._pos]
            self._pos = 0
        buf += data

    def take(self):
        """([payload, ...], [(opcode, payload), ...]): the whole messages and
        the control frames fed so far, each in order; both empty when no
        frame is whole yet.  A closing frame is the last control frame ever
        given.  Raises ProtocolError for a bad frame, once the frames before
        it were taken."""
        if self._error is not None:
            raise self._error
        out, controls = [], []
        if self.closed:
            return out, controls
        add = out.append
        buf, pos, cap, parts = self._buf, self._pos, self._cap, self._parts
        have = len(buf)
        try:
            while have - pos >= 2:
                b0, size = buf[pos], buf[pos + 1]
                if (b0 == 0x81 or b0 == 0x82) and parts is None and size <= 126:
                    # the usual frame: a whole text or binary message of less than 64 KiB
                    if size < 126:
                        start = pos + 2
                    elif have - pos >= 4:
                        size = (buf[pos + 2] << 8) | buf[pos + 3]
                        start = pos + 4
                    else:
                        break
                    stop = start + size
                    if stop > have:
                        break
                    if size <= cap:
                        add(buf[start:stop])
                        pos = stop
                        continue
                    size = buf[pos + 1]         # over the cap: refused below
                if size & 0x80:
                    raise ProtocolError("masked", "masked frame from the server")
                if b0 & 0x70:
                    raise ProtocolError("reserved", "frame with reserved bits set")
                opcode = b0 & 0x0F
                if size < 126:
                    start = pos + 2
                elif size == 126:
                    if have - pos < 4:
                        break
                    size = (buf[pos + 2] << 8) | buf[pos + 3]
                    start = pos + 4
                else:
                    if have - pos < 10:
                        break
                    size = int.from_bytes(buf[pos + 2:pos + 10], "big")
                    start = pos + 10
                if opcode >= 8:
                    if opcode > 10:
                        raise ProtocolError("opcode", "frame of unknown opcode %d" % opcode)
                    if size > 125 or not b0 & 0x80:
                        raise ProtocolError("control", "control frame fragmented or over 125 bytes")
                elif opcode > 2:
                    raise ProtocolError("opcode", "frame of unknown opcode %d" % opcode)
                elif (size if parts is None else len(parts) + size) > cap:
                    raise ProtocolError("size", "message of %d bytes or more refused (limit %d)"
                                        % (size if parts is None else len(parts) + size, cap), CLOSE_TOO_BIG)
                stop = start + size
                if stop > have:
                    break
                pos = stop
                if opcode == CONTINUATION:
                    if parts is None:
                        raise ProtocolError("continuation", "continuation frame outside a message")
                    parts += buf[start:stop]
                    if b0 & 0x80:
                        add(parts)
                        parts = None
                elif opcode == CLOSE:
                    controls.append((opcode, buf[start:stop]))
                    self._close()
                    parts = None
                    pos = have = 0
                    break
                elif opcode >= 8:
                    controls.append((opcode, buf[start:stop]))
                elif parts is not None:
                    raise ProtocolError("interleaved", "new message inside a fragmented one")
                elif b0 & 0x80:
                    add(buf[start:stop])
                else:
                    parts = buf[start:stop]
        except ProtocolError as exc:
            if not out and not controls:
                raise
            self._error = exc
        finally:
            self._pos, self._parts = pos, parts
        return out, controls

    def _close(self):
        self.closed = True
        self._buf = bytearray()


def close_answer(payload):
    """The body of the closing frame that answers the server's closing frame
    `payload`: its code (without the reason), or nothing when it gave none.
    ProtocolError (code 1002) for a body of one byte, a code that a peer may
    not send, or a reason that is not UTF-8."""
    if not payload:
        return b""
    if len(payload) < 2:
        raise ProtocolError("close", "closing frame with a 1-byte body")
    code = (payload[0] << 8) | payload[1]
    if not (1000 <= code <= 1003 or 1007 <= code <= 1014 or 3000 <= code <= 4999):
        raise ProtocolError("close", "closing frame with code %d, which a peer may not send" % code)
    try:
        bytes(payload[2:]).decode("utf-8")
    except UnicodeDecodeError:
        raise ProtocolError("close", "closing frame whose reason is not valid UTF-8") from None
    return bytes(payload[:2])


_HEAD = '{"type":"data","id":"'         # the envelope as the service writes it: head, id,
_NEXT = '","data":'                     # then its data and "}"
_SPACED_HEAD = '{"type": "data", "id": "'   # and as json.dumps writes it by default
_SPACED_NEXT = '", "data": '
_AT_ID, _AFTER_NEXT = len(_HEAD), len(_NEXT)
_AT_SPACED_ID, _AFTER_SPACED_NEXT = len(_SPACED_HEAD), len(_SPACED_NEXT)
_WS = "[ \t\n\r]*"                      # JSON white space
_ENVELOPE = re.compile(
    "".join((_WS, "\\{", _WS, '"type"', _WS, ":", _WS, '"data"', _WS, ",", _WS, '"id"', _WS, ":", _WS,
             '"([^"\\\\]*)"', _WS, ",", _WS, '"data"', _WS, ":", _WS))).match
_TAIL = re.compile(_WS + "\\}" + _WS + "\\Z").match
_scan_json = json.JSONDecoder().scan_once    # one JSON value at a position: (value, end)


def data_frame(text, known):
    """(known[id], data) of the data frame `text` when it has the usual form,
    its id is a key of `known` and its data is an object; else None (the
    whole frame then goes to the JSON decoder)."""
    if text.startswith(_HEAD):
        cut = text.find(_NEXT, _AT_ID)
        if cut < 0:
            return None
        found = known.get(text[_AT_ID:cut])
        start = cut + _AFTER_NEXT
    elif text.startswith(_SPACED_HEAD) and (cut := text.find(_SPACED_NEXT, _AT_SPACED_ID)) >= 0:
        found = known.get(text[_AT_SPACED_ID:cut])
        start = cut + _AFTER_SPACED_NEXT
    else:
        match = _ENVELOPE(text)
        if match is None:
            return None
        found = known.get(match.group(1))
        start = match.end()
    if found is None:
        return None
    try:
        data, end = _scan_json(text, start)
    except (StopIteration, ValueError):
        return None
    if type(data) is not dict:
        return None
    if end == len(text) - 1 and text[end] == "}" or _TAIL(text, end):
        return found, data
    return None


class ReadLag:
    """How long what the reading has not read yet has waited (module doc, Lag)."""

    __slots__ = ("read", "deaf", "_marks", "_probes", "_probed", "_count", "_give_up")

    def __init__(self, now, give_up=float("inf")):
        self.read = 0               # bytes read from the socket so far
        self.deaf = False           # the server left a probe unanswered for `give_up` seconds
        self._marks = collections.deque([(now, 0)])    # (time, bytes received by then), both growing
        self._probes = collections.deque()      # (payload, time sent) of the probes not answered yet, oldest first
        self._probed = float("-inf")            # when the last probe was sent
        self._count = 0
        self._give_up = give_up

    def mark(self, now, queued):
        """The socket held `queued` bytes not yet read at `now`."""
        received = self.read + queued
        marks = self._marks
        while marks and marks[-1][1] >= received:     # a later mark that says as much or more
            marks.pop()
        if len(marks) >= MAX_MARKS:
            marks.pop()
        marks.append((now, received))

    def probe(self, now, every):
        """The payload of a ping to send as a probe at `now`, or None: at most
        one every `every` seconds, none while MAX_PROBES wait for their
        answer, none once the server was found deaf."""
        if self.deaf or now - self._probed < every or len(self._probes) >= MAX_PROBES:
            return None
        self._probed = now
        self._count += 1
        payload = b"lag %d" % self._count
        self._probes.append((payload, now))
        return payload

    def answered(self, payload):
        """The server's pong of `payload`: that probe and every one sent before
        it are answered (a server may answer the latest ping alone)."""
        probes = self._probes
        if not any(sent == payload for sent, _ in probes):
            return
        while probes.popleft()[0] != payload:
            pass

    def age(self, now):
        """Seconds what is not read yet may have waited."""
        marks, read = self._marks, self.read
        while len(marks) > 1 and marks[1][1] <= read:
            marks.popleft()
        age = now - marks[0][0]
        if self._probes:
            probed = now - self._probes[0][1]
            if probed >= self._give_up:
                self.deaf = True
                self._probes.clear()
            elif probed > age:
                return probed
        return age
