"""Sign-on configuration from config.enc, BVAuth and the channel list,
against the loopback sign-on service."""
import datetime
import pickle

import pytest
from cryptography.fernet import InvalidToken

from testing.bv_channel import decrypt_login_password
from testing.httpfake import Response
from testing.leakcheck import BROKEN_TOKENS

from .conftest import CUSTOMER_ID, SSO_PASSWORD, UID, level_entry


# ---------------------------------------------------------------------------
# configuration

def test_level_settings_in_order(bv, kit):
    cfg = bv.BVAuth._get_bv_sso_config("A")
    assert list(cfg) == ["url", "app_id", "app_secret", "customer_id", "password"]
    assert cfg["customer_id"] == CUSTOMER_ID and cfg["password"] == SSO_PASSWORD


@pytest.mark.parametrize("level, entry, text", [
    ("X", None, "[BVQuote] config error: level 'X' not found. Available levels: 'A', 'B', 'TABLE_MAP'"),
    ("A", {"_bv_sso_appsecret": "", "_bv_sso_password": None},
     "[BVQuote] config error: level 'A' missing/empty SSO field(s): app_secret, password"),
    ("A", {}, "[BVQuote] config error: level 'A' missing/empty SSO field(s): "
              "url, app_id, app_secret, customer_id, password"),
])
def test_level_refusals_are_logged_and_raised(bv, kit, bvlog, sso, level, entry, text):
    if entry is not None:
        kit.config["A"] = level_entry(sso.url, **entry) if entry else {}
        kit.write()
    with pytest.raises(KeyError) as info:
        bv.BVAuth._get_bv_sso_config(level)
    assert info.value.args == (text,)
    assert bvlog.messages("ERROR") == [text]


def test_level_of_wrong_type_refused_before_the_file(bv, kit):
    import os
    os.remove(kit.path)
    with pytest.raises(TypeError, match="Argument 'level' has incorrect type \\(expected str, got NoneType\\)"):
        bv.BVAuth._get_bv_sso_config(None)
    with pytest.raises(FileNotFoundError):
        bv.BVAuth._get_bv_sso_config("X")


def test_config_needs_the_settings_key(bv, kit, kit_settings):
    kit_settings(config_key="")
    with pytest.raises(ValueError, match="config_key"):
        bv.BVAuth._get_bv_sso_config("A")


def test_config_with_another_key_names_the_file(bv, kit):
    from cryptography.fernet import Fernet
    from testing.configenc import write_config_enc
    write_config_enc(kit.path, kit.config, key=Fernet.generate_key())
    with pytest.raises(InvalidToken, match="config.enc"):
        bv.BVAuth._get_bv_sso_config("A")


def test_config_holding_an_object_is_refused(bv, kit):
    kit.config["A"]["when"] = datetime.date(2026, 1, 2)
    kit.write()
    with pytest.raises(pickle.UnpicklingError, match="config.enc"):
        bv.BVAuth._get_bv_sso_config("A")


# ---------------------------------------------------------------------------
# BVAuth

class Holder:
    """An auth object carrying the optional sign-on attributes."""


def test_construction_makes_no_request(bv, kit, sso):
    auth = bv.BVAuth(None, level="A", uid=UID)
    assert auth._sso == {} and auth.bv_token is None and auth.channels == [] and auth.channel_count() == 0
    assert sso.fake.requests == []


@pytest.mark.parametrize("uid, missing", [("", "uid"), (None, "uid")])
def test_missing_uid(bv, kit, bvlog, uid, missing):
    with pytest.raises(ValueError) as info:
        bv.BVAuth(None, level="A", uid=uid)
    text = ("[BVQuote] auth error: missing " + missing
            + ". Pass uid=... when creating BrenvikQuoteAPI/BVQuote, or provide auth.uid.")
    assert info.value.args == (text,) and bvlog.messages("ERROR") == [text]


def test_trailing_slashes_and_payload_fallbacks(bv, kit, sso):
    kit.config["A"] = level_entry(sso.url + "//", _bv_sso_appid="", _bv_sso_appsecret="")
    # the configuration check wants every field: the payload can only add to a full level
    kit.config["A"]["_bv_sso_appid"] = "bv-app"
    kit.config["A"]["_bv_sso_appsecret"] = "bv-app-secret"
    kit.write()
    holder = Holder()
    holder._bv_sso_payload = bv.encode(UID, CUSTOMER_ID, "A", "20260102", "other-app", "other-secret")
    auth = bv.BVAuth(holder, level="A", uid=UID)
    assert auth._bv_base_url == sso.url and auth._sso["app_id"] == "other-app"
    assert auth._BVAuth__auth() == "bv-token-1"
    assert sso.auth_requests()[0].json() == {"appId": "bv-app", "appSecret": "bv-app-secret"}
    assert auth._BVAuth__bv_headers() == {"Content-Type": "application/json",
                                          "Authorization": "Bearer bv-token-1"}


def test_undecodable_payload_is_logged_and_ignored(bv, kit, bvlog):
    holder = Holder()
    holder._bv_sso_payload = "not*base64="
    auth = bv.BVAuth(holder, level="A", uid=UID)
    assert auth._sso == {}
    assert [m for m in bvlog.messages("ERROR") if m.startswith("Brenvik sso payload decode failed: ")]


def test_password_property_is_fresh_and_decrypts(bv, kit, aes_key):
    auth = bv.BVAuth(None, level="A", uid=UID)
    first, second = auth.password, auth.password
    assert first != second
    today = datetime.datetime.now().strftime("%Y%m%d")
    assert decrypt_login_password(first, aes_key) == "|".join((CUSTOMER_ID, UID, today, SSO_PASSWORD))


@pytest.mark.parametrize("status, body, logged", [
    (401, {"echo": "bv-app-secret " + "x" * 300}, "Brenvik auth failed: HTTP 401 "),
    (200, {"token": 12}, "Brenvik auth exception: Expected str, got int"),
    (200, ["not", "an", "object"], "Brenvik auth exception: "),
    (302, {}, "Brenvik auth failed: HTTP 302 "),
])
def test_token_request_failures(bv, kit, sso, bvlog, status, body, logged):
    headers = {"Location": sso.url + "/elsewhere"} if status == 302 else None
    sso.fake.route("POST", "/sso/auth", status=status, json=body, headers=headers)
    auth = bv.BVAuth(None, level="A", uid=UID)
    assert auth._BVAuth__auth() is None
    errors = bvlog.messages("ERROR")
    assert len(errors) == 1 and errors[0].startswith(logged)
    assert "bv-app-secret" not in errors[0]
    assert sso.fake.find(path="/sso/elsewhere") == []       # a redirect is never followed


@pytest.mark.parametrize("token", BROKEN_TOKENS)
def test_token_that_cannot_stand_in_a_header_is_neither_kept_nor_sent(bv, kit, sso, bvlog, token):
    sso.add_channel("ch-1", 9001)
    sso.fake.route("POST", "/sso/auth", json={"token": token})
    auth = bv.BVAuth(None, level="A", uid=UID)
    assert auth.get_customer_channels() == []
    assert auth.bv_token is None and sso.channel_requests() == []
    assert bvlog.messages("ERROR") == [
        "Brenvik auth exception: the token holds characters that cannot be sent in a header"]


@pytest.mark.parametrize("scheme", ["http://", "ftp://", ""])
def test_sign_on_address_that_is_not_https_gets_no_secret(bv, kit, sso, bvlog, scheme):
    kit.config["A"] = level_entry(scheme + sso.url.split("://", 1)[1])
    kit.write()
    auth = bv.BVAuth(None, level="A", uid=UID)
    assert auth._BVAuth__auth() is None and auth.get_customer_channels() == []
    errors = bvlog.messages("ERROR")
    assert errors and all(e.startswith("Brenvik auth refused: the sign-on address is not https") for e in errors)
    assert sso.fake.requests == []


# ---------------------------------------------------------------------------
# channel list: one table of sign-on scenarios

def _loads(sso, *loads):
    for i, load in enumerate(loads):
        sso.add_channel("ch-%d" % i, 9000 + i, load=load)


def good(sso, auth):
    _loads(sso, 5, 1, 3)


def lower_keys(sso, auth):
    good(sso, auth)
    sso.key_case = "lower"


def text_loads(sso, auth):
    _loads(sso, 10, 9, 100)
    sso.loads_as = "text"


def mixed_loads(sso, auth):
    _loads(sso, 5, None, 0, "abc", "2", True)


def missing_loads(sso, auth):
    good(sso, auth)
    sso.loads_as = "missing"


def customer_refused(sso, auth):
    good(sso, auth)
    sso.customer_id = "C999"


def expired(how):
    def setup(sso, auth):
        good(sso, auth)
        sso.refuse = how
        auth.get_customer_channels()        # holds a token now
        sso.expire_tokens()
    return setup


def refused_for_good(sso, auth):
    expired("http401")(sso, auth)
    sso.tokens_work = False


def server_error(sso, auth):
    sso.fake.route("POST", "/sso/api/getCustomerChannels", status=500, body=b"")


def not_json(sso, auth):
    sso.fake.route("POST", "/sso/api/getCustomerChannels", status=200, body=b"<html>")


def redirected(sso, auth):
    good(sso, auth)
    sso.fake.route("POST", "/sso/api/getCustomerChannels", status=307,
                   headers={"Location": sso.url + "/api/getCustomerChannels2"})


def oversized(sso, auth):
    sso.fake.route("POST", "/sso/api/getCustomerChannels",
                   json={"Result": True, "Channels": [{"channel_id": "x" * 1000}] * 1200})


def channels_not_a_list(sso, auth):
    sso.fake.route("POST", "/sso/api/getCustomerChannels", json={"Result": True, "Channels": {"a": 1, "b": 2}})


@pytest.mark.parametrize("setup, order, auths, requests, logged", [
    (good, ["ch-1", "ch-2", "ch-0"], 1, 1, None),
    (lower_keys, ["ch-1", "ch-2", "ch-0"], 1, 1, None),
    (text_loads, ["ch-1", "ch-0", "ch-2"], 1, 1, None),
    (mixed_loads, ["ch-2", "ch-4", "ch-0", "ch-1", "ch-3", "ch-5"], 1, 1, None),
    (missing_loads, ["ch-0", "ch-1", "ch-2"], 1, 1, None),
    (customer_refused, [], 1, 1, "Brenvik getCustomerChannels rejected: C01 unknown customer"),
    (expired("http401"), ["ch-1", "ch-2", "ch-0"], 2, 3, "Brenvik getCustomerChannels failed: HTTP 401 "),
    (expired("http403"), ["ch-1", "ch-2", "ch-0"], 2, 3, "Brenvik getCustomerChannels failed: HTTP 403 "),
    (expired("result"), ["ch-1", "ch-2", "ch-0"], 2, 3, "Brenvik getCustomerChannels rejected: T01 invalid token"),
    (refused_for_good, [], 2, 3, "Brenvik getCustomerChannels failed: HTTP 401 "),     # asked again once only
    (server_error, [], 1, 1, "Brenvik getCustomerChannels failed: HTTP 500 "),
    (not_json, [], 1, 1, "Brenvik getCustomerChannels exception: "),
    (redirected, [], 1, 1, "Brenvik getCustomerChannels failed: HTTP 307 "),
    (oversized, [], 1, 1, "Brenvik getCustomerChannels exception: the reply from"),
    (channels_not_a_list, [], 1, 1, "Brenvik getCustomerChannels exception: Expected list, got dict"),
])
def test_channel_scenarios(bv, kit, sso, bvlog, setup, order, auths, requests, logged):
    auth = bv.BVAuth(None, level="A", uid=UID)
    setup(sso, auth)
    bvlog.clear()
    listed = auth.build_channel_list()
    assert [ch["channel_id"] for ch in listed] == order
    assert len(sso.auth_requests()) == auths and len(sso.channel_requests()) == requests
    assert all(r.json() == {"customer_id": CUSTOMER_ID} for r in sso.channel_requests())
    errors = bvlog.messages("ERROR")
    if logged is None:
        assert errors == []
    else:
        assert errors and errors[0].startswith(logged)
    for line in bvlog.messages():
        assert "bv-app-secret" not in line and SSO_PASSWORD not in line and "bv-token-" not in line


def test_normalised_records(bv, kit, sso):
    sso.channels.append({"channel_id": "bare", "extra": 1})
    sso.add_channel("full", "9001", load=0, max_amount=0)
    auth = bv.BVAuth(None, level="A", uid=UID)
    raw = auth.get_customer_channels()
    assert raw[0] == {"channel_id": "bare", "extra": 1}
    assert auth._fetch_sorted_channels() == [
        {"channel_id": "full", "ip": "127.0.0.1", "port": "9001", "online_amount": 0, "max_amount": 0},
        {"channel_id": "bare", "ip": None, "port": None, "online_amount": 0, "max_amount": 0},
    ]
    assert auth.channels == []          # fetching alone installs nothing


def test_rotation_refetches_when_used_up(bv, kit, sso):
    _loads(sso, 3, 1, 2)
    auth = bv.BVAuth(None, level="A", uid=UID)
    assert [auth.next_channel()["channel_id"] for _ in range(3)] == ["ch-1", "ch-2", "ch-0"]
    assert len(sso.channel_requests()) == 1 and auth.channel_count() == 3
    sso.channels[0]["online_amount"] = 0
    assert auth.next_channel()["channel_id"] == "ch-0"          # the fresh list's least loaded
    assert len(sso.channel_requests()) == 2
    # a refetch that comes back empty keeps the old list
    auth.next_channel(), auth.next_channel()
    sso.channels.clear()
    assert auth.next_channel()["channel_id"] == "ch-0" and auth.channel_count() == 3


def test_build_channel_list_installs_a_copy_and_empties_on_failure(bv, kit, sso):
    _loads(sso, 2, 1)
    auth = bv.BVAuth(None, level="A", uid=UID)
    listed = auth.build_channel_list()
    listed.clear()
    assert auth.channel_count() == 2
    sso.fake.route("POST", "/sso/api/getCustomerChannels", status=503, body=b"")
    assert auth.build_channel_list() == [] and auth.channel_count() == 0
    assert auth.next_channel() is None and auth._chan_idx == 0


def test_tls_switched_off_warns_once(bv, kit, bvlog):
    auth = bv.BVAuth(None, level="A", uid=UID, use_ssl_verify=False)
    assert auth._use_ssl_verify is False
    assert len([m for m in bvlog.messages("WARNING") if "verification is switched off" in m]) == 1


@pytest.mark.parametrize("value, verify", [(True, True), (None, True), (0, True), ("", True), (False, False)])
def test_only_false_switches_verification_off(bv, kit, value, verify):
    assert bv.BVAuth(None, level="A", uid=UID, use_ssl_verify=value)._use_ssl_verify is verify
