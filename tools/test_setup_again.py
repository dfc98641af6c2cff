"""setup.sh run a second time changes nothing: not the work tree (git status), not a byte of the assembled
package (config.enc included), and it leaves nothing in the temp folder.

It rebuilds what is stale, so it runs alone: test.sh gives it a phase of its own before the others and
leaves it out of the 3.11 run (marker setup_again). It checks .venv's kit build/kit, which is what setup.sh
builds; the runs on other interpreters skip it.
"""
import hashlib
import os
import shutil
import subprocess

import pytest

import tarsel

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = os.path.join(ROOT, "build", "kit", "tarsel")

pytestmark = pytest.mark.setup_again


# what the package's users write into it at run time: byte-code and the data modules' disk caches
RUN_TIME_FOLDERS = ("__pycache__", "_cache", "_us_cache")


def package_digests():
    digests = {}
    for folder, dirs, files in os.walk(PACKAGE):
        dirs[:] = [d for d in dirs if d not in RUN_TIME_FOLDERS]
        for name in files:
            path = os.path.join(folder, name)
            with open(path, "rb") as fh:
                digests[os.path.relpath(path, PACKAGE)] = hashlib.sha256(fh.read()).hexdigest()
    return digests


def git_status():
    return subprocess.run(["git", "status", "--porcelain", "--untracked-files=all"], cwd=ROOT,
                          capture_output=True, text=True, check=True).stdout


def test_second_setup_changes_nothing(tmp_path):
    if os.path.realpath(os.path.dirname(tarsel.__file__)) != os.path.realpath(PACKAGE):
        pytest.skip("setup.sh builds build/kit for .venv; this run tests another kit")
    if shutil.which("git") is None or not os.path.exists(os.path.join(ROOT, ".git")):
        pytest.skip("not a git work tree")
    status = git_status()
    digests = package_digests()
    temp = tmp_path / "tmp"
    temp.mkdir()
    env = dict(os.environ, TMPDIR=str(temp), PHASE_LOGS=str(tmp_path / "logs"))
    for name in ("TARSEL_SETTINGS", "TARSEL_KIT", "PYTHONPATH"):
        env.pop(name, None)
    proc = subprocess.run(["bash", "setup.sh"], cwd=ROOT, env=env, capture_output=True, text=True, timeout=900)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert git_status() == status
    after = package_digests()
    changed = sorted(name for name in set(digests) | set(after) if digests.get(name) != after.get(name))
    assert not changed, "setup.sh changed these files of build/kit/tarsel (was the kit stale?): %s" % changed
    assert os.listdir(str(temp)) == []
