import io
import subprocess
import sys
import logging
import os
import warnings

import pytest
import requests
import urllib3
from requests.exceptions import HTTPError

import tarsel.dorv.download as download_module

KIT = os.path.dirname(os.path.dirname(os.path.dirname(download_module.__file__)))

from testing.filerefresh import http_date

LM = http_date(1700000000)


def test_module_setup():
    d = download_module
    assert d.__name__ == "tarsel.dorv.download"
    assert d.logger.name == "tarsel.dorv.download"
    assert d.logger.propagate is False
    assert d.logger.handlers == [d.handler]
    assert isinstance(d.handler, logging.StreamHandler) and d.handler.level == logging.NOTSET
    assert d.handler.formatter is d.formatter and d.formatter._fmt == "%(message)s"
    assert issubclass(d.MembershipLevelError, HTTPError)
    assert d.MembershipLevelError.__module__ == "download"
    assert d.MembershipLevelError.__doc__ == \
        "Raised when a user\u2019s membership level is insufficient to access a resource."


def test_import_switches_off_the_insecure_request_warning_and_touches_nothing(tmp_path):
    # a fresh interpreter: pytest resets warning filters around each test
    code = (
        "import os, warnings, urllib3\n"
        "import tarsel.dorv.download as d\n"
        "with warnings.catch_warnings(record=True) as w:\n"
        "    warnings.warn('x', urllib3.exceptions.InsecureRequestWarning)\n"
        "print(len(w), d.logger.level, os.path.exists(os.path.join(os.path.dirname(d.__file__), '_data', 'never')))\n"
    )
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=KIT), cwd=str(tmp_path), check=True)
    assert out.stdout.split() == ["0", "0", "False"]
    assert out.stderr == ""


@pytest.mark.parametrize("status, headers, expected", [
    (200, {"Content-Length": "0"}, (0, None)),
    (200, {"Content-Length": "", "Last-Modified": LM}, (None, LM)),
    (200, {"Content-Length": "120", "Last-Modified": LM}, (120, LM)),
    (200, {"Content-Length": "7", "last-modified": "whatever text"}, (7, "whatever text")),
])
def test_server_metadata_of_a_200_reply(dl, server, status, headers, expected):
    server.route("HEAD", "/f.json", status=status, headers=headers)
    assert dl.get_server_metadata(server.url + "/f.json", "abc") == expected
    req = server.find("HEAD")[0]
    assert req.query_string == ""          # no cache-busting query on HEAD


@pytest.mark.parametrize("status, exc, message, log_line", [
    (404, "MembershipLevelError",
     "Access denied: your membership level is not high enough to getabc", "Access denied (404) for abc."),
    (500, "HTTPError", "HEAD request failed: 500", "HEAD request failed: 500"),
    (302, "HTTPError", "HEAD request failed: 302", "HEAD request failed: 302"),
    (503, "HTTPError", "HEAD request failed: 503", "HEAD request failed: 503"),
])
def test_server_metadata_failing_statuses(dl, server, records, status, exc, message, log_line):
    server.route("HEAD", "/f.json", status=status, headers={"Location": "/elsewhere"})
    with pytest.raises(HTTPError) as info:
        dl.get_server_metadata(server.url + "/f.json", "abc")
    err = info.value
    assert str(err) == message
    assert err.response.status_code == status
    assert isinstance(err, dl.MembershipLevelError) == (exc == "MembershipLevelError")
    assert records.lines(logging.ERROR) == [log_line]
    assert len(server.find("HEAD")) == 1   # a redirect is not followed


def test_server_metadata_bad_length_and_unreachable(dl, server):
    server.route("HEAD", "/f", headers={"Content-Length": "12x"})
    with pytest.raises(ValueError):
        dl.get_server_metadata(server.url + "/f", "c")
    # the certificate of the fake is not trusted without its CA: verification is on
    os.environ.pop("REQUESTS_CA_BUNDLE")
    with pytest.raises(requests.exceptions.SSLError):
        dl.get_server_metadata(server.url + "/f", "c")


def test_server_metadata_time_out(dl, server, monkeypatch):
    monkeypatch.setattr(dl, "_HTTP_TIMEOUT", 0.3)
    server.route("HEAD", "/slow", delay=2.0)
    with pytest.raises(requests.exceptions.Timeout):
        dl.get_server_metadata(server.url + "/slow", "c")


def test_local_metadata(dl, tmp_path):
    missing = tmp_path / "missing"
    assert dl.get_local_metadata(str(missing)) == (None, None)
    link = tmp_path / "dangling"
    os.symlink(str(missing), str(link))
    assert dl.get_local_metadata(str(link)) == (None, None)
    empty = tmp_path / "empty"
    empty.write_bytes(b"")
    os.utime(str(empty), (1600000000.5, 1600000000.5))
    assert dl.get_local_metadata(str(empty)) == (0, 1600000000.5)
    st = os.stat(str(tmp_path))
    assert dl.get_local_metadata(str(tmp_path)) == (st.st_size, st.st_mtime)


def test_log_combined(dl, records):
    dl.configure_logging(True)
    dl.log_combined("a", "b", "c")
    dl.log_combined("100%", "%s")
    dl.log_combined()
    assert records.lines(logging.INFO) == ["a\tb\tc", "100%\t%s", ""]
    with pytest.raises(TypeError):
        dl.log_combined("a", sep="x")
    with pytest.raises(TypeError):
        dl.log_combined("a", 1)
    assert len(records.records) == 3


@pytest.mark.parametrize("value, level", [
    (True, logging.INFO), ("yes", logging.INFO), (1, logging.INFO),
    (False, logging.WARNING), (None, logging.WARNING), (0, logging.WARNING), ("", logging.WARNING),
])
def test_configure_logging(dl, value, level):
    dl.configure_logging(value)
    assert dl.logger.level == level


def test_logger_output_is_bare_text_on_its_own_handler(dl):
    dl.logger.setLevel(logging.NOTSET)       # as after import: level inherited (root WARNING)
    stream = io.StringIO()
    old = dl.handler.setStream(stream)
    root_records = []

    class RootCatcher(logging.Handler):
        def emit(self, record):
            root_records.append(record)

    catcher = RootCatcher()
    root = logging.getLogger()
    root.addHandler(catcher)
    root_level = root.level
    root.setLevel(logging.WARNING)
    try:
        dl.logger.info("hidden")
        dl.logger.error("shown %d", 5)
        dl.configure_logging(True)
        dl.log_combined("x", "y")
    finally:
        dl.handler.setStream(old)
        root.removeHandler(catcher)
        root.setLevel(root_level)
    assert stream.getvalue() == "shown 5\nx\ty\n"
    assert root_records == []
