"""A missing settings file fails no import: the first use that needs a setting without a default says which
setting and which file was looked for, and a table file is not taken for damaged for want of its key."""
import os
import subprocess
import sys

import pytest

import pandas as pd

from testing.kitmirror import mirror_kit
from testing.settings import write_settings
from testing.tablefiles import TEST_KEY, encode_table, table_file_name

# Imports the session and data modules, then signs on and reads one US table file that is there; prints the
# error of each use on a line of its own.
PROGRAM = r'''
import os, sys
from tarsel import url
from tarsel.usdorv import sorlane
for use in (lambda: url.AutoRefresh("u001", "password"),
            lambda: sorlane.pullset("US-10011a", "收盤價", server_site=True)):
    try:
        use()
        print("no error")
    except Exception as e:
        print("%s: %s" % (type(e).__name__, e))
print("file kept" if os.path.exists(sys.argv[1]) else "file removed")
'''


def without_settings(tmp_path):
    """TARSEL_SETTINGS naming a file that is not there."""
    return {"TARSEL_SETTINGS": str(tmp_path / "gone" / "settings.json")}, (
        "TARSEL_SETTINGS names %s, which does not exist" % (tmp_path / "gone" / "settings.json"))


def package_without_settings(tmp_path):
    """The package without its settings.json (the mirror leaves it out) and no TARSEL_SETTINGS."""
    return {}, "no settings.json in %s" % (tmp_path / "kit" / "tarsel")     # or in its sub-package


def settings_without_the_keys(tmp_path):
    path = write_settings(tmp_path, {"config_key": "", "encryption_key": None})
    return {"TARSEL_SETTINGS": path}, ("is missing or empty in the settings file %s (named by TARSEL_SETTINGS)"
                                       % path)


@pytest.mark.parametrize("case", [without_settings, package_without_settings, settings_without_the_keys])
def test_the_first_use_names_the_setting_and_the_file(tmp_path, case):
    kit = mirror_kit(str(tmp_path / "kit"))
    data = os.path.join(kit, "tarsel", "usdorv", "_data")
    os.makedirs(data)
    table_file = os.path.join(data, table_file_name("US-10011a", "收盤價") + ".json.gz")
    with open(table_file, "wb") as fh:
        fh.write(encode_table(pd.DataFrame({"AAPL": [190.5]}, index=["20240105"]), TEST_KEY))
    env, origin = case(tmp_path)
    environ = dict(os.environ, PYTHONPATH=kit, XDG_CACHE_HOME=str(tmp_path / "cache"), **env)
    if "TARSEL_SETTINGS" not in env:
        environ.pop("TARSEL_SETTINGS", None)
    proc = subprocess.run([sys.executable, "-c", PROGRAM, table_file], cwd=str(tmp_path), env=environ,
                          capture_output=True, text=True, encoding="utf-8", timeout=120)
    assert proc.returncode == 0, proc.stderr
    sign_on, table, kept = proc.stdout.strip().splitlines()[-3:]
    assert sign_on.startswith("ValueError: the setting config_key (the key of config.enc) ") and origin in sign_on
    assert table.startswith("ValueError: the setting encryption_key (the key of the table files) ") \
        and origin in table
    assert kept == "file kept"
