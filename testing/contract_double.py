"""Doubles of a platform interface: objects that have exactly the members an
interface names, for running a compiled module against them.

A deployment replaces `platform/`'s stand-ins with its own packages, which
have only what the interface promises.  A module that reaches any other
member works against the stand-in and fails in the field.  A double built
here fails at once instead, with an error naming the member:

    spec = Interface("quote-data package", members={"BasicQuote": ["stop", ...], ...})
    @spec.base("BasicQuote")            # the module subclasses it
    class BasicQuote(Guarded): ...
    @spec.closed("Client", writable=("_on_cb_Event",))
    class Client(Guarded): ...           # the module only holds instances
    @helper
    class _Shared(Guarded): ...          # what listed classes are built from

Rules, for the double's classes, their instances and every class made from
them (the module's subclasses of a base included):

- reading a member the interface does not name raises `ContractError` (an
  AttributeError, so `getattr(x, name, default)` still gives the default)
  and is recorded in `breaches()`; so is reading one that exists nowhere;
- what the module set on an instance itself, and what its own classes
  define, may be read back;
- writing: a closed object takes only the attributes its interface lists as
  written by the module; on a base, the module may add its own attributes
  but not replace a member of the base; an open object (a record) takes any;
- dunder names are the interpreter's and pass unchecked.

The double keeps its own state beside the object (`state(obj)`), never in a
member, so that the module cannot reach it by accident.

`place_double(kit, double)` puts a double where the real package lies in a
private copy of the kit (testing/kitmirror.py): each module the interface
names becomes a small file that takes its names from the double.  A
compiled module can be loaded once per process, so its roads run in a child
interpreter over such a copy:

    outcome = roads_in_child(script, double, folder)     # in the test: {road: {"error", "breaches"}}
    run_roads(names, lambda name: ...)                    # in the child (`script KIT`): runs and prints them
"""
import json
import os
import shutil
import subprocess
import sys
import threading
import traceback
import weakref


class ContractError(AttributeError):
    """A member outside the interface was reached."""


_lock = threading.Lock()
_breaches = []
_specs = {}                 # double class -> _ClassSpec
_state = weakref.WeakKeyDictionary()


def breaches():
    """Every member reached outside the interfaces so far, in order, as texts."""
    with _lock:
        return list(_breaches)


def clear_breaches():
    with _lock:
        _breaches.clear()


def _breach(owner, name, what):
    text = "%s: %s %r, which the interface does not name" % (owner, what, name)
    with _lock:
        _breaches.append(text)
    return ContractError(text)


def _dunder(name):
    return len(name) > 4 and name[:2] == "__" and name[-2:] == "__"


def state(obj):
    """The double's own record of `obj` (a dict), made on first use."""
    with _lock:
        found = _state.get(obj)
        if found is None:
            found = _state[obj] = {}
        return found


class _ClassSpec:
    __slots__ = ("owner", "members", "writable", "kind")

    def __init__(self, owner, members, writable, kind):
        self.owner = owner
        self.members = frozenset(members)
        self.writable = frozenset(writable)
        self.kind = kind            # "base", "closed" or "open"


def _mro(cls):
    return type.__getattribute__(cls, "__mro__")


def _defined_in(cls, name):
    """The class of `cls`'s order that defines `name`, or None."""
    for klass in _mro(cls):
        if name in type.__getattribute__(klass, "__dict__"):
            return klass
    return None


def _nearest_spec(cls):
    for klass in _mro(cls):
        spec = _specs.get(klass)
        if spec is not None:
            return spec
    return None


_helpers = set()            # classes a double builds its own from: part of the double, not of the module


def helper(cls):
    """Mark `cls` as a class the double builds its listed classes from: what it defines counts as the
    double's, so that a member it holds outside the list fails like any other."""
    _helpers.add(cls)
    return cls


def _is_double_class(klass):
    return klass in _helpers


def _check_read(cls, name, in_instance):
    """Raise (and record) when reading `name` leaves the interface."""
    if in_instance:
        return
    klass = _defined_in(cls, name)
    if klass is None:
        if any(name in type.__getattribute__(meta, "__dict__") for meta in _mro(type(cls))):
            return          # the metaclass's own (mro and the like)
        spec = _nearest_spec(cls)
        raise _breach(spec.owner if spec else cls.__name__, name, "reads")
    spec = _specs.get(klass)
    if spec is None and _is_double_class(klass):
        spec = _nearest_spec(cls)       # a helper class of the double counts as the double
    if spec is not None and name not in spec.members:
        raise _breach(spec.owner, name, "reads")


class GuardedType(type):
    """Metaclass of the doubles: guards reads and writes on the classes."""

    def __getattribute__(cls, name):
        if not _dunder(name):
            _check_read(cls, name, False)
        return type.__getattribute__(cls, name)

    def __setattr__(cls, name, value):
        spec = _specs.get(cls)
        if spec is not None and not _dunder(name) and name not in spec.writable:
            raise _breach(spec.owner, name, "writes class attribute")
        type.__setattr__(cls, name, value)


class Guarded(metaclass=GuardedType):
    """Root of the doubles' classes: guards reads and writes on instances."""

    def __getattribute__(self, name):
        if not _dunder(name):
            own = object.__getattribute__(self, "__dict__")
            _check_read(type(self), name, name in own)
        return object.__getattribute__(self, name)

    def __setattr__(self, name, value):
        if not _dunder(name):
            cls = type(self)
            spec = _nearest_spec(cls)
            if spec is not None and spec.kind != "open" and name not in spec.writable:
                if spec.kind == "closed":
                    raise _breach(spec.owner, name, "writes")
                # a base: the module's own attributes are fine, a member of the base is not to be replaced
                klass = _defined_in(cls, name)
                if klass is not None and klass in _specs and name in _specs[klass].members:
                    raise _breach(spec.owner, name, "replaces")
        object.__setattr__(self, name, value)


class Interface:
    """The members one platform interface names, written once as data.

    `modules`: module path under the package `tarsel` -> the names it gives
    (a wildcard import gets exactly these).  `members`: class or object name
    -> the members the module may use.  `writable`: name -> the attributes
    the module may set on a closed object."""

    def __init__(self, title, modules, members, writable=None):
        self.title = title
        self.modules = {path: tuple(names) for path, names in modules.items()}
        self.members = {name: tuple(found) for name, found in members.items()}
        self.writable = {name: tuple(found) for name, found in (writable or {}).items()}
        self._exports = {}

    def _register(self, cls, name, kind):
        """`cls` has the members listed under `name`: the class or its instances
        (`_instance_members`, set by its constructor) must provide each."""
        members = self.members[name]
        holder = _defined_in(cls, "_instance_members")
        instance_members = type.__getattribute__(holder, "__dict__")["_instance_members"] if holder else ()
        missing = [m for m in members
                   if _defined_in(cls, m) is None and m not in instance_members and m not in self.writable.get(name, ())]
        if missing:
            raise TypeError("double %s lacks %s" % (name, ", ".join(missing)))
        _specs[cls] = _ClassSpec(self.title + " " + cls.__name__, members, self.writable.get(name, ()), kind)
        return cls

    def base(self, name):
        """A class the module subclasses."""
        return lambda cls: self._register(cls, name, "base")

    def closed(self, name):
        """A class whose instances the module only holds and calls."""
        return lambda cls: self._register(cls, name, "closed")

    def open(self, name):
        """A class whose instances take any attribute the module sets (records)."""
        return lambda cls: self._register(cls, name, "open")

    def enum(self, name, values=None):
        """An enumeration: its listed members, each with a text `value`."""
        names = self.members[name]
        values = values or {}
        member_cls = _member_class(self.title, name)
        attrs = {}
        for member in names:
            attrs[member] = member_cls(member, values.get(member, member))
        cls = GuardedType(name, (Guarded,), attrs)
        _specs[cls] = _ClassSpec(self.title + " " + name, names, (), "closed")
        return cls

    def export(self, **objects):
        """Objects the double's modules give, by name."""
        self._exports.update(objects)

    def module_names(self, module_name):
        """The namespace of module `tarsel.<path>` of the double: exactly the listed names."""
        path = module_name.split(".", 1)[1] if module_name.startswith("tarsel.") else module_name
        names = self.modules[path]
        out = {name: self._exports[name] for name in names}
        out["__all__"] = list(names)
        return out


def _member_class(title, enum_name):
    class Member(Guarded):
        _instance_members = ("value",)

        def __init__(self, name, value):
            state(self)["name"] = name
            object.__setattr__(self, "value", value)

        def __repr__(self):
            return "<%s.%s>" % (enum_name, state(self)["name"])

    Member.__name__ = Member.__qualname__ = enum_name + "Member"
    _specs[Member] = _ClassSpec(title + " " + enum_name + " member", ("value",), (), "closed")
    return Member


def require_member(interface, enum_cls, value, what):
    """TypeError unless `value` is one of the listed members of the double's enumeration `enum_cls`."""
    names = interface.members[type.__getattribute__(enum_cls, "__name__")]
    if not any(value is type.__getattribute__(enum_cls, name) for name in names):
        raise TypeError("%s must be a %s member, got %r" % (what, enum_cls.__name__, value))


def member_name(member):
    """The name of an enumeration member of a double (for the double's own use)."""
    return state(member)["name"]


# ---- placing a double in a private copy of the kit -------------------------

SHIM = '''"""Double of the kit's {path}: the names its interface gives, from {double}."""
from {double} import INTERFACE as _interface
globals().update(_interface.module_names(__name__))
del _interface
'''


def place_double(kit, double_module):
    """Replace, in the kit copy `kit` (holding `tarsel/`), every module that the
    double's interface lists by a file taking its names from the double.  The
    packages that hold them are emptied first: the double has nothing else."""
    root = os.path.join(kit, "tarsel")
    interface = double_module.INTERFACE
    packages = {os.path.join(*path.split(".")[:-1]) for path in interface.modules if "." in path}
    for package in sorted(packages):
        folder = os.path.join(root, package)
        if os.path.isdir(folder) and not os.path.islink(folder):
            shutil.rmtree(folder)
        os.makedirs(folder)
        with open(os.path.join(folder, "__init__.py"), "w", encoding="utf-8") as fh:
            fh.write('"""Double of the kit\'s package %s."""\n' % package.replace(os.sep, "."))
    for path in interface.modules:
        target = os.path.join(root, *path.split(".")) + ".py"
        if os.path.lexists(target):
            os.unlink(target)
        with open(target, "w", encoding="utf-8") as fh:
            fh.write(SHIM.format(path=path, double=double_module.__name__))
    return kit


def roads_in_child(script, double_module, folder, env=None, timeout=180):
    """Run `python script KIT` in `folder`, KIT a private copy of the kit holding the double; the outcome of
    each road, as the script's last line of output gives it (see run_roads)."""
    from .kitmirror import mirror_kit
    kit = place_double(mirror_kit(os.path.join(str(folder), "kit")), double_module)
    proc = subprocess.run([sys.executable, script, kit], cwd=str(folder), env=env, capture_output=True, text=True,
                          timeout=timeout)
    if proc.returncode != 0 or not proc.stdout.strip():
        raise AssertionError("the roads did not run (exit %d):\n%s" % (proc.returncode, proc.stderr[-4000:]))
    return json.loads(proc.stdout.strip().splitlines()[-1])


def run_roads(names, run):
    """In the child: `run(name)` for each road, and one line of JSON on standard output with each road's
    error (a traceback, or None) and the members it reached outside the interfaces."""
    out = {}
    for name in names:
        clear_breaches()
        error = None
        try:
            run(name)
        except BaseException:
            error = traceback.format_exc(limit=6)
        out[name] = {"error": error, "breaches": sorted(set(breaches()))}
    sys.stdout.write(json.dumps(out) + "\n")
    return out


def road_function(namespace, name):
    """The function `road_<name>` of `namespace`, spaces and dashes as underscores."""
    return namespace["road_" + name.replace(" ", "_").replace("-", "_")]
