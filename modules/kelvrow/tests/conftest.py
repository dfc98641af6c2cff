"""Fixtures of the US catalogue tests.

The catalogue binds sorlane's loader when its table objects are built, so the
tests swap the module's `pullset` for a recording fake before building; the
one catalogue object per process is reset around every test.
"""
import importlib

import pandas as pd
import pytest


class FakeLoader:
    """Stands in for sorlane.pullset: records every call and answers from a
    mapping (table code, column) -> value or exception."""

    def __init__(self, answers=None):
        self.answers = dict(answers or {})
        self.calls = []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        table, column = args
        answer = self.answers.get((table, column))
        if isinstance(answer, BaseException):
            raise answer
        if answer is None:
            answer = pd.DataFrame({"X": [float(len(self.calls))]}, index=["2020"])
            self.answers[(table, column)] = answer
        return answer

    def pairs(self):
        return [args for args, _kwargs in self.calls]


@pytest.fixture
def kelvrow(monkeypatch):
    """The module with no catalogue built; whatever catalogue other tests of
    the process had built is put back afterwards."""
    module = importlib.import_module("tarsel.usdorv.kelvrow")
    instances = module._Singleton._instances
    saved = dict(instances)
    instances.clear()
    monkeypatch.setattr(module, "_client", None)
    yield module
    instances.clear()
    instances.update(saved)


@pytest.fixture
def loader(kelvrow, monkeypatch):
    fake = FakeLoader()
    monkeypatch.setattr(kelvrow, "pullset", fake)
    return fake


@pytest.fixture
def catalogue(kelvrow, loader):
    cat = kelvrow._DORV("http://127.0.0.1:9/us/", False)
    loader.calls.clear()
    return cat
