# Probe module: compiled exactly like the kit's modules (C++, language
# level 3, binding on, full dotted name) so its tests pin the names a
# compiled module reports.
import logging

from .helper import SIBLING_MARK
from .. import TOP_MARK
include "settings.pxi"

logger = logging.getLogger(__name__)
MODULE_NAME = __name__


class _日K:
    """A class with a non-ASCII name."""

    def __init__(self):
        self.收盤價 = 1

    @property
    def 開盤價(self):
        return "open"


class Plain:
    def method(self):
        return 1


def typed(str text not None, int number=0):
    return text * 1 + str(number)


def marks():
    return SIBLING_MARK, TOP_MARK


def setting(key, default=None):
    return _kit_setting(key, default)
