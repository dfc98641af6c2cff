"""Every service a quote session talks to, as loopback fakes on 127.0.0.1,
and a private copy of the kit whose config.enc points at them.  Used by the
quote end-to-end tests and by examples/quote_demo.py.

    with QuoteServices(folder) as svc:
        os.environ.update(svc.environ())     # before tarsel is imported from svc.kit
        sys.path.insert(0, svc.kit)
        ...

- svc.https, the HTTPS fake (testing/httpfake.py; test CA, trusted through
  REQUESTS_CA_BUNDLE): the ranking service and the token endpoint of the
  session object (level "A", token TOKEN), the core data files and the US
  report dates, the Taiwan stock contract table, the permission list (every
  topic allowed) and the k-bar lists of the samples.  Add a reply of your own
  with svc.https.route(method, path, json=...); svc.rest[market] is the REST
  base of a market ("TWStock", "TWFuture", "USStock").
- svc.ws, the websocket fake (testing/wsfake.py; wss, same CA, trusted
  through WEBSOCKET_CLIENT_CA_BUNDLE; handshakes need the bearer token): on
  each tick or order-book subscription of a sample symbol it sends one
  message (SAMPLES); svc.ws.script[sub_id] sets what a subscription gets and
  svc.ws.push(market, sub_id, data) sends a message at any time.
- svc.kit, the private copy of the kit; svc.environ(), the variables a run
  of it needs; svc.write_config() writes its config.enc again after
  svc.max_topic or svc.level_values changed.
"""
import os

import pandas as pd

from .configenc import TEST_CONFIG_KEY, write_config_enc
from .httpfake import FakeServer
from .kitmirror import mirror_kit
from .settings import write_settings
from .tablefiles import TEST_KEY, encode_table, table_file_name
from .url_session import SIM_AUTH, SIM_LOGIN, TOKEN_PATH, base_config
from .wsfake import WsFake

LEVEL = "A"
TOKEN = "demo-bearer-token"
MAX_TOPIC = 20
PERMISSIONS = [{"path": "/topic/{symbol}"}]
US_REPORT_DATES = table_file_name("US-10010a", "財報發布日") + ".json.gz"
CORE_FILES = {"date_index.json": b'["20240102", "20240103"]',
              "list.json": b'{"BU1-close": ["c"]}',
              "info.json": b'{"version": 1}'}

TW_STOCK_TITLES = ["股票代號", "股票名稱", "日期", "交易所", "粗產業", "次日漲停價", "次日跌停價", "次日開盤參考價",
                   "融資餘額(千元)", "融券餘額(張)", "當日禁止當沖標的", "可先買後賣當沖標的", "可先賣後買當沖標的"]
TW_STOCK_ROWS = [["2330", "台積電", "20240105", "TSE", "半導體", "643.5", "526.5", "585", "1000", "200",
                  "N", "Y", "Y"]]

# market -> (websocket market, REST path of the market, k-bar topic, symbol, tick message, order-book message,
#            k-bar of the REST list)
SAMPLES = {
    "TWStock": ("tw_stock", "/tw-stock-rest", "/api/stock/mk/", "2330",
                {"exchange": "TWSE", "symbol": "2330", "match": "585.0,3,12000,580,09:01:02.123456",
                 "dayHighLow": "590.0,578.5", "raiseFallRemarks": "0", "statusRemarks": 0},
                {"time": "09:01:02.123456", "tradingSession": "0",
                 "depthBuy": "585,10,584.5,20,584,30,583.5,40,583,50",
                 "depthSell": "585.5,11,586,21,586.5,31,587,41,587.5,51", "raiseFallRemarks": 0},
                {"open": "580", "high": "590", "low": "578.5", "close": "585", "volume": "12000",
                 "avgPrice": "584.2", "daySum": "7010400", "date": "20240105", "hhmm": "0901"}),
    "TWFuture": ("tw_future", "/tw-future-rest", "/api/stock/lastTradeOhlc/F/", "TXFA6",
                 {"exchange": "TAIFEX", "symbol": "TXFA6", "match": "17500,2,3000,17450,08:45:00.000000",
                  "dayHighLow": "17520,17400"},
                 {"symbol": "TXFA6", "time": "08:45:00.000000",
                  "depthBuy": "17500,5,17499,6,17498,7,17497,8,17496,9",
                  "depthSell": "17501,1,17502,2,17503,3,17504,4,17505,5"},
                 {"symbol": "TXFA6", "open": "17450", "high": "17520", "low": "17400", "close": "17500",
                  "volume": "3000", "avgPrice": "17480", "date": "20240105", "hhmm": "0846"}),
    "USStock": ("us_stock", "/us-stock-rest", "/api/stock/lastTradeOhlc/F/", "AAPL",
                {"symbol": "AAPL", "open": "190.1", "high": "191", "low": "189.5", "close": "190.7",
                 "size": "100", "volume": "5000", "timestamp": "1700000000123456"},
                {"symbol": "AAPL", "bidPrice": "190.5", "bidSize": "300", "askPrice": "190.6", "askSize": "200",
                 "timestamp": "1700000000123456"},
                {"symbol": "AAPL", "open": "190.1", "high": "191", "low": "189.5", "close": "190.7",
                 "volume": "5000", "avgPrice": "190.4", "date": "20231114", "hhmm": "2213"}),
}


def sub_id(kind, market, symbol, version="v0"):
    """The streaming client's id of a subscription, e.g. qtTickv0.TWStock.2330."""
    return "%s%s.%s.%s" % (kind, version, market, symbol)


class QuoteServices:
    """`max_topic` and `level_values` (keys of a level's configuration) change
    what config.enc gives the session object of level LEVEL."""

    def __init__(self, folder, max_topic=MAX_TOPIC, level_values=None):
        self.folder = str(folder)
        self.max_topic = max_topic
        self.level_values = dict(level_values or {})
        self.https = FakeServer(tls=True)
        self.ws = WsFake(tls=True, token=TOKEN)
        self.kit = mirror_kit(os.path.join(self.folder, "kit"))
        self.rest = {market: self.https.url + "/" + LEVEL + sample[1] for market, sample in SAMPLES.items()}
        self._route()
        self.write_config()

    def _route(self):
        fake = self.https
        fake.route("POST", SIM_AUTH, json={"token": "rank-token"})
        fake.route("POST", SIM_LOGIN, json={"ranking": LEVEL})
        fake.route("POST", TOKEN_PATH, json={"token": TOKEN})
        for name, body in CORE_FILES.items():
            fake.route("HEAD", "/pkg/tw/" + name, body=body,
                       headers={"Last-Modified": "Tue, 02 Jan 2024 00:00:00 GMT"})
            fake.route("GET", "/pkg/tw/" + name, body=body)
        # the US catalogue reads its report dates when the session object builds it
        us_dates = encode_table(pd.DataFrame({"AAPL": ["20240501"]}, index=["2024-03-31"]))
        fake.route("HEAD", "/pkg/us/" + US_REPORT_DATES, body=us_dates,
                   headers={"Last-Modified": "Tue, 02 Jan 2024 00:00:00 GMT"})
        fake.route("GET", "/pkg/us/" + US_REPORT_DATES, body=us_dates)
        prefix = "/" + LEVEL
        fake.route("GET", prefix + "/tw-stock-rest/api/data/BU1-10039b",
                   json={"Title": TW_STOCK_TITLES, "Data": TW_STOCK_ROWS})
        fake.route("POST", prefix + "/tw-stock-rest/api/permission/list", json=PERMISSIONS)
        for market, (ws_market, rest, kbar_topic, symbol, tick, book, kbar) in SAMPLES.items():
            fake.route("GET", prefix + rest + kbar_topic + symbol, json=[kbar])
            self.ws.script[sub_id("qtTick", market, symbol)] = [
                {"type": "data", "id": sub_id("qtTick", market, symbol), "data": tick}]
            self.ws.script[sub_id("qtBidAsk", market, symbol)] = [
                {"type": "data", "id": sub_id("qtBidAsk", market, symbol), "data": book}]

    def write_config(self):
        config = base_config(self.https.url)
        values = config[LEVEL]
        for market, (ws_market, rest, *_rest) in SAMPLES.items():
            key = {"TWStock": "tw_stock", "TWFuture": "tw_future", "USStock": "us_stock"}[market]
            values["__%s_ws_url" % key] = self.ws.url(ws_market)
            values["__%s_rest_url" % key] = self.rest[market]
        values["max_topic"] = self.max_topic
        values["dorv"] = self.https.url + "/pkg/tw/"
        values["dorvus"] = self.https.url + "/pkg/us/"
        values.update(self.level_values)
        write_config_enc(os.path.join(self.kit, "tarsel", "config.enc"), config)
        self.settings = write_settings(self.folder, {"config_key": TEST_CONFIG_KEY.decode("ascii"),
                                                      "encryption_key": TEST_KEY.decode("ascii")})

    def environ(self):
        """Variables a run of the kit copy needs: its settings, trust of the
        test CA for HTTPS and websocket, and a log folder of its own."""
        return {"TARSEL_SETTINGS": self.settings, "REQUESTS_CA_BUNDLE": self.https.ca_file,
                "WEBSOCKET_CLIENT_CA_BUNDLE": self.ws.ca_file, "TARSEL_MD_LOG_DIR": self.folder}

    def close(self):
        self.ws.close()
        self.https.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
