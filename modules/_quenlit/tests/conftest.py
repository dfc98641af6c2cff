import pytest

from testing.loopback import file_https_fake  # noqa: F401


@pytest.fixture
def svc(file_https_fake, monkeypatch):
    """HTTPS fake of the market-data service, emptied for every test; its test
    CA is trusted through the environment, so requests go out with
    verification on."""
    fake = file_https_fake
    fake.reset()
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", fake.ca_file)
    return fake
