"""help() of the kit's modules and of the classes and functions the README shows says what each does: every
module has a docstring, every public member has a docstring of its own, and the docstring of a callable names
each of its arguments (for a constructor, the class's or __init__'s docstring)."""
import importlib
import inspect
import re

import pytest

from testing.tablefiles import import_pullset
from tools import build_kit

# module -> the classes whose public members are documented, and the functions
CLASSES = {
    "tarsel.url": ["AutoRefresh"],
    "tarsel.quote": ["TarselQuoteAPI", "TWStockQuote", "TWFutureQuote", "USStockQuote", "ContractDictProxy"],
    "tarsel.bv.quote_brenvik": ["BrenvikQuoteAPI"],
}
FUNCTIONS = {
    "tarsel.twdata._data": ["_get"],
    "tarsel.twdata._quenlit": ["_get_basic"],
    "tarsel.usdata._morvelt": ["_get"],
    "tarsel.usdata._pardrix": ["_get_basic"],
    "tarsel.dorv.download": ["downloadX"],
    "tarsel.dorv.pullset": ["pullset"],
    "tarsel.usdorv.sorlane": ["pullset", "downloadX"],
}
# Help texts that callers know as they stand (Chinese, with their own examples): they must be there, and are
# not rewritten to name every argument.
KEPT_HELP = {
    "tarsel.dorv.download": ["ensure_core_files", "smart_download"],
    "tarsel.usdorv.kelvrow": ["_DORV.get", "_DORV.get_table"],
}


def parameters(fn):
    """The names of the arguments a caller gives (self, *args and **kwargs left out)."""
    try:
        sig = inspect.signature(fn)
    except (TypeError, ValueError):
        return []
    return [p.name for p in sig.parameters.values()
            if p.name not in ("self", "cls") and p.kind not in (p.VAR_POSITIONAL, p.VAR_KEYWORD)]


def undocumented_arguments(fn, doc):
    return [name for name in parameters(fn) if not re.search(r"\b%s\b" % re.escape(name), doc or "")]


def public_members(cls):
    """(name, object) of the public methods and properties of `cls`, inherited ones included; class
    attributes that are plain values or classes of their own are not members to document here."""
    for name in dir(cls):
        if name.startswith("_"):
            continue
        member = inspect.getattr_static(cls, name)
        if isinstance(member, (staticmethod, classmethod)):
            member = member.__func__
        if isinstance(member, property) or (callable(member) and not inspect.isclass(member)):
            yield name, member


def class_cases():
    for module, names in CLASSES.items():
        for name in names:
            yield pytest.param(module, name, id=module + "." + name)


@pytest.mark.parametrize("module, name", list(class_cases()))
def test_classes_document_their_members_and_arguments(module, name):
    cls = getattr(importlib.import_module(module), name)
    assert (cls.__doc__ or "").strip(), "%s has no docstring" % name
    init_doc = (cls.__doc__ or "") + (cls.__dict__["__init__"].__doc__ or "" if "__init__" in cls.__dict__ else "")
    assert undocumented_arguments(cls.__init__, init_doc) == [], "%s(): arguments its docstrings do not name" % name
    missing, unnamed = [], {}
    for member_name, member in public_members(cls):
        doc = member.__doc__
        if not (doc or "").strip():
            missing.append(member_name)
        elif not isinstance(member, property):
            args = undocumented_arguments(member, doc)
            if args:
                unnamed[member_name] = args
    assert missing == [], "%s: public members without a docstring" % name
    assert unnamed == {}, "%s: docstrings that do not name these arguments" % name


@pytest.mark.parametrize("module, name", [pytest.param(m, n, id=m + "." + n)
                                          for m, names in FUNCTIONS.items() for n in names])
def test_functions_document_their_arguments(module, name):
    fn = getattr(kit_module(module), name)
    assert (fn.__doc__ or "").strip(), "%s.%s has no docstring" % (module, name)
    assert undocumented_arguments(fn, fn.__doc__) == []


@pytest.mark.parametrize("module, name", [pytest.param(m, n, id=m + "." + n)
                                          for m, names in KEPT_HELP.items() for n in names])
def test_kept_help_texts_are_there(module, name):
    obj = importlib.import_module(module)
    for part in name.split("."):
        obj = getattr(obj, part)
    assert (obj.__doc__ or "").strip()


def test_the_session_object_names_its_default_environment():
    from tarsel import url
    assert "simulation=True" in url.AutoRefresh.__doc__


def kit_module(dotted):
    return import_pullset() if dotted == "tarsel.dorv.pullset" else importlib.import_module(dotted)


@pytest.mark.parametrize("dotted", sorted(build_kit.MODULES.values()))
def test_each_module_says_what_it_is_for_and_where_to_start(dotted):
    """help(module) is the first thing a user tries: a docstring, and the calls its first line names (such
    as `_get(name, ...)`) are the module's own."""
    module = kit_module(dotted)
    doc = (module.__doc__ or "").strip()
    assert doc, "%s has no docstring" % dotted
    named = re.findall(r"`(\w+)\(", doc.splitlines()[0])
    assert [name for name in named if not hasattr(module, name)] == [], doc.splitlines()[0]
