"""The guard of the platform doubles: every way a module can reach a member outside the interface fails with the
member's name and is recorded, and what the interface names (or the module set itself) passes."""
import pytest

from testing.contract_double import ContractError, Guarded, Interface, breaches, clear_breaches, helper, place_double

SPEC = Interface("test package", modules={"pkg.mod": ("Base", "Client", "Kind")},
                 members={"Base": ("listed", "kept"), "Client": ("call",), "Kind": ("A",)},
                 writable={"Client": ("_on_cb",)})


@helper
class Shared(Guarded):
    def shared(self):           # the double's own, not in the interface
        return "shared"


class Base(Shared):
    _instance_members = ("kept",)

    def __init__(self):
        self.kept = 1

    def listed(self):
        return "listed"

    def helper(self):           # the double's own, not in the interface
        return "helper"


SPEC.base("Base")(Base)


@SPEC.closed("Client")
class Client(Guarded):
    def call(self):
        return "call"

    def extra(self):
        return "extra"


Kind = SPEC.enum("Kind")
SPEC.export(Base=Base, Client=Client, Kind=Kind)


class ModuleClass(Base):
    """What a compiled module makes of a base: its own members and attributes are its business."""
    own_constant = 3

    def own(self):
        self.mine = 2
        return self.mine + self.kept + self.own_constant


@pytest.fixture(autouse=True)
def fresh():
    clear_breaches()
    yield
    clear_breaches()


@pytest.mark.parametrize("reach, member", [
    (lambda: Base().helper, "helper"),
    (lambda: ModuleClass().helper, "helper"),
    (lambda: ModuleClass().nowhere, "nowhere"),
    (lambda: ModuleClass().shared, "shared"),
    (lambda: Base._instance_members, "_instance_members"),
    (lambda: Client().extra, "extra"),
    (lambda: Kind.B, "B"),
    (lambda: Kind.A.name, "name"),
    (lambda: setattr(Client(), "_current", 1), "_current"),
    (lambda: setattr(ModuleClass(), "listed", None), "listed"),
    (lambda: setattr(Client, "call", None), "call"),
], ids=["base helper", "helper through a subclass", "missing anywhere", "the double's helper class", "base class attribute", "closed object",
        "enumeration", "enumeration member", "closed object write", "base member replaced", "class write"])
def test_reaching_outside_the_interface_fails_naming_the_member(reach, member):
    with pytest.raises(ContractError) as err:
        reach()
    assert repr(member) in str(err.value)
    assert breaches() == [str(err.value)]


def test_a_probe_with_a_default_still_counts():
    assert getattr(Client(), "is_stopped", None) is None
    assert not hasattr(Base(), "helper")
    assert [b.split(": reads ")[1].split(",")[0] for b in breaches()] == ["'is_stopped'", "'helper'"]


def test_what_the_interface_names_and_the_module_sets_passes():
    obj = ModuleClass()
    assert (obj.listed(), obj.own(), obj.kept, Kind.A.value) == ("listed", 6, 1, "A")
    client = Client()
    client._on_cb = print
    assert client._on_cb is print and client.call() == "call"
    assert breaches() == []


def test_a_double_lacking_a_listed_member_is_refused():
    with pytest.raises(TypeError, match="lacks kept"):
        Interface("t", modules={}, members={"X": ("kept",)}).base("X")(type("X", (Guarded,), {}))


def test_placed_modules_give_exactly_the_listed_names(tmp_path, monkeypatch):
    import sys
    import types
    double = types.ModuleType("testing.test_contract_double_placed")
    double.INTERFACE = SPEC
    monkeypatch.setitem(sys.modules, double.__name__, double)
    (tmp_path / "tarsel" / "pkg").mkdir(parents=True)
    (tmp_path / "tarsel" / "pkg" / "other.py").write_text("x = 1\n")
    place_double(str(tmp_path), double)
    assert sorted(p.name for p in (tmp_path / "tarsel" / "pkg").iterdir()) == ["__init__.py", "mod.py"]
    namespace = {"__name__": "tarsel.pkg.mod"}
    exec((tmp_path / "tarsel" / "pkg" / "mod.py").read_text(), namespace)
    assert sorted(k for k in namespace if not k.startswith("__")) == ["Base", "Client", "Kind"]
    assert namespace["__all__"] == ["Base", "Client", "Kind"] and namespace["Base"] is Base


def test_fresh_records_of_the_quote_data_double_hold_only_the_values_named():
    # exchange and symbol None, numeric reference prices on All_Stock_v1; nothing else has a value yet, so a
    # module that reads a field before it writes it fails against the double
    from testing import quote_data_double as qd
    for name in qd.RECORDS:
        named = {"exchange": None, "symbol": None}
        if name == "All_Stock_v1":
            named.update(bull_price=0.0, bear_price=0.0, ref_price=0.0)
        assert vars(getattr(qd.QuoteData, name)()) == named, name
    with pytest.raises(AttributeError):
        qd.QuoteData.All_Stock_v1().close
