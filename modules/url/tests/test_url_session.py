"""The session object: configuration, level, URLs, tables and the package step."""
import os
import pickle
import threading

import pytest
from cryptography.fernet import Fernet, InvalidToken

from testing.url_session import (FORMAL_AUTH, FORMAL_LOGIN, SIM_AUTH, SIM_LOGIN, TOKEN_PATH, settle,
                                 wait_requests)

URL_TYPES = ("tw_stock_ws", "tw_future_ws", "us_stock_ws", "tw_stock_rest", "tw_future_rest", "us_stock_rest")
URL_KEYS = ["__" + t + "_url" for t in URL_TYPES]
SIGNED_ON_FIELDS = {"host", "_AutoRefresh__Data_table", "_AutoRefresh__USData_table", "_AutoRefresh__auth_url",
                    "base_url", "USbase_url", "appId", "_AutoRefresh__max_topic", "uid", "level", "_manager",
                    "_dorv", "_dorvUS"} | {"_AutoRefresh" + k for k in URL_KEYS}


def tables(obj):
    return (list(obj._AutoRefresh__Data_table.items()), list(obj._AutoRefresh__USData_table.items()))


def test_signed_on_object(sandbox, packages, login_log):
    obj = sandbox.session("u001", "user-password")
    level = sandbox.config["A"]

    assert set(vars(obj)) == SIGNED_ON_FIELDS
    assert (obj.host, obj.uid, obj.level, obj.appId) == ("sim.host", "u001", "A", "app-A")
    assert (obj.base_url, obj.USbase_url) == (level["base_url"], level["USbase_url"])
    assert obj._AutoRefresh__auth_url == level["__auth_url"]
    assert obj.max_topic == 20
    for url_type, key in zip(URL_TYPES, URL_KEYS):
        assert obj.get_url(url_type=url_type) == obj.get_url(url_type) == level[key]

    auth, login = sandbox.fake.find("POST", SIM_AUTH), sandbox.fake.find("POST", SIM_LOGIN)
    assert auth[0].json() == {"appId": "sim-app", "appSecret": "sim-app-secret", "person_id": "u001"}
    assert login[0].json() == {"person_id": "u001", "pwd": "user-password"}

    manager = obj._manager
    assert (manager.appId, manager.appSecret, manager.uid, manager.url, manager.token_label) == \
        ("app-A", "level-secret-A", "u001", sandbox.fake.url + TOKEN_PATH, "Kivane")
    assert (manager.token_valid_seconds, manager.auto_refresh_interval) == (3600, 3600)
    settle(manager, sandbox.fake)
    assert obj.token == "tok-1"
    assert len(sandbox.fake.find("POST", TOKEN_PATH)) == 1
    assert sandbox.fake.find("POST", TOKEN_PATH)[0].json() == {"appId": "app-A", "appSecret": "level-secret-A",
                                                               "uid": "u001"}

    assert packages.calls == [("ensure_core_files", "tw-location-A"),
                              ("get_dorv_client", "tw-location-A", False),
                              ("get_dorvus_client", "us-location-A", False)]
    assert obj._dorv is packages.tw_client and obj._dorvUS is packages.us_client

    # the password, the secrets and the token endpoint stay off the object
    for value in vars(obj).values():
        assert value not in ("user-password", "level-secret-A", "sim-app-secret", sandbox.fake.url + TOKEN_PATH)
    for message in login_log.messages():
        assert "user-password" not in message and "level-secret-A" not in message


@pytest.mark.parametrize("args, kwargs, formal", [
    ((), {}, False),
    ((True,), {}, False),
    (("x",), {}, False),
    ((), {"simulation": 1}, False),
    ((0,), {}, True),
    (("",), {}, True),
    ((None,), {}, True),
    ((), {"simulation": False}, True),
])
def test_environment_choice(sandbox, args, kwargs, formal):
    sandbox.ranking("B", formal=formal)
    obj = sandbox.session("u9", "pw", *args, **kwargs)
    assert obj.host == ("formal.host" if formal else "sim.host")
    used_auth = sandbox.fake.find("POST", FORMAL_AUTH if formal else SIM_AUTH)
    assert len(used_auth) == 1
    assert used_auth[0].json()["appId"] == ("formal-app" if formal else "sim-app")
    assert len(sandbox.fake.find("POST", FORMAL_LOGIN if formal else SIM_LOGIN)) == 1
    assert sandbox.fake.find("POST", SIM_AUTH if formal else FORMAL_AUTH) == []
    assert obj.level == "B"


def test_keyword_arguments(sandbox):
    sandbox.write()
    obj = sandbox.url_mod.AutoRefresh(pwd="pw", uid="kw-user", simulation=True)
    assert obj.uid == "kw-user"
    assert sandbox.url_mod.AutoRefresh.__init__.__annotations__ == {"simulation": "bool"}
    assert sandbox.url_mod.AutoRefresh.get_url.__annotations__ == {"url_type": "str"}
    members = [k for k in vars(sandbox.url_mod.AutoRefresh) if k == "__init__" or not k.startswith("__")]
    assert members == ["__init__", "_get_table", "_get_UStable", "token", "max_topic", "get_url"]


ALL_TW = [("===價量===", ["section"]), ("收盤價", ["BU1-close", "c"]), ("成交量", ["BU1-volume", "v"]),
          ("本益比", ["BU1-pe", "p"]), ("===財務===", ["section"]), ("營收", ["BU1-rev", "r"])]
ALL_US = [("US收盤價", ["US-close"]), ("US股利", ["US-div"])]


@pytest.mark.parametrize("level, tw, us", [
    ("pro", ALL_TW, ALL_US),
    ("server", ALL_TW, ALL_US),
    ("test", [("===價量===", ["section"]), ("收盤價", ["BU1-close", "c"]), ("成交量", ["BU1-volume", "v"]),
              ("本益比", ["TEST-pe", "p"]), ("===財務===", ["section"]), ("營收", ["BU1-rev", "r"]),
              ("只測試", ["TEST-only"])], ALL_US),
    ("A+", [ALL_TW[0], ALL_TW[2], ALL_TW[3], ALL_TW[4], ALL_TW[5]], [ALL_US[1]]),
    ("A", [ALL_TW[0], ALL_TW[1], ALL_TW[5]], [ALL_US[0]]),
    ("B", [ALL_TW[0], ALL_TW[1], ALL_TW[2]], [ALL_US[0]]),
    ("", [], []),
    ("a", [], []),
])
def test_tables_by_level(sandbox, level, tw, us):
    sandbox.ranking(level)
    obj = sandbox.session()
    assert tables(obj) == (tw, us)


def test_listings(sandbox, capsys):
    sandbox.config["TABLE_MAP"]["===財務==="] = [{"A+"}, []]      # a heading's payload is not read
    sandbox.ranking("A+")
    obj = sandbox.session()
    capsys.readouterr()
    assert obj._get_table() is None
    assert capsys.readouterr().out == ("===價量===\n'成交量': BU1-volume\n'本益比': BU1-pe\n===財務===\n"
                                       "'營收': BU1-rev\n")
    assert obj._get_UStable() is None
    assert capsys.readouterr().out == "'US股利': US-div\n"


def test_listing_stops_at_a_payload_without_first_element(sandbox, capsys):
    sandbox.config["TABLE_MAP"]["營收"] = [["A"], []]
    sandbox.ranking("A")
    obj = sandbox.session()
    capsys.readouterr()
    with pytest.raises(IndexError):
        obj._get_table()
    assert capsys.readouterr().out == "===價量===\n'收盤價': BU1-close\n"


def test_empty_listing(sandbox, capsys):
    sandbox.ranking("nobody")
    obj = sandbox.session()
    capsys.readouterr()
    obj._get_table()
    obj._get_UStable()
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("reply", [
    {"ranking": ""}, {"ranking": "a"}, {"ranking": "PRO"}, {"ranking": None}, {"ranking": "C"}, {}, "auth-500",
])
def test_unknown_level_is_not_signed_on(sandbox, packages, capsys, reply):
    if reply == "auth-500":
        sandbox.fake.route("POST", SIM_AUTH, status=500, body="down")
    else:
        sandbox.fake.route("POST", SIM_LOGIN, json=reply)
    obj = sandbox.session()
    assert capsys.readouterr().out == "請確認該賬戶權限\n"
    assert set(vars(obj)) == {"host", "_AutoRefresh__Data_table", "_AutoRefresh__USData_table"}
    assert obj.token == ""
    assert sandbox.fake.find("POST", TOKEN_PATH) == []
    for name in ("max_topic", "appId", "uid", "level", "_manager", "_dorv", "_dorvUS"):
        with pytest.raises(AttributeError):
            getattr(obj, name)
    with pytest.raises(AttributeError):
        obj.get_url("tw_stock_ws")
    with pytest.raises(ValueError, match="^Unknown URL type: nope$"):
        obj.get_url("nope")
    assert packages.calls == []


class StrSub(str):
    pass


@pytest.mark.parametrize("value, error, text", [
    (None, TypeError, "Argument 'url_type' has incorrect type (expected str, got NoneType)"),
    (b"tw_stock_ws", TypeError, "Argument 'url_type' has incorrect type (expected str, got bytes)"),
    (StrSub("tw_stock_ws"), TypeError, "Argument 'url_type' has incorrect type (expected str, got StrSub)"),
    (1, TypeError, "Argument 'url_type' has incorrect type (expected str, got int)"),
    ("US_STOCK_REST", ValueError, "Unknown URL type: US_STOCK_REST"),
    ("", ValueError, "Unknown URL type: "),
])
def test_get_url_refusals(sandbox, value, error, text):
    obj = sandbox.session()
    with pytest.raises(error) as info:
        obj.get_url(url_type=value)
    assert str(info.value) == text


def test_max_topic_as_configured(sandbox):
    sandbox.config["A"]["max_topic"] = "35"
    obj = sandbox.session()
    assert obj.max_topic == "35"


# -- configuration file

def drop(path):
    def apply(cfg):
        node = cfg
        for key in path[:-1]:
            node = node[key]
        del node[path[-1]]
    return apply


@pytest.mark.parametrize("change, asks_ranking", [
    (drop(["test_map"]), False),
    (drop(["TABLE_MAP"]), False),
    (drop(["simulation"]), False),
    (drop(["simulation", "login_url"]), False),
    (drop(["simulation", "host"]), False),
    (drop(["A"]), True),
    (drop(["A", "__us_stock_rest_url"]), True),
    (drop(["A", "dorvus"]), True),
])
def test_missing_keys_raise(sandbox, packages, change, asks_ranking):
    change(sandbox.config)
    with pytest.raises(KeyError):
        sandbox.session()
    assert bool(sandbox.fake.find("POST", SIM_AUTH)) is asks_ranking
    assert sandbox.fake.find("POST", TOKEN_PATH) == []
    assert packages.calls == []


def test_unreadable_configurations(sandbox, kit_settings):
    with pytest.raises(FileNotFoundError):
        sandbox.session(write=False)
    sandbox.write(key=Fernet.generate_key())
    with pytest.raises(InvalidToken, match=r"config\.enc .*cannot be decrypted"):
        sandbox.session(write=False)
    with open(sandbox.config_path, "wb") as fh:
        fh.write(b"not a token")
    with pytest.raises(InvalidToken, match=r"config\.enc .*cannot be decrypted"):
        sandbox.session(write=False)
    sandbox.write()
    kit_settings(config_key="")
    with pytest.raises(ValueError):
        sandbox.session(write=False)
    assert sandbox.fake.find("POST", SIM_AUTH) == []


class Planted:
    """Unpickling this would make a folder: code from the file."""

    def __init__(self, path):
        self.path = path

    def __reduce__(self):
        return (os.mkdir, (self.path,))


def test_configuration_cannot_run_code(sandbox, tmp_path):
    marker = str(tmp_path / "planted")
    sandbox.config["TABLE_MAP"]["x"] = [["A"], [Planted(marker)]]
    with pytest.raises(pickle.UnpicklingError):
        sandbox.session()
    assert not os.path.exists(marker)
    assert sandbox.fake.find("POST", SIM_AUTH) == []


class Reduced:
    """Pickles as a call of `func` with `args`."""

    def __init__(self, func, *args):
        self.func = func
        self.args = args

    def __reduce__(self):
        return (self.func, self.args)


def write_plaintext(sandbox, plaintext):
    with open(sandbox.config_path, "wb") as fh:
        fh.write(Fernet(sandbox_key()).encrypt(plaintext))


@pytest.mark.parametrize("payload", [
    Reduced(bytes, 2 ** 62),                 # a few bytes of file asking for memory without end
    Reduced(bytearray, 2 ** 62),
    Reduced(bytes, "x", "utf-8"),
    Reduced(set, 2 ** 62),
    Reduced(complex, "1", "2"),
    Reduced(getattr, "text", "upper"),
], ids=["bytes-size", "bytearray-size", "bytes-encoding", "set-of-int", "complex", "getattr"])
def test_configuration_admits_only_plain_data(sandbox, payload):
    sandbox.config["TABLE_MAP"]["x"] = [["A"], [payload]]
    write_plaintext(sandbox, pickle.dumps(sandbox.config, protocol=2))
    with pytest.raises(pickle.UnpicklingError, match=r"config\.enc .*cannot be read"):
        sandbox.session(write=False)
    assert sandbox.fake.find("POST", SIM_AUTH) == []


@pytest.mark.parametrize("held", [[{"TABLE_MAP": {}}], ("A",), "config", None, 7],
                         ids=lambda held: type(held).__name__)
def test_configuration_that_is_no_dictionary_names_the_file(sandbox, held):
    from testing.configenc import write_config_enc
    write_config_enc(sandbox.config_path, held)
    with pytest.raises(ValueError) as info:
        sandbox.session(write=False)
    assert str(info.value) == "config.enc does not hold a configuration dictionary: %s holds a %s" % (
        sandbox.config_path, type(held).__name__)
    assert sandbox.fake.find("POST", SIM_AUTH) == []


def test_module_binds_the_cipher_and_the_serialiser(url_mod):
    from cryptography.fernet import Fernet as cipher
    assert url_mod.Fernet is cipher and url_mod.pickle is pickle


def test_truncated_configuration_names_the_file(sandbox):
    write_plaintext(sandbox, pickle.dumps(sandbox.config)[:-20])
    with pytest.raises(pickle.UnpicklingError, match=r"config\.enc .*cannot be read"):
        sandbox.session(write=False)


def test_plain_types_of_any_protocol_load(sandbox):
    sandbox.config["TABLE_MAP"]["收盤價"] = [frozenset({"A"}), ("BU1-close", b"raw", b"", {"s"}, 1.5, 2, None, True)]
    for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
        token = Fernet(sandbox_key()).encrypt(pickle.dumps(sandbox.config, protocol=protocol))
        with open(sandbox.config_path, "wb") as fh:
            fh.write(token)
        obj = sandbox.session(write=False)
        assert dict(tables(obj)[0])["收盤價"] == ("BU1-close", b"raw", b"", {"s"}, 1.5, 2, None, True)


def sandbox_key():
    from testing.configenc import TEST_CONFIG_KEY
    return TEST_CONFIG_KEY


# -- data packages and catalogues

@pytest.mark.parametrize("level", ["test", "pro", "A+", "A", "B"])
def test_http_way_for_every_level_but_server(sandbox, packages, level):
    sandbox.ranking(level)
    obj = sandbox.session()
    assert packages.calls == [("ensure_core_files", "tw-location-" + level),
                              ("get_dorv_client", "tw-location-" + level, False),
                              ("get_dorvus_client", "us-location-" + level, False)]
    assert obj._dorv is packages.tw_client and obj._dorvUS is packages.us_client


def membership_error():
    from tarsel.dorv.download import MembershipLevelError
    return MembershipLevelError("404 Client Error: Not Found for url: x/date_index.json")


@pytest.mark.parametrize("failing, error, calls, line, tw_none, us_none", [
    ("ensure_core_files", membership_error, ["ensure_core_files", "get_dorvus_client"],
     "========未成功加載DORV======== MembershipLevelError: 404 Client Error: Not Found for url: x/date_index.json",
     True, False),
    ("get_dorv_client", lambda: ImportError("no list.json"),
     ["ensure_core_files", "get_dorv_client", "get_dorvus_client"],
     "========未成功加載DORV======== ImportError: no list.json", True, False),
    ("get_dorvus_client", lambda: KeyError("US-10010a"),
     ["ensure_core_files", "get_dorv_client", "get_dorvus_client"],
     "=======未成功加載USDORV======= KeyError: 'US-10010a'", False, True),
])
def test_http_way_failures_are_printed(sandbox, packages, login_log, capsys, failing, error, calls, line,
                                       tw_none, us_none):
    packages.fail[failing] = error()
    obj = sandbox.session()
    assert packages.names() == calls
    assert capsys.readouterr().out == line + "\n"
    assert (obj._dorv is None) is tw_none and (obj._dorvUS is None) is us_none
    assert not any("未成功" in m for m in login_log.messages())


def test_server_way(sandbox, packages, login_log, capsys):
    sandbox.ranking("server")
    obj = sandbox.session()
    assert packages.calls == [("tw_downloadX", "127.0.0.1", "pkg-user", "pkg-password", "tw-location-server"),
                              ("get_dorv_client", "", True),
                              ("us_downloadX", "127.0.0.1", "pkg-user", "pkg-password", "us-location-server"),
                              ("get_dorvus_client", "", True)]
    assert obj._dorv is packages.tw_client and obj._dorvUS is packages.us_client
    assert "請確認" not in capsys.readouterr().out


@pytest.mark.parametrize("failing, calls", [
    ("tw_downloadX", ["tw_downloadX"]),
    ("get_dorv_client", ["tw_downloadX", "get_dorv_client"]),
    ("us_downloadX", ["tw_downloadX", "get_dorv_client", "us_downloadX"]),
    ("get_dorvus_client", ["tw_downloadX", "get_dorv_client", "us_downloadX", "get_dorvus_client"]),
])
def test_server_way_failure_clears_both(sandbox, packages, login_log, capsys, failing, calls):
    sandbox.ranking("server")
    packages.fail[failing] = RuntimeError("no local package")
    obj = sandbox.session()
    assert packages.names() == calls
    assert obj._dorv is None and obj._dorvUS is None
    assert login_log.messages("ERROR") == ["========未成功加載多股多期======== RuntimeError: no local package"]
    assert capsys.readouterr().out == ""
    for message in login_log.messages() + [capsys.readouterr().out]:
        assert "pkg-password" not in message


def test_sign_ons_prepare_packages_one_at_a_time(sandbox, packages, monkeypatch):
    sandbox.write()
    entered, release = threading.Event(), threading.Event()
    inside, overlap = [0], []
    lock = threading.Lock()

    def ensure(url):
        with lock:
            inside[0] += 1
            overlap.append(inside[0])
        entered.set()
        release.wait(10)
        with lock:
            inside[0] -= 1

    monkeypatch.setattr(sandbox.url_mod, "ensure_core_files", ensure)
    results = []
    threads = [threading.Thread(target=lambda: results.append(sandbox.url_mod.AutoRefresh("u", "p")))
               for _ in range(2)]
    for t in threads:
        t.start()
    assert entered.wait(10)
    assert wait_requests(sandbox.fake, TOKEN_PATH, 2)   # both constructors are past their token manager
    threads[0].join(0.2)
    release.set()
    for t in threads:
        t.join(20)
    assert len(results) == 2 and overlap == [1, 1]
