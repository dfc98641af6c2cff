"""Test support of the quote module's API object and facades: a session
object with fixed endpoints and recording stand-ins of the clients and the
facades, installed over the module's names with pytest's monkeypatch.

    log = CallLog()
    install_clients(q, monkeypatch, log)      # facades build recording clients
    install_facades(q, monkeypatch, log)      # the API object builds recording facades
"""

URL_TYPES = ("tw_stock_ws", "tw_future_ws", "us_stock_ws", "tw_stock_rest", "tw_future_rest", "us_stock_rest")


class Endpoints:
    """What the facades read of the module's endpoint holder."""

    def __init__(self, tag="a"):
        for url_type in URL_TYPES:
            setattr(self, url_type.upper(), session_url(tag, url_type))


def session_url(tag, url_type):
    scheme = "wss" if url_type.endswith("_ws") else "https"
    return "%s://127.0.0.1:9/%s/%s" % (scheme, tag, url_type)


class FakeSession:
    """The session object as the API object uses it: get_url (keyword
    url_type only), max_topic, token and appId.  `urls` overrides endpoints."""

    def __init__(self, tag="a", max_topic=7, urls=None):
        self.tag = tag
        self._max_topic = max_topic
        self.urls = {t: session_url(tag, t) for t in URL_TYPES}
        self.urls.update(urls or {})
        self.url_calls = []
        self.token = "tok-" + tag
        self.appId = "app-" + tag

    @property
    def max_topic(self):
        if self._max_topic is AttributeError:
            raise AttributeError("max_topic")
        return self._max_topic

    def get_url(self, *, url_type):
        self.url_calls.append(url_type)
        return self.urls[url_type]


class CallLog:
    """Calls of the stand-ins, in order: (who, operation, args, kwargs)."""

    def __init__(self):
        self.calls = []
        self.fail = {}          # (who, operation) -> exception to raise
        self.results = {}       # (who, operation) -> value to return

    def record(self, who, operation, args=(), kwargs=None):
        self.calls.append((who, operation, tuple(args), dict(kwargs or {})))
        error = self.fail.get((who, operation))
        if error is not None:
            raise error
        return self.results.get((who, operation))

    def of(self, who=None, operation=None):
        return [c for c in self.calls
                if (who is None or c[0] == who) and (operation is None or c[1] == operation)]

    def clear(self):
        self.calls.clear()


class _Recording:
    who = "?"
    log = None

    def __init__(self, **kwargs):
        self.kwargs = kwargs
        self.log.record(self.who, "__init__", (), kwargs)

    def _op(name):
        def call(self, *args, **kwargs):
            return self.log.record(self.who, name, args, kwargs)
        call.__name__ = name
        return call

    _subscribe = _op("_subscribe")
    _unsubscribe = _op("_unsubscribe")
    _subscribe_kbar = _op("_subscribe_kbar")
    _unsubscribe_kbar = _op("_unsubscribe_kbar")
    _unsubscribeAll = _op("_unsubscribeAll")
    get_contracts = _op("get_contracts")
    stop = _op("stop")
    del _op


CLIENT_NAMES = {
    "TWStockMarketDataClient": "stream", "TWFutureMarketDataClient": "stream", "USStockMarketDataClient": "stream",
    "TWStockStaticDataClient": "static", "TWFutureStaticDataClient": "static", "USStockStaticDataClient": "static",
}


def install_clients(q, monkeypatch, log):
    """Replace the six client classes of module `q` by recording stand-ins;
    each records as "stream" or "static"."""
    for name, who in CLIENT_NAMES.items():
        cls = type(name, (_Recording,), {"who": who, "log": log})
        monkeypatch.setattr(q, name, cls)


FACADE_NAMES = {"TWStockQuote": "Quote", "TWFutureQuote": "FutQuote", "USStockQuote": "USQuote"}


class _FacadeStandIn:
    who = "?"
    log = None
    subscriptions = ()

    def __init__(self, *args, **kwargs):
        self.args = args
        self.kwargs = kwargs
        self.log.record(self.who, "__init__", args, kwargs)

    def stop(self):
        return self.log.record(self.who, "stop")

    def unsubscribeAll(self):
        return self.log.record(self.who, "unsubscribeAll")

    def get_subscriptions(self):
        self.log.record(self.who, "get_subscriptions")
        return iter(self.subscriptions)


def install_facades(q, monkeypatch, log, subscriptions=None):
    """Replace the three facade classes by recording stand-ins; each records
    under the API object's attribute name ("Quote", "FutQuote", "USQuote")
    and its get_subscriptions yields `subscriptions[attribute]`."""
    subscriptions = subscriptions or {}
    for name, who in FACADE_NAMES.items():
        cls = type(name, (_FacadeStandIn,), {"who": who, "log": log,
                                             "subscriptions": tuple(subscriptions.get(who, ()))})
        monkeypatch.setattr(q, name, cls)
