"""Lookups by name (get, get_table) and the preloading property _loading."""
import pytest

URL = "http://127.0.0.1:9/us/"


def test_get_returns_the_attribute_path_value(catalogue, loader):
    via_get = catalogue.get("日_K", "Close")
    assert via_get is catalogue.日_K.Close
    assert loader.pairs() == [("US-10011a", "收盤價")] * 2
    assert catalogue.get(table="季財報_其他", name="股數_千") is loader.answers[("US-10010a", "股數（千）")]


@pytest.mark.parametrize("table, name, message", [
    ("日K", "Close", "找不到名為 '日K' 的表格。"),
    ("周_K", "Close", "找不到名為 '周_K' 的表格。"),
    ("日_K", "close", "在 '日_K' 中找不到名為 'close' 的欄位。"),
    ("季營收", "_get_missing", "在 '季營收' 中找不到名為 '_get_missing' 的欄位。"),
])
def test_get_missing_table_or_column(catalogue, loader, table, name, message):
    with pytest.raises(ValueError) as info:
        catalogue.get(table, name)
    assert str(info.value) == message
    assert loader.calls == []


def test_get_attribute_set_to_none_counts_as_missing(catalogue):
    catalogue.空表 = None
    with pytest.raises(ValueError, match="^找不到名為 '空表' 的表格。$"):
        catalogue.get("空表", "x")


def test_get_loader_errors(catalogue, loader):
    # an attribute error inside the load reads as a missing column ...
    loader.answers[("US-10011a", "成交量")] = AttributeError("broken frame")
    with pytest.raises(ValueError, match="^在 '日_K' 中找不到名為 'Volume' 的欄位。$"):
        catalogue.get("日_K", "Volume")
    # ... every other error passes unchanged
    err = OSError("disk")
    loader.answers[("US-10011a", "開盤價")] = err
    with pytest.raises(OSError) as info:
        catalogue.get("日_K", "Open")
    assert info.value is err


def test_get_list_table(catalogue):
    with pytest.raises(AttributeError):
        catalogue.get("list", "AAPL")
    catalogue.list = {"AAPL": "Apple"}
    assert catalogue.get("list", "AAPL") == "Apple"
    with pytest.raises(ValueError, match="^在 'list' 中找不到名為 'MSFT' 的欄位。$"):
        catalogue.get("list", "MSFT")


def test_get_any_attribute_counts_as_table(catalogue):
    keys = catalogue.get("_data_map", "keys")
    assert list(keys()) == list(catalogue._data_map)
    with pytest.raises(TypeError):
        catalogue.get(1, "Close")


def test_get_table_prints_each_table_and_its_columns(catalogue, capsys):
    assert catalogue.get_table() is None
    out = capsys.readouterr().out
    expected = "".join("'%s': %r \n\n" % (key, cols) for key, cols in catalogue._data_map.items())
    assert out == expected
    assert out.startswith("'日_K': ['Open', 'High', 'Low', 'Close', 'Volume', '買量', '賣量', '資金淨流'] \n\n'週_K': ")
    catalogue._data_map = {}
    catalogue.get_table()
    assert capsys.readouterr().out == ""


# -- _loading ---------------------------------------------------------------------------------

def test_loading_reads_every_column_once_in_map_order(catalogue, loader, capsys):
    assert catalogue._loading is None
    assert len(loader.calls) == 111
    assert loader.calls[0] == (("US-10011a", "開盤價"), {"url": URL, "server_site": False})
    assert loader.calls[-1][0] == ("US-10010a", "EV企業價值")
    captured = capsys.readouterr()
    assert "Error processing" not in captured.out
    assert "111/111" in captured.err


def test_loading_reports_failing_columns_and_goes_on(catalogue, loader, capsys):
    loader.answers[("US-10012a", "成交量")] = FileNotFoundError("no file for 週_K")
    loader.answers[("US-10004a", "殖利率")] = ValueError("bad value")
    catalogue._data_map["季營收"].append("不存在")
    assert catalogue._loading is None
    captured = capsys.readouterr()
    errors = [line for line in captured.out.splitlines() if line.startswith("Error processing")]
    assert errors == [
        "Error processing 週_K Volume: no file for 週_K",
        "Error processing 季營收 不存在: 在 '季營收' 中找不到名為 '不存在' 的欄位。",
        "Error processing 季股利資訊 殖利率: bad value",
    ]
    # every readable column was still read, the failing ones tried once
    assert len(loader.calls) == 111
    assert "112/112" in captured.err


def test_loading_every_column_failing(catalogue, loader, capsys):
    catalogue._data_map = {"日_K": ["Close", "Open"], "無此表": ["A"]}
    for pair in [("US-10011a", "收盤價"), ("US-10011a", "開盤價")]:
        loader.answers[pair] = RuntimeError("down")
    catalogue._loading
    captured = capsys.readouterr()
    assert captured.out.splitlines() == [
        "Error processing 日_K Close: down",
        "Error processing 日_K Open: down",
        "Error processing 無此表 A: 找不到名為 '無此表' 的表格。",
    ]
    assert "3/3" in captured.err


def test_loading_empty_map_and_missing_map(catalogue, loader, capsys):
    catalogue._data_map = {}
    assert catalogue._loading is None
    captured = capsys.readouterr()
    assert captured.out == "" and "Loading: 0item" in captured.err
    del catalogue._data_map
    with pytest.raises(AttributeError):
        catalogue._loading
    assert capsys.readouterr().err == ""


def test_loading_interrupt_stops_the_pass(catalogue, loader):
    loader.answers[("US-10011a", "最低價")] = KeyboardInterrupt()
    with pytest.raises(KeyboardInterrupt):
        catalogue._loading
    assert loader.pairs() == [("US-10011a", "開盤價"), ("US-10011a", "最高價"), ("US-10011a", "最低價")]


def test_loading_is_read_only_and_reachable_through_get(catalogue, loader):
    with pytest.raises(AttributeError):
        catalogue._loading = 1
    with pytest.raises(ValueError, match="^找不到名為 '_loading' 的表格。$"):
        catalogue.get("_loading", "x")
    assert len(loader.calls) == 111
