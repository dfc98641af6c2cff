"""Fixtures of the sorlane tests: the module works on a temporary folder with
the test table key, HTTPS goes to the loopback fake (verified against its
test CA), and the module logger's records are collected."""
import pytest

import tarsel.usdorv.sorlane as sorlane_module
from testing.logrecords import collected
from testing.loopback import server  # noqa: F401
from testing.tablefiles import use_data_folder, use_table_key


@pytest.fixture
def sl(tmp_path, monkeypatch):
    folder = tmp_path / "usdorv"
    folder.mkdir()
    use_data_folder(monkeypatch, sorlane_module, folder)
    use_table_key(monkeypatch, sorlane_module)
    saved = sorlane_module.logger.level
    yield sorlane_module
    sorlane_module.logger.setLevel(saved)


@pytest.fixture
def data_dir(sl):
    return sl.basedir


@pytest.fixture
def records(sl):
    with collected(sl.logger) as handler:
        yield handler
