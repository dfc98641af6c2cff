"""Loopback single-sign-on service and contracts table of the second quote
service, scripted on the HTTP(S) fake of testing/httpfake.py.

    sso = SignOnService(fake, prefix="/sso")        # POST /sso/auth, /sso/api/getCustomerChannels
    sso.url                                         # the base URL for config.enc
    sso.add_channel("ch-1", port, load=5)           # ip 127.0.0.1
    sso.key_case = "lower"                          # "Result"/"Channels" or "result"/"channels"
    sso.loads_as = "text"                           # "int", "text" or "missing"
    sso.ports_as = "text"                           # "int" or "text"
    sso.issue_token = lambda: "tok"                 # the token each sign-on gives (default bv-token-<n>)
    sso.expire_tokens()                             # tokens given so far are refused
    sso.tokens_work = False                         # every token is refused
    sso.refuse = "http401" | "http403" | "result"   # how a refused token is answered (default http401)
    sso.delay_next_channel_list(0.3)                # the next channel list is answered that late
    sso.delay_next_auth(0.3)                        # the next token request likewise
    sso.auth_requests(), sso.channel_requests()
    level_entry(sso.url)                            # a level's sign-on settings for config.enc

    contracts = ContractsTable(fake, prefix="/rest", token="kiv-token")
    contracts.rows = [{...column: value...}]; contracts.status = 500

Every request is checked: /auth wants the app id and secret, the channel
request a bearer token given by /auth and the configured customer id.
"""
import itertools
import threading

from .httpfake import Response

UID = "u001"
CUSTOMER_ID = "C001"
SSO_PASSWORD = "bv-pass"

CONTRACT_COLUMNS = ["股票代號", "股票名稱", "日期", "交易所", "粗產業", "次日漲停價", "次日跌停價",
                    "次日開盤參考價", "融資餘額(千元)", "融券餘額(張)", "當日禁止當沖標的",
                    "可先買後賣當沖標的", "可先賣後買當沖標的"]


def level_entry(sso_url, **overrides):
    """A level's sign-on settings in config.enc for the service at `sso_url`
    (values None are left out)."""
    entry = {"_bv_sso_url": sso_url, "_bv_sso_appid": "bv-app", "_bv_sso_appsecret": "bv-app-secret",
             "_bv_sso_customer_id": CUSTOMER_ID, "_bv_sso_password": SSO_PASSWORD}
    entry.update(overrides)
    return {k: v for k, v in entry.items() if v is not None}


class SignOnService:
    def __init__(self, fake, prefix="/sso", app_id="bv-app", app_secret="bv-app-secret", customer_id=CUSTOMER_ID):
        self.fake = fake
        self.prefix = prefix
        self.url = fake.url + prefix
        self.app_id = app_id
        self.app_secret = app_secret
        self.customer_id = customer_id
        self.key_case = "upper"
        self.loads_as = "int"
        self.ports_as = "int"
        self.refuse = "http401"
        self.tokens_work = True         # False: every token is refused, even a new one
        self.channels = []
        self._valid = set()
        self._counter = itertools.count(1)
        self._lock = threading.Lock()
        fake.route("POST", prefix + "/auth", handler=self._auth)
        fake.route("POST", prefix + "/api/getCustomerChannels", handler=self._channels)

    def issue_token(self):
        return "bv-token-%d" % next(self._counter)

    def add_channel(self, channel_id, port, load=0, ip="127.0.0.1", max_amount=100):
        self.channels.append({"channel_id": channel_id, "ip": ip, "port": port, "online_amount": load,
                              "max_amount": max_amount})

    def delay_next_channel_list(self, seconds):
        self._delay_next("/api/getCustomerChannels", self._channels, seconds)

    def delay_next_auth(self, seconds):
        self._delay_next("/auth", self._auth, seconds)

    def _delay_next(self, path, handler, seconds):
        path = self.prefix + path

        def delayed(req):
            self.fake.route("POST", path, handler=handler)
            resp = handler(req)
            resp.delay = seconds
            return resp
        self.fake.route("POST", path, handler=delayed)

    def expire_tokens(self):
        with self._lock:
            self._valid.clear()

    def auth_requests(self):
        return self.fake.find("POST", self.prefix + "/auth")

    def channel_requests(self):
        return self.fake.find("POST", self.prefix + "/api/getCustomerChannels")

    def _auth(self, req):
        body = req.json()
        if body.get("appId") != self.app_id or body.get("appSecret") != self.app_secret:
            return Response(401, json={"message": "bad application credentials"})
        token = self.issue_token()
        with self._lock:
            self._valid.add(token)
        return Response(200, json={"token": token})

    def _keys(self):
        if self.key_case == "lower":
            return "result", "resultCode", "resultMessage", "channels"
        return "Result", "ResultCode", "ResultMessage", "Channels"

    def _channels(self, req):
        result, code, message, channels = self._keys()
        auth = req.headers.get("Authorization", "")
        with self._lock:
            valid = self.tokens_work and auth.startswith("Bearer ") and auth[len("Bearer "):] in self._valid
        if not valid:
            if self.refuse == "http401":
                return Response(401, json={"message": "token expired"})
            if self.refuse == "http403":
                return Response(403, json={"message": "token refused"})
            return Response(200, json={result: False, code: "T01", message: "invalid token"})
        if req.json().get("customer_id") != self.customer_id:
            return Response(200, json={result: "false", code: "C01", message: "unknown customer"})
        records = []
        for ch in self.channels:
            rec = dict(ch)
            if self.loads_as == "text":
                rec["online_amount"] = str(rec["online_amount"])
            elif self.loads_as == "missing":
                rec.pop("online_amount")
            if self.ports_as == "text":
                rec["port"] = str(rec["port"])
            records.append(rec)
        return Response(200, json={result: True if self.key_case == "upper" else "true", channels: records})


class ContractsTable:
    TABLE_PATH = "/api/data/BU1-10039b"

    def __init__(self, fake, prefix="/rest", token="kiv-token"):
        self.fake = fake
        self.prefix = prefix
        self.base = fake.url + prefix
        self.token = token
        self.status = 200
        self.rows = []
        self.reply = None       # a whole reply object instead of {"Title", "Data"}
        fake.route("GET", prefix + self.TABLE_PATH, handler=self._answer)

    def requests(self):
        return self.fake.find("GET", self.prefix + self.TABLE_PATH)

    def _answer(self, req):
        if req.headers.get("Authorization") != "Bearer " + self.token:
            return Response(401, json={"message": "no token"})
        if self.status != 200:
            return Response(self.status, json={"message": "unavailable"})
        if self.reply is not None:
            return Response(200, json=self.reply)
        data = [[row.get(col) for col in CONTRACT_COLUMNS] for row in self.rows]
        return Response(200, json={"Title": CONTRACT_COLUMNS, "Data": data})


class SessionStandIn:
    """What the module uses of the session object: uid, level, max_topic,
    token and get_url (the Taiwan stock REST base)."""

    def __init__(self, uid=UID, level="A", max_topic=20, token="kiv-token", rest_base=""):
        self.uid = uid
        self.level = level
        self.max_topic = max_topic
        self.token = token
        self._rest_base = rest_base

    def get_url(self, url_type):
        if url_type == "tw_stock_rest":
            return self._rest_base
        raise ValueError("Unknown URL type: " + url_type)
