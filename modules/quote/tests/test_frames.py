"""The frame reader of the streaming base fed bytes, its close checks, the fast path of a data frame and
the bound of the reading's lag (tarsel.quote_data._frames), without a socket."""
import json
import struct

import pytest

from testing.wsraw import BINARY, CLOSE, PING, PONG, TEXT, frame_bytes

from tarsel.quote_data._frames import MAX_PROBES, FrameReader, ProtocolError, ReadLag, close_answer, data_frame

CAP = 100 * 1024
BIG = b"b" * 70000          # a 64-bit length


def masked(opcode, payload):
    key = b"\x01\x02\x03\x04"
    return (bytes([0x80 | opcode, 0x80 | len(payload)]) + key
            + bytes(b ^ key[i % 4] for i, b in enumerate(payload)))


def code(n, reason=b""):
    return struct.pack("!H", n) + reason


# (wire, messages, controls): every frame whole once all is fed
WHOLE = {
    "text": (frame_bytes(TEXT, b'{"a":1}'), [b'{"a":1}'], []),
    "binary": (frame_bytes(BINARY, b"\x00\x01"), [b"\x00\x01"], []),
    "empty text": (frame_bytes(TEXT, b""), [b""], []),
    "16-bit length": (frame_bytes(TEXT, b"x" * 300), [b"x" * 300], []),
    "64-bit length": (frame_bytes(BINARY, BIG), [BIG], []),
    "several": (frame_bytes(TEXT, b"1") + frame_bytes(TEXT, b"2") + frame_bytes(BINARY, b"3"), [b"1", b"2", b"3"], []),
    "fragments": (frame_bytes(TEXT, b"ab", fin=False) + frame_bytes(0, b"cd", fin=False) + frame_bytes(0, b"e"),
                  [b"abcde"], []),
    "ping inside fragments": (frame_bytes(TEXT, b"ab", fin=False) + frame_bytes(PING, b"p") + frame_bytes(0, b"c"),
                              [b"abc"], [(PING, b"p")]),
    "pong and ping": (frame_bytes(PONG, b"") + frame_bytes(PING, b"x" * 125), [], [(PONG, b""), (PING, b"x" * 125)]),
    "at the cap": (frame_bytes(TEXT, b"c" * CAP), [b"c" * CAP], []),
    "fragments at the cap": (frame_bytes(TEXT, b"c" * (CAP - 1), fin=False) + frame_bytes(0, b"c"), [b"c" * CAP], []),
    "close ends the stream": (frame_bytes(TEXT, b"before") + frame_bytes(CLOSE, code(1000)) + frame_bytes(TEXT, b"after")
                              + frame_bytes(PING, b"late"), [b"before"], [(CLOSE, code(1000))]),
    "close inside fragments": (frame_bytes(TEXT, b"ab", fin=False) + frame_bytes(CLOSE, b"") + frame_bytes(0, b"c"),
                               [], [(CLOSE, b"")]),
    "close before a bad frame": (frame_bytes(CLOSE, code(1001)) + masked(TEXT, b"x"), [], [(CLOSE, code(1001))]),
}


def take_all(reader, wire, step):
    """Feed `wire` `step` bytes at a time, taking after each piece."""
    messages, controls = [], []
    for at in range(0, len(wire), step):
        reader.feed(wire[at:at + step])
        got, ctl = reader.take()
        messages += [bytes(m) for m in got]
        controls += [(op, bytes(p)) for op, p in ctl]
    return messages, controls


@pytest.mark.parametrize("step", [1 << 30, 1, 7], ids=["at once", "byte by byte", "7 bytes"])
@pytest.mark.parametrize("name", list(WHOLE))
def test_whole_frames_are_taken_however_the_bytes_come(name, step):
    wire, messages, controls = WHOLE[name]
    reader = FrameReader(CAP)
    assert take_all(reader, wire, step) == (messages, controls)
    assert reader.take() == ([], [])
    if controls and controls[-1][0] == CLOSE:       # nothing is read after the closing frame
        assert reader.closed
        reader.feed(frame_bytes(TEXT, b"later"))
        assert reader.take() == ([], [])


# (wire, fault kind, closing code); each follows a whole frame, which is taken first
BAD = {
    "masked": (masked(TEXT, b"x"), "masked", 1002),
    "reserved bit": (bytes([0x80 | 0x40 | TEXT, 1]) + b"x", "reserved", 1002),
    "opcode 3": (frame_bytes(3, b"x"), "opcode", 1002),
    "opcode 11": (frame_bytes(11, b""), "opcode", 1002),
    "control over 125 bytes": (frame_bytes(PING, b"x" * 126), "control", 1002),
    "fragmented control": (frame_bytes(PING, b"x", fin=False), "control", 1002),
    "continuation alone": (frame_bytes(0, b"x"), "continuation", 1002),
    "interleaved": (frame_bytes(TEXT, b"a", fin=False) + frame_bytes(TEXT, b"b"), "interleaved", 1002),
    "declared over the cap": (frame_bytes(TEXT, b"", length=CAP + 1), "size", 1009),      # refused before its payload
    "declared 3 GiB": (frame_bytes(BINARY, b"", length=3 << 30), "size", 1009),
    "fragments over the cap": (frame_bytes(TEXT, b"c" * CAP, fin=False) + frame_bytes(0, b"", fin=False, length=1),
                               "size", 1009),
}


@pytest.mark.parametrize("name", list(BAD))
def test_a_bad_frame_is_refused_after_the_frames_before_it(name):
    wire, kind, closing = BAD[name]
    reader = FrameReader(CAP)
    reader.feed(frame_bytes(TEXT, b"first") + wire)
    messages, controls = reader.take()
    assert [bytes(m) for m in messages] == [b"first"] and controls == []
    with pytest.raises(ProtocolError) as err:
        reader.take()
    assert (err.value.kind, err.value.code) == (kind, closing)
    with pytest.raises(ProtocolError):
        reader.take()               # the stream stays refused


def test_a_frame_not_yet_whole_waits_for_its_bytes():
    reader = FrameReader(CAP)
    wire = frame_bytes(TEXT, b"x" * 200)
    reader.feed(wire[:3])           # the 16-bit length not yet whole
    assert reader.take() == ([], [])
    reader.feed(wire[3:-1])
    assert reader.take() == ([], [])
    reader.feed(wire[-1:] + frame_bytes(TEXT, b"y")[:1])
    assert [bytes(m) for m in reader.take()[0]] == [b"x" * 200]
    reader.feed(frame_bytes(TEXT, b"y")[1:])
    assert [bytes(m) for m in reader.take()[0]] == [b"y"]


@pytest.mark.parametrize("body, answer", [
    (b"", b""),
    (code(1000, "bye, à bientôt".encode()), code(1000)),
] + [(code(n), code(n)) for n in (1001, 1002, 1003, 1007, 1008, 1009, 1010, 1011, 1012, 1013, 1014, 3000, 4999)]
  + [(code(4000, b"app reason"), code(4000))])
def test_a_closing_frame_a_peer_may_send_is_answered_with_its_code(body, answer):
    assert close_answer(body) == answer


@pytest.mark.parametrize("body", [
    b"\x03",                                        # a 1-byte body
    code(1000, b"bad \xff reason"),
    code(1000, b"\xed\xa0\x80"),                    # a surrogate is not UTF-8 either
] + [code(n) for n in (0, 999, 1004, 1005, 1006, 1015, 1016, 2999, 5000, 65535)])
def test_any_other_closing_frame_is_a_protocol_error(body):
    with pytest.raises(ProtocolError) as err:
        close_answer(body)
    assert err.value.code == 1002 and err.value.kind == "close"


SUB = "qtTickv0.TWStock.2330"
KNOWN = {SUB: "described"}

# (frame text, taken by the fast path)
ENVELOPES = [
    ('{"type":"data","id":"%s","data":{"n":1}}' % SUB, True),
    (json.dumps({"type": "data", "id": SUB, "data": {"n": 1, "m": [1, 2]}}), True),       # json.dumps defaults
    (json.dumps({"type": "data", "id": SUB, "data": {"n": 1}}, indent=2), True),
    ('{"type": "data", "id": "%s",  "data": {"n": 1}}' % SUB, True),
    ('{"type": "data", "id": "%s", "x": 1, "data": {"n": 1}}' % SUB, False),
    ('\t{ "type" :"data" ,\r\n"id":  "%s" ,"data" : {"n":1} }\n ' % SUB, True),
    ('{"type":"data","id":"%s","data":{"n":"\\"}"}}' % SUB, True),                        # a brace in a text
    ('{"type":"data","id":"%s","data":{"n":1} }' % SUB, True),
    ('{"type":"data","id":"%s","data":{}}' % SUB, True),
    ('{"type":"data","id":"%s","data":{"n":1},"data":{"n":2}}' % SUB, False),            # the last wins: decoder
    ('{"type": "data", "id": "%s", "data": {"n": 1}, "data": {"n": 2}}' % SUB, False),
    ('{"type":"data","id":"qtTickv0.TWStock.233\\u0030","data":{"n":1}}', False),         # an escape in the id
    ('{"type": "data", "id": "qtTickv0.TWStock.233\\u0030", "data": {"n": 1}}', False),
    ('{"id":"%s","type":"data","data":{"n":1}}' % SUB, False),                           # another order
    ('{"type":"data","id":"%s","data":[{"n":1}]}' % SUB, False),                          # a list: decoder
    ('{"type":"data","id":"%s","data":7}' % SUB, False),
    ('{"type":"data","id":"qtTickv0.TWStock.2317","data":{"n":1}}', False),               # not known
    ('{"type":"data","id":"%s","data":{"n":1}}}' % SUB, False),                            # not JSON
    ('{"type":"data","id":"%s","data":{"n":1}} x' % SUB, False),
    ('{"type":"data","id":"%s","data":{"n":1' % SUB, False),
    ('{"type":"data","id":"%s","data":' % SUB, False),
    ('{"type":"data","id":"%s"' % SUB, False),
    ('{"type":"data","id":"%s","x":1,"data":{"n":1}}' % SUB, False),
    ('{"type":"data","id":"%s",\u00a0"data":{"n":1}}' % SUB, False),                       # not JSON white space
    ('{"type":"error","id":"%s","data":{"n":1}}' % SUB, False),
    ('', False),
]


@pytest.mark.parametrize("text, fast", ENVELOPES)
def test_the_fast_path_of_a_data_frame_gives_what_the_json_decoder_gives(text, fast):
    taken = data_frame(text, KNOWN)
    assert (taken is not None) is fast
    if fast:
        frame = json.loads(text)
        assert taken == ("described", frame["data"]) and frame["id"] == SUB and type(taken[1]) is dict


def test_the_lag_is_the_age_of_the_oldest_byte_not_read():
    lag = ReadLag(100.0)
    assert lag.age(103.0) == 3.0                # nothing read, nothing known since the start
    lag.read = 500
    lag.mark(104.0, 1500)                       # 2,000 bytes had come by then
    assert lag.age(105.0) == 5.0                # what is left may be as old as the start
    lag.read = 1900
    lag.mark(106.0, 600)                        # 2,500 by 106
    assert lag.age(107.0) == 7.0
    lag.read = 2000
    assert lag.age(107.0) == 3.0                # the byte past 2,000 came after 104
    lag.read = 2500
    assert lag.age(107.0) == 1.0
    lag.mark(108.0, 0)                          # all read: nothing waits
    assert lag.age(108.5) == 0.5


def test_the_lag_marks_stay_bounded():
    lag = ReadLag(0.0)
    for n in range(1, 20000):                   # the socket fills while nothing is read
        lag.mark(float(n), n)
    assert len(lag._marks) <= 4096
    lag.read = 10000
    assert lag.age(20000.0) >= 20000.0 - 10000.0    # never younger than what it was


def test_an_unanswered_probe_shows_the_lag_the_socket_cannot_see():
    lag = ReadLag(100.0, give_up=30.0)
    first = lag.probe(100.0, 0.25)
    assert first is not None and lag.probe(100.1, 0.25) is None     # one every 0.25 s at most
    second, third = lag.probe(100.5, 0.25), lag.probe(101.0, 0.25)
    assert None not in (second, third) and len({first, second, third}) == 3
    lag.read = 10
    lag.mark(103.9, 0)                          # all the socket held is read: by itself, 0.1 s
    assert lag.age(104.0) == 4.0                # the first answer still waits behind what the server holds
    lag.answered(b"not ours")                   # an answer to a ping the reader did not send: nothing
    assert lag.age(104.0) == 4.0
    lag.answered(second)                        # the server may answer the latest ping alone
    assert lag.age(104.0) == 3.0
    lag.answered(third)
    assert lag.age(104.0) == pytest.approx(0.1)     # nothing waits for an answer: the socket's age again


def test_a_server_that_answers_no_probe_is_judged_by_the_socket_alone():
    lag = ReadLag(0.0, give_up=20.0)
    sent = [lag.probe(t / 4, 0.25) for t in range(70)]
    assert sent.count(None) == 70 - MAX_PROBES             # no more than MAX_PROBES wait at once
    lag.read = 10
    lag.mark(18.0, 0)
    assert lag.age(19.0) == 19.0 and not lag.deaf
    assert lag.age(20.0) == 2.0 and lag.deaf               # unanswered for give_up seconds: not counted
    assert lag.probe(21.0, 0.25) is None                   # nor is any probe sent again
