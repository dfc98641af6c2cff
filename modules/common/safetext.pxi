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
# The secrets the process holds are kept in one registry for the process,
# whichever of the modules that include this file load, and in whatever
# order; the kit's Python layer masks with it too:
#
#   _register_secret(token, app_secret)                 # where a secret is learned
#
# registers there, and every function above masks what is registered there
# (before it cuts).  `_bearer_value` registers the tokens it lets through.
#
# The registry
# ------------
# The first of these modules to load puts a `_STSecretRegistry` into the module
# `sys.modules["_tarsel_secrets"]` (attribute `registry`); every other one,
# and the kit's Python layer, uses the one it finds there.  Its `version` is
# the level of its interface: a level keeps every method of the levels below
# it as it was.  A module built with a higher level than the one it finds
# takes over: the registry found hands its secrets over and from then on
# passes every call on to the newer one (`hand_over`), so the modules that
# hold it still mask with the one registry.  Level 1:
#
#   register(values)        each text of _ST_MIN_SECRET_CHARS or more kept (the newest _ST_MAX_SECRETS)
#   mask_registered(text)   the registered secrets, in all their spellings, masked
#   mask(text)              the same, and every value of a secret pair and every bearer token
#   mask_record(record)     the masking step on a logging record (its message, exception and stack)
#   secrets()               what is held, oldest first
#   hand_over(successor)    see above; the registry that stands for this one from now on
#   stats()                 counts of its work
#   min_chars, max_secrets  its limits
#
# A secret is masked as it stands, in its Base64 forms (as it stands at any
# place of longer Base64 data, standard and URL-safe alphabets), and in each
# of these forms percent-encoded (as `quote` and `quote_plus` write it, upper-
# or lower-case hex) and JSON-escaped (`\/`, `\"`, `\\`, the escapes of the
# control characters, `\'` as `repr` writes it, and `\uXXXX` of every
# character but letters, digits and - . _ ~, which have one spelling only;
# the backslash also doubled, as JSON inside JSON and `repr` write it).  The passwords of the proxy
# addresses the environment names (http_proxy and the like) and their
# "<user>:<password>" are registered as soon as the masking sees them.
#
# Cost: registering a secret works out its forms and, for each form, an
# anchor: four characters of it in a row that have one spelling only
# (letters, digits, - and _), those the fewest other secrets share.  Masking
# a text scans it once for the anchors (a table of 64 Ki counters indexed by
# a hash of each 4-character window, then the exact anchor), and only when
# one is there compiles (once, kept) and runs the pattern of the secrets
# whose anchors it holds.  The pair and bearer
# patterns run only when the case-folded text holds one of their key words.
# A text that `mask` gave out since the last change of the registry is not
# masked again (a line masked where it is made, then by the logging step),
# and a record passes the step once, however many loggers and handlers
# carry it.
#
# The records of the libraries the modules drive (urllib3, requests,
# websocket-client, paramiko) are masked where they are made, by the
# process's record factory (installed once, with the registry): before any
# handler sees them, whether logging is set up or not.  An application that
# sets a factory of its own keeps the step when its factory calls the one it
# replaces, as the logging documentation shows.

import base64 as _st_base64
import logging as _st_logging
import os as _st_os
import re as _st_re
import sys as _st_sys
import threading as _st_threading
import types as _st_types
from urllib.parse import unquote as _st_unquote, urlsplit as _st_urlsplit

from libc.stdlib cimport calloc as _st_calloc, free as _st_free

_SECRET_MASK = "[redacted]"
_ST_MIN_SECRET_CHARS = 4     # a shorter value is not registered: masking it would blot out ordinary text
_ST_MAX_SECRETS = 256        # secrets held (the most recent ones), each with all its forms
_ST_HOLDER = "_tarsel_secrets"
_ST_VERSION = 1
# loggers (and their children) of the libraries whose records are masked where they are made
_ST_LIBRARY_LOGGERS = frozenset(("urllib3", "requests", "websocket", "paramiko"))

_st_TOKEN = _st_re.compile(r"[A-Za-z0-9._~+/=-]*")
_st_BEARER = _st_re.compile(r"(?i)(bearer\s+)[A-Za-z0-9._~+/=-]+")
_st_SECRET_PAIR = _st_re.compile(
    # a value that is the mask already (a line masked twice) stays as it is
    r"""(?i)(["']?(?:access_token|refresh_token|id_token|token|app_?secret|client_secret|secret|password|passwd|pwd)"""
    r"""["']?\s*[:=]\s*)(?!null\b|\[redacted\])("(?:[^"\\]|\\.)+"|'[^']+'|[^\s"',&;}\]]+)""")
# The same two rules for a case-folded text of the same length (the usual case): they match the
# same spans as the rules above on the text itself, and find them without ignoring case, which is
# several times faster.  Every key of a pair ends with one of the four short keys, so a match of
# the short key gives the same value; folding maps the letters that match an ASCII letter when case
# is ignored to that letter, but for the dotless i, which stays and is added to the token's class.
_st_FOLDED_PAIR = _st_re.compile(
    r"""(?:token|secret|passw(?:or)?d|pwd)["']?\s*[:=]\s*(?!null\b|\[redacted\])"""
    r"""("(?:[^"\\]|\\.)+"|'[^']+'|[^\s"',&;}\]]+)""")
_st_FOLDED_BEARER = _st_re.compile("bearer\\s+([a-z0-9\u0131._~+/=-]+)")
_st_MASK_PATTERN = _st_re.escape(_SECRET_MASK)
_st_PROXY_VARIABLES = ("http_proxy", "https_proxy", "all_proxy", "ftp_proxy",
                       "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "FTP_PROXY")
_st_B64_SKIP = (0, 2, 3)     # leading characters of a Base64 form that depend on the bytes before the secret
_st_B64_TAIL = (0, 1, 2)     # characters a last group of 0, 1 or 2 bytes fixes alone
_ST_MEMO_SIZE = 64           # texts given out by `mask` that are known to need no masking
_ST_PATTERNS_KEPT = 64       # compiled patterns kept, one per set of secrets a text held
_ST_ONE_SPELLING = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-._~"
# JSON's short escapes, and that of the single quote (as `repr` and JavaScript write it)
_st_JSON_SHORT = {'"': '\\"', "\\": "\\\\", "/": "\\/", "\b": "\\b", "\f": "\\f", "\n": "\\n", "\r": "\\r",
                  "\t": "\\t", "'": "\\'"}

# characters of an anchor: one spelling in every form, and 7 bits each, so four make an exact key
cdef unsigned char _st_anchor_char[128]
cdef int _st_i
for _st_i in range(128):
    _st_anchor_char[_st_i] = chr(_st_i).isalnum() or chr(_st_i) in "-_"

cdef enum:
    _ST_COUNTERS = 65536        # counters of anchor keys, by a hash of the key


cdef inline unsigned int _st_slot(unsigned int key):
    return <unsigned int>(key * 2654435761U) >> 16


def _st_base64_forms(secret):
    """The Base64 texts that stand wherever `secret` (UTF-8) is part of
    Base64-encoded data: one per alignment of its first byte to the 3-byte
    groups, each without the characters that also depend on the bytes
    around it; with the URL-safe alphabet too."""
    data = secret.encode("utf-8", "surrogatepass")
    forms = set()
    for before in range(3):
        size = before + len(data)
        text = _st_base64.b64encode(b"\0" * before + data).decode("ascii")
        form = text[_st_B64_SKIP[before]:4 * (size // 3) + _st_B64_TAIL[size % 3]]
        if len(form) >= 2 * _ST_MIN_SECRET_CHARS:
            forms.add(form)
            forms.add(form.replace("+", "-").replace("/", "_"))
    return forms


def _st_hex_class(int digit):
    text = "%X" % digit
    return text if digit < 10 else "[" + text + text.lower() + "]"


_st_char_patterns = {}


def _st_char_pattern(ch):
    """The pattern of one character of a secret in every spelling: as it
    stands, percent-encoded (each UTF-8 byte; a space also as +) and
    JSON-escaped."""
    if ch in _ST_ONE_SPELLING:
        return _st_re.escape(ch)
    pattern = _st_char_patterns.get(ch)
    if pattern is not None:
        return pattern
    spellings = [_st_re.escape(ch)]
    try:
        data = ch.encode("utf-8")
    except UnicodeEncodeError:      # a lone surrogate: no percent-encoding writes it
        data = None
    if data is not None:
        spellings.append("".join("%" + _st_hex_class(b >> 4) + _st_hex_class(b & 15) for b in data))
    if ch == " ":
        spellings.append(r"\+")
    # JSON's escapes, their backslash also doubled (JSON text inside JSON, or shown by repr)
    if ch == "\\":
        spellings.append(r"\\+")
    elif ch in _st_JSON_SHORT:
        spellings.append(r"\\+" + _st_re.escape(_st_JSON_SHORT[ch][1]))
    code = ord(ch)
    units = [code] if code < 0x10000 else [0xD800 + ((code - 0x10000) >> 10), 0xDC00 + ((code - 0x10000) & 0x3FF)]
    spellings.append("".join(r"\\+u" + "".join(_st_hex_class((u >> s) & 15) for s in (12, 8, 4, 0)) for u in units))
    pattern = "(?:" + "|".join(spellings) + ")"
    if len(_st_char_patterns) < 4096:
        _st_char_patterns[ch] = pattern
    return pattern


def _st_anchor_keys(str form):
    """The anchor keys of `form`: each window of four anchor characters in a
    row, as one number (7 bits a character)."""
    keys = []
    cdef Py_UCS4 ch
    cdef unsigned int code, key = 0
    cdef int run = 0
    for ch in form:
        code = <unsigned int>ch
        if code < 128 and _st_anchor_char[code]:
            key = ((key << 7) | code) & 0x0FFFFFFF
            run += 1
            if run >= 4:
                keys.append(key)
        else:
            run = 0
    return keys


def _st_keep_key(m):
    return m.group(1) + _SECRET_MASK


cdef str _st_masked_spans(str text, str folded, pattern):
    """`text` with group 1 of each match of `pattern` in `folded` (the
    text case-folded, of the same length) masked."""
    cdef list pieces = None
    cdef Py_ssize_t last = 0
    for m in pattern.finditer(folded):
        start, end = m.span(1)
        if pieces is None:
            pieces = []
        pieces.append(text[last:start])
        pieces.append(_SECRET_MASK)
        last = end
    if pieces is None:
        return text
    pieces.append(text[last:])
    return "".join(pieces)


cdef str _st_mask_pairs(str text):
    """`text` with every value of a secret key and every bearer token masked."""
    folded = text.lower() if text.isascii() else text.casefold()
    cdef bint pairs = "token" in folded or "secret" in folded or "passw" in folded or "pwd" in folded
    cdef bint bearer = "bearer" in folded
    if not (pairs or bearer):
        return text
    if len(folded) != len(text):    # folding changed the length: the rules as written
        if pairs:
            text = _st_SECRET_PAIR.sub(_st_keep_key, text)
        if bearer:
            text = _st_BEARER.sub(_st_keep_key, text)
        return text
    if pairs:
        masked = _st_masked_spans(text, folded, _st_FOLDED_PAIR)
        if masked is not text:
            text = masked
            folded = text.lower() if text.isascii() else text.casefold()
    if bearer:
        text = _st_masked_spans(text, folded, _st_FOLDED_BEARER)
    return text


def _st_plain(value):
    try:
        return str(value)
    except Exception:
        return "<message that cannot be shown>"


_st_FORMATTER = _st_logging.Formatter()

try:
    _st_ENVIRON = _st_os.environ
    _st_ENV_KEYS = tuple(dict.fromkeys(_st_ENVIRON.encodekey(n) for n in _st_PROXY_VARIABLES))
    _st_ENVIRON._data
except AttributeError:      # an environment mapping of another shape: read through its own interface
    _st_ENVIRON = None


cdef tuple _st_proxy_values():
    """The proxy variables' values as the environment holds them (compared by identity)."""
    environ = _st_os.environ
    if environ is _st_ENVIRON:
        data = environ._data
        return tuple([data.get(k) for k in _st_ENV_KEYS])
    return tuple([environ.get(n) for n in _st_PROXY_VARIABLES])


cdef class _STSecretRegistry:
    """The secrets of the process, their forms and what finds them in a text
    (see the top of this file)."""

    cdef readonly int version
    cdef readonly int min_chars        # a shorter value is not registered
    cdef readonly int max_secrets      # secrets kept, the newest
    cdef object _lock
    cdef dict _secrets          # secret -> ((form, anchor), ...), oldest first
    cdef dict _keyed            # anchor key -> (secret, ...)
    cdef dict _texts            # anchor text -> (secret, ...)
    cdef dict _unanchored       # secret -> None: looked for in every text
    cdef unsigned short *_counters   # anchor keys by slot
    cdef dict _patterns         # frozenset of secrets -> their compiled pattern
    cdef dict _memo             # texts known to need no masking since the last change
    cdef object _successor
    cdef tuple _proxies         # the proxy variables' values when last looked at
    cdef list _proxy_secrets    # the secrets found in them
    cdef unsigned long long _calls, _passes, _compiled

    def __cinit__(self):
        self._counters = <unsigned short *>_st_calloc(_ST_COUNTERS, sizeof(unsigned short))
        if self._counters == NULL:
            raise MemoryError()

    def __dealloc__(self):
        _st_free(self._counters)

    def __init__(self):
        self.version = _ST_VERSION
        self.min_chars = _ST_MIN_SECRET_CHARS
        self.max_secrets = _ST_MAX_SECRETS
        self._lock = _st_threading.Lock()
        self._secrets = {}
        self._keyed = {}
        self._texts = {}
        self._unanchored = {}
        self._patterns = {}
        self._memo = {}
        self._successor = None
        self._proxies = None
        self._proxy_secrets = []

    # ---------------------------------------------------------------- holding

    def register(self, values):
        """Keep each text of `values` of _ST_MIN_SECRET_CHARS or more as a
        secret (a secret held already counts as the newest again); other
        values are ignored."""
        if self._successor is not None:
            return self._successor.register(values)
        fresh = [v for v in values if isinstance(v, str) and len(v) >= _ST_MIN_SECRET_CHARS]
        if fresh:
            with self._lock:
                self._add(fresh)

    cdef void _add(self, list fresh) except *:
        cdef dict held = self._secrets
        for value in fresh:
            if value in held:       # in use again: among the last ones kept
                held[value] = held.pop(value)
                continue
            forms = tuple([(form, self._anchor_of(form))
                           for form in sorted({value} | _st_base64_forms(value), key=len, reverse=True)])
            held[value] = forms         # first: a text holding an anchor finds the forms of its secret
            for form, anchor in forms:
                self._anchor(value, anchor, 1)
            while len(held) > _ST_MAX_SECRETS:
                oldest = next(iter(held))
                for form, anchor in held.pop(oldest):
                    self._anchor(oldest, anchor, -1)
        self._memo = {}             # last: a text is taken as needing nothing only once every anchor is in

    cdef object _anchor_of(self, str form):
        """Where a text holding `form` in any spelling surely holds it as it
        stands: ("key", k) for the window of four anchor characters that the
        fewest secrets held share, the last of them (tokens of one issuer
        share a long head: one with the same head as this one registered
        later is told apart at its end), else ("text", the longest run of
        characters with one spelling), else None (the form is looked for in
        every text)."""
        keys = _st_anchor_keys(form)
        if keys:
            keyed = self._keyed
            return ("key", min(reversed(keys), key=lambda k: len(keyed.get(k, ()))))
        best = max(_st_re.findall("[%s]+" % _st_re.escape(_ST_ONE_SPELLING), form), key=len, default="")
        return ("text", best) if best else None

    cdef void _anchor(self, secret, anchor, int change) except *:
        if anchor is None:
            if change > 0:
                self._unanchored[secret] = None
            else:
                self._unanchored.pop(secret, None)
            return
        kind, what = anchor
        table = self._keyed if kind == "key" else self._texts
        owners = table.get(what, ())
        if change > 0:
            if secret in owners:
                return
            table[what] = owners + (secret,)
            if kind == "key":
                self._counters[_st_slot(what)] += 1
        elif secret in owners:
            rest = tuple([s for s in owners if s != secret])
            if rest:
                table[what] = rest
            else:
                del table[what]
            if kind == "key":
                self._counters[_st_slot(what)] -= 1

    def secrets(self):
        """The secrets held, oldest first."""
        if self._successor is not None:
            return self._successor.secrets()
        with self._lock:
            return list(self._secrets)

    def hand_over(self, successor):
        """Give every secret held to `successor` (a registry of a higher
        level) and pass every call on to it from now on; the registry that
        stands for this one (`successor`, or the one an earlier hand-over
        named)."""
        with self._lock:
            if self._successor is None:
                successor.register(list(self._secrets))
                self._successor = successor
            return self._successor

    def stats(self):
        """{"calls": texts asked to be masked, "passes": texts masked (not
        known to need nothing), "patterns": patterns compiled, "secrets":
        secrets held}."""
        if self._successor is not None:
            return self._successor.stats()
        return {"calls": self._calls, "passes": self._passes, "patterns": self._compiled,
                "secrets": len(self._secrets)}

    cdef void _look_at_proxies(self) except *:
        values = _st_proxy_values()
        if values == self._proxies:
            if self._proxy_secrets and self._proxy_secrets[0] not in self._secrets:
                self.register(self._proxy_secrets)      # pushed out by newer secrets: they hold still
            return
        found = []
        for name in _st_PROXY_VARIABLES:
            value = _st_os.environ.get(name)
            if not value:
                continue
            try:
                parts = _st_urlsplit(value if "://" in value else "http://" + value)
                user, password = parts.username, parts.password
            except ValueError:
                continue
            if password:
                found += [password, _st_unquote(password), _st_unquote(user or "") + ":" + _st_unquote(password)]
        self._proxy_secrets = [f for f in found if len(f) >= _ST_MIN_SECRET_CHARS]
        self.register(found)
        self._proxies = values      # last: another thread sees the values as known only once they are masked

    # ---------------------------------------------------------------- masking

    cdef object _candidates(self, str text):
        """The secrets whose anchors `text` holds (a set), or None."""
        cdef Py_UCS4 ch
        cdef unsigned int code, key = 0
        cdef int run = 0
        cdef unsigned short *counters = self._counters
        found = None
        keyed = self._keyed
        if keyed:
            for ch in text:
                code = <unsigned int>ch
                if code < 128 and _st_anchor_char[code]:
                    key = ((key << 7) | code) & 0x0FFFFFFF
                    run += 1
                    if run >= 4 and counters[_st_slot(key)]:
                        owners = keyed.get(key)
                        if owners is not None:
                            if found is None:
                                found = set(owners)
                            else:
                                found.update(owners)
                else:
                    run = 0
        if self._texts:
            for anchor, owners in list(self._texts.items()):
                if anchor in text:
                    if found is None:
                        found = set(owners)
                    else:
                        found.update(owners)
        if self._unanchored:
            if found is None:
                found = set(self._unanchored)
            else:
                found.update(self._unanchored)
        return found

    cdef object _pattern(self, found):
        key = frozenset(found)
        pattern = self._patterns.get(key)
        if pattern is None:
            forms = []
            whole = True
            for secret in key:
                held = self._secrets.get(secret)
                if held is None:        # pushed out meanwhile: this pattern is not kept for the set
                    whole = False
                else:
                    forms += [form for form, anchor in held]
            forms.sort(key=len, reverse=True)
            # the mask first: a mask already in the text is taken whole, and nothing inside it is masked
            source = "|".join([_st_MASK_PATTERN] + ["".join([_st_char_pattern(c) for c in f]) for f in forms])
            pattern = _st_re.compile(source)
            self._compiled += 1
            if whole:
                if len(self._patterns) >= _ST_PATTERNS_KEPT:
                    self._patterns = {}
                self._patterns[key] = pattern
        return pattern

    cdef str _mask_held(self, str text):
        self._passes += 1
        if not self._secrets:
            return text
        found = self._candidates(text)
        if found is None:
            return text
        return self._pattern(found).sub(_SECRET_MASK, text)

    def mask_registered(self, text):
        """`text` with every registered secret masked in every spelling, nothing else."""
        if self._successor is not None:
            return self._successor.mask_registered(text)
        self._calls += 1
        self._look_at_proxies()
        return self._mask_held(text if type(text) is str else str(text))

    def mask(self, text):
        """`text` with every registered secret (every spelling), every value
        of a secret pair and every bearer token masked."""
        if self._successor is not None:
            return self._successor.mask(text)
        self._calls += 1
        self._look_at_proxies()     # first: a proxy password new to the registry empties the memo
        cdef str shown = text if type(text) is str else str(text)
        memo = self._memo
        if shown in memo:
            return shown
        shown = _st_mask_pairs(self._mask_held(shown))
        if len(memo) >= _ST_MEMO_SIZE:
            memo.clear()
        memo[shown] = None
        return shown

    def mask_record(self, record):
        """The masking step on a logging record: the text of the record as
        the handlers will write it, masked; the record changed in place (its
        message and arguments become the masked text, its exception and
        stack texts are masked too), so that every handler after this step
        sees the masked record.  A record passes once.  True."""
        if self._successor is not None:
            return self._successor.mask_record(record)
        if getattr(record, "_masked", False):
            return True
        try:
            text = record.getMessage()
        except Exception:   # arguments that do not fit the message: the message alone, as text
            text = _st_plain(record.msg)
        record.msg, record.args = self.mask(text), ()
        if record.exc_info and not record.exc_text:
            record.exc_text = _st_FORMATTER.formatException(record.exc_info)
        if record.exc_text:
            record.exc_text = self.mask(record.exc_text)
        if record.stack_info:
            record.stack_info = self.mask(record.stack_info)
        record._masked = True
        return True


def _st_library_records(holder):
    """The record factory installed with the registry: records of the
    libraries' loggers (`holder.library_loggers`) pass the masking step
    as they are made."""
    previous = _st_logging.getLogRecordFactory()

    def make_record(*args, **kwargs):
        record = previous(*args, **kwargs)
        if str(record.name).partition(".")[0] in holder.library_loggers:
            holder.registry.mask_record(record)
        return record

    return make_record


def _st_process_registry():
    """The process's registry: the one found by name, or this module's own
    (see the top of this file)."""
    holder = _st_sys.modules.get(_ST_HOLDER)
    if holder is None:
        fresh = _st_types.ModuleType(_ST_HOLDER, "The secrets the kit's modules hold in this process.")
        fresh.registry = _STSecretRegistry()
        fresh.library_loggers = set(_ST_LIBRARY_LOGGERS)
        holder = _st_sys.modules.setdefault(_ST_HOLDER, fresh)
        if holder is fresh:
            _st_logging.setLogRecordFactory(_st_library_records(holder))
            return fresh.registry
    found = getattr(holder, "registry", None)
    if not isinstance(getattr(found, "version", None), int) or not callable(getattr(found, "hand_over", None)):
        found = holder.registry = _STSecretRegistry()     # something else under the name: this one stands
    if found.version >= _ST_VERSION:
        return found
    mine = _STSecretRegistry()
    while found.version < _ST_VERSION:
        found = found.hand_over(mine)
    if found is mine:
        holder.registry = mine
        try:
            holder.library_loggers.update(_ST_LIBRARY_LOGGERS)
        except AttributeError:
            pass
    return found


_st_registry = _st_process_registry()


def _register_secret(*values):
    """Keep each text among `values` as a secret of the process (see above)."""
    _st_registry.register(values)


def _bearer_value(token):
    """The value of an Authorization header carrying `token`; ValueError
    (without the token in its text) when the token cannot be sent.  The
    token is registered as a secret."""
    text = "" if token is None else format(token, "")
    if _st_TOKEN.fullmatch(text) is None:
        raise ValueError("the token holds characters that cannot be sent in a header")
    _st_registry.register((text,))
    return "Bearer " + text


cdef str _st_replace_outside_masks(str text, str secret):
    """`text` with `secret` masked where it stands outside a mask already there."""
    if _SECRET_MASK not in text:
        return text.replace(secret, _SECRET_MASK)
    return _SECRET_MASK.join([piece.replace(secret, _SECRET_MASK) for piece in text.split(_SECRET_MASK)])


def _mask_secrets(text, secrets=()):
    """`text` with every non-empty secret of `secrets` (longest first), every
    registered secret, every bearer token and every value of a secret key
    replaced by the mask."""
    cdef str shown = text if type(text) is str else str(text)
    for secret in sorted((s for s in secrets if isinstance(s, str) and s), key=len, reverse=True):
        if secret in shown:
            shown = _st_replace_outside_masks(shown, secret)
    return _st_registry.mask(shown)


def _log_value(value, limit=None):
    """A value as it may stand in one log line: the registered secrets
    masked, then every character that is not printable (line breaks, other
    controls, separators) shown as its escape; then cut to `limit`
    characters."""
    return _st_printable(_st_registry.mask_registered(value if isinstance(value, str) else str(value)), limit)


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
# A record is masked once, however many loggers and handlers carry it.

import traceback as _st_traceback


def _print_masked(*values, sep=" ", end="\n", file=None):
    """print(*values, sep=sep, end=end, file=file), the text masked first:
    the one way a module writes to stdout or stderr."""
    text = (" " if sep is None else sep).join(map(str, values)) + ("\n" if end is None else end)
    stream = _st_sys.stdout if file is None else file
    if stream is not None:
        stream.write(_mask_secrets(text))


def _mask_record(record):
    """The masking step as a logging filter (the registry's `mask_record`):
    the record's text (message with its arguments), exception and stack
    texts masked in place, once, so every handler after it sees them
    masked.  Lets every record pass."""
    return _st_registry.mask_record(record)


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
