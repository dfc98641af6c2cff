"""The example program runs from start to end and shows every callback of its session."""
import os
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def test_demo_runs(tmp_path):
    env = dict(os.environ)
    env.pop("TARSEL_SETTINGS", None)
    env.pop("CGCRYPT_CERT_DIR", None)
    run = subprocess.run([sys.executable, os.path.join(ROOT, "examples", "bridge_demo.py")], cwd=tmp_path,
                         env=env, capture_output=True, text=True, timeout=60)
    assert run.returncode == 0, run.stdout[-2000:] + run.stderr[-2000:]
    shown = [line for line in run.stdout.splitlines() if line.startswith(">>> ")]
    assert [line.split(" {")[0] for line in shown] == [
        ">>> status 2 (connecting)", ">>> status 3 (connected)", ">>> status 4 (logon ready)",
        ">>> order pending 6002", ">>> order report 4010", ">>> execution report 4011",
        ">>> status 0 (disconnected)"]
    assert "--- order result 0" in run.stdout
    assert os.listdir(tmp_path) == []  # the session log and certificate stay in the demo's own folder
