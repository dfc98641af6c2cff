"""The loopback fake behaves like a real peer: TLS verification stays on."""
import os
import subprocess
import sys
import threading
import time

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


def _left_threads(before):
    return [t for t in threading.enumerate() if t not in before and t.is_alive()]


@pytest.mark.parametrize("tls", [False, True])
def test_close_ends_every_connection_quietly(tls, capsys):
    """A client that leaves mid-answer, one that gave up waiting and one that keeps
    its connection open: close() ends them all promptly, and no serving thread is
    left behind to report on a later test's console."""
    before = set(threading.enumerate())
    fake = FakeServer(tls=tls)
    verify = fake.ca_file if tls else True
    fake.route("GET", "/big", status=503, body=b"w" * (8 << 20))
    fake.route("GET", "/slow", delay=30.0)
    fake.route("GET", "/ok", body=b"ok")
    with requests.get(fake.url + "/big", verify=verify, timeout=5, stream=True) as reply:
        assert reply.status_code == 503              # leaves without reading the body
    with pytest.raises(requests.exceptions.Timeout):
        requests.get(fake.url + "/slow", verify=verify, timeout=0.3)
    session = requests.Session()
    assert session.get(fake.url + "/ok", verify=verify, timeout=5).content == b"ok"   # stays open
    start = time.monotonic()
    fake.close()
    assert time.monotonic() - start < 3
    assert _left_threads(before) == []
    session.close()
    assert capsys.readouterr().err == ""


def test_test_ca_folder_goes_with_its_process():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    code = "from testing.tlsca import test_ca; import os; ca = test_ca(); print(ca.folder); assert os.path.isfile(ca.ca_file)"
    out = subprocess.run([sys.executable, "-c", code], cwd=root, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    folder = out.stdout.strip()
    assert os.path.basename(folder).startswith("tarsel-ca-") and not os.path.exists(folder)
