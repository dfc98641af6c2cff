# Secrets and server-given text on their way into a request header or a log
# line, shared by every module that sends a bearer token or logs what a
# server said.
#
#   headers = {"Authorization": _bearer_value(token)}   # ValueError for a token that cannot be sent
#   _mask_secrets(text, (app_secret, password))         # every secret hidden
#   _log_value(reply["message"], 200)                   # one line: what would break it escaped, then cut
#   _log_text(resp.text, (token, password), 200)        # secrets hidden, escaped, then cut
#
# A bearer token is sent only when it is made of the characters a bearer
# credential may hold (letters, digits and - . _ ~ + / =); None stands for an
# empty token.  A line break or any other character would end the header or
# forge another one, and an HTTP client that refuses such a value repeats it
# in its error text: so the check comes before the header is built, and its
# error never holds the value.
#
# Masking comes before cutting: a cut through the middle of a secret would
# leave its head unmatched and in the line.  Besides the secrets named by the
# caller, "Bearer <token>" and "<secret key>: <value>" pairs are hidden
# whatever the value.
#
# The secrets the process holds are kept in one registry, that of the kit's
# Python layer (`_safetext` of the top package), whose loggers mask every
# record with it:
#
#   _register_secret(token, app_secret)                 # where a secret is learned
#
# registers there, and every function above masks what is registered there
# too (before it cuts).  `_bearer_value` registers the tokens it lets
# through.  Without that layer the module keeps a registry of its own.

import importlib as _st_importlib
import re as _st_re

_SECRET_MASK = "[redacted]"
_st_TOKEN = _st_re.compile(r"[A-Za-z0-9._~+/=-]*")
_st_BEARER = _st_re.compile(r"(?i)(bearer\s+)[A-Za-z0-9._~+/=-]+")
_st_SECRET_PAIR = _st_re.compile(
    # a value that is the mask already (a line masked twice) stays as it is
    r"""(?i)(["']?(?:access_token|refresh_token|id_token|token|app_?secret|client_secret|secret|password|passwd|pwd)"""
    r"""["']?\s*[:=]\s*)(?!null\b|\[redacted\])("(?:[^"\\]|\\.)+"|'[^']+'|[^\s"',&;}\]]+)""")


def _st_find_registry():
    """The kit's `_safetext`, or None when the kit's Python layer has no registry."""
    try:
        kit = _st_importlib.import_module(__name__.partition(".")[0] + "._safetext")
    except ImportError:
        return None
    if callable(getattr(kit, "register_secret", None)) and callable(getattr(kit, "mask_registered", None)):
        return kit
    return None


_st_registry = _st_find_registry()
_st_own_order = []          # the module's own registry, without the kit's: the newest 256, newest first
_st_own_secrets = []        # the same, longest first (the order they are masked in)


def _register_secret(*values):
    """Keep each text among `values` as a secret of the process (see above)."""
    global _st_own_order, _st_own_secrets
    if _st_registry is not None:
        _st_registry.register_secret(*values)
        return
    fresh = [v for v in values if isinstance(v, str) and len(v) >= 4 and v not in _st_own_order]
    if fresh:
        _st_own_order = (fresh + _st_own_order)[:256]
        _st_own_secrets = sorted(_st_own_order, key=len, reverse=True)


def _st_mask_registered(text):
    if _st_registry is not None:
        return _st_registry.mask_registered(text)
    for secret in _st_own_secrets:
        text = text.replace(secret, _SECRET_MASK)
    return text


def _bearer_value(token):
    """The value of an Authorization header carrying `token`; ValueError
    (without the token in its text) when the token cannot be sent.  The
    token is registered as a secret."""
    text = "" if token is None else format(token, "")
    if _st_TOKEN.fullmatch(text) is None:
        raise ValueError("the token holds characters that cannot be sent in a header")
    _register_secret(text)
    return "Bearer " + text


def _mask_secrets(text, secrets=()):
    """`text` with every non-empty secret of `secrets` (longest first), every
    registered secret, every bearer token and every value of a secret key
    replaced by the mask."""
    for secret in sorted((s for s in secrets if isinstance(s, str) and s), key=len, reverse=True):
        text = text.replace(secret, _SECRET_MASK)
    text = _st_mask_registered(text)
    text = _st_SECRET_PAIR.sub(lambda m: m.group(1) + _SECRET_MASK, text)
    return _st_BEARER.sub(lambda m: m.group(1) + _SECRET_MASK, text)


def _log_value(value, limit=None):
    """A value as it may stand in one log line: the registered secrets
    masked, then every character that is not printable (line breaks, other
    controls, separators) shown as its escape; then cut to `limit`
    characters."""
    return _st_printable(_st_mask_registered(value if isinstance(value, str) else str(value)), limit)


def _log_text(text, secrets=(), limit=None):
    """Server-given text for a log line: secrets masked, escaped, then cut."""
    return _st_printable(_mask_secrets(text if isinstance(text, str) else str(text), secrets), limit)


def _st_printable(text, limit):
    """`text` with every character that is not printable shown as its escape, then cut to `limit`."""
    if not text.isprintable():
        text = "".join(ch if ch.isprintable() else ch.encode("unicode_escape").decode("ascii") for ch in text)
    return text if limit is None else text[:limit]


# ------------------------------------------------------------ console and loggers
#
# What a module writes to stdout or stderr, and what its own loggers write,
# passes the same masking as a log line (`_mask_secrets`):
#
#   _print_masked("skip channel", ip)                   # print(), masked
#   logger.addFilter(_mask_record)                      # the masking step of a module's own logger
#   handler.handleError = _masked_handle_error          # a handler's failure report, masked
#
# A record is masked once (`_masked`, as the kit's step marks it): a record
# that passes both steps is not masked again.

import logging as _st_logging
import sys as _st_sys
import traceback as _st_traceback


def _print_masked(*values, sep=" ", end="\n", file=None):
    """print(*values, sep=sep, end=end, file=file), the text masked first:
    the one way a module writes to stdout or stderr."""
    text = (" " if sep is None else sep).join(map(str, values)) + ("\n" if end is None else end)
    stream = _st_sys.stdout if file is None else file
    if stream is not None:
        stream.write(_mask_secrets(text))


def _mask_record(record):
    """The masking step as a logging filter: the record's text (message with
    its arguments), exception and stack texts masked in place, so every
    handler after it sees them masked.  Lets every record pass."""
    if getattr(record, "_masked", False):
        return True
    try:
        text = record.getMessage()
    except Exception:       # arguments that do not fit the message: the message alone
        text = str(record.msg)
    record.msg, record.args = _mask_secrets(text), ()
    if record.exc_info and not record.exc_text:
        record.exc_text = _st_logging.Formatter().formatException(record.exc_info)
    if record.exc_text:
        record.exc_text = _mask_secrets(record.exc_text)
    if record.stack_info:
        record.stack_info = _mask_secrets(record.stack_info)
    record._masked = True
    return True


def _masked_handle_error(record):
    """A handler's report of a record it could not write (its handleError),
    masked: the standard one prints the exception being handled when the
    record was made (a failure quoting what a server sent) as it stands."""
    if not _st_logging.raiseExceptions or _st_sys.stderr is None:
        return
    failure = _st_sys.exc_info()[1]
    try:
        text = "".join(_st_traceback.format_exception(type(failure), failure, failure.__traceback__))
        _st_sys.stderr.write("--- Logging error ---\n" + _mask_secrets(text)
                             + "Message: " + _mask_secrets(str(record.msg)) + "\n")
    except Exception:       # stderr itself is gone: nothing more can be told
        pass
    finally:
        failure = None
