"""The one catalogue object: module set-up, singleton lifecycle, DataFrame."""
import inspect
import os
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

REPORT_DATE = (("US-10010a", "財報發布日"),)


def test_import_defines_only_and_loads_nothing():
    # a fresh interpreter: importing the module binds its names in order and
    # builds no catalogue
    kit = [p for p in sys.path if os.path.isdir(os.path.join(p, "tarsel"))][0]
    code = textwrap.dedent("""
        import sys
        sys.path.insert(0, %r)
        import tarsel.usdorv.sorlane as sorlane
        import tarsel.usdorv.kelvrow as k
        names = [n for n in vars(k) if not n.startswith("__")]
        print(names)
        print(k._client is None, k._Singleton._instances == {}, k.pullset is sorlane.pullset,
              k.TarselDataFrame is sorlane.TarselDataFrame)
    """ % kit)
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True).stdout
    names, flags = out.strip().splitlines()
    assert names == str([
        "pd", "pullset", "TarselDataFrame", "_mask_secrets", "_print_masked", "partial", "tqdm", "BaseFetcher",
        "_日K", "_周K", "_月K", "_季營收", "_股利", "_資產負債表_千", "_損益表_千", "_現金流表_千",
        "_財務指標", "_其他", "_Singleton", "EmptyResult", "_DORV", "_client", "get_dorvus_client"])
    assert flags == "True True True True"


def test_classes_and_signatures(kelvrow):
    assert type(kelvrow._DORV) is kelvrow._Singleton
    assert kelvrow._DORV.__bases__ == (object,)
    assert kelvrow._Singleton.__bases__ == (type,)
    assert [n for n in vars(kelvrow._DORV) if not n.startswith("__")] == [
        "DataFrame", "get_table", "get", "dorv_to_dic", "_loading"]
    assert isinstance(vars(kelvrow._DORV)["_loading"], property)
    for obj in (kelvrow.BaseFetcher, kelvrow._DORV, kelvrow._DORV.__init__, kelvrow.get_dorvus_client,
                kelvrow._DORV._loading):
        assert obj.__doc__ is None
    assert kelvrow.EmptyResult.__doc__ == "No valid result produced by dorv_to_dic."
    assert issubclass(kelvrow.EmptyResult, Exception)
    sig = {
        kelvrow.get_dorvus_client: "(url, server_site=False)",
        kelvrow._DORV.__init__: "(self, dorv_url='', server_site=False)",
        kelvrow._DORV.DataFrame: "(self, df)",
        kelvrow._DORV.get_table: "(self)",
        kelvrow._DORV.get: "(self, table, name)",
        kelvrow._DORV.dorv_to_dic: "(self, names, *dataframes, startday='20100101')",
        kelvrow._Singleton.__call__: "(cls, *args, **kwargs)",
    }
    for func, text in sig.items():
        assert str(inspect.signature(func)) == text


@pytest.mark.parametrize("method", ["get", "get_table", "dorv_to_dic", "DataFrame"])
def test_help_texts_have_the_shipped_layout(kelvrow, method):
    doc = getattr(kelvrow._DORV, method).__doc__
    assert doc.startswith("\n        ") and doc.endswith("\n        ")
    lines = doc.split("\n")
    assert lines[-1] == " " * 8
    for line in lines[1:-1]:
        indent = len(line) - len(line.lstrip(" "))
        assert line == "" or indent in (8, 12), line


def test_help_texts_name_the_errors_and_examples(kelvrow):
    get_doc = kelvrow._DORV.get.__doc__
    assert "\n            ValueError(f\"找不到名為 '{table}' 的表格。\")\n" in get_doc
    assert "\n            ValueError(f\"在 '{table}' 中找不到名為 '{name}' 的欄位。\")\n" in get_doc
    assert get_doc.endswith("        close = api.USDORV.日_K.Close\n\n        ")
    assert kelvrow._DORV.get_table.__doc__.endswith("        api.USDORV.get_table()\n        ")
    d2d = kelvrow._DORV.dorv_to_dic.__doc__
    assert "\n        Parameters\n        ----------\n        names : list[str]\n" in d2d
    assert "\n        Returns\n        -------\n        dict[str, pandas.DataFrame]\n" in d2d
    assert d2d.endswith("        - 本函式為交易訊號與回測系統的資料整理核心方法\n        ")
    df_doc = kelvrow._DORV.DataFrame.__doc__
    assert df_doc.startswith("\n        擴充版 pandas DataFrame\n\n")
    assert "        - 支援格式：\n            - 季度：'2023-Q1'\n" in df_doc
    assert df_doc.endswith("        result = con1 & con2  # 自動對齊 index 和 columns\n        ")


# -- lifecycle of the one catalogue ------------------------------------------------------------

def _bound(table_obj):
    return table_obj._get.keywords


def test_two_session_objects_share_the_first_catalogue(kelvrow, loader):
    # the first session signs on at a level that fetches files, the second
    # at "server": the second gets the first one's catalogue
    first = kelvrow.get_dorvus_client("http://127.0.0.1:9/A/", False)
    second = kelvrow.get_dorvus_client("", True)
    assert first is second is kelvrow._client
    assert kelvrow._Singleton._instances == {kelvrow._DORV: first}
    assert _bound(second.日_K) == {"url": "http://127.0.0.1:9/A/", "server_site": False}
    # building loaded exactly the report date column, once
    assert loader.calls == [(REPORT_DATE[0], {"url": "http://127.0.0.1:9/A/", "server_site": False})]
    # a direct class call, with any arguments, gives the same object and no new load
    assert kelvrow._DORV() is first
    assert kelvrow._DORV("x", True) is first
    assert len(loader.calls) == 1


def test_direct_class_call_first_is_adopted_by_get_dorvus_client(kelvrow, loader):
    cat = kelvrow._DORV()
    assert kelvrow._client is None
    assert _bound(cat.季財報_其他) == {"url": "", "server_site": False}
    assert kelvrow.get_dorvus_client("http://127.0.0.1:9/B/", True) is cat
    assert kelvrow._client is cat
    assert len(loader.calls) == 1


def test_failed_build_keeps_nothing_and_the_next_call_builds_again(kelvrow, loader):
    loader.answers[REPORT_DATE[0]] = FileNotFoundError("missing")
    with pytest.raises(FileNotFoundError):
        kelvrow.get_dorvus_client("", True)
    assert kelvrow._client is None
    assert kelvrow._Singleton._instances == {}
    del loader.answers[REPORT_DATE[0]]
    cat = kelvrow.get_dorvus_client("", True)
    assert kelvrow._client is cat
    assert [args for args, _ in loader.calls] == [REPORT_DATE[0], REPORT_DATE[0]]


@pytest.mark.parametrize("call", [
    lambda k: k.get_dorvus_client(),
    lambda k: k.get_dorvus_client("u", True, 1),
    lambda k: k._DORV("u", True, 1),
    lambda k: k._DORV(dorv_url="u", bogus=1),
])
def test_wrong_calls_raise_type_error_and_keep_nothing(kelvrow, loader, call):
    with pytest.raises(TypeError):
        call(kelvrow)
    assert kelvrow._Singleton._instances == {} and kelvrow._client is None


# -- DataFrame: row labels normalised by the first label ----------------------------------------

def _frame(index):
    return pd.DataFrame({"AAPL": np.arange(len(index), dtype=float)}, index=index)


def test_dataframe_year_labels(catalogue, kelvrow):
    src = _frame(["2019", "2020"])
    out = catalogue.DataFrame(src)
    expected = kelvrow.TarselDataFrame(src)._to_std_str_year()
    assert isinstance(out, kelvrow.TarselDataFrame)
    pd.testing.assert_frame_equal(out, expected)


def test_dataframe_eight_digit_dates(catalogue, kelvrow):
    src = _frame(["20200102", "20200103"])
    out = catalogue.DataFrame(src)
    assert isinstance(out, kelvrow.TarselDataFrame)
    assert list(out.index) == [pd.Timestamp("2020-01-02"), pd.Timestamp("2020-01-03")]
    assert out.index.name == "date"
    # the caller's frame keeps its labels
    assert list(src.index) == ["20200102", "20200103"]


@pytest.mark.parametrize("dates, quarterly", [
    (["2020-01-31", "2020-04-30", "2020-07-31", "2020-10-31"], True),
    (["2020-01-02", "2021-01-04"], True),
    (["2020-03-31", "2020-06-30", "2020-09-30", "2020-12-31"], False),
    (["2020-01-31", "2020-02-28"], False),
])
def test_dataframe_datetime_index_by_months(catalogue, kelvrow, dates, quarterly):
    src = _frame(pd.DatetimeIndex(dates))
    out = catalogue.DataFrame(src)
    assert isinstance(out, kelvrow.TarselDataFrame)
    if quarterly:
        relabelled = kelvrow.TarselDataFrame(src.copy())
        relabelled.index = pd.DatetimeIndex(dates).to_period("Q").astype(str)
        pd.testing.assert_frame_equal(out, relabelled._to_std_str_quarter())
    else:
        pd.testing.assert_frame_equal(out, kelvrow.TarselDataFrame(src))


def test_dataframe_other_labels_unchanged_and_empty_frame_fails(catalogue, kelvrow):
    src = _frame(["2023-Q1", "2023-Q2"])
    pd.testing.assert_frame_equal(catalogue.DataFrame(src), kelvrow.TarselDataFrame(src))
    with pytest.raises(IndexError):
        catalogue.DataFrame(pd.DataFrame({"AAPL": []}))
    with pytest.raises(ValueError):
        catalogue.DataFrame(_frame(["2020AB01"]))
