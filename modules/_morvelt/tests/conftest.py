import pytest

import tarsel.usdata._morvelt as morvelt
from testing.httpfake import FakeServer


@pytest.fixture(scope="module")
def _shared_fake():
    with FakeServer(tls=False) as fake:
        yield fake


@pytest.fixture
def fake(_shared_fake):
    """One loopback server per test file; each test starts with no routes and
    no recorded requests."""
    _shared_fake._routes.clear()
    _shared_fake.requests.clear()
    return _shared_fake


@pytest.fixture
def cache(tmp_path, monkeypatch):
    """A fresh disk cache in a temporary folder, used by `_get`."""
    c = morvelt._Data_Cache(str(tmp_path / "us_cache"))
    monkeypatch.setattr(morvelt, "_cache", c)
    yield c
    c.close()
