"""Secrets and server-given text on their way into a request header or a log
line, for the clients of this package (quote_data, bv.brenvik).

    headers = {"Authorization": bearer_value(token)}   # ValueError for a token that cannot be sent
    mask_secrets(text, (token,))                        # every secret hidden
    log_value(frame["message"], 256)                    # one line: what would break it escaped, then cut
    log_text(str(exc), (token,), 256)                   # secrets hidden, escaped, then cut
    error_text(exc, 200)                                # "<type>: <text>" of an exception, escaped, cut

A bearer token is sent only when it is made of the characters a bearer
credential may hold (letters, digits and - . _ ~ + / =); None stands for an
empty token.  A line break or any other character would end the header or
forge another one, and an HTTP client that refuses such a value repeats it in
its error text: so the check comes before the header is built, and its error
never holds the value.

Masking comes before cutting: a cut through the middle of a secret would leave
its head unmatched and in the line.  Besides the secrets named by the caller,
"Bearer <token>" and "<secret key>: <value>" pairs are hidden whatever the
value.  The compiled modules carry the same rules in their own include.
"""
import re

__all__ = ["SECRET_MASK", "bearer_value", "mask_secrets", "log_value", "log_text", "error_text"]

SECRET_MASK = "[redacted]"
_TOKEN = re.compile(r"[A-Za-z0-9._~+/=-]*")
_BEARER = re.compile(r"(?i)(bearer\s+)[A-Za-z0-9._~+/=-]+")
_SECRET_PAIR = re.compile(
    r"""(?i)(["']?(?:access_token|refresh_token|id_token|token|app_?secret|client_secret|secret|password|passwd|pwd)"""
    r"""["']?\s*[:=]\s*)(?!null\b)("(?:[^"\\]|\\.)+"|'[^']+'|[^\s"',&;}\]]+)""")


def bearer_value(token):
    """The value of an Authorization header carrying `token`; ValueError
    (without the token in its text) when the token cannot be sent."""
    text = "" if token is None else format(token, "")
    if _TOKEN.fullmatch(text) is None:
        raise ValueError("the token holds characters that cannot be sent in a header")
    return "Bearer " + text


def mask_secrets(text, secrets=()):
    """`text` with every non-empty secret of `secrets` (longest first), every
    bearer token and every value of a secret key replaced by the mask."""
    for secret in sorted((s for s in secrets if isinstance(s, str) and s), key=len, reverse=True):
        text = text.replace(secret, SECRET_MASK)
    text = _SECRET_PAIR.sub(lambda m: m.group(1) + SECRET_MASK, text)
    return _BEARER.sub(lambda m: m.group(1) + SECRET_MASK, text)


def log_value(value, limit=None):
    """A value as it may stand in one log line: every character that is not
    printable (line breaks, other controls, separators) shown as its escape;
    then cut to `limit` characters."""
    text = value if isinstance(value, str) else str(value)
    if not text.isprintable():
        text = "".join(ch if ch.isprintable() else ch.encode("unicode_escape").decode("ascii") for ch in text)
    return text if limit is None else text[:limit]


def log_text(text, secrets=(), limit=None):
    """Server-given text for a log line: secrets masked, escaped, then cut."""
    return log_value(mask_secrets(text if isinstance(text, str) else str(text), secrets), limit)


def error_text(exc, limit=None):
    """An exception as "<type>: <text>" for one log line: escaped, then cut."""
    return log_value("%s: %s" % (type(exc).__name__, exc), limit)
