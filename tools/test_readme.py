"""The README's snippets run as written.

Each Python block of README.md is preceded by a comment `<!-- readme-test: name -->`; RUNS below says how
each named block runs: in an empty folder, against the assembled kit, and where it needs the broker's
services, against the loopback fakes of a quote session (testing/quote_services.py) with a private copy of
the kit that points at them; the blocks about the loopback peers run with the repository on the path. Every
block runs pasted into the interactive interpreter as it stands, followed by one more line that must still
run there (a paste never ends the interpreter, so nothing of it reaches the shell); most run as a program
too. The snippets that sign on also run against a kit with the development config.enc, where the sign-on
fails: they print "not signed on" and skip the rest, without a traceback. What a run leaves in its folder is
covered by the repository's .gitignore. Each command line of a shell block names a file that exists and
that has a test of its own; the calls the README shows in its text name functions that take those
arguments; no line is wider than 120 columns. Text blocks are not run.
"""
import ast
import inspect
import ipaddress
import code
import json
import os
import re
import subprocess
import sys
import tempfile

import pytest

import tarsel
from testing.configenc import TEST_CONFIG_KEY, write_config_enc
from testing.zelmarlink import SAMPLE_STOCK
from testing.kitmirror import mirror_kit
from testing.quote_services import LEVEL, QuoteServices
from testing.settings import write_settings
from testing.tablefiles import import_pullset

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


# typed after a snippet into the interpreter: it runs only if the paste left the interpreter running
AFTER_THE_PASTE = 'print("the interpreter took the next line")'

# Run by the interpreter before the paste (PYTHONSTARTUP): every value it echoes is also written to standard
# error on a line of its own, marked, as the interpreter shows it; it leaves no name behind.
ECHO_MARK = "[echoed] "
ECHO_STARTUP = """
def _note_echoes():
    import sys
    show = sys.displayhook

    def echo(value):
        if value is not None:
            sys.stderr.write("\\n%s" + repr(value).replace("\\n", "\\\\n") + "\\n")
        show(value)
    sys.displayhook = echo


_note_echoes()
del _note_echoes
""" % ECHO_MARK


def pasted(code, folder, env=None, timeout=120, echoes=()):
    """The snippet pasted into the interactive interpreter, and one line after it; the output of the
    snippet once the interpreter has run that line too, without a traceback.  What the interpreter echoes
    (the values of the expressions typed, as it shows them) must match the patterns `echoes`, one each, in
    order: a call whose result the snippet does not show on purpose, such as a void function of the bridge
    without its `restype = None` (a stray number), fails the run."""
    with tempfile.TemporaryDirectory() as startup:
        path = os.path.join(startup, "startup.py")
        with open(path, "w", encoding="utf-8") as fh:
            fh.write(ECHO_STARTUP)
        proc = run_snippet(code.rstrip("\n") + "\n\n" + AFTER_THE_PASTE + "\n", folder,
                           dict(env or {}, PYTHONSTARTUP=path), timeout, interactive=True)
    out = passed(proc)
    assert "Traceback" not in proc.stderr and "SyntaxError" not in proc.stderr, proc.stderr
    lines = out.splitlines()
    assert lines and lines[-1].endswith("the interpreter took the next line"), \
        "the paste ended the interpreter\n--- stdout\n%s\n--- stderr\n%s" % (out, proc.stderr)
    echoed = [line[len(ECHO_MARK):] for line in proc.stderr.splitlines() if line.startswith(ECHO_MARK)]
    assert len(echoed) == len(echoes) and all(re.fullmatch(e, v) for e, v in zip(echoes, echoed)), \
        "the paste echoed %r, not %r" % (echoed, list(echoes))
    return out


def with_repository(tmp_path, **env):
    """The variables of a run whose snippet imports the repository's `testing` beside the kit; its
    temporary folders go to a folder of the test."""
    temp = tmp_path / "temp"
    temp.mkdir()
    return dict(env, PYTHONPATH=KIT + os.pathsep + ROOT, TMPDIR=str(temp))


# ---- the runs ------------------------------------------------------------------------------------------------

def run_bridge(code, tmp_path):
    # Nothing listens at the address: the connection fails at once, and the handle is deleted before the end.
    # The library resolves a name in C, out of reach of the tests' guard: the address must be a loopback one.
    hosts = re.findall(r'pyZelmar_Connect\(\w+, b"([^"]*)"', code)
    assert hosts and all(loopback_address(h) for h in hosts), "not a loopback address: %s" % hosts
    out = passed(run_snippet(code, tmp_path))
    assert "connection failed" in out.splitlines(), out
    assert [n for n in os.listdir(str(tmp_path)) if n.startswith("Zelmar.") and n.endswith("-mybot.log")]
    typed = tmp_path / "typed"
    typed.mkdir()
    assert "connection failed" in pasted(code, typed, echoes=["0"]).splitlines()      # pyZelmar_Delete's result


def loopback_address(text):
    try:
        return ipaddress.ip_address(text).is_loopback
    except ValueError:
        return False


def run_imports(code, tmp_path):
    passed(run_snippet(code, tmp_path))
    pasted(code, tmp_path)


# The daily bars of 2330 as the data service sends them: newest first, numbers as texts.
DAILY_TITLES = ["日期", "股票代號", "股票名稱", "收盤價", "漲跌", "漲幅(%)", "漲跌以昨收計", "漲幅(%)以昨收計",
                "現股當沖量(千股)", "保力加通道–頂部(20)", "750日均價(元)", "1250日均價(元)"]
DAILY_ROWS = [["20240105", "2330", "台積電", "593", "1", "0.17", "2", "0.34", "1100", "600", "500", "450"],
              ["20240104", "2330", "台積電", "591", "-3", "-0.5", "-4", "-0.67", "1200", "601", "499", "449"]]


def run_in_session_world(code, tmp_path, echoes=()):
    """The snippet, pasted into the interpreter (echoing `echoes`), against the loopback services of a quote
    session (and the daily bars of 2330), with the private kit that points at them; returns its output and
    the services (their requests)."""
    work = tmp_path / "work"
    work.mkdir()
    with QuoteServices(tmp_path / "services") as services:
        services.https.route("GET", "/%s/twdata/api/data/BU1-10001a/2330/1000" % LEVEL,
                             json={"Title": DAILY_TITLES, "Data": DAILY_ROWS})
        env = dict(services.environ(), PYTHONPATH=services.kit, XDG_CACHE_HOME=str(tmp_path / "cache"))
        return pasted(code, work, env, echoes=echoes), services


def run_with_development_config(code, tmp_path, echoes=()):
    """The snippet against a copy of the kit with the development config.enc: every service at 127.0.0.1:9,
    so the sign-on fails.  As a program and pasted into the interpreter (echoing `echoes`), it prints "not
    signed on" after the sign-on's own line, and skips the rest."""
    kit = mirror_kit(str(tmp_path / "dev-kit"))
    with open(os.path.join(ROOT, "modules", "config.dev.json"), encoding="utf-8") as fh:
        write_config_enc(os.path.join(kit, "tarsel", "config.enc"), json.load(fh))
    settings = write_settings(tmp_path, {"config_key": TEST_CONFIG_KEY.decode("ascii")})
    env = dict(PYTHONPATH=kit, TARSEL_SETTINGS=settings, XDG_CACHE_HOME=str(tmp_path / "dev-cache"))
    for name, run in (("program", lambda folder: passed(run_snippet(code, folder, env))),
                      ("pasted", lambda folder: pasted(code, folder, env, echoes=echoes))):
        work = tmp_path / ("dev-work-" + name)
        work.mkdir()
        lines = run(work).splitlines()
        assert "not signed on" in lines, lines
        assert lines.index("not signed on") > 0, "the failed sign-on printed no line before: %s" % lines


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
    out, _services = run_in_session_world(code, tmp_path, echoes=["True"])     # the wait for the first tick
    ticks = [line for line in out.splitlines() if line.startswith("Tick_Stock_v0(")]
    assert len(ticks) == 1 and "symbol='2330'" in ticks[0] and "close=585.0" in ticks[0], out


def run_try_bridge(code, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    # the certificate's file, the statuses waited for and pyZelmar_Delete's result
    out = pasted(code, work, with_repository(tmp_path), echoes=[
        r"'.*/A123456789\.crt'", r"Event\(kind='status', sender=\d+, msgno=3, text=b''\)",
        r"Event\(kind='status', sender=\d+, msgno=4, text=b''\)", "0"])
    accounts = [line for line in out.splitlines() if "accounts:" in line]
    assert len(accounts) == 1 and SAMPLE_STOCK["account"] in accounts[0], out


def run_try_quote(code, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    out = pasted(code, work, with_repository(tmp_path, XDG_CACHE_HOME=str(tmp_path / "cache")),
                 echoes=["True"])      # the wait for the tick
    ticks = [line for line in out.splitlines() if "Tick_Stock_v0(" in line]
    assert len(ticks) == 1 and "symbol='2330'" in ticks[0], out


def run_try_http(code, tmp_path):
    work = tmp_path / "work"
    work.mkdir()
    out = pasted(code, work, with_repository(tmp_path),
                 echoes=[r"<testing\.httpfake\.FakeServer object at 0x[0-9a-f]+>"])      # route() gives the fake
    assert "{'hello': 'world'} /api/hello" in out, out


RUNS = {"bridge": run_bridge, "imports": run_imports, "data-table": run_data_table, "quote": run_quote,
        "try-bridge": run_try_bridge, "try-quote": run_try_quote, "try-http": run_try_http}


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


# ---- what the text shows ---------------------------------------------------------------------------------------

# The calls written in the text of these sections, and what their first names stand for.
def _shown_objects():
    from tarsel import quote, url
    from tarsel.bv import quote_brenvik
    from tarsel.dorv import download
    pullset = import_pullset()
    from tarsel.twdata import _data, _quenlit
    from tarsel.usdata import _morvelt, _pardrix
    from tarsel.usdorv import kelvrow, sorlane
    modules = {m.__name__.rsplit(".", 1)[-1]: m for m in (url, quote, quote_brenvik, download, pullset, _data,
                                                          _quenlit, _morvelt, _pardrix, kelvrow, sorlane)}
    return {
        "The session object (`url`)": dict(modules, auth=url.AutoRefresh),
        "The second quote service (`quote_brenvik`)": dict(modules, api=quote_brenvik.BrenvikQuoteAPI),
        "Data tables and packages": dict(modules, **{"auth._dorvUS": kelvrow._DORV}),
    }


SHOWN_CALL = re.compile(r"`((?:\w+\.)+\w+)\(([^`]*)\)")


def readme_section(heading):
    with open(README, encoding="utf-8") as fh:
        text = fh.read()
    start = text.index("### " + heading + "\n")
    end = re.compile(r"^#", re.M).search(text, start + 4)
    return text[start:end.start() if end else len(text)]


def resolve(dotted, names):
    """The object a dotted name of the text stands for, and whether it is a method taken from its class."""
    parts = dotted.split(".")
    for cut in range(len(parts), 0, -1):
        head = ".".join(parts[:cut])
        if head in names:
            obj, rest = names[head], parts[cut:]
            break
    else:
        raise AssertionError("%s: %s stands for nothing this test knows" % (dotted, parts[0]))
    from_class = False
    for part in rest:
        from_class = inspect.isclass(obj)
        obj = getattr(obj, part)
    return obj, from_class


def test_calls_shown_in_the_text_take_those_arguments():
    checked = set()
    shown = _shown_objects()
    for heading, names in shown.items():
        for match in SHOWN_CALL.finditer(readme_section(heading)):
            dotted, arguments = match.groups()
            obj, from_class = resolve(dotted, names)
            call = ast.parse("f(%s)" % arguments, mode="eval").body
            positional = sum(1 for a in call.args if not isinstance(a, ast.Starred)) + (1 if from_class else 0)
            keywords = {k.arg: None for k in call.keywords}
            try:
                inspect.signature(obj).bind(*([None] * positional), **keywords)
            except TypeError as e:
                raise AssertionError("%s(%s) in %r: %s" % (dotted, arguments, heading, e)) from None
            checked.add(heading)
    assert checked == set(shown), "sections that show no call any more: %s" % (set(shown) - checked)


def test_no_line_is_wider_than_120_columns():
    with open(README, encoding="utf-8") as fh:
        wide = [number for number, line in enumerate(fh, 1) if len(line.rstrip("\n")) > 120]
    assert wide == [], "README lines wider than 120 columns"
