"""Fixtures over the loopback HTTP(S) fake, shared by several modules' tests.
Import the ones a test folder needs into its conftest.py (or a test file):

    from testing.loopback import server             # noqa: F401

trust_ca(fake, monkeypatch)
                 has requests trust the fake's test CA for the rest of the
                 test (REQUESTS_CA_BUNDLE); returns the fake.
server           the HTTPS fake of the test (root fixture https_fake), trusted
                 through REQUESTS_CA_BUNDLE, so verification stays on.
file_http_fake   one plain-HTTP fake for a whole test file (module scope);
file_https_fake  the same over HTTPS.  Reset them (fake.reset()) in the
                 per-test fixture that hands them out, so that each test
                 starts with no routes and no recorded requests.
"""
import pytest

from testing.httpfake import FakeServer


def trust_ca(fake, monkeypatch):
    """requests trusts the fake's test CA (verification stays on)."""
    monkeypatch.setenv("REQUESTS_CA_BUNDLE", fake.ca_file)
    return fake


@pytest.fixture
def server(https_fake, monkeypatch):
    """The HTTPS fake, trusted through REQUESTS_CA_BUNDLE (verification stays on)."""
    return trust_ca(https_fake, monkeypatch)


@pytest.fixture(scope="module")
def file_http_fake():
    with FakeServer(tls=False) as fake:
        yield fake


@pytest.fixture(scope="module")
def file_https_fake():
    with FakeServer(tls=True) as fake:
        yield fake
