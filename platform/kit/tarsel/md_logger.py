"""Stand-in of the kit's market-data logging module.

    write_log(LoggingType.WARNING, "StatusCode: ..., Detail: ...")
    set_file_logging(True, "tarsel.quote")      # records of that logger also go to a file

Lines go through the standard library logger "tarsel.quote", the logger of
the quote module that writes them (or the name given to `write_log`), so
that the module's record file, switched on with
`set_file_logging(True, "tarsel.quote")`, receives them.  Every record of
these loggers, and every record the file receives, passes the kit's
masking step (tarsel._safetext): no secret the process holds is written.

`set_file_logging` adds or removes one file handler per logger name; the
file lies in the folder named by TARSEL_MD_LOG_DIR (default: the current
folder) and is created owner-only.  It is bounded: when a record would take
it past TARSEL_MD_LOG_MAX_BYTES (default RECORD_MAX_BYTES, 10 MiB) it is
renamed to "<file>.1" (the older ones to ".2" ... up to
TARSEL_MD_LOG_BACKUPS, default RECORD_BACKUPS, 3; the oldest is removed)
and a new one is begun, so the files of one logger never hold more than
(backups + 1) times the cap.  A record longer than a quarter of the cap (in
characters) is cut.  The variables are read when the file is switched on.
A file that cannot be opened raises the OSError of the system, its text
naming the file and TARSEL_MD_LOG_DIR.
"""
import enum
import logging
import logging.handlers
import os
import threading

from ._safetext import add_masking

LOGGER_NAME = "tarsel.quote"
RECORD_MAX_BYTES = 10 * 1024 * 1024
RECORD_BACKUPS = 3
_CUT_MARK = " [cut]"


class LoggingType(enum.Enum):
    DEBUG = "DEBUG"
    INFO = "INFO"
    WARNING = "WARNING"
    ERROR = "ERROR"


_LEVELS = {
    LoggingType.DEBUG: logging.DEBUG,
    LoggingType.INFO: logging.INFO,
    LoggingType.WARNING: logging.WARNING,
    LoggingType.ERROR: logging.ERROR,
}

_file_handlers = {}
_lock = threading.Lock()


def _logger(name):
    return add_masking(logging.getLogger(name))


def write_log(level, message, logger_name=LOGGER_NAME):
    """Write one line at the `LoggingType` level (a plain logging level number is accepted too)."""
    lvl = _LEVELS.get(level, level if isinstance(level, int) else logging.INFO)
    _logger(logger_name).log(lvl, "%s", message)


def _open_owner_only(path):
    flags = os.O_WRONLY | os.O_CREAT | os.O_APPEND | getattr(os, "O_NOFOLLOW", 0)
    fd = os.open(path, flags, 0o600)
    return os.fdopen(fd, "a", encoding="utf-8")


def _whole_number(name, default, least):
    try:
        value = int(os.environ.get(name, ""))
    except ValueError:
        return default
    return value if value >= least else default


class _RecordFile(logging.handlers.RotatingFileHandler):
    """The record file: rotated by size, each file opened owner-only and
    never through a link, no record longer than a quarter of the cap."""

    def __init__(self, path, max_bytes, backups):
        super().__init__(path, maxBytes=max_bytes, backupCount=backups, encoding="utf-8")
        self._longest = max(256, max_bytes // 4)

    def _open(self):
        return _open_owner_only(self.baseFilename)

    def format(self, record):
        text = super().format(record)
        if len(text) > self._longest:
            text = text[:self._longest - len(_CUT_MARK)] + _CUT_MARK
        return text

    def shouldRollover(self, record):
        # counted in bytes: a line of wide characters takes more of the file than its length
        if self.stream is None:
            self.stream = self._open()
        size = len((self.format(record) + self.terminator).encode("utf-8"))
        self.stream.seek(0, 2)
        held = self.stream.tell()
        return held > 0 and held + size > self.maxBytes


def set_file_logging(enabled, logger_name=LOGGER_NAME):
    """Switch writing the records of `logger_name` to its file on or off;
    the path of the file when switched on."""
    with _lock:
        logger = logging.getLogger(logger_name)
        handler = _file_handlers.pop(logger_name, None)
        if handler is not None:
            logger.removeHandler(handler)
            handler.close()
        if not enabled:
            return None
        folder = os.environ.get("TARSEL_MD_LOG_DIR") or os.getcwd()
        path = os.path.join(folder, logger_name.replace(os.sep, "_") + ".log")
        try:
            handler = _RecordFile(path, _whole_number("TARSEL_MD_LOG_MAX_BYTES", RECORD_MAX_BYTES, 1024),
                                  _whole_number("TARSEL_MD_LOG_BACKUPS", RECORD_BACKUPS, 1))
        except OSError as e:
            text = ("cannot open the record file %s (%s); set TARSEL_MD_LOG_DIR to a folder this process can write"
                    % (path, e.strerror or e))
            raise (type(e)(e.errno, text) if e.errno is not None else type(e)(text)) from None
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        add_masking(handler)
        add_masking(logger)
        logger.addHandler(handler)
        if logger.level == logging.NOTSET or logger.level > logging.INFO:
            logger.setLevel(logging.INFO)
        _file_handlers[logger_name] = handler
        return path
