"""Refresh schedule, the disk cache class and the cache path of `_get`."""
import json
import logging
import os
import subprocess
import sys
import textwrap
from datetime import datetime, timedelta, timezone

import pandas as pd
import pytest
import requests

import tarsel.usdata._morvelt as morvelt
from testing.cachefolders import CHANGES_AFTER_OPENING, LAYOUTS, check_change_after_opening, check_layout

# shaping must not leave pandas warnings on the user's console
pytestmark = pytest.mark.filterwarnings("error::FutureWarning")

AUTH = {"Authorization": "Bearer us-secret-token"}
NOTE = "[系統訊息] 已將資料存入本地暫存\n"


def envelope(*rows):
    return {"Title": ["股票代號", "年季", "營收"], "Data": [list(r) for r in rows]}


# ---- refresh schedule ------------------------------------------------------

@pytest.mark.parametrize("table_id,when,seconds", [
    ("US-10009a", datetime(2024, 7, 18, 9, 10), 86400),
    ("US-10009a", datetime(2024, 7, 18, 9, 10, 0, 1), 86399),
    ("US-10009a", datetime(2024, 7, 18, 9, 9, 59), 1),
    ("US-10009a", datetime(2024, 7, 18, 9, 9, 59, 500000), 0),
    ("US-10011a", datetime(2024, 7, 18, 10, 20), 10800),
    ("US-10011a", datetime(2024, 7, 18, 13, 20), 75600),
    ("US-10011a", datetime(2024, 7, 18, 12, 0), 4800),
    ("US-10011a", datetime(2024, 7, 18, 13, 19, 59, 999999), 0),
    ("US-10011a", datetime(2024, 7, 18, 0, 0), 37200),
    ("US-03-00012", datetime(2024, 7, 20, 20, 0), 51600),  # Saturday evening: Sunday 10:20
    ("", datetime(2024, 7, 18, 12, 0), 4800),
    ("no such table", datetime(2024, 12, 31, 23, 0), 40800),  # across the year end
    # a time with its zone is converted to Taipei time, a naive one is taken as Taipei time
    ("US-10009a", datetime(2024, 7, 18, 1, 0, tzinfo=timezone.utc), 600),
    ("US-10009a", datetime(2024, 7, 18, 1, 0), 29400),
    ("US-10009a", datetime(2024, 7, 17, 21, 0, tzinfo=timezone(timedelta(hours=-4))), 600),
])
def test_seconds_until_next_update(table_id, when, seconds, capsys):
    assert morvelt._seconds_until_next_update(table_id, when) == seconds
    assert morvelt._seconds_until_next_update(tableId=table_id, current_time=when) == seconds
    assert capsys.readouterr().out == ""  # the store note belongs to a store that worked


def test_seconds_until_next_update_now_is_within_bounds():
    assert 0 <= morvelt._seconds_until_next_update("US-10009a") <= 86400
    assert 0 <= morvelt._seconds_until_next_update("US-10011a") <= 75600


@pytest.mark.parametrize("value,type_name", [(None, "NoneType"), (5, "int"), (b"US", "bytes"),
                                              (type("S", (str,), {})("US"), "S")])
def test_seconds_until_next_update_wants_exactly_text(value, type_name):
    with pytest.raises(TypeError) as info:
        morvelt._seconds_until_next_update(value)
    assert str(info.value) == "Argument 'tableId' has incorrect type (expected str, got %s)" % type_name


# ---- cache class -----------------------------------------------------------

def test_cache_folder_is_made_owner_only(tmp_path):
    target = tmp_path / "a" / "b"
    c = morvelt._Data_Cache(str(target))
    try:
        assert os.stat(target).st_mode & 0o777 == 0o700
        assert c.get(("k",)) is None
        assert c.set(("k",), pd.DataFrame({"x": [1]})) is None
        assert c.get(("k",)).equals(pd.DataFrame({"x": [1]}))
        assert c.set(("e",), 1, 0) is None
        assert c.get(("e",)) is None  # stored with no time left: expired at once
    finally:
        c.close()


def test_cache_size_limit_comes_from_the_settings(tmp_path, kit_settings):
    kit_settings(us_cache_size_limit=5 * 1024 * 1024)
    c = morvelt._Data_Cache(str(tmp_path / "c"))
    try:
        assert c.size_limit == 5 * 1024 * 1024
        assert c.cull_limit > 0
    finally:
        c.close()
    for bad in ("big", True, 0, -1, 2.5):           # true would count as one byte
        kit_settings(us_cache_size_limit=bad)
        with pytest.raises(ValueError, match="us_cache_size_limit"):
            morvelt._Data_Cache(str(tmp_path / "d"))


def test_cache_default_size_limit_is_one_gib(tmp_path, monkeypatch):
    monkeypatch.delenv("TARSEL_SETTINGS", raising=False)
    c = morvelt._Data_Cache(str(tmp_path / "c"))
    try:
        assert c.size_limit == 1 << 30
    finally:
        c.close()


def test_existing_private_folder_is_accepted(tmp_path):
    folder = tmp_path / "ok"
    folder.mkdir(mode=0o755)
    os.chmod(folder, 0o755)
    morvelt._Data_Cache(str(folder)).close()
    # two instances on one folder see the same entries
    a, b = morvelt._Data_Cache(str(folder)), morvelt._Data_Cache(str(folder))
    try:
        a.set("k", 5)
        assert b.get("k") == 5
    finally:
        a.close()
        b.close()


def _group_writable(p):
    p.mkdir()
    os.chmod(p, 0o777)


def _symlink(p):
    real = p.parent / "real"
    real.mkdir(mode=0o700)
    p.symlink_to(real)


def _foreign_owner(p):
    p.mkdir(mode=0o700)
    if os.getuid() != 0:
        pytest.skip("changing a folder's owner needs root")
    os.chown(p, 12345, 12345)


@pytest.mark.parametrize("make", [_group_writable, _symlink, _foreign_owner])
def test_unsafe_folder_is_refused(tmp_path, make):
    folder = tmp_path / "unsafe"
    make(folder)
    with pytest.raises(PermissionError):
        morvelt._Data_Cache(str(folder))


@pytest.mark.parametrize("layout, usable", LAYOUTS, ids=[l.__name__ for l, _ in LAYOUTS])
def test_cache_folder_and_its_holders(tmp_path, layout, usable):
    check_layout(morvelt._Data_Cache, tmp_path, layout, usable)


@pytest.mark.parametrize("change", CHANGES_AFTER_OPENING, ids=lambda c: c.__name__.strip("_"))
def test_cache_rechecked_on_each_new_connection(tmp_path, capsys, change):
    check_change_after_opening(morvelt._Data_Cache, tmp_path, change)
    assert capsys.readouterr().out == "[系統訊息] 無法使用本地暫存資料夾，本次不暫存資料\n"


def test_cache_folder_must_be_text(tmp_path):
    with pytest.raises(TypeError) as info:
        morvelt._Data_Cache(tmp_path / "p")
    assert str(info.value) == "Argument 'cache_dir' has incorrect type (expected str, got PosixPath)"


def test_default_folder_beside_the_module_else_per_user(tmp_path, monkeypatch):
    home = tmp_path / "pkg"
    home.mkdir()
    monkeypatch.setattr(morvelt, "__file__", str(home / "_morvelt.so"))
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "xdg"))
    assert morvelt._default_cache_dir() == str(home / "_us_cache")
    # an unsafe folder beside the module is passed over for the per-user one
    os.chmod(home / "_us_cache", 0o777)
    per_user = morvelt._default_cache_dir()
    assert per_user == str(tmp_path / "xdg" / "tarsel" / "_us_cache")
    assert os.stat(per_user).st_mode & 0o777 == 0o700
    # neither usable: refused (the import then runs without a cache)
    os.chmod(per_user, 0o777)
    with pytest.raises(PermissionError):
        morvelt._default_cache_dir()


def test_import_without_a_usable_cache_folder_still_works(tmp_path):
    """A copy of the package whose cache folders are both unusable imports,
    says so once, and answers every call from the service."""
    import shutil
    import tarsel.usdata._pardrix as pardrix
    pkg = tmp_path / "kit" / "tarsel"
    (pkg / "usdata").mkdir(parents=True)
    (pkg / "__init__.py").write_text("")
    src = os.path.dirname(morvelt.__file__)
    for name in ("__init__.py", "_response.py", os.path.basename(morvelt.__file__),
                 os.path.basename(pardrix.__file__)):
        shutil.copy2(os.path.join(src, name), pkg / "usdata" / name)
    (pkg / "usdata" / "_us_cache").mkdir()
    os.chmod(pkg / "usdata" / "_us_cache", 0o777)
    blocker = tmp_path / "not-a-folder"
    blocker.write_text("")
    env = dict(os.environ, XDG_CACHE_HOME=str(blocker / "x"), PYTHONPATH=str(tmp_path / "kit"))
    env.pop("TARSEL_SETTINGS", None)
    code = textwrap.dedent("""
        import tarsel.usdata._morvelt as m
        print("cache:", m._cache)
    """)
    out = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         cwd=str(tmp_path), timeout=120)
    assert out.returncode == 0, out.stderr
    assert out.stdout.splitlines() == ["[系統訊息] 無法使用本地暫存資料夾，本次不暫存資料", "cache: None"]


# ---- the cache path of _get -----------------------------------------------

def test_miss_stores_then_hit_answers_without_request(fake, cache, capsys):
    fake.route("GET", "/api/data/US-10005a/AAPL/1000", json=envelope(("AAPL", "1999-Q1", "5")))
    first = morvelt._get("個股營收資訊", fake.url, AUTH, "AAPL")
    assert capsys.readouterr().out == NOTE
    second = morvelt._get("個股營收資訊-單檔股票多個區間", fake.url, AUTH, "AAPL")
    assert capsys.readouterr().out == ""
    assert len(fake.requests) == 1
    pd.testing.assert_frame_equal(first, second)


def test_two_names_of_one_table_share_an_entry(fake, cache):
    fake.route("GET", "/api/data/US-10015b", json={"Title": ["股票代號"], "Data": [["A"]]})
    morvelt._get("美股清單及產業分類-多股單期", fake.url, AUTH)
    morvelt._get("美股產業對照表", fake.url, {"Authorization": "Bearer another-token"})
    assert len(fake.requests) == 1


def test_arguments_enter_the_key_unchanged(fake, cache):
    for sym in ("AAPL", "aapl"):
        fake.route("GET", "/api/data/US-10003a/%s/1000" % sym, json=envelope((sym, "1999-Q1", "1")))
    morvelt._get("個股資本支出", fake.url, AUTH, "AAPL")
    morvelt._get("個股資本支出", fake.url, AUTH, "aapl")
    morvelt._get("個股資本支出", fake.url, AUTH, "AAPL", "extra")
    morvelt._get("個股資本支出", fake.url, AUTH, "AAPL", "extra")
    assert len(fake.requests) == 3


def test_another_base_url_is_another_entry_and_the_token_is_not_kept(fake, cache):
    fake.route("GET", "/api/data/US-10015b", json={"Title": ["股票代號"], "Data": [["A"]]})
    fake.route("GET", "/v2/api/data/US-10015b", json={"Title": ["股票代號"], "Data": [["B"]]})
    assert morvelt._get("美股產業對照表", fake.url, AUTH)["股票代號"].tolist() == ["A"]
    assert morvelt._get("美股產業對照表", fake.url + "/v2", AUTH)["股票代號"].tolist() == ["B"]
    assert morvelt._get("美股產業對照表", fake.url, AUTH)["股票代號"].tolist() == ["A"]
    assert len(fake.requests) == 2
    keys = list(cache.iterkeys())
    assert len(keys) == 2
    assert all(k[1:] == ("US-10015b",) for k in keys)
    assert "us-secret-token" not in repr(keys) and fake.url not in repr(keys)


@pytest.mark.parametrize("name,args,path,reply", [
    ("取得盤中最後成交明細", ("AAPL",), "/api/stock/lastSaleDetails/AAPL", [{"symbol": "AAPL", "close": 1}]),
    ("取得當前所有產業資金流", (), "/api/realtime/sectorMoneyFlow", [{"sector": "Tech", "buyAmount": 1}]),
])
def test_live_tables_are_never_stored(fake, cache, capsys, name, args, path, reply):
    fake.route("GET", path, json=reply)
    morvelt._get(name, fake.url, AUTH, *args)
    morvelt._get(name, fake.url, AUTH, *args)
    assert len(fake.requests) == 2
    assert NOTE not in capsys.readouterr().out
    assert len(cache) == 0


def test_batch_tables_with_list_keys_are_fetched_every_time(fake, cache):
    fake.route("POST", "/api/stock/snapshot", json=[{"symbol": "A", "close": 1}])
    morvelt._get("批次取得盤中個股行情", fake.url, AUTH, ["A"])
    morvelt._get("批次取得盤中個股行情", fake.url, AUTH, ["A"])
    assert len(fake.requests) == 2
    assert len(cache) == 0


def test_daily_buy_sell_is_stored(fake, cache):
    fake.route("GET", "/api/stock/symbolSellBuyDay/AAPL", json=[{"date": "20240718", "symbol": "AAPL", "buy": 1, "sell": 2}])
    morvelt._get("取得個股每日內外盤(資金流)", fake.url, AUTH, "AAPL")
    morvelt._get("取得個股內外盤-單檔股票多個區間", fake.url, AUTH, "AAPL")
    assert len(fake.requests) == 1


def test_empty_frame_is_stored_and_served(fake, cache, capsys):
    fake.route("GET", "/api/data/US-10005a/ZZZZ/1000", json=envelope())
    first = morvelt._get("個股營收資訊", fake.url, AUTH, "ZZZZ")
    assert first.empty and list(first.columns) == ["股票代號", "年季", "營收"]
    assert capsys.readouterr().out == NOTE
    second = morvelt._get("個股營收資訊", fake.url, AUTH, "ZZZZ")
    assert second.empty and len(fake.requests) == 1


def test_entry_that_has_expired_is_fetched_again(fake, cache, monkeypatch):
    monkeypatch.setattr(morvelt, "_seconds_until_next_update", lambda table_id: 0)
    fake.route("GET", "/api/data/US-10005a/AAPL/1000", json=envelope(("AAPL", "1999-Q1", "5")))
    morvelt._get("個股營收資訊", fake.url, AUTH, "AAPL")
    morvelt._get("個股營收資訊", fake.url, AUTH, "AAPL")
    assert len(fake.requests) == 2


class _Recorder:
    def __init__(self, get_error=None, set_error=None):
        self.calls = []
        self.get_error = get_error
        self.set_error = set_error

    def get(self, key):
        self.calls.append(("get", key))
        if self.get_error:
            raise self.get_error
        return None

    def set(self, key, value, expire=None):
        self.calls.append(("set", key, expire))
        if self.set_error:
            raise self.set_error


def test_store_gets_the_seconds_until_the_next_refresh(fake, monkeypatch):
    rec = _Recorder()
    monkeypatch.setattr(morvelt, "_cache", rec)
    fake.route("GET", "/api/date-summary/latest", json=[{"symbol": "A", "close": 1}])
    morvelt._get("取得美股盤後收盤價", fake.url, AUTH)
    (_, key), (_, key2, expire) = rec.calls
    assert key == key2 and key[1:] == ("US-10009a",)
    assert isinstance(expire, int) and 0 <= expire <= 86400


def test_unreadable_entry_counts_as_a_miss(fake, monkeypatch):
    rec = _Recorder(get_error=EOFError("truncated entry"))
    monkeypatch.setattr(morvelt, "_cache", rec)
    fake.route("GET", "/api/data/US-10001b", json={"Title": ["股票代號"], "Data": [["A"]]})
    assert morvelt._get("EPS/本益比/殖利率-多股單期", fake.url, AUTH)["股票代號"].tolist() == ["A"]
    assert [c[0] for c in rec.calls] == ["get", "set"]


def test_failed_store_is_logged_and_the_frame_returned(fake, monkeypatch, capsys, caplog):
    rec = _Recorder(set_error=OSError("disk full"))
    monkeypatch.setattr(morvelt, "_cache", rec)
    fake.route("GET", "/api/data/US-10001b", json={"Title": ["股票代號"], "Data": [["A"]]})
    with caplog.at_level(logging.WARNING, logger="tarsel.usdata._morvelt"):
        df = morvelt._get("EPS/本益比/殖利率-多股單期", fake.url, AUTH)
    assert df["股票代號"].tolist() == ["A"]
    assert capsys.readouterr().out == ""  # no store note for a store that failed
    assert "disk full" in caplog.text and "US-10001b" in caplog.text
    assert "us-secret-token" not in caplog.text
    morvelt._get("EPS/本益比/殖利率-多股單期", fake.url, AUTH)
    assert len(fake.requests) == 2


def test_without_a_cache_every_call_fetches(fake, monkeypatch, capsys):
    monkeypatch.setattr(morvelt, "_cache", None)
    fake.route("GET", "/api/data/US-10001b", json={"Title": ["股票代號"], "Data": [["A"]]})
    morvelt._get("EPS/本益比/殖利率-多股單期", fake.url, AUTH)
    morvelt._get("EPS/本益比/殖利率-多股單期", fake.url, AUTH)
    assert len(fake.requests) == 2
    assert capsys.readouterr().out == ""


def test_unknown_name_touches_neither_cache_nor_service(fake, monkeypatch, capsys):
    rec = _Recorder()
    monkeypatch.setattr(morvelt, "_cache", rec)
    with pytest.raises(KeyError):
        morvelt._get("日K價量資料-個股多期 ", fake.url, AUTH, "AAPL")
    assert rec.calls == [] and fake.requests == []
    assert capsys.readouterr().out == ""


def test_fetch_and_shaping_errors_store_nothing(fake, monkeypatch):
    rec = _Recorder()
    monkeypatch.setattr(morvelt, "_cache", rec)
    fake.route("GET", "/api/data/US-10001b", status=503, body=b"busy")
    with pytest.raises(requests.HTTPError) as info:
        morvelt._get("EPS/本益比/殖利率-多股單期", fake.url, AUTH)
    assert info.value.response.status_code == 503
    fake.route("GET", "/api/data/US-10001b", json={"Title": ["代號"], "Data": [["A"]]})  # no stock-code column
    with pytest.raises(ValueError) as info:
        morvelt._get("EPS/本益比/殖利率-多股單期", fake.url, AUTH)
    assert "reply for table US-10001b had the wrong shape: KeyError" in str(info.value)
    with pytest.raises(ValueError):
        morvelt._get("個股營收資訊", fake.url, AUTH)  # the table argument is missing
    for reply in ({}, [], None, [1, 2], {"Title": None, "Data": None}):
        fake.route("GET", "/api/data/US-10001b", body=json.dumps(reply).encode(),
                   headers={"Content-Type": "application/json"})
        with pytest.raises(ValueError) as info:
            morvelt._get("EPS/本益比/殖利率-多股單期", fake.url, AUTH)
        assert "reply for table US-10001b had the wrong shape" in str(info.value)
    assert [c[0] for c in rec.calls] == ["get"] * 8
