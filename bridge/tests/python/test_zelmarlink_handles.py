"""Two handles whose Python callbacks log out, or delete, each other at the same moment: each call returns (a
callback holding the interpreter lock never waits for the other handle's callback, which needs that lock), and
each handle ends once. Run in a program of its own, so that threads stuck for good fail the test instead of
hanging it."""
import ast
import os
import subprocess
import sys

import pytest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))

PROGRAM = r"""
import sys, threading, time
sys.path.insert(0, sys.argv[2])
from testing.pushsim import PushSim
from testing.zelmarlink import DATA_CB, STATUS_CB, load

lib = load()
mode = sys.argv[1]
events = {}
results = []
both = threading.Barrier(2, timeout=5)
done = threading.Event()
handles = []

def on_status(sender, status):
    events.setdefault(sender, []).append(status)

def on_report(sender, msgno, text):
    events.setdefault(sender, []).append(msgno)
    other = handles[1] if sender == handles[0] else handles[0]
    both.wait()  # both callbacks run now
    if mode == "logout":
        lib.pyZelmar_Logout(other)
        results.append(None)
    else:
        results.append(lib.pyZelmar_Delete(other))
    if len(results) == 2:
        done.set()

status_cb, report_cb, none_cb = STATUS_CB(on_status), DATA_CB(on_report), DATA_CB()
with PushSim() as sim:
    for i, iid in enumerate((b"pa", b"pb")):
        h = lib.pyZelmar_New(iid)
        handles.append(h)
        lib.pyZelmar_SetCallbackFunction(h, status_cb, none_cb, report_cb, none_cb, none_cb)
        lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
        deadline = time.monotonic() + 10
        while 3 not in events.get(h, []) and time.monotonic() < deadline:
            time.sleep(0.01)
    sim.send(4010, b"R", conn=1)
    sim.send(4010, b"R", conn=2)
    ended = done.wait(10)
    time.sleep(0.2)
    print("ended", ended, "results", results)
    for h in handles:
        print("events", events.get(h))
    if mode == "logout":
        for h in handles:
            lib.pyZelmar_Delete(h)
    else:
        time.sleep(3)  # the handles are freed by the library's threads after their close
print("done")
"""


@pytest.mark.parametrize("mode", ["logout", "delete"])
def test_handles_ending_each_other_from_python_callbacks(lib, bridge_env, mode):
    run = subprocess.run([sys.executable, "-c", PROGRAM, mode, ROOT], cwd=bridge_env, capture_output=True,
                         text=True, timeout=30)
    out = run.stdout
    assert run.returncode == 0 and "done" in out, out[-3000:] + run.stderr[-3000:]
    assert "ended True" in out, out[-3000:]
    events = [line for line in out.splitlines() if line.startswith("events ")]
    assert len(events) == 2
    for line in events:
        statuses = ast.literal_eval(line[len("events "):])
        assert statuses[:2] == [2, 3] and 4010 in statuses, line
        if mode == "logout":
            assert statuses.count(0) == 1 and statuses[-1] == 0, line
    if mode == "delete":
        assert "results [0, 0]" in out
