"""A logging handler that keeps every record it is given, for the tests of
modules that report through their own logger.

    with collected(module.logger) as handler:
        ...
        handler.lines(logging.INFO)   # messages of one level, or of all with no level
"""
import contextlib
import logging


class Records(logging.Handler):
    def __init__(self):
        super().__init__(level=logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def lines(self, level=None):
        return [r.getMessage() for r in self.records if level is None or r.levelno == level]


@contextlib.contextmanager
def collected(logger):
    """A Records handler on `logger` while the block runs."""
    handler = Records()
    logger.addHandler(handler)
    try:
        yield handler
    finally:
        logger.removeHandler(handler)
