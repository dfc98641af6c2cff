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
# default) for one that may have a fraction (seconds).

import json as _kit_settings_json
import os as _kit_settings_os

_kit_settings_cache = {}


def _kit_settings_file():
    override = _kit_settings_os.environ.get("TARSEL_SETTINGS")
    if override:
        return override
    folder = _kit_settings_os.path.dirname(_kit_settings_os.path.abspath(__file__))
    for _ in range(4):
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
