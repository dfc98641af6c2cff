"""Fixtures of the session-object tests.

Every peer is a loopback fake: one HTTPS server plays the ranking service and
the token endpoint; the test CA is trusted through REQUESTS_CA_BUNDLE, so
certificate verification stays on.  Helpers live in testing/url_session.py.
"""
import importlib
import logging

import pytest

from testing.loopback import trust_ca
from testing.url_session import LogRecorder, PackageStubs, Sandbox

_managers = []


@pytest.fixture
def url_mod():
    return importlib.import_module("tarsel.url")


@pytest.fixture(autouse=True)
def quiet_managers(url_mod, monkeypatch):
    """Refresh threads outlive their test: afterwards each waits for a fetch
    in flight and then pauses for an hour."""
    real_start = url_mod.TokenManager._start_auto_refresh

    def tracking_start(self):
        _managers.append(self)
        real_start(self)

    monkeypatch.setattr(url_mod.TokenManager, "_start_auto_refresh", tracking_start)
    yield
    while _managers:
        manager = _managers.pop()
        manager.auto_refresh_interval = 3600
        if manager._lock.acquire(timeout=70):
            manager._lock.release()


@pytest.fixture
def login_log(url_mod):
    recorder = LogRecorder()
    logger = logging.getLogger("tarsel.Login")
    logger.addHandler(recorder)
    url_mod.Login_logger.clear_protected()
    yield recorder
    logger.removeHandler(recorder)


@pytest.fixture
def protected(url_mod):
    """Reads the protected channel with the deployment's password."""
    from testing.settings import shipped_settings
    password = shipped_settings()["protected_log_password"]
    return lambda: url_mod.Login_logger.read_protected(password)


@pytest.fixture
def service(https_fake, monkeypatch):
    """The HTTPS fake, trusted through REQUESTS_CA_BUNDLE."""
    return trust_ca(https_fake, monkeypatch)


@pytest.fixture
def packages(url_mod, monkeypatch):
    stubs = PackageStubs()
    download = importlib.import_module("tarsel.dorv.download")
    sorlane = importlib.import_module("tarsel.usdorv.sorlane")
    data = importlib.import_module("tarsel.dorv.data")
    monkeypatch.setattr(url_mod, "ensure_core_files", stubs.ensure_core_files)
    monkeypatch.setattr(url_mod, "get_dorvus_client", stubs.get_dorvus_client)
    monkeypatch.setattr(download, "downloadX", stubs.tw_downloadX)
    monkeypatch.setattr(sorlane, "downloadX", stubs.us_downloadX)
    monkeypatch.setattr(data, "get_dorv_client", stubs.get_dorv_client)
    return stubs


@pytest.fixture
def sandbox(service, tmp_path, url_mod, monkeypatch, kit_settings, packages):
    return Sandbox(service, tmp_path, url_mod, monkeypatch, kit_settings)
