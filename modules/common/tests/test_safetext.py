"""The bearer header check, secret masking and log-line escaping, in every
module that includes them and in the stand-in layer's own copy: each copy
follows the same rules."""
import base64
import importlib
import json
import random
import re
import types
from urllib.parse import quote, quote_plus

import pytest

from testing.leakcheck import BROKEN_TOKENS, LINE_BREAKS, assert_no_piece

# module -> prefix of the names (the compiled modules keep them private)
COPIES = {
    "tarsel.quote": "_",
    "tarsel.bv.quote_brenvik": "_",
    "tarsel.url": "_",
    "tarsel.twdata._data": "_",
    "tarsel._safetext": "",
}


@pytest.fixture(params=sorted(COPIES))
def st(request):
    mod = importlib.import_module(request.param)
    prefix = COPIES[request.param]
    return types.SimpleNamespace(**{name: getattr(mod, prefix + name)
                                    for name in ("bearer_value", "mask_secrets", "log_value", "log_text")})


@pytest.mark.parametrize("token, value", [
    ("eyJhbGciOi.J9-_~+/abc==", "Bearer eyJhbGciOi.J9-_~+/abc=="),
    (None, "Bearer "),
    ("", "Bearer "),
])
def test_bearer_value(st, token, value):
    assert st.bearer_value(token) == value


@pytest.mark.parametrize("token", BROKEN_TOKENS + ["s3cr3t-head s3cr3t-tail", "s3cr3t-head\ts3cr3t-tail"])
def test_bearer_value_refuses_without_telling_the_token(st, token):
    with pytest.raises(ValueError) as info:
        st.bearer_value(token)
    assert str(info.value) == "the token holds characters that cannot be sent in a header"
    assert_no_piece(token, str(info.value), repr(info.value))


@pytest.mark.parametrize("value, shown", [
    ("plain text 台積電 (2330)", "plain text 台積電 (2330)"),
    ("a\nFORGED b", "a\\nFORGED b"),
    ("a\r\nb\tc", "a\\r\\nb\\tc"),
    ("\x1b[31mred", "\\x1b[31mred"),
    ("x\u2028y\x85z", "x\\u2028y\\x85z"),
    (12, "12"),
    (None, "None"),
    (ValueError("bad\nline"), "bad\\nline"),
])
def test_log_value_escapes_what_would_break_a_line(st, value, shown):
    assert st.log_value(value) == shown


@pytest.mark.parametrize("brk", LINE_BREAKS)
def test_no_line_break_survives(st, brk):
    assert st.log_value("a" + brk + "b").splitlines() == [st.log_value("a" + brk + "b")]


def test_log_value_cuts_after_escaping(st):
    assert st.log_value("\n" * 10, 5) == "\\n\\n\\"
    assert st.log_value("abcdef", 3) == "abc"


SECRET = "kQ3vT9xWm2ZpL7rN4bY8cF1dH6gJ5sA0"      # 32 characters


@pytest.mark.parametrize("head", [240, 241, 250, 255])
def test_secret_is_masked_before_the_cut(st, head):
    # the cut at 256 runs through the secret: masking afterwards would miss it
    text = "x" * head + SECRET + " tail"
    shown = st.log_text(text, (SECRET,), 256)
    assert len(shown) <= 256 and shown.startswith("x" * head)
    assert_no_piece(SECRET, shown, size=3)


@pytest.mark.parametrize("text, secrets, shown", [
    ("echo bv-secret and bv-secret-2", ("bv-secret", "bv-secret-2"), "echo [redacted] and [redacted]"),
    ("Authorization: Bearer unknown.tok-1", (), "Authorization: Bearer [redacted]"),
    ('{"password": "p w", "token": "t", "appSecret": "s", "x": 1}', (),
     '{"password": [redacted], "token": [redacted], "appSecret": [redacted], "x": 1}'),
    ("pwd=abc&next=1", (), "pwd=[redacted]&next=1"),
    ("server said: password: hunter22, token='t'", (), "server said: password: [redacted], token=[redacted]"),
    ("no secret here", ("", None, 5), "no secret here"),
])
def test_mask_secrets(st, text, secrets, shown):
    assert st.mask_secrets(text, secrets) == shown
    assert st.mask_secrets(shown, secrets) == shown      # a line masked where it is made and again by the logger


def test_log_text_masks_escapes_and_cuts(st):
    text = "refused\nFORGED: Bearer " + SECRET + " again " + SECRET
    assert st.log_text(text, (SECRET,)) == "refused\\nFORGED: Bearer [redacted] again [redacted]"
    assert st.log_text(ValueError("x " + SECRET), (SECRET,), 8) == "x [redac"


# A token of Base64 text and a password with a space, quotes, a backslash and characters outside ASCII: every
# character of them that is not a letter, digit or - . _ ~ has spellings of its own.
SPELLED_SECRETS = {"token": "tOk+En/9x=Qv7T9xWm2+ZpL7rN4bY8c/F1dH6==",
                   "password": "p4ss w\u00f6rd\"q'\\x/\U0001F600-9Lq"}
_UNRESERVED = set("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~")


def _lower_hex(text):
    return re.sub("%[0-9A-F]{2}", lambda m: m.group().lower(), text)


def _every_character_escaped(secret, hex_format):
    shown = []
    for ch in secret:
        if ch in _UNRESERVED:
            shown.append(ch)
            continue
        code = ord(ch)
        pair = [code] if code < 0x10000 else [0xD800 + ((code - 0x10000) >> 10), 0xDC00 + ((code - 0x10000) & 0x3FF)]
        shown.append("".join("\\u" + hex_format % u for u in pair))
    return "".join(shown)


SPELLINGS = {
    "as sent": lambda s: s,
    "quote": quote,
    "quote, nothing safe": lambda s: quote(s, safe=""),
    "quote_plus": quote_plus,
    "quote_plus, lower-case hex": lambda s: _lower_hex(quote_plus(s)),
    "json.dumps": lambda s: json.dumps(s)[1:-1],
    "json.dumps, not ASCII only": lambda s: json.dumps(s, ensure_ascii=False)[1:-1],
    "slash escaped": lambda s: json.dumps(s)[1:-1].replace("/", "\\/"),
    "every character escaped, upper-case hex": lambda s: _every_character_escaped(s, "%04X"),
    "every character escaped, lower-case hex": lambda s: _every_character_escaped(s, "%04x"),
    "JSON inside JSON": lambda s: json.dumps(json.dumps(s).replace("/", "\\/"))[3:-3],
    "repr of JSON": lambda s: repr(json.dumps(s))[2:-2],
}


@pytest.mark.parametrize("which", sorted(SPELLED_SECRETS))
@pytest.mark.parametrize("spelling", sorted(SPELLINGS))
def test_a_registered_secret_is_masked_in_every_spelling(st, which, spelling):
    from tarsel._safetext import register_secret
    secret = SPELLED_SECRETS[which]
    register_secret(secret)
    spelled = SPELLINGS[spelling](secret)
    assert secret == spelled or secret not in spelled
    text = "head " + spelled + " tail"
    for mask in (st.mask_secrets, st.log_value):
        shown = mask(text)
        assert shown == "head [redacted] tail", shown
        assert mask(shown) == shown


@pytest.mark.parametrize("which", sorted(SPELLED_SECRETS))
@pytest.mark.parametrize("before", range(3))
@pytest.mark.parametrize("alphabet", ["standard", "URL-safe"])
@pytest.mark.parametrize("spelling", ["as sent", "quote, nothing safe", "slash escaped"])
def test_the_base64_of_a_registered_secret_is_masked_in_every_spelling(st, which, before, alphabet, spelling):
    from tarsel._safetext import register_secret
    secret = SPELLED_SECRETS[which]
    register_secret(secret)
    encode = base64.b64encode if alphabet == "standard" else base64.urlsafe_b64encode
    encoded = encode(b"u" * before + secret.encode()).decode()
    shown = st.mask_secrets("Basic " + SPELLINGS[spelling](encoded) + " sent")
    assert shown.count("[redacted]") == 1 and shown.endswith(" sent"), shown
    # what is left encodes the bytes before the secret, and at most one byte of it at each end
    left, right = shown[len("Basic "):-len(" sent")].split("[redacted]")
    assert len(SPELLINGS[spelling](left)) <= len(SPELLINGS[spelling](encoded[:(before * 4 + 2) // 3 + 1]))
    assert len(right) <= 3 * 3


@pytest.mark.parametrize("text", [
    "https://127.0.0.1:8443/api/list?x=%2B%2F%3D&q=a+b&appId=demo",
    '{"msg": "caf\\u00e9 \\/ path \\"quoted\\"", "n": 1, "s": "tOk+En"}',
    "already [redacted] and [redacted]x masked",
    "台積電 2330 成交 585.0, 漲停 643.5",
    # the registered token without its last characters, and its head cut off
    "tOk+En/9x=Qv7T9xWm2+ZpL7rN4bY8c/F1dH6 and Ok+En/9x=Qv7T9xWm2+ZpL7rN4bY8c/F1dH6==",
    "p4ss w\u00f6rd and \\u0070\\u0034ss",
])
def test_ordinary_text_stays_as_it_is(st, text):
    from tarsel._safetext import register_secret
    register_secret(*SPELLED_SECRETS.values())
    assert st.mask_secrets(text) == text
    assert st.log_value(text) == text


# The rules for secret pairs and bearer tokens as written, ignoring case: the masking runs them on the
# case-folded text, and must give exactly what they give.
_PAIR = re.compile(
    r"""(?i)(["']?(?:access_token|refresh_token|id_token|token|app_?secret|client_secret|secret|password|passwd|pwd)"""
    r"""["']?\s*[:=]\s*)(?!null\b|\[redacted\])("(?:[^"\\]|\\.)+"|'[^']+'|[^\s"',&;}\]]+)""")
_BEARER = re.compile(r"(?i)(bearer\s+)[A-Za-z0-9._~+/=-]+")


def _as_written(text):
    keep = lambda m: m.group(1) + "[redacted]"      # noqa: E731
    return _BEARER.sub(keep, _PAIR.sub(keep, text))


PAIR_TEXTS = [
    "TOKEN: abc", 'Token="a b" next', "\u017fecret=x", "to\u212aen=v", "pa\u00dfword=x", "password=pa\u00dfx y",
    "\u0130d_token=x", "\u0131d_token: v", "BEARER abc.def", "Bearer abc\u0131def", "bearer\tK-tok",
    "Bearer abc\u212adef", "password: null", "password: NULL", "token: [REDACTED]", "token: [redacted]",
    "access_token=a&refresh_token=b", "app_secret='v w' x", 'client_secret: "a\\"b" c', "pwd=;", "tokens: x",
    "token:\n value", "\"passwd\": 'x'", "APPSECRET = y", "a token=b Bearer c", "Bearer token=x",
    "\u00df token=x \u0130", "ﬁ password: x", "id_token  =  \"\"", "secret=\u00e9t\u00e9",
]
PIECES = ["token", "TOKEN", "Token", "\u017f", "\u212a", "\u0131", "\u0130", "\u00df", "bearer", "Bearer ", "pwd",
          "passwd", "password", "secret", "app_", ":", "=", " ", "\t", "\n", '"', "'", "x", "null", "[redacted]",
          "&", ";", "}", "]", "abc", "\u00e9", "\\", "tok\u212aen", "\u017fecret"]


def _random_texts(count, seed=20240611):
    rng = random.Random(seed)
    return ["".join(rng.choice(PIECES) for _ in range(rng.randint(1, 14))) for _ in range(count)]


def test_pairs_and_bearer_tokens_are_masked_as_the_rules_say():
    from tarsel.url import _STSecretRegistry
    registry = _STSecretRegistry()      # holding nothing: the rules alone
    for text in PAIR_TEXTS + _random_texts(3000):
        assert registry.mask(text) == _as_written(text), text
