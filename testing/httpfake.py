"""Loopback HTTP and HTTPS fake server for tests.

    fake = FakeServer(tls=True)          # listens on 127.0.0.1, random port
    fake.route("GET", "/api/x", json={"Title": [...], "Data": [...]})
    fake.route("HEAD", "/file", headers={"Content-Length": "3"})
    fake.route("GET", "/slow", handler=lambda req: (200, {}, b"..."))
    requests.get(fake.url + "/api/x", verify=fake.ca_file)
    fake.requests[-1].method / .path / .query / .headers / .body / .json()
    fake.reset()                         # forget routes and requests
    fake.close()

Routes match on method and path (the query string is not part of the match,
it is recorded).  A route may be given a list of responses, used in turn
(the last one repeats).  An unmatched request gets 404.  A response with
cut=True announces its full length but closes the connection half way.

Hostile peers for the bounds of the clients:
    fake.route("GET", "/drip", body=b"x" * 100, drip=0.5)   # one byte every 0.5 s
    fake.route("GET", "/slow", body=b"x" * 6000, drip=0.05, drip_bytes=300)   # 300 bytes every 0.05 s
    fake.route("GET", "/endless", endless=True)             # body without end
    fake.redirect("POST", "/login", other.url + "/login", status=307)
"""
import json as _json
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

from .tlsca import test_ca

LOOPBACK = "127.0.0.1"


class Recorded:
    def __init__(self, method, raw_path, headers, body):
        parts = urlsplit(raw_path)
        self.method = method
        self.raw_path = raw_path
        self.path = parts.path
        self.query_string = parts.query
        self.query = {k: v if len(v) > 1 else v[0] for k, v in parse_qs(parts.query, keep_blank_values=True).items()}
        self.headers = headers
        self.body = body

    def json(self):
        return _json.loads(self.body.decode("utf-8"))

    def __repr__(self):
        return "<%s %s>" % (self.method, self.raw_path)


class Response:
    def __init__(self, status=200, body=b"", headers=None, json=None, cut=False, delay=0.0, *, drip=0.0,
                 drip_bytes=1, endless=False):
        if json is not None:
            body = _json.dumps(json, ensure_ascii=False).encode("utf-8")
            headers = dict(headers or {})
            headers.setdefault("Content-Type", "application/json; charset=utf-8")
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.status = status
        self.body = body
        self.headers = dict(headers or {})
        self.cut = cut
        self.delay = delay
        # drip: seconds between the body's pieces of drip_bytes bytes;
        # endless: the body never ends (no length, written until the client leaves)
        self.drip = drip
        self.drip_bytes = max(1, int(drip_bytes))
        self.endless = endless


class _Server(ThreadingHTTPServer):
    """Serves each connection on its own thread and keeps count of them, so
    that close() can end the open connections and wait for their threads:
    no answer is still being written (or reported) once the fake is closed."""
    daemon_threads = True

    def __init__(self, *args):
        super().__init__(*args)
        self._open = set()
        self._idle = threading.Condition()
        self.closing = threading.Event()

    def process_request(self, request, client_address):
        with self._idle:
            self._open.add(request)
        super().process_request(request, client_address)

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            with self._idle:
                self._open.discard(request)
                self._idle.notify_all()

    def handle_error(self, request, client_address):
        # A client that hangs up before the whole answer is written (it read a
        # refusal's status and left, or gave up waiting) is routine here.
        if isinstance(sys.exc_info()[1], (ConnectionError, ssl.SSLError, socket.timeout)):
            return
        super().handle_error(request, client_address)

    def end_connections(self, timeout=5.0):
        self.closing.set()
        with self._idle:
            for conn in self._open:
                try:
                    # the plain socket's shutdown: the TLS layer stays as the serving thread has it
                    socket.socket.shutdown(conn, socket.SHUT_RDWR)
                except OSError:
                    pass
            self._idle.wait_for(lambda: not self._open, timeout)


class FakeServer:
    def __init__(self, tls=False):
        self.tls = tls
        self.requests = []
        self._routes = {}
        self._closing = False
        self._lock = threading.Lock()
        fake = self

        class Handler(BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _serve(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length) if length else b""
                req = Recorded(self.command, self.path, {k: v for k, v in self.headers.items()}, body)
                with fake._lock:
                    fake.requests.append(req)
                resp = fake._answer(req)
                if resp.delay and fake._httpd.closing.wait(resp.delay):
                    self.close_connection = True
                    return
                self.send_response(resp.status)
                headers = dict(resp.headers)
                if resp.endless:
                    self._serve_endless(resp, headers)
                    return
                if "Content-Length" not in headers:
                    headers["Content-Length"] = str(len(resp.body))
                for k, v in headers.items():
                    self.send_header(k, v)
                if resp.cut:
                    self.send_header("Connection", "close")
                self.end_headers()
                if self.command == "HEAD":
                    return
                if resp.cut:
                    self.wfile.write(resp.body[: max(1, len(resp.body) // 2)])
                    self.wfile.flush()
                    self.close_connection = True
                    return
                if resp.drip:
                    self._drip(resp)
                    return
                self.wfile.write(resp.body)

            def _drip(self, resp):
                try:
                    for i in range(0, len(resp.body), resp.drip_bytes):
                        self.wfile.write(resp.body[i:i + resp.drip_bytes])
                        self.wfile.flush()
                        time.sleep(resp.drip)
                except OSError:
                    self.close_connection = True

            def _serve_endless(self, resp, headers):
                headers.pop("Content-Length", None)
                for k, v in headers.items():
                    self.send_header(k, v)
                self.send_header("Connection", "close")
                self.end_headers()
                self.close_connection = True
                if self.command == "HEAD":
                    return
                block = resp.body or b"0" * 65536
                try:
                    while not fake._closing:
                        self.wfile.write(block)
                        if resp.drip:
                            time.sleep(resp.drip)
                except OSError:
                    pass

            do_GET = do_POST = do_HEAD = do_PUT = do_DELETE = _serve

        self._httpd = _Server((LOOPBACK, 0), Handler)
        if tls:
            ca = test_ca()
            ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            ctx.load_cert_chain(ca.cert_file, ca.key_file)
            self._httpd.socket = ctx.wrap_socket(self._httpd.socket, server_side=True)
            self.ca_file = ca.ca_file
        else:
            self.ca_file = None
        self.port = self._httpd.server_address[1]
        self.url = "%s://%s:%d" % ("https" if tls else "http", LOOPBACK, self.port)
        self._thread = threading.Thread(target=self._httpd.serve_forever, kwargs={"poll_interval": 0.05},
                                        name="httpfake", daemon=True)
        self._thread.start()

    def route(self, method, path, status=200, body=b"", headers=None, json=None, cut=False, delay=0.0,
              handler=None, responses=None, *, drip=0.0, drip_bytes=1, endless=False):
        """Script the answer to METHOD PATH.

        handler(req) -> (status, headers, body) or Response; responses: a list of
        Response objects used in turn."""
        if handler is not None:
            entry = ("handler", handler)
        elif responses is not None:
            entry = ("list", list(responses))
        else:
            entry = ("list", [Response(status, body, headers, json, cut, delay, drip=drip, drip_bytes=drip_bytes,
                                       endless=endless)])
        with self._lock:
            self._routes[(method.upper(), path)] = entry
        return self

    def _answer(self, req):
        with self._lock:
            entry = self._routes.get((req.method, req.path))
            if entry is None:
                return Response(404, b"not found")
            kind, value = entry
            if kind == "list":
                return value.pop(0) if len(value) > 1 else value[0]
        out = value(req)
        if isinstance(out, Response):
            return out
        status, headers, body = out
        return Response(status, body, headers)

    def redirect(self, method, path, location, status=302):
        """Answer METHOD PATH with a redirect to `location` (a full URL or a path)."""
        return self.route(method, path, status=status, headers={"Location": location})

    def reset(self):
        """Forget every route and every recorded request (to reuse one fake across tests)."""
        with self._lock:
            self._routes.clear()
            self.requests.clear()

    def find(self, method=None, path=None):
        with self._lock:
            return [r for r in self.requests
                    if (method is None or r.method == method) and (path is None or r.path == path)]

    def close(self):
        self._closing = True
        self._httpd.shutdown()
        self._httpd.server_close()
        self._httpd.end_connections()
        self._thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
