"""Root test configuration: tests import the assembled kit package.

The package is looked up in $TARSEL_KIT (set by test.sh for the interpreter
matrix) or build/kit.  The repository root is put on sys.path for the shared
test support package `testing`.  A test that looks a name up off this machine
fails (testing/nameguard.py).
"""
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.abspath(__file__))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))

for path in (KIT, ROOT):
    if path not in sys.path:
        sys.path.insert(0, path)

if not os.path.isdir(os.path.join(KIT, "tarsel")):
    raise pytest.UsageError("no assembled kit at %s: run tools/build.sh first" % KIT)

from testing.httpfake import FakeServer  # noqa: E402
from testing.nameguard import GUARD  # noqa: E402
from testing.settings import write_settings  # noqa: E402

GUARD.install()


@pytest.fixture(autouse=True)
def _names_of_this_machine_only():
    mark = GUARD.mark()
    yield
    asked = GUARD.asked_since(mark)
    if asked:
        pytest.fail("the test looked up names off this machine: %s" % ", ".join(sorted(set(asked))),
                    pytrace=False)


@pytest.fixture
def http_fake():
    with FakeServer(tls=False) as fake:
        yield fake


@pytest.fixture
def https_fake():
    with FakeServer(tls=True) as fake:
        yield fake


@pytest.fixture
def kit_settings(tmp_path, monkeypatch):
    """kit_settings(key=value, ...) writes a settings file merged over the
    shipped one and points TARSEL_SETTINGS at it; returns its path."""
    def apply(**overrides):
        path = write_settings(tmp_path, overrides)
        monkeypatch.setenv("TARSEL_SETTINGS", path)
        return path
    return apply
