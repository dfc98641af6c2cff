"""Stand-in of the kit's logger factory.

    log = new_log("Login", show_console=True, pwd=password)
    log.info(text)            # also info(format, *values), like the standard library
    log.warning(text); log.error(text)
    log.pwd(text)             # the password-protected channel

`new_log` returns one `KitLogger` per name (a later call with the same name
returns the same object).  The levelled methods write through the standard
library logger "tarsel.<name>"; `show_console` adds a console handler on
standard error.  Every record of that logger passes the kit's masking step
(tarsel._safetext): no secret the process holds is written.

The protected channel keeps its entries encrypted in memory: each entry is a
Fernet token under a key derived from the logger's password (PBKDF2-HMAC-SHA256
with a salt of the channel's own).  Nothing written to `pwd` reaches the
levelled log, the console or a file, and the password itself is kept only as
the derived key.  `read_protected(password)` gives the entries back in order
and refuses a wrong password.  A logger made without a password has no
protected channel: what is written to `pwd` is dropped.
"""
import base64
import collections
import logging
import os
import threading

from cryptography.fernet import Fernet, InvalidToken
from cryptography.hazmat.primitives import hashes
from cryptography.hazmat.primitives.kdf.pbkdf2 import PBKDF2HMAC

from .._safetext import add_masking

PROTECTED_ENTRIES_KEPT = 1000
_KDF_ROUNDS = 100_000

_loggers = {}
_loggers_lock = threading.Lock()


def _derive_key(password, salt):
    kdf = PBKDF2HMAC(algorithm=hashes.SHA256(), length=32, salt=salt, iterations=_KDF_ROUNDS)
    return base64.urlsafe_b64encode(kdf.derive(str(password).encode("utf-8")))


class ProtectedChannel:
    """Encrypted, bounded in-memory store of protected log entries."""

    def __init__(self, password):
        self._salt = os.urandom(16)
        self._fernet = Fernet(_derive_key(password, self._salt))
        self._entries = collections.deque(maxlen=PROTECTED_ENTRIES_KEPT)
        self._lock = threading.Lock()

    def write(self, text):
        token = self._fernet.encrypt(str(text).encode("utf-8"))
        with self._lock:
            self._entries.append(token)

    def read(self, password):
        fernet = Fernet(_derive_key(password, self._salt))
        with self._lock:
            tokens = list(self._entries)
        try:
            return [fernet.decrypt(t).decode("utf-8") for t in tokens]
        except InvalidToken:
            raise PermissionError("wrong password for the protected log") from None

    def clear(self):
        with self._lock:
            self._entries.clear()

    def __len__(self):
        with self._lock:
            return len(self._entries)


class KitLogger:
    """The kit's logger: levelled methods plus the protected channel `pwd`."""

    def __init__(self, name):
        self.name = str(name)
        self.logger = add_masking(logging.getLogger("tarsel." + self.name))
        if self.logger.level == logging.NOTSET:
            self.logger.setLevel(logging.INFO)
        self._protected = None

    def _configure(self, show_console, password):
        if show_console and not any(getattr(h, "_tarsel_console", False) for h in self.logger.handlers):
            handler = logging.StreamHandler()
            handler._tarsel_console = True
            add_masking(handler)
            handler.setFormatter(logging.Formatter("%(asctime)s %(name)s %(levelname)s %(message)s"))
            self.logger.addHandler(handler)
        if password is not None and password != "" and self._protected is None:
            self._protected = ProtectedChannel(password)

    def debug(self, msg, *args, **kwargs):
        self.logger.debug(msg, *args, **kwargs)

    def info(self, msg, *args, **kwargs):
        self.logger.info(msg, *args, **kwargs)

    def warning(self, msg, *args, **kwargs):
        self.logger.warning(msg, *args, **kwargs)

    def error(self, msg, *args, **kwargs):
        self.logger.error(msg, *args, **kwargs)

    def critical(self, msg, *args, **kwargs):
        self.logger.critical(msg, *args, **kwargs)

    def exception(self, msg, *args, **kwargs):
        self.logger.exception(msg, *args, **kwargs)

    def pwd(self, text):
        """Write one entry to the protected channel (dropped when the logger has no password)."""
        channel = self._protected
        if channel is not None:
            channel.write(text)

    @property
    def protected(self):
        return self._protected is not None

    def read_protected(self, password):
        """The protected entries in the order written; PermissionError for a wrong password."""
        if self._protected is None:
            return []
        return self._protected.read(password)

    def protected_count(self):
        return 0 if self._protected is None else len(self._protected)

    def clear_protected(self):
        if self._protected is not None:
            self._protected.clear()

    def __getattr__(self, name):
        # everything else of a standard library logger (handlers, setLevel, ...);
        # an object not yet initialised (copy, unpickling) has nothing to offer
        logger = self.__dict__.get("logger")
        if logger is None:
            raise AttributeError(name)
        return getattr(logger, name)

    def __repr__(self):
        return "<KitLogger %s>" % self.name


def new_log(name, show_console=True, pwd=None):
    """Return the kit logger called `name`; `pwd` is the password of its protected channel."""
    with _loggers_lock:
        logger = _loggers.get(name)
        if logger is None:
            logger = _loggers[name] = KitLogger(name)
        logger._configure(show_console, pwd)
    return logger
