"""The bounded HTTP exchange shared by the modules (overall deadline, size
cap, redirect policy), driven through each module that includes it against
hostile loopback peers."""
import gzip
import importlib
import os
import re
import socket
import threading
import time

import pytest
import requests

from testing.httpfake import FakeServer
from testing.loopback import trust_ca
from testing.slowresolver import slow_resolver  # noqa: F401 (fixture)
from testing import tlsca
from testing.wsraw import RawWsPeer

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
INCLUDE = re.compile(r'^\s*include\s+"([^"]+)"', re.M)


def _kit_modules():
    """Source name -> dotted name in the kit, as the kit build names them."""
    from tools import build_kit     # the repository root is on sys.path (root conftest.py)
    return build_kit.MODULES


def _includes(source, folders, seen):
    """Every file `source` includes, directly or through another include,
    looked up in `folders` as the build looks them up."""
    with open(source, encoding="utf-8") as fh:
        names = INCLUDE.findall(fh.read())
    for name in names:
        for folder in folders:
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                if path not in seen:
                    seen.add(path)
                    _includes(path, folders, seen)
                break
        else:
            raise AssertionError("%s includes %s, found in none of %s" % (source, name, folders))
    return seen


def modules_including(name):
    """The dotted names of the kit's modules whose source includes `name`."""
    common = os.path.join(ROOT, "modules", "common")
    found = []
    for source_name, dotted in sorted(_kit_modules().items()):
        folder = os.path.join(ROOT, "modules", source_name)
        included = _includes(os.path.join(folder, source_name + ".pyx"), [common, folder], set())
        if os.path.join(common, name) in included:
            found.append(dotted)
    return found


# Every module that carries a copy of the include.
MODULES = modules_including("boundedhttp.pxi")
# The overall deadline of the exchanges that are meant to run out of time.
DEADLINE_S = 0.5


def test_the_include_is_found_in_the_modules_known_to_carry_it():
    # a reader of the include lines that finds nothing would test nothing
    assert {"tarsel.dorv.download", "tarsel.quote", "tarsel.url"} <= set(MODULES)


@pytest.fixture(params=MODULES)
def mod(request):
    return importlib.import_module(request.param)


@pytest.fixture
def tls(https_fake, monkeypatch):
    return trust_ca(https_fake, monkeypatch)


def test_reply_read_whole_within_limits(mod, tls):
    tls.route("POST", "/x", json={"a": [1, 2]})
    r = mod._http_request("POST", tls.url + "/x?q=1", 5, json={"k": "v"}, headers={"H": "1"})
    assert r.status_code == 200 and r.json() == {"a": [1, 2]}
    req = tls.requests[-1]
    assert req.json() == {"k": "v"} and req.headers["H"] == "1" and req.query == {"q": "1"}


@pytest.mark.parametrize("route", [
    dict(body=b"x" * 200, drip=0.1),               # a byte at a time, each well within a read time-out
    dict(endless=True, body=b"y", drip=0.05),      # a slow body that never ends
    dict(body=b"z", delay=3),                      # the head arrives late
])
def test_whole_exchange_ends_at_its_deadline(mod, tls, route):
    tls.route("GET", "/slow", **route)
    start = time.monotonic()
    with pytest.raises(mod.HTTPDeadlineError) as info:
        mod._http_request("GET", tls.url + "/slow", DEADLINE_S)
    assert time.monotonic() - start < 2.5
    assert isinstance(info.value, requests.exceptions.Timeout)
    assert "within %g s" % DEADLINE_S in str(info.value) and "/slow" not in str(info.value)


def test_streamed_download_also_ends_at_its_deadline(mod, http_fake):
    http_fake.route("GET", "/f", body=b"x" * 100, drip=0.1)
    got = []
    start = time.monotonic()
    with pytest.raises(mod.HTTPDeadlineError):
        with mod._http_stream("GET", http_fake.url + "/f", DEADLINE_S) as ex:
            for chunk in ex.chunks(1):
                got.append(chunk)
    assert time.monotonic() - start < 2.5
    assert 0 < len(got) < 100


@pytest.mark.parametrize("route,settings", [
    (dict(endless=True), {"http_max_reply_bytes": 100000}),
    (dict(body=b"x" * 5000), {"http_max_reply_bytes": 4096}),                  # refused on its length
    (dict(body=gzip.compress(b"0" * 400000), headers={"Content-Encoding": "gzip"}),
     {"http_max_reply_bytes": 100000}),                                        # counted after decoding
])
def test_reply_past_the_size_limit_is_refused(mod, tls, kit_settings, route, settings):
    kit_settings(**settings)
    tls.route("GET", "/big", **route)
    with pytest.raises(mod.ReplyTooLargeError) as info:
        mod._http_request("GET", tls.url + "/big", 5)
    assert "%d bytes" % settings["http_max_reply_bytes"] in str(info.value)


def test_download_limit_stops_the_stream(mod, http_fake, kit_settings):
    kit_settings(http_max_download_bytes=300000)
    http_fake.route("GET", "/f", endless=True)
    received = 0
    with pytest.raises(mod.ReplyTooLargeError):
        with mod._http_stream("GET", http_fake.url + "/f", 5) as ex:
            for chunk in ex.chunks():
                received += len(chunk)
    assert received <= 300000


def test_credential_request_never_follows_a_redirect(mod, tls, http_fake):
    http_fake.route("POST", "/login", json={"token": "stolen"})
    tls.redirect("POST", "/login", http_fake.url + "/login", status=307)
    r = mod._http_request("POST", tls.url + "/login", 5, json={"pwd": "secret"})
    assert r.status_code == 307
    assert http_fake.requests == []


@pytest.mark.parametrize("where", [
    lambda tls, plain, other: plain.url + "/f",                 # https to http
    lambda tls, plain, other: other.url + "/f",                 # another port
    lambda tls, plain, other: "https://localhost:%d/f" % tls.port,  # another host name
    lambda tls, plain, other: "ftp://127.0.0.1/f",
])
def test_download_refuses_a_redirect_off_its_origin(mod, tls, http_fake, where):
    with FakeServer(tls=True) as other:
        target = where(tls, http_fake, other)
        tls.redirect("GET", "/f", target, status=302)
        with pytest.raises(mod.RedirectRefusedError) as info:
            with mod._http_stream("GET", tls.url + "/f", 5, redirects=mod._BH_SAME_ORIGIN):
                pass
        assert "refused a redirect" in str(info.value)
        assert other.requests == [] and http_fake.requests == []


def test_download_follows_a_redirect_on_its_origin(mod, tls):
    tls.redirect("GET", "/old", "/new?x=1", status=301)
    tls.route("GET", "/new", body=b"data")
    with mod._http_stream("GET", tls.url + "/old", 5, redirects=mod._BH_SAME_ORIGIN) as ex:
        assert ex.response.status_code == 200 and b"".join(ex.chunks()) == b"data"
    assert [r.raw_path for r in tls.requests] == ["/old", "/new?x=1"]


def test_redirect_loop_is_cut(mod, tls):
    tls.redirect("GET", "/a", "/b")
    tls.redirect("GET", "/b", "/a")
    with pytest.raises(mod.RedirectRefusedError):
        mod._http_request("GET", tls.url + "/a", 5, redirects=mod._BH_SAME_ORIGIN)
    assert len(tls.requests) == 11


def test_concurrent_exchanges_keep_their_own_deadlines(mod, http_fake):
    """The watchdog of a slow exchange never cuts another thread's exchange."""
    http_fake.route("GET", "/slow", body=b"x" * 100, drip=0.1)
    http_fake.route("GET", "/fast", body=b"ok", delay=0.15)     # six of them outlast the slow one's deadline
    results = {}

    def fast():
        results["fast"] = [mod._http_request("GET", http_fake.url + "/fast", 5).content for _ in range(6)]

    t = threading.Thread(target=fast)
    t.start()
    with pytest.raises(mod.HTTPDeadlineError):
        mod._http_request("GET", http_fake.url + "/slow", DEADLINE_S)
    t.join()
    assert results["fast"] == [b"ok"] * 6


@pytest.fixture
def stalled_port():
    """A loopback port whose TCP connects stay under way: its listener's
    accept queue is full, so the kernel drops every further SYN."""
    server = socket.socket()
    server.bind(("127.0.0.1", 0))
    server.listen(0)
    where = server.getsockname()
    fillers = []
    for _ in range(4):
        filler = socket.socket()
        filler.setblocking(False)
        filler.connect_ex(where)
        fillers.append(filler)
    probe = socket.socket()
    probe.settimeout(0.3)
    try:
        with pytest.raises(socket.timeout):     # the fixture holds what it promises
            probe.connect(where)
    finally:
        probe.close()
    yield where[1]
    for sock in fillers + [server]:
        sock.close()


def _in_thread(call):
    """Runs call() on a thread of its own: (thread, result list)."""
    result = []

    def run():
        start = time.monotonic()
        try:
            call()
            result.append(("returned", time.monotonic() - start))
        except BaseException as exc:    # handed to the test
            result.append((exc, time.monotonic() - start))
    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    return thread, result


@pytest.mark.parametrize("stall", ["tcp connect", "name resolution"])
def test_an_ending_ends_an_opening_under_way(mod, stalled_port, slow_resolver, stall):
    """A connect still waiting for the server's SYN-ACK, or for the resolver,
    ends at `end()`, not at the deadline or the connect time-out."""
    host = "127.0.0.1" if stall == "tcp connect" else slow_resolver.name
    ending = mod._BHEnding()

    def request():
        with mod._http_ended_by(ending):
            mod._http_request("POST", "http://%s:%d/logon" % (host, stalled_port), 10, json={})
    thread, result = _in_thread(request)
    if stall == "name resolution":
        slow_resolver.wait_asked()
    time.sleep(0.2)
    ended = time.monotonic()
    ending.end()
    thread.join(3)
    assert not thread.is_alive() and isinstance(result[0][0], mod.HTTPEndedError)
    assert time.monotonic() - ended < 0.5


def test_name_resolution_counts_against_the_deadline(mod, slow_resolver):
    """A resolver that hangs holds no exchange past its deadline, and two
    exchanges waiting for one name share one resolution."""
    url = "https://%s/x" % slow_resolver.name
    calls = [_in_thread(lambda: mod._http_request("GET", url, DEADLINE_S)) for _ in range(2)]
    for thread, result in calls:
        thread.join(3)
        assert not thread.is_alive()
        error, took = result[0]
        assert isinstance(error, mod.HTTPDeadlineError) and took < DEADLINE_S + 0.5
    assert slow_resolver.asked == 1


def test_an_unanswered_connect_ends_at_the_deadline(mod, stalled_port):
    start = time.monotonic()
    with pytest.raises(mod.HTTPDeadlineError):
        mod._http_request("GET", "http://127.0.0.1:%d/x" % stalled_port, DEADLINE_S)
    assert time.monotonic() - start < DEADLINE_S + 0.5


def test_each_address_of_a_host_has_its_own_connect_time_out(mod, stalled_port, http_fake, monkeypatch):
    """A host whose first address never answers is reached on the next one:
    the connect time-out (`idle`) runs anew for each address."""
    http_fake.route("GET", "/x", body=b"ok")
    name = "two-homes.invalid"
    real = socket.getaddrinfo

    def getaddrinfo(host, port, *args, **kwargs):
        if host != name:
            return real(host, port, *args, **kwargs)
        return [(socket.AF_INET, socket.SOCK_STREAM, 6, "", ("127.0.0.1", p)) for p in (stalled_port, http_fake.port)]
    monkeypatch.setattr(socket, "getaddrinfo", getaddrinfo)
    with mod._http_stream("GET", "http://%s:%d/x" % (name, http_fake.port), 5, idle=0.5) as ex:
        assert ex.read() == b"ok"


def test_the_first_reason_to_end_an_exchange_stands(mod):
    """An exchange ended, whose deadline then passes, was ended (and is not
    reported as a service that did not answer in time)."""
    guard = mod._BHGuard(0.05)
    try:
        guard._fire("ended")
        time.sleep(0.2)                 # the watchdog's deadline passes
        assert guard.reason == "ended"
    finally:
        guard.finish()


# The request functions of the table clients, each through its module's copy.
TABLE_CLIENTS = {
    "quenlit": ("tarsel.twdata._quenlit",
                lambda m, url, timeout: m._fetch_json(url, {}, timeout=timeout),
                lambda m, url: m._fetch_df_post(url, {}, {})),
    "pardrix": ("tarsel.usdata._pardrix",
                lambda m, url, timeout: m.api_get(url, {}, timeout),
                lambda m, url: m.api_post(url, {}, {})),
}


@pytest.mark.parametrize("client", sorted(TABLE_CLIENTS))
def test_table_clients_are_bounded_in_time_and_size(http_fake, kit_settings, client):
    name, get, post = TABLE_CLIENTS[client]
    m = importlib.import_module(name)
    http_fake.route("GET", "/drip", body=b"[" + b" " * 200 + b"]", drip=0.05)
    start = time.monotonic()
    with pytest.raises(requests.exceptions.Timeout):
        get(m, http_fake.url + "/drip", 1)
    assert time.monotonic() - start < 2.5
    kit_settings(http_max_reply_bytes=100000)
    http_fake.route("POST", "/endless", endless=True)
    with pytest.raises(requests.RequestException) as info:
        post(m, http_fake.url + "/endless")
    assert "larger than the limit of 100000 bytes" in str(info.value)


# ---- proxies

PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "no_proxy")


@pytest.fixture
def proxy_env(monkeypatch):
    """proxy_env(name, value): that variable alone names a proxy (requests has no socks support)."""
    monkeypatch.setattr(requests.adapters, "SOCKSProxyManager", _no_socks_support)

    def apply(name, value):
        for var in PROXY_VARIABLES:
            monkeypatch.delenv(var, raising=False)
            monkeypatch.delenv(var.upper(), raising=False)
        monkeypatch.setenv(name, value)
    return apply


def _no_socks_support(*args, **kwargs):
    """What requests has in place of its socks support when PySocks is not installed."""
    raise requests.exceptions.InvalidSchema("Missing dependencies for SOCKS support.")


@pytest.mark.parametrize("name, value, tls, auth", [
    ("http_proxy", "https://127.0.0.1:%d", True, None),             # TLS to the proxy
    ("HTTP_PROXY", "user:pw@127.0.0.1:%d", False, "Basic dXNlcjpwdw=="),   # no scheme: http://
])
def test_a_proxy_requests_speaks_carries_the_exchange(mod, proxy_env, monkeypatch, name, value, tls, auth):
    with RawWsPeer(lambda conn: conn.forward(), tls=tls) as proxy:
        proxy_env(name, value % proxy.port)
        monkeypatch.setenv("REQUESTS_CA_BUNDLE", tlsca.test_ca().ca_file)
        r = mod._http_request("GET", "http://quotes.invalid:8080/api/x", 5)     # resolved by the proxy only
        assert (r.status_code, r.content) == (200, b"{}")
        assert proxy.tunnels == ["GET http://quotes.invalid:8080/api/x HTTP/1.1"] and proxy.tls_failures == 0
        assert proxy.proxy_auths == [auth]


def test_an_https_proxy_tunnels_an_https_exchange_in_its_own_tls(mod, proxy_env, tls):
    tls.route("GET", "/x", json={"through": "tunnel"})

    def tunnel(conn):
        conn.tunnel()
        conn.relay("127.0.0.1", tls.port)
    with RawWsPeer(tunnel, tls=True) as proxy:
        proxy_env("https_proxy", "https://127.0.0.1:%d" % proxy.port)
        r = mod._http_request("GET", tls.url + "/x", 5)
        assert r.json() == {"through": "tunnel"}
        # (the HTTP version of the CONNECT line is the interpreter's http.client's)
        assert [t.rsplit(" ", 1)[0] for t in proxy.tunnels] == ["CONNECT 127.0.0.1:%d" % tls.port]
        assert proxy.tls_failures == 0


@pytest.mark.parametrize("name, value, url, scheme", [
    ("HTTPS_PROXY", "socks5://127.0.0.1:%d", "https://quotes.invalid/x", "socks5"),
    ("all_proxy", "socks5h://trader:pr0xy-pw@127.0.0.1:%d", "http://quotes.invalid/x", "socks5h"),
    ("http_proxy", "ftp://127.0.0.1:%d", "http://quotes.invalid/x", "ftp"),
])
def test_a_proxy_of_a_scheme_not_spoken_is_refused_before_any_connection(mod, proxy_env, name, value, url,
                                                                          scheme):
    with RawWsPeer(lambda conn: conn.read_request()) as listener:
        proxy_env(name, value % listener.port)
        with pytest.raises(mod.ProxyRefusedError) as info:
            mod._http_request("GET", url, 5)
        text = str(info.value)
        assert text.startswith("%s names a %s:// proxy, which is not spoken to here" % (name, scheme)), text
        assert "pr0xy-pw" not in text and str(listener.port) not in text
        assert isinstance(info.value, requests.RequestException)
        assert listener.accepted == 0


@pytest.mark.parametrize("scheme", ["http", "https"])
def test_an_https_proxy_whose_certificate_is_not_trusted_is_refused(mod, proxy_env, tls, tmp_path, scheme):
    """Also for an http:// address, which requests alone would send to such a proxy unverified."""
    with RawWsPeer(lambda conn: conn.forward(), tls=tlsca.TestCA(str(tmp_path))) as proxy:
        proxy_env(scheme + "_proxy", "https://127.0.0.1:%d" % proxy.port)
        with pytest.raises(requests.exceptions.ProxyError, match="CERTIFICATE_VERIFY_FAILED"):
            mod._http_request("GET", "%s://127.0.0.1:%d/x" % (scheme, tls.port), 5)
        assert proxy.tunnels == [] and tls.requests == []
