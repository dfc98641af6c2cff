"""A logging handler that keeps every record it is given, for the tests of
modules that report through their own logger.

    handler = Records()
    module.logger.addHandler(handler)
    ...
    handler.lines(logging.INFO)       # messages of one level, or of all with no level
    module.logger.removeHandler(handler)
"""
import logging


class Records(logging.Handler):
    def __init__(self):
        super().__init__(level=logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def lines(self, level=None):
        return [r.getMessage() for r in self.records if level is None or r.levelno == level]
