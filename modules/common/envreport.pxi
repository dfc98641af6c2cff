# Environment report of the quote modules: where the interpreter runs (conda,
# notebook kernel, operating system) and the switch of urllib3's warning about
# unverified HTTPS requests.
#
# Including this file defines the module functions detect_conda_environment,
# detect_jupyter_shell and disable_ssl_warning in the including module, plus
# two helpers that take the module's own logger as arguments:
#   _envreport_platform_line()                  the "OS: ... [implementation]" line
#   _envreport_log(write_log, LoggingType, version_line, use_info_log)
#                                               the platform line (with conda and
#                                               notebook notes) then the version line

import os as _envreport_os
import platform as _envreport_platform
import sys as _envreport_sys


def detect_conda_environment():
    env_name = _envreport_os.environ.get("CONDA_DEFAULT_ENV", "")
    conda_prefix = _envreport_os.environ.get("CONDA_PREFIX", "")
    in_prefix = "conda" in _envreport_sys.prefix.lower()
    is_conda = True if (env_name or conda_prefix or in_prefix) else False
    return is_conda, env_name


def detect_jupyter_shell():
    try:
        from IPython import get_ipython
        shell = get_ipython()
        if shell is None:
            return False
        return shell.__class__.__name__ != "TerminalInteractiveShell"
    except Exception:
        return False


def disable_ssl_warning(use_ssl_verify: bool = True):
    # only the object False switches the warning off, for the whole process
    if use_ssl_verify is False:
        import urllib3
        urllib3.disable_warnings(urllib3.exceptions.InsecureRequestWarning)


def _envreport_platform_line():
    p = _envreport_platform
    return "".join((
        "OS: ", format(p.system(), ""), " ", format(p.release(), ""),
        " (", format(p.version(), ""), ") | Architecture: ", format(p.machine(), ""),
        " | Python Version: ", format(p.python_version(), ""),
        " [", format(p.python_implementation(), ""), "]",
    ))


def _envreport_log(write_log, LoggingType, version_line, use_info_log):
    is_conda, env_name = detect_conda_environment()
    is_jupyter = detect_jupyter_shell()
    line = _envreport_platform_line()
    if is_conda:
        line += " | Conda Environment: " + format(env_name, "")
    if is_jupyter:
        line += " | Environment: Jupyter"
    write_log(LoggingType.INFO if use_info_log is True else LoggingType.DEBUG, line)
    write_log(LoggingType.DEBUG, version_line)
