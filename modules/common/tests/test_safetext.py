"""The bearer header check, secret masking and log-line escaping, in every
module that includes them and in the stand-in layer's own copy: each copy
follows the same rules."""
import importlib
import types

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
