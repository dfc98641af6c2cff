# Deployment settings of the kit.
#
# One JSON file, "settings.json", ships in the kit's top package beside
# "config.enc".  Keys, passwords, hosts and ports that differ between
# deployments are read from it, never written into a module.  The variable
# TARSEL_SETTINGS, when set, names another file (tests use it to point the
# modules at loopback peers and test keys).
#
# Include this file in a module and call _kit_setting(key, default), or
# _kit_positive_int(key, default) for a limit, _kit_positive_number(key,
# default) for one that may have a fraction (seconds).  A setting that has no
# default is read with _kit_required_setting(key, what): when it is missing,
# the error names it and the file that was looked for (a missing file reads
# as no settings at all, so only a use that needs a setting fails).

import json as _kit_settings_json
import os as _kit_settings_os

_kit_settings_cache = {}


_KIT_SETTINGS_FOLDERS_UP = 3


def _kit_settings_file():
    override = _kit_settings_os.environ.get("TARSEL_SETTINGS")
    if override:
        return override
    folder = _kit_settings_os.path.dirname(_kit_settings_os.path.abspath(__file__))
    for _ in range(_KIT_SETTINGS_FOLDERS_UP + 1):
        candidate = _kit_settings_os.path.join(folder, "settings.json")
        if _kit_settings_os.path.isfile(candidate):
            return candidate
        parent = _kit_settings_os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    return None


def _kit_settings():
    path = _kit_settings_file()
    if path is None:
        return {}
    try:
        stamp = _kit_settings_os.stat(path).st_mtime_ns
    except OSError:
        return {}
    cached = _kit_settings_cache.get(path)
    if cached is not None and cached[0] == stamp:
        return cached[1]
    with open(path, "r", encoding="utf-8") as fh:
        values = _kit_settings_json.load(fh)
    if not isinstance(values, dict):
        raise ValueError("settings file %s must hold a JSON object" % path)
    _kit_settings_cache[path] = (stamp, values)
    return values


def _kit_setting(key, default=None):
    return _kit_settings().get(key, default)


def _kit_settings_origin():
    """Where the settings come from, as messages name it: (the file read, or
    None when there is none, and the text)."""
    override = _kit_settings_os.environ.get("TARSEL_SETTINGS")
    if override:
        if _kit_settings_os.path.isfile(override):
            return override, "the settings file %s (named by TARSEL_SETTINGS)" % override
        state = "is not a file" if _kit_settings_os.path.exists(override) else "does not exist"
        return None, "TARSEL_SETTINGS names %s, which %s" % (override, state)
    path = _kit_settings_file()
    if path is not None:
        return path, "the settings file %s" % path
    folder = _kit_settings_os.path.dirname(_kit_settings_os.path.abspath(__file__))
    return None, "no settings.json in %s or the %d folders above it, and TARSEL_SETTINGS is not set" % (
        folder, _KIT_SETTINGS_FOLDERS_UP)


def _kit_missing_setting(key, what):
    """The error for a setting that a use needs and the settings do not give."""
    found, origin = _kit_settings_origin()
    if found is not None:
        return ValueError("the setting %s (%s) is missing or empty in %s" % (key, what, origin))
    return ValueError("the setting %s (%s) is missing: %s" % (key, what, origin))


def _kit_required_setting(key, what):
    """A setting without a default (`what` says what it is for the error);
    ValueError naming it and the settings file when it is missing or empty."""
    value = _kit_setting(key)
    if value is None or value == "":
        raise _kit_missing_setting(key, what)
    return value


def _kit_positive_int(key, default):
    """A limit from the settings: a positive whole number, else `default`."""
    value = _kit_setting(key, default)
    try:
        value = int(value)
    except (TypeError, ValueError):
        return default
    return value if value > 0 else default


def _kit_positive_number(key, default):
    """A limit from the settings that may have a fraction: a positive finite
    number, else `default`."""
    value = _kit_setting(key, default)
    if isinstance(value, bool):
        return default
    try:
        value = float(value)
    except (TypeError, ValueError):
        return default
    return value if 0 < value < float("inf") else default
