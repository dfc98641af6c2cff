"""Secrets and server-given text on their way into a request header or a log
line, for the clients of this package (quote_data, bv.brenvik).

    headers = {"Authorization": bearer_value(token)}   # ValueError for a token that cannot be sent
    mask_secrets(text, (token,))                        # every secret hidden
    log_value(frame["message"], 256)                    # one line: what would break it escaped, then cut
    log_text(str(exc), (token,), 256)                   # secrets hidden, escaped, then cut
    error_text(exc, 200)                                # "<type>: <text>" of an exception, escaped, cut
    traced(text, exc)                                   # text, with the traceback of exc to write below it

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

The secrets the process holds are kept in one registry, and every logger of
the kit passes each record through one masking step over it:

    register_secret(token, password)       # where a secret is learned
    add_masking(logger_or_handler)          # the step, on a logger or a handler
    masked(text)                            # what the step does to a text
    mask_registered(text)                   # the registered secrets alone masked

`register_secret` keeps a secret (MIN_SECRET_CHARS or longer) and its Base64
forms (as it would stand at any place of a longer Base64 text); the last
MAX_SECRETS registered (or registered again) are kept.  The step also masks
the passwords of the proxy addresses the environment names (http_proxy and
the like), and the "<user>:<password>" of their Basic credentials.
`bearer_value` registers every token it lets through, and `log_value`,
`log_text` and `error_text` mask what is registered before they cut.  The step masks the text of each
record (its message with its arguments, its exception and stack texts);
it does not escape: what a server sent is escaped where it is put into a
line, as above.
"""
import base64
import logging
import os
import re
import sys
import threading
import traceback
from urllib.parse import unquote, urlsplit

__all__ = ["SECRET_MASK", "MIN_SECRET_CHARS", "MAX_SECRETS", "bearer_value", "mask_secrets", "log_value",
           "log_text", "error_text", "register_secret", "mask_registered", "masked", "add_masking",
           "MaskingFilter", "TracedText", "traced", "TRACE_FRAMES", "traced_line"]

SECRET_MASK = "[redacted]"
MIN_SECRET_CHARS = 4        # a shorter value is not registered: masking it would blot out ordinary text
MAX_SECRETS = 256           # secrets registered (the most recent ones), each with its Base64 forms
_TOKEN = re.compile(r"[A-Za-z0-9._~+/=-]*")
_BEARER = re.compile(r"(?i)(bearer\s+)[A-Za-z0-9._~+/=-]+")
_SECRET_PAIR = re.compile(
    # a value that is the mask already (a line masked twice) stays as it is
    r"""(?i)(["']?(?:access_token|refresh_token|id_token|token|app_?secret|client_secret|secret|password|passwd|pwd)"""
    r"""["']?\s*[:=]\s*)(?!null\b|\[redacted\])("(?:[^"\\]|\\.)+"|'[^']+'|[^\s"',&;}\]]+)""")
TRACE_FRAMES = 20          # frames of a failure's traceback shown, the innermost ones
TRACE_LINE_CHARS = 300     # longest line of a traceback shown
_PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "ftp_proxy",
                    "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "FTP_PROXY")
_B64_SKIP = (0, 2, 3)       # leading characters of a Base64 form that depend on the bytes before the secret
_B64_TAIL = (0, 1, 2)       # characters a last group of 0, 1 or 2 bytes fixes alone


def _base64_forms(secret):
    """The Base64 texts that stand wherever `secret` (UTF-8) is part of
    Base64-encoded data: one per alignment of its first byte to the 3-byte
    groups, each without the characters that also depend on the bytes
    around it; with the URL-safe alphabet too."""
    data = secret.encode("utf-8")
    forms = set()
    for before in range(3):
        size = before + len(data)
        text = base64.b64encode(b"\0" * before + data).decode("ascii")
        form = text[_B64_SKIP[before]:4 * (size // 3) + _B64_TAIL[size % 3]]
        if len(form) >= 2 * MIN_SECRET_CHARS:
            forms.add(form)
            forms.add(form.replace("+", "-").replace("/", "_"))
    return forms


class _Registry:
    """The secrets of the process and one pattern that finds them all."""

    def __init__(self):
        self._lock = threading.Lock()
        self._secrets = {}          # secret -> its forms, oldest first
        self._pattern = None        # every form, longest first
        self._proxies = None        # the proxy variables' values when last looked at
        self._proxy_secrets = []    # the secrets found in them

    def add(self, values):
        fresh = [v for v in values if isinstance(v, str) and len(v) >= MIN_SECRET_CHARS]
        if not fresh:
            return
        with self._lock:
            changed = False
            for value in fresh:
                if value in self._secrets:      # in use again: among the last ones kept
                    self._secrets[value] = self._secrets.pop(value)
                    continue
                self._secrets[value] = {value} | _base64_forms(value)
                changed = True
                while len(self._secrets) > MAX_SECRETS:
                    del self._secrets[next(iter(self._secrets))]
            if changed:
                forms = set().union(*self._secrets.values())
                self._pattern = re.compile("|".join(map(re.escape, sorted(forms, key=len, reverse=True))))

    def _look_at_proxies(self):
        values = tuple(os.environ.get(name) for name in _PROXY_VARIABLES)
        if values == self._proxies:
            if self._proxy_secrets and self._proxy_secrets[0] not in self._secrets:
                self.add(self._proxy_secrets)       # pushed out by newer secrets: they hold still
            return
        found = []
        for value in values:
            if not value:
                continue
            try:
                parts = urlsplit(value if "://" in value else "http://" + value)
                user, password = parts.username, parts.password
            except ValueError:
                continue
            if password:
                found += [password, unquote(password), unquote(user or "") + ":" + unquote(password)]
        self._proxy_secrets = [f for f in found if len(f) >= MIN_SECRET_CHARS]
        self.add(found)
        self._proxies = values      # last: another thread sees the values as known only once they are masked

    def mask(self, text):
        self._look_at_proxies()
        pattern = self._pattern
        return text if pattern is None else pattern.sub(SECRET_MASK, text)


_registry = _Registry()


def register_secret(*values):
    """Keep each text of MIN_SECRET_CHARS or more as a secret of the
    process: from now on, the masking step of every logger of the kit
    hides it and its Base64 forms.  Other values are ignored."""
    _registry.add(values)


def mask_registered(text):
    """`text` with the registered secrets (and the environment's proxy
    passwords) masked, nothing else."""
    return _registry.mask(text)


def bearer_value(token):
    """The value of an Authorization header carrying `token`; ValueError
    (without the token in its text) when the token cannot be sent.  The
    token is registered as a secret."""
    text = "" if token is None else format(token, "")
    if _TOKEN.fullmatch(text) is None:
        raise ValueError("the token holds characters that cannot be sent in a header")
    _registry.add((text,))
    return "Bearer " + text


def mask_secrets(text, secrets=()):
    """`text` with every non-empty secret of `secrets` (longest first), every
    registered secret, every bearer token and every value of a secret key
    replaced by the mask."""
    for secret in sorted((s for s in secrets if isinstance(s, str) and s), key=len, reverse=True):
        text = text.replace(secret, SECRET_MASK)
    text = _registry.mask(text)
    text = _SECRET_PAIR.sub(lambda m: m.group(1) + SECRET_MASK, text)
    return _BEARER.sub(lambda m: m.group(1) + SECRET_MASK, text)


def masked(text):
    """What the masking step of the loggers makes of `text`."""
    return mask_secrets(text if isinstance(text, str) else str(text))


def log_value(value, limit=None):
    """A value as it may stand in one log line: the registered secrets
    masked, then every character that is not printable (line breaks, other
    controls, separators) shown as its escape; then cut to `limit`
    characters."""
    text = _registry.mask(value if isinstance(value, str) else str(value))
    if not text.isprintable():
        text = "".join(ch if ch.isprintable() else ch.encode("unicode_escape").decode("ascii") for ch in text)
    return text if limit is None else text[:limit]


def traced_line(text, trace=None):
    """`text` as one log line (log_value), with `trace` (the lines of a
    traceback that `traced` made, each escaped already) below it."""
    line = log_value(text)
    return line if trace is None else line + "\n" + trace


def log_text(text, secrets=(), limit=None):
    """Server-given text for a log line: secrets masked, escaped, then cut."""
    return log_value(mask_secrets(text if isinstance(text, str) else str(text), secrets), limit)


def error_text(exc, limit=None):
    """An exception as "<type>: <text>" for one log line: masked, escaped, then cut."""
    return log_value("%s: %s" % (type(exc).__name__, exc), limit)


class TracedText(str):
    """The text of a line about a failure, with `trace`: the lines of its
    traceback that go below it (see `traced`)."""

    __slots__ = ("trace",)


def traced(text, exc, skip=1, frames=TRACE_FRAMES):
    """`text` with the traceback of `exc` as `trace`: "Traceback (most
    recent call last):" then, for each of its innermost `frames` frames
    after the outer `skip` ones (those of the code that caught it), the
    file, line and function, and the line of source; each line masked,
    escaped and cut, so that the text below a line cannot pose as a line
    of its own.  The exception itself is told by `text`."""
    line = TracedText(text)
    shown = ["Traceback (most recent call last):"]
    for frame in traceback.extract_tb(exc.__traceback__)[skip:][-frames:]:
        shown.append('  File "%s", line %s, in %s' % (log_value(frame.filename, TRACE_LINE_CHARS),
                                                      frame.lineno, log_value(frame.name, TRACE_LINE_CHARS)))
        if frame.line:
            shown.append("    " + log_value(frame.line.strip(), TRACE_LINE_CHARS))
    line.trace = "\n".join(shown)
    return line


class MaskingFilter(logging.Filter):
    """The masking step: the text of each record that passes, as the
    handlers will write it, with the secrets masked (see `masked`).  The
    record is changed in place (its message and arguments become the
    masked text; its exception and stack texts are masked too), so every
    handler after this step sees the masked record."""

    def filter(self, record):
        if getattr(record, "_masked", False):
            return True
        try:
            text = record.getMessage()
        except Exception:   # arguments that do not fit the message: the message alone, as text
            text = _plain(record.msg)
        record.msg, record.args = masked(text), ()
        if record.exc_info and not record.exc_text:
            record.exc_text = logging.Formatter().formatException(record.exc_info)
        if record.exc_text:
            record.exc_text = masked(record.exc_text)
        if record.stack_info:
            record.stack_info = masked(record.stack_info)
        record._masked = True
        return True


def _plain(value):
    try:
        return str(value)
    except Exception:
        return "<message that cannot be shown>"


_step = MaskingFilter()


def _masked_handle_error(record):
    """A handler's report of a record it could not write, masked: the
    standard one prints the failure with the exception that was being
    handled when the record was made (a handler's failure quoting data, say)
    as they stand."""
    if not logging.raiseExceptions or sys.stderr is None:
        return
    failure = sys.exc_info()[1]
    try:
        text = "".join(traceback.format_exception(type(failure), failure, failure.__traceback__))
        sys.stderr.write("--- Logging error ---\n" + masked(text) + "Message: " + masked(_plain(record.msg)) + "\n")
    except Exception:       # stderr itself is gone: nothing more can be told
        pass
    finally:
        failure = None


_masking_lock = threading.Lock()


def add_masking(target):
    """Put the masking step on a logger or a handler (once); a handler also
    reports a record it could not write masked."""
    if _step not in target.filters:
        with _masking_lock:
            if _step not in target.filters:
                target.addFilter(_step)
    if isinstance(target, logging.Handler):
        target.handleError = _masked_handle_error
    return target
