"""The catalogue over real table files, read by sorlane's loader from a
complete local data folder (server_site true: nothing is fetched)."""
import importlib
import os

import numpy as np
import pandas as pd
import pytest

from testing import tablefiles

pytestmark = pytest.mark.filterwarnings("ignore:The previous implementation of stack:FutureWarning")

SYMBOLS = ["AAPL", "MSFT", "TSLA"]
QUARTERS = ["2023-03-31", "2023-06-30", "2023-09-30"]
DAYS = tablefiles.daily_labels(6, start="2023-07-03")   # 20230703 .. 20230710


@pytest.fixture
def sorlane(monkeypatch, tmp_path):
    module = importlib.import_module("tarsel.usdorv.sorlane")
    data_dir = tablefiles.use_data_folder(monkeypatch, module, tmp_path)
    tablefiles.use_table_key(monkeypatch, module)
    monkeypatch.setattr(module, "test_data_dir", data_dir, raising=False)
    return module


def _write(sorlane, table, column, frame):
    return tablefiles.write_table_file(sorlane.test_data_dir, table, column, frame)


@pytest.fixture
def report_dates(sorlane):
    frame = pd.DataFrame({"AAPL": ["2023-05-04", "2023-08-03", "2023-11-02"],
                          "MSFT": ["2023-04-25", "bad date", "2023-10-24"],
                          "TSLA": ["2023-04-19", "2023-07-19", "2023-10-18"]}, index=QUARTERS)
    _write(sorlane, "US-10010a", "財報發布日", frame)
    return frame


@pytest.fixture
def daily_files(sorlane):
    close = tablefiles.wide_frame(DAYS, SYMBOLS, seed=1)
    close.loc[DAYS[3], "TSLA"] = np.nan
    open_ = tablefiles.wide_frame(DAYS, SYMBOLS, seed=2)
    volume = pd.DataFrame(1000.0, index=DAYS, columns=SYMBOLS)
    volume.loc[DAYS[2], "MSFT"] = 0.0
    for label, frame in [("收盤價", close), ("開盤價", open_), ("成交量", volume)]:
        _write(sorlane, "US-10011a", label, frame)
    return close, open_, volume


def test_catalogue_reads_real_files(kelvrow, sorlane, report_dates, daily_files):
    assert kelvrow.pullset is sorlane.pullset
    cat = kelvrow.get_dorvus_client("", True)
    assert kelvrow._client is cat

    # building loaded the report dates: dates, not floats, unparsable cells missing
    dates = cat.季財報_其他.財報發布日
    assert isinstance(dates, kelvrow.TarselDataFrame)
    assert list(sorlane.dic.values()) == [dates]
    assert dates["AAPL"].tolist() == [pd.Timestamp("2023-05-04"), pd.Timestamp("2023-08-03"),
                                      pd.Timestamp("2023-11-02")]
    assert pd.isna(dates["MSFT"].iloc[1])

    close = cat.get("日_K", "Close")
    assert close is cat.日_K.Close
    assert isinstance(close, kelvrow.TarselDataFrame)
    assert close.index.name == "date" and isinstance(close.index, pd.DatetimeIndex)
    assert list(close.index) == list(pd.to_datetime(DAYS, format="%Y%m%d"))
    assert all(dtype == np.float64 for dtype in close.dtypes)
    np.testing.assert_allclose(close.to_numpy(), daily_files[0].to_numpy())


def test_missing_file_fails_the_build_until_it_is_there(kelvrow, sorlane):
    with pytest.raises(FileNotFoundError):
        kelvrow.get_dorvus_client("", True)
    assert kelvrow._client is None and kelvrow._Singleton._instances == {}
    _write(sorlane, "US-10010a", "財報發布日",
           pd.DataFrame({"AAPL": ["2023-05-04"]}, index=QUARTERS[:1]))
    assert kelvrow.get_dorvus_client("", True) is kelvrow._client


def test_damaged_report_date_file_is_removed_and_the_build_fails(kelvrow, sorlane, capsys):
    path = os.path.join(sorlane.test_data_dir,
                        tablefiles.table_file_name("US-10010a", "財報發布日") + ".json.gz")
    tablefiles.write_bytes(path, tablefiles.bad_table_bytes("gzip"))
    with pytest.raises(FileNotFoundError):
        kelvrow.get_dorvus_client("", True)
    assert "讀取快取失敗：" in capsys.readouterr().out
    assert not os.path.exists(path)
    assert kelvrow._client is None


def test_dorv_to_dic_over_real_files(kelvrow, sorlane, report_dates, daily_files):
    cat = kelvrow.get_dorvus_client("", True)
    eps = pd.DataFrame({"AAPL": [1.5, 1.3, 1.6], "MSFT": [2.4, 2.7, 2.9], "TSLA": [0.8, 0.9, 0.7]},
                       index=QUARTERS)
    _write(sorlane, "US-10010a", "公告EPS(元)", eps)
    quarterly = cat.季財報_其他.公告EPS
    # the caller's quarterly frame keeps its quarter labels; the method turns
    # them into dates itself, so its rows join the daily rows
    result = cat.dorv_to_dic(["eps"], quarterly, startday="20230703")
    assert sorted(result) == SYMBOLS
    msft = result["MSFT"]
    days = pd.to_datetime(DAYS, format="%Y%m%d")
    # 20230703 is the start day; MSFT did not trade on the third day
    assert list(msft["date"]) == [days[1], days[3], days[4], days[5]]
    tsla = result["TSLA"]
    assert days[3] not in list(tsla["date"])
    np.testing.assert_allclose(result["AAPL"]["Close"].to_numpy(), daily_files[0]["AAPL"].to_numpy()[1:])


def test_loading_reports_each_missing_file(kelvrow, sorlane, report_dates, daily_files, capsys):
    cat = kelvrow.get_dorvus_client("", True)
    capsys.readouterr()
    assert cat._loading is None
    lines = [line for line in capsys.readouterr().out.splitlines() if line.startswith("Error processing")]
    # every column but the four present ones fails, in the order of the table map
    assert len(lines) == 111 - 4
    assert lines[0].startswith("Error processing 日_K High: [Errno 2] No such file or directory")
    assert not any(" Close: " in line or " Open: " in line or " Volume: " in line
                   for line in lines if line.startswith("Error processing 日_K "))
    assert not any(line.startswith("Error processing 季財報_其他 財報發布日:") for line in lines)
    assert len(sorlane.dic) == 4
