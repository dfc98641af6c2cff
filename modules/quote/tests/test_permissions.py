"""fetch_permissions against the loopback HTTPS fake of the market-data service."""
import socket

import pytest

from testing.httpfake import Response
from testing.leakcheck import BROKEN_TOKENS
from testing.loopback import file_https_fake, trust_ca  # noqa: F401

PATH = "/api/permission/list"
OLD = [{"path": "/topic/stock0.2330"}, {"path": "/topic/futures.{symbol}", "level": 1}]


class Endpoints:
    def __init__(self, rest):
        self.TW_STOCK_REST = rest


class Session:
    def __init__(self, token="tok-perm", app_id="app-9"):
        self.token = token
        self.appId = app_id


@pytest.fixture
def perm_svc(q, file_https_fake, monkeypatch):
    """The HTTPS fake as the Taiwan stock REST base; the permission tables are
    restored after the test."""
    file_https_fake.reset()
    trust_ca(file_https_fake, monkeypatch)
    monkeypatch.setattr(q, "KIV_URL", Endpoints(file_https_fake.url + "/rest"))
    saved = (set(q.PERMISSION_EXACT_PATHS), list(q.PERMISSION_WILDCARDS))
    yield file_https_fake
    q.PERMISSION_EXACT_PATHS.clear()
    q.PERMISSION_EXACT_PATHS.update(saved[0])
    q.PERMISSION_WILDCARDS[:] = saved[1]


@pytest.fixture
def loaded(q, perm_svc, md_log):
    """Tables filled by a good fetch of OLD; the requests and lines are then forgotten."""
    perm_svc.route("POST", "/rest" + PATH, json=OLD)
    q.fetch_permissions("Websocket", Session())
    assert tables(q) == OLD_TABLES
    perm_svc.reset()
    return perm_svc


def tables(q):
    return set(q.PERMISSION_EXACT_PATHS), list(q.PERMISSION_WILDCARDS)


OLD_TABLES = ({"/topic/stock0.2330"}, [("/topic/futures.", "", OLD[1])])


def warning(q, detail):
    return "StatusCode: " + q.QuotationCode.QUOTE_STATICDATA_FETCH_PARSE_EXCEPTION.value + ", Detail: " + detail


def test_good_reply_fills_both_tables(q, perm_svc, md_log):
    reply = [{"path": "/topic/stock0.2330"}, {"path": "/topic/stock0.2330"},
             {"path": "/topic/quote.{s}", "x": 1}, {"path": "{s}.Odd"}, {"path": "/topic/best5.{s}"},
             {"path": "/a/{x}/b/{y}/c"}, {"path": "/b}x{y}z}w"}, {"path": "/topic/only{open"},
             {"path": "/topic/only}close"}, {"path": "/topic/quote.{s}", "x": 1}]
    perm_svc.route("POST", "/rest" + PATH, json=reply)
    assert q.fetch_permissions("Websocket", Session()) is None
    exact, wild = tables(q)
    assert exact == {"/topic/stock0.2330", "/topic/only{open", "/topic/only}close"}
    assert [w[:2] for w in wild] == [("/topic/quote.", ""), ("", ".Odd"), ("/topic/best5.", ""),
                                     ("/a/", "/b/{y"), ("/b}x", "x{y"), ("/topic/quote.", "")]
    assert wild[0][2] == {"path": "/topic/quote.{s}", "x": 1}
    req, = perm_svc.requests
    assert req.method == "POST" and req.path == "/rest" + PATH and req.body == b""
    assert req.query_string == "appId=app-9&type=Websocket"
    assert req.headers["Content-Type"] == "application/json"
    assert req.headers["Authorization"] == "Bearer tok-perm"
    assert md_log() == []


def test_wildcards_can_be_left_out(q, perm_svc):
    perm_svc.route("POST", "/rest" + PATH, json=[{"path": "/topic/quote.{s}"}, {"path": "/topic/stock0.2330"}])
    q.fetch_permissions("Websocket", Session(), True, False)
    assert tables(q) == ({"/topic/stock0.2330"}, [])


def test_empty_reply_empties_the_tables(q, loaded, md_log):
    loaded.route("POST", "/rest" + PATH, json=[])
    q.fetch_permissions("Websocket", Session())
    assert tables(q) == (set(), [])
    assert md_log() == []


def test_empty_token_still_sends_the_request(q, perm_svc):
    perm_svc.route("POST", "/rest" + PATH, json=[])
    q.fetch_permissions("Websocket", Session(token=""))
    raw = perm_svc.requests[0].headers["Authorization"]
    assert raw.strip() == "Bearer"


REQUEST_ERROR = "Permission fetch failed due to a request error: "
SMALL = {"PERMISSION_MAX_BYTES": 1000}
QUICK = {"PERMISSION_TIMEOUT": 0.5}


@pytest.mark.parametrize("response, settings, detail, inside", [
    (Response(401, b"", {"Content-Type": "text/plain"}), {}, REQUEST_ERROR + "401 Unauthorized", ""),
    (Response(503, b"busy"), {}, REQUEST_ERROR + "503 Service Unavailable", ""),
    (Response(302, b"", {"Location": "https://127.0.0.1:9/elsewhere"}), {}, REQUEST_ERROR + "302 Found", ""),
    (Response(200, b"<html>not json</html>"), {}, "Permission fetch failed: invalid JSON response: ", ""),
    (Response(200, json={"path": "/topic/stock0.2330"}), {}, "Unexpected response format: expected a list.", ""),
    (Response(200, b"[" + b",".join([b'{"path":"/topic/stock0.2330"}'] * 100) + b"]"), SMALL,
     REQUEST_ERROR + "the reply from", "larger than the limit of 1000 bytes"),            # length announced
    (Response(200, endless=True), SMALL,
     REQUEST_ERROR + "the reply from", "larger than the limit of 1000 bytes"),            # no length, no end
    (Response(200, json=[], delay=1.0), QUICK, REQUEST_ERROR + "no complete reply from", ""),
    (Response(200, b"[]" * 20, drip=0.1), QUICK, REQUEST_ERROR + "no complete reply from", ""),   # dripping peer
])
def test_failed_refresh_keeps_the_previous_tables(q, loaded, md_log, monkeypatch, response, settings, detail,
                                                  inside):
    for name, value in settings.items():
        monkeypatch.setattr(q, name, value)
    loaded.route("POST", "/rest" + PATH, responses=[response])
    assert q.fetch_permissions("Websocket", Session()) is None
    assert tables(q) == OLD_TABLES
    lines = md_log()
    assert len(lines) == 1 and lines[0].startswith(warning(q, detail)) and inside in lines[0]
    assert len(loaded.requests) == 1                # a redirect is not followed
    assert "tok-perm" not in lines[0]


def test_refused_connection(q, loaded, md_log, monkeypatch):
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        port = s.getsockname()[1]
    monkeypatch.setattr(q, "KIV_URL", Endpoints("https://127.0.0.1:%d" % port))
    q.fetch_permissions("Websocket", Session())
    assert tables(q) == OLD_TABLES
    line, = md_log()
    assert line.startswith(warning(q, "Permission fetch failed due to a request error: "))
    assert "Connection refused" in line or "Failed to establish" in line


@pytest.mark.parametrize("token", BROKEN_TOKENS)
def test_token_with_line_break_is_not_sent(q, loaded, md_log, token):
    q.fetch_permissions("Websocket", Session(token=token))
    assert loaded.requests == [] and tables(q) == OLD_TABLES
    line, = md_log()
    assert line == warning(q, "Permission fetch failed due to a request error: "
                              "the token holds characters that cannot be sent in a header")


@pytest.mark.parametrize("reply, error", [
    ([{"path": "/topic/stock0.1101"}, {"name": "no path"}], KeyError),
    ([{"path": "/topic/stock0.1101"}, "/topic/stock0.2317"], TypeError),
    ([{"path": 5}], TypeError),
])
def test_malformed_element_reaches_the_caller_and_keeps_the_tables(q, loaded, reply, error):
    loaded.route("POST", "/rest" + PATH, json=reply)
    with pytest.raises(error):
        q.fetch_permissions("Websocket", Session())
    assert tables(q) == OLD_TABLES


class Text(str):
    pass


@pytest.mark.parametrize("perm_type, got", [(None, "NoneType"), (Text("Websocket"), "Text"), (b"Websocket", "bytes")])
def test_perm_type_must_be_exactly_text(q, loaded, perm_type, got):
    with pytest.raises(TypeError) as err:
        q.fetch_permissions(perm_type, Session())
    assert str(err.value) == "Argument 'perm_type' has incorrect type (expected str, got %s)" % got
    assert loaded.requests == [] and tables(q) == OLD_TABLES


def test_before_any_api_object(q, loaded, monkeypatch):
    monkeypatch.setattr(q, "KIV_URL", None)
    with pytest.raises(AttributeError):
        q.fetch_permissions("Websocket", Session())
    assert tables(q) == OLD_TABLES


def test_argument_counts(q):
    with pytest.raises(TypeError):
        q.fetch_permissions("Websocket")
    with pytest.raises(TypeError):
        q.fetch_permissions("Websocket", Session(), True, True, 5)
    with pytest.raises(TypeError):
        q.fetch_permissions("Websocket", Session(), verify=True)


def test_fetched_tables_decide_subscriptions(q, perm_svc):
    perm_svc.route("POST", "/rest" + PATH, json=[{"path": "/topic/stock0.2330"}, {"path": "/topic/futures.{s}"}])
    q.fetch_permissions("Websocket", Session())
    assert q.is_symbol_allowed(q.QuoteData.MarketType.TWStock, "2330")
    assert not q.is_symbol_allowed(q.QuoteData.MarketType.TWStock, "2317")
    assert q.is_symbol_allowed(q.QuoteData.MarketType.TWFuture, "TXFA4")
