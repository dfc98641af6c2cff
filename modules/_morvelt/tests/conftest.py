import pytest

import tarsel.usdata._morvelt as morvelt
from testing.loopback import file_http_fake  # noqa: F401


@pytest.fixture
def fake(file_http_fake):
    """One loopback server per test file; each test starts with no routes and
    no recorded requests."""
    file_http_fake.reset()
    return file_http_fake


@pytest.fixture
def cache(tmp_path, monkeypatch):
    """A fresh disk cache in a temporary folder, used by `_get`."""
    c = morvelt._Data_Cache(str(tmp_path / "us_cache"))
    monkeypatch.setattr(morvelt, "_cache", c)
    yield c
    c.close()
