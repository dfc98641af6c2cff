# cython: language_level=3, binding=True, annotation_typing=False
# Taiwan stock quotes from the second quote service.
#
#     api = BrenvikQuoteAPI(auth)            # auth: the session object of tarsel.url
#     api.set_cb_marketdata(on_data); api.set_cb_event(on_event)
#     if api.connect():
#         api.subscribe("TSE", "2330")
#     api.stop()
#
# `BVAuth` signs on to the service's single-sign-on service with the account
# level's settings from config.enc, fetches the customer's channels and hands
# them out least-loaded first.  `BVQuote` logs the service's client on with an
# AES-encrypted login password, trying the channels in turn, and subscribes
# within the per-exchange symbol rules and the account's subscription limit.
# `stop()` ends a connect in progress: no logon starts once it has begun, a
# sign-on or channel request under way is ended, and the connect returns
# False.  The module keeps that state itself; of the client package it uses
# only the members that the package's interface names.
"""Taiwan stock quotes of the second quote service: start with `BrenvikQuoteAPI(auth)`, then its connect, subscribe."""

import string
import sys
import os
import platform
import base64
import datetime
import fnmatch
import threading
import time
import requests
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
from cryptography.hazmat.primitives import padding
from .brenvik.bv_quotedata import BVMarketData, BVDataType
from .brenvik.bv_client import BVMarketDataClient, DEFAULT_QUEUE_SIZE, Event
from .brenvik.bv_logger import write_log, LoggingType
from .brenvik.bv_status import BVEventCode, BVRespondCode
from .brenvik.bv_subscription_rule import subscription_rules

import math as _math

include "argtypes.pxi"
include "settings.pxi"
include "boundedhttp.pxi"
include "configenc.pxi"
include "envreport.pxi"
include "safetext.pxi"

if DEFAULT_QUEUE_SIZE is not None and type(DEFAULT_QUEUE_SIZE) is not int:
    raise TypeError("Expected %s, got %.200s" % ("int", type(DEFAULT_QUEUE_SIZE).__name__))

bv_quote_version = "1.0.0.2"
NO_RETRY_LOGIN_CODES = frozenset(("8107", "8105", "8003"))
_DEFAULT_RULE = {"mode": "whitelist", "whitelist": ["*"]}
_STOPPED = object()     # what a client call gives when a stop came first (BVQuote.__in_round)
# AES-256 key shared with the service that checks login passwords (64 hex
# digits); a deployment setting, never part of the source
_ENCRYPT_KEY_HEX = _kit_setting("bv_login_key_hex")
_FIELDS = ("uid", "customer_id", "level", "date", "app_id", "app_secret")
BASE62_ALPHABET = string.digits + string.ascii_uppercase + string.ascii_lowercase
BASE = len(BASE62_ALPHABET)

# every request ends within 10 s as a whole and reads at most a capped reply;
# none follows a redirect (each carries a secret or a bearer token)
_HTTP_TIMEOUT_S = 10.0
_SSO_REPLY_MAX_BYTES = 1 << 20


# ---------------------------------------------------------------------------
# argument and result checks

def _need_str(name, value, none_ok=False):
    if type(value) is str or (none_ok and value is None):
        return value
    raise _arg_type_error(name, "str", value)


def _result(value, tp):
    if value is None or type(value) is tp:
        return value
    raise TypeError("Expected %s, got %.200s" % (tp.__name__, type(value).__name__))


def _check_quote_args(dll_path, max_queue_size, locale, uid, level, api_prefix_id):
    # the typed parameters of BVQuote and BrenvikQuoteAPI, in BVQuote's order
    _need_str("dll_path", dll_path, True)
    if type(max_queue_size) is not int:
        raise _arg_type_error("max_queue_size", "int", max_queue_size)
    _need_str("locale", locale)
    _need_str("uid", uid, True)
    _need_str("level", level, True)
    _need_str("api_prefix_id", api_prefix_id)


def _as_seconds(value):
    # a real number (an int is taken as its float); texts are refused.  An
    # endless wait is the longest one the thread library can make.
    if isinstance(value, (str, bytes, bytearray)):
        raise TypeError("must be real number, not %s" % type(value).__name__)
    seconds = float(value)
    if seconds != seconds:
        raise ValueError("a time-out cannot be NaN")
    return min(seconds, threading.TIMEOUT_MAX)


def _tls_verify(use_ssl_verify):
    """The `verify` of a request: off only for the object False; a CA bundle path is kept."""
    if use_ssl_verify is False:
        return False
    if isinstance(use_ssl_verify, str) and use_ssl_verify:
        return use_ssl_verify
    return True


# ---------------------------------------------------------------------------
# identifiers and codecs

def encode_base62(num: int) -> str:
    if type(num) is not int:
        raise _arg_type_error("num", "int", num)
    if num == 0:
        return BASE62_ALPHABET[0]
    digits = []
    while num > 0:
        num, rem = divmod(num, BASE)
        digits.append(BASE62_ALPHABET[rem])
    return "".join(reversed(digits))


def generate_unique_id() -> str:
    return encode_base62(time.time_ns())


def encode(uid: str, customer_id: str, level: str, date: str, app_id: str,
           app_secret: str) -> str:
    for name, value in (("uid", uid), ("customer_id", customer_id), ("level", level), ("date", date),
                        ("app_id", app_id), ("app_secret", app_secret)):
        _need_str(name, value)
    plain = "|".join((uid, customer_id, level, date, app_id, app_secret))
    return base64.b64encode(plain.encode("utf-8")).decode("ascii")


def decode_payload(token: str) -> dict:
    _need_str("token", token)
    text = base64.b64decode(token).decode("utf-8")
    return dict(zip(_FIELDS, text.split("|")))


def _fetch_tw_stock_contracts(auth, use_ssl_verify: bool = True) -> dict:
    table_id = "BU1-10039b"
    url = auth.get_url(url_type="tw_stock_rest") + "/api/data/" + table_id
    token = auth.token
    contracts = {}
    try:
        headers = {"Content-Type": "application/json", "Authorization": _bearer_value(token)}
        resp = _http_request("GET", url, _HTTP_TIMEOUT_S, headers=headers, verify=_tls_verify(use_ssl_verify))
        if resp.status_code != 200:
            write_log(LoggingType.ERROR, "get_tw_stock_contracts failed: HTTP " + str(resp.status_code))
            return contracts
        data = resp.json()
    except Exception as e:
        write_log(LoggingType.ERROR, "get_tw_stock_contracts exception: " + _log_text(str(e), (token,)))
        return contracts
    if not data or "Title" not in data or "Data" not in data:
        return contracts
    columns = data["Title"]
    for row in data["Data"]:
        try:
            cells = dict(zip(columns, row))
            code = cells.get("股票代號")
            if not code:
                continue
            no_day_trade = cells.get("當日禁止當沖標的") == "Y"
            buy_first = cells.get("可先買後賣當沖標的") == "Y"
            sell_first = cells.get("可先賣後買當沖標的") == "Y"
            if no_day_trade:
                day_trade = "No"
            elif buy_first and sell_first:
                day_trade = "Yes"
            elif buy_first:
                day_trade = "OnlyBuy"
            elif sell_first:
                day_trade = "OnlySell"
            else:
                day_trade = "No"
            record = {
                "symbol": code,
                "name": cells.get("股票名稱"),
                "update_date": cells.get("日期"),
                "exchange": cells.get("交易所"),
                "category": cells.get("粗產業"),
                "limit_up": _cell_float(cells.get("次日漲停價")),
                "limit_down": _cell_float(cells.get("次日跌停價")),
                "reference": _cell_float(cells.get("次日開盤參考價")),
                "margin_trading_balance": _cell_float(cells.get("融資餘額(千元)")),
                "short_selling_balance": _cell_float(cells.get("融券餘額(張)")),
                "day_trade": day_trade,
            }
            contracts[code] = record
        except Exception as e:
            write_log(LoggingType.ERROR, "get_tw_stock_contracts parse error: " + _log_value(e))
    return contracts


def _cell_float(value):
    return float(value) if value else 0.0


def make_sso_password(customer_id: str, login_id: str, password: str, date: str = None) -> str:
    """Return base64(IV[16] + AES-256-CBC(customer_id|login_id|YYYYMMDD|password)).

    date: 'YYYYMMDD' string, defaults to today. A fresh random IV is used on each
    call, so the output differs every time even for the same inputs.
    """
    _need_str("customer_id", customer_id)
    _need_str("login_id", login_id)
    _need_str("password", password)
    _need_str("date", date, True)
    if date is None:
        date = datetime.datetime.now().strftime("%Y%m%d")
    plaintext = (customer_id + "|" + login_id + "|" + date + "|" + password).encode("utf-8")
    key_hex = _ENCRYPT_KEY_HEX
    if not isinstance(key_hex, str) or not key_hex:
        raise _kit_missing_setting("bv_login_key_hex", "the login encryption key")
    key = bytes.fromhex(key_hex)
    if len(key) != 32:
        raise ValueError("the login encryption key must be 64 hexadecimal digits (256 bits)")
    iv = os.urandom(16)
    padder = padding.PKCS7(128).padder()
    padded = padder.update(plaintext) + padder.finalize()
    encryptor = Cipher(algorithms.AES(key), modes.CBC(iv)).encryptor()
    ciphertext = encryptor.update(padded) + encryptor.finalize()
    return base64.b64encode(iv + ciphertext).decode("ascii")


# ---------------------------------------------------------------------------
# channel list helpers

def _load_order(raw_load):
    """Sort key of a channel's load: numbers and numeric texts by value; a
    missing, empty or non-numeric load after every numeric one."""
    value = None
    if type(raw_load) is bool or raw_load is None:
        value = None
    elif isinstance(raw_load, (int, float)):
        try:
            value = float(raw_load)
        except OverflowError:
            value = None
    elif isinstance(raw_load, str):
        try:
            value = float(raw_load.strip())
        except ValueError:
            value = None
    if value is None or not _math.isfinite(value):
        return (1, 0.0)
    return (0, value)


def _request_channels(url, headers, customer_id, verify, secrets):
    """One getCustomerChannels request: ("ok" | "refused" | "failed", channel list)."""
    try:
        resp = _http_request("POST", url, _HTTP_TIMEOUT_S, limit=_SSO_REPLY_MAX_BYTES,
                             json={"customer_id": customer_id}, headers=headers, verify=verify)
        if resp.status_code == 200:
            data = resp.json()
            if not isinstance(data, dict):
                raise ValueError("reply is not a JSON object")
            result = data["Result"] if "Result" in data else data.get("result")
            if str(result).lower() == "false":
                code = data["ResultCode"] if "ResultCode" in data else data.get("resultCode")
                message = data["ResultMessage"] if "ResultMessage" in data else data.get("resultMessage")
                write_log(LoggingType.ERROR, "Brenvik getCustomerChannels rejected: "
                          + _log_text(str(code) + " " + str(message), secrets))
                return "refused", []
            channels = data.get("Channels") or data.get("channels") or []
            write_log(LoggingType.INFO, "Brenvik getCustomerChannels: " + str(len(channels)) + " channel(s)",
                      show_console=False)
            return "ok", _result(channels, list)
        write_log(LoggingType.ERROR, "Brenvik getCustomerChannels failed: HTTP " + str(resp.status_code) + " "
                  + _log_text(resp.text, secrets, 200))
        return ("refused" if resp.status_code in (401, 403) else "failed"), []
    except HTTPEndedError:
        return "failed", []             # ended by stop(): no failure of the service
    except Exception as e:
        write_log(LoggingType.ERROR, "Brenvik getCustomerChannels exception: " + _log_text(str(e), secrets))
        return "failed", []


def _config_path():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "../config.enc")


# ---------------------------------------------------------------------------

class BVAuth:
    def __init__(self, auth, level: str = None, uid: str = None, use_ssl_verify: bool = True):
        _need_str("level", level, True)
        _need_str("uid", uid, True)
        self._auth = auth
        self._use_ssl_verify = _tls_verify(use_ssl_verify)
        if use_ssl_verify is False:
            write_log(LoggingType.WARNING, "[BVQuote] TLS certificate verification is switched off "
                      "(use_ssl_verify=False): sign-on and contract requests accept any server")
        self._sso_config = self._get_bv_sso_config(level)
        self._uid = uid
        self._password = self._sso_config.get("password")
        self._validate_credentials()
        base = self._sso_config.get("url") or getattr(auth, "_bv_sso_url", None) or ""
        self._bv_base_url = base.rstrip("/")
        self.__token = None
        self._channels = []
        self._chan_idx = 0
        self._chan_lock = threading.Lock()
        self._sso = self.__decode_sso()
        _register_secret(self.__password_secret(), self.__app_secret())

    def _validate_credentials(self):
        missing = []
        if not self._uid:
            missing.append("uid")
        if not self._password:
            missing.append("password")
        if not missing:
            return None
        msg = ("[BVQuote] auth error: missing " + "/".join(missing)
               + ". Pass uid=... when creating BrenvikQuoteAPI/BVQuote, or provide auth.uid.")
        write_log(LoggingType.ERROR, msg)
        raise ValueError(msg)

    @staticmethod
    def _get_bv_sso_config(level: str) -> dict:
        _need_str("level", level)
        key = _kit_required_setting("config_key", "the key of config.enc")
        config = _read_config_enc(_config_path(), key)     # a dictionary, or it raises naming the file
        if level not in config:
            available = ", ".join(repr(k) for k in config)
            msg = ("[BVQuote] config error: level " + repr(level) + " not found. Available levels: " + available)
            write_log(LoggingType.ERROR, msg)
            raise KeyError(msg)
        values = config[level]
        sso = {
            "url": values.get("_bv_sso_url"),
            "app_id": values.get("_bv_sso_appid"),
            "app_secret": values.get("_bv_sso_appsecret"),
            "customer_id": values.get("_bv_sso_customer_id"),
            "password": values.get("_bv_sso_password"),
        }
        missing = [name for name, value in sso.items() if not value]
        if missing:
            msg = ("[BVQuote] config error: level " + repr(level) + " missing/empty SSO field(s): "
                   + ", ".join(missing))
            write_log(LoggingType.ERROR, msg)
            raise KeyError(msg)
        return sso

    def __decode_sso(self) -> dict:
        payload = getattr(self._auth, "_bv_sso_payload", None)
        if not payload:
            return {}
        try:
            return _result(decode_payload(payload), dict)
        except Exception as e:
            write_log(LoggingType.ERROR, "Brenvik sso payload decode failed: " + str(e), show_console=False)
            return {}

    def __bv_headers(self) -> dict:
        headers = {"Content-Type": "application/json"}
        headers["Authorization"] = _bearer_value(self.__token)
        return headers

    def __app_secret(self):
        return (self._sso_config.get("app_secret") or self._sso.get("app_secret")
                or getattr(self._auth, "_bv_sso_appsecret", None) or None)

    def __auth(self) -> str:
        app_id = (self._sso_config.get("app_id") or self._sso.get("app_id")
                  or getattr(self._auth, "_bv_sso_appid", None) or None)
        app_secret = self.__app_secret()
        if not self._bv_base_url.lower().startswith("https://"):
            # the application secret and the token never travel in the clear
            write_log(LoggingType.ERROR, "Brenvik auth refused: the sign-on address is not https: "
                      + repr(self._bv_base_url[:80]), show_console=False)
            return None
        url = self._bv_base_url + "/auth"
        try:
            resp = _http_request("POST", url, _HTTP_TIMEOUT_S, limit=_SSO_REPLY_MAX_BYTES,
                                 json={"appId": app_id, "appSecret": app_secret}, verify=self._use_ssl_verify)
            if resp.status_code == 200:
                token = resp.json().get("token")
                if isinstance(token, str):
                    _bearer_value(token)        # a token that cannot be sent is not kept; one that can, registered
                self.__token = token
                write_log(LoggingType.INFO, "Brenvik auth succeeded", show_console=False)
                return _result(self.__token, str)
            write_log(LoggingType.ERROR, "Brenvik auth failed: HTTP " + str(resp.status_code) + " "
                      + _log_text(resp.text, (app_secret, self.__password_secret()), 200), show_console=False)
            return None
        except HTTPEndedError:
            return None                 # ended by stop(): no failure of the service
        except Exception as e:
            write_log(LoggingType.ERROR, "Brenvik auth exception: " + _log_text(str(e), (app_secret,)),
                      show_console=False)
            return None

    def __password_secret(self):
        return self._password if isinstance(self._password, str) else None

    def get_customer_channels(self, customer_id: str = None) -> list:
        """POST {base}/api/getCustomerChannels for the available channels of a customer.

        customer_id defaults to the auth object's bv_sso_customer_id. Calls __auth()
        automatically if no token is held yet. Returns the raw channel dict list
        (channel_id / ip / port / online_amount / max_amount), or [] on failure.
        """
        _need_str("customer_id", customer_id, True)
        if customer_id is None:
            customer_id = (self._sso_config.get("customer_id") or self._sso.get("customer_id")
                           or getattr(self._auth, "bv_sso_customer_id", None))
            _result(customer_id, str)
        fresh = False
        if not self.__token:
            if not self.__auth():
                return []
            fresh = True
        url = self._bv_base_url + "/api/getCustomerChannels"
        outcome, channels = _request_channels(url, self.__bv_headers(), customer_id, self._use_ssl_verify,
                                              self.__secrets())
        if outcome == "refused" and not fresh:
            # the held token may have expired: ask for a new one, once per call
            write_log(LoggingType.INFO, "Brenvik channel request refused; requesting a new token",
                      show_console=False)
            if self.__auth():
                outcome, channels = _request_channels(url, self.__bv_headers(), customer_id,
                                                      self._use_ssl_verify, self.__secrets())
        return channels

    def __secrets(self):
        token = self.__token if isinstance(self.__token, str) else None
        return (token, self.__app_secret(), self.__password_secret())

    def _fetch_sorted_channels(self, customer_id: str = None) -> list:
        """auth + getCustomerChannels -> normalized list sorted least-loaded first.

        Each entry: {channel_id, ip, port, online_amount, max_amount}. Pure: does
        NOT mutate self._channels. Returns [] on failure.
        """
        _need_str("customer_id", customer_id, True)
        raw = self.get_customer_channels(customer_id)
        pairs = []
        for item in raw:
            pairs.append((_load_order(item.get("online_amount")), {
                "channel_id": item.get("channel_id"),
                "ip": item.get("ip"),
                "port": item.get("port"),
                "online_amount": item.get("online_amount") or 0,
                "max_amount": item.get("max_amount") or 0,
            }))
        pairs.sort(key=lambda pair: pair[0])
        return [record for _order, record in pairs]

    def build_channel_list(self, customer_id: str = None) -> list:
        _need_str("customer_id", customer_id, True)
        fetched = self._fetch_sorted_channels(customer_id)
        with self._chan_lock:
            self._channels = fetched
            self._chan_idx = 0
            return list(self._channels)

    def next_channel(self) -> dict:
        with self._chan_lock:
            if self._chan_idx < len(self._channels):
                ch = self._channels[self._chan_idx]
                self._chan_idx += 1
                return _result(ch, dict)
        fetched = self._fetch_sorted_channels()
        with self._chan_lock:
            if fetched:
                self._channels = fetched
            self._chan_idx = 0
            if not self._channels:
                return None
            ch = self._channels[0]
            self._chan_idx = 1
            return _result(ch, dict)

    def channel_count(self) -> int:
        with self._chan_lock:
            return len(self._channels)

    @property
    def channels(self) -> list:
        return _result(self._channels, list)

    @property
    def bv_token(self):
        return self.__token

    @property
    def uid(self) -> str:
        return _result(self._uid, str)

    @property
    def password(self) -> str:
        return _result(make_sso_password(self._sso_config.get("customer_id"), self._uid, self._password), str)


# ---------------------------------------------------------------------------

def _is_host_text(ip):
    """A channel address as a host name or an IPv4/IPv6 address may be written:
    ASCII letters, digits, '.', '-', ':' and '_', at most 253 characters."""
    return (type(ip) is str and 0 < len(ip) <= 253
            and all((c.isascii() and c.isalnum()) or c in ".-:_" for c in ip))


class BVQuote:
    """The second quote service's session behind BrenvikQuoteAPI (its attribute `BVQuote`):
    sign-on, channel logon, subscriptions within the exchange rules and the limit, contracts."""
    version = bv_quote_version
    BVMarketData = BVMarketData
    Event = Event
    BVDataType = BVDataType

    def __init__(self, dll_path: str = None, max_queue_size: int = DEFAULT_QUEUE_SIZE, locale: str = "en",
                 auth=None, uid: str = None, level: str = None, use_ssl_verify: bool = True,
                 api_prefix_id: str = "", show_api_id_in_log: bool = False):
        _check_quote_args(dll_path, max_queue_size, locale, uid, level, api_prefix_id)

        self.api_id = api_prefix_id + generate_unique_id()
        self.show_api_id_in_log = show_api_id_in_log
        if dll_path is None:
            dll_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "brenvik", "BrenvikCAPI_64.dll")
        self.version = bv_quote_version
        self.__need_download_contracts = False
        self.__logon_sent = False
        if uid is None:
            uid = _result(getattr(auth, "uid", None), str)
        if level is None:
            level = _result(getattr(auth, "level", None), str)
        self.__auth = auth
        self.__use_ssl_verify = use_ssl_verify
        disable_ssl_warning(use_ssl_verify)
        self.__stock_contracts = None
        self.__subscription_rules = subscription_rules
        self.__subscribe_limit = self.__resolve_subscribe_limit(auth)
        self.__bv_auth = BVAuth(auth, level=level, uid=uid, use_ssl_verify=use_ssl_verify)
        self.__bv_client = BVMarketDataClient(dll_path, api_id=self.api_id, version=bv_quote_version,
                                              max_queue_size=max_queue_size, locale=locale, auth=auth,
                                              show_api_id_in_log=show_api_id_in_log)
        build_date = self.__bv_client.get_build_date()
        if build_date:
            self.version = bv_quote_version + " (DLL build " + str(build_date) + ")"
        self.__connect_lock = threading.Lock()
        # the limit check and the subscribe run as one step
        self.__subscribe_lock = threading.Lock()
        # stop() against a connect in progress, kept here (the client package tells nothing of it): each
        # stop opens a new round at once, and a connect gives up once the round it began in is over.  A
        # connect readies the client and issues each logon only while its round lasts (__in_round); a
        # stop shuts the client down at once, which ends a logon under way, and once more after such a
        # call has returned, since it may have reached the client after the first shutdown.  So no logon
        # outlives a stop, and no connect logs on after one.  A connect that begins while a stop is
        # shutting the client down gives up too.  __call_lock is re-entrant: a callback that the client
        # runs on the caller's thread may call stop().  __round_lock guards the counts only.  The
        # sign-on and channel requests of a connect run under the ending of its round (__requests), which
        # a stop ends at once: a connect waiting for them returns then.
        self.__call_lock = threading.RLock()
        self.__round_lock = threading.Lock()
        self.__stop_round = 0
        self.__requests = _BHEnding()
        self.__stops_running = 0
        self.__calls_running = 0

    # ------------------------------------------------------------------ login
    def connect(self, logon_timeout: float = 10.0) -> bool:
        logon_timeout = _as_seconds(logon_timeout)
        with self.__connect_lock:
            client = self.__bv_client
            with self.__round_lock:
                round_ = self.__stop_round
                requests_ = self.__requests
            if self.__in_round(round_, client.ensure_worker) is _STOPPED:
                return self.__ended_by_stop()
            if client.is_connected():
                write_log(LoggingType.INFO, "Already connected to Brenvik", show_console=False)
                return True
            bv_auth = self.__bv_auth
            if bv_auth is None:
                client.notify_login_failed("No channel source available.",
                                           event_code=BVEventCode.LOGIN_NOT_ATTEMPTED,
                                           respond_code=BVRespondCode.BV_LOGIN_NO_AUTH_SOURCE)
                return False
            with _http_ended_by(requests_):
                ch = bv_auth.next_channel()
            if self.__stopped_since(round_):
                return self.__ended_by_stop()
            if ch is None:
                client.notify_login_failed("No channel available from server.",
                                           event_code=BVEventCode.LOGIN_NOT_ATTEMPTED,
                                           respond_code=BVRespondCode.BV_LOGIN_NO_CHANNEL)
                return False
            max_tries = max(bv_auth.channel_count(), 1)
            attempts = 0
            while ch is not None:
                if self.__stopped_since(round_):
                    return self.__ended_by_stop()
                attempts += 1
                self.__logon_sent = False
                logged_on = self.__try_login(ch, logon_timeout, round_)
                if self.__stopped_since(round_):
                    # stopped during the attempt: the stop's shutdown came after the logon was issued
                    # and ends it, confirmed or not
                    return self.__ended_by_stop()
                if logged_on:
                    return True
                # a channel skipped before its logon leaves the code of an
                # earlier attempt, which says nothing about this one
                native_code = client.get_logon_native_code()
                if self.__logon_sent and native_code in NO_RETRY_LOGIN_CODES:
                    client.notify_login_failed("Login failed with non-retryable Brenvik code " + str(native_code)
                                               + "; not trying remaining channel(s).",
                                               event_code=BVEventCode.LOGIN_EXHAUSTED,
                                               respond_code=BVRespondCode.BV_LOGIN_EXHAUSTED)
                    return False
                if attempts >= max_tries:
                    # no draw after the last attempt: the next pass starts with
                    # the channel that would come next, untried
                    break
                with _http_ended_by(requests_):
                    ch = bv_auth.next_channel()
            if self.__stopped_since(round_):
                return self.__ended_by_stop()
            client.notify_login_failed("Login failed on all " + str(attempts) + " channel(s) this pass; gave up.",
                                       event_code=BVEventCode.LOGIN_EXHAUSTED,
                                       respond_code=BVRespondCode.BV_LOGIN_EXHAUSTED)
            return False

    def __stopped_since(self, round_):
        with self.__round_lock:
            return self.__stop_round != round_

    def __in_round(self, round_, call, *args):
        # call(*args) on the client while round_ lasts and no stop is running; _STOPPED otherwise
        with self.__call_lock:
            with self.__round_lock:
                if self.__stops_running or self.__stop_round != round_:
                    return _STOPPED
                self.__calls_running += 1
            try:
                return call(*args)
            finally:
                with self.__round_lock:
                    self.__calls_running -= 1

    def __ended_by_stop(self):
        # stop() ran while connect() was under way: no logon, no report
        write_log(LoggingType.INFO, "Brenvik connect ended by stop()", show_console=False)
        return False

    def __try_login(self, ch: dict, logon_timeout: float = 10.0, round_=None) -> bool:
        if type(ch) is not dict:
            raise _arg_type_error("ch", "dict", ch)
        logon_timeout = _as_seconds(logon_timeout)
        raw_port = ch.get("port")
        try:
            port = int(raw_port)
            if not 0 < port < 65536:
                raise ValueError("port out of range")
        except (TypeError, ValueError, OverflowError):
            _print_masked("[BVQuote] skip channel " + _log_value(ch.get("channel_id")) + ": invalid port " + repr(raw_port))
            return False
        ip = ch.get("ip")
        if not _is_host_text(ip):
            # never let a missing or malformed address fall back to this machine (a resolver may cut
            # "127.0.0.1\x00..." at the zero byte)
            _print_masked("[BVQuote] skip channel " + _log_value(ch.get("channel_id")) + ": invalid ip " + repr(ip))
            return False
        channel_id = ch.get("channel_id")
        write_log(LoggingType.INFO, "Try to login Brenvik(channel: " + _log_value(channel_id) + ")")
        client = self.__bv_client
        client._current_channel = channel_id
        uid = self.__bv_auth.uid
        password = self.__bv_auth.password
        if not uid or not password:
            client.notify_login_failed("Missing Brenvik uid/password.",
                                       event_code=BVEventCode.LOGIN_NOT_ATTEMPTED,
                                       respond_code=BVRespondCode.BV_LOGIN_MISSING_CREDENTIALS)
            return False
        if round_ is None:
            with self.__round_lock:
                round_ = self.__stop_round
        self.__logon_sent = True
        issued = self.__in_round(round_, client.logon, ip, port, uid, password, self.__need_download_contracts)
        if not issued or issued is _STOPPED:
            return False
        if client.wait_logon(logon_timeout):
            return True
        if self.__stopped_since(round_):
            return False
        write_log(LoggingType.WARNING, "Brenvik login not confirmed on channel " + _log_value(channel_id) + " within "
                  + str(logon_timeout) + "s")
        return False

    def __resolve_subscribe_limit(self, auth) -> int:
        limit = int(auth.max_topic)
        write_log(LoggingType.INFO, "Brenvik subscribe limit = " + str(limit) + " (from config max_topic)",
                  show_console=False)
        return limit

    # ------------------------------------------------------------------ subscriptions
    def set_cb_marketdata(self, func):
        if not callable(func):
            raise TypeError("callback must be callable")
        self.__bv_client._on_cb_BVMarketData = func

    def set_cb_event(self, func):
        if not callable(func):
            raise TypeError("callback must be callable")
        self.__bv_client._on_cb_Event = func

    def subscribe(self, exchange: str, symbol: str) -> bool:
        _need_str("exchange", exchange)
        _need_str("symbol", symbol)
        if not self.__is_symbol_allowed(exchange, symbol):
            self.__bv_client._log_and_trigger_event(LoggingType.WARNING, BVEventCode.SUBSCRIBE_FAIL,
                                                    BVRespondCode.BV_SUBSCRIBE_REJECTED,
                                                    exchange=exchange, symbol=symbol)
            return False
        with self.__subscribe_lock:
            if not self.__within_subscribe_limit(exchange, symbol):
                return False
            return self.__bv_client.subscribe(exchange, symbol)

    def __is_symbol_allowed(self, exchange: str, symbol: str) -> bool:
        _need_str("exchange", exchange)
        _need_str("symbol", symbol)
        rule = self.__subscription_rules.get(exchange) if exchange else None
        if rule is None:
            rule = _DEFAULT_RULE
        mode = rule.get("mode")
        patterns = rule.get(mode, [])
        matched = any(fnmatch.fnmatch(symbol, pattern) for pattern in patterns)
        if mode == "whitelist":
            return matched
        if mode == "blacklist":
            return not matched
        return False

    def __within_subscribe_limit(self, exchange: str, symbol: str) -> bool:
        _need_str("exchange", exchange)
        _need_str("symbol", symbol)
        client = self.__bv_client
        if exchange + "." + symbol in client.get_subscriptions():
            return True
        used = client.get_subscriptions_count()
        if used >= self.__subscribe_limit:
            client._log_and_trigger_event(LoggingType.WARNING, BVEventCode.SUBSCRIBE_FAIL,
                                          BVRespondCode.BV_SUBSCRIBE_LIMITED,
                                          exchange=exchange, symbol=symbol, used=used, limit=self.__subscribe_limit)
            return False
        return True

    def unsubscribe(self, exchange: str, symbol: str) -> bool:
        _need_str("exchange", exchange)
        _need_str("symbol", symbol)
        return self.__bv_client.unsubscribe(exchange, symbol)

    def unsubscribeAll(self):
        self.__bv_client.unsubscribe_all()

    def get_subscriptions(self):
        return self.__bv_client.get_subscriptions()

    def get_subscriptions_count(self) -> int:
        return _result(self.__bv_client.get_subscriptions_count(), int)

    def get_record(self, exchange: str, symbol: str):
        _need_str("exchange", exchange)
        _need_str("symbol", symbol)
        return self.__bv_client.get_record(exchange, symbol)

    # ------------------------------------------------------------------ state
    def is_connected(self) -> bool:
        return self.__bv_client.is_connected()

    def stop(self):
        # a connect under way ends without logging on (see __call_lock); the client is shut down outside
        # the locks, so a callback it waits for may still call connect or stop
        with self.__round_lock:
            self.__stop_round += 1
            self.__stops_running += 1
            calling = self.__calls_running
            requests_, self.__requests = self.__requests, _BHEnding()
        try:
            requests_.end()                     # ends a sign-on or channel request under way at once
            self.__bv_client.shutdown()         # ends a logon under way at once
            if calling:
                with self.__call_lock:
                    pass                        # the call under way has returned
                self.__bv_client.shutdown()     # it may have reached the client after the first shutdown
        finally:
            with self.__round_lock:
                self.__stops_running -= 1

    def disconnect(self):
        self.__bv_client.disconnect()

    # ------------------------------------------------------------------ contracts
    def __get_tw_stock_contracts(self):
        if self.__stock_contracts is None:
            contracts = _fetch_tw_stock_contracts(self.__auth, self.__use_ssl_verify)
            if not contracts:
                # a failed or empty fetch is not kept: the next read asks again
                return contracts
            self.__stock_contracts = contracts
        return self.__stock_contracts

    @property
    def StockContracts(self) -> dict:
        return _result(self.__get_tw_stock_contracts(), dict)


# ---------------------------------------------------------------------------

class BrenvikQuoteAPI:
    """Taiwan stock quotes of the second quote service, on the session object of url.

    BrenvikQuoteAPI(auth, dll_path=None, max_queue_size=DEFAULT_QUEUE_SIZE, locale="en",
                    uid=None, level=None, use_ssl_verify=True, api_prefix_id="",
                    show_api_id_in_log=False)

    auth            a signed-on url.AutoRefresh: its uid, level and subscription limit are used.
    dll_path        the service's native client library (default: the one of the client package).
    max_queue_size  how many records may wait for the data callback.
    uid, level      given, they are used instead of the session object's (the service checks the
                    identity itself; the level picks the sign-on settings of config.enc).
    use_ssl_verify  False switches certificate verification of the sign-on service off.
    api_prefix_id, show_api_id_in_log
                    a text put before the generated id of this object, and whether log lines
                    carry it.

    Use: set_cb_marketdata and set_cb_event, connect(), subscribe(exchange, symbol), and stop()
    at the end (or use the object in a with block, which stops it).  TypeError for an argument of
    the wrong type; ValueError or KeyError when the sign-on settings of the level are missing.
    """
    version = bv_quote_version
    BVMarketData = BVMarketData
    Event = Event

    def __init__(self, auth=None, dll_path: str = None, max_queue_size: int = DEFAULT_QUEUE_SIZE,
                 locale: str = "en", uid: str = None, level: str = None, use_ssl_verify: bool = True,
                 api_prefix_id: str = "", show_api_id_in_log: bool = False):
        _check_quote_args(dll_path, max_queue_size, locale, uid, level, api_prefix_id)
        self.BVQuote = BVQuote(auth=auth, dll_path=dll_path, max_queue_size=max_queue_size, locale=locale,
                               uid=uid, level=level, use_ssl_verify=use_ssl_verify, api_prefix_id=api_prefix_id,
                               show_api_id_in_log=show_api_id_in_log)
        self.version = self.BVQuote.version
        is_conda, env_name = detect_conda_environment()
        is_jupyter = detect_jupyter_shell()
        platform_line = _envreport_platform_line()
        env_line = ("Conda: " + (env_name if env_name else "-") + " (" + ("yes" if is_conda else "no")
                    + ") | Jupyter: " + ("yes" if is_jupyter else "no"))
        write_log(LoggingType.INFO, "BrenvikQuoteAPI version: " + str(self.version))
        write_log(LoggingType.INFO, platform_line, show_console=False)
        write_log(LoggingType.INFO, env_line, show_console=False)

    def connect(self, logon_timeout: float = 10.0) -> bool:
        """Sign on to the service and log on to one of its channels, the least loaded first, trying
        the others in turn.  logon_timeout: the seconds each logon may take (a number).  Returns True
        once logged on (or when already connected), False when no channel took the logon or stop()
        ended the attempt; the event callback tells why."""
        return self.BVQuote.connect(_as_seconds(logon_timeout))

    def is_connected(self) -> bool:
        """True while logged on to a channel."""
        return self.BVQuote.is_connected()

    def set_cb_marketdata(self, func):
        """Register `func`, called with each BVMarketData record on the client's worker thread.
        TypeError unless it is callable.  Returns None."""
        self.BVQuote.set_cb_marketdata(func)

    def set_cb_event(self, func):
        """Register `func`, called with each Event (logon, disconnection, a subscription refused,
        ...) on the client's worker thread.  TypeError unless it is callable.  Returns None."""
        self.BVQuote.set_cb_event(func)

    def subscribe(self, exchange: str, symbol: str) -> bool:
        """Subscribe the quotes of `symbol` on `exchange` (texts, such as "TSE" and "2330").
        Returns True when subscribed (or already held); False, with an event, when the exchange's
        rules refuse the symbol or the subscription limit is reached."""
        _need_str("exchange", exchange)
        _need_str("symbol", symbol)
        return self.BVQuote.subscribe(exchange, symbol)

    def unsubscribe(self, exchange: str, symbol: str) -> bool:
        """Drop the subscription of `symbol` on `exchange`.  Returns the client's answer: True when
        it was dropped."""
        _need_str("exchange", exchange)
        _need_str("symbol", symbol)
        return self.BVQuote.unsubscribe(exchange, symbol)

    def unsubscribeAll(self):
        """Drop every subscription.  Returns None."""
        self.BVQuote.unsubscribeAll()

    def get_subscriptions(self) -> list[str]:
        """The subscriptions held, a list of texts "exchange.symbol"."""
        return _result(self.BVQuote.get_subscriptions(), list)

    def get_subscriptions_count(self) -> int:
        """How many subscriptions are held (an int)."""
        return _result(self.BVQuote.get_subscriptions_count(), int)

    def get_record(self, exchange: str, symbol: str):
        """The last BVMarketData record of `symbol` on `exchange`, or None before the first."""
        _need_str("exchange", exchange)
        _need_str("symbol", symbol)
        return self.BVQuote.get_record(exchange, symbol)

    @property
    def StockContracts(self) -> dict:
        """The Taiwan stock contracts, a dict keyed by symbol, fetched at the first read from the
        market-data service; a failed or empty fetch is made again at the next read."""
        return _result(self.BVQuote.StockContracts, dict)

    def stop(self):
        """Shut the client down: a connect under way returns False and nothing logs on afterwards.
        Returns None."""
        self.BVQuote.stop()

    def disconnect(self):
        """Log off the channel and close the connection; connect() may be called again.  Returns
        None."""
        self.BVQuote.disconnect()

    def __enter__(self):
        return self

    def __exit__(self, exc_type, exc_val, exc_tb):
        self.stop()
        return False
