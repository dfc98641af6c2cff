"""Bounds of the data-package family (dorv.download and usdorv.sorlane, one
shared refresh): file names kept to one URL segment, redirects, overall
deadlines, size limits of downloads and packages, the update record."""
import os
import time
import zipfile

import pytest
from requests.exceptions import HTTPError

import tarsel.dorv.download as download_module
import tarsel.usdorv.sorlane as sorlane_module
from testing.filerefresh import T0, put_local, serve_file
from testing.httpfake import FakeServer
from testing.logrecords import collected
from testing.tablefiles import use_data_folder

MODULES = {"download": download_module, "sorlane": sorlane_module}


@pytest.fixture(params=sorted(MODULES))
def fam(request, tmp_path, monkeypatch):
    module = MODULES[request.param]
    folder = tmp_path / ("mod-" + request.param)
    folder.mkdir()
    use_data_folder(monkeypatch, module, folder)
    saved = module.logger.level
    module.data_dir = os.path.join(str(folder), "_data")
    yield module
    module.logger.setLevel(saved)


def smart(mod, name, url):
    return mod.smart_download(name, "c", url, False)


# ------------------------------------------------------------------ names in the URL

@pytest.mark.parametrize("name, raw, local", [
    ("a?b", "/d/a%3Fb.json.gz", "a?b.json.gz"),
    ("a#b", "/d/a%23b.json.gz", "a#b.json.gz"),
    ("%2e%2e%2fx", "/d/%252e%252e%252fx.json.gz", "%2e%2e%2fx.json.gz"),
    ("a b.json", "/d/a%20b.json", "a b.json"),
    ("plain", "/d/plain.json.gz", "plain.json.gz"),
    # a name ending in ".json" (in any case) is the file itself, any other gets ".json.gz"
    ("date_index.json", "/d/date_index.json", "date_index.json"),
    ("ABC.JSON", "/d/ABC.JSON", "ABC.JSON"),
    ("abc.json.gz", "/d/abc.json.gz.json.gz", "abc.json.gz.json.gz"),
])
def test_file_name_is_one_url_segment(fam, server, name, raw, local):
    serve_file(server, raw, b"x")
    assert smart(fam, name, server.url + "/d/") is True
    assert [r.raw_path.split("?_=")[0] for r in server.requests] == [raw, raw]
    with open(os.path.join(fam.data_dir, local), "rb") as fh:
        assert fh.read() == b"x"


@pytest.mark.parametrize("name", ["", "."])
def test_empty_file_name_is_refused(fam, server, name):
    with pytest.raises(ValueError):
        smart(fam, name, server.url + "/d/")
    assert server.requests == []


# ------------------------------------------------------------------ one download_file, each module's own

def test_download_file_reports_through_its_own_module(fam, server, tmp_path):
    """Each module's download_file logs through that module's logger and
    refuses with that module's class; `verbose` is taken and has no effect."""
    with collected(fam.logger) as records:
        fam.configure_logging(True)
        server.route("GET", "/d/ok", body=b"abc")
        server.route("GET", "/d/no", status=404)
        assert fam.download_file(server.url + "/d/ok", str(tmp_path / "ok"), "c", None, False) is None
        with pytest.raises(HTTPError) as info:
            fam.download_file(server.url + "/d/no", str(tmp_path / "no"), "名", None, verbose=True)
    assert open(str(tmp_path / "ok"), "rb").read() == b"abc"
    assert type(info.value) is fam.MembershipLevelError
    assert records.lines() == ["下載成功", "Access denied (404) for 名. "]
    assert not os.path.exists(str(tmp_path / "no"))


# ------------------------------------------------------------------ download failures keep the good file

def failing_get(server, http_fake, kind):
    """Scripts /d/f.json.gz so that its GET fails in the given way."""
    if kind == "redirect to http":
        serve_file(server, "/d/f.json.gz", b"new")
        http_fake.route("GET", "/d/f.json.gz", body=b"evil")
        server.redirect("GET", "/d/f.json.gz", http_fake.url + "/d/f.json.gz", status=302)
    elif kind == "redirect to another host":
        serve_file(server, "/d/f.json.gz", b"new")
        server.redirect("GET", "/d/f.json.gz", "https://localhost:%d/d/f.json.gz" % server.port, status=307)
    elif kind == "endless body":
        serve_file(server, "/d/f.json.gz", b"new")              # the HEAD announces 3 bytes
        server.route("GET", "/d/f.json.gz", endless=True)
    elif kind == "endless body, no length":
        serve_file(server, "/d/f.json.gz", b"new", head_length="")
        server.route("GET", "/d/f.json.gz", endless=True)
    elif kind == "dripping body":
        serve_file(server, "/d/f.json.gz", b"n" * 100, drip=0.1)
    elif kind == "silent body":
        serve_file(server, "/d/f.json.gz", b"n" * 100, drip=3)


@pytest.mark.parametrize("kind, whole_file_s, errors", [
    ("redirect to http", 1, ["refused a redirect"]),
    ("redirect to another host", 1, ["refused a redirect"]),
    # stopped at what the HEAD announced (and a little slack), not at the cap
    ("endless body", 1, ["the file f.json.gz from", "longer than the 3 bytes it was announced with"]),
    ("endless body, no length", 1, ["the file f.json.gz from", "larger than the limit of 200000 bytes"]),
    ("dripping body", 1, ["within 1 s for the file f.json.gz"]),
    ("silent body", 30, ["timed out"]),
])
def test_failed_download_keeps_the_old_file_and_drops_the_part(fam, server, http_fake, kit_settings,
                                                               monkeypatch, kind, whole_file_s, errors):
    # the whole GET within whole_file_s, no silence of the server longer than 1 s
    kit_settings(http_max_download_bytes=200000, data_file_transfer_seconds=whole_file_s)
    monkeypatch.setattr(fam, "_HTTP_TIMEOUT", 1)
    failing_get(server, http_fake, kind)
    target = put_local(fam.data_dir, "f.json.gz", b"old", T0 - 100)
    with pytest.raises(Exception) as info:
        smart(fam, "f", server.url + "/d/")
    for error in errors:
        assert error in str(info.value)
    assert open(target, "rb").read() == b"old"
    assert not os.path.exists(target + ".part")
    assert http_fake.requests == []


def test_body_past_the_length_of_the_head_is_cut_at_it(fam, server, kit_settings):
    # the HEAD announces 4 KiB, the GET announces nothing and never ends
    kit_settings(data_file_transfer_seconds=5)
    serve_file(server, "/d/f.json.gz", b"n" * 4096)
    server.route("GET", "/d/f.json.gz", endless=True)
    with pytest.raises(fam.ReplyTooLargeError) as info:
        smart(fam, "f", server.url + "/d/")
    assert "f.json.gz" in str(info.value) and "4096 bytes" in str(info.value)
    assert not os.listdir(fam.data_dir)
    # asked for as stored, so that the lengths announced are the lengths written
    assert [r.method for r in server.requests][:2] == ["HEAD", "GET"]
    assert {r.headers.get("Accept-Encoding") for r in server.requests} == {"identity"}


# ------------------------------------------------------------------ rate floor

def test_dripping_download_is_given_up_within_the_window(fam, server, kit_settings, monkeypatch):
    # a byte every 0.05 s: never silent for the 1 s allowed, far below 1000 bytes in 0.3 s
    kit_settings(data_transfer_floor_bytes=1000, data_transfer_floor_seconds=0.3, data_file_transfer_seconds=30)
    monkeypatch.setattr(fam, "_HTTP_TIMEOUT", 1)
    serve_file(server, "/d/f.json.gz", b"n" * 400, drip=0.05)
    target = put_local(fam.data_dir, "f.json.gz", b"old", T0 - 100)
    start = time.monotonic()
    with pytest.raises(fam.TransferTooSlowError) as info:
        smart(fam, "f", server.url + "/d/")
    assert time.monotonic() - start < 2              # two attempts, each given up after one window
    assert "the file f.json.gz from" in str(info.value)
    assert "slower than 1000 bytes in 0.3 s" in str(info.value)
    assert open(target, "rb").read() == b"old" and not os.path.exists(target + ".part")


def test_steady_download_above_the_floor_outlasts_many_windows(fam, server, kit_settings):
    # 300 bytes every 0.05 s for about a second: each 0.3 s window sees well over the 1000 bytes, though
    # the body arrives slower than one piece of the stream each window
    kit_settings(data_transfer_floor_bytes=1000, data_transfer_floor_seconds=0.3)
    body = os.urandom(6000)
    serve_file(server, "/d/f.json.gz", body, drip=0.05, drip_bytes=300)
    assert smart(fam, "f", server.url + "/d/") is True
    with open(os.path.join(fam.data_dir, "f.json.gz"), "rb") as fh:
        assert fh.read() == body


def test_download_may_outlast_the_time_out_of_silence(fam, server, monkeypatch):
    # 2 s of steady bytes: longer than the 1 s allowed for silence, well within the whole-file limit
    monkeypatch.setattr(fam, "_HTTP_TIMEOUT", 1)
    serve_file(server, "/d/f.json.gz", b"n" * 20, drip=0.1)
    assert smart(fam, "f", server.url + "/d/") is True
    with open(os.path.join(fam.data_dir, "f.json.gz"), "rb") as fh:
        assert fh.read() == b"n" * 20


def test_redirect_on_the_same_origin_is_followed(fam, server):
    serve_file(server, "/d/f.json.gz", b"new")
    serve_file(server, "/moved/f.json.gz", b"moved")
    server.redirect("GET", "/d/f.json.gz", "/moved/f.json.gz", status=301)
    assert smart(fam, "f", server.url + "/d/") is True
    with open(os.path.join(fam.data_dir, "f.json.gz"), "rb") as fh:
        assert fh.read() == b"moved"


def test_head_ends_at_its_deadline(fam, server, monkeypatch):
    monkeypatch.setattr(fam, "_HTTP_TIMEOUT", 1)
    server.route("HEAD", "/d/f.json.gz", delay=5)
    with pytest.raises(fam.HTTPDeadlineError):
        smart(fam, "f", server.url + "/d/")


# ------------------------------------------------------------------ the futures file

@pytest.mark.parametrize("kind", ["redirect to http", "endless body", "dripping body"])
def test_futures_file_failure_keeps_the_old_file(server, http_fake, kit_settings, monkeypatch, tmp_path,
                                                  capsys, kind):
    folder = tmp_path / "fut"
    folder.mkdir()
    use_data_folder(monkeypatch, download_module, folder)
    kit_settings(http_max_download_bytes=200000, data_file_transfer_seconds=1)
    monkeypatch.setattr(download_module, "_HTTP_TIMEOUT", 1)
    name = "/d/TXF.parquet"
    serve_file(server, name, b"n" * 100, last_modified=T0, **({"drip": 0.1} if kind == "dripping body" else {}))
    if kind == "redirect to http":
        http_fake.route("GET", name, body=b"evil")
        server.redirect("GET", name, http_fake.url + name)
    elif kind == "endless body":
        server.route("GET", name, endless=True)
    target = put_local(str(folder / "_data"), "TXF.parquet", b"old", T0 - 100)
    assert download_module.download_data_fut(server.url + "/d/") is False
    out = capsys.readouterr().out
    assert "【下載失敗】下載檔案時發生網路錯誤: " in out
    if kind == "endless body":                 # stopped at the length of the HEAD, the file named
        assert "the file TXF.parquet from" in out and "longer than the 100 bytes" in out
    assert open(target, "rb").read() == b"old" and not os.path.exists(target + ".part")
    assert http_fake.requests == []


def test_futures_head_ends_at_its_deadline(server, monkeypatch, tmp_path, capsys):
    use_data_folder(monkeypatch, download_module, tmp_path)
    monkeypatch.setattr(download_module, "_HTTP_TIMEOUT", 1)
    server.route("HEAD", "/d/TXF.parquet", delay=5)
    assert download_module.download_data_fut(server.url + "/d/") is False
    assert "【網路連線失敗】無法發送 HEAD 請求。" in capsys.readouterr().out
