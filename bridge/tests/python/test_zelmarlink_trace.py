"""Trace lines of the message dispatch, written to the trace file while tracing is switched on. Tracing and its
file are process-wide, so the session runs in a child process with its own working folder."""
import os
import subprocess
import sys
import textwrap

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))

CHILD = textwrap.dedent("""
    import sys
    sys.path[:0] = [%(kit)r, %(root)r]
    from testing.pushsim import PushSim
    from testing.zelmarlink import Recorder, load
    lib = load()
    lib.EnableDebugTrace(True)
    rec = Recorder(lib)
    h = lib.pyZelmar_New(b"trace")
    rec.register(h)
    with PushSim() as sim:
        lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
        rec.wait_status(3)
        body = b"CNT1".ljust(16) + b"K583012" + b"0001234" + b"strategy".ljust(16) + b"S"
        sim.send_many([(2021, b"x"), (2110, body), (4113, b"0|||0|")])
        rec.wait("report", 2110)
        rec.wait("query", 4113)
        lib.pyZelmar_Logout(h)
        rec.wait_status(0)
    lib.pyZelmar_Delete(h)
""")


def test_dispatch_trace_lines(tmp_path):
    env = dict(os.environ)
    env["TARSEL_SETTINGS"] = str(tmp_path / "none.json")  # no settings: defaults
    script = CHILD % {"kit": KIT, "root": ROOT}
    run = subprocess.run([sys.executable, "-c", script], cwd=tmp_path, env=env, capture_output=True, text=True,
                         timeout=60)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-2000:]
    traces = [f for f in os.listdir(tmp_path) if f.startswith("pyZelmar_DEBUG-")]
    assert len(traces) == 1
    with open(tmp_path / traces[0], encoding="utf-8") as fh:
        lines = [line.rstrip("\n")[16:] for line in fh if "[qorZelmar::OnData]" in line]  # past the time
    assert lines == [
        "[qorZelmar::OnData] 2021 enter",
        "[qorZelmar::OnData] 2021 leave",
        "[qorZelmar::OnData] 2110 enter",
        "[qorZelmar::OnData] 2110 From2110ToJson",
        "[qorZelmar::OnData] 2110 before orderReportCB",
        "[qorZelmar::OnData] 2110 after orderReportCB",
        "[qorZelmar::OnData] 2110 leave",
        "[qorZelmar::OnData] 4113 enter",
        "[qorZelmar::OnData] 4113 Zelmar::Proc_4113",
        "[qorZelmar::OnData] 4113 From4113ToJson",
        "[qorZelmar::OnData] 4113 before queryResultCB",
        "[qorZelmar::OnData] 4113 after queryResultCB",
        "[qorZelmar::OnData] 4113 leave",
    ]
    assert "[qorZelmar::OnData] 2021\n" in run.stdout
