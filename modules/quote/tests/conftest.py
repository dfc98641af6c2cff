import logging

import pytest

from testing.loopback import file_https_fake, trust_ca  # noqa: F401


@pytest.fixture(scope="session")
def q():
    from tarsel import quote
    return quote


class FakeAuth:
    """What the static-data side reads of the session object."""

    def __init__(self, token="tok-123"):
        self.token = token


@pytest.fixture
def auth():
    return FakeAuth()


@pytest.fixture
def svc(file_https_fake, monkeypatch):
    """HTTPS fake of the market-data service, emptied for every test; its test
    CA is trusted through the environment, so verification stays on."""
    file_https_fake.reset()
    return trust_ca(file_https_fake, monkeypatch)


@pytest.fixture
def md_log(caplog):
    """Lines written through md_logger (and the bases' _log_message)."""
    caplog.set_level(logging.DEBUG, logger="tarsel.quote")

    def lines(level=None):
        return [r.getMessage() for r in caplog.records
                if r.name == "tarsel.quote" and (level is None or r.levelname == level)]
    return lines


@pytest.fixture
def static_client(q, auth):
    """static_client(cls, base_url, **kw): a static-data client of class `cls`
    owned by a plain facade base (the k-bar callback owner)."""
    markets = {"TWStockStaticDataClient": "TWStock", "USStockStaticDataClient": "USStock",
               "TWFutureStaticDataClient": "TWFuture"}

    def make(cls, base_url, **kw):
        owner = q.BasicQuote()
        market = getattr(q.QuoteData.MarketType, markets[cls.__name__])
        return cls(market_type=market, QuoteCallback=owner, auth=auth, base_url=base_url,
                   kbar_topic="/api/stock/mk/", tick_topic="/api/v2/stock/matchDetails/", **kw)
    return make


@pytest.fixture
def bare_facade(q):
    """bare_facade(cls, client, contracts=None): a facade object holding only
    its static-data client and its private contract mapping."""
    def make(cls, client, contracts=None):
        facade = cls.__new__(cls)
        facade._static_data_client = client
        setattr(facade, "_%s__Contracts" % cls.__name__, contracts)
        return facade
    return make


@pytest.fixture
def permit_all(q):
    """Permission tables that allow every symbol of every market."""
    saved = (set(q.PERMISSION_EXACT_PATHS), list(q.PERMISSION_WILDCARDS))
    q.PERMISSION_EXACT_PATHS.clear()
    q.PERMISSION_WILDCARDS[:] = [("/topic/", "", {"path": "/topic/{symbol}"})]
    yield
    q.PERMISSION_EXACT_PATHS.clear()
    q.PERMISSION_EXACT_PATHS.update(saved[0])
    q.PERMISSION_WILDCARDS[:] = saved[1]
