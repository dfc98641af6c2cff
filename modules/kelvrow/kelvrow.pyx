# US table catalogue: one catalogue object over the US table files, with one
# table object per table and one read-only property per column.  Reading a
# property loads that column through sorlane's per-table loader.
"""The US table catalogue (`auth._dorvUS`): start with `get_dorvus_client(url)`, then `.get(table, column)`."""

import pandas as pd
from .sorlane import pullset, TarselDataFrame
# the masked console write and the masking of the loader beside it
from .sorlane import _mask_secrets, _print_masked
from functools import partial
from tqdm import tqdm


# (table code, column label) of every column property.  They are built once
# here and serve as the loader's argument tuple on every read; being C-level
# names they stay out of the module namespace.
cdef tuple _dayk_Open = ("US-10011a", "開盤價")
cdef tuple _dayk_High = ("US-10011a", "最高價")
cdef tuple _dayk_Low = ("US-10011a", "最低價")
cdef tuple _dayk_Close = ("US-10011a", "收盤價")
cdef tuple _dayk_Volume = ("US-10011a", "成交量")
cdef tuple _dayk_買量 = ("US-03-00012", "buy")
cdef tuple _dayk_賣量 = ("US-03-00012", "sell")
cdef tuple _dayk_資金淨流 = ("US-03-00012", "資金淨流")
cdef tuple _weekk_Open = ("US-10012a", "開盤價")
cdef tuple _weekk_High = ("US-10012a", "最高價")
cdef tuple _weekk_Low = ("US-10012a", "最低價")
cdef tuple _weekk_Close = ("US-10012a", "收盤價")
cdef tuple _weekk_Volume = ("US-10012a", "成交量")
cdef tuple _monthk_Open = ("US-10013a", "開盤價")
cdef tuple _monthk_High = ("US-10013a", "最高價")
cdef tuple _monthk_Low = ("US-10013a", "最低價")
cdef tuple _monthk_Close = ("US-10013a", "收盤價")
cdef tuple _monthk_Volume = ("US-10013a", "成交量")
cdef tuple _rev_金額_千 = ("US-10005a", "單季合併營收(千)")
cdef tuple _rev_累計金額_千 = ("US-10005a", "累計合併營收(千)")
cdef tuple _rev_QoQ = ("US-10005a", "單季合併營收季變動(%)")
cdef tuple _rev_累計YoY = ("US-10005a", "累計合併營收成長(%)")
cdef tuple _rev_YoY = ("US-10005a", "單季合併營收年成長(%)")
cdef tuple _div_股利合計 = ("US-10004a", "股利合計(元)")
cdef tuple _div_殖利率 = ("US-10004a", "殖利率")
cdef tuple _div_股利 = ("US-10010a", "美股股息")
cdef tuple _div_股利發放率 = ("US-10010a", "股利發放比率")
cdef tuple _bs_資產總額 = ("US-10010a", "資產(千)")
cdef tuple _bs_資產_流動 = ("US-10010a", "流動資產(千)")
cdef tuple _bs_資產_非流動 = ("US-10010a", "非流動資產(千)")
cdef tuple _bs_現金 = ("US-10010a", "現金及約當現金(千)")
cdef tuple _bs_總應收帳款 = ("US-10010a", "總應收帳款(千)")
cdef tuple _bs_庫存 = ("US-10010a", "存貨(千)")
cdef tuple _bs_金融資產_流動 = ("US-10010a", "金融資產_流動(千)")
cdef tuple _bs_金融資產_非流動 = ("US-10010a", "金融資產_非流動(千)")
cdef tuple _bs_固定資產 = ("US-10010a", "固定資產(千)")
cdef tuple _bs_無形資產合計 = ("US-10010a", "無形資產合計(千)")
cdef tuple _bs_有形資產合計 = ("US-10010a", "有形資產(千)")
cdef tuple _bs_負債總額 = ("US-10010a", "負債(千)")
cdef tuple _bs_負債_流動 = ("US-10010a", "流動負債(千)")
cdef tuple _bs_負債_非流動 = ("US-10010a", "非流動負債(千)")
cdef tuple _bs_金融負債_流動 = ("US-10010a", "短期金融負債(千)")
cdef tuple _bs_金融負債_非流動 = ("US-10010a", "長期金融負債(千)")
cdef tuple _bs_當期所得稅負債 = ("US-10010a", "當期所得稅負債(千)")
cdef tuple _bs_總應付帳款 = ("US-10010a", "總應付帳款(千)")
cdef tuple _bs_股東權益_總額 = ("US-10010a", "股東權益(千)")
cdef tuple _bs_保留盈餘 = ("US-10010a", "保留盈餘(千)")
cdef tuple _bs_股東權益_母公司 = ("US-10010a", "母公司股東權益(千)")
cdef tuple _inc_稅後純益 = ("US-10010a", "稅後純益(千)")
cdef tuple _inc_營業成本 = ("US-10010a", "營業成本(千)")
cdef tuple _inc_營業毛利 = ("US-10010a", "營業毛利(千)")
cdef tuple _inc_營業費用 = ("US-10010a", "營業費用(千)")
cdef tuple _inc_銷管費用 = ("US-10010a", "管銷費用(千)")
cdef tuple _inc_研發費用 = ("US-10010a", "研究發展費用(千)")
cdef tuple _inc_營業淨利 = ("US-10010a", "營業淨利(千)")
cdef tuple _inc_財務成本 = ("US-10010a", "財務成本(千)")
cdef tuple _inc_營業外收入及支出 = ("US-10010a", "營業外收入及支出(千)")
cdef tuple _inc_稅前純益 = ("US-10010a", "稅前純益(千)")
cdef tuple _inc_所得稅費用 = ("US-10010a", "所得稅費用(千)")
cdef tuple _inc_稅後淨利 = ("US-10010a", "控制稅後淨利(千)")
cdef tuple _inc_稅前息前淨利 = ("US-10010a", "EBIT(稅前息前淨利)(千)")
cdef tuple _inc_稅前息前折舊前淨利 = ("US-10010a", "稅前息前折舊前淨利(千)")
cdef tuple _inc_營業收入 = ("US-10010a", "營業收入(千)")
cdef tuple _cf_營運現金流 = ("US-10010a", "營業活動現金流量(千)")
cdef tuple _cf_投資現金流 = ("US-10010a", "投資活動現金流量(千)")
cdef tuple _cf_籌資現金流 = ("US-10010a", "籌資活動現金流量(千)")
cdef tuple _cf_淨現金流 = ("US-10010a", "淨現金流(千)")
cdef tuple _cf_匯率變動對現金之影響 = ("US-10010a", "匯率變動對現金及約當現金之影響(千)")
cdef tuple _cf_淨現金流含匯率變動 = ("US-10010a", "淨現金流(千)含匯率變動")
cdef tuple _cf_折舊及攤提費用 = ("US-10010a", "折舊攤銷(千)")
cdef tuple _cf_資本支出 = ("US-10010a", "資本支出(千)")
cdef tuple _cf_自由現金流 = ("US-10010a", "自由現金流（千）")
cdef tuple _fin_本益比 = ("US-10010a", "本益比")
cdef tuple _fin_營業毛利成長率 = ("US-10005a", "營業毛利成長率(%)")
cdef tuple _fin_營業利益成長率 = ("US-10005a", "營業利益成長率(%)")
cdef tuple _fin_稅前淨利成長率 = ("US-10005a", "稅前淨利成長率(%)")
cdef tuple _fin_稅後淨利成長率 = ("US-10005a", "稅後淨利成長率(%)")
cdef tuple _fin_總資產成長率 = ("US-10005a", "總資產成長率(%)")
cdef tuple _fin_淨值成長率 = ("US-10005a", "淨值成長率(%)")
cdef tuple _fin_營業利益率 = ("US-10010a", "營業利益率(%)")
cdef tuple _fin_稅前純益率 = ("US-10010a", "稅前純益率(%)")
cdef tuple _fin_稅後資產報酬率 = ("US-10010a", "稅後資產報酬率(%)")
cdef tuple _fin_毛利率 = ("US-10010a", "毛利率(%)")
cdef tuple _fin_研究發展費用率 = ("US-10010a", "研究發展費用率(%)")
cdef tuple _fin_稅後純益率 = ("US-10010a", "稅後純益率(%)")
cdef tuple _fin_營業費用率 = ("US-10010a", "營業費用率(%)")
cdef tuple _fin_稅後權益報酬率 = ("US-10010a", "稅後權益報酬率(%)")
cdef tuple _fin_股價營收比 = ("US-10010a", "股價營收比")
cdef tuple _fin_股價淨值比 = ("US-10010a", "股價淨值比")
cdef tuple _fin_企業價值對EBIT比率 = ("US-10010a", "企業價值對EBIT比率")
cdef tuple _fin_企業價值對EBITDA比率 = ("US-10010a", "企業價值對EBITDA比率")
cdef tuple _fin_每股銷售額 = ("US-10010a", "每股銷售額")
cdef tuple _fin_累計存貨週轉率_次 = ("US-10010a", "存貨週轉率累季(次)")
cdef tuple _fin_存貨週轉率_次 = ("US-10010a", "存貨週轉率單季(次)")
cdef tuple _fin_每股淨值 = ("US-10010a", "每股淨值(元)")
cdef tuple _fin_淨值資產比率 = ("US-10010a", "淨值資產比(%)")
cdef tuple _fin_速動比率 = ("US-10010a", "速動比率(%)")
cdef tuple _fin_流動比率 = ("US-10010a", "流動比率(%)")
cdef tuple _fin_負債比率 = ("US-10010a", "負債比率(%)")
cdef tuple _fin_每股稅後盈餘 = ("US-10006a", "每股稅後盈餘(元)")
cdef tuple _fin_EPS成長率 = ("US-10010a", "公告EPS成長率(%)")
cdef tuple _fin_營收季變動率 = ("US-10010a", "營收季變動率(%)")
cdef tuple _oth_公告EPS = ("US-10010a", "公告EPS(元)")
cdef tuple _oth_公告累計EPS = ("US-10010a", "公告累計EPS(元)")
cdef tuple _oth_投資人投入資本 = ("US-10010a", "投資人投入資本")
cdef tuple _oth_營運資金 = ("US-10010a", "營運資金")
cdef tuple _oth_財報發布日 = ("US-10010a", "財報發布日")
cdef tuple _oth_股價 = ("US-10010a", "股價")
cdef tuple _oth_市值 = ("US-10010a", "市值")
cdef tuple _oth_股數_千 = ("US-10010a", "股數（千）")
cdef tuple _oth_EV企業價值 = ("US-10010a", "EV企業價值")


class BaseFetcher:
    def __init__(self, url, server_site):
        self._get = partial(pullset, url=url, server_site=server_site)


# The table classes carry the bare module name "kelvrow": they print as kelvrow._日K and so on.
class _日K(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def Open(self):
        return self._get(*_dayk_Open)

    @property
    def High(self):
        return self._get(*_dayk_High)

    @property
    def Low(self):
        return self._get(*_dayk_Low)

    @property
    def Close(self):
        return self._get(*_dayk_Close)

    @property
    def Volume(self):
        return self._get(*_dayk_Volume)

    @property
    def 買量(self):
        return self._get(*_dayk_買量)

    @property
    def 賣量(self):
        return self._get(*_dayk_賣量)

    @property
    def 資金淨流(self):
        return self._get(*_dayk_資金淨流)


class _周K(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def Open(self):
        return self._get(*_weekk_Open)

    @property
    def High(self):
        return self._get(*_weekk_High)

    @property
    def Low(self):
        return self._get(*_weekk_Low)

    @property
    def Close(self):
        return self._get(*_weekk_Close)

    @property
    def Volume(self):
        return self._get(*_weekk_Volume)


class _月K(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def Open(self):
        return self._get(*_monthk_Open)

    @property
    def High(self):
        return self._get(*_monthk_High)

    @property
    def Low(self):
        return self._get(*_monthk_Low)

    @property
    def Close(self):
        return self._get(*_monthk_Close)

    @property
    def Volume(self):
        return self._get(*_monthk_Volume)


class _季營收(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def 金額_千(self):
        return self._get(*_rev_金額_千)

    @property
    def 累計金額_千(self):
        return self._get(*_rev_累計金額_千)

    @property
    def QoQ(self):
        return self._get(*_rev_QoQ)

    @property
    def 累計YoY(self):
        return self._get(*_rev_累計YoY)

    @property
    def YoY(self):
        return self._get(*_rev_YoY)


class _股利(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def 股利合計(self):
        return self._get(*_div_股利合計)

    @property
    def 殖利率(self):
        return self._get(*_div_殖利率)

    @property
    def 股利(self):
        return self._get(*_div_股利)

    @property
    def 股利發放率(self):
        return self._get(*_div_股利發放率)


class _資產負債表_千(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def 資產總額(self):
        return self._get(*_bs_資產總額)

    @property
    def 資產_流動(self):
        return self._get(*_bs_資產_流動)

    @property
    def 資產_非流動(self):
        return self._get(*_bs_資產_非流動)

    @property
    def 現金(self):
        return self._get(*_bs_現金)

    @property
    def 總應收帳款(self):
        return self._get(*_bs_總應收帳款)

    @property
    def 庫存(self):
        return self._get(*_bs_庫存)

    @property
    def 金融資產_流動(self):
        return self._get(*_bs_金融資產_流動)

    @property
    def 金融資產_非流動(self):
        return self._get(*_bs_金融資產_非流動)

    @property
    def 固定資產(self):
        return self._get(*_bs_固定資產)

    @property
    def 無形資產合計(self):
        return self._get(*_bs_無形資產合計)

    @property
    def 有形資產合計(self):
        return self._get(*_bs_有形資產合計)

    @property
    def 負債總額(self):
        return self._get(*_bs_負債總額)

    @property
    def 負債_流動(self):
        return self._get(*_bs_負債_流動)

    @property
    def 負債_非流動(self):
        return self._get(*_bs_負債_非流動)

    @property
    def 金融負債_流動(self):
        return self._get(*_bs_金融負債_流動)

    @property
    def 金融負債_非流動(self):
        return self._get(*_bs_金融負債_非流動)

    @property
    def 當期所得稅負債(self):
        return self._get(*_bs_當期所得稅負債)

    @property
    def 總應付帳款(self):
        return self._get(*_bs_總應付帳款)

    @property
    def 股東權益_總額(self):
        return self._get(*_bs_股東權益_總額)

    @property
    def 保留盈餘(self):
        return self._get(*_bs_保留盈餘)

    @property
    def 股東權益_母公司(self):
        return self._get(*_bs_股東權益_母公司)


class _損益表_千(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def 稅後純益(self):
        return self._get(*_inc_稅後純益)

    @property
    def 營業成本(self):
        return self._get(*_inc_營業成本)

    @property
    def 營業毛利(self):
        return self._get(*_inc_營業毛利)

    @property
    def 營業費用(self):
        return self._get(*_inc_營業費用)

    @property
    def 銷管費用(self):
        return self._get(*_inc_銷管費用)

    @property
    def 研發費用(self):
        return self._get(*_inc_研發費用)

    @property
    def 營業淨利(self):
        return self._get(*_inc_營業淨利)

    @property
    def 財務成本(self):
        return self._get(*_inc_財務成本)

    @property
    def 營業外收入及支出(self):
        return self._get(*_inc_營業外收入及支出)

    @property
    def 稅前純益(self):
        return self._get(*_inc_稅前純益)

    @property
    def 所得稅費用(self):
        return self._get(*_inc_所得稅費用)

    @property
    def 稅後淨利(self):
        return self._get(*_inc_稅後淨利)

    @property
    def 稅前息前淨利(self):
        return self._get(*_inc_稅前息前淨利)

    @property
    def 稅前息前折舊前淨利(self):
        return self._get(*_inc_稅前息前折舊前淨利)

    @property
    def 營業收入(self):
        return self._get(*_inc_營業收入)


class _現金流表_千(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def 營運現金流(self):
        return self._get(*_cf_營運現金流)

    @property
    def 投資現金流(self):
        return self._get(*_cf_投資現金流)

    @property
    def 籌資現金流(self):
        return self._get(*_cf_籌資現金流)

    @property
    def 淨現金流(self):
        return self._get(*_cf_淨現金流)

    @property
    def 匯率變動對現金之影響(self):
        return self._get(*_cf_匯率變動對現金之影響)

    @property
    def 淨現金流含匯率變動(self):
        return self._get(*_cf_淨現金流含匯率變動)

    @property
    def 折舊及攤提費用(self):
        return self._get(*_cf_折舊及攤提費用)

    @property
    def 資本支出(self):
        return self._get(*_cf_資本支出)

    @property
    def 自由現金流(self):
        return self._get(*_cf_自由現金流)


class _財務指標(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def 本益比(self):
        return self._get(*_fin_本益比)

    @property
    def 營業毛利成長率(self):
        return self._get(*_fin_營業毛利成長率)

    @property
    def 營業利益成長率(self):
        return self._get(*_fin_營業利益成長率)

    @property
    def 稅前淨利成長率(self):
        return self._get(*_fin_稅前淨利成長率)

    @property
    def 稅後淨利成長率(self):
        return self._get(*_fin_稅後淨利成長率)

    @property
    def 總資產成長率(self):
        return self._get(*_fin_總資產成長率)

    @property
    def 淨值成長率(self):
        return self._get(*_fin_淨值成長率)

    @property
    def 營業利益率(self):
        return self._get(*_fin_營業利益率)

    @property
    def 稅前純益率(self):
        return self._get(*_fin_稅前純益率)

    @property
    def 稅後資產報酬率(self):
        return self._get(*_fin_稅後資產報酬率)

    @property
    def 毛利率(self):
        return self._get(*_fin_毛利率)

    @property
    def 研究發展費用率(self):
        return self._get(*_fin_研究發展費用率)

    @property
    def 稅後純益率(self):
        return self._get(*_fin_稅後純益率)

    @property
    def 營業費用率(self):
        return self._get(*_fin_營業費用率)

    @property
    def 稅後權益報酬率(self):
        return self._get(*_fin_稅後權益報酬率)

    @property
    def 股價營收比(self):
        return self._get(*_fin_股價營收比)

    @property
    def 股價淨值比(self):
        return self._get(*_fin_股價淨值比)

    @property
    def 企業價值對EBIT比率(self):
        return self._get(*_fin_企業價值對EBIT比率)

    @property
    def 企業價值對EBITDA比率(self):
        return self._get(*_fin_企業價值對EBITDA比率)

    @property
    def 每股銷售額(self):
        return self._get(*_fin_每股銷售額)

    @property
    def 累計存貨週轉率_次(self):
        return self._get(*_fin_累計存貨週轉率_次)

    @property
    def 存貨週轉率_次(self):
        return self._get(*_fin_存貨週轉率_次)

    @property
    def 每股淨值(self):
        return self._get(*_fin_每股淨值)

    @property
    def 淨值資產比率(self):
        return self._get(*_fin_淨值資產比率)

    @property
    def 速動比率(self):
        return self._get(*_fin_速動比率)

    @property
    def 流動比率(self):
        return self._get(*_fin_流動比率)

    @property
    def 負債比率(self):
        return self._get(*_fin_負債比率)

    @property
    def 每股稅後盈餘(self):
        return self._get(*_fin_每股稅後盈餘)

    @property
    def EPS成長率(self):
        return self._get(*_fin_EPS成長率)

    @property
    def 營收季變動率(self):
        return self._get(*_fin_營收季變動率)


class _其他(BaseFetcher):
    __module__ = "kelvrow"
    def __init__(self, url, server_site):
        super().__init__(url, server_site)

    @property
    def 公告EPS(self):
        return self._get(*_oth_公告EPS)

    @property
    def 公告累計EPS(self):
        return self._get(*_oth_公告累計EPS)

    @property
    def 投資人投入資本(self):
        return self._get(*_oth_投資人投入資本)

    @property
    def 營運資金(self):
        return self._get(*_oth_營運資金)

    @property
    def 財報發布日(self):
        return self._get(*_oth_財報發布日)

    @property
    def 股價(self):
        return self._get(*_oth_股價)

    @property
    def 市值(self):
        return self._get(*_oth_市值)

    @property
    def 股數_千(self):
        return self._get(*_oth_股數_千)

    @property
    def EV企業價值(self):
        return self._get(*_oth_EV企業價值)


class _Singleton(type):
    _instances = {}

    def __call__(cls, *args, **kwargs):
        if cls not in _Singleton._instances:
            _Singleton._instances[cls] = super().__call__(*args, **kwargs)
        return _Singleton._instances[cls]


class EmptyResult(Exception):
    """No valid result produced by dorv_to_dic."""


# Instance attributes that are never listed as tables in _data_map.
cdef frozenset _not_tables = frozenset((
    "__class__", "__dict__", "__doc__", "__module__", "__weakref__",
    "get", "get_table", "dorv_to_dic", "DataFrame",
))


class _DORV(metaclass=_Singleton):
    def __init__(self, dorv_url="", server_site=False):
        self.日_K = _日K(dorv_url, server_site)
        self.週_K = _周K(dorv_url, server_site)
        self.月_K = _月K(dorv_url, server_site)
        self.季營收 = _季營收(dorv_url, server_site)
        self.季股利資訊 = _股利(dorv_url, server_site)
        self.季財報_資產負債表_千 = _資產負債表_千(dorv_url, server_site)
        self.季財報_損益表_千 = _損益表_千(dorv_url, server_site)
        self.季財報_現金流表_千 = _現金流表_千(dorv_url, server_site)
        self.季財報_財務指標 = _財務指標(dorv_url, server_site)
        self.季財報_其他 = _其他(dorv_url, server_site)
        # Building the catalogue proves the data is reachable by loading
        # the report dates once.
        self.季財報_其他.財報發布日
        data_map = {}
        for attr, obj in list(self.__dict__.items()):
            if attr.startswith("_") or attr in _not_tables:
                continue
            data_map[attr] = [n for n in obj.__dir__() if not n.startswith("_")]
        self._data_map = data_map

    def DataFrame(self, df):
        """
        擴充版 pandas DataFrame

        提供股票、財報、技術指標資料處理的便捷方法，主要功能如下：

        1. index_str_to_date()
        - 功能：將字串型 index（年、季、月）轉換為交易日日期
        - 支援格式：
            - 季度：'2023-Q1'
        - 回傳：TarselDataFrame（index 已轉為交易日日期）

        2. last_of_week()
        - 功能：取每週最後交易日（週五）對應的資料
        - 回傳：TarselDataFrame（僅保留週五的行）

        3. first_of_week()
        - 功能：取每週第一交易日（週一）對應的資料
        - 回傳：TarselDataFrame（僅保留週一的行）

        4. last_of_month()
        - 功能：取每月最後交易日對應的資料
        - 回傳：TarselDataFrame（僅保留每月最後交易日的行）

        5. first_of_month()
        - 功能：取每月第一交易日對應的資料
        - 回傳：TarselDataFrame（僅保留每月第一交易日的行）

        6. reshape(df1, df2)
        - 功能：將兩個 DataFrame 對齊索引與欄位
        - 行為：
            - columns 取交集
            - index 取「兩者共同的日期區間」，即起始日必須同時存在於 df1 與 df2
            - 對於此共同日期區間，缺失值會前向填充 (ffill)
            - 自動將不同頻率資料（季）轉為交易日
        - 回傳：對齊後的兩個 DataFrame
        - 注意：
            - 若 df1、df2 起始日不同，則會以較晚的起始日為起點
            - 適用於不同頻率資料自動對齊，保證運算符號（+、-、>、< 等）正確對應

        7. 運算與比較符號自動對齊
        - 功能：支援 +、-、*、/、>、<、>=、<=、==、!= 等運算符號
        - 行為：
            - 自動呼叫 reshape 對齊不同資料
            - columns 取交集，index 前向填充
            - 適用於不同頻率資料自動對齊
            - 例：`日資料 + 月資料` 無需手動 reshape
        - 回傳：DataFrame 或 TarselDataFrame（保持自定義類型）

        使用範例：
        --------------
        con1 = api.USDORV.日_K.Close > 100
        con2 = api.USDORV.季財報_其他.公告EPS >0.5
        result = con1 & con2  # 自動對齊 index 和 columns
        """
        df = TarselDataFrame(df)
        first = str(df.index[0])
        if len(first) == 4:
            return df._to_std_str_year()
        if len(first) == 8:
            df.index = pd.to_datetime(df.index, format="%Y%m%d")
            df.index.name = "date"
            return df
        if isinstance(df.index, pd.DatetimeIndex) and set(df.index.month) <= {1, 4, 7, 10}:
            df.index = df.index.to_period("Q").astype(str)
            return df._to_std_str_quarter()
        return df

    def get_table(self):
        """
        列出 USDORV 內部所有可用的資料表與欄位。

        功能：
        --------
        - 列印 _data_map 中所有資料類別及其欄位名稱。
        - 列印特殊 key 'list' 對應的所有可用股票或資產代碼列表。
        - 方便用戶快速了解資料結構及可用欄位。

        注意事項：
        ----------------
        - '_data_map' 內的 key 對應資料類別，如日_K、週_K、季財報等。
        - 方法僅列印結果，不回傳任何值。

        使用範例：
        ----------------
        api.USDORV.get_table()
        """
        for key in self._data_map:
            _print_masked(f"'{key}':", self._data_map[key], "\n")

    def get(self, table, name):
        """
        從 USDORV 中取得指定表格(table)與欄位(name)的資料。

        功能：
        --------
        - 支援從一般資料表 (如 '日_K', '季財報_損益表')中取得資料。
        - 自動檢查 table 與 name 是否存在，若不存在則拋出 ValueError。

        參數：
        --------
        table : str
            資料表名稱。
        name : str
            欄位名稱。

        回傳值：
        --------
        對應欄位的資料 (DataFrame、Series、list 或其他資料類型，依實際 table 而定)。

        例外：
        --------
        - 如果 table 不存在，會拋出：
            ValueError(f"找不到名為 '{table}' 的表格。")
        - 如果 name 不存在於 table 中，會拋出：
            ValueError(f"在 '{table}' 中找不到名為 '{name}' 的欄位。")

        使用範例：
        ----------------
        # 取得日線收盤價
        close = api.USDORV.get('日_K', 'Close')
        # 等同於直接存取屬性
        close = api.USDORV.日_K.Close

        """
        if table == "list":
            listing = self.list
            if name in listing.keys():
                return listing[name]
            raise ValueError(f"在 '{table}' 中找不到名為 '{name}' 的欄位。")
        obj = getattr(self, table, None)
        if obj is None:
            raise ValueError(f"找不到名為 '{table}' 的表格。")
        value = getattr(obj, name, None)
        if value is None:
            raise ValueError(f"在 '{table}' 中找不到名為 '{name}' 的欄位。")
        return value

    def dorv_to_dic(self, names, *dataframes, startday="20100101"):
        """
        將多個股票 DataFrame 整合為以股票代碼為 key 的 dict（長表格式）。

        本方法會自動完成以下處理流程：
        1. 對傳入的每個 DataFrame 進行 index 標準化（若支援 index_str_to_date）。
        2. 取所有 DataFrame 與日 K 資料之「股票代碼（columns）」交集。
        3. 自動補齊必要的日 K 欄位（Close / Open ）。
        4. 將寬表資料轉為長表（long format）。
        5. 過濾停牌資料、缺值資料，並依股票代碼分組回傳。

        Parameters
        ----------
        names : list[str]
            自訂資料框名稱，需與 *dataframes 一一對應。
            名稱將作為 concat 時的第一層欄位 key。

        *dataframes : TarselDataFrame or pandas.DataFrame
            任意數量的股票 DataFrame：
            - columns 為股票代碼（如 '2330', '0050'）
            - index 為時間（字串或 DatetimeIndex 皆可）
            - 若 DataFrame 具有 index_str_to_date() 方法，會自動進行時間轉換

        startday : str, default '20100101'
            起始日期（YYYYMMDD），僅保留日期大於此值的資料。

        Raises
        ------
        EmptyResult
            當所有傳入的 DataFrame 與日 K 資料無任何共同股票代碼時拋出。

        Returns
        -------
        dict[str, pandas.DataFrame]
            以股票代碼為 key 的 dict，每個 value 為該股票的長表資料：
            - 欄位包含：date, id, 各自訂欄位 + Close/ Open
            - 每個 DataFrame 僅包含有效交易日資料（排除無交易發生日期）

        Notes
        -----
        - columns 取交集，index 取聯集
        - suspend 定義為：成交量為 0 且最高價等於最低價
        - 本函式為交易訊號與回測系統的資料整理核心方法
        """
        normalised = []
        for df in dataframes:
            try:
                to_date = df.index_str_to_date
            except Exception:
                normalised.append(df)
            else:
                normalised.append(to_date())
        frames_in = tuple(normalised)

        daily = self.日_K
        close = daily.Close
        open_ = daily.Open
        volume = daily.Volume

        suspend = (volume == 0).astype(bool)
        common = set(suspend.columns)
        for df in frames_in:
            common &= set(df.columns)
        symbols = sorted(common)
        if not symbols:
            raise EmptyResult("查無符合條件之股票（無共同股票代號）")

        frame_set = {}
        for name, df in zip(names, frames_in):
            frame_set[name] = df[symbols]
        frame_set["Close"] = close[symbols]
        frame_set["Open"] = open_[symbols]
        frame_set["suspend"] = suspend[symbols]

        combined = pd.concat(frame_set, axis=1)
        try:
            flat = combined.stack(dropna=False).reset_index()
        except (TypeError, ValueError):
            # newer frame libraries refuse the dropna argument
            flat = combined.stack().reset_index()

        # The first two columns are the row label and the symbol, whatever
        # the library named them.  Set them by position: renaming by label
        # would also hit a value column that shares the label.
        flat.columns = ["date", "id"] + list(flat.columns[2:])

        mask = (
            ~flat["suspend"].astype(bool)
            & (flat["date"] > startday)
            & flat["Close"].notna().to_numpy()
        )
        kept = flat[mask].drop(columns="suspend")
        kept = kept.astype({"id": "category"}, copy=False)

        result = {}
        for symbol, group in kept.groupby("id", sort=False, observed=True):
            result[symbol] = group.reset_index(drop=True)
        return result

    @property
    def _loading(self):
        data_map = self._data_map
        total = sum([len(columns) for columns in data_map.values()])
        with tqdm(total=total, desc="Loading", unit="item", miniters=10, ncols=80) as bar:
            for table, columns in data_map.items():
                for column in columns:
                    try:
                        self.get(table, column)
                    except Exception as exc:
                        # written between the bar's lines, masked like every other line of the module
                        tqdm.write(_mask_secrets(f"Error processing {table} {column}: {exc}"))
                    bar.update(1)


_client = None


def get_dorvus_client(url, server_site=False):
    global _client
    if _client is None:
        _client = _DORV(url, server_site=server_site)
    return _client
