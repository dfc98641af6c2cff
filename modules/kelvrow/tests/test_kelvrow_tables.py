"""Table classes of the US catalogue: every column property with the
(table code, column label) it hands to the loader."""
import pytest

# (class, property, table code, column label), in declaration order
COLUMNS = [
    ("_日K", "Open", "US-10011a", "開盤價"),
    ("_日K", "High", "US-10011a", "最高價"),
    ("_日K", "Low", "US-10011a", "最低價"),
    ("_日K", "Close", "US-10011a", "收盤價"),
    ("_日K", "Volume", "US-10011a", "成交量"),
    ("_日K", "買量", "US-03-00012", "buy"),
    ("_日K", "賣量", "US-03-00012", "sell"),
    ("_日K", "資金淨流", "US-03-00012", "資金淨流"),
    ("_周K", "Open", "US-10012a", "開盤價"),
    ("_周K", "High", "US-10012a", "最高價"),
    ("_周K", "Low", "US-10012a", "最低價"),
    ("_周K", "Close", "US-10012a", "收盤價"),
    ("_周K", "Volume", "US-10012a", "成交量"),
    ("_月K", "Open", "US-10013a", "開盤價"),
    ("_月K", "High", "US-10013a", "最高價"),
    ("_月K", "Low", "US-10013a", "最低價"),
    ("_月K", "Close", "US-10013a", "收盤價"),
    ("_月K", "Volume", "US-10013a", "成交量"),
    ("_季營收", "金額_千", "US-10005a", "單季合併營收(千)"),
    ("_季營收", "累計金額_千", "US-10005a", "累計合併營收(千)"),
    ("_季營收", "QoQ", "US-10005a", "單季合併營收季變動(%)"),
    ("_季營收", "累計YoY", "US-10005a", "累計合併營收成長(%)"),
    ("_季營收", "YoY", "US-10005a", "單季合併營收年成長(%)"),
    ("_股利", "股利合計", "US-10004a", "股利合計(元)"),
    ("_股利", "殖利率", "US-10004a", "殖利率"),
    ("_股利", "股利", "US-10010a", "美股股息"),
    ("_股利", "股利發放率", "US-10010a", "股利發放比率"),
    ("_資產負債表_千", "資產總額", "US-10010a", "資產(千)"),
    ("_資產負債表_千", "資產_流動", "US-10010a", "流動資產(千)"),
    ("_資產負債表_千", "資產_非流動", "US-10010a", "非流動資產(千)"),
    ("_資產負債表_千", "現金", "US-10010a", "現金及約當現金(千)"),
    ("_資產負債表_千", "總應收帳款", "US-10010a", "總應收帳款(千)"),
    ("_資產負債表_千", "庫存", "US-10010a", "存貨(千)"),
    ("_資產負債表_千", "金融資產_流動", "US-10010a", "金融資產_流動(千)"),
    ("_資產負債表_千", "金融資產_非流動", "US-10010a", "金融資產_非流動(千)"),
    ("_資產負債表_千", "固定資產", "US-10010a", "固定資產(千)"),
    ("_資產負債表_千", "無形資產合計", "US-10010a", "無形資產合計(千)"),
    ("_資產負債表_千", "有形資產合計", "US-10010a", "有形資產(千)"),
    ("_資產負債表_千", "負債總額", "US-10010a", "負債(千)"),
    ("_資產負債表_千", "負債_流動", "US-10010a", "流動負債(千)"),
    ("_資產負債表_千", "負債_非流動", "US-10010a", "非流動負債(千)"),
    ("_資產負債表_千", "金融負債_流動", "US-10010a", "短期金融負債(千)"),
    ("_資產負債表_千", "金融負債_非流動", "US-10010a", "長期金融負債(千)"),
    ("_資產負債表_千", "當期所得稅負債", "US-10010a", "當期所得稅負債(千)"),
    ("_資產負債表_千", "總應付帳款", "US-10010a", "總應付帳款(千)"),
    ("_資產負債表_千", "股東權益_總額", "US-10010a", "股東權益(千)"),
    ("_資產負債表_千", "保留盈餘", "US-10010a", "保留盈餘(千)"),
    ("_資產負債表_千", "股東權益_母公司", "US-10010a", "母公司股東權益(千)"),
    ("_損益表_千", "稅後純益", "US-10010a", "稅後純益(千)"),
    ("_損益表_千", "營業成本", "US-10010a", "營業成本(千)"),
    ("_損益表_千", "營業毛利", "US-10010a", "營業毛利(千)"),
    ("_損益表_千", "營業費用", "US-10010a", "營業費用(千)"),
    ("_損益表_千", "銷管費用", "US-10010a", "管銷費用(千)"),
    ("_損益表_千", "研發費用", "US-10010a", "研究發展費用(千)"),
    ("_損益表_千", "營業淨利", "US-10010a", "營業淨利(千)"),
    ("_損益表_千", "財務成本", "US-10010a", "財務成本(千)"),
    ("_損益表_千", "營業外收入及支出", "US-10010a", "營業外收入及支出(千)"),
    ("_損益表_千", "稅前純益", "US-10010a", "稅前純益(千)"),
    ("_損益表_千", "所得稅費用", "US-10010a", "所得稅費用(千)"),
    ("_損益表_千", "稅後淨利", "US-10010a", "控制稅後淨利(千)"),
    ("_損益表_千", "稅前息前淨利", "US-10010a", "EBIT(稅前息前淨利)(千)"),
    ("_損益表_千", "稅前息前折舊前淨利", "US-10010a", "稅前息前折舊前淨利(千)"),
    ("_損益表_千", "營業收入", "US-10010a", "營業收入(千)"),
    ("_現金流表_千", "營運現金流", "US-10010a", "營業活動現金流量(千)"),
    ("_現金流表_千", "投資現金流", "US-10010a", "投資活動現金流量(千)"),
    ("_現金流表_千", "籌資現金流", "US-10010a", "籌資活動現金流量(千)"),
    ("_現金流表_千", "淨現金流", "US-10010a", "淨現金流(千)"),
    ("_現金流表_千", "匯率變動對現金之影響", "US-10010a", "匯率變動對現金及約當現金之影響(千)"),
    ("_現金流表_千", "淨現金流含匯率變動", "US-10010a", "淨現金流(千)含匯率變動"),
    ("_現金流表_千", "折舊及攤提費用", "US-10010a", "折舊攤銷(千)"),
    ("_現金流表_千", "資本支出", "US-10010a", "資本支出(千)"),
    ("_現金流表_千", "自由現金流", "US-10010a", "自由現金流（千）"),
    ("_財務指標", "本益比", "US-10010a", "本益比"),
    ("_財務指標", "營業毛利成長率", "US-10005a", "營業毛利成長率(%)"),
    ("_財務指標", "營業利益成長率", "US-10005a", "營業利益成長率(%)"),
    ("_財務指標", "稅前淨利成長率", "US-10005a", "稅前淨利成長率(%)"),
    ("_財務指標", "稅後淨利成長率", "US-10005a", "稅後淨利成長率(%)"),
    ("_財務指標", "總資產成長率", "US-10005a", "總資產成長率(%)"),
    ("_財務指標", "淨值成長率", "US-10005a", "淨值成長率(%)"),
    ("_財務指標", "營業利益率", "US-10010a", "營業利益率(%)"),
    ("_財務指標", "稅前純益率", "US-10010a", "稅前純益率(%)"),
    ("_財務指標", "稅後資產報酬率", "US-10010a", "稅後資產報酬率(%)"),
    ("_財務指標", "毛利率", "US-10010a", "毛利率(%)"),
    ("_財務指標", "研究發展費用率", "US-10010a", "研究發展費用率(%)"),
    ("_財務指標", "稅後純益率", "US-10010a", "稅後純益率(%)"),
    ("_財務指標", "營業費用率", "US-10010a", "營業費用率(%)"),
    ("_財務指標", "稅後權益報酬率", "US-10010a", "稅後權益報酬率(%)"),
    ("_財務指標", "股價營收比", "US-10010a", "股價營收比"),
    ("_財務指標", "股價淨值比", "US-10010a", "股價淨值比"),
    ("_財務指標", "企業價值對EBIT比率", "US-10010a", "企業價值對EBIT比率"),
    ("_財務指標", "企業價值對EBITDA比率", "US-10010a", "企業價值對EBITDA比率"),
    ("_財務指標", "每股銷售額", "US-10010a", "每股銷售額"),
    ("_財務指標", "累計存貨週轉率_次", "US-10010a", "存貨週轉率累季(次)"),
    ("_財務指標", "存貨週轉率_次", "US-10010a", "存貨週轉率單季(次)"),
    ("_財務指標", "每股淨值", "US-10010a", "每股淨值(元)"),
    ("_財務指標", "淨值資產比率", "US-10010a", "淨值資產比(%)"),
    ("_財務指標", "速動比率", "US-10010a", "速動比率(%)"),
    ("_財務指標", "流動比率", "US-10010a", "流動比率(%)"),
    ("_財務指標", "負債比率", "US-10010a", "負債比率(%)"),
    ("_財務指標", "每股稅後盈餘", "US-10006a", "每股稅後盈餘(元)"),
    ("_財務指標", "EPS成長率", "US-10010a", "公告EPS成長率(%)"),
    ("_財務指標", "營收季變動率", "US-10010a", "營收季變動率(%)"),
    ("_其他", "公告EPS", "US-10010a", "公告EPS(元)"),
    ("_其他", "公告累計EPS", "US-10010a", "公告累計EPS(元)"),
    ("_其他", "投資人投入資本", "US-10010a", "投資人投入資本"),
    ("_其他", "營運資金", "US-10010a", "營運資金"),
    ("_其他", "財報發布日", "US-10010a", "財報發布日"),
    ("_其他", "股價", "US-10010a", "股價"),
    ("_其他", "市值", "US-10010a", "市值"),
    ("_其他", "股數_千", "US-10010a", "股數（千）"),
    ("_其他", "EV企業價值", "US-10010a", "EV企業價值"),
]

# class -> attribute under which the catalogue holds its object
HOLDERS = {
    "_日K": "日_K", "_周K": "週_K", "_月K": "月_K", "_季營收": "季營收", "_股利": "季股利資訊",
    "_資產負債表_千": "季財報_資產負債表_千", "_損益表_千": "季財報_損益表_千",
    "_現金流表_千": "季財報_現金流表_千", "_財務指標": "季財報_財務指標", "_其他": "季財報_其他",
}


def _declared(cls):
    return [name for name, value in vars(cls).items() if isinstance(value, property)]


def test_every_property_reads_its_pair_through_the_bound_loader(kelvrow, loader):
    assert len(COLUMNS) == 111
    assert len({(code, label) for _c, _p, code, label in COLUMNS}) == 111
    for cls_name, prop, code, label in COLUMNS:
        obj = getattr(kelvrow, cls_name)("http://127.0.0.1:9/us/", False)
        loader.calls.clear()
        value = getattr(obj, prop)
        assert loader.calls == [((code, label), {"url": "http://127.0.0.1:9/us/", "server_site": False})], \
            (cls_name, prop)
        assert value is loader.answers[(code, label)]


def test_classes_declare_exactly_their_properties_in_order(kelvrow):
    classes = list(HOLDERS)
    for cls_name in classes:
        cls = getattr(kelvrow, cls_name)
        expected = [prop for c, prop, _code, _label in COLUMNS if c == cls_name]
        assert _declared(cls) == expected
        assert [n for n in vars(cls) if not n.startswith("__")] == expected
        assert list(vars(cls))[:2] == ["__module__", "__init__"]
        assert cls.__bases__ == (kelvrow.BaseFetcher,)
        assert cls.__doc__ is None
        assert cls.__qualname__ == cls_name
        for prop in expected:
            p = vars(cls)[prop]
            assert p.fset is None and p.fdel is None and p.__doc__ is None


def test_catalogue_holds_one_object_per_class_and_lists_columns(catalogue, kelvrow):
    assert list(catalogue._data_map) == list(HOLDERS.values())
    for cls_name, attr in HOLDERS.items():
        obj = getattr(catalogue, attr)
        assert type(obj) is getattr(kelvrow, cls_name)
        assert catalogue._data_map[attr] == [p for c, p, _code, _label in COLUMNS if c == cls_name]
    # the week is spelt two ways; the catalogue has only the 週 form
    assert not hasattr(catalogue, "周_K")
    assert not hasattr(kelvrow, "_週K")


def test_property_is_read_only_and_class_access_loads_nothing(kelvrow, loader):
    obj = kelvrow._日K("", True)
    with pytest.raises(AttributeError):
        obj.Close = 1
    with pytest.raises(AttributeError):
        del obj.Close
    assert isinstance(kelvrow._日K.Close, property)
    assert loader.calls == []
    # two reads, two loader calls, the loader's answer each time
    first, second = obj.Close, obj.Close
    assert first is second and len(loader.calls) == 2


def test_table_object_binds_url_and_flag_by_keyword(kelvrow, loader):
    obj = kelvrow._季營收(url="", server_site=True)
    assert obj._get.func is loader
    assert obj._get.args == () and obj._get.keywords == {"url": "", "server_site": True}
    assert list(vars(obj)) == ["_get"]
    assert loader.calls == []


@pytest.mark.parametrize("args", [(), ("u",), ("u", False, 1)])
def test_table_constructor_takes_exactly_url_and_flag(kelvrow, loader, args):
    with pytest.raises(TypeError):
        kelvrow._其他(*args)
    with pytest.raises(TypeError):
        kelvrow.BaseFetcher(*args)


def test_loader_errors_reach_the_reader_unchanged(kelvrow, loader):
    err = FileNotFoundError("no such table file")
    loader.answers[("US-10011a", "收盤價")] = err
    obj = kelvrow._日K("", True)
    with pytest.raises(FileNotFoundError) as info:
        obj.Close
    assert info.value is err
