"""Environment report functions (shared with the module quote)."""
import sys
import warnings

import pytest


@pytest.mark.parametrize("env, prefix, result", [
    ({"CONDA_DEFAULT_ENV": "research"}, "/usr", (True, "research")),
    ({}, "/opt/MiniConda3", (True, "")),
    ({}, "/usr", (False, "")),
    ({"CONDA_DEFAULT_ENV": "", "CONDA_PREFIX": "/opt/c"}, "/usr", (True, "")),
])
def test_detect_conda_environment(bv, monkeypatch, env, prefix, result):
    for name in ("CONDA_DEFAULT_ENV", "CONDA_PREFIX"):
        monkeypatch.delenv(name, raising=False)
    for name, value in env.items():
        monkeypatch.setenv(name, value)
    monkeypatch.setattr(sys, "prefix", prefix)
    assert bv.detect_conda_environment() == result


def test_no_notebook_outside_a_kernel(bv):
    assert bv.detect_jupyter_shell() is False


@pytest.mark.parametrize("value, off", [(True, False), (0, False), (None, False), (False, True)])
def test_only_false_silences_the_unverified_request_warning(bv, value, off):
    import urllib3
    with warnings.catch_warnings():
        warnings.simplefilter("default")
        bv.disable_ssl_warning(value)
        silenced = any(f[0] == "ignore" and f[2] is urllib3.exceptions.InsecureRequestWarning
                       for f in warnings.filters)
    assert silenced is off


class Recorder:
    def __init__(self):
        self.lines = []

    def __call__(self, level, text):
        self.lines.append((level.name, text))


@pytest.mark.parametrize("flag, level", [(True, "INFO"), (False, "DEBUG"), (1, "DEBUG")])
def test_version_and_environment_lines(bv, monkeypatch, flag, level):
    from tarsel.bv.brenvik.bv_logger import LoggingType
    for name in ("CONDA_DEFAULT_ENV", "CONDA_PREFIX"):
        monkeypatch.delenv(name, raising=False)
    monkeypatch.setenv("CONDA_PREFIX", "/opt/c")
    record = Recorder()
    bv._envreport_log(record, LoggingType, "X version: 1", flag)
    (first_level, line), second = record.lines
    assert first_level == level and line.startswith("OS: ") and line.endswith(" | Conda Environment: ")
    assert second == ("DEBUG", "X version: 1")
