"""The account level query against a loopback ranking service."""
import json
import socket

import pytest
import requests

from testing.httpfake import FakeServer, Response
from testing.leakcheck import BROKEN_TOKENS

AUTH, LOGIN = "/rank/auth", "/rank/login"
APP_SECRET, PASSWORD, RANK_TOKEN = "app-secret-XYZ", "user-pass-QRS", "rank-token-abc"


def ask(url_mod, fake, uid="u001", **kwargs):
    return url_mod._get_ranking("rank-app", APP_SECRET, fake.url + AUTH, fake.url + LOGIN, uid, PASSWORD, **kwargs)


def no_secret_logged(login_log):
    for message in login_log.messages():
        for secret in (APP_SECRET, PASSWORD, RANK_TOKEN):
            assert secret not in message


def test_level_and_wire(url_mod, service, login_log):
    service.route("POST", AUTH, json={"token": RANK_TOKEN})
    service.route("POST", LOGIN, json={"ranking": "A+"})
    assert ask(url_mod, service) == "A+"

    auth, login = service.find("POST", AUTH), service.find("POST", LOGIN)
    assert len(auth) == 1 and len(login) == 1
    assert list(auth[0].json().items()) == [("appId", "rank-app"), ("appSecret", APP_SECRET), ("person_id", "u001")]
    assert "Authorization" not in auth[0].headers
    assert list(login[0].json().items()) == [("person_id", "u001"), ("pwd", PASSWORD)]
    assert login[0].headers["Authorization"] == "Bearer " + RANK_TOKEN
    assert login_log.snapshot() == [
        ("INFO", "Successfully obtained ranking token for uid: u001"),
        ("INFO", "Successfully retrieved ranking for uid: u001, level: A+"),
    ]
    no_secret_logged(login_log)


LONG = "x" * 250


@pytest.mark.parametrize("auth, login, level, lines", [
    (Response(401, LONG), None, "",
     [("ERROR", "異常 - Failed to get auth token for uid: u001, status: 401, response: " + "x" * 200)]),
    (Response(201, "short"), None, "",
     [("ERROR", "異常 - Failed to get auth token for uid: u001, status: 201, response: short")]),
    (Response(json={"token": ""}), None, "",
     [("ERROR", '異常 - No token in auth response for uid: u001, response: {"token": ""}')]),
    (Response(json={"other": 1}), None, "",
     [("ERROR", '異常 - No token in auth response for uid: u001, response: {"other": 1}')]),
    (Response(body="<html>"), None, "",
     [("ERROR", "異常 - JSON parse error in _get_ranking for uid: u001, error: ")]),
    (Response(json=["token"]), None, "",
     [("ERROR", "異常 - Unexpected error in _get_ranking for uid: u001, error: ")]),
    (Response(json={"token": RANK_TOKEN}), Response(403, "denied"), "",
     [("INFO", "Successfully obtained ranking token for uid: u001"),
      ("ERROR", "異常 - Failed to login for uid: u001, status: 403, response: denied")]),
    (Response(json={"token": RANK_TOKEN}), Response(json={"level": "A"}), "",
     [("INFO", "Successfully obtained ranking token for uid: u001"),
      ("INFO", "Successfully retrieved ranking for uid: u001, level: ")]),
    (Response(json={"token": RANK_TOKEN}), Response(json={"ranking": None}), None,
     [("INFO", "Successfully obtained ranking token for uid: u001"),
      ("INFO", "Successfully retrieved ranking for uid: u001, level: None")]),
    (Response(json={"token": RANK_TOKEN}), Response(body="not json"), "",
     [("INFO", "Successfully obtained ranking token for uid: u001"),
      ("ERROR", "異常 - JSON parse error in _get_ranking for uid: u001, error: ")]),
    # a level that would forge a line is given back as it is and logged escaped
    (Response(json={"token": RANK_TOKEN}), Response(json={"ranking": "A\nFORGED ERROR x"}), "A\nFORGED ERROR x",
     [("INFO", "Successfully obtained ranking token for uid: u001"),
      ("INFO", "Successfully retrieved ranking for uid: u001, level: A\\nFORGED ERROR x")]),
])
def test_replies(url_mod, service, login_log, auth, login, level, lines):
    service.route("POST", AUTH, responses=[auth])
    if login is not None:
        service.route("POST", LOGIN, responses=[login])
    assert ask(url_mod, service) == level
    got = login_log.snapshot()
    assert len(got) == len(lines)
    for (glv, gmsg), (lv, msg) in zip(got, lines):
        assert glv == lv
        # the text after "error: " is the client's or parser's own wording
        assert gmsg.startswith(msg) if msg.endswith("error: ") else gmsg == msg
    if login is None:
        assert service.find("POST", LOGIN) == []
    no_secret_logged(login_log)


def test_cookies_of_the_auth_reply_go_with_the_login(url_mod, service, login_log):
    service.route("POST", AUTH, json={"token": RANK_TOKEN}, headers={"Set-Cookie": "route=node-3; Path=/"})
    service.route("POST", LOGIN, json={"ranking": "B"})
    assert ask(url_mod, service) == "B"
    assert "route=node-3" in service.find("POST", LOGIN)[0].headers.get("Cookie", "")


def test_failure_head_hides_secrets(url_mod, service, login_log):
    # a login refusal that echoes the request must not put the password or token in the log
    service.route("POST", AUTH, json={"token": RANK_TOKEN})
    service.route("POST", LOGIN, status=400,
                  json={"echo": {"pwd": PASSWORD, "auth": "Bearer " + RANK_TOKEN}, "msg": "bad"})
    assert ask(url_mod, service) == ""
    line = login_log.messages("ERROR")[0]
    assert line.startswith("異常 - Failed to login for uid: u001, status: 400, response: ")
    assert "bad" in line
    no_secret_logged(login_log)


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def test_network_and_request_errors(url_mod, login_log):
    port = free_port()
    assert url_mod._get_ranking("a", "s", "http://127.0.0.1:%d/auth" % port, "http://127.0.0.1:%d/l" % port,
                                "u1", "p") == ""
    assert url_mod._get_ranking("a", "s", "127.0.0.1/auth", "127.0.0.1/login", "u2", "p") == ""
    lines = login_log.snapshot()
    assert [lv for lv, _ in lines] == ["ERROR", "ERROR"]
    assert lines[0][1].startswith("異常 - Network error in _get_ranking for uid: u1, error: ")
    assert lines[1][1].startswith("異常 - Request error in _get_ranking for uid: u2, error: ")


def test_timeout_is_a_network_error(url_mod, service, login_log):
    service.route("POST", AUTH, json={"token": RANK_TOKEN}, delay=1.0)
    assert ask(url_mod, service, uid=7, timeout=0.2) == ""
    (lv, msg), = login_log.snapshot()
    assert lv == "ERROR" and msg.startswith("異常 - Network error in _get_ranking for uid: 7, error: ")


def test_certificate_is_verified(url_mod, https_fake, login_log, monkeypatch):
    # no CA bundle: the test CA is not trusted, and a false verify flag does not switch checking off
    monkeypatch.delenv("REQUESTS_CA_BUNDLE", raising=False)
    monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
    https_fake.route("POST", AUTH, json={"token": RANK_TOKEN})
    https_fake.route("POST", LOGIN, json={"ranking": "A"})
    assert ask(url_mod, https_fake) == ""
    assert ask(url_mod, https_fake, verify=False) == ""
    assert https_fake.find("POST", LOGIN) == []
    msgs = login_log.messages("ERROR")
    assert len(msgs) == 2 and all("Network error" in m and "CERTIFICATE_VERIFY_FAILED" in m for m in msgs)
    # a CA bundle given as the flag is honoured
    assert ask(url_mod, https_fake, verify=https_fake.ca_file) == "A"


@pytest.mark.parametrize("error", [
    json.JSONDecodeError("Expecting value", "x", 0),
    requests.exceptions.JSONDecodeError("Expecting value", "x", 0),
])
def test_json_error_class_whatever_the_decoder(url_mod, service, login_log, monkeypatch, error):
    # the HTTP client may decode with another JSON library; its error is still the JSON case
    service.route("POST", AUTH, json={"token": RANK_TOKEN})

    def broken_json(self, **kwargs):
        raise error

    monkeypatch.setattr(requests.models.Response, "json", broken_json)
    assert ask(url_mod, service) == ""
    (lv, msg), = login_log.snapshot()
    assert msg.startswith("異常 - JSON parse error in _get_ranking for uid: u001, error: ")


def test_session_closed_on_every_way(url_mod, service, login_log, monkeypatch):
    opened, closed = [], []
    real_init, real_close = requests.Session.__init__, requests.Session.close

    def init(self):
        opened.append(self)
        real_init(self)

    def close(self):
        closed.append(self)
        real_close(self)

    monkeypatch.setattr(requests.Session, "__init__", init)
    monkeypatch.setattr(requests.Session, "close", close)
    service.route("POST", AUTH, json={"token": RANK_TOKEN})
    service.route("POST", LOGIN, json={"ranking": "B"})
    assert ask(url_mod, service) == "B"
    service.route("POST", AUTH, json=[1])
    assert ask(url_mod, service) == ""
    assert opened and set(map(id, closed)) == set(map(id, opened))


# -- hostile ranking service: redirects, slow and endless replies, replies of the wrong shape

def drip_json(value):
    # a valid reply sent one byte at a time: it would arrive whole, far too late
    return dict(body=json.dumps(value).encode(), drip=0.1, headers={"Content-Type": "application/json"})


GOT_TOKEN = ("INFO", "Successfully obtained ranking token for uid: u001")
NETWORK = "異常 - Network error in _get_ranking for uid: u001, error: "
REQUEST = "異常 - Request error in _get_ranking for uid: u001, error: "
SHAPE = "異常 - Unexpected error in _get_ranking for uid: u001, error: the ranking service's reply had the wrong shape"


@pytest.mark.parametrize("auth, login, lines", [
    # a redirect is handed back as a failed reply, never followed with the secret or the password
    (dict(status=307, redirect=AUTH), None,
     [("ERROR", "異常 - Failed to get auth token for uid: u001, status: 307, response: ")]),
    (dict(json={"token": RANK_TOKEN}), dict(status=308, redirect=LOGIN),
     [GOT_TOKEN, ("ERROR", "異常 - Failed to login for uid: u001, status: 308, response: ")]),
    (dict(json={"token": RANK_TOKEN}), dict(status=302, redirect=LOGIN),
     [GOT_TOKEN, ("ERROR", "異常 - Failed to login for uid: u001, status: 302, response: ")]),
    # the time-out bounds the whole exchange, not each read
    (drip_json({"token": RANK_TOKEN}), None, [("ERROR", NETWORK)]),
    (dict(json={"token": RANK_TOKEN}), drip_json({"ranking": "A"}), [GOT_TOKEN, ("ERROR", NETWORK)]),
    # an endless body stops at the reply size limit
    (dict(endless=True), None, [("ERROR", REQUEST)]),
    # a token or a level that is not text is a failed reply
    (dict(json={"token": {"a": 1}}), None, [("ERROR", SHAPE)]),
    (dict(json={"token": ["t"]}), None, [("ERROR", SHAPE)]),
    (dict(json={"token": 5}), None, [("ERROR", SHAPE)]),
    (dict(json={"token": RANK_TOKEN}), dict(json={"ranking": ["A"]}), [GOT_TOKEN, ("ERROR", SHAPE)]),
    (dict(json={"token": RANK_TOKEN}), dict(json={"ranking": {"A": 1}}), [GOT_TOKEN, ("ERROR", SHAPE)]),
    (dict(json={"token": RANK_TOKEN}), dict(json={"ranking": 1}), [GOT_TOKEN, ("ERROR", SHAPE)]),
    (dict(json={"token": RANK_TOKEN}), dict(json=["A"]), [GOT_TOKEN, ("ERROR", SHAPE)]),
], ids=["auth-307-to-http", "login-308-to-http", "login-302-to-http", "auth-drips", "login-drips",
        "auth-endless", "token-dict", "token-list", "token-number", "level-list", "level-dict", "level-number",
        "login-list"])
def test_hostile_replies(url_mod, service, http_fake, login_log, kit_settings, auth, login, lines):
    kit_settings(http_max_reply_bytes=64 * 1024)
    for path, reply in ((AUTH, auth), (LOGIN, login)):
        if reply is None:
            continue
        reply = dict(reply)
        if "redirect" in reply:
            # to the same path on a plain-HTTP port, which would answer if asked
            target = reply.pop("redirect")
            http_fake.route("POST", target, json={"token": RANK_TOKEN, "ranking": "A"})
            reply["headers"] = {"Location": http_fake.url + target}
        service.route("POST", path, **reply)
    assert ask(url_mod, service, timeout=1) == ""
    got = login_log.snapshot()
    assert [lv for lv, _ in got] == [lv for lv, _ in lines]
    for (_, gmsg), (_, msg) in zip(got, lines):
        assert gmsg.startswith(msg) if msg.endswith(": ") or msg == SHAPE else gmsg == msg
    assert http_fake.requests == []
    if login is None:
        assert service.find("POST", LOGIN) == []
    no_secret_logged(login_log)


@pytest.mark.parametrize("token", BROKEN_TOKENS)
def test_token_that_cannot_stand_in_a_header_is_not_sent(url_mod, service, login_log, token):
    service.route("POST", AUTH, json={"token": token})
    service.route("POST", LOGIN, json={"ranking": "A"})
    assert ask(url_mod, service) == ""
    assert service.find("POST", LOGIN) == []
    assert login_log.snapshot() == [
        ("ERROR", "異常 - Unexpected error in _get_ranking for uid: u001, error: "
                  "the token holds characters that cannot be sent in a header")]
