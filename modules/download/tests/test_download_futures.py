import os
import socket
import time

import pytest

from testing.filerefresh import http_date, serve_file
from testing.tablefiles import futures_parquet_bytes

T0 = 1700000000
BODY = futures_parquet_bytes()

START = "【進行下載】發現新版本，開始下載..."
DONE = "【下載成功】檔案已成功更新。"
SKIP = "【略過下載】本地檔案已是最新版本。"
NET = "【下載失敗】下載檔案時發生網路錯誤: "
UNKNOWN = "【下載失敗】寫入檔案時發生未知錯誤: "


def serve(server, last_modified=T0, body=BODY, **get):
    serve_file(server, "/fut/TXF.parquet", body, last_modified, **get)


def lines(capsys):
    return capsys.readouterr().out.splitlines()


def local(data_dir, data=b"old", mtime=None):
    os.makedirs(data_dir, exist_ok=True)
    path = os.path.join(data_dir, "TXF.parquet")
    with open(path, "wb") as fh:
        fh.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


def test_first_download(dl, server, data_dir, capsys):
    serve(server)
    assert dl.download_data_fut(server.url + "/fut/") is True
    assert lines(capsys) == [START, DONE]
    path = os.path.join(data_dir, "TXF.parquet")
    assert os.path.getmtime(path) == T0
    assert open(path, "rb").read() == BODY
    assert not os.path.exists(path + ".part")
    assert server.find("GET")[0].query_string == ""


@pytest.mark.parametrize("local_time, expected", [
    (T0 - 2, False),      # within the tolerance
    (T0 - 3, True),
    (T0 + 100, False),    # local copy newer
])
def test_time_tolerance(dl, server, data_dir, capsys, local_time, expected):
    serve(server)
    path = local(data_dir, mtime=local_time)
    assert dl.download_data_fut(server.url + "/fut/") is expected
    assert lines(capsys) == ([START, DONE] if expected else [SKIP])
    assert (open(path, "rb").read() == BODY) is expected


def test_no_last_modified_downloads_every_time(dl, server, data_dir, capsys):
    serve(server, last_modified=None)
    start = time.time()
    assert dl.download_data_fut(server.url + "/fut/") is True
    assert dl.download_data_fut(server.url + "/fut/") is True
    assert len(server.find("GET")) == 2
    assert os.path.getmtime(os.path.join(data_dir, "TXF.parquet")) >= start - 1


@pytest.mark.parametrize("status, expected_lines", [
    (404, ["【下載失敗】伺服器回應狀態碼: 404", "提示: 伺服器上找不到 'TXF.parquet' 檔案 (NoSuchKey)。"]),
    (500, ["【下載失敗】伺服器回應狀態碼: 500"]),
    (301, ["【下載失敗】伺服器回應狀態碼: 301"]),
])
def test_head_status(dl, server, data_dir, capsys, status, expected_lines):
    server.route("HEAD", "/fut/TXF.parquet", status=status, headers={"Location": "/x"})
    path = local(data_dir, mtime=T0)
    assert dl.download_data_fut(server.url + "/fut/") is False
    assert lines(capsys) == expected_lines
    assert open(path, "rb").read() == b"old" and server.find("GET") == []


def test_unreachable_server(dl, data_dir, capsys):
    sock = socket.socket()
    sock.bind(("127.0.0.1", 0))
    port = sock.getsockname()[1]
    sock.close()
    assert dl.download_data_fut("https://127.0.0.1:%d/fut/" % port) is False
    out = lines(capsys)
    assert len(out) == 1 and out[0].startswith("【網路連線失敗】無法發送 HEAD 請求。原因: ") and len(out[0]) > 25
    assert os.listdir(data_dir) == []


@pytest.mark.parametrize("get", [{"status": 503}, {"cut": True}])
def test_failed_get_keeps_the_old_file(dl, server, data_dir, capsys, get):
    serve(server, body=b"w" * 300000, **get)
    path = local(data_dir, mtime=T0 - 1000)
    assert dl.download_data_fut(server.url + "/fut/") is False
    out = lines(capsys)
    assert out[0] == START and out[1].startswith(NET) and len(out) == 2
    assert open(path, "rb").read() == b"old" and os.path.getmtime(path) == T0 - 1000
    assert os.listdir(data_dir) == ["TXF.parquet"]


def test_write_failure_is_reported_and_raised(dl, server, data_dir, capsys):
    serve(server)
    path = local(data_dir, mtime=T0 - 1000)
    os.mkdir(path + ".part")          # the temporary file cannot be opened
    with pytest.raises(IsADirectoryError):
        dl.download_data_fut(server.url + "/fut/")
    out = lines(capsys)
    assert out[0] == START and out[1].startswith(UNKNOWN)
    assert open(path, "rb").read() == b"old"


def test_failure_after_the_body_is_written_removes_the_unfinished_copy(dl, server, data_dir, capsys):
    serve(server)
    path = os.path.join(data_dir, "TXF.parquet")
    os.makedirs(os.path.join(path, "kept"))  # the finished file cannot take the place of a folder
    os.utime(path, (T0 - 1000, T0 - 1000))
    with pytest.raises(OSError):
        dl.download_data_fut(server.url + "/fut/")
    out = lines(capsys)
    assert out[0] == START and out[1].startswith(UNKNOWN) and len(out) == 2
    assert len(server.find("GET")) == 1
    assert sorted(os.listdir(data_dir)) == ["TXF.parquet"]
    assert os.listdir(path) == ["kept"]


def test_unparsable_last_modified_is_raised_before_downloading(dl, server, data_dir, capsys):
    server.route("HEAD", "/fut/TXF.parquet", headers={"Last-Modified": "soon"})
    with pytest.raises((ValueError, TypeError)):
        dl.download_data_fut(server.url + "/fut/")
    assert lines(capsys) == [] and server.find("GET") == []
