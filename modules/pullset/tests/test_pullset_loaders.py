import gzip
import json
import os
import shutil
import subprocess
import sys

import numpy as np
import pandas as pd
import pytest
from requests.exceptions import HTTPError

import tarsel.dorv as dorv_package
from testing.filerefresh import http_date, serve_file as serve
from testing.tablefiles import (DAMAGED_SHAPES, bad_table_bytes, bomb_table_bytes, decode_table, daily_labels, encode_table, futures_frame,
                                futures_parquet_bytes, index_series_bytes, table_file_name, wide_frame,
                                write_bytes, write_futures_parquet, write_index_series, write_table_file)

T0 = 1700000000
STOCKS = ["2330", "2317", "2454"]
KIT = os.path.dirname(os.path.dirname(os.path.dirname(dorv_package.__file__)))


def table_path(data_dir, table, column):
    return os.path.join(data_dir, table_file_name(table, column) + ".json.gz")


# ------------------------------------------------------------------ import

def test_import_reads_list_json(tmp_path):
    """A copy of the package slice: the import fails without list.json and
    succeeds once it is there."""
    src = os.path.join(KIT, "tarsel")
    dst = tmp_path / "kit" / "tarsel"
    (dst / "dorv").mkdir(parents=True)
    for name in ("__init__.py", "settings.json"):
        shutil.copy2(os.path.join(src, name), str(dst / name))
    for name in os.listdir(os.path.join(src, "dorv")):
        if name.endswith((".py", ".so")) or name.startswith(("download.", "pullset.")):
            if os.path.isfile(os.path.join(src, "dorv", name)):
                shutil.copy2(os.path.join(src, "dorv", name), str(dst / "dorv" / name))
    code = (
        "import json, os\n"
        "try:\n"
        "    import tarsel.dorv.pullset\n"
        "except FileNotFoundError as e:\n"
        "    print('missing', os.path.basename(e.filename))\n"
        "os.makedirs('{d}', exist_ok=True)\n"
        "json.dump({{'2330': '台積電'}}, open('{d}/list.json', 'w', encoding='utf-8'))\n"
        "import tarsel.dorv.pullset as p\n"
        "print(p.__name__, p._list, p.dic, p.basedir == '{d}')\n"
    ).format(d=str(dst / "dorv" / "_data"))
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=str(tmp_path),
                         env=dict(os.environ, PYTHONPATH=str(tmp_path / "kit")))
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["missing list.json", "tarsel.dorv.pullset {'2330': '台積電'} {} True"]


def test_module_globals(ps):
    from tarsel.dorv.dataframe import _tarsel_df
    import tarsel.dorv.download as download
    assert ps._tarsel_df is _tarsel_df
    assert ps.smart_download is download.smart_download and ps.download_data_fut is download.download_data_fut
    with open(os.path.join(KIT, "tarsel", "settings.json"), encoding="utf-8") as fh:
        settings = json.load(fh)
    assert ps.get_fut.__defaults__ == (
        "https://" + settings["data_package_host"] + "/upload/DataPackage/dorvTW/_temp/A_plus/", False)
    assert ps.getdapan.__defaults__ == ("Y9999", "D", "", False)


# ------------------------------------------------------------------ pullset

def test_disposal_column_is_not_converted(ps, data_dir):
    raw = pd.DataFrame([[1, 0, 1]], index=["20240102"], columns=STOCKS)
    write_table_file(data_dir, "TW-1", "處置股", raw)
    got = ps.pullset("TW-1", "處置股", server_site=True)
    assert isinstance(got, ps._tarsel_df)
    assert (got.dtypes == np.int64).all()
    write_table_file(data_dir, "TW-1", "x", raw)
    other = ps.pullset("TW-1", "x", server_site=True)
    assert isinstance(other, ps._tarsel_df) and (other.dtypes == np.float64).all()
    cached = ps.dic[table_path(data_dir, "TW-1", "x")]
    assert (cached.dtypes == np.int64).all()                   # the cache keeps the frame as read
    assert list(other.index) == list(cached.index)             # no relabelling of Taiwan tables


def test_cache_and_refresh(ps, data_dir, server):
    url = server.url + "/tw/"
    path = "/tw/" + table_file_name("TW-1", "收盤價") + ".json.gz"
    v1 = wide_frame(daily_labels(3), STOCKS, seed=1)
    serve(server, path, encode_table(v1), T0)
    a = ps.pullset("TW-1", "收盤價", url)
    entry = ps.dic[table_path(data_dir, "TW-1", "收盤價")]
    b = ps.pullset("TW-1", "收盤價", url)
    assert ps.dic[table_path(data_dir, "TW-1", "收盤價")] is entry
    assert len(server.find("HEAD")) == 2 and len(server.find("GET")) == 1
    pd.testing.assert_frame_equal(a, b)
    v2 = wide_frame(daily_labels(3), STOCKS, seed=2)
    serve(server, path, encode_table(v2), T0 + 60)
    c = ps.pullset("TW-1", "收盤價", url)
    assert ps.dic[table_path(data_dir, "TW-1", "收盤價")] is not entry
    np.testing.assert_allclose(c.to_numpy(), v2.to_numpy())


def test_server_site_never_contacts_the_server(ps, data_dir, server):
    write_table_file(data_dir, "TW-1", 7, wide_frame(daily_labels(2), STOCKS))
    ps.pullset("TW-1", 7, server_site=True)
    os.remove(table_path(data_dir, "TW-1", 7))
    ps.pullset("TW-1", "7", server_site=True)                 # same file name: answered from the cache
    with pytest.raises(FileNotFoundError):
        ps.pullset("TW-1", "8", server_site=True)
    assert server.requests == []


@pytest.mark.parametrize("kind", ["token", "gzip", "utf8", "json"])
def test_bad_file_is_deleted_and_fetched_with_force(ps, data_dir, server, capsys, kind):
    good = wide_frame(daily_labels(3), STOCKS)
    path = "/tw/" + table_file_name("TW-1", "v") + ".json.gz"
    bad = bad_table_bytes(kind)
    local = write_bytes(table_path(data_dir, "TW-1", "v"), bad, mtime=T0)
    server.route("HEAD", path, headers={"Content-Length": str(len(bad)), "Last-Modified": http_date(T0)})
    server.route("GET", path, body=encode_table(good), headers={"Last-Modified": http_date(T0)})
    got = ps.pullset("TW-1", "v", server.url + "/tw/")
    np.testing.assert_allclose(got.to_numpy(), good.to_numpy())
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 1 and out[0].startswith("讀取快取失敗") and out[0].endswith(" 刪除並強制重新下載")
    assert len(server.find("GET")) == 1
    np.testing.assert_allclose(decode_table(open(local, "rb").read()).to_numpy(), good.to_numpy())


def test_forced_refetch_tries_three_times(ps, data_dir, server, capsys):
    path = "/tw/" + table_file_name("TW-1", "v") + ".json.gz"
    bad = bad_table_bytes("token")
    write_bytes(table_path(data_dir, "TW-1", "v"), bad, mtime=T0)
    server.route("HEAD", path, headers={"Content-Length": str(len(bad)), "Last-Modified": http_date(T0)})
    server.route("GET", path, status=503)
    with pytest.raises(HTTPError):
        ps.pullset("TW-1", "v", server.url + "/tw/")
    assert len(server.find("GET")) == 3
    assert ps.dic == {}


def test_bad_file_with_server_site_and_bad_new_copy(ps, data_dir, server, capsys):
    local = write_bytes(table_path(data_dir, "TW-1", "v"), bad_table_bytes("gzip"))
    with pytest.raises(FileNotFoundError):
        ps.pullset("TW-1", "v", server_site=True)
    assert not os.path.exists(local) and server.requests == []
    # a new copy that is bad as well: the second read's error reaches the caller
    path = "/tw/" + table_file_name("TW-1", "v") + ".json.gz"
    serve(server, path, bad_table_bytes("utf8"))
    with pytest.raises(UnicodeDecodeError):
        ps.pullset("TW-1", "v", server.url + "/tw/")
    assert len(capsys.readouterr().out.splitlines()) == 2


@pytest.mark.parametrize("kind", ["truncated"] + sorted(DAMAGED_SHAPES))
def test_file_damaged_past_decryption_takes_the_repair_path(ps, data_dir, server, capsys, kind):
    local = write_bytes(table_path(data_dir, "TW-1", "v"), bad_table_bytes(kind))
    with pytest.raises(FileNotFoundError):
        ps.pullset("TW-1", "v", server_site=True)
    out = capsys.readouterr().out
    assert out.startswith("讀取快取失敗") and local in out            # the note names the file
    assert not os.path.exists(local)
    # fetched again and damaged again: the error names the file
    path = "/tw/" + table_file_name("TW-1", "v") + ".json.gz"
    serve(server, path, bad_table_bytes(kind))
    with pytest.raises(ValueError) as info:
        ps.pullset("TW-1", "v", server.url + "/tw/")
    assert type(info.value).__name__ == "TableFileDamagedError" and local in str(info.value)


def test_file_past_the_expansion_limit_is_refused_and_kept(ps, data_dir, capsys, kit_settings):
    kit_settings(table_file_max_bytes=100000)
    local = write_bytes(table_path(data_dir, "TW-1", "v"), bomb_table_bytes(100001))
    with pytest.raises(Exception) as info:
        ps.pullset("TW-1", "v", server_site=True)
    assert type(info.value).__name__ == "TableFileTooLargeError"
    assert local in str(info.value) and "100000 bytes" in str(info.value)
    assert os.path.exists(local) and capsys.readouterr().out == ""
    assert ps.dic == {}


# ------------------------------------------------------------------ getdapan

def index_frame(n=3, seed=0):
    return pd.DataFrame({"close": np.arange(n, dtype=float) + seed, "volume": np.arange(n) * 10},
                        index=[d for d in pd.bdate_range("2024-01-02", periods=n).strftime("%Y-%m-%d")])


def test_getdapan_defaults_and_cache(ps, data_dir, server):
    write_index_series(data_dir, index_frame())
    a = ps.getdapan(server_site=True)
    assert isinstance(a.index, pd.DatetimeIndex) and a.index[0] == pd.Timestamp("2024-01-02")
    assert list(a.columns) == ["close", "volume"]
    assert ps.getdapan(server_site=True) is a
    assert list(ps.dic) == [os.path.join(data_dir, "Y9999_D.json.gz")]
    assert server.requests == []


def test_getdapan_keeps_its_first_frame(ps, data_dir, server):
    url = server.url + "/tw/"
    serve(server, "/tw/TWA00_W.json.gz", index_series_bytes(index_frame(seed=0)), T0)
    first = ps.getdapan("TWA00", "W", url)
    serve(server, "/tw/TWA00_W.json.gz", index_series_bytes(index_frame(seed=100)), T0 + 60)
    again = ps.getdapan("TWA00", "W", url)
    assert again is first and again["close"].iloc[0] == 0.0
    assert len(server.find("GET")) == 2                        # the newer file was stored all the same


@pytest.mark.parametrize("symbol, freq", [("../x", "D"), ("Y9999", "D/../../x"), ("/etc/passwd", ""),
                                          ("a\\b", "D")])
def test_getdapan_refuses_paths(ps, data_dir, server, symbol, freq):
    with pytest.raises(ValueError):
        ps.getdapan(symbol, freq, server.url + "/tw/")
    assert server.requests == []


@pytest.mark.parametrize("symbol, freq", [("", "D"), ("Y9999", ""), (" ", "D")])
def test_getdapan_refuses_an_empty_part(ps, data_dir, server, symbol, freq):
    with pytest.raises(ValueError):
        ps.getdapan(symbol, freq, server.url + "/tw/")
    assert server.requests == []


@pytest.mark.parametrize("symbol, freq, raw", [
    ("Y9999", "D?x=1", "/tw/Y9999_D%3Fx%3D1.json.gz"),
    ("Y#9", "D", "/tw/Y%239_D.json.gz"),
    ("%2e%2e%2fY", "D", "/tw/%252e%252e%252fY_D.json.gz"),
])
def test_getdapan_name_is_one_url_segment(ps, data_dir, server, symbol, freq, raw):
    serve(server, raw, index_series_bytes(index_frame()))
    got = ps.getdapan(symbol, freq, server.url + "/tw/")
    assert list(got.columns) == ["close", "volume"]
    assert [r.raw_path.split("?_=")[0] for r in server.requests] == [raw, raw]


def test_getdapan_missing_or_damaged(ps, data_dir):
    with pytest.raises(FileNotFoundError):
        ps.getdapan(server_site=True)
    write_bytes(os.path.join(data_dir, "Y9999_D.json.gz"), b"not gzip")
    with pytest.raises(gzip.BadGzipFile):
        ps.getdapan(server_site=True)
    assert ps.dic == {} and os.path.exists(os.path.join(data_dir, "Y9999_D.json.gz"))


# ------------------------------------------------------------------ get_fut

OK = "【快取成功】成功讀取 Parquet 並載入記憶體。"


def test_get_fut_reads_a_real_parquet_file(ps, data_dir, capsys):
    write_futures_parquet(os.path.join(data_dir, "TXF.parquet"))
    got = ps.get_fut(server_site=True)
    pd.testing.assert_frame_equal(got, futures_frame(), check_freq=False)
    assert capsys.readouterr().out.splitlines() == [OK]
    assert ps.get_fut(server_site=True) is got
    assert capsys.readouterr().out == ""


def test_get_fut_missing_and_damaged(ps, data_dir, capsys):
    path = os.path.join(data_dir, "TXF.parquet")
    assert ps.get_fut(server_site=True) is None
    assert capsys.readouterr().out.splitlines() == ["【讀取快取失敗】找不到本地檔案: " + path]
    write_bytes(path, b"PAR1 garbage")
    assert ps.get_fut(server_site=True) is None
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 1 and out[0].startswith("【讀取快取失敗】解析 Parquet 檔案出錯。原因: ") and len(out[0]) > 30
    assert ps.dic == {}


def test_get_fut_refresh_then_failed_reread(ps, data_dir, server, capsys):
    url = server.url + "/fut/"
    serve(server, "/fut/TXF.parquet", futures_parquet_bytes(futures_frame(3)), T0)
    first = ps.get_fut(url)
    assert len(first) == 3
    assert ps.get_fut(url) is first                            # current: no download, cached answer
    serve(server, "/fut/TXF.parquet", futures_parquet_bytes(futures_frame(6)), T0 + 60)
    second = ps.get_fut(url)
    assert len(second) == 6 and second is not first
    serve(server, "/fut/TXF.parquet", b"broken parquet", T0 + 120)
    assert ps.get_fut(url) is None                             # the newer copy cannot be read
    assert ps.get_fut(url) is second                           # no new download: the older frame serves
    assert len(server.find("GET")) == 3


def test_get_fut_download_error_passes_up(ps, data_dir, server, capsys):
    serve(server, "/fut/TXF.parquet", futures_parquet_bytes(), T0)
    os.mkdir(os.path.join(data_dir, "TXF.parquet.part"))
    with pytest.raises(IsADirectoryError):
        ps.get_fut(server.url + "/fut/")
    assert ps.dic == {}


def test_taiwan_client_reads_through_the_loaders(ps, data_dir):
    from tarsel.dorv.data import get_dorv_client
    write_table_file(data_dir, "TW-1", "收盤價", wide_frame(daily_labels(2), STOCKS))
    client = get_dorv_client("", True)
    got = client.get("TW-1", "收盤價")
    assert isinstance(got, ps._tarsel_df) and got.shape == (2, 3)
