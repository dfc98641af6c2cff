"""TarselQuoteAPI against recording stand-ins of the three facades: the
endpoint holder and the two process-wide values, construction order and
checks, record logging, stop/unsubscribe_All/get_subscriptions and start."""
import errno

import pytest
import urllib3

from testing.quote_facades import URL_TYPES, CallLog, FakeSession, install_facades, session_url
from testing.typed_args import StrSub, incorrect_type

FACADES = ("Quote", "FutQuote", "USQuote")


@pytest.fixture
def log(q, monkeypatch):
    calls = CallLog()
    install_facades(q, monkeypatch, calls, subscriptions={
        "Quote": ["TW:a", "TW:b"], "FutQuote": [], "USQuote": ["US:c"]})
    monkeypatch.setattr(q, "fetch_permissions", lambda *a, **k: calls.record("perm", "fetch", a, k))
    monkeypatch.setattr(q, "set_file_logging", lambda *a, **k: calls.record("log", "set_file_logging", a, k))
    monkeypatch.setattr(urllib3, "disable_warnings", lambda *a, **k: calls.record("urllib3", "disable", a, k))
    # the process-wide values are restored after each test
    monkeypatch.setattr(q, "KIV_URL", q.KIV_URL)
    monkeypatch.setattr(q, "SUBSCRIPTION_TOPIC_MAX_COUNT", q.SUBSCRIPTION_TOPIC_MAX_COUNT)
    return calls


# ---- endpoint holder ----------------------------------------------------------

def test_endpoint_holder_asks_the_session_six_times_in_order(q):
    session = FakeSession("e")
    holder = q._KIVURL(session)
    assert session.url_calls == list(URL_TYPES)
    assert {t: getattr(holder, t.upper()) for t in URL_TYPES} == {t: session_url("e", t) for t in URL_TYPES}
    assert not hasattr(holder, "auth") and session not in vars(holder).values()


@pytest.mark.parametrize("url_type", URL_TYPES)
@pytest.mark.parametrize("value", ["", None])
def test_endpoint_holder_refuses_a_session_without_all_endpoints(q, url_type, value):
    with pytest.raises(ValueError) as err:
        q._KIVURL(FakeSession(urls={url_type: value}))
    assert str(err.value) == "One or more URLs are not set in the AutoRefresh instance."


# ---- construction ---------------------------------------------------------------

def test_construction_in_order(q, log, md_log):
    session = FakeSession("s", max_topic=33)
    api = q.TarselQuoteAPI(session, api_prefix_id="bot-", locale="zh", show_api_id_in_log="show",
                           max_queue_size=77, use_async_handler="async", auto_reconnect_when_disconnected="re")
    assert api.api_id.startswith("bot-") and len(api.api_id) > len("bot-")
    assert q.SUBSCRIPTION_TOPIC_MAX_COUNT == 33
    assert {t: getattr(q.KIV_URL, t.upper()) for t in URL_TYPES} == session.urls
    assert api._TarselQuoteAPI__auth is session
    assert (api.use_ssl_verify, api.use_async_handler, api.max_queue_size, api.auto_reconnect_when_disconnected,
            api._show_api_id_in_log) == (True, "async", 77, "re", "show")
    assert [(c[0], c[1]) for c in log.calls] == [("log", "set_file_logging"), ("Quote", "__init__"),
                                                 ("FutQuote", "__init__"), ("USQuote", "__init__"),
                                                 ("perm", "fetch")]
    assert log.calls[0][2] == (True, "tarsel.quote")
    for attribute in FACADES:
        (init,) = log.of(attribute, "__init__")
        assert init[2] == ()
        assert init[3] == {"auth": session, "api_id": api.api_id, "use_ssl_verify": True,
                           "use_async_handler": "async", "max_queue_size": 77,
                           "auto_reconnect_when_disconnected": "re", "show_api_id_in_log": "show", "locale": "zh"}
        assert getattr(api, attribute).who == attribute
    assert log.of("perm")[0][2] == ("Websocket", session, True)
    assert md_log("INFO")[-1].startswith("OS: ")
    assert md_log("DEBUG")[-1] == "TarselQuoteAPI version: 1.0.2.2"


def test_defaults_and_ids(q, log):
    assert q.TarselQuoteAPI.__init__.__defaults__ == (True, True, True, q.DEFAULT_QUEUE_SIZE, True, True, "",
                                                      False, "en")
    a, b = q.TarselQuoteAPI(FakeSession()), q.TarselQuoteAPI(FakeSession())
    assert a.api_id and a.api_id != b.api_id
    assert q.TarselQuoteAPI.QuoteData is not q.QuoteData
    assert q.TarselQuoteAPI.QuotationCode is q.QuotationCode
    assert q.TarselQuoteAPI.QuoteEventCode is q.QuoteEventCode


@pytest.mark.parametrize("kw, param, expected, got", [
    ({"max_queue_size": True}, "max_queue_size", "int", "bool"),
    ({"max_queue_size": None}, "max_queue_size", "int", "NoneType"),
    ({"api_prefix_id": None}, "api_prefix_id", "str", "NoneType"),
    ({"api_prefix_id": StrSub("x")}, "api_prefix_id", "str", "StrSub"),
    ({"locale": None}, "locale", "str", "NoneType"),
    ({"max_queue_size": 1.5, "api_prefix_id": None}, "max_queue_size", "int", "float"),
])
def test_constructor_checks_before_anything(q, log, kw, param, expected, got):
    before = q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT
    with pytest.raises(TypeError) as err:
        q.TarselQuoteAPI(FakeSession(), **kw)
    assert str(err.value) == incorrect_type(param, got, expected)
    assert log.calls == []
    assert (q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT) == before


def test_a_session_without_all_endpoints_is_refused_and_changes_nothing(q, log):
    first = q.TarselQuoteAPI(FakeSession("first", max_topic=5))
    before = q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT
    log.clear()
    with pytest.raises(ValueError, match="^One or more URLs are not set in the AutoRefresh instance.$"):
        q.TarselQuoteAPI(FakeSession("bad", max_topic=99, urls={"us_stock_rest": ""}))
    assert (q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT) == before
    assert not [c for c in log.calls if c[1] == "__init__"]
    assert first.Quote is not None


def test_a_session_that_did_not_sign_on_is_refused_and_changes_nothing(q, log):
    q.TarselQuoteAPI(FakeSession("first", max_topic=5))
    before = q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT
    log.clear()
    with pytest.raises(ValueError, match="^The AutoRefresh instance did not sign on"):
        q.TarselQuoteAPI(FakeSession(max_topic=AttributeError))
    assert not log.of("Quote") and (q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT) == before


def test_the_latest_api_object_decides_endpoints_and_limit(q, log):
    q.TarselQuoteAPI(FakeSession("one", max_topic=3))
    q.TarselQuoteAPI(FakeSession("two", max_topic=40))
    assert q.SUBSCRIPTION_TOPIC_MAX_COUNT == 40
    assert q.KIV_URL.TW_STOCK_WS == session_url("two", "tw_stock_ws")


@pytest.mark.parametrize("value, turned_off_line", [(False, True), (0, False), (None, False), (True, False)])
def test_record_logging(q, log, md_log, value, turned_off_line):
    q.TarselQuoteAPI(FakeSession(), need_record_log=value)
    assert log.of("log", "set_file_logging")[0][2] == (value, "tarsel.quote")
    assert log.of("log", "set_file_logging")[0][2][0] is value
    assert ("Log recording has been turned OFF." in md_log("INFO")) is turned_off_line


@pytest.mark.parametrize("where", ["working folder", "TARSEL_MD_LOG_DIR"])
def test_a_record_file_that_cannot_be_opened_is_named_with_its_setting(q, tmp_path, monkeypatch, where):
    if where == "working folder":       # the file's name is taken by a folder: no process can open it
        monkeypatch.delenv("TARSEL_MD_LOG_DIR", raising=False)
        monkeypatch.chdir(tmp_path)
        (tmp_path / "tarsel.quote.log").mkdir()
        path = tmp_path / "tarsel.quote.log"
    else:
        monkeypatch.setenv("TARSEL_MD_LOG_DIR", str(tmp_path / "missing"))
        path = tmp_path / "missing" / "tarsel.quote.log"
    with pytest.raises(OSError) as err:
        q.TarselQuoteAPI(FakeSession(), need_record_log=True)
    assert err.value.errno in (errno.EISDIR, errno.ENOENT)
    assert str(path) in str(err.value) and "set TARSEL_MD_LOG_DIR to a folder" in str(err.value)


@pytest.mark.parametrize("value, disabled", [(False, True), (0, False), (None, False), (True, False)])
def test_certificate_warning_switched_off_only_for_false(q, log, value, disabled):
    api = q.TarselQuoteAPI(FakeSession(), use_ssl_verify=value)
    calls = log.of("urllib3")
    assert calls == ([("urllib3", "disable", (urllib3.exceptions.InsecureRequestWarning,), {})] if disabled else [])
    assert api.use_ssl_verify is value
    assert log.of("perm")[0][2][2] is value


@pytest.mark.parametrize("value, level", [(True, "INFO"), (False, "DEBUG"), (1, "DEBUG")])
def test_environment_line_level(q, log, md_log, value, level):
    q.TarselQuoteAPI(FakeSession(), show_env_log_info=value)
    assert any(line.startswith("OS: ") for line in md_log(level))
    assert not any(line.startswith("OS: ") for line in md_log("INFO" if level == "DEBUG" else "DEBUG"))


# ---- methods over the three facades ---------------------------------------------

def test_stop_unsubscribe_and_subscriptions_in_facade_order(q, log):
    api = q.TarselQuoteAPI(FakeSession())
    log.clear()
    assert api.stop() is None
    assert api.unsubscribe_All() is None
    subs = api.get_subscriptions()
    assert subs == ["TW:a", "TW:b", "US:c"] and type(subs) is list
    assert [(c[0], c[1]) for c in log.calls] == [(f, "stop") for f in FACADES] + \
        [(f, "unsubscribeAll") for f in FACADES] + [(f, "get_subscriptions") for f in FACADES]
    assert q.TarselQuoteAPI.get_subscriptions.__annotations__ == {"return": "List[str]"}


def test_methods_stop_at_the_first_facade_that_raises(q, log):
    api = q.TarselQuoteAPI(FakeSession())
    log.clear()
    log.fail[("FutQuote", "stop")] = RuntimeError("stop")
    with pytest.raises(RuntimeError):
        api.stop()
    assert [c[0] for c in log.calls] == ["Quote", "FutQuote"]


def test_empty_subscriptions(q, log, monkeypatch):
    install_facades(q, monkeypatch, log)
    assert q.TarselQuoteAPI(FakeSession()).get_subscriptions() == []


def test_start_rebuilds_the_facades(q, log):
    first = FakeSession("first")
    api = q.TarselQuoteAPI(first, locale="zh", show_api_id_in_log="show", use_ssl_verify=0, max_queue_size=9)
    old = [getattr(api, f) for f in FACADES]
    kiv, limit = q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT
    api.stop()
    log.clear()
    assert api.start(None) is None
    # each old facade is stopped (a second time after stop) before it is replaced
    assert [(c[0], c[1]) for c in log.calls] == [(f, "stop") for f in FACADES] + [(f, "__init__") for f in FACADES]
    for attribute, before in zip(FACADES, old):
        now = getattr(api, attribute)
        assert now is not before
        assert now.args == (first, api.api_id, 0, True, 9, True)
        assert now.kwargs == {"show_api_id_in_log": "show"}       # no locale: the facade default applies
    assert (q.KIV_URL, q.SUBSCRIPTION_TOPIC_MAX_COUNT) == (kiv, limit)
    assert not log.of("perm") and not log.of("log")

    second = FakeSession("second")
    api.start(second)
    api.start(None)
    assert api._TarselQuoteAPI__auth is second
    assert api.Quote.args[0] is second


def test_start_refuses_a_session_that_did_not_sign_on_and_keeps_the_facades(q, log):
    first = FakeSession("first")
    api = q.TarselQuoteAPI(first)
    old = [getattr(api, f) for f in FACADES]
    log.clear()
    with pytest.raises(ValueError, match="^The AutoRefresh instance did not sign on"):
        api.start(FakeSession(max_topic=AttributeError))
    assert log.calls == []
    assert [getattr(api, f) for f in FACADES] == old and api._TarselQuoteAPI__auth is first

def test_start_recovers_after_a_failed_rebuild(q, log):
    api = q.TarselQuoteAPI(FakeSession())
    log.fail[("FutQuote", "__init__")] = RuntimeError("endpoint down")
    with pytest.raises(RuntimeError):
        api.start(None)
    assert api.Quote is not None
    assert not hasattr(api, "FutQuote") and not hasattr(api, "USQuote")
    del log.fail[("FutQuote", "__init__")]
    log.clear()
    api.start(None)
    assert [(c[0], c[1]) for c in log.calls] == [("Quote", "stop")] + [(f, "__init__") for f in FACADES]
    assert all(getattr(api, f).who == f for f in FACADES)
