"""Argument-binding cases of the data entries `_get` (Taiwan and US modules).

Both entries take `table`, `base_url` and `headers` by position or by keyword,
then any number of table arguments by position only.  A call that binds
reaches the entry's body; a call that does not bind raises TypeError with the
interpreter's text before anything is looked up, read or sent.

Use from a module's tests:

    from testing.binding_cases import BINDING_CASES, NO_SUCH_TABLE, check_binding

    @pytest.mark.parametrize("case", BINDING_CASES, ids=lambda c: c.id)
    def test_binding(case):
        check_binding(mod._get, case, lookup_error=KeyError)

A binding case is run with NO_SUCH_TABLE as the data-item name, so a call
that binds ends in the body's lookup error for that name (no cache, no
request).  Where a test can watch the body (for instance by replacing the
fetch), `case.binds_to` gives (table, base_url, headers, args) as the body
must receive them.
"""
from dataclasses import dataclass, field

import pytest

NO_SUCH_TABLE = "沒有這個資料項目(binding)"
BASE_URL = "http://127.0.0.1:9/base"
HEADERS = {"Authorization": "Bearer binding-test"}

T, U, H = NO_SUCH_TABLE, BASE_URL, HEADERS


def _count(n):
    return "_get() takes at least 3 positional arguments (%d given)" % n


def _multiple(name):
    return "_get() got multiple values for keyword argument '%s'" % name


def _unexpected(name):
    return "_get() got an unexpected keyword argument '%s'" % name


@dataclass(frozen=True)
class BindingCase:
    id: str
    args: tuple
    kwargs: dict = field(default_factory=dict)
    # exact TypeError text, or None when the call binds
    error: str = None
    # (table, base_url, headers, args) as the body receives them, when it binds
    binds_to: tuple = None


BINDING_CASES = [
    # calls that bind
    BindingCase("three-positional", (T, U, H), binds_to=(T, U, H, ())),
    BindingCase("five-positional", (T, U, H, "2330", "20240105"),
                binds_to=(T, U, H, ("2330", "20240105"))),
    BindingCase("all-keywords", (), {"table": T, "base_url": U, "headers": H}, binds_to=(T, U, H, ())),
    BindingCase("keywords-any-order", (), {"headers": H, "table": T, "base_url": U}, binds_to=(T, U, H, ())),
    BindingCase("table-positional-rest-keywords", (T,), {"base_url": U, "headers": H},
                binds_to=(T, U, H, ())),
    BindingCase("two-positional-headers-keyword", (T, U), {"headers": H}, binds_to=(T, U, H, ())),
    # a parameter stays unbound: the count names the parameters bound before it
    BindingCase("no-arguments", (), error=_count(0)),
    BindingCase("one-positional", (T,), error=_count(1)),
    BindingCase("two-positional", (T, U), error=_count(2)),
    BindingCase("only-base-url-and-headers-keywords", (), {"base_url": U, "headers": H}, error=_count(0)),
    BindingCase("table-and-headers-keywords", (), {"table": T, "headers": H}, error=_count(1)),
    BindingCase("table-and-headers-keywords-plus-more", (),
                {"table": T, "headers": H, "symbol": "2330", "x": 1}, error=_count(1)),
    BindingCase("one-positional-headers-keyword", (T,), {"headers": H}, error=_count(1)),
    # the count error comes before any test of the other keywords
    BindingCase("missing-parameter-and-unknown-keyword", (T, U), {"symbol": "2330"}, error=_count(2)),
    BindingCase("table-twice-with-base-url-missing", (T,), {"table": T}, error=_count(1)),
    # every parameter bound: each further keyword is refused, the first one in call order decides
    BindingCase("four-positional-table-keyword", (T, U, H, "2330"), {"table": T}, error=_multiple("table")),
    BindingCase("three-positional-base-url-keyword", (T, U, H), {"base_url": U}, error=_multiple("base_url")),
    BindingCase("table-twice-headers-keyword", (T, U), {"headers": H, "table": T}, error=_multiple("table")),
    BindingCase("table-argument-by-keyword", (T, U, H), {"symbol": "2330"}, error=_unexpected("symbol")),
    BindingCase("args-by-keyword", (T, U, H), {"args": ("2330",)}, error=_unexpected("args")),
    BindingCase("unknown-before-duplicate", (T, U, H), {"zz": 1, "table": T}, error=_unexpected("zz")),
    BindingCase("duplicate-before-unknown", (T, U, H), {"table": T, "zz": 1}, error=_multiple("table")),
]


def check_binding(func, case, lookup_error):
    """Run one case against `func` (a module's `_get`).

    A case that binds must end in `lookup_error` naming NO_SUCH_TABLE (the
    body ran its lookup); a case that does not bind must raise TypeError
    with exactly the case's text."""
    if case.error is None:
        with pytest.raises(lookup_error) as info:
            func(*case.args, **case.kwargs)
        assert NO_SUCH_TABLE in str(info.value)
    else:
        with pytest.raises(TypeError) as info:
            func(*case.args, **case.kwargs)
        assert str(info.value) == case.error


def check_non_string_keyword(func):
    """A keyword that is not text is refused with TypeError before the body runs
    (the interpreter refuses such a call before the function sees it)."""
    with pytest.raises(TypeError) as info:
        func(T, U, H, **{1: 2})
    assert str(info.value).endswith("keywords must be strings")
