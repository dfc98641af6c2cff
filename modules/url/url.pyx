# cython: language_level=3, binding=True
"""Session configuration, account level and bearer tokens.

`AutoRefresh(uid, pwd, simulation=True)` signs a user on: it reads the
encrypted configuration shipped beside this module, asks the ranking service
for the account level, picks the level's service URLs and subscription limit,
keeps a bearer token fresh through a `TokenManager`, and prepares the local data
packages and the two table catalogues.
"""

include "settings.pxi"
include "configenc.pxi"
include "boundedhttp.pxi"
include "safetext.pxi"

import time
import threading
import requests
import os

from requests.exceptions import Timeout, ConnectionError, RequestException
from json import JSONDecodeError

from .dorv.download import ensure_core_files
from .usdorv.kelvrow import get_dorvus_client
from .log._log import new_log

from cryptography.fernet import Fernet
import pickle
import urllib3

from urllib.parse import urlsplit as _urlsplit, urlunsplit as _urlunsplit

urllib3.disable_warnings(urllib3.exceptions.InsecureRequestWarning)

Login_logger = new_log("Login", show_console=True, pwd=_kit_setting("protected_log_password"))


# A body that does not decode is one error case whichever JSON library the HTTP
# client decodes with: its own error class and the standard library's.
_JSON_ERRORS = tuple({JSONDecodeError, getattr(requests.exceptions, "JSONDecodeError", JSONDecodeError)})

# Sign-ons in one process write the same package folders and share the one US
# catalogue: their package step runs one at a time.
_packages_lock = threading.Lock()


# ---------------------------------------------------------------------------
# configuration file

def _config_key():
    return _kit_required_setting("config_key", "the key of config.enc")


# ---------------------------------------------------------------------------
# what may reach the protected log channel

_REDACTED = _SECRET_MASK
_SECRET_HEADERS = frozenset(("authorization", "proxy-authorization", "cookie", "set-cookie"))
_SECRET_KEYS = frozenset(("token", "access_token", "refresh_token", "id_token", "bearer", "authorization",
                          "appsecret", "app_secret", "secret", "client_secret",
                          "password", "passwd", "pwd", "cookie", "set-cookie"))


def _redact_url(url):
    """The URL with the password of its user part hidden."""
    try:
        parts = _urlsplit(str(url))
        if parts.password is None:
            return str(url)
        host = parts.hostname or ""
        if ":" in host:
            host = "[" + host + "]"
        if parts.port is not None:
            host += ":%d" % parts.port
        netloc = (parts.username or "") + ":" + _REDACTED + "@" + host
        return _urlunsplit((parts.scheme, netloc, parts.path, parts.query, parts.fragment))
    except ValueError:
        return _REDACTED


def _redact_value(value, found):
    if isinstance(value, dict):
        out = {}
        for k, v in value.items():
            if isinstance(k, str) and k.lower() in _SECRET_KEYS:
                if isinstance(v, str) and v:
                    found.add(v)
                out[k] = _REDACTED
            else:
                out[k] = _redact_value(v, found)
        return out
    if isinstance(value, list):
        return [_redact_value(v, found) for v in value]
    return value


def _redact_headers(headers):
    return {k: (_REDACTED if str(k).lower() in _SECRET_HEADERS else v) for k, v in dict(headers).items()}


# ---------------------------------------------------------------------------
# account level

class _ReplyShapeError(ValueError):
    """A reply that parsed but does not have the shape the service answers with."""


def _reply_object(resp, service):
    data = resp.json()
    if not isinstance(data, dict):
        raise _ReplyShapeError("the %s's reply had the wrong shape: a JSON object was expected, not %s"
                               % (service, type(data).__name__))
    return data


def _get_ranking(appId, appSecret, _url, login_url, uid, pwd, timeout=20, verify=True):
    """Ask the ranking service for the account level of `uid`; "" on any failure.

    Each of the two requests must complete within `timeout` seconds, and
    neither follows a redirect: both carry credentials."""
    log = Login_logger
    try:
        # verification stays on: a CA bundle path is honoured, a false value is not
        verify = verify if (isinstance(verify, str) and verify) else True

        resp = _http_request("POST", _url, timeout, verify=verify,
                             json={"appId": appId, "appSecret": appSecret, "person_id": uid})
        if resp.status_code != 200:
            log.error("異常 - Failed to get auth token for uid: " + str(uid) + ", status: " + str(resp.status_code)
                      + ", response: " + _log_text(resp.text, (appSecret, pwd), 200))
            return ""
        token = _reply_object(resp, "ranking service").get("token")
        if not token:
            log.error("異常 - No token in auth response for uid: " + str(uid) + ", response: "
                      + _log_text(resp.text, (appSecret, pwd), 200))
            return ""
        if not isinstance(token, str):
            raise _ReplyShapeError("the ranking service's reply had the wrong shape: its token is not text")
        authorization = _bearer_value(token)
        log.info("Successfully obtained ranking token for uid: " + str(uid))

        # the cookies of the first reply go on, as they would within one session
        resp = _http_request("POST", login_url, timeout, verify=verify, cookies=resp.cookies,
                             headers={"Authorization": authorization},
                             json={"person_id": uid, "pwd": pwd})
        if resp.status_code != 200:
            log.error("異常 - Failed to login for uid: " + str(uid) + ", status: " + str(resp.status_code)
                      + ", response: " + _log_text(resp.text, (token, pwd, appSecret), 200))
            return ""
        level = _reply_object(resp, "ranking service").get("ranking", "")
        if level is not None and not isinstance(level, str):
            # a null level stays null (no level matches it); anything else is a bad reply
            raise _ReplyShapeError("the ranking service's reply had the wrong shape: its ranking is not text")
        log.info("Successfully retrieved ranking for uid: " + str(uid) + ", level: " + _log_value(level))
        return level
    except Exception as e:
        if isinstance(e, _JSON_ERRORS):
            kind = "JSON parse error"
        elif isinstance(e, (Timeout, ConnectionError)):
            kind = "Network error"
        elif isinstance(e, RequestException):
            kind = "Request error"
        else:
            kind = "Unexpected error"
        log.error("異常 - " + kind + " in _get_ranking for uid: " + str(uid) + ", error: "
                  + _log_text(str(e), (appSecret, pwd)))
    return ""


# ---------------------------------------------------------------------------
# bearer token

# time-out of one token request, the whole exchange included
_TOKEN_TIMEOUT = 60


class TokenManager:
    """One bearer token of the market-data service, refreshed on a daemon thread."""

    def __init__(self, appId, appSecret, uid, url, token_label="", token_valid_seconds=3600,
                 auto_refresh_interval=3600):
        Login_logger.info("[v" + "6.4.17" + "]開始執行 TokenManager")
        self.log = Login_logger
        _register_secret(appSecret)
        self.appId = appId
        self.appSecret = appSecret
        self.uid = uid
        self.url = url
        self.token_label = token_label
        self.token_valid_seconds = token_valid_seconds
        self.auto_refresh_interval = auto_refresh_interval
        self._token = ""
        self._token_expiry = 0
        self._lock = threading.Lock()
        # One fetch at a time, and a caller that arrives while one runs waits
        # for that one and takes its outcome instead of queueing a fetch of its
        # own: `_fetching` is set while a caller or the refresh thread is in the
        # fetching path, `_fetches` counts the times it was left.
        self._flight = threading.Condition(threading.Lock())
        self._fetching = False
        self._fetches = 0
        self._start_auto_refresh()

    def _claim_fetch(self):
        """True when the caller may fetch; otherwise it waited for the fetch
        that was running and gets False."""
        with self._flight:
            if not self._fetching:
                self._fetching = True
                return True
            seen = self._fetches
            while self._fetching and self._fetches == seen:
                self._flight.wait()
            return False

    def _end_fetch(self):
        with self._flight:
            self._fetching = False
            self._fetches += 1
            self._flight.notify_all()

    def get_token(self):
        if not self._claim_fetch():
            with self._lock:
                return self._token
        try:
            with self._lock:
                now = time.time()
                if self._token and now < self._token_expiry:
                    return self._token
                token = self._fetch_token()
                if token:
                    self._token = token
                else:
                    self.log.warning("無法刷新 " + self.token_label + " token，將使用過期或即將過期的舊 token")
                return self._token
        finally:
            self._end_fetch()

    def _fetch_token(self):
        # the caller holds self._lock
        label = self.token_label
        self.log.info("開始執行 " + label + " Token 取得流程")
        self.log.pwd("url=" + _redact_url(self.url))
        self.log.pwd("appId=" + str(self.appId))
        self.log.pwd("uid=" + str(self.uid))
        try:
            # the whole exchange ends within the time-out; a redirect is never
            # followed, since the body carries the application secret
            resp = _http_request("POST", self.url, _TOKEN_TIMEOUT, verify=True,
                                 json={"appId": self.appId, "appSecret": self.appSecret, "uid": self.uid})
            if resp.status_code == 200:
                try:
                    data = resp.json()
                except _JSON_ERRORS:
                    self.log.error(label + " token 取得失敗，JSON 解析錯誤")
                    return ""
                if not isinstance(data, dict):
                    raise _ReplyShapeError("the token service's reply had the wrong shape: a JSON object was "
                                           "expected, not " + type(data).__name__)
                token = data.get("token")
                if token and not isinstance(token, str):
                    raise _ReplyShapeError("the token service's reply had the wrong shape: its token is not text")
                if token:
                    _register_secret(token)
                    self._token_expiry = time.time() + self.token_valid_seconds - 60
                    self.log.info("成功取得 " + label + " Token")
                    return token
                self.log.error(label + " token 取得失敗，回傳內容無 token")
                return ""

            status = str(resp.status_code)
            self.log.error(label + " token 取得失敗，HTTP status: " + status)
            try:
                parsed = resp.json()
            except Exception:
                parsed = None
            secrets = (self.appSecret, self._token)
            found = set()
            shown = _redact_value(parsed, found)
            secrets = secrets + tuple(found)
            self.log.pwd("\n".join((
                label + " token 取得失敗",
                "HTTP status: " + status,
                "response.text: " + _mask_secrets(resp.text, secrets),
                "headers: " + str(_redact_headers(resp.headers)),
                "parsed_json: " + _mask_secrets(str(shown), secrets),
            )))
            return ""
        except Exception as e:
            # time-out, connection failure, any other request failure or a bad reply
            self.log.error(label + " token 取得失敗: " + _log_text(str(e), (self.appSecret, self._token)))
        return ""

    def _start_auto_refresh(self):
        thread = threading.Thread(target=self._loop, name="TokenManager-refresh")
        thread.daemon = True
        thread.start()

    def _loop(self):
        while True:
            try:
                # a fetch of a caller that is running already counts as this round's
                if self._claim_fetch():
                    try:
                        with self._lock:
                            token = self._fetch_token()
                            if token:
                                self._token = token
                    finally:
                        self._end_fetch()
            except Exception as e:
                self.log.error("自動刷新 token 發生例外: " + _log_text(str(e), (self.appSecret, self._token)))
            time.sleep(self.auto_refresh_interval)


# ---------------------------------------------------------------------------
# session object

def _print_tables(tables):
    """One line per data item of a table listing: headings ("===...===") as
    they are, other names with their table id."""
    for name, payload in tables.items():
        if "===" in name:
            _print_masked(name)
        else:
            _print_masked("'" + name + "':", payload[0])


class AutoRefresh:
    """The session object: signs a user on to the broker's services.

    AutoRefresh(uid, pwd, simulation=True)

    uid, pwd    the account's user id and password (texts); the password is
                sent to the ranking service, and the process keeps it only
                to mask it in log lines.
    simulation  True (the default) signs on to the simulation environment,
                a false value to production.

    The constructor reads the kit's config.enc (its key is the setting
    config_key), asks the ranking service for the account level, takes the
    level's service URLs and subscription limit, starts a bearer token that
    refreshes itself on a daemon thread, and prepares the local data packages
    and the two table catalogues.  A sign-on that fails does not raise: it
    prints its line and leaves the object without its level's values, so
    `token` is "" (check it before using the object).  A missing or damaged
    config.enc, or a missing config_key, raises.

    Attributes of a signed-on object: uid, level, appId, host, base_url
    (Taiwan data tables), USbase_url (US data tables); `token`, `max_topic`
    and `get_url` below.  The quote modules take the object as `auth`.
    """

    def __init__(self, uid, pwd, simulation: bool = True):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "config.enc")
        config = _read_config_enc(path, _config_key())

        table_map = config["TABLE_MAP"]
        us_table_map = config["USTABLE_MAP"]
        test_map = config["test_map"]

        env = config["simulation"] if simulation else config["formal"]
        appId = env["appId"]
        appSecret = env["appSecret"]
        _url = env["_url"]
        login_url = env["login_url"]
        self.host = env["host"]
        _register_secret(pwd, appSecret)

        level = _get_ranking(appId, appSecret, _url, login_url, uid, pwd)

        self.__Data_table = {}
        for name, entry in table_map.items():
            if level == "pro" or level == "server" or level == "test" or level in entry[0]:
                self.__Data_table[name] = entry[1]
        if level == "test":
            for name, entry in test_map.items():
                self.__Data_table[name] = entry[1]

        self.__USData_table = {}
        for name, entry in us_table_map.items():
            if level == "pro" or level == "server" or level == "test" or level in entry[0]:
                self.__USData_table[name] = entry[1]

        if not (level == "test" or level == "pro" or level == "server"
                or level == "A+" or level == "A" or level == "B"):
            _print_masked("請確認該賬戶權限")
            return

        values = config[level]
        self.__tw_stock_ws_url = values["__tw_stock_ws_url"]
        self.__tw_future_ws_url = values["__tw_future_ws_url"]
        self.__us_stock_ws_url = values["__us_stock_ws_url"]
        self.__tw_stock_rest_url = values["__tw_stock_rest_url"]
        self.__tw_future_rest_url = values["__tw_future_rest_url"]
        self.__us_stock_rest_url = values["__us_stock_rest_url"]
        self.__auth_url = values["__auth_url"]
        self.base_url = values["base_url"]
        self.USbase_url = values["USbase_url"]

        token_url = values["url"]
        self.appId = values["id"]
        secret = values["secret"]
        _register_secret(secret, config.get("password"))
        self.__max_topic = values["max_topic"]
        dorv = values["dorv"]
        dorvus = values["dorvus"]

        self.uid = uid
        self.level = level

        self._manager = TokenManager(appId=self.appId, appSecret=secret, uid=uid, url=token_url,
                                     token_label="Kivane")

        # data packages and the two table catalogues
        with _packages_lock:
            if level == "server":
                try:
                    from .dorv.download import downloadX
                    downloadX(config["host"], config["username"], config["password"], dorv)
                    from .dorv.data import get_dorv_client
                    self._dorv = get_dorv_client("", True)
                    from .usdorv.sorlane import downloadX
                    downloadX(config["host"], config["username"], config["password"], dorvus)
                    self._dorvUS = get_dorvus_client("", True)
                except Exception as e:
                    self._dorv = None
                    self._dorvUS = None
                    Login_logger.error("========未成功加載多股多期======== " + type(e).__name__ + ": "
                                       + _log_text(str(e), (config.get("password"),)))
            else:
                try:
                    ensure_core_files(dorv)
                    from .dorv.data import get_dorv_client
                    self._dorv = get_dorv_client(dorv, False)
                except Exception as e:
                    self._dorv = None
                    _print_masked("========未成功加載DORV======== " + type(e).__name__ + ": " + _log_value(e))
                try:
                    self._dorvUS = get_dorvus_client(dorvus, False)
                except Exception as e:
                    self._dorvUS = None
                    _print_masked("=======未成功加載USDORV======= " + type(e).__name__ + ": " + _log_value(e))

    def _get_table(self):
        """Print the Taiwan data tables the account level may use, one line
        each (section headings as they are); returns None."""
        _print_tables(self.__Data_table)

    def _get_UStable(self):
        """Print the US data tables the account level may use, one line each
        (section headings as they are); returns None."""
        _print_tables(self.__USData_table)

    @property
    def token(self):
        """The current bearer token of the market-data service (a text): a
        fresh one is fetched when it has expired.  "" when the object did not
        sign on."""
        try:
            manager = self._manager
        except Exception:
            return ""
        return manager.get_token()

    @property
    def max_topic(self):
        """The level's subscription limit (an int): how many topics the
        streaming clients may hold.  AttributeError when the object did not
        sign on."""
        return self.__max_topic

    def get_url(self, url_type: str):
        """The service URL (a text) of `url_type`: one of "tw_stock_ws",
        "tw_future_ws", "us_stock_ws" (streaming), "tw_stock_rest",
        "tw_future_rest", "us_stock_rest" (REST).  ValueError for another
        text, TypeError for a value that is not a text, AttributeError when
        the object did not sign on."""
        if url_type == "tw_stock_ws":
            return self.__tw_stock_ws_url
        if url_type == "tw_future_ws":
            return self.__tw_future_ws_url
        if url_type == "us_stock_ws":
            return self.__us_stock_ws_url
        if url_type == "tw_stock_rest":
            return self.__tw_stock_rest_url
        if url_type == "tw_future_rest":
            return self.__tw_future_rest_url
        if url_type == "us_stock_rest":
            return self.__us_stock_rest_url
        raise ValueError("Unknown URL type: " + url_type)
