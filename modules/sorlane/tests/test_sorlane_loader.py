import hashlib
import os

import numpy as np
import pandas as pd
import pytest

from testing.filerefresh import http_date, serve_file
from testing.tablefiles import (DAMAGED_SHAPES, bad_table_bytes, bomb_table_bytes, daily_labels,
                                encode_table, table_file_name, wide_frame, write_bytes, write_table_file)

T0 = 1700000000
SYMBOLS = ["AAPL", "MSFT", "NVDA"]
REPAIR_LINE = "讀取快取失敗：%s，刪除並重新下載"


def serve_table(server, table, column, body, last_modified=T0):
    path = "/us/" + table_file_name(table, column) + ".json.gz"
    serve_file(server, path, body, last_modified)
    return path


def test_file_name_rule():
    assert table_file_name("US-10011a", "Close") == hashlib.md5("US-10011a_Close".encode()).hexdigest()
    assert len(table_file_name("US-10011a", "收盤價")) == 32


def test_server_site_reads_the_local_file_once(sl, data_dir, server):
    frame = wide_frame(daily_labels(4), SYMBOLS)
    write_table_file(data_dir, "US-10011a", "Close", frame)
    first = sl.pullset("US-10011a", "Close", server_site=True)
    assert isinstance(first, sl.TarselDataFrame)
    assert list(first.columns) == SYMBOLS and (first.dtypes == np.float64).all()
    assert first.index.name == "date" and isinstance(first.index, pd.DatetimeIndex)
    np.testing.assert_allclose(first.to_numpy(), frame.to_numpy())
    os.remove(os.path.join(data_dir, table_file_name("US-10011a", "Close") + ".json.gz"))
    assert sl.pullset("US-10011a", "Close", "", True) is first       # cached; the file is not read again
    assert server.requests == []
    assert list(sl.dic) == [os.path.join(data_dir, table_file_name("US-10011a", "Close") + ".json.gz")]


def test_numbers_and_texts_name_the_same_file(sl, data_dir):
    write_table_file(data_dir, "US-10011a", 5, wide_frame(daily_labels(2), SYMBOLS))
    a = sl.pullset("US-10011a", 5, server_site=True)
    assert sl.pullset("US-10011a", "5", server_site=True) is a


@pytest.mark.parametrize("table, labels, expected", [
    ("US-10011a", ["20240102", "20240103"], pd.DatetimeIndex(["2024-01-02", "2024-01-03"], name="date")),
    ("US-03-00012", ["20240102"], pd.DatetimeIndex(["2024-01-02"], name="date")),
    ("US-10004a", ["2022", "2023"], pd.Index(["2022", "2023"])),
    ("US-10005a", ["2023-03-31", "2023-06-30"], pd.Index(["2023Q1", "2023Q2"])),
    ("US-10010a", ["2023Q3", "2023Q4"], pd.Index(["2023Q3", "2023Q4"])),
    ("US-10006a", ["20230331"], pd.Index(["2023Q1"])),                   # quarterly whatever the length
    ("US-10012a", ["A1", "B2"], pd.Index(["A1", "B2"])),                 # other lengths stay
])
def test_row_labels_by_table_kind(sl, data_dir, table, labels, expected):
    write_table_file(data_dir, table, "v", wide_frame(labels, SYMBOLS))
    got = sl.pullset(table, "v", server_site=True)
    pd.testing.assert_index_equal(got.index, expected, exact=False)
    assert isinstance(got, sl.TarselDataFrame)


@pytest.mark.parametrize("column", ["財報發布日", "公告日"])
def test_date_columns_become_datetimes(sl, data_dir, column):
    frame = pd.DataFrame([["2023-05-01", "junk", None], ["2023-08-02", "2023-08-03", "2023-08-04"]],
                         index=["2023-03-31", "2023-06-30"], columns=SYMBOLS)
    write_table_file(data_dir, "US-10010a", column, frame)
    got = sl.pullset("US-10010a", column, server_site=True)
    assert isinstance(got, sl.TarselDataFrame)
    assert list(got.index) == ["2023Q1", "2023Q2"] and list(got.columns) == SYMBOLS
    assert all(str(t).startswith("datetime64") for t in got.dtypes)
    assert got.loc["2023Q1", "AAPL"] == pd.Timestamp("2023-05-01")
    assert pd.isna(got.loc["2023Q1", "MSFT"]) and pd.isna(got.loc["2023Q1", "NVDA"])
    assert got.loc["2023Q2", "NVDA"] == pd.Timestamp("2023-08-04")


def test_refresh_on_every_call_and_new_download_replaces_the_entry(sl, data_dir, server):
    url = server.url + "/us/"
    v1 = wide_frame(daily_labels(3), SYMBOLS, seed=1)
    serve_table(server, "US-10011a", "Close", encode_table(v1), T0)
    a = sl.pullset("US-10011a", "Close", url)
    b = sl.pullset("US-10011a", "Close", url)
    assert a is b
    assert len(server.find("HEAD")) == 2 and len(server.find("GET")) == 1
    v2 = wide_frame(daily_labels(3), SYMBOLS, seed=2)
    serve_table(server, "US-10011a", "Close", encode_table(v2), T0 + 60)
    c = sl.pullset("US-10011a", "Close", url=url)
    assert c is not a
    np.testing.assert_allclose(c.to_numpy(), v2.to_numpy())
    np.testing.assert_allclose(a.to_numpy(), v1.to_numpy())      # handed-out frame keeps its contents


@pytest.mark.parametrize("kind", ["token", "gzip", "utf8", "json", "truncated"] + sorted(DAMAGED_SHAPES))
def test_bad_file_is_repaired_once(sl, data_dir, server, capsys, kind):
    good = wide_frame(daily_labels(3), SYMBOLS)
    body = encode_table(good)
    serve_table(server, "US-10011a", "Close", body, T0)
    bad = bad_table_bytes(kind)
    # a local copy that the metadata call finds current (same size and time), but damaged
    path = os.path.join(data_dir, table_file_name("US-10011a", "Close") + ".json.gz")
    write_bytes(path, bad, mtime=T0)
    server.route("HEAD", "/us/" + table_file_name("US-10011a", "Close") + ".json.gz",
                 headers={"Content-Length": str(len(bad)), "Last-Modified": http_date(T0)})
    got = sl.pullset("US-10011a", "Close", url=server.url + "/us/")
    np.testing.assert_allclose(got.to_numpy(), good.to_numpy())
    out = capsys.readouterr().out.splitlines()
    assert len(out) == 1 and out[0].startswith("讀取快取失敗：") and out[0].endswith("，刪除並重新下載")
    assert len(server.find("GET")) == 1
    assert open(path, "rb").read() == body


def test_bad_file_with_server_site(sl, data_dir, server, capsys):
    path = write_bytes(os.path.join(data_dir, table_file_name("US-10011a", "Close") + ".json.gz"),
                       bad_table_bytes("gzip"))
    with pytest.raises(FileNotFoundError):
        sl.pullset("US-10011a", "Close", server_site=True)
    assert capsys.readouterr().out.startswith("讀取快取失敗：")
    assert not os.path.exists(path)
    with pytest.raises(FileNotFoundError):
        sl.pullset("US-10011a", "Close", server_site=True)
    assert capsys.readouterr().out == ""
    assert server.requests == []


def test_new_copy_bad_as_well(sl, data_dir, server, capsys):
    url = server.url + "/us/"
    good = wide_frame(daily_labels(3), SYMBOLS)
    serve_table(server, "US-10011a", "Close", encode_table(good), T0)
    cached = sl.pullset("US-10011a", "Close", url)
    bad = bad_table_bytes("token")
    serve_table(server, "US-10011a", "Close", bad, T0 + 60)
    with pytest.raises(Exception) as info:
        sl.pullset("US-10011a", "Close", url)
    assert type(info.value).__name__ == "InvalidToken"
    path = os.path.join(data_dir, table_file_name("US-10011a", "Close") + ".json.gz")
    assert open(path, "rb").read() == bad                      # the new file stays
    assert len(capsys.readouterr().out.splitlines()) == 1      # one repair per call
    assert sl.pullset("US-10011a", "Close", url) is cached      # current now: the earlier frame serves


@pytest.mark.parametrize("table, frame, error", [
    ("US-99999x", wide_frame(daily_labels(2), SYMBOLS), KeyError),
    ("US-10011a", pd.DataFrame([["x", "1", "2"]], index=["20240102"], columns=SYMBOLS), ValueError),
])
def test_failures_after_the_read_keep_the_cache(sl, data_dir, capsys, table, frame, error):
    path = write_table_file(data_dir, table, "Close", frame)
    with pytest.raises(error):
        sl.pullset(table, "Close", server_site=True)
    assert sl.dic == {} and os.path.exists(path)
    assert capsys.readouterr().out == ""


def test_failed_refresh_leaves_the_cache(sl, data_dir, server):
    url = server.url + "/us/"
    serve_table(server, "US-10011a", "Close", encode_table(wide_frame(daily_labels(2), SYMBOLS)))
    first = sl.pullset("US-10011a", "Close", url)
    server.route("HEAD", "/us/" + table_file_name("US-10011a", "Close") + ".json.gz", status=404)
    with pytest.raises(sl.MembershipLevelError):
        sl.pullset("US-10011a", "Close", url)
    assert list(sl.dic.values()) == [first]


def test_missing_file_with_server_site(sl, data_dir, capsys):
    with pytest.raises(FileNotFoundError):
        sl.pullset("US-10011a", "Close", server_site=True)
    assert capsys.readouterr().out == ""


def test_empty_url_without_server_site_fails_in_the_refresh(sl, data_dir):
    import requests
    with pytest.raises(requests.exceptions.MissingSchema):
        sl.pullset("US-10011a", "Close")


@pytest.mark.parametrize("kind", ["truncated"] + sorted(DAMAGED_SHAPES))
def test_damage_past_decryption_is_named_in_the_note(sl, data_dir, capsys, kind):
    path = write_bytes(os.path.join(data_dir, table_file_name("US-10011a", "Close") + ".json.gz"),
                       bad_table_bytes(kind))
    with pytest.raises(FileNotFoundError):
        sl.pullset("US-10011a", "Close", server_site=True)
    out = capsys.readouterr().out
    assert out.startswith("讀取快取失敗：") and path in out
    assert not os.path.exists(path)


def test_file_past_the_expansion_limit_is_refused_and_kept(sl, data_dir, capsys, kit_settings):
    kit_settings(table_file_max_bytes=100000)
    path = write_bytes(os.path.join(data_dir, table_file_name("US-10011a", "Close") + ".json.gz"),
                       bomb_table_bytes(100001))
    with pytest.raises(Exception) as info:
        sl.pullset("US-10011a", "Close", server_site=True)
    assert type(info.value).__name__ == "TableFileTooLargeError" and path in str(info.value)
    assert os.path.exists(path) and capsys.readouterr().out == ""


_UNDER_ADDRESS_LIMIT = r"""
import json, os, resource, sys
resource.setrlimit(resource.RLIMIT_AS, (3 << 30, 3 << 30))
import tarsel.usdorv.sorlane as s
s.basedir = sys.argv[1]
shapes = [s.pullset("US-10011a", "Close", server_site=True).shape]
# a deployment that raises the expansion limit far past the memory at hand
with open(sys.argv[2], "w") as fh:
    json.dump({"encryption_key": s._kit_setting("encryption_key"), "table_file_max_bytes": 16 << 30}, fh)
os.environ["TARSEL_SETTINGS"] = sys.argv[2]
s.dic.clear()
shapes.append(s.pullset("US-10011a", "Close", server_site=True).shape)
print(json.dumps([s._table_file_max_bytes(), shapes]))
"""


def test_good_file_loads_in_a_process_of_limited_address_space(tmp_path):
    """The expansion takes the memory the file needs, not the limit's."""
    pytest.importorskip("resource")
    import json
    import subprocess
    import sys
    import tarsel
    kit = os.path.dirname(os.path.dirname(tarsel.__file__))
    with open(os.path.join(kit, "tarsel", "settings.json"), encoding="utf-8") as fh:
        key = json.load(fh)["encryption_key"].encode("ascii")
    # a table of more than one piece of the expansion
    frame = wide_frame(daily_labels(1500), ["S%03d" % i for i in range(120)])
    data = tmp_path / "_data"
    write_table_file(data, "US-10011a", "Close", frame, key=key)
    env = {k: v for k, v in os.environ.items() if k != "TARSEL_SETTINGS"}     # the shipped settings
    # the numeric library's thread pool reserves address space per processor: one thread, on any machine
    env.update(PYTHONPATH=kit, OPENBLAS_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", _UNDER_ADDRESS_LIMIT, str(data), str(tmp_path / "raised.json")],
                         capture_output=True, text=True, env=env, cwd=str(tmp_path), timeout=60)
    assert out.returncode == 0, out.stderr
    assert json.loads(out.stdout) == [16 << 30, [[1500, 120], [1500, 120]]]
