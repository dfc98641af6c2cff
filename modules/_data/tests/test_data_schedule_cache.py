"""Refresh schedule, minute-bar store rule and the cache folder rules."""
import os
import stat
from datetime import datetime, timezone, timedelta
from zoneinfo import ZoneInfo

import pytest

from testing.cachefolders import CHANGES_AFTER_OPENING, LAYOUTS, check_change_after_opening, check_layout

TPE = ZoneInfo("Asia/Taipei")


def tpe(*a):
    return datetime(*a, tzinfo=TPE)


# 2024-05-15 is a Wednesday.
SCHEDULE = [
    ("BU1-10001a", tpe(2024, 5, 15, 9, 0, 0), 25800),
    ("BU1-10001a", tpe(2024, 5, 15, 16, 10, 0), 7200),
    ("BU1-10001a", tpe(2024, 5, 17, 23, 0, 0), 177000),
    ("BU1-10001a", tpe(2024, 5, 18, 7, 0, 0), 148200),
    ("BU1-10001a", tpe(2024, 5, 19, 23, 59, 59), 601),
    ("fut_d", tpe(2024, 5, 17, 22, 10, 0), 180000),
    ("API-02-00027", tpe(2024, 5, 15, 22, 10, 0), 7200),
    ("BU1-10039b", tpe(2024, 5, 15, 10, 20, 0), 3600),
    ("BU1-10039b", datetime(2024, 5, 15, 10, 19, 59, 500000, tzinfo=TPE), 0),
    ("BU1-10039b", tpe(2024, 5, 18, 23, 30, 0), 3000),
    # naive times are read as Taipei wall-clock times
    ("BU1-10001a", datetime(2024, 5, 15, 9, 0, 0), 25800),
    # aware times in another zone are converted: 01:00 UTC is 09:00 Taipei
    ("BU1-10001a", datetime(2024, 5, 15, 1, 0, 0, tzinfo=timezone.utc), 25800),
]


@pytest.mark.parametrize("table_id,now,expected", SCHEDULE)
def test_seconds_until_next_update(data_mod, table_id, now, expected):
    assert data_mod._seconds_until_next_update(table_id, now) == expected


def test_schedule_never_negative_and_prints_nothing(data_mod, capsys):
    start = tpe(2024, 5, 13, 0, 0, 0)
    for minutes in range(0, 7 * 24 * 60, 7):
        now = start + timedelta(minutes=minutes)
        for tid in ("BU1-10001a", "BU1-10039b"):
            secs = data_mod._seconds_until_next_update(tid, now)
            assert 0 <= secs <= 3 * 86400
            due = now + timedelta(seconds=secs)
            if tid.endswith("a"):
                assert due.weekday() < 5
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("bad", [None, 5, b"BU1-10001a"])
def test_schedule_refuses_non_text_table_id(data_mod, bad):
    with pytest.raises(TypeError) as info:
        data_mod._seconds_until_next_update(bad)
    assert str(info.value) == ("Argument 'tableId' has incorrect type (expected str, got %s)"
                               % type(bad).__name__)


# end date of a one-minute request, Taipei time of the store -> stored?
MINUTE_STORE = [
    ("20240514", tpe(2024, 5, 15, 9, 0), True),
    ("20240515", tpe(2024, 5, 15, 13, 59, 59), False),
    ("20240515", tpe(2024, 5, 15, 14, 0, 0), True),
    ("2024-05-15", tpe(2024, 5, 15, 14, 0, 0), True),
    ("2024-05-15", tpe(2024, 5, 15, 13, 0, 0), False),
    ("2024/05/14", tpe(2024, 5, 15, 9, 0), True),
    ("20240516", tpe(2024, 5, 15, 15, 0), False),
    # 23:30 UTC on the 14th is 07:30 on the 15th in Taipei: today, before the close
    ("20240515", datetime(2024, 5, 14, 23, 30, tzinfo=timezone.utc), False),
    ("not-a-date", tpe(2024, 5, 15, 9, 0), False),
    ("2024-05", tpe(2024, 5, 15, 9, 0), False),         # a month, not a day: its digits sort before today's
    ("", tpe(2024, 5, 15, 9, 0), False),
]


@pytest.mark.parametrize("end,now,stored", MINUTE_STORE)
def test_minute_bar_store_rule(data_mod, end, now, stored):
    assert data_mod._minute_bar_storable(end, now) is stored


def test_cache_roundtrip_and_expiry(data_mod, tmp_path):
    import pandas as pd
    cache = data_mod._Data_Cache(str(tmp_path / "c"))
    frame = pd.DataFrame({"a": [1.0, 2.0]})
    assert cache.set(("T-1a", "2330"), frame, expire=3600) is None
    pd.testing.assert_frame_equal(cache.get(("T-1a", "2330")), frame)
    assert cache.get(("T-1a", "2317")) is None
    cache.set(("T-1a", "0"), frame, expire=0)
    assert cache.get(("T-1a", "0")) is None
    assert cache.size_limit == 10 * 2 ** 40
    assert cache.cull_limit == 0
    cache.close()


def test_cache_folder_is_created_owner_only(data_mod, tmp_path):
    path = tmp_path / "new" / "cache"
    cache = data_mod._Data_Cache(str(path))
    assert stat.S_IMODE(os.stat(path).st_mode) == 0o700
    cache.close()


def test_cache_refuses_folder_writable_by_others(data_mod, tmp_path):
    path = tmp_path / "open"
    path.mkdir()
    os.chmod(path, 0o777)
    with pytest.raises(PermissionError):
        data_mod._Data_Cache(str(path))


def test_cache_refuses_folder_of_another_user(data_mod, tmp_path, monkeypatch):
    path = tmp_path / "theirs"
    path.mkdir(mode=0o700)
    uid = os.getuid()
    monkeypatch.setattr(data_mod.os, "getuid", lambda: uid + 1)   # the folder's owner is someone else
    with pytest.raises(PermissionError, match="owned by another user"):
        data_mod._Data_Cache(str(path))


def test_cache_dir_type_error(data_mod):
    with pytest.raises(TypeError) as info:
        data_mod._Data_Cache(5)
    assert str(info.value) == "Argument 'cache_dir' has incorrect type (expected str, got int)"


@pytest.mark.parametrize("kind", ["writable-by-others", "cannot-be-made"])
def test_unusable_module_cache_means_no_cache(data_mod, tmp_path, monkeypatch, kit_settings, capsys, kind):
    if kind == "writable-by-others":
        path = tmp_path / "shared"
        path.mkdir()
        os.chmod(path, 0o777)
    else:
        (tmp_path / "plain-file").write_text("x")
        path = tmp_path / "plain-file" / "cache"
    kit_settings(twdata_cache_dir=str(path))
    assert data_mod._open_module_cache() is None
    out = capsys.readouterr().out
    assert out.count("\n") == 1 and str(path) in out


def test_default_folder_falls_back_to_user_cache(data_mod, tmp_path, monkeypatch, kit_settings):
    kit_settings(twdata_cache_dir="")
    locked = tmp_path / "pkg"
    locked.mkdir()
    monkeypatch.setattr(data_mod, "_module_dir", lambda: str(locked))
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "xdg"))
    monkeypatch.setattr(data_mod.os, "access", lambda p, m: not str(p).startswith(str(locked)))
    assert data_mod._default_cache_dir() == str(tmp_path / "xdg" / "tarsel" / "twdata" / "_cache")
    monkeypatch.setattr(data_mod.os, "access", lambda p, m: True)
    assert data_mod._default_cache_dir() == str(locked / "_cache")


@pytest.mark.parametrize("layout, usable", LAYOUTS, ids=[l.__name__ for l, _ in LAYOUTS])
def test_cache_folder_and_its_holders(data_mod, tmp_path, layout, usable):
    check_layout(data_mod._Data_Cache, tmp_path, layout, usable)


@pytest.mark.parametrize("change", CHANGES_AFTER_OPENING, ids=lambda c: c.__name__.strip("_"))
def test_cache_rechecked_on_each_new_connection(data_mod, tmp_path, capsys, change):
    check_change_after_opening(data_mod._Data_Cache, tmp_path, change)
    out = capsys.readouterr().out
    assert out.count("本地暫存無法使用") == 1 and str(tmp_path / "hold" / "cache") in out


def test_default_folder_in_an_open_holder_falls_back_to_user_cache(data_mod, tmp_path, monkeypatch,
                                                                   kit_settings):
    kit_settings(twdata_cache_dir="")
    pkg = tmp_path / "pkg"
    pkg.mkdir()
    os.chmod(pkg, 0o775)
    monkeypatch.setattr(data_mod, "_module_dir", lambda: str(pkg))
    monkeypatch.setenv("XDG_CACHE_HOME", str(tmp_path / "xdg"))
    assert data_mod._default_cache_dir() == str(tmp_path / "xdg" / "tarsel" / "twdata" / "_cache")
    # the folders made on the way are owner-only whatever the umask
    for folder in ("xdg", "xdg/tarsel", "xdg/tarsel/twdata", "xdg/tarsel/twdata/_cache"):
        assert stat.S_IMODE(os.stat(tmp_path / folder).st_mode) == 0o700
