"""Stand-in of the kit's market-data logging module.

    write_log(LoggingType.WARNING, "StatusCode: ..., Detail: ...")
    set_file_logging(True, "tarsel.quote")      # records of that logger also go to a file

Lines go through the standard library logger "tarsel.quote", the logger of
the quote module that writes them (or the name given to `write_log`), so
that the module's record file, switched on with
`set_file_logging(True, "tarsel.quote")`, receives them.
`set_file_logging` adds or removes one file handler per logger name; the
file lies in the folder named by TARSEL_MD_LOG_DIR (default: the current
folder) and is created owner-only.
"""
import enum
import logging
import os
import threading

LOGGER_NAME = "tarsel.quote"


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


def write_log(level, message, logger_name=LOGGER_NAME):
    """Write one line at the `LoggingType` level (a plain logging level number is accepted too)."""
    lvl = _LEVELS.get(level, level if isinstance(level, int) else logging.INFO)
    logging.getLogger(logger_name).log(lvl, "%s", message)


def _open_owner_only(path):
    flags = os.O_WRONLY | os.O_CREAT | os.O_APPEND | getattr(os, "O_NOFOLLOW", 0)
    fd = os.open(path, flags, 0o600)
    return os.fdopen(fd, "a", encoding="utf-8")


def set_file_logging(enabled, logger_name=LOGGER_NAME):
    """Switch writing the records of `logger_name` to its file on or off."""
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
        handler = logging.StreamHandler(_open_owner_only(path))
        handler.setFormatter(logging.Formatter("%(asctime)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
        if logger.level == logging.NOTSET or logger.level > logging.INFO:
            logger.setLevel(logging.INFO)
        _file_handlers[logger_name] = handler
        return path
