import logging
import os
import re
import time
from datetime import datetime

import pytest
import requests
from requests.exceptions import HTTPError

from testing.filerefresh import http_date, put_local, serve_file
from testing.httpfake import Response

T0 = 1700000000


# ------------------------------------------------------------------ download_file

def test_download_file_writes_the_body_and_the_server_time(dl, server, tmp_path, records):
    dl.configure_logging(True)
    serve_file(server, "/d/f.bin", b"x" * 20000)
    target = str(tmp_path / "f.bin")
    before = datetime.now().strftime("%Y%m%d_%H")
    assert dl.download_file(server.url + "/d/f.bin", target, "abc", http_date(T0)) is None
    after = datetime.now().strftime("%Y%m%d_%H")
    st = os.stat(target)
    assert st.st_mtime == T0 and st.st_atime == T0
    with open(target, "rb") as fh:
        assert fh.read() == b"x" * 20000
    assert not os.path.exists(target + ".part")
    req = server.find("GET")[0]
    assert req.query["_"] in (before, after) and re.fullmatch(r"\d{8}_\d{2}", req.query["_"])
    assert records.lines(logging.INFO) == ["下載成功"]


def test_download_file_appends_the_stamp_to_an_existing_query(dl, server, tmp_path):
    server.route("GET", "/f", body=b"1")
    dl.download_file(server.url + "/f?v=1", str(tmp_path / "f"), "c", None)
    raw = server.find("GET")[0].raw_path
    assert re.fullmatch(r"/f\?v=1\?_=\d{8}_\d{2}", raw)


@pytest.mark.parametrize("last_modified", [None, "", "not a date"])
def test_download_file_without_a_usable_server_time_keeps_the_write_time(dl, server, tmp_path, last_modified):
    server.route("GET", "/f", body=b"")
    target = str(tmp_path / "f")
    start = time.time()
    dl.download_file(server.url + "/f", target, "c", last_modified)
    assert os.path.getsize(target) == 0          # an empty body makes an empty file
    assert os.path.getmtime(target) >= start - 1


@pytest.mark.parametrize("status, cls, message, log_line", [
    (404, "MembershipLevelError", "Access denied: your membership level is not high enough to getabc",
     "Access denied (404) for abc. "),
    (503, "HTTPError", "Download failed: 503", "Download failed: 503"),
])
def test_download_file_failing_status_leaves_the_old_file(dl, server, tmp_path, records, status, cls,
                                                          message, log_line):
    server.route("GET", "/f", status=status, body=b"nope")
    target = put_local(str(tmp_path), "f", b"old", T0)
    with pytest.raises(HTTPError) as info:
        dl.download_file(server.url + "/f", target, "abc", http_date(T0 + 50))
    assert str(info.value) == message and info.value.response.status_code == status
    assert isinstance(info.value, dl.MembershipLevelError) == (cls == "MembershipLevelError")
    assert records.lines(logging.ERROR) == [log_line]
    assert open(target, "rb").read() == b"old" and os.path.getmtime(target) == T0
    assert not os.path.exists(target + ".part")


def test_download_file_broken_transfer_keeps_the_old_file(dl, server, tmp_path):
    server.route("GET", "/f", body=b"y" * 100000, cut=True)
    target = put_local(str(tmp_path), "f", b"old", T0)
    with pytest.raises(requests.RequestException):
        dl.download_file(server.url + "/f", target, "c", None)
    assert open(target, "rb").read() == b"old" and os.path.getmtime(target) == T0
    assert os.path.exists(target + ".part")


def test_download_file_needs_an_existing_folder(dl, server, tmp_path):
    server.route("GET", "/f", body=b"1")
    with pytest.raises(FileNotFoundError):
        dl.download_file(server.url + "/f", str(tmp_path / "no" / "f"), "c", None)


@pytest.mark.parametrize("verbose", [True, False])
def test_progress_bar_and_success_line_follow_the_level(dl, server, tmp_path, capsys, records, verbose):
    server.route("GET", "/f", body=b"z" * 5000)
    dl.configure_logging(verbose)
    capsys.readouterr()
    dl.download_file(server.url + "/f", str(tmp_path / "f"), "名稱", None)
    err = capsys.readouterr().err
    assert ("正在下載 名稱" in err) == verbose
    assert records.lines(logging.INFO) == (["下載成功"] if verbose else [])


# ------------------------------------------------------------------ smart_download

@pytest.mark.parametrize("name", ["../x", "a/b", "a\\b", "/etc/passwd", "C:x", "..", "sub/../../x"])
def test_smart_download_refuses_names_with_paths(dl, server, data_dir, name):
    with pytest.raises(ValueError):
        dl.smart_download(name, url=server.url + "/")
    assert server.requests == []
    assert not os.path.exists(data_dir)


@pytest.mark.parametrize("retries", [True, None, 1.0, "1"])
def test_smart_download_retries_must_be_an_int(dl, server, data_dir, retries):
    dl.logger.setLevel(logging.ERROR)
    with pytest.raises(TypeError, match="retries"):
        dl.smart_download("abc", url=server.url + "/", retries=retries)
    assert dl.logger.level == logging.ERROR
    assert not os.path.exists(data_dir) and server.requests == []


FIRST = ["檢查服務器元數據…", "取得本地元數據…"]
NEW = "檢測到新資料，將下載"
SKIP = "跳過下載...   資料加載中"


@pytest.mark.parametrize("local, head_length, server_time, force, expected, tail", [
    # no local file: fetched without comparing anything
    (None, "", None, False, True, []),
    # forced with a current copy
    ((4, T0), "4", T0, True, True, []),
    # sizes differ
    ((100, T0), "120", T0 - 99, False, True, [NEW]),
    # same size, same time: kept
    ((4, T0), "4", T0, False, False, [SKIP]),
    # same size, server one second later
    ((4, T0), "4", T0 + 1, False, True, [NEW]),
    # same size, no Last-Modified: kept
    ((4, T0), "4", None, False, False, [SKIP]),
    # no Content-Length, later Last-Modified
    ((4, T0), "", T0 + 5, False, True, [NEW]),
    # local copy newer than the server's
    ((4, T0 + 10), "4", T0, False, False, [SKIP]),
])
def test_smart_download_decision(dl, server, data_dir, records, local, head_length, server_time, force,
                                 expected, tail):
    body = b"n" * (int(head_length) if head_length else 7)
    serve_file(server, "/pkg/t.json", body, last_modified=server_time, head_length=head_length)
    if local is not None:
        put_local(data_dir, "t.json", b"o" * local[0], local[1])
    result = dl.smart_download("t.json", url=server.url + "/pkg/", force=force)
    assert result is expected
    assert records.lines(logging.INFO)[-1] == "\t".join(FIRST + tail)
    assert len(server.find("HEAD")) == 1
    assert len(server.find("GET")) == (1 if expected else 0)
    got = open(os.path.join(data_dir, "t.json"), "rb").read()
    assert got == (body if expected else b"o" * local[0])


def test_smart_download_round_trip_then_current(dl, server, data_dir):
    serve_file(server, "/pkg/t.json", b"abcd", last_modified=T0)
    assert dl.smart_download("t.json", url=server.url + "/pkg/") is True
    assert os.path.getmtime(os.path.join(data_dir, "t.json")) == T0
    assert dl.smart_download("t.json", url=server.url + "/pkg/") is False


@pytest.mark.parametrize("retries, attempts", [(0, 1), (1, 2), (3, 4)])
def test_smart_download_failed_attempts_keep_the_last_good_copy(dl, server, data_dir, records, retries,
                                                                attempts):
    server.route("HEAD", "/pkg/t.json", headers={"Content-Length": "9", "Last-Modified": http_date(T0)})
    server.route("GET", "/pkg/t.json", status=503)
    good = put_local(data_dir, "t.json", b"good", T0 - 100)
    with pytest.raises(HTTPError, match="Download failed: 503"):
        dl.smart_download("t.json", url=server.url + "/pkg/", retries=retries)
    assert len(server.find("GET")) == attempts
    warnings_ = records.lines(logging.WARNING)
    assert warnings_ == ["下載嘗試 %d/%d 失敗：Download failed: 503" % (i + 1, attempts) for i in range(attempts)]
    assert records.lines(logging.INFO) == []
    assert open(good, "rb").read() == b"good"
    assert not os.path.exists(good + ".part")


def test_smart_download_retry_after_a_broken_transfer(dl, server, data_dir, records):
    body = b"q" * 50000
    server.route("HEAD", "/pkg/t.json", headers={"Content-Length": str(len(body))})
    server.route("GET", "/pkg/t.json", responses=[Response(200, body, cut=True), Response(200, body)])
    assert dl.smart_download("t.json", url=server.url + "/pkg/", verbose=False) is True
    assert open(os.path.join(data_dir, "t.json"), "rb").read() == body
    assert not os.path.exists(os.path.join(data_dir, "t.json.part"))
    assert len(records.lines(logging.WARNING)) == 1
    assert records.lines(logging.INFO) == []          # verbose False: WARNING level


def test_smart_download_broken_transfers_leave_no_unfinished_copy(dl, server, data_dir, records):
    # every attempt breaks off after writing part of the file: the unfinished copy goes, the good one stays
    body = b"q" * 50000
    server.route("HEAD", "/pkg/t.json", headers={"Content-Length": str(len(body))})
    server.route("GET", "/pkg/t.json", body=body, cut=True)
    good = put_local(data_dir, "t.json", b"good", T0 - 100)
    with pytest.raises(requests.RequestException):
        dl.smart_download("t.json", url=server.url + "/pkg/", verbose=False, retries=1)
    assert len(server.find("GET")) == 2
    assert len(records.lines(logging.WARNING)) == 2
    assert open(good, "rb").read() == b"good" and os.path.getmtime(good) == T0 - 100
    assert not os.path.exists(good + ".part")


def test_smart_download_negative_retries_makes_no_attempt(dl, server, data_dir):
    serve_file(server, "/pkg/t.json", b"x")
    with pytest.raises(TypeError):
        dl.smart_download("t.json", url=server.url + "/pkg/", retries=-1)
    assert server.find("GET") == []


def test_smart_download_metadata_failure_is_not_retried(dl, server, data_dir, records):
    server.route("HEAD", "/pkg/t.json", status=404)
    old = put_local(data_dir, "t.json", b"old", T0)
    with pytest.raises(dl.MembershipLevelError):
        dl.smart_download("t.json", col_name="名稱", url=server.url + "/pkg/")
    assert records.lines(logging.WARNING) == [] and server.find("GET") == []
    assert open(old, "rb").read() == b"old"


def test_smart_download_unparsable_server_time_in_the_decision(dl, server, data_dir):
    server.route("HEAD", "/pkg/t.json", headers={"Content-Length": "3", "Last-Modified": "yesterday"})
    put_local(data_dir, "t.json", b"old", T0)
    with pytest.raises((ValueError, TypeError)):
        dl.smart_download("t.json", url=server.url + "/pkg/")
    assert server.find("GET") == []


def test_smart_download_unparsable_server_time_keeps_the_new_copy(dl, server, data_dir, records):
    server.route("HEAD", "/pkg/t.json", headers={"Content-Length": "3", "Last-Modified": "yesterday"})
    server.route("GET", "/pkg/t.json", body=b"new")
    assert dl.smart_download("t.json", url=server.url + "/pkg/") is True
    assert open(os.path.join(data_dir, "t.json"), "rb").read() == b"new"
    assert records.lines(logging.WARNING) == []


def test_smart_download_with_the_default_url(dl, data_dir):
    with pytest.raises(requests.exceptions.MissingSchema):
        dl.smart_download("t.json")
    assert os.path.isdir(data_dir)


# ------------------------------------------------------------------ ensure_core_files

def test_ensure_core_files_fetches_the_three_in_order(dl, server, data_dir, records):
    for name in ("date_index.json", "list.json", "info.json"):
        serve_file(server, "/tw/" + name, name.encode())
    assert dl.ensure_core_files(server.url + "/tw/") is None
    assert [(r.method, r.path) for r in server.requests] == [
        ("HEAD", "/tw/date_index.json"), ("GET", "/tw/date_index.json"),
        ("HEAD", "/tw/list.json"), ("GET", "/tw/list.json"),
        ("HEAD", "/tw/info.json"), ("GET", "/tw/info.json")]
    for name in ("date_index.json", "list.json", "info.json"):
        assert open(os.path.join(data_dir, name), "rb").read() == name.encode()
    assert records.lines(logging.INFO) == []
    assert dl.logger.level == logging.WARNING


def test_ensure_core_files_stops_at_the_first_failure(dl, server, data_dir):
    serve_file(server, "/tw/date_index.json", b"d")
    server.route("HEAD", "/tw/list.json", status=404)
    serve_file(server, "/tw/info.json", b"i")
    with pytest.raises(dl.MembershipLevelError):
        dl.ensure_core_files(server.url + "/tw/")
    assert os.path.exists(os.path.join(data_dir, "date_index.json"))
    assert not os.path.exists(os.path.join(data_dir, "info.json"))
    assert server.find(path="/tw/info.json") == []
