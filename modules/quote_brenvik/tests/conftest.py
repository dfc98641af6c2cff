"""Fixtures of the second quote service's tests.

Peers are loopback fakes: the sign-on service and the contracts table on the
HTTPS fake (its test CA trusted, so verification stays on) and channel servers
speaking the client package's line protocol (testing/bv_channel.py).  config.enc
is written with the test configuration key one folder above a stand-in path of
the module file; the login password key is a random test key.
"""
import importlib
import logging
import os

import pytest

from testing.bv_channel import ChannelServer
from testing.bv_sso import CUSTOMER_ID, SSO_PASSWORD, UID, ContractsTable, SessionStandIn, SignOnService, level_entry
from testing.configenc import TEST_CONFIG_KEY, write_config_enc
from testing.loopback import trust_ca
from testing.url_session import LogRecorder

TEST_AES_KEY = os.urandom(32).hex()
__all__ = ["CUSTOMER_ID", "SSO_PASSWORD", "UID", "level_entry"]     # for the tests that import them from here


@pytest.fixture
def bv():
    return importlib.import_module("tarsel.bv.quote_brenvik")


@pytest.fixture(autouse=True)
def aes_key(bv, monkeypatch):
    monkeypatch.setattr(bv, "_ENCRYPT_KEY_HEX", TEST_AES_KEY)
    return TEST_AES_KEY


@pytest.fixture
def bvlog():
    recorder = LogRecorder()
    logger = logging.getLogger("tarsel.bv")
    logger.addHandler(recorder)
    yield recorder
    logger.removeHandler(recorder)


@pytest.fixture
def sso(https_fake, monkeypatch):
    trust_ca(https_fake, monkeypatch)
    return SignOnService(https_fake)


@pytest.fixture
def contracts(https_fake, sso):
    return ContractsTable(https_fake)


class Kit:
    def __init__(self, folder, sso_url):
        self.path = os.path.join(folder, "config.enc")
        self.config = {"A": level_entry(sso_url), "B": level_entry(sso_url), "TABLE_MAP": {}}

    def write(self, config=None):
        write_config_enc(self.path, self.config if config is None else config)


@pytest.fixture
def kit(tmp_path, bv, monkeypatch, kit_settings, sso):
    """config.enc in the parent of the module's (stand-in) folder."""
    folder = tmp_path / "tarsel"
    (folder / "bv").mkdir(parents=True)
    kit_settings(config_key=TEST_CONFIG_KEY.decode("ascii"))
    monkeypatch.setattr(bv, "__file__", str(folder / "bv" / os.path.basename(bv.__file__)))
    box = Kit(str(folder), sso.url)
    box.write()
    return box


@pytest.fixture
def session(contracts):
    return SessionStandIn(uid=UID, level="A", max_topic=20, token=contracts.token, rest_base=contracts.base)


@pytest.fixture
def channel_server(aes_key):
    servers = []

    def make():
        server = ChannelServer(aes_key, customer_id=CUSTOMER_ID, uid=UID, password=SSO_PASSWORD)
        servers.append(server)
        return server
    yield make
    for server in servers:
        server.close()


@pytest.fixture
def stopper():
    """Objects registered here are stopped after the test."""
    objects = []
    yield objects.append
    for obj in objects:
        obj.stop()
