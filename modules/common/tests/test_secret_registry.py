"""The process's one secret registry (modules/common/safetext.pxi): found by
name whichever of the compiled modules or the kit's Python layer comes
first, handed over to the code of a higher level and taken from one, working
with the Python layer's masking module absent; what it keeps; the records of
the libraries the kit drives masked before any handler sees them.

Whatever needs a fresh interpreter runs in a child of its own."""
import base64
import json
import logging
import os
import secrets
import subprocess
import sys

import pytest

from testing.leakcheck import assert_no_piece

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))
HOLDER = "_tarsel_secrets"
GUARD = "from testing.nameguard import GUARD\nGUARD.install()\n"


def token():
    """A bearer token of Base64 text, with + and / in it."""
    return base64.b64encode(b"\xfb\xff" + secrets.token_bytes(28)).decode()


def run(program, *args, kit=KIT, cwd=None, env=None):
    environ = dict(os.environ, PYTHONPATH=os.pathsep.join((kit, ROOT)), **(env or {}))
    proc = subprocess.run([sys.executable, "-c", GUARD + program] + [str(a) for a in args], cwd=cwd, env=environ,
                          capture_output=True, text=True, encoding="utf-8", timeout=120)
    assert proc.returncode == 0, proc.stderr[-4000:]
    return proc


# ---------------------------------------------------------------------------------------------------------
# one registry, whoever comes first

ORDER = r'''
import importlib, json, sys
secret, names = sys.argv[1], sys.argv[2:]
first = importlib.import_module(names[0])
(getattr(first, "register_secret", None) or first._register_secret)(secret)
shown, held = [], []
for name in names[1:] + names[:1]:
    module = importlib.import_module(name)
    held.append(module._registry() if name.endswith("_safetext") else module._st_registry)
    shown.append((getattr(module, "masked", None) or module._log_text)("echo " + secret))
holder = sys.modules["_tarsel_secrets"]
print(json.dumps({"shown": shown, "one": all(h is holder.registry for h in held),
                  "owner": type(holder.registry).__module__}))
'''


@pytest.mark.parametrize("names", [
    ("tarsel._safetext", "tarsel.quote", "tarsel.url"),
    ("tarsel.quote", "tarsel._safetext", "tarsel.bv.quote_brenvik"),
    ("tarsel.twdata._data", "tarsel.url", "tarsel._safetext", "tarsel.quote"),
], ids=["the Python layer first", "quote first", "the data module first"])
def test_one_registry_whoever_comes_first(names):
    secret = token()
    outcome = json.loads(run(ORDER, secret, *names).stdout.splitlines()[-1])
    assert outcome["one"] is True
    assert outcome["owner"].startswith("tarsel.") and not outcome["owner"].endswith("_safetext")
    assert outcome["shown"] == ["echo [redacted]"] * len(names)


# A registry of another level already under the name: one of a lower level hands its secrets over to the
# compiled modules' own and passes every call on to it; one of a higher level is used as it is.
FOUND = r'''
import json, sys, types
level, kept = int(sys.argv[1]), sys.argv[2]


class Found:
    """A registry of another copy of the code."""
    version = level

    def __init__(self):
        self.held, self.successor, self.calls = [kept], None, []

    def hand_over(self, successor):
        if self.successor is None:
            successor.register(self.held)
            self.successor = successor
        return self.successor

    def register(self, values):
        self.calls.append("register")
        self.held += list(values)

    def mask_registered(self, text):
        self.calls.append("mask_registered")
        for value in self.held:
            text = text.replace(value, "[found]")
        return text


holder = types.ModuleType("_tarsel_secrets")
holder.registry = found = Found()
sys.modules["_tarsel_secrets"] = holder
from tarsel import url, quote
url._register_secret("learned-Zq7w9-hq7d")
print(json.dumps({"found used": url._st_registry is found and quote._st_registry is found,
                  "standing": type(holder.registry).__module__, "taken over": found.successor is holder.registry,
                  "shown": quote._log_value("a %s b learned-Zq7w9-hq7d" % kept), "calls": found.calls}))
'''


@pytest.mark.parametrize("level, outcome", [
    (0, {"found used": False, "standing": "tarsel.url", "taken over": True, "shown": "a [redacted] b [redacted]",
         "calls": []}),
    (2, {"found used": True, "standing": "__main__", "taken over": False, "shown": "a [found] b [found]",
         "calls": ["register", "mask_registered"]}),
], ids=["lower level", "higher level"])
def test_a_registry_found_by_name(level, outcome):
    assert json.loads(run(FOUND, level, "kept-Zq7w9-hq7d").stdout.splitlines()[-1]) == outcome


def test_a_registry_handed_over_passes_every_call_on():
    from tarsel.quote import _STSecretRegistry as Quotes
    from tarsel.url import _STSecretRegistry as Urls
    old, new, late = Urls(), Quotes(), Urls()
    old.register(["kept-Zq7w9-hq7d"])
    assert old.hand_over(new) is new
    assert old.hand_over(late) is new and late.secrets() == []      # the first successor stands
    old.register(["later-Zq7w9-hq7d"])
    assert new.secrets() == ["kept-Zq7w9-hq7d", "later-Zq7w9-hq7d"] == old.secrets()
    text = "a kept-Zq7w9-hq7d b later-Zq7w9-hq7d token=x"
    assert old.mask(text) == "a [redacted] b [redacted] token=[redacted]"
    assert old.mask_registered(text) == "a [redacted] b [redacted] token=x"
    assert old.stats() == new.stats() and new.stats()["calls"] == 2


def test_the_newest_secrets_are_kept_and_one_registered_again_is_among_them():
    from tarsel.url import _STSecretRegistry
    registry = _STSecretRegistry()
    first = ["kept-%03d-Zq7w9" % n for n in range(registry.max_secrets)]
    registry.register(first)
    # again: among the newest; too short, or not text: not kept
    registry.register([first[0], "x" * (registry.min_chars - 1), 12345, None, b"bytes-Zq7w9"])
    registry.register(["one-more-Zq7w9"])
    held = registry.secrets()
    assert len(held) == registry.max_secrets and held[-2:] == [first[0], "one-more-Zq7w9"]
    assert registry.mask_registered(first[1] + " " + first[0] + " " + first[2]) == first[1] + " [redacted] [redacted]"


# ---------------------------------------------------------------------------------------------------------
# the compiled modules without the Python layer's masking module

LOG_DOUBLE = '''"""Double of the kit's logger factory: keeps every line as it is given, masks nothing."""
LINES = []


class _Log:
    def __init__(self, name):
        self.name = name

    def _line(self, level, msg, *args, **kwargs):
        LINES.append((self.name, level, msg % args if args else str(msg)))

    def debug(self, msg, *args, **kwargs):
        self._line("DEBUG", msg, *args)

    def info(self, msg, *args, **kwargs):
        self._line("INFO", msg, *args)

    def warning(self, msg, *args, **kwargs):
        self._line("WARNING", msg, *args)

    def error(self, msg, *args, **kwargs):
        self._line("ERROR", msg, *args)

    def exception(self, msg, *args, **kwargs):
        self._line("ERROR", msg, *args)

    def pwd(self, text):
        LINES.append((self.name, "PWD", str(text)))


def new_log(name, show_console=True, pwd=None):
    return _Log(name)
'''

WITHOUT = r'''
import base64, json, sys
from urllib.parse import quote as percent
try:
    import tarsel._safetext
except ImportError:
    pass
else:
    raise SystemExit("the Python layer's masking module is there")
from testing import quote_data_double as qd
from testing.httpfake import FakeServer
from testing.quote_facades import FakeSession
from testing.quote_services import TW_STOCK_ROWS, TW_STOCK_TITLES
from testing.url_session import TOKEN_PATH
from tarsel import url
from tarsel.log import _log

token = sys.argv[1]
with FakeServer(tls=False) as fake:
    fake.route("POST", TOKEN_PATH, json={"token": token})
    manager = url.TokenManager("app-a", "app-secret-Zq7w9", "u001", fake.url + TOKEN_PATH, "Kivane")
    assert manager.get_token() == token

from tarsel import quote
spellings = {"as sent": token, "Base64": base64.b64encode(("trader:" + token).encode()).decode(),
             "percent-encoded": percent(token, safe=""),
             "JSON-escaped": json.dumps(token)[1:-1].replace("/", "\\/").replace("+", "\\u002b")}
lines = {}
for name, spelled in spellings.items():
    qd.reset()
    row = list(TW_STOCK_ROWS[0])
    row[TW_STOCK_TITLES.index("次日漲停價")] = "x " + spelled      # the contracts table echoes it in a price
    qd.TABLES["BU1-10039b"] = {"Title": TW_STOCK_TITLES, "Data": [row]}
    api = quote.TarselQuoteAPI(FakeSession(max_topic=100), need_record_log=False)
    api.Quote.Contracts
    frame = json.dumps({"type": "error", "message": "token refused: " + spelled, "id": "qtTickv0.TWStock.2330"})
    lines[name] = ([str(c[2][1]) for c in qd.calls(operation="_log_message")]
                   + [str(c[2][1]) for c in qd.calls("md_logger", "write_log")]
                   + [quote._log_text(frame), quote._log_value(json.loads(frame)["message"])])
    api.stop()
print(json.dumps({"lines": lines, "url log": [line for _, _, line in _log.LINES],
                  "one": quote._st_registry is url._st_registry is getattr(sys.modules.get("_tarsel_secrets"),
                                                                           "registry", None),
                  "Python layer": "tarsel._safetext" in sys.modules}))
'''


def test_a_token_url_learns_is_masked_in_quotes_lines_without_the_python_layer(tmp_path):
    from testing import quote_data_double
    from testing.contract_double import place_double
    from testing.kitmirror import mirror_kit
    from testing.settings import write_settings
    kit = place_double(mirror_kit(str(tmp_path / "kit")), quote_data_double)
    os.unlink(os.path.join(kit, "tarsel", "_safetext.py"))
    log_module = os.path.join(kit, "tarsel", "log", "_log.py")
    os.unlink(log_module)
    with open(log_module, "w", encoding="utf-8") as fh:
        fh.write(LOG_DOUBLE)
    secret = token()
    proc = run(WITHOUT, secret, kit=kit, cwd=str(tmp_path),
               env={"TARSEL_SETTINGS": write_settings(tmp_path), "TARSEL_MD_LOG_DIR": str(tmp_path)})
    outcome = json.loads(proc.stdout.splitlines()[-1])
    assert outcome["Python layer"] is False and "成功取得 Kivane Token" in outcome["url log"]
    encoded = base64.b64encode(("trader:" + secret).encode()).decode()
    for spelling, lines in outcome["lines"].items():
        refused = [line for line in lines if "get_contracts exception" in line]
        assert refused and all("[redacted]" in line for line in refused), (spelling, lines)
        if spelling != "Base64":        # which also leaves what encodes the bytes before the token
            assert lines[-2:] == ['{"type": "error", "message": "token refused: [redacted]", "id": '
                                  '"qtTickv0.TWStock.2330"}', "token refused: [redacted]"], spelling
        assert_no_piece(secret, *lines)
        assert_no_piece(encoded[12:-4], *lines)
    assert_no_piece(secret, proc.stdout, proc.stderr)
    assert outcome["one"] is True


# ---------------------------------------------------------------------------------------------------------
# the libraries' loggers

@pytest.mark.parametrize("name, masked", [
    ("urllib3.connectionpool", True), ("urllib3.connection", True), ("urllib3", True), ("requests", True),
    ("websocket", True), ("paramiko.transport", True), ("paramiko.transport.sftp", True),
    ("myapp", False), ("urllib3x", False), ("myapp.urllib3", False),
])
def test_records_of_the_libraries_are_masked_as_they_are_made(name, masked):
    from tarsel import url
    secret = token()
    url._register_secret(secret)
    try:
        raise ValueError("could not parse %r" % secret)
    except ValueError:
        record = logging.getLogger(name).makeRecord(name, logging.WARNING, __file__, 1, "echo %s", (secret,),
                                                     sys.exc_info())
    if masked:
        assert (record.getMessage(), record.args) == ("echo [redacted]", ())
        assert "ValueError: could not parse '[redacted]'" in record.exc_text
    else:
        assert record.getMessage() == "echo " + secret and not record.exc_text     # the application's own


# A token service whose header block urllib3 cannot parse, echoing the application secret (as sent and
# percent-encoded): urllib3 warns on its own logger, with the unparsed data and its traceback.
URLLIB3_WARNING = r'''
import logging, socket, sys, threading
from urllib.parse import quote
setup, secret = sys.argv[1], sys.argv[2]
from tarsel import url
url._register_secret(secret)
if setup == "basicConfig":
    logging.basicConfig(format="%(name)s %(levelname)s %(message)s")
elif setup == "root handler":
    handler = logging.StreamHandler(sys.stdout)
    handler.setFormatter(logging.Formatter("%(asctime)s %(name)s %(levelname)s %(message)s"))
    logging.getLogger().addHandler(handler)
listener = socket.create_server(("127.0.0.1", 0))


def answer():
    conn, _ = listener.accept()
    with conn:
        conn.recv(65536)
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nAppSecret-" + secret.encode() + b" "
                     + quote(secret, safe="").encode() + b"\r\nX-After: 1\r\n\r\nok")


threading.Thread(target=answer, daemon=True).start()
made, factory = [], logging.getLogRecordFactory()


def keep(*args, **kwargs):      # after the kit's factory: the records as every handler gets them
    record = factory(*args, **kwargs)
    if record.name.startswith("urllib3"):
        made.append(record)
    return record


logging.setLogRecordFactory(keep)
import urllib3
reply = urllib3.PoolManager().request("GET", "http://127.0.0.1:%d/token" % listener.getsockname()[1],
                                      retries=False)
print("status", reply.status)
for record in made:
    print("made:", record.getMessage().replace("\n", " "), str(record.exc_text).replace("\n", " "))
'''


# where the warning is written: nowhere without logging set up (urllib3's own logger has a handler that
# writes nothing, so the last-resort handler does not take it), else through the handlers set up
@pytest.mark.parametrize("setup, written_to", [("none", None), ("basicConfig", "stderr"),
                                               ("root handler", "stdout")])
def test_urllib3s_warning_is_masked_however_logging_is_set_up(setup, written_to):
    secret = token()
    proc = run(URLLIB3_WARNING, setup, secret)
    made = [line for line in proc.stdout.splitlines() if line.startswith("made:")]
    assert "status 200" in proc.stdout
    assert len(made) == 1 and "Failed to parse headers" in made[0] and "HeaderParsingError" in made[0], made
    assert made[0].count("[redacted]") >= 4, made      # in the message and in its traceback, in both spellings
    outputs = {"stdout": "\n".join(line for line in proc.stdout.splitlines() if not line.startswith("made:")),
               "stderr": proc.stderr}
    for name, text in outputs.items():
        assert text.count("Failed to parse headers") == (name == written_to), (name, text)
    assert_no_piece(secret, proc.stdout, proc.stderr)
