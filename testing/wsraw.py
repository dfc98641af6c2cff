"""Loopback websocket server that writes its frames by hand, for what a
well-behaved server never does: drip its handshake or a frame, declare a
length it never sends, send fragments without end, ignore the closing frame,
close right after the handshake.

    def script(conn):                  # run for every accepted connection, on its own thread
        conn.handshake()
        sub = conn.read_subscribe()
        conn.send_data(sub["id"], {"price": "1"})
        conn.hold()

    with RawWsPeer(script) as peer:    # 127.0.0.1, random port
        peer.url()                     # ws://127.0.0.1:PORT/tw-stock/ws
        peer.wait(lambda p: p.accepted >= 2)

Recorded: `accepted` (connections), `accept_times` (time.monotonic() of
each), `client_frames` (opcode, payload) of every frame read from a client,
`close_codes` (closing codes the clients sent), `tunnels` (request lines
of the requests a script read with `conn.tunnel()` or `conn.forward()`) and
`proxy_auths` (their Proxy-Authorization values, None where absent).  A step that meets the end
of the client's stream raises EOFError, which ends the script quietly; so
does the peer's `close`, which shuts every connection down.

With `tls=True` the peer speaks TLS on every connection first (the test CA's
certificate for 127.0.0.1; `tls=` another TestCA for that one's), as an https://
proxy does; `tls_failures` counts
the connections whose TLS handshake failed (a client that spoke in the clear).
`conn.relay(host, port)` passes the bytes between the client and that address
until either side ends, as a proxy does after a CONNECT.
"""
import base64
import hashlib
import json
import socket
import ssl
import struct
import threading
import time

from .peerutil import shut_all, wait_for
from .tlsca import test_ca

LOOPBACK = "127.0.0.1"
GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TEXT, BINARY, CLOSE, PING, PONG = 1, 2, 8, 9, 10


def frame_bytes(opcode, payload=b"", fin=True, length=None):
    """The bytes of one unmasked frame, as a server writes it; `length`
    declares another length than the payload's."""
    size = len(payload) if length is None else length
    head = bytes([(0x80 if fin else 0) | opcode])
    if size < 126:
        head += bytes([size])
    elif size < 65536:
        head += bytes([126]) + struct.pack("!H", size)
    else:
        head += bytes([127]) + struct.pack("!Q", size)
    return head + payload


class RawWsConn:
    """One accepted connection, as the steps of a script."""

    def __init__(self, peer, sock):
        self.peer = peer
        self.sock = sock
        self._buf = b""

    # reading
    def _read(self, n):
        while len(self._buf) < n:
            data = self.sock.recv(65536)
            if not data:
                raise EOFError("client closed")
            self._buf += data
        out, self._buf = self._buf[:n], self._buf[n:]
        return out

    def read_request(self):
        """The client's handshake request (bytes up to the blank line)."""
        while b"\r\n\r\n" not in self._buf:
            data = self.sock.recv(4096)
            if not data:
                raise EOFError("client closed")
            self._buf += data
        request, self._buf = self._buf.split(b"\r\n\r\n", 1)
        return request

    def _proxy_request(self):
        """Read a request to a proxy: its request line kept in `peer.tunnels`, its
        Proxy-Authorization value (or None) in `peer.proxy_auths`; returns the value."""
        request = self.read_request()
        lines = request.split(b"\r\n")
        auth = [line.split(b":", 1)[1].strip().decode("latin-1") for line in lines[1:]
                if line.lower().startswith(b"proxy-authorization:")]
        with self.peer.lock:
            self.peer.tunnels.append(lines[0].decode("latin-1"))
            self.peer.proxy_auths.append(auth[0] if auth else None)
            self.peer.lock.notify_all()
        return auth[0] if auth else None

    def tunnel(self, require_auth=None):
        """Act as an HTTP proxy: read the CONNECT request (kept in
        `peer.tunnels` and `peer.proxy_auths`) and answer that the tunnel is
        open; with `require_auth`, a request without that Proxy-Authorization
        value is answered 407 and the connection ended (EOFError)."""
        auth = self._proxy_request()
        if require_auth is not None and auth != require_auth:
            self.sock.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n")
            raise EOFError("proxy credentials refused")
        self.sock.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")

    def forward(self, body=b"{}"):
        """Act as an HTTP proxy asked for an address in absolute form (kept in
        `peer.tunnels` and `peer.proxy_auths` as a CONNECT is): answer 200
        with `body` and end the connection."""
        self._proxy_request()
        self.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\nConnection: close\r\n\r\n" % len(body)
                          + body)

    def relay(self, host, port, poll=0.05):
        """Pass the bytes between the client and (host, port), both ways, until
        either side ends; what the client sent after its request goes first."""
        with socket.create_connection((host, port), timeout=5) as upstream:
            if self._buf:
                upstream.sendall(self._buf)
                self._buf = b""
            self.sock.settimeout(poll)
            upstream.settimeout(poll)
            while not self.peer.stopping.is_set():
                for source, sink in ((self.sock, upstream), (upstream, self.sock)):
                    try:
                        data = source.recv(65536)
                    except socket.timeout:
                        continue
                    if not data:
                        return
                    sink.sendall(data)

    def handshake(self, drip=None, headers=b""):
        """Read the request and answer 101 (with the header lines `headers`,
        each ending in CRLF, added); with `drip`, one byte of the answer every
        `drip` seconds."""
        request = self.read_request()
        key = [line.split(b":", 1)[1].strip() for line in request.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key:")][0]
        accept = base64.b64encode(hashlib.sha1(key + GUID).digest())
        answer = (b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                  b"Sec-WebSocket-Accept: " + accept + b"\r\n" + headers + b"\r\n")
        if drip is None:
            self.sock.sendall(answer)
        else:
            self.drip(answer, drip)

    def read_frame(self):
        """(opcode, payload) of the next client frame, unmasked."""
        b0, b1 = self._read(2)
        size = b1 & 0x7F
        if size == 126:
            size = struct.unpack("!H", self._read(2))[0]
        elif size == 127:
            size = struct.unpack("!Q", self._read(8))[0]
        mask = self._read(4) if b1 & 0x80 else b"\0\0\0\0"
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(self._read(size)))
        opcode = b0 & 0x0F
        with self.peer.lock:
            self.peer.client_frames.append((opcode, payload))
            if opcode == CLOSE and len(payload) >= 2:
                self.peer.close_codes.append(struct.unpack("!H", payload[:2])[0])
            self.peer.lock.notify_all()
        return opcode, payload

    def read_subscribe(self):
        """The next client frame that subscribes, as a dict."""
        while True:
            opcode, payload = self.read_frame()
            if opcode == TEXT:
                frame = json.loads(payload)
                if frame.get("action") == "subscribe":
                    return frame

    def hold(self, answer_pings=False):
        """Read and drop the client's frames (the closing one too, never
        answered) until the client closes the connection."""
        while True:
            opcode, payload = self.read_frame()
            if answer_pings and opcode == PING:
                self.send_frame(PONG, payload)

    # writing
    def send_frame(self, opcode, payload=b"", fin=True, length=None):
        """One unmasked frame; `length` declares another length than the payload's."""
        self.sock.sendall(frame_bytes(opcode, payload, fin, length))

    def send_text(self, text):
        self.send_frame(TEXT, text.encode("utf-8") if isinstance(text, str) else text)

    def send_data(self, sub_id, data):
        self.send_text(json.dumps({"type": "data", "id": sub_id, "data": data}))

    def drip(self, data, pause):
        """Send `data` one byte at a time, `pause` seconds apart."""
        for i in range(len(data)):
            self.sock.sendall(data[i:i + 1])
            if self.peer.stopping.wait(pause):
                raise EOFError("peer closed")


class RawWsPeer:
    """Listening socket on 127.0.0.1; `script(conn)` serves each connection."""

    def __init__(self, script, tls=False):
        self.script = script
        self.tls_failures = 0
        self._tls = None
        if tls:
            ca = test_ca() if tls is True else tls
            self._tls = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            self._tls.load_cert_chain(ca.cert_file, ca.key_file)
        self.lock = threading.Condition()
        self.stopping = threading.Event()
        self.accepted = 0
        self.accept_times = []
        self.client_frames = []
        self.close_codes = []
        self.tunnels = []
        self.proxy_auths = []
        self._socks = []
        self._threads = []
        self._listener = socket.socket()
        self._listener.bind((LOOPBACK, 0))
        self._listener.listen(16)
        self._listener.settimeout(0.05)
        self.port = self._listener.getsockname()[1]
        self._acceptor = threading.Thread(target=self._accept_loop, name="wsraw-accept", daemon=True)
        self._acceptor.start()

    def url(self, path="/tw-stock/ws", scheme="ws"):
        """The address of the peer (with scheme "wss" a client starts TLS, which only a peer made with
        `tls=True` answers)."""
        return "%s://%s:%d%s" % (scheme, LOOPBACK, self.port, path)

    def _accept_loop(self):
        while not self.stopping.is_set():
            try:
                sock, _ = self._listener.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            sock.settimeout(None)
            with self.lock:
                self.accepted += 1
                self.accept_times.append(time.monotonic())
                self._socks.append(sock)
                self.lock.notify_all()
            thread = threading.Thread(target=self._serve, args=(sock,), name="wsraw-conn", daemon=True)
            self._threads.append(thread)
            thread.start()

    def _serve(self, sock):
        try:
            if self._tls is not None:
                sock.settimeout(5)
                try:
                    wrapped = self._tls.wrap_socket(sock, server_side=True)
                except (ssl.SSLError, OSError):
                    with self.lock:
                        self.tls_failures += 1
                        self.lock.notify_all()
                    raise
                with self.lock:     # the socket `close` shuts down
                    self._socks[self._socks.index(sock)] = sock = wrapped
                sock.settimeout(None)
            self.script(RawWsConn(self, sock))
        except (EOFError, OSError):
            pass
        finally:
            try:
                sock.close()
            except OSError:
                pass

    def wait(self, predicate, timeout=5.0):
        """Wait until predicate(self) is true; AssertionError on time-out."""
        wait_for(self.lock, lambda: predicate(self), timeout,
                 lambda: "wsraw: condition not met in %.1f s (accepted %d, frames %r)"
                 % (timeout, self.accepted, self.client_frames[-5:]))

    def close(self):
        self.stopping.set()
        self._acceptor.join(5)
        self._listener.close()
        with self.lock:
            socks = list(self._socks)
        shut_all(socks)
        for thread in self._threads:
            thread.join(5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
