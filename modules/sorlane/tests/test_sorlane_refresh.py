import inspect
import json
import logging
import os
import subprocess
import sys

import pytest
from requests.exceptions import HTTPError

import tarsel.dorv.download as download_module
import tarsel.usdorv.sorlane as sorlane_module
from testing.filerefresh import http_date, put_local, serve_file as serve
from testing.tablefiles import TEST_KEY

T0 = 1700000000
KIT = os.path.dirname(os.path.dirname(os.path.dirname(sorlane_module.__file__)))
FIRST = ["檢查服務器元數據…", "取得本地元數據…"]


def kit_settings_file():
    with open(os.path.join(KIT, "tarsel", "settings.json"), encoding="utf-8") as fh:
        return json.load(fh)


def test_module_setup():
    s = sorlane_module
    assert s.__name__ == "tarsel.usdorv.sorlane"
    assert s.logger.name == "tarsel.usdorv.sorlane"
    assert s.logger.handlers == [] and s.logger.propagate is True
    assert issubclass(s.MembershipLevelError, HTTPError)
    assert s.MembershipLevelError is not download_module.MembershipLevelError
    assert not issubclass(s.MembershipLevelError, download_module.MembershipLevelError)
    from tarsel.usdorv.dataframe import TarselDataFrame
    assert s.TarselDataFrame is TarselDataFrame
    assert list(s.tablefreq.items()) == [
        ("US-10011a", ["日期", "股票代號"]), ("US-10012a", ["日期", "股票代號"]),
        ("US-10013a", ["日期", "股票代號"]), ("US-10004a", ["年度", "股票代號"]),
        ("US-10005a", ["年季", "股票代號"]), ("US-10006a", ["年季", "股票代號"]),
        ("US-10010a", ["年季", "股票代號"]), ("US-03-00012", ["date", "symbol"])]
    assert s.basedir == os.path.join(os.path.dirname(os.path.abspath(s.__file__)), "_data")
    assert isinstance(s.dic, dict)
    host = kit_settings_file()["data_package_host"]
    params = inspect.signature(s.smart_download).parameters
    assert list(params) == ["file_name", "col_name", "url", "verbose"]
    assert params["url"].default == "https://" + host + "/upload/DataPackage/_data/"
    assert list(inspect.signature(s.download_file).parameters) == [
        "download_url", "file_path", "col_name", "server_last_modified", "verbose"]
    assert list(inspect.signature(s.pullset).parameters) == ["table", "columns", "url", "server_site"]


def run_import(tmp_path, settings):
    path = tmp_path / "settings.json"
    path.write_text(json.dumps(settings))
    code = "import tarsel.usdorv.sorlane as s; print(s.encryption_key.decode())"
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=str(tmp_path),
                          env=dict(os.environ, PYTHONPATH=KIT, TARSEL_SETTINGS=str(path)))


def test_table_key_comes_from_the_settings(tmp_path):
    out = run_import(tmp_path, {"encryption_key": TEST_KEY.decode(), "data_package_host": "h"})
    assert out.returncode == 0 and out.stdout.strip() == TEST_KEY.decode()
    bad = run_import(tmp_path, {"encryption_key": "short", "data_package_host": "h"})
    assert bad.returncode != 0 and "Fernet key" in bad.stderr


@pytest.mark.parametrize("local, head_length, server_time, expected, tail", [
    (None, "4", T0, True, ["無 cache，將下載"]),
    ((5, T0), "4", T0 - 100, True, ["檢測到新資料，將下載"]),       # size differs, even if older
    ((4, T0), "4", None, True, []),                               # no Last-Modified: always
    ((4, T0), "", T0 + 1, True, ["檢測到新資料，將下載"]),
    ((4, T0), "4", T0, False, ["已有最新資料", "跳過下載"]),
    ((4, T0 + 50), "4", T0, False, ["已有最新資料", "跳過下載"]),
])
def test_smart_download_rules(sl, server, data_dir, records, local, head_length, server_time, expected, tail):
    body = b"nnnn"
    serve(server, "/us/t.json", body, last_modified=server_time, head_length=head_length)
    if local is not None:
        put_local(data_dir, "t.json", b"o" * local[0], local[1])
    assert sl.smart_download("t.json", url=server.url + "/us/") is expected
    info = records.lines(logging.INFO)
    assert info[0] == "\t".join(FIRST + tail)
    assert info[1:] == (["下載成功"] if expected else [])     # the combined line comes before the transfer
    assert len(server.find("HEAD")) == 1 and len(server.find("GET")) == int(expected)


def test_smart_download_base_without_slash_runs_into_the_name(sl, server, data_dir):
    serve(server, "/usabc.json.gz", b"x")
    assert sl.smart_download("abc", url=server.url + "/us") is True


@pytest.mark.parametrize("name", ["../x", "a/b", "a\\b", "/x", "D:x"])
def test_smart_download_refuses_paths(sl, server, data_dir, name):
    with pytest.raises(ValueError):
        sl.smart_download(name, url=server.url + "/us/")
    assert server.requests == [] and not os.path.exists(data_dir)


def test_smart_download_404_raises_its_own_class(sl, server, data_dir, records):
    server.route("HEAD", "/us/abc.json.gz", status=404)
    with pytest.raises(HTTPError) as info:
        sl.smart_download("abc", col_name="名", url=server.url + "/us/")
    assert type(info.value) is sl.MembershipLevelError
    assert str(info.value) == "Access denied: your membership level is not high enough to get名"
    assert records.lines(logging.INFO) == []
    assert records.lines(logging.ERROR) == ["Access denied (404) for 名."]
    assert os.path.isdir(data_dir)


def test_smart_download_single_attempt(sl, server, data_dir, records):
    server.route("HEAD", "/us/abc.json.gz", headers={"Content-Length": "3"})
    server.route("GET", "/us/abc.json.gz", status=500)
    with pytest.raises(HTTPError, match="Download failed: 500"):
        sl.smart_download("abc", url=server.url + "/us/")
    assert len(server.find("GET")) == 1
    assert records.lines(logging.INFO) == ["\t".join(FIRST + ["無 cache，將下載"])]
    assert records.lines(logging.WARNING) == []


def test_verbose_false_hides_info_and_bar(sl, server, data_dir, records, capsys):
    serve(server, "/us/abc.json.gz", b"y" * 3000)
    sl.smart_download("abc", url=server.url + "/us/", verbose=False)
    assert records.lines(logging.INFO) == [] and sl.logger.level == logging.WARNING
    assert "正在下載" not in capsys.readouterr().err
    os.remove(os.path.join(data_dir, "abc.json.gz"))
    sl.smart_download("abc", url=server.url + "/us/", verbose=True)
    assert records.lines(logging.INFO)[-1] == "下載成功"
    assert "正在下載 " in capsys.readouterr().err


def test_download_file_verbose_has_no_effect(sl, server, tmp_path, records):
    server.route("GET", "/f", body=b"abc", headers={})
    sl.configure_logging(True)
    sl.download_file(server.url + "/f", str(tmp_path / "a"), "c", http_date(T0), False)
    sl.download_file(server.url + "/f", str(tmp_path / "b"), "c", http_date(T0))
    assert os.path.getmtime(str(tmp_path / "a")) == os.path.getmtime(str(tmp_path / "b")) == T0
    assert records.lines(logging.INFO) == ["下載成功", "下載成功"]
    with pytest.raises(TypeError):
        sl.download_file(1, 2, 3)
    with pytest.raises(TypeError):
        sl.download_file(1, 2, 3, 4, 5, 6)
