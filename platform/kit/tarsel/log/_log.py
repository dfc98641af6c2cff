"""Stand-in of the kit's logger factory.

`new_log(name, show_console=True, pwd=None)` gives a standard library logger.
`pwd` is the password of the kit's protected channel; the stand-in keeps it
only to check that it was given and never writes it anywhere.
"""
import logging

_loggers = {}


def new_log(name, show_console=True, pwd=None):
    logger = logging.getLogger("tarsel." + str(name))
    logger._tarsel_protected = pwd is not None
    if show_console and not any(getattr(h, "_tarsel_console", False) for h in logger.handlers):
        handler = logging.StreamHandler()
        handler._tarsel_console = True
        handler.setFormatter(logging.Formatter("%(asctime)s %(name)s %(levelname)s %(message)s"))
        logger.addHandler(handler)
    if logger.level == logging.NOTSET:
        logger.setLevel(logging.INFO)
    _loggers[name] = logger
    return logger
