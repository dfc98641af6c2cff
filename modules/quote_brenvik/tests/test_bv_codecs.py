"""Identifiers, the sign-on payload codec and the login password."""
import base64
import datetime

import pytest

from testing.bv_channel import decrypt_login_password
from testing.settings import shipped_settings


@pytest.mark.parametrize("num, text", [(0, "0"), (9, "9"), (10, "A"), (61, "z"), (62, "10"), (125, "21"),
                                       (62 ** 10, "1" + "0" * 10), (-5, "")])
def test_encode_base62(bv, num, text):
    assert bv.encode_base62(num) == text


@pytest.mark.parametrize("value", [True, 1.0, None, "12"])
def test_encode_base62_wants_an_exact_int(bv, value):
    with pytest.raises(TypeError, match="Argument 'num' has incorrect type \\(expected int, got %s\\)"
                       % type(value).__name__):
        bv.encode_base62(value)


def test_unique_id_is_the_clock_in_base62(bv):
    alphabet = bv.BASE62_ALPHABET
    uid = bv.generate_unique_id()
    value = 0
    for ch in uid:
        value = value * 62 + alphabet.index(ch)
    assert abs(value - __import__("time").time_ns()) < 10 ** 10
    assert len(uid) == 11


def test_retry_codes_are_texts(bv):
    assert "8107" in bv.NO_RETRY_LOGIN_CODES and 8107 not in bv.NO_RETRY_LOGIN_CODES


def test_login_key_comes_from_the_settings_file(bv, monkeypatch):
    monkeypatch.undo()      # the module's own value, as read from the shipped settings
    assert bv._ENCRYPT_KEY_HEX == shipped_settings()["bv_login_key_hex"]
    assert len(bytes.fromhex(bv._ENCRYPT_KEY_HEX)) == 32


FIELDS = ("uid", "customer_id", "level", "date", "app_id", "app_secret")


@pytest.mark.parametrize("token, expected", [
    ("", {"uid": ""}),
    (base64.b64encode(b"a|b|c").decode(), {"uid": "a", "customer_id": "b", "level": "c"}),
    (base64.b64encode(b"1|2|3|4|5|6|7").decode(), dict(zip(FIELDS, "123456"))),
    # blanks and line breaks are skipped before decoding
    (" " + base64.b64encode(b"u|c|l|d|a|s").decode()[:4] + "\n" + base64.b64encode(b"u|c|l|d|a|s").decode()[4:],
     dict(zip(FIELDS, "uclda" + "s"))),
])
def test_decode_payload(bv, token, expected):
    assert bv.decode_payload(token) == expected


@pytest.mark.parametrize("token", [
    base64.b64encode(b"uid|cust").decode().rstrip("="),      # padding removed
    "Zm9v\u00e9",                                            # not ASCII
    base64.b64encode(b"\xff\xfe|x").decode(),                # not UTF-8
])
def test_decode_payload_refusals_are_value_errors(bv, token):
    with pytest.raises(ValueError):
        bv.decode_payload(token)


def test_encode_round_trip_and_unescaped_separator(bv):
    values = ("用戶1", "C001", "A", "2026-01-02", "app", "s3cr=t+/")
    assert bv.decode_payload(bv.encode(*values)) == dict(zip(FIELDS, values))
    shifted = bv.decode_payload(bv.encode("u|x", "C", "L", "D", "A", "S"))
    assert list(shifted.values()) == ["u", "x", "C", "L", "D", "A"]


@pytest.mark.parametrize("call", [
    lambda bv: bv.encode("u", "c", "l", "d", "a", None),
    lambda bv: bv.decode_payload(b"Zm9v"),
    lambda bv: bv.make_sso_password("c", type("S", (str,), {})("u"), "p"),
    lambda bv: bv.make_sso_password(b"c", "u", "p"),
    lambda bv: bv.make_sso_password("c", "u", None),
    lambda bv: bv.make_sso_password("c", "u", "p", 20240101),
])
def test_codec_argument_types(bv, call):
    with pytest.raises(TypeError, match="has incorrect type"):
        call(bv)


@pytest.mark.parametrize("args, plaintext", [
    (("C001", "u001", "pw", "20260102"), "C001|u001|20260102|pw"),
    (("C001", "u001", "pw", ""), "C001|u001||pw"),
    (("客戶", "使用者", "密碼", "any text"), "客戶|使用者|any text|密碼"),
])
def test_login_password_decrypts_with_the_shared_key(bv, aes_key, args, plaintext):
    first, second = bv.make_sso_password(*args), bv.make_sso_password(*args)
    assert first != second                               # a fresh IV each time
    assert decrypt_login_password(first, aes_key) == plaintext
    assert decrypt_login_password(second, aes_key) == plaintext


def test_login_password_defaults_to_the_local_date(bv, aes_key):
    before = datetime.datetime.now().strftime("%Y%m%d")
    plain = decrypt_login_password(bv.make_sso_password("C", "u", "p"), aes_key)
    after = datetime.datetime.now().strftime("%Y%m%d")
    assert plain.split("|")[2] in (before, after)


@pytest.mark.parametrize("length, chars", [(15, 44), (16, 64), (31, 64), (32, 88)])
def test_login_password_length(bv, length, chars):
    # customer "C", uid "u", date "D" and separators take 6 bytes
    password = bv.make_sso_password("C", "u", "x" * (length - 6), "D")
    assert len(password) == chars and len(base64.b64decode(password)) == 16 + 16 * (length // 16 + 1)


@pytest.mark.parametrize("key", [None, "", "zz" * 32, "ab" * 16])
def test_login_password_refuses_a_missing_or_bad_key(bv, monkeypatch, key):
    monkeypatch.setattr(bv, "_ENCRYPT_KEY_HEX", key)
    with pytest.raises(ValueError):
        bv.make_sso_password("C", "u", "p")
