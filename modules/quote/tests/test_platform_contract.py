"""The module `quote` against a double of the quote-data package and
md_logger that has exactly the members the module may rely on
(testing/quote_data_double.py): each main road of the module runs in a
private copy of the kit with the double in the package's place, and any
other member the module reaches fails the road with the member's name.

The roads run in one child interpreter (the compiled module can be loaded
once per process); this file is also its script.
"""
import os
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
ROADS_TIMEOUT_S = 180


@pytest.fixture(scope="module")
def roads(tmp_path_factory):
    from testing import quote_data_double
    from testing.contract_double import roads_in_child
    from testing.settings import write_settings
    folder = tmp_path_factory.mktemp("quote-contract")
    env = dict(os.environ, TARSEL_SETTINGS=write_settings(folder), TARSEL_MD_LOG_DIR=str(folder))
    return roads_in_child(os.path.abspath(__file__), quote_data_double, folder, env, ROADS_TIMEOUT_S)


ROAD_NAMES = ("build", "subscribe and unsubscribe", "limit and refusal", "delivery", "k-bars", "contracts",
              "history", "stop and start")


@pytest.mark.parametrize("road", ROAD_NAMES)
def test_road_uses_only_the_named_members(roads, road):
    outcome = roads[road]
    assert outcome["error"] is None, outcome["error"]
    assert outcome["breaches"] == []


# ---------------------------------------------------------------------------------------------------------
# the roads, in the child interpreter

MARKETS = {   # facade attribute -> (market, symbol, kinds with their versions)
    "Quote": ("TWStock", "2330", {"tick": ("v0", "v1"), "bidask": ("v0", "v1"), "all": ("v0", "v1")}),
    "FutQuote": ("TWFuture", "TXFA6", {"tick": ("v0", "v1"), "bidask": ("v0", "v1"), "all": ("v0", "v1")}),
    "USQuote": ("USStock", "AAPL", {"tick": ("v0", "v1"), "bidask": ("v0",), "all": ("v0", "v1")}),
}
QUOTE_TYPES = {"tick": "qtTick", "bidask": "qtBidAsk", "all": "qtAll", "index": "qtIndex"}
RECORD_KINDS = {"tick": "Tick", "bidask": "BidAsk", "all": "All", "index": "Index"}
RECORD_MARKETS = {"TWStock": "Stock", "TWFuture": "Future", "USStock": "USStock"}

TW_BOOK = {"time": "09:01:02.123456", "tradingSession": "0", "depthBuy": "585,10,584.5,20,584,30,583.5,40,583,50",
           "depthSell": "585.5,11,586,21,586.5,31,587,41,587.5,51", "raiseFallRemarks": 0}
FUT_BOOK = {"symbol": "TXFA6", "time": "08:45:00.000000", "depthBuy": "17500,5,17499,6,17498,7,17497,8,17496,9",
            "depthSell": "17501,1,17502,2,17503,3,17504,4,17505,5"}
US_BOOK = {"symbol": "AAPL", "bidPrice": "190.5", "bidSize": "300", "askPrice": "190.6", "askSize": "200",
           "timestamp": "1700000000123456"}
MESSAGES = {  # (market, kind) -> message; a version-1 tick of Taiwan stocks comes without reference prices
    ("TWStock", "tick"): {"exchange": "TWSE", "symbol": "2330", "match": "585.0,3,12000,580,09:01:02.123456",
                          "dayHighLow": "590.0,578.5", "raiseFallRemarks": "0", "statusRemarks": 0},
    ("TWStock", "bidask"): TW_BOOK,
    ("TWStock", "all"): [dict(TW_BOOK, match="585.0,3,12000,580", dayHighLow="590,578.5",
                              bullBearRefPx="643.5,526.5,585")],
    ("TWStock", "index"): {"index": "t00", "data": "17000.5,100,200,300,09:01:02"},
    ("TWFuture", "tick"): {"exchange": "TAIFEX", "symbol": "TXFA6", "match": "17500,2,3000,17450,08:45:00.000000",
                           "dayHighLow": "17520,17400", "bullBearRefPx": "19250,15750,17500"},
    ("TWFuture", "bidask"): FUT_BOOK,
    ("TWFuture", "all"): [dict(FUT_BOOK, match="17500,2,3000,17450", dayHighLow="17520,17400")],
    ("USStock", "tick"): {"symbol": "AAPL", "open": "190.1", "high": "191", "low": "189.5", "close": "190.7",
                          "size": "100", "volume": "5000", "timestamp": "1700000000123456", "netChange": "0.5",
                          "percentChange": "0.26"},
    ("USStock", "bidask"): US_BOOK,
    ("USStock", "all"): [dict(US_BOOK, open="190.1", close="190.7", size="100", volume="5000")],
}
KBAR = {"symbol": "X", "open": "1", "high": "2", "low": "1", "close": "2", "volume": "5", "avgPrice": "1.5",
        "daySum": "10", "date": "20240105", "hhmm": "0901"}


class Road:
    def __init__(self, q, qd):
        from testing.quote_facades import FakeSession
        from testing.quote_services import TW_STOCK_ROWS, TW_STOCK_TITLES
        self.q, self.qd = q, qd
        qd.reset()
        qd.TABLES["BU1-10039b"] = {"Title": TW_STOCK_TITLES, "Data": TW_STOCK_ROWS}
        self.session = FakeSession
        self.api = q.TarselQuoteAPI(FakeSession(max_topic=100))

    def version(self, name):
        return getattr(self.q.QuoteData.QuoteVersion, name)

    def subscriptions(self, facade):
        return self.qd.subscriptions(getattr(self.api, facade)._marketdata_client)

    def subscribe_all_kinds(self, operation="subscribe"):
        """Every kind and version of every market (and the Taiwan odd lot and index); the ids."""
        ids = []
        for attribute, (market, symbol, kinds) in MARKETS.items():
            facade = getattr(self.api, attribute)
            for kind, versions in kinds.items():
                for v in versions:
                    getattr(facade, operation + "_" + kind)(symbol, version=self.version(v))
                    ids.append((attribute, market, kind, v, "%s%s.%s.%s" % (QUOTE_TYPES[kind], v, market, symbol)))
        getattr(self.api.Quote, operation + "_tick")("2330", 1)
        ids.append(("Quote", "TWStock", "tick", "v0", "qtTickv0.TWStockOdd.2330.Odd"))
        getattr(self.api.Quote, operation + "_index")("t00")
        ids.append(("Quote", "TWStock", "index", "v0", "qtIndexv0.TWStock.t00"))
        return ids


def road_build(r):
    assert r.qd.calls("md_logger", "set_file_logging") == [("md_logger", "set_file_logging", (True, "tarsel.quote"))]
    assert len(r.qd.calls("stream", "__init__")) == 3 and len(r.qd.calls("static", "__init__")) == 3
    assert list(r.api.Quote.Contracts.keys()) == ["2330"]


def road_subscribe_and_unsubscribe(r):
    ids = r.subscribe_all_kinds()
    held = {}
    for attribute in MARKETS:
        held.update(r.subscriptions(attribute))
    assert sorted(held) == sorted(i[-1] for i in ids)
    assert held["qtTickv0.TWStockOdd.2330.Odd"] == "/topic/stock0.2330.Odd"
    r.subscribe_all_kinds("unsubscribe")
    assert all(r.subscriptions(a) == {} for a in MARKETS)
    r.api.Quote.unsubscribe_tick("2330")            # not held: the base refuses, the module ignores it quietly
    assert not [c for c in r.qd.calls("stream", "_log_message") if c[2][0] == "WARNING"]


def road_limit_and_refusal(r):
    api = r.q.TarselQuoteAPI(r.session(max_topic=1), need_record_log=False)
    api.FutQuote.subscribe_tick("TXFA6")
    api.FutQuote.subscribe_bidask("TXFA6")
    event, = [e for e in r.qd.events(api.FutQuote) if e[0] != "SUBSCRIBED"]
    assert event[:2] == ("SUBSCRIBE_FAIL", "QUOTE_WS_SUBSCRIPTION_LIMIT_EXCEEDED")
    assert event[2]["market"] == "TWFuture"
    r.qd.REFUSED_SYMBOLS.add("AAPL")
    api.USQuote.subscribe_tick("AAPL")
    assert r.qd.subscriptions(api.USQuote._marketdata_client) == {}
    api.stop()


def road_delivery(r):
    for attribute, market, kind, v, sub_id in r.subscribe_all_kinds():
        facade = getattr(r.api, attribute)
        before = len(r.qd.delivered(facade))
        r.qd.deliver(facade._marketdata_client, sub_id, MESSAGES[(market, kind)])
        (method, class_name, mapped, view), = r.qd.delivered(facade)[before:]
        assert (method, class_name) == ("_on_cb_%s_%s" % (RECORD_KINDS[kind], v),
                                        "%s_%s_%s" % (RECORD_KINDS[kind], RECORD_MARKETS[market], v))
        assert mapped, class_name
    subscribed = [e for e in r.qd.events(r.api.Quote) if e[0] == "SUBSCRIBED"]
    assert len(subscribed) == 7             # one per cached record; index messages are not cached


def road_k_bars(r):
    for attribute, (market, symbol, _kinds) in MARKETS.items():
        facade = getattr(r.api, attribute)
        facade.subscribe_kbar(symbol, 1)
        assert r.qd.kbar_subscriptions(facade._static_data_client) == [(symbol, 1)]
        r.qd.deliver_kbar(facade._static_data_client, symbol, 1, dict(KBAR, symbol=symbol))
        (method, class_name, mapped, view), = r.qd.delivered(facade)
        assert (method, class_name, mapped) == ("_on_cb_KBar_v0", "KBar_%s_v0" % RECORD_MARKETS[market], True)
        facade.unsubscribe_kbar(symbol, 1)
        assert r.qd.kbar_subscriptions(facade._static_data_client) == []


def road_contracts(r):
    q, qd = r.q, r.qd
    assert r.api.Quote.Contracts["2330"].record.symbol == "2330"
    us = list(q._US_STOCK_TITLES)
    qd.TABLES["US-10015b"] = {"Title": us, "Data": [["AAPL"] + ["1"] * (len(us) - 1)]}
    assert [view.record.symbol for view in r.api.USQuote.Contracts.values()] == ["AAPL"]
    r.api.USQuote.Contracts
    assert len(qd.calls("static", "_get_table_list")) == 2          # a complete table is kept
    # no table (the base answers None): nothing kept, the next read asks again
    assert list(r.api.FutQuote.Contracts.items()) == []
    assert list(r.api.FutQuote.Contracts.keys()) == []
    assert [c[2][0] for c in qd.calls("static", "_get_table_list")][-2:] == ["E4-13028b", "E4-13028b"]


def road_history(r):
    r.qd.DAY_TICKS["2330"] = ["585,3,12000,580,20240105090102"]
    r.qd.DAY_KBARS[("2330", 1)] = [KBAR]
    assert r.api.Quote.recover_tick("2330") == ["585,3,12000,580,20240105090102"]
    assert r.api.Quote.recover_kbar("2330", 1, "", "") == [KBAR]
    assert r.api.USQuote.recover_tick("AAPL", "", "") is None


def road_stop_and_start(r):
    r.subscribe_all_kinds()
    r.api.Quote.subscribe_kbar("2330", 1)
    assert "2330:1" in r.api.get_subscriptions()
    r.api.unsubscribe_All()
    assert len(r.qd.calls("stream", "_unsubscribeAll")) == 3 and len(r.qd.calls("static", "_unsubscribeAll")) == 3
    assert r.api.get_subscriptions() == []
    old = r.api.Quote
    r.api.start(r.session(max_topic=100))
    assert r.qd.stops(old) == 1 and r.api.Quote is not old
    r.api.stop()
    r.api.stop()
    assert [r.qd.stops(getattr(r.api, a)) for a in MARKETS] == [2, 2, 2]


def run_in_child(kit):
    sys.path[:0] = [kit, ROOT]
    from testing import quote_data_double as qd
    from testing.contract_double import road_function, run_roads
    from tarsel import quote as q
    import tarsel.quote_data.basic_quote as placed
    assert placed.BasicQuote is qd.BasicQuote, "the kit copy does not hold the double"
    run_roads(ROAD_NAMES, lambda name: road_function(globals(), name)(Road(q, qd)))


if __name__ == "__main__":
    run_in_child(sys.argv[1])
