"""Fixtures of the Taiwan loader tests.

Importing the loader module reads _data/list.json beside it, so the import
here makes sure that file exists in the assembled kit for the moment of the
import. Each test then points the loaders (and dorv.download, which shares
their data folder) at a temporary folder and the test table key."""
import os

import pytest

import tarsel.dorv as dorv_package
from testing.loopback import server  # noqa: F401
from testing.tablefiles import ensure_list_json, use_data_folder, use_table_key

_undo = ensure_list_json(os.path.dirname(dorv_package.__file__))
try:
    import tarsel.dorv.pullset as pullset_module
finally:
    _undo()
import tarsel.dorv.download as download_module


@pytest.fixture
def ps(tmp_path, monkeypatch):
    folder = tmp_path / "dorv"
    folder.mkdir()
    use_data_folder(monkeypatch, pullset_module, folder)
    use_data_folder(monkeypatch, download_module, folder)
    use_table_key(monkeypatch, pullset_module)
    saved = download_module.logger.level
    yield pullset_module
    download_module.logger.setLevel(saved)


@pytest.fixture
def data_dir(ps):
    os.makedirs(ps.basedir, exist_ok=True)
    return ps.basedir
