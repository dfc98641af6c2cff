"""examples/quote_demo.py runs to its end against its loopback fakes and
prints what the callbacks received."""
import os
import subprocess
import sys

import tarsel

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))
DEMO = os.path.join(ROOT, "examples", "quote_demo.py")


def test_quote_demo_runs(tmp_path):
    kit = os.path.dirname(os.path.dirname(os.path.abspath(tarsel.__file__)))
    env = dict(os.environ, TARSEL_KIT=kit, TMPDIR=str(tmp_path))
    for name in ("TARSEL_SETTINGS", "REQUESTS_CA_BUNDLE", "WEBSOCKET_CLIENT_CA_BUNDLE", "TARSEL_MD_LOG_DIR"):
        env.pop(name, None)
    proc = subprocess.run([sys.executable, DEMO], cwd=str(tmp_path), env=env, capture_output=True, text=True,
                          timeout=180)
    out = proc.stdout.splitlines()
    assert proc.returncode == 0, proc.stdout + proc.stderr
    ticks = [line for line in out if line.startswith(">>> tick ")]
    assert any(line.startswith(">>> tick TWStock Tick_Stock_v0(") and "close=585.0" in line for line in ticks), out
    assert {line.split()[2] for line in ticks} == {"TWStock", "TWFuture", "USStock"}
    for kind in ("bidask", "kbar"):
        assert {line.split()[2] for line in out if line.startswith(">>> %s " % kind)} == \
            {"TWStock", "TWFuture", "USStock"}
    assert "subscriptions left: 0" in out and out[-1] == "=== done"
    assert not [n for n in os.listdir(str(tmp_path)) if n.startswith("quote_demo_")]   # its folder is removed
