"""The README's snippets run as written.

Each Python block of README.md is preceded by a comment `<!-- readme-test: name -->`; RUNS below says how
each named block runs: as a program of its own in an empty folder, against the assembled kit, and where it
needs the broker's services, against the loopback fakes of a quote session (testing/quote_services.py) with
a private copy of the kit that points at them. The snippets that sign on also run against a kit with the
development config.enc, where the sign-on fails: they stop on the token check, without a traceback. Every
Python block pastes into the interactive interpreter as it stands, and the bridge block runs there too. What
a run leaves in its folder is covered by the repository's .gitignore. Each command line of a shell block
names a file that exists and that has a test of its own. Text blocks are not run.
"""
import code
import json
import os
import re
import subprocess
import sys

import pytest

import tarsel
from testing.configenc import TEST_CONFIG_KEY, write_config_enc
from testing.kitmirror import mirror_kit
from testing.quote_services import LEVEL, QuoteServices
from testing.settings import write_settings

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
README = os.path.join(ROOT, "README.md")
KIT = os.path.dirname(os.path.dirname(os.path.abspath(tarsel.__file__)))

BLOCK = re.compile(r"(?:<!-- readme-test: (?P<name>[\w-]+) -->\n)?```(?P<lang>\w*)\n(?P<body>.*?)^```", re.S | re.M)


def readme_blocks():
    with open(README, encoding="utf-8") as fh:
        return [(m.group("name"), m.group("lang"), m.group("body")) for m in BLOCK.finditer(fh.read())]


def python_snippets():
    return {name: body for name, lang, body in readme_blocks() if lang == "python"}


SNIPPET_FILE = "snippet.py"


def run_snippet(code, folder, env=None, timeout=120, interactive=False):
    """The snippet as a program of its own in `folder` (with `interactive`, typed into the interactive
    interpreter on its standard input); the kit under test comes first on its path.  Whatever the run leaves
    in `folder` must be covered by .gitignore."""
    environ = dict(os.environ, PYTHONPATH=KIT, PYTHONIOENCODING="utf-8")
    environ.pop("TARSEL_SETTINGS", None)
    environ.update(env or {})
    if interactive:
        environ["PYTHON_BASIC_REPL"] = "1"      # the plain interpreter prompt on every version, as a paste meets it
        proc = subprocess.run([sys.executable, "-i", "-q"], input=code, cwd=str(folder), env=environ,
                              capture_output=True, text=True, encoding="utf-8", timeout=timeout)
    else:
        path = os.path.join(str(folder), SNIPPET_FILE)
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(code)
        proc = subprocess.run([sys.executable, path], cwd=str(folder), env=environ, capture_output=True,
                              text=True, encoding="utf-8", timeout=timeout)
    left = sorted(n for n in os.listdir(str(folder)) if n != SNIPPET_FILE)
    assert not_ignored(left) == [], "files the kit wrote that .gitignore does not cover"
    return proc


def not_ignored(names):
    """Those of `names` (files written in the current folder of a run in the clone) that .gitignore does not
    cover."""
    if not names:
        return []
    out = subprocess.run(["git", "-C", ROOT, "check-ignore", "--no-index", "--stdin"], input="\n".join(names),
                         capture_output=True, text=True, timeout=60)
    assert out.returncode in (0, 1), out.stderr
    return sorted(set(names) - set(out.stdout.split()))


def passed(proc):
    assert proc.returncode == 0, "exit %d\n--- stdout\n%s\n--- stderr\n%s" % (proc.returncode, proc.stdout,
                                                                            proc.stderr)
    return proc.stdout


# ---- the runs ------------------------------------------------------------------------------------------------

def run_bridge(code, tmp_path):
    # The host does not exist: the connection fails at once, and the handle is deleted before the end.
    out = passed(run_snippet(code, tmp_path))
    assert "connection failed" in out.splitlines(), out
    assert [n for n in os.listdir(str(tmp_path)) if n.startswith("Zelmar.") and n.endswith("-mybot.log")]
    # pasted into the interactive interpreter as it stands
    typed = tmp_path / "typed"
    typed.mkdir()
    proc = run_snippet(code, typed, interactive=True)
    assert "connection failed" in proc.stdout.splitlines(), proc.stdout + proc.stderr
    assert "SyntaxError" not in proc.stderr and "Traceback" not in proc.stderr, proc.stderr


def run_imports(code, tmp_path):
    passed(run_snippet(code, tmp_path))


# The daily bars of 2330 as the data service sends them: newest first, numbers as texts.
DAILY_TITLES = ["日期", "股票代號", "股票名稱", "收盤價", "漲跌", "漲幅(%)", "漲跌以昨收計", "漲幅(%)以昨收計",
                "現股當沖量(千股)", "保力加通道–頂部(20)", "750日均價(元)", "1250日均價(元)"]
DAILY_ROWS = [["20240105", "2330", "台積電", "593", "1", "0.17", "2", "0.34", "1100", "600", "500", "450"],
              ["20240104", "2330", "台積電", "591", "-3", "-0.5", "-4", "-0.67", "1200", "601", "499", "449"]]


def run_in_session_world(code, tmp_path):
    """The snippet against the loopback services of a quote session (and the daily bars of 2330), with the
    private kit that points at them; returns its output and the services (their requests)."""
    work = tmp_path / "work"
    work.mkdir()
    with QuoteServices(tmp_path / "services") as services:
        services.https.route("GET", "/%s/twdata/api/data/BU1-10001a/2330/1000" % LEVEL,
                             json={"Title": DAILY_TITLES, "Data": DAILY_ROWS})
        env = dict(services.environ(), PYTHONPATH=services.kit, XDG_CACHE_HOME=str(tmp_path / "cache"))
        return passed(run_snippet(code, work, env)), services


def run_with_development_config(code, tmp_path):
    """The snippet against a copy of the kit with the development config.enc: every service at 127.0.0.1:9,
    so the sign-on fails.  It must stop on its token check."""
    kit = mirror_kit(str(tmp_path / "dev-kit"))
    with open(os.path.join(ROOT, "modules", "config.dev.json"), encoding="utf-8") as fh:
        write_config_enc(os.path.join(kit, "tarsel", "config.enc"), json.load(fh))
    settings = write_settings(tmp_path, {"config_key": TEST_CONFIG_KEY.decode("ascii")})
    work = tmp_path / "dev-work"
    work.mkdir()
    proc = run_snippet(code, work, dict(PYTHONPATH=kit, TARSEL_SETTINGS=settings,
                                        XDG_CACHE_HOME=str(tmp_path / "dev-cache")))
    assert proc.returncode == 1 and proc.stderr.strip().splitlines()[-1] == "not signed on", proc.stderr
    assert "Traceback" not in proc.stderr, proc.stderr
    assert proc.stdout.strip(), "the failed sign-on printed no line"


def run_data_table(code, tmp_path):
    run_with_development_config(code, tmp_path)
    out, services = run_in_session_world(code, tmp_path)
    rows = [line.split() for line in out.splitlines() if "2024-01-0" in line]
    # oldest first; the change is the one against the previous close
    assert [r[1:] for r in rows] == [["2024-01-04", "591.0", "-4.0"], ["2024-01-05", "593.0", "2.0"]], out
    assert [r.path for r in services.https.requests if "/twdata/" in r.path] == [
        "/%s/twdata/api/data/BU1-10001a/2330/1000" % LEVEL]


def run_quote(code, tmp_path):
    run_with_development_config(code, tmp_path)
    out, _services = run_in_session_world(code, tmp_path)
    ticks = [line for line in out.splitlines() if line.startswith("Tick_Stock_v0(")]
    assert len(ticks) == 1 and "symbol='2330'" in ticks[0] and "close=585.0" in ticks[0], out


RUNS = {"bridge": run_bridge, "imports": run_imports, "data-table": run_data_table, "quote": run_quote}


# ---- the tests ---------------------------------------------------------------------------------------------------

def test_every_python_snippet_has_one_run():
    named = [name for name, lang, _body in readme_blocks() if lang == "python"]
    assert None not in named, "a Python block of README.md without <!-- readme-test: name --> before it"
    assert sorted(named) == sorted(set(named)), "two README blocks with the same name"
    assert set(named) == set(RUNS), "README blocks and RUNS differ: %s" % (set(named) ^ set(RUNS))


@pytest.mark.parametrize("name", sorted(RUNS))
def test_snippet_runs_as_written(name, tmp_path):
    snippets = python_snippets()
    if name not in snippets:
        pytest.fail("README.md has no Python block named %s" % name)
    RUNS[name](snippets[name], tmp_path)


class _PasteConsole(code.InteractiveConsole):
    """An interactive interpreter that compiles what is typed and runs nothing; keeps its syntax errors."""

    def __init__(self):
        super().__init__()
        self.errors = []

    def runcode(self, compiled):
        pass

    def showsyntaxerror(self, filename=None, **kwargs):
        self.errors.append(sys.exc_info()[1])


@pytest.mark.parametrize("name", sorted(RUNS))
def test_snippet_pastes_into_the_interactive_interpreter(name):
    console = _PasteConsole()
    for number, line in enumerate(python_snippets()[name].splitlines(), 1):
        console.push(line)
        assert console.errors == [], "line %d: %r" % (number, line)
    console.push("")
    assert console.errors == []


# The commands the README shows and the test that runs each (test.sh is what .ci/run runs).
COMMANDS = {
    "bash setup.sh": "tools/test_setup_again.py",
    "bash test.sh": ".ci/run",
    ".venv/bin/python examples/bridge_demo.py": "bridge/tests/python/test_bridge_demo.py",
    ".venv/bin/python examples/quote_demo.py": "modules/quote/tests/test_example_quote_demo.py",
}


def test_command_lines_are_known_and_name_files_that_exist():
    shown = []
    for _name, lang, body in readme_blocks():
        if lang != "sh":
            continue
        for line in body.splitlines():
            command = line.split("#")[0].strip()
            if command:
                shown.append(command)
    assert shown and set(shown) <= set(COMMANDS), "README commands without a test: %s" % (set(shown) - set(COMMANDS))
    for command in shown:
        script = command.split()[-1]
        assert os.path.isfile(os.path.join(ROOT, script)), command
        with open(os.path.join(ROOT, COMMANDS[command]), encoding="utf-8") as fh:
            assert os.path.basename(script) in fh.read(), "%s does not run %s" % (COMMANDS[command], script)


def test_the_venv_imports_the_kit(tmp_path):
    """The build names the kit in its venv's tarsel_kit.pth: the venv's interpreter imports it from anywhere."""
    if sys.prefix == sys.base_prefix:
        pytest.skip("not run from a venv (the build links the kit into the venv that built it)")
    env = dict(os.environ)
    env.pop("PYTHONPATH", None)
    out = subprocess.run([sys.executable, "-c", "import os, tarsel; print(os.path.dirname(tarsel.__file__))"],
                         cwd=str(tmp_path), env=env, capture_output=True, text=True, timeout=60)
    assert out.returncode == 0, out.stderr
    assert os.path.realpath(out.stdout.strip()) == os.path.realpath(os.path.join(KIT, "tarsel"))
