"""The bearer-token manager against a loopback token endpoint."""
import threading
import time

import pytest
import requests

from testing.httpfake import Response
from testing.url_session import TOKEN_PATH, settle, wait_requests

SECRET = "mds-app-secret-777"
START = ("INFO", "[v6.4.17]開始執行 TokenManager")
BEGIN = ("INFO", "開始執行 Kivane Token 取得流程")
GOT = ("INFO", "成功取得 Kivane Token")
WARN = ("WARNING", "無法刷新 Kivane token，將使用過期或即將過期的舊 token")


def make(url_mod, fake, label="Kivane", **kwargs):
    return url_mod.TokenManager("mds-app", SECRET, "u001", fake.url + TOKEN_PATH, label, **kwargs)


def assert_no_secret(login_log, protected):
    for text in login_log.messages() + protected():
        assert SECRET not in text


def test_first_fetch_by_the_thread_and_lock_held_during_it(url_mod, service, login_log, protected):
    release = threading.Event()

    def slow(req):
        release.wait(10)
        return Response(json={"token": "tok-1"})

    service.route("POST", TOKEN_PATH, handler=slow)
    manager = make(url_mod, service)
    assert wait_requests(service, TOKEN_PATH, 1)      # the thread's fetch is in flight

    got = []
    reader = threading.Thread(target=lambda: got.append(manager.get_token()))
    reader.start()
    reader.join(0.3)
    assert reader.is_alive()                           # waits for the fetch in flight
    release.set()
    reader.join(10)
    assert got == ["tok-1"]
    assert len(service.find("POST", TOKEN_PATH)) == 1  # no second request
    before = time.time()
    assert manager.get_token() == "tok-1"
    assert len(service.find("POST", TOKEN_PATH)) == 1
    assert before + 3600 - 60 - 15 < manager._token_expiry <= before + 3600 - 60

    req = service.find("POST", TOKEN_PATH)[0]
    assert list(req.json().items()) == [("appId", "mds-app"), ("appSecret", SECRET), ("uid", "u001")]
    assert "Authorization" not in req.headers
    assert login_log.snapshot() == [START, BEGIN, GOT]
    assert protected() == ["url=" + service.url + TOKEN_PATH, "appId=mds-app", "uid=u001"]
    assert_no_secret(login_log, protected)


def test_service_down_at_start(url_mod, login_log):
    manager = url_mod.TokenManager("mds-app", SECRET, "u001", "http://127.0.0.1:9" + TOKEN_PATH, "Kivane")
    assert login_log.wait_for(lambda lines: any(lv == "ERROR" for lv, _ in lines))
    with manager._lock:
        pass
    assert manager.get_token() == ""
    lines = login_log.snapshot()
    assert lines[:2] == [START, BEGIN]
    assert lines[2][0] == "ERROR" and lines[2][1].startswith("Kivane token 取得失敗: ")
    assert lines[3] == BEGIN
    assert lines[4][0] == "ERROR" and lines[4][1].startswith("Kivane token 取得失敗: ")
    assert lines[5] == WARN and len(lines) == 6
    assert manager._token == "" and manager._token_expiry == 0


def test_short_validity_fetches_every_time(url_mod, service, login_log):
    service.route("POST", TOKEN_PATH, responses=[Response(json={"token": "t%d" % i}) for i in range(1, 5)])
    manager = make(url_mod, service, token_valid_seconds=60)
    settle(manager, service)
    assert manager._token == "t1"
    assert manager.get_token() == "t2"
    assert manager.get_token() == "t3"
    assert len(service.find("POST", TOKEN_PATH)) == 3


def test_stale_token_survives_a_failed_refresh(url_mod, service, login_log):
    service.route("POST", TOKEN_PATH, json={"token": "old"})
    manager = make(url_mod, service)
    settle(manager, service)
    manager._token_expiry = time.time() - 1            # stale
    service.route("POST", TOKEN_PATH, status=503, body="busy")
    login_log.clear()
    assert manager.get_token() == "old"
    assert manager._token_expiry < time.time()
    assert login_log.snapshot()[-1] == WARN
    assert manager.get_token() == "old"                 # tries again
    assert len(service.find("POST", TOKEN_PATH)) == 3
    service.route("POST", TOKEN_PATH, json={"token": "new"})
    assert manager.get_token() == "new"


@pytest.mark.parametrize("reply, line", [
    (Response(json={"token": ""}), ("ERROR", "Kivane token 取得失敗，回傳內容無 token")),
    (Response(json={"other": "x"}), ("ERROR", "Kivane token 取得失敗，回傳內容無 token")),
    (Response(body="<html>"), ("ERROR", "Kivane token 取得失敗，JSON 解析錯誤")),
    (Response(json=["tok"]), ("ERROR", "Kivane token 取得失敗: ")),
    (Response(201, json={"token": "t"}), ("ERROR", "Kivane token 取得失敗，HTTP status: 201")),
])
def test_failed_fetch_changes_nothing(url_mod, service, login_log, reply, line):
    service.route("POST", TOKEN_PATH, json={"token": "good"})
    manager = make(url_mod, service)
    settle(manager, service)
    expiry = manager._token_expiry
    service.route("POST", TOKEN_PATH, responses=[reply])
    login_log.clear()
    with manager._lock:
        assert manager._fetch_token() == ""
    lines = login_log.snapshot()
    assert lines[0] == BEGIN and len(lines) == 2
    assert lines[1][0] == line[0]
    assert lines[1][1].startswith(line[1]) if line[1].endswith(": ") else lines[1][1] == line[1]
    assert manager._token == "good" and manager._token_expiry == expiry


def test_refused_reply_goes_to_the_protected_channel_without_secrets(url_mod, service, login_log, protected):
    service.route("POST", TOKEN_PATH, json={"token": "good-token-1"})
    manager = make(url_mod, service)
    settle(manager, service)
    service.route("POST", TOKEN_PATH, status=401,
                  headers={"Set-Cookie": "sid=cookie-value-9", "X-Trace": "trace-1"},
                  json={"error": "bad credentials", "token": "leaked-token-2", "echo": {"appSecret": SECRET},
                        "note": "leaked-token-2 expired"})    # a secret's value under a plain key
    login_log.clear()
    url_mod.Login_logger.clear_protected()
    with manager._lock:
        assert manager._fetch_token() == ""
    assert login_log.snapshot() == [BEGIN, ("ERROR", "Kivane token 取得失敗，HTTP status: 401")]
    entries = protected()
    assert entries[:3] == ["url=" + service.url + TOKEN_PATH, "appId=mds-app", "uid=u001"]
    assert len(entries) == 4
    lines = entries[3].split("\n")
    assert len(lines) == 5
    assert lines[0] == "Kivane token 取得失敗"
    assert lines[1] == "HTTP status: 401"
    assert lines[2].startswith("response.text: ") and "bad credentials" in lines[2]
    assert lines[3].startswith("headers: ") and "X-Trace" in lines[3] and "trace-1" in lines[3]
    assert "Set-Cookie" in lines[3]
    assert lines[4].startswith("parsed_json: ") and "bad credentials" in lines[4]
    for secret in ("leaked-token-2", "cookie-value-9", SECRET, "good-token-1"):
        assert secret not in entries[3]
    assert_no_secret(login_log, protected)


def test_unparsed_refusal_shows_none(url_mod, service, login_log, protected):
    service.route("POST", TOKEN_PATH, status=500, body="internal error")
    manager = make(url_mod, service)
    settle(manager, service)
    entry = protected()[3].split("\n")
    assert entry[2] == "response.text: internal error"
    assert entry[4] == "parsed_json: None"


def test_default_label(url_mod, service, login_log):
    service.route("POST", TOKEN_PATH, json={"token": "t"})
    manager = url_mod.TokenManager("mds-app", SECRET, "u001", service.url + TOKEN_PATH)
    settle(manager, service)
    assert login_log.snapshot() == [START, ("INFO", "開始執行  Token 取得流程"), ("INFO", "成功取得  Token")]
    assert (manager.token_label, manager.token_valid_seconds, manager.auto_refresh_interval) == ("", 3600, 3600)


def test_request_is_verified_with_its_timeout(url_mod, https_fake, login_log, monkeypatch):
    sent = []
    real_request = requests.Session.request

    def spy(self, *args, **kwargs):
        sent.append(kwargs)
        return real_request(self, *args, **kwargs)

    monkeypatch.setattr(requests.Session, "request", spy)
    monkeypatch.delenv("REQUESTS_CA_BUNDLE", raising=False)
    monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
    https_fake.route("POST", TOKEN_PATH, json={"token": "t"})
    manager = make(url_mod, https_fake)
    assert login_log.wait_for(lambda lines: any(lv == "ERROR" for lv, _ in lines))
    with manager._lock:
        pass
    # the time-out is what is left of the exchange's 60 seconds
    assert 50 < sent[0]["timeout"] <= 60 and sent[0]["verify"] is True
    assert sent[0]["allow_redirects"] is False
    err = login_log.messages("ERROR")[0]
    assert err.startswith("Kivane token 取得失敗: ") and "CERTIFICATE_VERIFY_FAILED" in err
    assert manager._token == ""
    assert https_fake.find("POST", TOKEN_PATH) == []


def test_refresh_loop_keeps_the_token_fresh(url_mod, service, login_log):
    service.route("POST", TOKEN_PATH, responses=[Response(json={"token": "r%d" % i}) for i in range(1, 4)])
    manager = make(url_mod, service, auto_refresh_interval=0.05)
    settle(manager, service, count=3)
    manager.auto_refresh_interval = 3600
    settle(manager, service, count=3)
    assert manager._token == "r3"
    count = len(service.find("POST", TOKEN_PATH))
    assert manager.get_token() == "r3"
    assert len(service.find("POST", TOKEN_PATH)) == count


class FlakyLog:
    """The module logger, except that the protected channel fails once."""

    def __init__(self, real):
        self.real = real
        self.failed = False

    def __getattr__(self, name):
        return getattr(self.real, name)

    def pwd(self, text):
        if not self.failed:
            self.failed = True
            raise RuntimeError("protected log full")
        self.real.pwd(text)


def test_refresh_loop_survives_an_error(url_mod, service, login_log):
    service.route("POST", TOKEN_PATH, responses=[Response(json={"token": "a"}), Response(json={"token": "b"})])
    manager = make(url_mod, service, auto_refresh_interval=0.05)
    settle(manager, service)
    manager.log = FlakyLog(manager.log)
    assert login_log.wait_for(lambda lines: ("ERROR", "自動刷新 token 發生例外: protected log full") in lines)
    settle(manager, service, count=2)
    manager.auto_refresh_interval = 3600
    with manager._lock:
        assert manager._token == "b"


def test_negative_interval_ends_the_thread_only(url_mod, service, login_log, monkeypatch):
    ended = threading.Event()
    errors = []

    def hook(args):
        errors.append(args.exc_type)
        ended.set()

    monkeypatch.setattr(threading, "excepthook", hook)
    service.route("POST", TOKEN_PATH, responses=[Response(json={"token": "first"}),
                                                 Response(json={"token": "second"})])
    manager = make(url_mod, service, auto_refresh_interval=-1)
    assert ended.wait(10)
    assert errors == [ValueError]
    assert manager.get_token() == "first"
    manager._token_expiry = 0
    assert manager.get_token() == "second"


# -- hostile token endpoint: redirects, slow and endless replies, tokens that are not text

GENERAL = "Kivane token 取得失敗: "
SHAPE = GENERAL + "the token service's reply had the wrong shape"


@pytest.mark.parametrize("reply, line", [
    # never followed: the body carries the application secret
    (dict(status=307, redirect=True), "Kivane token 取得失敗，HTTP status: 307"),
    (dict(status=308, redirect=True), "Kivane token 取得失敗，HTTP status: 308"),
    # the time-out bounds the whole exchange, not each read
    (dict(body=b'{"token": "slow-token"}', drip=0.1), GENERAL),
    (dict(endless=True), GENERAL),
    (dict(json={"token": {"t": 1}}), SHAPE),
    (dict(json={"token": ["t"]}), SHAPE),
    (dict(json={"token": 7}), SHAPE),
    (dict(json={"token": True}), SHAPE),
    (dict(json=[{"token": "t"}]), SHAPE),
], ids=["307-to-http", "308-to-http", "drips", "endless", "token-dict", "token-list", "token-number",
        "token-true", "list"])
def test_hostile_token_replies(url_mod, service, http_fake, login_log, kit_settings, monkeypatch, reply, line):
    kit_settings(http_max_reply_bytes=64 * 1024)
    monkeypatch.setattr(url_mod, "_TOKEN_TIMEOUT", 1)
    service.route("POST", TOKEN_PATH, json={"token": "good"})
    manager = make(url_mod, service)
    settle(manager, service)
    expiry = manager._token_expiry
    reply = dict(reply)
    if reply.pop("redirect", False):
        http_fake.route("POST", TOKEN_PATH, json={"token": "from-plain-http"})
        reply["headers"] = {"Location": http_fake.url + TOKEN_PATH}
    service.route("POST", TOKEN_PATH, **reply)
    login_log.clear()
    with manager._lock:
        assert manager._fetch_token() == ""
    lines = login_log.snapshot()
    assert lines[0] == BEGIN and len(lines) == 2 and lines[1][0] == "ERROR"
    assert lines[1][1].startswith(line) if line.startswith(GENERAL) else lines[1][1] == line
    assert manager._token == "good" and manager._token_expiry == expiry
    assert http_fake.requests == []


@pytest.mark.parametrize("outcome, token", [(Response(status=503, body="busy"), ""),
                                            (Response(json={"token": "fresh"}), "fresh")])
def test_callers_during_a_fetch_share_it(url_mod, service, login_log, outcome, token):
    """Callers that arrive while a fetch runs take its outcome: one request,
    however many callers, and a failed fetch gives the old (here empty) token."""
    release = threading.Event()

    def gated(req):
        release.wait(10)
        return outcome

    service.route("POST", TOKEN_PATH, handler=gated)
    manager = make(url_mod, service)
    assert wait_requests(service, TOKEN_PATH, 1)      # the thread's fetch is in flight
    got = []
    callers = [threading.Thread(target=lambda: got.append(manager.get_token())) for _ in range(5)]
    for caller in callers:
        caller.start()
    time.sleep(0.2)
    release.set()
    for caller in callers:
        caller.join(10)
    assert got == [token] * 5
    assert len(service.find("POST", TOKEN_PATH)) == 1
    # a caller that comes later, with no fetch running, fetches for itself
    if not token:
        assert manager.get_token() == ""
        assert len(service.find("POST", TOKEN_PATH)) == 2


def test_callers_during_a_callers_fetch_share_it(url_mod, service, login_log):
    service.route("POST", TOKEN_PATH, json={"token": "t0"})
    manager = make(url_mod, service, token_valid_seconds=60)     # every call fetches
    settle(manager, service)
    release = threading.Event()

    def gated(req):
        release.wait(10)
        return Response(json={"token": "t1"})

    service.route("POST", TOKEN_PATH, handler=gated)
    got = []
    first = threading.Thread(target=lambda: got.append(manager.get_token()))
    first.start()
    assert wait_requests(service, TOKEN_PATH, 2)
    others = [threading.Thread(target=lambda: got.append(manager.get_token())) for _ in range(4)]
    for caller in others:
        caller.start()
    time.sleep(0.2)
    release.set()
    for caller in [first] + others:
        caller.join(10)
    assert got == ["t1"] * 5
    assert len(service.find("POST", TOKEN_PATH)) == 2
