"""Temporary deployment settings for tests.

    path = write_settings(tmp_path, {"config_key": ...})   # merged over the shipped file
    monkeypatch.setenv("TARSEL_SETTINGS", path)

or use the `kit_settings` fixture of the root conftest, which does both.
"""
import json
import os

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHIPPED = os.path.join(ROOT, "modules", "settings.json")


def shipped_settings():
    with open(SHIPPED, encoding="utf-8") as fh:
        return json.load(fh)


def write_settings(folder, overrides=None, name="settings.json"):
    values = shipped_settings()
    values.update(overrides or {})
    path = os.path.join(str(folder), name)
    with open(path, "w", encoding="utf-8") as fh:
        json.dump(values, fh, ensure_ascii=False, indent=2)
    return path
