"""Test support of the session object (module `url`).

    cfg = base_config(fake.url)            # a configuration dict pointing at the fake
    box = Sandbox(fake, folder, url_mod, monkeypatch, kit_settings)
    box.ranking("A"); box.token("tok-1"); obj = box.session()
    settle(obj._manager, fake)             # wait for the refresh thread's first fetch

The ranking service and the token endpoint are routes of one loopback fake:
SIM_AUTH/SIM_LOGIN (environment "simulation"), FORMAL_AUTH/FORMAL_LOGIN
("formal") and TOKEN_PATH.  `Sandbox` writes config.enc with the test key,
points the settings at that key and the module's own file at the folder.
"""
import logging
import os
import threading
import time

from .configenc import TEST_CONFIG_KEY, write_config_enc

LEVELS = ("test", "pro", "server", "A+", "A", "B")
TOKEN_PATH = "/auth-api/token"
SIM_AUTH, SIM_LOGIN = "/sim/ranking/auth", "/sim/ranking/login"
FORMAL_AUTH, FORMAL_LOGIN = "/formal/ranking/auth", "/formal/ranking/login"


class LogRecorder(logging.Handler):
    """Collects (level name, message) of a logger, from any thread."""

    def __init__(self):
        super().__init__(logging.DEBUG)
        self.lines = []
        self._lock = threading.Lock()

    def emit(self, record):
        with self._lock:
            self.lines.append((record.levelname, record.getMessage()))

    def snapshot(self):
        with self._lock:
            return list(self.lines)

    def messages(self, level=None):
        return [m for lv, m in self.snapshot() if level is None or lv == level]

    def clear(self):
        with self._lock:
            self.lines.clear()

    def wait_for(self, predicate, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if predicate(self.snapshot()):
                return True
            time.sleep(0.01)
        return False


def wait_requests(fake, path, count, timeout=10.0, method="POST"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if len(fake.find(method, path)) >= count:
            return True
        time.sleep(0.01)
    return False


def settle(manager, fake, path=TOKEN_PATH, count=1):
    """Wait until fetch number `count` of the token endpoint has finished."""
    assert wait_requests(fake, path, count), "token endpoint not asked %d time(s)" % count
    with manager._lock:
        pass


def level_values(name, fake_url, max_topic=None):
    base = fake_url + "/" + name
    return {
        "__tw_stock_ws_url": "wss://127.0.0.1:9/%s/tw-stock" % name,
        "__tw_future_ws_url": "wss://127.0.0.1:9/%s/tw-future" % name,
        "__us_stock_ws_url": "wss://127.0.0.1:9/%s/us-stock" % name,
        "__tw_stock_rest_url": base + "/tw-stock-rest",
        "__tw_future_rest_url": base + "/tw-future-rest",
        "__us_stock_rest_url": base + "/us-stock-rest",
        "__auth_url": base + "/auth",
        "base_url": base + "/twdata",
        "USbase_url": base + "/usdata",
        "url": fake_url + TOKEN_PATH,
        "id": "app-" + name,
        "secret": "level-secret-" + name,
        "max_topic": max_topic if max_topic is not None else {"B": 5, "A": 20, "A+": 50}.get(name, 200),
        "dorv": "tw-location-" + name,
        "dorvus": "us-location-" + name,
    }


def base_config(fake_url):
    cfg = {
        "TABLE_MAP": {
            "===價量===": [["A+", "A", "B"], ["section"]],
            "收盤價": [["A", "B"], ["BU1-close", "c"]],
            "成交量": [["A+", "B"], ["BU1-volume", "v"]],
            "本益比": [("A+",), ["BU1-pe", "p"]],
            "===財務===": [{"A+"}, ["section"]],
            "營收": [["A+", "A"], ["BU1-rev", "r"]],
        },
        "USTABLE_MAP": {
            "US收盤價": [["A", "B"], ["US-close"]],
            "US股利": [["A+"], ["US-div"]],
        },
        "test_map": {
            "本益比": [["test"], ["TEST-pe", "p"]],
            "只測試": [["test"], ["TEST-only"]],
        },
        "simulation": {"appId": "sim-app", "appSecret": "sim-app-secret", "_url": fake_url + SIM_AUTH,
                       "login_url": fake_url + SIM_LOGIN, "host": "sim.host"},
        "formal": {"appId": "formal-app", "appSecret": "formal-app-secret", "_url": fake_url + FORMAL_AUTH,
                   "login_url": fake_url + FORMAL_LOGIN, "host": "formal.host"},
        "host": "127.0.0.1", "username": "pkg-user", "password": "pkg-password",
    }
    for name in LEVELS:
        cfg[name] = level_values(name, fake_url)
    return cfg


class Sandbox:
    """config.enc beside a stand-in file of the module `url`, and the ranking
    service and token endpoint scripted on the HTTPS fake."""

    def __init__(self, fake, folder, url_mod, monkeypatch, kit_settings):
        self.fake = fake
        self.folder = str(folder)
        self.url_mod = url_mod
        self.config = base_config(fake.url)
        kit_settings(config_key=TEST_CONFIG_KEY.decode("ascii"))
        monkeypatch.setattr(url_mod, "__file__", os.path.join(self.folder, os.path.basename(url_mod.__file__)))
        self.ranking("A")
        self.token("tok-1")

    @property
    def config_path(self):
        return os.path.join(self.folder, "config.enc")

    def write(self, config=None, **kwargs):
        write_config_enc(self.config_path, self.config if config is None else config, **kwargs)

    def ranking(self, level, formal=False):
        auth, login = (FORMAL_AUTH, FORMAL_LOGIN) if formal else (SIM_AUTH, SIM_LOGIN)
        self.fake.route("POST", auth, json={"token": "rank-token"})
        self.fake.route("POST", login, json={"ranking": level} if level is not None else {})

    def token(self, value):
        self.fake.route("POST", TOKEN_PATH, json={"token": value})

    def session(self, uid="u001", pwd="user-password", *args, write=True, **kwargs):
        if write:
            self.write()
        return self.url_mod.AutoRefresh(uid, pwd, *args, **kwargs)


class PackageStubs:
    """Stands in for the functions of the data-package step; records the calls
    and raises what `fail[name]` holds."""

    def __init__(self):
        self.calls = []
        self.fail = {}
        self.tw_client = object()
        self.us_client = object()

    def _call(self, name, *args):
        self.calls.append((name,) + args)
        error = self.fail.get(name)
        if error is not None:
            raise error

    def ensure_core_files(self, url):
        self._call("ensure_core_files", url)

    def tw_downloadX(self, host, username, password, remote_dir):
        self._call("tw_downloadX", host, username, password, remote_dir)

    def us_downloadX(self, host, username, password, remote_dir):
        self._call("us_downloadX", host, username, password, remote_dir)

    def get_dorv_client(self, url, server_site=False):
        self._call("get_dorv_client", url, server_site)
        return self.tw_client

    def get_dorvus_client(self, url, server_site=False):
        self._call("get_dorvus_client", url, server_site)
        return self.us_client

    def names(self):
        return [c[0] for c in self.calls]
