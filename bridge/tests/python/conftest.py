"""Fixtures of the trade bridge's Python tests: the library through ctypes, the push-server simulator, a user
certificate for the signing library, the error-text file served on loopback, and a logged-in handle."""
import pytest

from testing.pushsim import PushSim, Reply
from testing.zelmarlink import SAMPLE_FUTURES as FUTURES
from testing.zelmarlink import SAMPLE_STOCK as STOCK
from testing.zelmarlink import SAMPLE_USER as USER
from testing.zelmarlink import Recorder, load, login_reply, make_certificate, settle


@pytest.fixture(scope="session")
def lib():
    return load()


@pytest.fixture
def sim():
    with PushSim() as s:
        yield s


@pytest.fixture
def bridge_env(tmp_path, monkeypatch, http_fake, kit_settings):
    """Working folder for the session log, a certificate of USER, the error-text file of the push host."""
    work = tmp_path / "work"
    work.mkdir()
    certs = tmp_path / "certs"
    certs.mkdir()
    make_certificate(certs, USER)
    monkeypatch.chdir(work)
    monkeypatch.setenv("CGCRYPT_CERT_DIR", str(certs))
    http_fake.route("GET", "/Quote/errMsg.ini", body="993001=text from the server's file\n")
    kit_settings(bridge_download_port=http_fake.port, bridge_download_connect_timeout_s=2,
                 bridge_download_timeout_s=5)
    return work


@pytest.fixture
def handle(lib, bridge_env):
    """A fresh handle with a recorder registered; deleted afterwards."""
    rec = Recorder(lib)
    h = lib.pyZelmar_New(b"road")
    rec.register(h)
    yield h, rec
    lib.pyZelmar_Delete(h)


@pytest.fixture
def session(lib, sim, handle):
    """A connected and logged-in handle with two accounts: one for stocks, one for futures."""
    h, rec = handle
    sim.rule(1502, [Reply(1503, login_reply(USER, [STOCK, FUTURES]))], topic="Login.Sv")
    lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
    rec.wait_status(3)
    lib.pyZelmar_Login(h, USER.encode(), b"secret")
    rec.wait_status(4)
    settle(sim, rec)
    return h, rec
