"""Every path by which a server's text reaches what the process writes, fed
the secrets it holds in each of their spellings: loopback servers echo the
bearer token, the application secret and the proxy password back in every
field they can, and no piece of any of them is found in the log records (a
root handler at DEBUG, tracebacks included), the market-data record file or
what reaches fds 1 and 2.

PATHS holds one row per path, SPELLINGS one entry per spelling of a secret;
the test runs every pair.  WRITES holds every other place where a compiled
module writes to stdout or stderr, or logs through a logger of its own, each
fed the secrets as sent; and no module writes or logs past the one masked
path of safetext.pxi."""
import base64
import importlib
import json
import logging
import os
import re
import sys
import time
from urllib.parse import quote

import pytest

from testing.bv_channel import ChannelServer
from testing.bv_sso import CUSTOMER_ID, SSO_PASSWORD, UID, SessionStandIn, SignOnService, level_entry
from testing.configenc import TEST_CONFIG_KEY, write_config_enc
from testing.leakcheck import assert_no_piece
from testing.loopback import trust_ca
from testing.logrecords import Records
from testing.tablefiles import use_data_folder
from testing.wsraw import RawWsPeer

# Each secret holds characters that other spellings write otherwise (+ / =).
TOKEN = "kQ3v+T9x/Wm2Zp=L7rN4bY8c"
APP_SECRET = "AppSecret/hq7d+Zq7w9=tq1l"
PROXY_PASSWORD = "pr0xy+p/ss=w0rd"
SECRETS = (TOKEN, APP_SECRET, PROXY_PASSWORD)
PROXY = "http://trader:%s@127.0.0.1:9" % PROXY_PASSWORD.replace("+", "%2B").replace("/", "%2F").replace("=", "%3D")


# ---- spellings --------------------------------------------------------------
# spelling(secret) -> (the text a server echoes, the part of it no output may hold a piece of)

def as_sent(secret):
    return secret, secret


def base64_of(alphabet, before):
    """The secret inside Base64 data, `before` bytes after a group boundary:
    what must not be shown are the characters that encode its bytes alone."""
    encode = base64.b64encode if alphabet == "standard" else base64.urlsafe_b64encode

    def spell(secret):
        data = secret.encode("utf-8")
        text = encode(b"h" * before + data + b"tail").decode("ascii")
        first, last = -(-before // 3), (before + len(data)) // 3       # the groups wholly of the secret
        return text, text[4 * first:4 * last]
    return spell


SPELLINGS = {"as sent": as_sent}
SPELLINGS.update(("Base64 %s, %d byte(s) before" % (alphabet, before), base64_of(alphabet, before))
                 for alphabet in ("standard", "URL-safe") for before in range(3))


def _both(spell):
    return lambda secret: (spell(secret),) * 2


def _escaped(chars):
    """JSON's escape of each of `chars` in a secret (the others as they stand)."""
    return lambda secret: "".join("\\u%04x" % ord(ch) if ch in chars else ch for ch in secret)


SPELLINGS.update({
    "percent-encoded": _both(lambda secret: quote(secret, safe="")),
    "percent-encoded, lower-case hex": _both(
        lambda secret: re.sub("%[0-9A-F]{2}", lambda m: m.group().lower(), quote(secret, safe=""))),
    "JSON-escaped, \\/": _both(lambda secret: secret.replace("/", "\\/")),
    "JSON-escaped, \\uXXXX": _both(_escaped("+/=")),
})


def echo_of(spell):
    """What a server echoes: each secret spelled so, one after the other."""
    return " ".join(spell(secret)[0] for secret in SECRETS)


# ---- what the process wrote -------------------------------------------------

class _Stderr:
    """Standard error as it is when written to."""

    def write(self, text):
        return sys.stderr.write(text)

    def flush(self):
        sys.stderr.flush()


class Written:
    """Every record of every logger (the root's at DEBUG, and those of the
    kit's loggers that do not pass their records on), the record file and
    fds 1 and 2, while a row runs."""

    def __init__(self, tmp_path, monkeypatch, caplog, capfd):
        from tarsel.md_logger import set_file_logging
        # the download module's logger passes nothing on: its console handler writes where stderr is now
        monkeypatch.setattr(importlib.import_module("tarsel.dorv.download").handler, "stream", _Stderr())
        self._capfd = capfd
        self._caplog = caplog
        self._set_file_logging = set_file_logging
        caplog.set_level(logging.DEBUG)
        self.records = Records()
        self.records.setFormatter(logging.Formatter("%(name)s %(levelname)s %(message)s"))
        self._own = [logger for name, logger in logging.root.manager.loggerDict.items()
                     if name.startswith("tarsel") and isinstance(logger, logging.Logger) and not logger.propagate]
        for logger in self._own:
            logger.addHandler(self.records)
        monkeypatch.setenv("TARSEL_MD_LOG_DIR", str(tmp_path))
        self.record_file = set_file_logging(True)

    def close(self):
        self._set_file_logging(False)
        for logger in self._own:
            logger.removeHandler(self.records)

    def texts(self):
        """(what was logged, the record file, fd 1, fd 2)."""
        with open(self.record_file, encoding="utf-8") as fh:
            recorded = fh.read()
        shown = self._capfd.readouterr()
        logged = "\n".join([self._caplog.text] + [self.records.format(r) for r in self.records.records])
        return logged, recorded, shown.out, shown.err


@pytest.fixture
def written(tmp_path, monkeypatch, caplog, capfd):
    # the environment's proxy, with a password; the loopback peers are reached directly
    for name in ("http_proxy", "https_proxy"):
        monkeypatch.setenv(name, PROXY)
    monkeypatch.setenv("no_proxy", "127.0.0.1,localhost")
    out = Written(tmp_path, monkeypatch, caplog, capfd)
    yield out
    out.close()


def eventually(predicate, timeout=5.0):
    deadline = time.monotonic() + timeout
    while not predicate():
        assert time.monotonic() < deadline, "not within %g s" % timeout
        time.sleep(0.01)


# ---- the streaming client ---------------------------------------------------

SUB_ID = "qtTickv0.TWStock.2330"
TICK = {"exchange": "TWSE", "symbol": "2330", "match": "585.0,3,12000,580,09:01:02.123456",
        "dayHighLow": "590.0,578.5", "raiseFallRemarks": "0", "statusRemarks": 0}


class _Session:
    token = TOKEN


def _stream(script, line, written):
    """A streaming client of the quote module on a hand-written peer that
    runs `script(conn)`, until the record file holds `line`.  The session
    object registered its application secret when it read config.enc."""
    q = importlib.import_module("tarsel.quote")
    importlib.import_module("tarsel.url")._register_secret(APP_SECRET)
    with RawWsPeer(script) as peer:
        facade = q.BasicQuote()
        facade._market = q.QuoteData.MarketType.TWStock
        client = q.TWStockMarketDataClient(facade, peer.url(), _Session(), "api-1")
        client._reconnect_delays = (5.0,)
        try:
            client._subscribe_websocket("/topic/stock0.2330", SUB_ID)
            eventually(lambda: line in open(written.record_file, encoding="utf-8").read())
        finally:
            client.close()


def _after_subscribe(*frames, headers=b""):
    def script(conn):
        conn.handshake(headers=headers)
        conn.read_subscribe()
        for frame in frames:
            conn.send_text(json.dumps(frame))
        conn.hold()
    return script


def error_frame_message(echo, written, request):
    _stream(_after_subscribe({"type": "error", "id": SUB_ID, "message": "refused " + echo}),
            "server error: refused ", written)


def error_frame_id(echo, written, request):
    _stream(_after_subscribe({"type": "error", "id": SUB_ID + echo, "message": "refused"}),
            "server error: refused, sub_id=", written)


def unknown_id(echo, written, request):
    _stream(_after_subscribe({"type": "data", "id": "qtTickv0.TWStock." + echo, "data": TICK}),
            "id not subscribed dropped, sub_id=", written)


def handler_failure(echo, written, request):
    # the handler cannot read the price: its error quotes the field
    _stream(_after_subscribe({"type": "data", "id": SUB_ID, "data": dict(TICK, match=echo + ",3,12000,580,09:01")}),
            "failed for symbol 2330", written)


def extension_header(echo, written, request):
    _stream(_after_subscribe(headers=b"Sec-WebSocket-Extensions: x-" + echo.encode() + b"\r\n"),
            "accepted with an extension", written)


def refusal_401(echo, written, request):
    body = ("token refused: " + echo).encode()

    def script(conn):
        conn.read_request()
        conn.sock.sendall(b"HTTP/1.1 401 Unauthorized\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    _stream(script, "connection failed", written)


# ---- the second quote service's channel list ----------------------------------

def channel_list(echo, written, request):
    """BVQuote.connect on a channel list whose every field echoes the secrets:
    no channel can be tried.  The service's token and application secret are
    the module's own (registered where it learns them)."""
    tmp_path, monkeypatch = request.getfixturevalue("tmp_path"), request.getfixturevalue("monkeypatch")
    https_fake, kit_settings = request.getfixturevalue("https_fake"), request.getfixturevalue("kit_settings")
    bv = importlib.import_module("tarsel.bv.quote_brenvik")
    monkeypatch.setattr(bv, "_ENCRYPT_KEY_HEX", os.urandom(32).hex())
    trust_ca(https_fake, monkeypatch)
    sso = SignOnService(https_fake, app_secret=APP_SECRET)
    sso.issue_token = lambda: TOKEN
    folder = tmp_path / "kit" / "tarsel"
    (folder / "bv").mkdir(parents=True)
    kit_settings(config_key=TEST_CONFIG_KEY.decode("ascii"))
    monkeypatch.setattr(bv, "__file__", str(folder / "bv" / os.path.basename(bv.__file__)))
    write_config_enc(str(folder / "config.enc"), {"A": level_entry(sso.url, _bv_sso_appsecret=APP_SECRET)})
    with ChannelServer(bv._ENCRYPT_KEY_HEX, CUSTOMER_ID, UID, SSO_PASSWORD) as server:
        sso.channels.append({"channel_id": "ip " + echo, "ip": "x " + echo, "port": server.port, "online_amount": 0})
        sso.channels.append({"channel_id": "port " + echo, "ip": "127.0.0.1", "port": "p" + echo,
                             "online_amount": 1})
        quote = bv.BVQuote(auth=SessionStandIn(uid=UID, level="A"))
        try:
            assert quote.connect(1.0) is False
        finally:
            quote.stop()
        assert server.logons == []


# ---- download ---------------------------------------------------------------

def _download_module(request):
    """The download module with a data folder of the test's own, and the
    secrets registered as the session object registers them."""
    tmp_path, monkeypatch = request.getfixturevalue("tmp_path"), request.getfixturevalue("monkeypatch")
    dl = importlib.import_module("tarsel.dorv.download")
    use_data_folder(monkeypatch, dl, tmp_path / "mod")
    importlib.import_module("tarsel.url")._register_secret(APP_SECRET, TOKEN)
    return dl


def download(echo, written, request):
    """A data file whose GET is answered with a status line echoing the
    secrets: the module's logger reports the failed attempt, quoting the
    HTTP client's error."""
    dl = _download_module(request)

    def script(conn):
        while True:
            request = conn.read_request()
            if request.startswith(b"HEAD "):
                conn.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n")
            else:
                conn.sock.sendall(b"HTTP/1.1 200x " + echo.encode() + b"\r\n\r\n")
                return
    with RawWsPeer(script) as peer:
        with pytest.raises(Exception):
            dl.smart_download("list.json", url="http://127.0.0.1:%d/pkg/" % peer.port, retries=0)
    logged = [r.getMessage() for r in written.records.records]
    assert any("下載嘗試 1/1 失敗" in m for m in logged), logged


def unparsed_headers(echo, written, request):
    """A data file whose answer has a header block the HTTP client cannot
    parse, echoing the secrets: urllib3 warns with the unparsed data on its
    own logger."""
    dl = _download_module(request)

    def script(conn):
        while True:
            conn.read_request()
            conn.sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\nX-Echo: a\r\n" + echo.encode()
                              + b"\r\n\r\ndata")
    with RawWsPeer(script) as peer:
        try:
            dl.smart_download("list.json", url="http://127.0.0.1:%d/pkg/" % peer.port, retries=0)
        except Exception:
            pass


# path -> (drive(echo, written, request), what stands right before the echo in what is written)
PATHS = {
    "error frame, message": (error_frame_message, ["server error: refused "]),
    "error frame, id": (error_frame_id, ["sub_id=" + SUB_ID]),
    "data frame of an unknown id": (unknown_id, ["sub_id=qtTickv0.TWStock."]),
    "handler failure": (handler_failure, ["could not convert string to float: '"]),
    "101 with an extension header": (extension_header, ["(Sec-WebSocket-Extensions: x-"]),
    "401 answer": (refusal_401, ["b'token refused: "]),
    "second service's channel list": (channel_list, ["[BVQuote] skip channel ip ", ": invalid ip 'x ",
                                                     "[BVQuote] skip channel port ", ": invalid port 'p"]),
    "download": (download, ["BadStatusLine('HTTP/1.1 200x "]),
    "a header block urllib3 cannot parse": (unparsed_headers, ["Failed to parse headers"]),
}


@pytest.mark.parametrize("spelling", list(SPELLINGS))
@pytest.mark.parametrize("path", list(PATHS))
def test_no_spelling_of_a_secret_leaves_by_any_path(path, spelling, written, request):
    drive, heads = PATHS[path]
    spell = SPELLINGS[spelling]
    drive(echo_of(spell), written, request)
    texts = written.texts()
    everything = "\n".join(texts)
    assert all(head in everything for head in heads) and "[redacted]" in everything, texts
    for secret in SECRETS:
        assert_no_piece(spell(secret)[1], *texts)


# ---- every other write of the compiled modules --------------------------------
# What a module prints, writes between a progress bar's lines, or logs through
# a logger of its own: each place fed the secrets as sent.

def _raw_http(answer):
    """A hand-written HTTP peer: answer(request) gives the bytes sent back, or None to hang up."""
    def script(conn):
        while True:
            reply = answer(conn.read_request())
            if reply is None:
                return
            conn.sock.sendall(reply)
    return RawWsPeer(script)


def _futures_data_package(answer, request):
    monkeypatch = request.getfixturevalue("monkeypatch")
    dl = importlib.import_module("tarsel.dorv.download")
    use_data_folder(monkeypatch, dl, request.getfixturevalue("tmp_path") / "mod")
    with _raw_http(answer) as peer:
        assert dl.download_data_fut("http://127.0.0.1:%d/pkg/" % peer.port) is False


def futures_file_head(echo, written, request):
    _futures_data_package(lambda req: b"HTTP/1.1 200x " + echo.encode() + b"\r\n\r\n", request)


def futures_file_get(echo, written, request):
    def answer(req):
        if req.startswith(b"HEAD "):
            return b"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\n"
        return b"HTTP/1.1 200x " + echo.encode() + b"\r\n\r\n"
    _futures_data_package(answer, request)


def package_entry(echo, written, request):
    """A data package with an entry where the update record goes: its name is printed."""
    import io
    import zipfile
    from testing.sftpfake import SFTPFake
    tmp_path, monkeypatch = request.getfixturevalue("tmp_path"), request.getfixturevalue("monkeypatch")
    dl = importlib.import_module("tarsel.dorv.download")
    (tmp_path / "mod").mkdir()
    use_data_folder(monkeypatch, dl, tmp_path / "mod")
    package = io.BytesIO()
    with zipfile.ZipFile(package, "w") as archive:
        archive.writestr("_data/list.json", b"{}")
        archive.writestr("_data/.last_update/" + echo, b"x")
    with SFTPFake(tmp_path / "srv", username="pkg", password="pkg-pw") as sftp:
        request.getfixturevalue("kit_settings")(data_sftp_port=sftp.port,
                                                data_sftp_known_hosts=sftp.write_known_hosts(tmp_path / "known"))
        sftp.put("pkgs/data.zip", package.getvalue(), mtime=1700000000)
        assert dl.downloadX("127.0.0.1", "pkg", "pkg-pw", "pkgs") is None


def futures_contracts(echo, written, request):
    """The futures client shows a contract row it cannot read in the user's session."""
    q = importlib.import_module("tarsel.quote")
    fake = trust_ca(request.getfixturevalue("https_fake"), request.getfixturevalue("monkeypatch"))
    fake.route("GET", "/api/data/E4-13028b", json={
        "Title": ["商品編碼", "標的代號", "交易標的", "期貨商品名稱", "結算保證金", "維持保證金", "原始保證金"],
        "Data": [["TXFA4", "TXF", "臺股期貨", "台指期", "100 " + echo, "200", "300"]]})
    client = q.TWFutureStaticDataClient(market_type=q.QuoteData.MarketType.TWFuture, QuoteCallback=q.BasicQuote(),
                                        auth=_Session(), base_url=fake.url, kbar_topic="/api/stock/mk/",
                                        tick_topic="/api/v2/stock/matchDetails/")
    assert client.get_contracts() == {}


def catalogue_loading(echo, written, request):
    """The US catalogue's loading goes on past a column that fails, with a line between the bar's."""
    kelvrow = importlib.import_module("tarsel.usdorv.kelvrow")

    class Catalogue:
        _data_map = {"日K": ["Close"]}

        def get(self, table, column):
            raise OSError("the data file server answered " + echo)
    kelvrow._DORV._loading.fget(Catalogue())


def table_listing(echo, written, request):
    importlib.import_module("tarsel.url")._print_tables({"收盤價 " + echo: ["BU1-close", "c"]})


def unknown_table(echo, written, request):
    assert importlib.import_module("tarsel.twdata._quenlit")._get_basic("X-" + echo, "http://127.0.0.1:9", {}) is None


def _module_logger(module, name):
    def drive(echo, written, request):
        logger = getattr(importlib.import_module(module), name)
        logger.warning("refused: %s", echo)
        try:
            raise ValueError("could not convert string to float: '%s'" % echo)
        except ValueError:
            logger.error("while reading", exc_info=True)
    return drive


class _Broken:
    def write(self, text):
        raise OSError("the console is gone")

    def flush(self):
        pass


def handler_cannot_write(echo, written, request):
    """The download module's console handler fails: its report tells the failure being handled then."""
    dl = importlib.import_module("tarsel.dorv.download")
    request.getfixturevalue("monkeypatch").setattr(dl.handler, "stream", _Broken())
    try:
        raise ValueError("could not convert string to float: '%s'" % echo)
    except ValueError:
        dl.logger.warning("transfer failed")


WRITES = {
    "futures file, HEAD failed": (futures_file_head, ["無法發送 HEAD 請求。原因: "]),
    "futures file, GET failed": (futures_file_get, ["下載檔案時發生網路錯誤: "]),
    "data package, entry in place of the update record": (
        package_entry, ["Skipped package entry in place of the update record: _data/.last_update/"]),
    "futures contracts, a row that cannot be read": (futures_contracts, ["could not convert string to float: '100 "]),
    "US catalogue, loading a column failed": (catalogue_loading, ["Error processing 日K Close: the data file"]),
    "session object, table listing": (table_listing, ["'收盤價 "]),
    "Taiwan tables, an id nobody serves": (unknown_table, ["X-"]),
    "download's console handler cannot write": (handler_cannot_write, ["--- Logging error ---",
                                                                     "could not convert string to float: '"]),
    "logger of download": (_module_logger("tarsel.dorv.download", "logger"), ["refused: ", "ValueError: could"]),
    "logger of sorlane": (_module_logger("tarsel.usdorv.sorlane", "logger"), ["refused: ", "ValueError: could"]),
    "logger of _morvelt": (_module_logger("tarsel.usdata._morvelt", "_log"), ["refused: ", "ValueError: could"]),
    "logger of url": (_module_logger("tarsel.url", "Login_logger"), ["refused: ", "ValueError: could"]),
    "logger of _data": (_module_logger("tarsel.twdata._data", "log"), ["refused: ", "ValueError: could"]),
}


@pytest.mark.parametrize("place", list(WRITES))
def test_no_write_of_a_module_shows_a_registered_secret(place, written, request):
    importlib.import_module("tarsel.url")._register_secret(APP_SECRET, TOKEN)
    drive, heads = WRITES[place]
    drive(echo_of(as_sent), written, request)
    texts = written.texts()
    everything = "\n".join(texts)
    assert all(head in everything for head in heads) and "[redacted]" in everything, texts
    for secret in SECRETS:
        assert_no_piece(secret, *texts)


# ---- the one masked path ----------------------------------------------------

MODULES_SOURCE = os.path.join(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
# what writes to the console past the masking; the masked path itself lives in safetext.pxi
UNMASKED = re.compile(r"(?<![\w.])print\(|\bsys\.(?:__)?std(?:out|err)\b|(?<![\w.])display\(|\bos\.write\("
                      r"|\btqdm\.write\((?!_mask_secrets\()")
LOGGER = re.compile(r"^(\w+) = \w*logging\.getLogger\(", re.M)


def _module_sources():
    for folder, dirs, files in os.walk(MODULES_SOURCE):
        dirs[:] = [d for d in dirs if d != "tests"]
        for name in sorted(files):
            if name.endswith((".pyx", ".pxi")) and name != "safetext.pxi":
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8") as fh:
                    yield os.path.relpath(path, MODULES_SOURCE), fh.read()


def test_the_modules_write_and_log_only_through_the_masked_path():
    sources = dict(_module_sources())
    assert "quote_brenvik/quote_brenvik.pyx" in sources and "common/datapkg.pxi" in sources
    unmasked = ["%s:%d: %s" % (name, number, line.strip())
                for name, text in sources.items() for number, line in enumerate(text.splitlines(), 1)
                if not line.lstrip().startswith("#") and UNMASKED.search(line)]
    assert unmasked == []
    loggers = [(name, logger) for name, text in sources.items() for logger in LOGGER.findall(text)]
    assert ("download/download.pyx", "logger") in loggers
    assert [(name, logger) for name, logger in loggers
            if "%s.addFilter(_mask_record)" % logger not in sources[name]] == []
