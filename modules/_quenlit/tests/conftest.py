import pytest

from testing.httpfake import FakeServer


@pytest.fixture(scope="module")
def _service_fake():
    with FakeServer(tls=True) as fake:
        yield fake


@pytest.fixture
def svc(_service_fake, monkeypatch):
    """HTTPS fake of the market-data service, emptied for every test; its test
    CA is trusted through the environment, so requests go out with
    verification on."""
    fake = _service_fake
    with fake._lock:
        fake._routes.clear()
        del fake.requests[:]
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", fake.ca_file)
    return fake
