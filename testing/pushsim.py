"""Driver of the push-server simulator (the `pushsim` program built with the bridge) for Python tests and demos.

    with PushSim() as sim:                  # starts the program; it listens on 127.0.0.1, random ports
        port = sim.push_port                # give this port to the client under test
        sim.wait_connection()               # the client connected (welcome already sent, key after key-back)
        sim.send(2010, b"body", request_id=5)           # push a data packet
        sim.send(2010, b"body", split=[3, 9])           # ... written in pieces cut at these offsets
        sim.send_many([(2010, b"a"), (2011, b"b")])     # several packets in one write
        sim.rule(6001, [Reply(6002, b"ok", echo_request_id=True)], topic="SecOrder.Sv")
        pkt = sim.wait(type=6001)           # first packet of that type the client sent
        pkt.topic, pkt.body, pkt.request_id, pkt.flags, pkt.conn, pkt.index
        sim.received(since=0)               # every packet recorded so far
        sim.set(answer_heartbeats=False, user_no=7, client_ip="10.0.0.5", markers=[1, 2, 3])
        sim.disconnect_command(); sim.close()
        sim.info()                          # push_port, connections, current, markers, received, heartbeats
        sim.messages()                      # {type: callback} of the server messages that reach the caller

The program is found through $TARSEL_PUSHSIM or at build/bridge/pushsim. It ends when this object is closed,
and also by itself when the Python process goes away (it watches its standard input).
"""
import json
import os
import socket
import subprocess
import threading
from dataclasses import dataclass

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
LOOPBACK = "127.0.0.1"


def pushsim_path():
    return os.environ.get("TARSEL_PUSHSIM") or os.path.join(ROOT, "build", "bridge", "pushsim")


@dataclass
class Reply:
    type: int
    body: bytes = b""
    request_id: int = 0
    echo_request_id: bool = False


@dataclass
class Packet:
    index: int
    conn: int
    type: int
    flags: int
    request_id: int
    topic: str
    body: bytes

    @classmethod
    def from_json(cls, j):
        return cls(j["index"], j["conn"], j["type"], j["flags"], j["request_id"], j["topic"],
                   bytes.fromhex(j["body_hex"]))


class PushSimError(RuntimeError):
    pass


def _body_fields(body):
    if isinstance(body, str):
        body = body.encode("utf-8")
    return {"body_hex": bytes(body).hex()}


class PushSim:
    def __init__(self, binary=None, seed=None, timeout=10.0):
        binary = binary or pushsim_path()
        if not os.path.exists(binary):
            raise FileNotFoundError("push-server simulator not built: %s (run tools/build.sh)" % binary)
        args = [binary, "--exit-on-stdin-eof"]
        if seed is not None:
            args += ["--seed", str(seed)]
        self._proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        line = self._proc.stdout.readline()
        if not line:
            self._proc.kill()
            raise PushSimError("simulator did not start")
        ports = json.loads(line)
        self.push_port = ports["push_port"]
        self.control_port = ports["control_port"]
        self.host = LOOPBACK
        self._timeout = timeout
        self._lock = threading.Lock()
        self._sock = socket.create_connection((LOOPBACK, self.control_port), timeout=timeout)
        self._file = self._sock.makefile("rb")

    # -- plumbing ------------------------------------------------------------------------------------------
    def command(self, cmd, **fields):
        """Sends one control command and returns the answer; raises PushSimError when it failed."""
        fields["cmd"] = cmd
        # A waiting command may take its own timeout: give the answer that long and a margin.
        wait = fields.get("timeout_ms", 0) / 1000.0
        with self._lock:
            self._sock.settimeout(max(self._timeout, wait + 5.0))
            self._sock.sendall(json.dumps(fields).encode() + b"\n")
            line = self._file.readline()
        if not line:
            raise PushSimError("control channel closed")
        answer = json.loads(line)
        if not answer.get("ok"):
            raise PushSimError(answer.get("error", "command failed: %s" % cmd))
        return answer

    def close(self):
        if self._proc is None:
            return
        try:
            self.command("quit")
        except (OSError, PushSimError):
            pass
        self._file.close()
        self._sock.close()
        try:
            self._proc.stdin.close()
            self._proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self._proc.kill()
            self._proc.wait()
        self._proc.stdout.close()
        self._proc = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    # -- commands ------------------------------------------------------------------------------------------
    def info(self):
        return self.command("info")

    def messages(self):
        """The server messages that reach the caller, from the bridge's message table: {type: callback kind}
        with the kinds OrderPending, OrderReport, ExecReport and QueryResult."""
        return {m["type"]: m["callback"] for m in self.command("messages")["messages"]}

    def set(self, **options):
        """answer_heartbeats, answer_subscribe, send_welcome, welcome_delay_ms, send_key, close_after_client,
        user_no, token, key, client_ip, clock_offset_ns, markers ([head, eof_1, eof_2] for new connections, or
        None for random ones)."""
        self.command("set", **options)

    def wait_connection(self, count=1, timeout=5.0):
        return self.command("wait_connection", count=count, timeout_ms=int(timeout * 1000))["conn"]

    def wait_close(self, conn=-1, timeout=5.0):
        self.command("wait_close", conn=conn, timeout_ms=int(timeout * 1000))

    def send(self, type, body=b"", request_id=0, conn=-1, markers=None, split=None, gap_ms=20):
        fields = dict(type=type, request_id=request_id, conn=conn, **_body_fields(body))
        if markers is not None:
            fields["markers"] = list(markers)
        if split:
            fields.update(split=list(split), gap_ms=gap_ms)
        self.command("send", **fields)

    def send_raw(self, data, conn=-1, split=None, gap_ms=20):
        fields = dict(raw_hex=bytes(data).hex(), conn=conn)
        if split:
            fields.update(split=list(split), gap_ms=gap_ms)
        self.command("send", **fields)

    def send_many(self, packets, conn=-1):
        """packets: (type, body) or (type, body, request_id) tuples, written in one write."""
        items = []
        for p in packets:
            item = dict(type=p[0], **_body_fields(p[1] if len(p) > 1 else b""))
            if len(p) > 2:
                item["request_id"] = p[2]
            items.append(item)
        self.command("send_many", packets=items, conn=conn)

    def disconnect_command(self, conn=-1):
        self.command("disconnect_command", conn=conn)

    def close_connection(self, conn=-1):
        self.command("close", conn=conn)

    def rule(self, on_type, replies, topic=None):
        items = [dict(type=r.type, request_id=r.request_id, echo_request_id=r.echo_request_id,
                      **_body_fields(r.body)) for r in replies]
        fields = dict(on_type=on_type, replies=items)
        if topic:
            fields["topic"] = topic
        self.command("rule", **fields)

    def clear_rules(self):
        self.command("clear_rules")

    def received(self, since=0):
        return [Packet.from_json(p) for p in self.command("received", since=since)["packets"]]

    def wait(self, type=None, topic=None, since=0, timeout=5.0):
        fields = dict(since=since, timeout_ms=int(timeout * 1000))
        if type is not None:
            fields["type"] = type
        if topic is not None:
            fields["topic"] = topic
        return Packet.from_json(self.command("wait", **fields)["packet"])

    def clear(self):
        self.command("clear")
