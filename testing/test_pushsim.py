"""The simulator driver, with a bare-socket client speaking the push protocol."""
import socket
import struct

import pytest

from testing.pushsim import PushSim, PushSimError, Reply


def frame(head, eof, dtype, body=b"", topic=b"", request_id=0):
    flags = len(topic) | (0x40 if request_id else 0)
    out = bytes([head]) + struct.pack("<HB", dtype, flags)
    if request_id:
        out += struct.pack("<Q", request_id)
    return out + topic + struct.pack("<H", len(body)) + body + bytes(eof)


def _recv_to(sock, buf, size):
    while len(buf) < size:
        chunk = sock.recv(size - len(buf))
        if not chunk:
            raise ConnectionError("the simulator closed the connection")
        buf += chunk
    return buf


def read_packet(sock):
    """Reads one server packet (no topic; id only when flags == 0x40)."""
    buf = _recv_to(sock, b"", 8)
    head, dtype, flags = buf[0], *struct.unpack("<HB", buf[1:4])
    id_len = 8 if flags == 0x40 else 0
    buf = _recv_to(sock, buf, 6 + id_len)
    (blen,) = struct.unpack("<H", buf[4 + id_len:6 + id_len])
    total = 8 + id_len + blen
    buf = _recv_to(sock, buf, total)
    rid = struct.unpack("<Q", buf[4:12])[0] if id_len else 0
    return head, dtype, rid, buf[6 + id_len:6 + id_len + blen], buf[-2:]


@pytest.fixture
def sim():
    with PushSim(seed=1) as s:
        yield s


def test_handshake_rules_and_records(sim):
    sim.set(user_no=7, client_ip="10.1.2.3")
    sim.rule(6001, [Reply(6002, b"ok", echo_request_id=True)], topic="SecOrder.Sv")
    with socket.create_connection(("127.0.0.1", sim.push_port), timeout=5) as c:
        head, dtype, _, body, eof = read_packet(c)
        assert dtype == 2 and len(body) == 26
        assert struct.unpack("<H", body[20:22])[0] == 7 and bytes(body[22:26]) == bytes([10, 1, 2, 3])
        assert list(sim.info()["markers"]) == [head, eof[0], eof[1]]
        c.sendall(frame(head, eof, 2, body[:20] + b"py"))
        assert read_packet(c)[1] == 12                      # key after key-back
        c.sendall(frame(head, eof, 3))
        _, dtype, _, body, _ = read_packet(c)
        assert dtype == 3 and len(body) == 8                # heartbeat answered with the clock
        c.sendall(frame(head, eof, 6001, b"order", b"SecOrder.Sv", 99))
        assert read_packet(c)[1:4] == (6002, 99, b"ok")
        pkt = sim.wait(type=6001)
        assert (pkt.topic, pkt.body, pkt.request_id, pkt.flags) == ("SecOrder.Sv", b"order", 99, 0x4B)
        assert [p.type for p in sim.received()] == [2, 3, 6001]

        sim.send_many([(2010, b"a"), (2011, "b", 5)])
        assert read_packet(c)[1:4] == (2010, 0, b"a")
        assert read_packet(c)[1:4] == (2011, 5, b"b")
        sim.send(2012, b"\x00\xff" * 10, split=[3, 11])
        assert read_packet(c)[3] == b"\x00\xff" * 10
        sim.disconnect_command()
        assert read_packet(c)[1] == 0


def test_errors_are_raised(sim):
    with pytest.raises(PushSimError):
        sim.send(2000, b"x")                                # nobody connected
    with pytest.raises(PushSimError):
        sim.wait(type=1, timeout=0.1)


def test_wait_longer_than_the_channel_timeout_gets_the_answer():
    with PushSim(seed=2, timeout=0.3) as short:
        with pytest.raises(PushSimError, match="timeout"):   # the simulator's answer, not a socket timeout
            short.wait(type=1, timeout=1.0)
