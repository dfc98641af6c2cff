"""Pins the naming behaviour of compiled modules (see README, "Module names")."""
import importlib
import json
import logging
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
PROBE_DIR = os.path.join(ROOT, "build", "probe-cp%d%d" % sys.version_info[:2])


@pytest.fixture(scope="module")
def probe():
    if not os.path.isdir(PROBE_DIR):
        pytest.fail("probe package not built: run tools/build_kit.py")
    sys.path.insert(0, PROBE_DIR)
    try:
        yield importlib.import_module("tarselprobe.sub.probe")
    finally:
        sys.path.remove(PROBE_DIR)


def test_module_is_compiled_under_its_dotted_name(probe):
    assert probe.__name__ == "tarselprobe.sub.probe"
    assert probe.MODULE_NAME == "tarselprobe.sub.probe"
    assert probe.__file__.endswith(".so")
    assert probe.Plain.__module__ == "tarselprobe.sub.probe"
    assert probe.Plain.method.__qualname__ == "Plain.method"
    assert probe.typed.__module__ == "tarselprobe.sub.probe"


def test_module_logger_has_dotted_name(probe):
    assert probe.logger is logging.getLogger("tarselprobe.sub.probe")


def test_relative_imports_of_level_one_and_two(probe):
    assert probe.marks() == ("sibling", "top")


def test_non_ascii_names(probe):
    cls = getattr(probe, "_日K")
    assert cls.__name__ == "_日K"
    obj = cls()
    assert obj.收盤價 == 1
    assert obj.開盤價 == "open"
    assert isinstance(vars(cls)["開盤價"], property)


class StrChild(str):
    pass


@pytest.mark.parametrize("value, got", [
    (None, "NoneType"),
    (b"abc", "bytes"),
    (StrChild("abc"), "StrChild"),
    (5, "int"),
])
def test_typed_str_argument_refuses_other_types(probe, value, got):
    with pytest.raises(TypeError) as err:
        probe.typed(value)
    assert str(err.value) == "Argument 'text' has incorrect type (expected str, got %s)" % got


def test_typed_str_argument_accepts_str(probe):
    assert probe.typed("a", 2) == "a2"


def test_settings_file_override(probe, tmp_path, monkeypatch):
    path = tmp_path / "s.json"
    path.write_text(json.dumps({"probe_key": "value"}))
    monkeypatch.setenv("TARSEL_SETTINGS", str(path))
    assert probe.setting("probe_key") == "value"
    assert probe.setting("missing", 7) == 7


KELVROW_TABLES = ["_日K", "_周K", "_月K", "_季營收", "_股利", "_資產負債表_千", "_損益表_千", "_現金流表_千",
                  "_財務指標", "_其他"]


# Classes of the kit that callers see under their module's bare name rather than the dotted one.
@pytest.mark.parametrize("module, cls, bare", [
    ("tarsel.dorv.download", "MembershipLevelError", "download"),
] + [("tarsel.usdorv.kelvrow", name, "kelvrow") for name in KELVROW_TABLES])
def test_classes_carrying_a_bare_module_name(module, cls, bare):
    obj = getattr(importlib.import_module(module), cls)
    assert obj.__module__ == bare
    assert obj.__qualname__ == cls
    assert repr(obj) == "<class '%s.%s'>" % (bare, cls)
