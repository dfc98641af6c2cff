"""The library shows the loader exactly the 46 functions of its C interface and the trace switch."""
import shutil
import subprocess

import pytest

from testing.zelmarlink import PROTOTYPES, library_path


def test_only_the_interface_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    out = subprocess.run([nm, "-D", "--defined-only", library_path()], check=True, capture_output=True,
                         text=True).stdout
    names = {line.split()[-1] for line in out.splitlines() if line.strip()}
    names = {n.split("@")[0] for n in names}
    assert len(PROTOTYPES) == 46
    assert names == set(PROTOTYPES) | {"EnableDebugTrace"}


def test_handle_without_a_session(lib, bridge_env):
    assert lib.pyZelmar_Delete(None) == 0
    lib.pyZelmar_SetDebugMode(1)
    h = lib.pyZelmar_New(None)
    try:
        assert lib.pyZelmar_GetSenderPtr(h) == h
        assert lib.pyZelmar_GetAccounts(h) == b"[]"
        # queries and orders before any connection are refused or dropped, never a crash
        assert lib.pyZelmar_RetrieveTSECreditInfo(h, b"K583012", 1, b"2330") == -1
        lib.pyZelmar_RetrivePositionSum(h, None, None, None, None, None)
    finally:
        assert lib.pyZelmar_Delete(h) == 0
