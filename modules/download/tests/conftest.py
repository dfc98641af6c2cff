"""Fixtures of the download tests: the module works on a temporary folder,
HTTPS requests go to the loopback fake (verified against its test CA), and
the module logger's records are collected."""
import pytest

import tarsel.dorv.download as download_module
from testing.logrecords import collected
from testing.loopback import server  # noqa: F401
from testing.tablefiles import use_data_folder


@pytest.fixture
def dl(tmp_path, monkeypatch):
    """The download module, working on tmp_path/mod (data folder tmp_path/mod/_data)."""
    folder = tmp_path / "mod"
    folder.mkdir()
    use_data_folder(monkeypatch, download_module, folder)
    saved = download_module.logger.level
    yield download_module
    download_module.logger.setLevel(saved)


@pytest.fixture
def data_dir(dl):
    import os
    return os.path.join(os.path.dirname(dl.__file__), "_data")


@pytest.fixture
def records(dl):
    with collected(dl.logger) as handler:
        yield handler
