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
value.

The secrets the process holds are kept in one registry, that of the kit's
compiled modules (modules/common/safetext.pxi: the first of them to load puts
it where every other one, and this module, finds it by name); every logger of
the kit passes each record through one masking step over it:

    register_secret(token, password)       # where a secret is learned
    add_masking(logger_or_handler)          # the step, on a logger or a handler
    masked(text)                            # what the step does to a text
    mask_registered(text)                   # the registered secrets alone masked

The registry's rules hold here: a secret of MIN_SECRET_CHARS or more is kept
(the last MAX_SECRETS registered, or registered again) and masked in every
spelling it may take in a line (as it stands, its Base64 forms, percent-
encoded, JSON-escaped), and so are the passwords of the proxy addresses the
environment names (http_proxy and the like) and the "<user>:<password>" of
their Basic credentials.  When no compiled module is loaded yet, the first
use here imports one (`url`).  `bearer_value` registers every token it lets
through, and `log_value`, `log_text` and `error_text` mask what is registered
before they cut.  The step masks the text of each record (its message with
its arguments, its exception and stack texts), once however many loggers and
handlers carry it; it does not escape: what a server sent is escaped where it
is put into a line, as above.
"""
import importlib
import logging
import re
import sys
import threading
import traceback

__all__ = ["SECRET_MASK", "MIN_SECRET_CHARS", "MAX_SECRETS", "bearer_value", "mask_secrets", "log_value",
           "log_text", "error_text", "register_secret", "mask_registered", "masked", "add_masking",
           "MaskingFilter", "TracedText", "traced", "TRACE_FRAMES", "traced_line"]

SECRET_MASK = "[redacted]"
_TOKEN = re.compile(r"[A-Za-z0-9._~+/=-]*")
TRACE_FRAMES = 20          # frames of a failure's traceback shown, the innermost ones
TRACE_LINE_CHARS = 300     # longest line of a traceback shown
_REGISTRY_HOLDER = "_tarsel_secrets"    # the module under which the compiled modules keep the registry
_REGISTRY_LEVEL = 1                     # the level of its interface this module calls
_OWNERS = ("url", "quote", "bv.quote_brenvik", "twdata._data")     # compiled modules that bring it along
_found = None


def _registry():
    """The process's secret registry (imported with a compiled module when none is loaded yet)."""
    global _found
    if _found is not None:
        return _found
    failures = []
    for owner in (None,) + _OWNERS:
        if owner is not None:
            try:
                importlib.import_module(__name__.rpartition(".")[0] + "." + owner)
            except ImportError as exc:
                failures.append("%s: %s" % (owner, exc))
                continue
        found = getattr(sys.modules.get(_REGISTRY_HOLDER), "registry", None)
        if isinstance(getattr(found, "version", None), int) and found.version >= _REGISTRY_LEVEL:
            _found = found
            return found
    raise ImportError("no compiled module of the kit holds the secret registry (" + "; ".join(failures) + ")")


def __getattr__(name):
    # the registry's limits, as its owner sets them: MIN_SECRET_CHARS (a shorter value is not
    # registered: masking it would blot out ordinary text) and MAX_SECRETS (secrets kept, the newest)
    if name == "MIN_SECRET_CHARS":
        return _registry().min_chars
    if name == "MAX_SECRETS":
        return _registry().max_secrets
    raise AttributeError("module %r has no attribute %r" % (__name__, name))


def register_secret(*values):
    """Keep each text of MIN_SECRET_CHARS or more as a secret of the
    process: from now on, the masking step of every logger of the kit
    hides it in every spelling.  Other values are ignored."""
    _registry().register(values)


def mask_registered(text):
    """`text` with the registered secrets (and the environment's proxy
    passwords) masked, nothing else."""
    return _registry().mask_registered(text)


def bearer_value(token):
    """The value of an Authorization header carrying `token`; ValueError
    (without the token in its text) when the token cannot be sent.  The
    token is registered as a secret."""
    text = "" if token is None else format(token, "")
    if _TOKEN.fullmatch(text) is None:
        raise ValueError("the token holds characters that cannot be sent in a header")
    _registry().register((text,))
    return "Bearer " + text


def mask_secrets(text, secrets=()):
    """`text` with every non-empty secret of `secrets` (longest first), every
    registered secret, every bearer token and every value of a secret key
    replaced by the mask."""
    for secret in sorted((s for s in secrets if isinstance(s, str) and s), key=len, reverse=True):
        if secret in text:
            text = _replace_outside_masks(text, secret)
    return _registry().mask(text)


def _replace_outside_masks(text, secret):
    if SECRET_MASK not in text:
        return text.replace(secret, SECRET_MASK)
    return SECRET_MASK.join(piece.replace(secret, SECRET_MASK) for piece in text.split(SECRET_MASK))


def masked(text):
    """What the masking step of the loggers makes of `text`."""
    return _registry().mask(text if isinstance(text, str) else str(text))


def log_value(value, limit=None):
    """A value as it may stand in one log line: the registered secrets
    masked, then every character that is not printable (line breaks, other
    controls, separators) shown as its escape; then cut to `limit`
    characters."""
    text = _registry().mask_registered(value if isinstance(value, str) else str(value))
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
    handler after this step sees the masked record, and the step does not
    mask it again."""

    def filter(self, record):
        if getattr(record, "_masked", False):
            return True
        return _registry().mask_record(record)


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
