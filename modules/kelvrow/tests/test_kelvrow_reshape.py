"""dorv_to_dic: wide frames to one long frame per symbol, with each drop rule."""
import numpy as np
import pandas as pd
import pytest

D = pd.to_datetime(["2020-01-02", "2020-01-03", "2020-01-06", "2020-01-07", "2020-01-08"])
EXTRA_DAY = pd.Timestamp("2020-01-09")   # only in the caller's frame
nan = np.nan

# the frame library announces the change of its stacking on every call
pytestmark = pytest.mark.filterwarnings("ignore:The previous implementation of stack:FutureWarning")


@pytest.fixture
def daily(catalogue, loader):
    """AAA is suspended (volume 0) on D[1]; BBB has no close on D[2]; CCC never
    trades; ZZZ is only in the daily table."""
    close = pd.DataFrame({"AAA": [10, 11, 12, 13, 14.0], "BBB": [20, 21, nan, 23, 24],
                          "CCC": [30, 31, 32, 33, 34.0], "ZZZ": [1, 1, 1, 1, 1.0]}, index=D)
    open_ = close - 0.5
    volume = pd.DataFrame({"AAA": [5, 0, 5, 5, 5.0], "BBB": [7, 7, 7, 7, 7.0],
                           "CCC": [0, 0, 0, 0, 0.0], "ZZZ": [1, 1, 1, 1, 1.0]}, index=D)
    loader.answers[("US-10011a", "收盤價")] = close
    loader.answers[("US-10011a", "開盤價")] = open_
    loader.answers[("US-10011a", "成交量")] = volume
    return close, open_, volume


def _signal(symbols=("AAA", "BBB", "CCC"), extra_day=True):
    index = D.append(pd.DatetimeIndex([EXTRA_DAY])) if extra_day else D
    return pd.DataFrame({s: np.arange(len(index), dtype=float) + 100 * i for i, s in enumerate(symbols)},
                        index=index)


def test_drop_rules_and_result_shape(catalogue, daily):
    close, open_, _volume = daily
    sig = _signal()
    before = sig.copy()
    result = catalogue.dorv_to_dic(["sig"], sig, startday="20200102")

    # CCC never trades and ZZZ is not in the caller's frame: both absent.
    # Keys follow first occurrence: on D[1] only BBB trades.
    assert list(result) == ["BBB", "AAA"]
    aaa, bbb = result["AAA"], result["BBB"]
    # D[0] equals startday; D[1] AAA suspended; EXTRA_DAY not in the daily table
    assert list(aaa["date"]) == list(D[2:])
    # D[2] BBB has no close
    assert list(bbb["date"]) == [D[1], D[3], D[4]]
    for sym, frame in result.items():
        assert list(frame.columns[:2]) == ["date", "id"]
        assert sorted(frame.columns[2:]) == ["Close", "Open", "sig"]
        assert list(frame.index) == list(range(len(frame)))
        assert isinstance(frame["id"].dtype, pd.CategoricalDtype)
        assert set(frame["id"]) == {sym}
        assert sorted(frame["id"].cat.categories) == ["AAA", "BBB"]
        expected_close = close.loc[frame["date"], sym].to_numpy()
        np.testing.assert_array_equal(frame["Close"].to_numpy(), expected_close)
        np.testing.assert_array_equal(frame["Open"].to_numpy(), open_.loc[frame["date"], sym].to_numpy())
        np.testing.assert_array_equal(frame["sig"].to_numpy(), sig.loc[frame["date"], sym].to_numpy())
    pd.testing.assert_frame_equal(sig, before)


def test_default_startday_and_the_day_after_it(catalogue, loader):
    early = pd.to_datetime(["2009-12-31", "2010-01-01", "2010-01-04"])
    for label in ["收盤價", "開盤價", "成交量"]:
        loader.answers[("US-10011a", label)] = pd.DataFrame({"AAA": [1.0, 1.0, 1.0]}, index=early)
    result = catalogue.dorv_to_dic([])
    assert list(result) == ["AAA"]
    assert list(result["AAA"]["date"]) == [pd.Timestamp("2010-01-04")]


def test_no_frames_gives_every_traded_daily_symbol(catalogue, daily):
    result = catalogue.dorv_to_dic([], startday="20200101")
    assert sorted(result) == ["AAA", "BBB", "ZZZ"]
    for frame in result.values():
        assert list(frame.columns[:2]) == ["date", "id"]
        assert sorted(frame.columns[2:]) == ["Close", "Open"]


def test_every_row_dropped_gives_empty_dict(catalogue, daily):
    assert catalogue.dorv_to_dic(["sig"], _signal(), startday="20200108") == {}


@pytest.mark.parametrize("frames", [
    [pd.DataFrame({"QQQ": [1.0]}, index=D[:1])],
    [_signal(), pd.DataFrame({"ZZZ": [1.0]}, index=D[:1])],
])
def test_no_common_symbol_raises_empty_result(catalogue, kelvrow, daily, frames):
    with pytest.raises(kelvrow.EmptyResult) as info:
        catalogue.dorv_to_dic(["a", "b"], *frames)
    assert str(info.value) == "查無符合條件之股票（無共同股票代號）"


def test_names_and_frames_pair_up_to_the_shorter(catalogue, daily):
    only_aaa = pd.DataFrame({"AAA": [7.0] * 5}, index=D)
    # more frames than names: the second frame narrows the symbols, adds no column
    result = catalogue.dorv_to_dic(["sig"], _signal(), only_aaa, startday="20200101")
    assert list(result) == ["AAA"]
    assert sorted(result["AAA"].columns[2:]) == ["Close", "Open", "sig"]
    # more names than frames: the extra names are ignored
    result = catalogue.dorv_to_dic(["sig", "unused"], _signal(), startday="20200101")
    assert sorted(result["AAA"].columns[2:]) == ["Close", "Open", "sig"]


def test_reserved_names_are_replaced(catalogue, daily):
    close = daily[0]
    mine = _signal() * 1000
    result = catalogue.dorv_to_dic(["Close", "suspend"], mine, mine, startday="20200101")
    frame = result["AAA"]
    assert sorted(frame.columns[2:]) == ["Close", "Open"]
    np.testing.assert_array_equal(frame["Close"].to_numpy(), close.loc[frame["date"], "AAA"].to_numpy())


def test_caller_frames_are_normalised_through_index_str_to_date(catalogue, daily):
    class Quarterly(pd.DataFrame):
        def index_str_to_date(self):
            out = pd.DataFrame(self.to_numpy(), columns=self.columns,
                               index=pd.to_datetime(self.index, format="%Y%m%d"))
            return out

    text_frame = Quarterly({"AAA": [1.0, 2.0, 3.0]}, index=["20200106", "20200107", "20200108"])
    result = catalogue.dorv_to_dic(["q"], text_frame, startday="20200101")
    frame = result["AAA"]
    # rows are the union: days before the frame's first label stay, with no value
    assert list(frame["date"]) == [D[0], D[2], D[3], D[4]]
    np.testing.assert_array_equal(frame["q"].to_numpy(), [nan, 1.0, 2.0, 3.0])


def test_lookup_error_of_index_str_to_date_counts_as_absent(catalogue, daily):
    class Odd(pd.DataFrame):
        @property
        def index_str_to_date(self):
            raise RuntimeError("no converter here")

    result = catalogue.dorv_to_dic(["o"], Odd(_signal()), startday="20200101")
    assert sorted(result) == ["AAA", "BBB"]


def test_errors_that_pass_to_the_caller(catalogue, loader, daily):
    class Failing(pd.DataFrame):
        def index_str_to_date(self):
            raise OverflowError("bad label")

    with pytest.raises(OverflowError):
        catalogue.dorv_to_dic(["f"], Failing(_signal()))
    # the open column lacks a symbol that close and volume carry
    loader.answers[("US-10011a", "開盤價")] = daily[1].drop(columns="AAA")
    with pytest.raises(KeyError):
        catalogue.dorv_to_dic(["sig"], _signal())
    with pytest.raises(TypeError):
        catalogue.dorv_to_dic(None, _signal())
    loader.answers[("US-10011a", "收盤價")] = FileNotFoundError("close file")
    with pytest.raises(FileNotFoundError):
        catalogue.dorv_to_dic(["sig"], _signal())


def test_reads_close_open_volume_through_the_loader(catalogue, loader, daily):
    catalogue.dorv_to_dic([], startday="20200101")
    assert loader.pairs() == [("US-10011a", "收盤價"), ("US-10011a", "開盤價"), ("US-10011a", "成交量")]


@pytest.mark.parametrize("refusal", [TypeError("stack() got an unexpected keyword argument 'dropna'"),
                                     ValueError("dropna must be unspecified")])
def test_stacking_retried_without_arguments_when_refused(catalogue, daily, monkeypatch, refusal):
    expected = catalogue.dorv_to_dic(["sig"], _signal(), startday="20200101")
    real_stack = pd.DataFrame.stack
    seen = []

    def refusing(self, *args, **kwargs):
        seen.append(kwargs)
        if "dropna" in kwargs:
            raise refusal
        return real_stack(self, *args, dropna=False)

    monkeypatch.setattr(pd.DataFrame, "stack", refusing)
    result = catalogue.dorv_to_dic(["sig"], _signal(), startday="20200101")
    assert seen == [{"dropna": False}, {}]
    assert list(result) == list(expected)
    for sym in expected:
        pd.testing.assert_frame_equal(result[sym], expected[sym])

    def broken(self, *args, **kwargs):
        seen.append(kwargs)
        raise RuntimeError("stack failed")

    seen.clear()
    monkeypatch.setattr(pd.DataFrame, "stack", broken)
    with pytest.raises(RuntimeError):
        catalogue.dorv_to_dic(["sig"], _signal())
    assert seen == [{"dropna": False}]
