"""Loopback channel server of the second quote service, for tests.

    server = ChannelServer(key_hex, customer_id="C001", uid="u001", password="bv-pass")
    server.port                       # listens on 127.0.0.1
    server.refuse_code = "9001"       # refuse every logon with this code
    server.refuse_message = f         # message of a refusal: f(logon request), default the reason
    server.silent = True              # never answer a logon
    server.mute = True                # half-open: read and drop everything, answer nothing
    server.push("TSE", "2330", price=600.0, volume=3)
    server.send_raw(b"[[[\n")         # bytes as given, to every connection
    server.pings                      # pings received (each answered with a pong unless mute)
    server.connections()              # connections open now
    server.logons                     # one LogonAttempt per logon received
    server.close()

It speaks the client package's line protocol (one JSON object per line).  A
logon is accepted only when the login password decrypts with the test AES key
to customer id, uid, today's local date and password, and the uid sent beside
it is that uid too.
"""
import base64
import datetime
import json
import socket
import threading

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

from .peerutil import shut_all

LOOPBACK = "127.0.0.1"


def decrypt_login_password(password_b64, key_hex):
    """The plaintext of a login password: IV (16 bytes) + AES-256-CBC, base64."""
    raw = base64.b64decode(password_b64, validate=True)
    iv, body = raw[:16], raw[16:]
    decryptor = Cipher(algorithms.AES(bytes.fromhex(key_hex)), modes.CBC(iv)).decryptor()
    padded = decryptor.update(body) + decryptor.finalize()
    unpadder = padding.PKCS7(128).unpadder()
    return (unpadder.update(padded) + unpadder.finalize()).decode("utf-8")


class LogonAttempt:
    def __init__(self, uid, plaintext, accepted, reason):
        self.uid = uid
        self.plaintext = plaintext
        self.accepted = accepted
        self.reason = reason

    def __repr__(self):
        return "<logon %s %s %s>" % (self.uid, "ok" if self.accepted else "refused", self.reason)


class ChannelServer:
    def __init__(self, key_hex, customer_id, uid, password, today=None):
        self.key_hex = key_hex
        self.customer_id = customer_id
        self.uid = uid
        self.password = password
        self.today = today
        self.refuse_code = None
        self.refuse_message = None
        self.silent = False
        self.mute = False
        self.pings = 0
        self.logons = []
        self.received = []
        self._conns = {}        # socket -> set of subscription keys
        self._lock = threading.Lock()
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((LOOPBACK, 0))
        self._sock.listen(16)
        self._sock.settimeout(0.2)
        self.port = self._sock.getsockname()[1]
        self.ip = LOOPBACK
        self._closed = False
        self._thread = threading.Thread(target=self._accept_loop, name="bv-channel", daemon=True)
        self._thread.start()

    def _accept_loop(self):
        while not self._closed:
            try:
                conn, _addr = self._sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            if self._closed:
                conn.close()
                return
            with self._lock:
                self._conns[conn] = set()
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _check(self, msg):
        try:
            plain = decrypt_login_password(msg.get("password", ""), self.key_hex)
        except Exception as e:
            return None, "undecryptable password: %s" % type(e).__name__
        parts = plain.split("|")
        today = self.today or datetime.datetime.now().strftime("%Y%m%d")
        if len(parts) != 4:
            return plain, "malformed plaintext"
        customer_id, uid, date, password = parts
        if customer_id != self.customer_id:
            return plain, "customer id"
        if uid != self.uid or msg.get("uid") != self.uid:
            return plain, "uid"
        if date != today:
            return plain, "date"
        if password != self.password:
            return plain, "password"
        return plain, ""

    def _serve(self, conn):
        buf = b""
        try:
            while True:
                chunk = conn.recv(65536)
                if not chunk:
                    break
                buf += chunk
                while b"\n" in buf:
                    line, buf = buf.split(b"\n", 1)
                    self._handle(conn, json.loads(line.decode("utf-8")))
        except (OSError, ValueError):
            pass
        finally:
            with self._lock:
                self._conns.pop(conn, None)
            try:
                conn.close()
            except OSError:
                pass

    def _handle(self, conn, msg):
        if self.mute:
            return
        with self._lock:
            self.received.append(msg)
        op = msg.get("op")
        if op == "ping":
            with self._lock:
                self.pings += 1
            self._send(conn, {"op": "pong"})
        elif op == "logon":
            plain, reason = self._check(msg)
            accepted = not reason and self.refuse_code is None
            with self._lock:
                self.logons.append(LogonAttempt(msg.get("uid"), plain, accepted, reason or self.refuse_code))
            if self.silent:
                return
            if accepted:
                self._send(conn, {"op": "logon", "ok": True})
            else:
                message = self.refuse_message(msg) if self.refuse_message else reason or "refused"
                self._send(conn, {"op": "logon", "ok": False, "code": self.refuse_code or "8001",
                                  "message": message})
        elif op == "subscribe":
            with self._lock:
                self._conns.setdefault(conn, set()).add(msg["exchange"] + "." + msg["symbol"])
        elif op == "unsubscribe":
            with self._lock:
                self._conns.setdefault(conn, set()).discard(msg["exchange"] + "." + msg["symbol"])

    def _send(self, conn, obj):
        self._send_bytes(conn, (json.dumps(obj) + "\n").encode("utf-8"))

    def _send_bytes(self, conn, data):
        try:
            conn.sendall(data)
        except OSError:
            pass

    def connections(self):
        with self._lock:
            return len(self._conns)

    def send_raw(self, data):
        """Write `data` unchanged to every open connection; the number of connections."""
        with self._lock:
            conns = list(self._conns)
        for conn in conns:
            self._send_bytes(conn, data)
        return len(conns)

    def subscribed(self):
        with self._lock:
            keys = set()
            for subs in self._conns.values():
                keys |= subs
            return keys

    def push(self, exchange, symbol, **fields):
        msg = {"op": "data", "exchange": exchange, "symbol": symbol}
        msg.update(fields)
        key = exchange + "." + symbol
        if self.mute:
            return 0
        with self._lock:
            targets = [c for c, subs in self._conns.items() if key in subs]
        for conn in targets:
            self._send(conn, msg)
        return len(targets)

    def drop_clients(self):
        with self._lock:
            conns = list(self._conns)
        shut_all(conns)

    def close(self):
        self._closed = True
        self.drop_clients()
        try:
            # wakes the accept loop at once
            socket.create_connection((LOOPBACK, self.port), timeout=1.0).close()
        except OSError:
            pass
        try:
            self._sock.close()
        except OSError:
            pass
        self._thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
