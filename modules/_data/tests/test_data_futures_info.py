"""Futures product information: contract units from the exchange's
spreadsheet (an OpenDocument file served on loopback), with the fixed table
as fallback."""
import io
import math

import pandas as pd
import pytest

NAME = "期貨商品基本資訊"
ODS_PATH = "/file/taifex/CHINESE/2/2_stockinfo.ods"


def _spreadsheet():
    """The exchange's layout as the reader sees it: one header row, two rows
    whose texts join into the column names, then one row per stock future
    (code in column 1, contract unit in column 12)."""
    header = ["h%d" % i for i in range(1, 13)]
    names_1 = ["股票期貨", "證券", "標的", "上市", "", "", "", "", "", "", "", "契約"]
    names_2 = ["代號", "代號", "", "櫃", "", "", "", "", "", "", "", "單位"]
    rows = [names_1, names_2,
            ["CD", "2330", "台積電", "上市", "", "", "", "", "", "", "", 2000],
            ["TX", "0000", "測試", "上市", "", "", "", "", "", "", "", 999],
            ["QQ", "9999", None, "上市", "", "", "", "", "", "", "", 5],   # no underlying: dropped
            [None, "1234", "某股", "上櫃", "", "", "", "", "", "", "", 500],
            ["CD", "2330", "台積電", "上市", "", "", "", "", "", "", "", 100]]  # last one of a code wins
    buf = io.BytesIO()
    pd.DataFrame(rows, columns=header).to_excel(buf, engine="odf", index=False)
    return buf.getvalue()


def _products():
    return pd.DataFrame({
        "商品編碼": ["TXF", "CDF", "FXF", "QQF", "NAF", "ZZF"],
        "標的代號": ["TX", "2330", "TF", "9999", "1234", "0000"],
        "期貨商品名稱": ["臺股期貨", "台積電期貨", "金融期", "某期", "某期2", "未知"],
    })


@pytest.fixture
def products(stub_basic):
    stub_basic.set("E4-13028b", lambda args: _products())
    return stub_basic


def _units(df):
    return dict(zip(df["商品編碼"], df["unit"]))


def test_units_from_spreadsheet(data_mod, products, tw_fake, kit_settings):
    tw_fake.route("GET", ODS_PATH, body=_spreadsheet(),
                  headers={"Content-Type": "application/vnd.oasis.opendocument.spreadsheet"})
    kit_settings(ods_url=tw_fake.url + ODS_PATH)
    df = data_mod._get(NAME, "https://127.0.0.1:9", {})
    assert [r.path for r in tw_fake.requests] == [ODS_PATH]
    assert df["標的代號"].tolist() == sorted(_products()["標的代號"])
    assert df.index.tolist() == list(range(6))
    units = _units(df)
    assert units["CDF"] == 100          # from the spreadsheet, last row of its code
    assert units["TXF"] == 999          # the spreadsheet wins over the fixed table
    assert units["FXF"] == 1000         # fixed table fills what is missing
    assert units["NAF"] == 500          # an empty code cell is found under "NA"
    assert pd.isna(units["QQF"]) and pd.isna(units["ZZF"])
    # the spreadsheet is read on every fetch; the table is not stored
    data_mod._get(NAME, "https://127.0.0.1:9", {})
    assert len(tw_fake.requests) == 2
    assert len(data_mod._cache) == 0


@pytest.mark.parametrize("setup", ["refused", "not-found", "not-a-spreadsheet", "silent", "unset", "untrusted",
                                   "dripping", "endless", "redirect-to-http"])
def test_exchange_down_falls_back_to_fixed_units(data_mod, products, tw_fake, http_fake, kit_settings, monkeypatch,
                                                 setup):
    url = tw_fake.url + ODS_PATH
    limits = {}
    if setup == "refused":
        url = "https://127.0.0.1:1" + ODS_PATH
    elif setup == "not-found":
        tw_fake.route("GET", ODS_PATH, status=404, body=b"gone")
    elif setup == "not-a-spreadsheet":
        tw_fake.route("GET", ODS_PATH, body=b"<html>maintenance</html>")
    elif setup == "silent":
        monkeypatch.setattr(data_mod, "_REMOTE_TIMEOUT", 0.3)
        tw_fake.route("GET", ODS_PATH, body=_spreadsheet(), delay=2.0)
    elif setup == "unset":
        url = ""
    elif setup == "untrusted":
        tw_fake.route("GET", ODS_PATH, body=_spreadsheet())
        monkeypatch.delenv("REQUESTS_CA_BUNDLE")
    elif setup == "dripping":                 # every byte well within a read time-out, the whole far past it
        monkeypatch.setattr(data_mod, "_REMOTE_TIMEOUT", 1)
        tw_fake.route("GET", ODS_PATH, body=_spreadsheet(), drip=0.05)
    elif setup == "endless":
        limits["http_max_reply_bytes"] = 200000
        tw_fake.route("GET", ODS_PATH, endless=True)
    elif setup == "redirect-to-http":
        http_fake.route("GET", ODS_PATH, body=_spreadsheet())
        tw_fake.redirect("GET", ODS_PATH, http_fake.url + ODS_PATH)
    kit_settings(ods_url=url, **limits)
    df = data_mod._get(NAME, "https://127.0.0.1:9", {})
    units = _units(df)
    assert units["TXF"] == 200 and units["FXF"] == 1000
    assert pd.isna(units["CDF"]) and pd.isna(units["NAF"])
    assert http_fake.requests == []
