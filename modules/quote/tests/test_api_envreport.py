"""The environment report of module quote with patched platform functions,
conda variables, interpreter prefix and IPython shell."""
import platform
import sys

import IPython
import pytest
import urllib3

PLATFORM = {"system": "Linux", "release": "6.1", "version": "#1 SMP", "machine": "x86_64",
            "python_version": "3.11.7", "python_implementation": "CPython"}
BASE_LINE = "OS: Linux 6.1 (#1 SMP) | Architecture: x86_64 | Python Version: 3.11.7 [CPython]"


@pytest.fixture
def env(monkeypatch):
    """env(default=None, prefix=None, prefix_path="/usr", shell=...) sets the
    two conda variables (None: unset), sys.prefix and what get_ipython gives."""
    for name, value in PLATFORM.items():
        monkeypatch.setattr(platform, name, lambda value=value: value)

    def apply(default=None, prefix=None, prefix_path="/usr", shell=None):
        for name, value in (("CONDA_DEFAULT_ENV", default), ("CONDA_PREFIX", prefix)):
            if value is None:
                monkeypatch.delenv(name, raising=False)
            else:
                monkeypatch.setenv(name, value)
        monkeypatch.setattr(sys, "prefix", prefix_path)
        if isinstance(shell, BaseException):
            def get_ipython():
                raise shell
        else:
            def get_ipython():
                return shell
        monkeypatch.setattr(IPython, "get_ipython", get_ipython)
    apply()
    return apply


def shell_named(name):
    return type(name, (), {})()


@pytest.mark.parametrize("default, prefix, prefix_path, expected", [
    ("research", None, "/usr", (True, "research")),
    (None, None, "/usr", (False, "")),
    (None, None, "/opt/MiniConda3", (True, "")),
    ("", "/opt/env", "/usr", (True, "")),
    ("", "", "/usr", (False, "")),
])
def test_detect_conda_environment(q, env, default, prefix, prefix_path, expected):
    env(default, prefix, prefix_path)
    result = q.detect_conda_environment()
    assert result == expected and type(result) is tuple and type(result[0]) is bool


@pytest.mark.parametrize("shell, expected", [
    (None, False),
    (shell_named("TerminalInteractiveShell"), False),
    (shell_named("ZMQInteractiveShell"), True),
    (RuntimeError("no shell"), False),
    (ImportError("no IPython"), False),
])
def test_detect_jupyter_shell(q, env, shell, expected):
    env(shell=shell)
    assert q.detect_jupyter_shell() is expected


def test_detect_jupyter_shell_lets_non_exception_errors_through(q, env):
    env(shell=KeyboardInterrupt())
    with pytest.raises(KeyboardInterrupt):
        q.detect_jupyter_shell()


@pytest.mark.parametrize("default, prefix, shell, suffix", [
    (None, None, None, ""),
    ("research", None, None, " | Conda Environment: research"),
    ("", "/opt/env", None, " | Conda Environment: "),
    ("research", None, shell_named("ZMQInteractiveShell"), " | Conda Environment: research | Environment: Jupyter"),
    (None, None, shell_named("ZMQInteractiveShell"), " | Environment: Jupyter"),
])
def test_report_line(q, env, md_log, default, prefix, shell, suffix):
    env(default, prefix, shell=shell)
    assert q.print_version_and_env(True) is None
    assert md_log("INFO") == [BASE_LINE + suffix]
    assert md_log("DEBUG") == ["TarselQuoteAPI version: 1.0.2.2"]


@pytest.mark.parametrize("args", [(False,), (1,), (), ("yes",)])
def test_report_levels_only_true_logs_info(q, env, md_log, args):
    q.print_version_and_env(*args)
    assert md_log("INFO") == []
    assert md_log("DEBUG") == [BASE_LINE, "TarselQuoteAPI version: 1.0.2.2"]


@pytest.mark.parametrize("value, disabled", [(False, True), (True, False), (0, False), (None, False), ((), False)])
def test_disable_ssl_warning_only_for_false(q, monkeypatch, value, disabled):
    calls = []
    monkeypatch.setattr(urllib3, "disable_warnings", lambda *a: calls.append(a))
    assert q.disable_ssl_warning(value) is None
    assert calls == ([(urllib3.exceptions.InsecureRequestWarning,)] if disabled else [])
    assert q.disable_ssl_warning.__defaults__ == (True,)
