"""Fixtures of the Taiwan data entry tests."""
import importlib

import pandas as pd
import pytest

from testing.loopback import trust_ca


@pytest.fixture
def data_mod():
    return importlib.import_module("tarsel.twdata._data")


@pytest.fixture
def tw_cache(data_mod, tmp_path, monkeypatch):
    """A fresh disk cache in a temporary folder, and a clean stock-code memo."""
    cache = data_mod._Data_Cache(str(tmp_path / "twcache"))
    monkeypatch.setattr(data_mod, "_cache", cache)
    monkeypatch.setattr(data_mod, "_symbol_list_cache", None)
    monkeypatch.setattr(data_mod, "_symbol_list_expires", None)
    yield cache
    cache.close()


@pytest.fixture
def tw_fake(https_fake, monkeypatch):
    """HTTPS loopback service; requests trusts its test CA."""
    return trust_ca(https_fake, monkeypatch)


def envelope(columns, rows):
    return {"Title": list(columns), "Data": [list(r) for r in rows]}


PRODUCTS = envelope(["股票代號", "股票名稱"], [["2330", "台積電"], ["2317", "鴻海"], ["0050", "元大台灣50"]])


class StubBasic:
    """Stands in for the table dispatcher: scripted replies per table id, calls recorded."""

    def __init__(self):
        self.replies = {"BU1-10039b": lambda args: pd.DataFrame(PRODUCTS["Data"], columns=PRODUCTS["Title"])}
        self.calls = []

    def set(self, table_id, reply):
        self.replies[table_id] = reply

    def __call__(self, tableId, base_url, headers, *args):
        self.calls.append((tableId, base_url, headers, args))
        reply = self.replies[tableId]
        return reply(args) if callable(reply) else reply

    def ids(self):
        return [c[0] for c in self.calls]


@pytest.fixture
def stub_basic(data_mod, tw_cache, monkeypatch):
    stub = StubBasic()
    monkeypatch.setattr(data_mod, "_get_basic", stub)
    return stub
