"""The loopback fake behaves like a real peer: TLS verification stays on."""
import pytest
import requests

from testing.httpfake import FakeServer, Response


def test_https_fake_is_trusted_only_through_the_test_ca(https_fake):
    https_fake.route("GET", "/x", json={"ok": 1})
    assert requests.get(https_fake.url + "/x?a=1", verify=https_fake.ca_file, timeout=5).json() == {"ok": 1}
    with pytest.raises(requests.exceptions.SSLError):
        requests.get(https_fake.url + "/x", verify=True, timeout=5)
    assert [(r.method, r.path, r.query) for r in https_fake.requests] == [("GET", "/x", {"a": "1"})]


def test_scripted_sequence_unmatched_and_cut_bodies(http_fake):
    http_fake.route("GET", "/seq", responses=[Response(500), Response(200, b"done")])
    assert requests.get(http_fake.url + "/seq", timeout=5).status_code == 500
    assert requests.get(http_fake.url + "/seq", timeout=5).text == "done"
    assert requests.get(http_fake.url + "/seq", timeout=5).text == "done"
    assert requests.get(http_fake.url + "/none", timeout=5).status_code == 404
    http_fake.route("GET", "/cut", body=b"x" * 1000, cut=True)
    with pytest.raises(requests.exceptions.RequestException):
        requests.get(http_fake.url + "/cut", timeout=5).content


def test_fake_listens_on_loopback_only():
    with FakeServer() as fake:
        assert fake.url.startswith("http://127.0.0.1:")
