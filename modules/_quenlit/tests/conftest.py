import pytest

from testing.loopback import file_https_fake, trust_ca  # noqa: F401


@pytest.fixture
def svc(file_https_fake, monkeypatch):
    """HTTPS fake of the market-data service, emptied for every test; its test
    CA is trusted through the environment, so requests go out with
    verification on."""
    file_https_fake.reset()
    return trust_ca(file_https_fake, monkeypatch)
