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


def test_hostile_peers_drip_never_end_and_redirect(http_fake):
    import time
    http_fake.route("GET", "/drip", body=b"abc", drip=0.1)
    start = time.monotonic()
    assert requests.get(http_fake.url + "/drip", timeout=5).content == b"abc"
    assert time.monotonic() - start >= 0.2                 # one byte at a time
    http_fake.route("GET", "/endless", endless=True)
    with requests.get(http_fake.url + "/endless", stream=True, timeout=5) as r:
        assert "Content-Length" not in r.headers
        got = 0
        for chunk in r.iter_content(65536):
            got += len(chunk)
            if got > 1 << 20:
                break
    assert got > 1 << 20
    http_fake.redirect("POST", "/old", "/new", status=307)
    r = requests.post(http_fake.url + "/old", data=b"x", allow_redirects=False, timeout=5)
    assert r.status_code == 307 and r.headers["Location"] == "/new"
