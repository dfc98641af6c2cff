"""Logger of the client package.

    write_log(LoggingType.INFO, "text")                    # logged and shown
    write_log(LoggingType.INFO, "text", show_console=False) # logged only

Lines go to the standard library logger "tarsel.bv"; a line with show_console
true is also written to standard error.  Every record of that logger passes
the kit's masking step (tarsel._safetext): no secret the process holds is
written.
"""
import enum
import logging
import sys

from ..._safetext import add_masking

LOGGER_NAME = "tarsel.bv"


class LoggingType(enum.IntEnum):
    DEBUG = logging.DEBUG
    INFO = logging.INFO
    WARNING = logging.WARNING
    ERROR = logging.ERROR


class _ConsoleOnly(logging.Filter):
    def filter(self, record):
        return bool(getattr(record, "show_console", False))


bv_logger = add_masking(logging.getLogger(LOGGER_NAME))
bv_logger.setLevel(logging.DEBUG)
_console = logging.StreamHandler(sys.stderr)
_console.setLevel(logging.INFO)
_console.addFilter(_ConsoleOnly())
add_masking(_console)
_console.setFormatter(logging.Formatter("[%(asctime)s] %(levelname)s %(message)s"))
bv_logger.addHandler(_console)


def write_log(level, text, show_console=True):
    if not isinstance(level, LoggingType):
        raise TypeError("level must be a LoggingType member, got %s" % type(level).__name__)
    bv_logger.log(int(level), "%s", text, extra={"show_console": bool(show_console)})
