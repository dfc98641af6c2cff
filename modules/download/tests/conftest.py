"""Fixtures of the download tests: the module works on a temporary folder,
HTTPS requests go to the loopback fake (verified against its test CA), and
the module logger's records are collected."""
import email.utils
import logging

import pytest

import tarsel.dorv.download as download_module
from testing.tablefiles import use_data_folder


def http_date(ts):
    return email.utils.formatdate(ts, usegmt=True)


class Records(logging.Handler):
    def __init__(self):
        super().__init__(level=logging.DEBUG)
        self.records = []

    def emit(self, record):
        self.records.append(record)

    def lines(self, level=None):
        return [r.getMessage() for r in self.records if level is None or r.levelno == level]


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
    handler = Records()
    dl.logger.addHandler(handler)
    yield handler
    dl.logger.removeHandler(handler)


@pytest.fixture
def server(https_fake, monkeypatch):
    """The HTTPS fake, trusted through REQUESTS_CA_BUNDLE (verification stays on)."""
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", https_fake.ca_file)
    return https_fake
