"""Argument binding of the US data entry `_get`."""
import pandas as pd
import pytest

from testing.binding_cases import BINDING_CASES, check_binding, check_non_string_keyword

import tarsel.usdata._morvelt as morvelt


@pytest.mark.parametrize("case", BINDING_CASES, ids=lambda c: c.id)
def test_binding(case):
    check_binding(morvelt._get, case, lookup_error=KeyError)


def test_non_string_keyword_is_refused():
    check_non_string_keyword(morvelt._get)


class _NoCache:
    def get(self, key):
        return None

    def set(self, key, value, expire=None):
        pass


@pytest.mark.parametrize("case", [c for c in BINDING_CASES if c.binds_to], ids=lambda c: c.id)
def test_binding_hands_values_to_the_fetch(case, monkeypatch):
    # a table id that no shaping step knows: the fetch's result comes back as it is
    table = case.binds_to[0]
    seen = []
    result = pd.DataFrame({"x": [1]})

    def fake_get_basic(*a, **kw):
        seen.append((a, kw))
        return result

    monkeypatch.setattr(morvelt, "TABLE_DICT", {table: "ZZ-probe"})
    monkeypatch.setattr(morvelt, "_get_basic", fake_get_basic)
    monkeypatch.setattr(morvelt, "_cache", _NoCache())
    assert morvelt._get(*case.args, **case.kwargs) is result
    _, base_url, headers, args = case.binds_to
    assert seen == [(("ZZ-probe", base_url, headers) + args, {})]
