"""Every benchmark of bench/ runs to its end, on small data, and prints its goal line where it has a goal; what
it measures is not judged here (the benchmarks are run by hand for that)."""
import os
import re
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH = os.path.join(ROOT, "bench")

# benchmark -> (the arguments of a small run, whether it states a goal)
RUNS = {
    "bench_data_cache.py": (["--rows", "50", "--bars", "500", "--repeat", "1", "--hits", "3"], True),
    "bench_dorv_to_dic.py": (["--symbols", "5", "--days", "30", "--repeat", "1"], False),
    "bench_masking.py": (["--records", "200", "--repeat", "1", "--secrets", "16"], True),
    "bench_quote_e2e.py": (["--messages", "300", "--repeat", "1", "--burst", "2000"], True),
    "bench_quote_lag.py": (["--seconds", "3", "--rate", "500", "--ping", "1", "--lag", "1", "--repeat", "1"], True),
    "bench_quote_static.py": (["--rows", "50", "--lines", "200", "--repeat", "1"], True),
    "bench_quote_stream.py": (["--messages", "200", "--repeat", "1"], True),
    "bench_sorlane_load.py": (["--rows", "20", "--cols", "10", "--repeat", "1"], True),
    "bench_zelmarlink.py": (["--messages", "50", "--batch", "10", "--iterations", "100"], False),
}


def test_every_benchmark_has_a_run():
    assert sorted(n for n in os.listdir(BENCH) if re.fullmatch(r"bench_\w+\.py", n)) == sorted(RUNS)


@pytest.mark.parametrize("name", sorted(RUNS))
def test_the_benchmark_runs_and_prints_its_goal(name, tmp_path):
    arguments, has_goal = RUNS[name]
    env = dict(os.environ, TMPDIR=str(tmp_path))
    proc = subprocess.run([sys.executable, os.path.join(BENCH, name)] + arguments, cwd=str(tmp_path), env=env,
                          capture_output=True, text=True, encoding="utf-8", timeout=240)
    assert proc.returncode == 0, "exit %d\n--- stdout\n%s\n--- stderr\n%s" % (proc.returncode, proc.stdout[-3000:],
                                                                            proc.stderr[-3000:])
    if has_goal:
        assert re.search(r"^.*\bgoal\b.*$", proc.stdout, re.M), proc.stdout[-3000:]


# ---- the plain reading of the compiled sources

sys.path.insert(0, BENCH)
from cython_plain import plain_definitions  # noqa: E402

SOURCE = '''\
ctypedef void (*_Fill)(dict, object) except *
cdef struct _Pair:
    Py_ssize_t a
cdef extern from "Python.h":
    object PyUnicode_Substring(object, Py_ssize_t, Py_ssize_t)

cdef object _ABSENT = object()
_TITLES = ("a",
           "b")


cdef inline object _twice(object x, bint keep=True):
    cdef Py_ssize_t i, j
    cdef dict seen = {}
    return <object>x * 2


cdef dict _load(client, str table_id, _Fill fill,
                bint display_errors) except *:
    """The table of one client, through the helper."""
    return {"t": _twice(table_id), "absent": _ABSENT is None, "titles": _TITLES}


def _impl_get(self, str symbol not None = "", *args) -> dict:
    return _load(self, symbol, None, False)


cdef _unused(_Pair* p):
    return &p
'''


def test_the_definitions_asked_for_are_read_with_what_they_use():
    ns = {}
    exec(compile(plain_definitions(SOURCE, ["_impl_get"]), "plain", "exec"), ns)
    assert ns["_impl_get"](None, "ab") == {"t": "abab", "absent": False, "titles": ("a", "b")}
    assert ns["_impl_get"](None) == {"t": "", "absent": False, "titles": ("a", "b")}
    assert "_unused" not in ns          # nor anything else the definitions do not use


def test_a_definition_that_cannot_be_read_is_an_error_that_names_it():
    with pytest.raises(ValueError, match=r"cdef int _bad\(\):"):
        plain_definitions("cdef int _bad():\n    return x ?? y\n", ["_bad"])
    with pytest.raises(ValueError, match="_missing"):
        plain_definitions(SOURCE, ["_missing"])
