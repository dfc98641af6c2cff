"""Whole-package install over SFTP: download.downloadX ("data.zip") and
sorlane.downloadX ("dataUS.zip") against a loopback SFTP server."""
import os
import struct
import tempfile
import time
import zipfile

import pytest

import tarsel.dorv.download as download_module
import tarsel.usdorv.sorlane as sorlane_module
from testing.sftpfake import SFTPFake
from testing.tablefiles import make_package, use_data_folder

T = 1700000000
UPDATE = "遠端資料有更新，開始下載與解壓..."
CURRENT = "本地資料已是最新，跳過下載。"
ERROR = "An error occurred during SFTP download: "
PASSWORD = "s3cret-pw"

MODULES = {"download": (download_module, "data.zip"), "sorlane": (sorlane_module, "dataUS.zip")}


@pytest.fixture
def sftp(tmp_path, kit_settings):
    fake = SFTPFake(tmp_path / "srv", username="pkg", password=PASSWORD)
    known = fake.write_known_hosts(tmp_path / "known_hosts")
    kit_settings(data_sftp_port=fake.port, data_sftp_known_hosts=known)
    fake.known_file = known
    yield fake
    fake.close()


@pytest.fixture(params=sorted(MODULES))
def pkg(request, tmp_path, monkeypatch):
    module, package = MODULES[request.param]
    folder = tmp_path / ("mod-" + request.param)
    folder.mkdir()
    use_data_folder(monkeypatch, module, folder)

    class P:
        pass
    p = P()
    p.module, p.package, p.folder = module, package, str(folder)
    p.data = os.path.join(p.folder, "_data")
    p.record = os.path.join(p.data, ".last_update")
    p.zip = os.path.join(p.folder, package)
    return p


def publish(sftp, pkg, entries, mtime=T, remote="pkgs"):
    path = os.path.join(sftp.root, remote, pkg.package)
    make_package(path, entries)
    os.utime(path, (mtime, mtime))
    return path


def install_old(pkg, record="%d" % (T - 1), files=("old.txt",)):
    os.makedirs(pkg.data, exist_ok=True)
    for name in files:
        with open(os.path.join(pkg.data, name), "w") as fh:
            fh.write("old")
    if record is not None:
        with open(pkg.record, "w") as fh:
            fh.write(record)


def tree(folder):
    out = {}
    for base, _dirs, files in os.walk(folder):
        for name in files:
            path = os.path.join(base, name)
            with open(path, "rb") as fh:
                out[os.path.relpath(path, folder)] = fh.read()
    return out


def run(pkg, capsys, host="127.0.0.1", user="pkg", password=PASSWORD, remote="pkgs"):
    capsys.readouterr()
    assert pkg.module.downloadX(host, user, password, remote) is None
    return capsys.readouterr().out.splitlines()


def wait_closed(sftp):
    deadline = time.time() + 5
    while time.time() < deadline:
        if all(not t.is_active() for t in sftp._transports):
            return True
        time.sleep(0.05)
    return False


def test_first_install(sftp, pkg, capsys):
    publish(sftp, pkg, {"_data/a.json.gz": b"A", "_data/sub/b.json.gz": b"B"})
    out = run(pkg, capsys)
    assert out == [UPDATE, "Downloaded ZIP to: " + pkg.zip, "Extracted ZIP to: " + pkg.folder,
                   "Deleted ZIP file: " + pkg.zip, "Updated record time: %d" % T]
    assert tree(pkg.data) == {"a.json.gz": b"A", os.path.join("sub", "b.json.gz"): b"B",
                              ".last_update": b"%d" % T}
    assert sorted(os.listdir(pkg.folder)) == ["_data"]       # no zip, no staging folder left
    assert wait_closed(sftp)


@pytest.mark.parametrize("record", ["%d" % T, " %d \n" % T, "%d.0" % T, "%d" % (T + 5), "1.7e9", "+%d" % T])
def test_current_package_is_skipped(sftp, pkg, capsys, record):
    publish(sftp, pkg, {"_data/new.txt": b"N"})
    install_old(pkg, record=record)
    before = tree(pkg.folder)
    assert run(pkg, capsys) == [CURRENT]
    assert tree(pkg.folder) == before
    assert sftp.reads == []              # nothing transferred
    assert wait_closed(sftp)


@pytest.mark.parametrize("record", ["%d" % (T - 1), "", "not a number", None,
                                    # texts that are no decimal number count as 0 as well
                                    "nan", "inf", "1_700_000_000"])
def test_newer_package_replaces_the_data_folder(sftp, pkg, capsys, record):
    publish(sftp, pkg, {"_data/new.txt": b"N"})
    install_old(pkg, record=record)
    out = run(pkg, capsys)
    assert out[0] == UPDATE and "Deleted existing folder: " + pkg.data in out
    assert out.index("Deleted existing folder: " + pkg.data) < out.index("Extracted ZIP to: " + pkg.folder)
    assert tree(pkg.data) == {"new.txt": b"N", ".last_update": b"%d" % T}


def test_package_without_a_data_folder(sftp, pkg, capsys):
    publish(sftp, pkg, {"readme.txt": b"R", "x/y.txt": b"Y"})
    run(pkg, capsys)
    assert tree(pkg.folder) == {os.path.join("_data", ".last_update"): b"%d" % T}
    assert run(pkg, capsys) == [CURRENT]


def test_only_entries_under_data_are_taken(sftp, pkg, capsys, tmp_path):
    publish(sftp, pkg, {
        "_data/good.txt": b"G",
        "other.txt": b"O",
        pkg.package: b"not mine",
        "../escape.txt": b"E",
        "_data/../up.txt": b"U",
        "_data/a/../../up2.txt": b"U2",
        # the unpacking folder lies inside the module folder: these would leave it
        "_data/../../up3.txt": b"U3",
        "_data/../../../up4.txt": b"U4",
        "_data/./dot.txt": b"D",
        "_data/a\\..\\..\\back.txt": b"B",   # a path on other systems
        "_data/C:drive.txt": b"C",
        "/abs.txt": b"A",
        "_data/": b"",
        "_data/dir/": b"",
    })
    run(pkg, capsys)
    assert tree(pkg.folder) == {os.path.join("_data", "good.txt"): b"G",
                                os.path.join("_data", ".last_update"): b"%d" % T}
    assert os.path.isdir(os.path.join(pkg.data, "dir"))
    assert not os.path.exists(tmp_path / "escape.txt") and not os.path.exists(tmp_path / "up.txt")
    assert not os.path.exists(tmp_path / "up4.txt")


@pytest.mark.parametrize("remote, expected", [
    ("", "{p}"), ("pkgs", "pkgs/{p}"), ("pkgs/", "pkgs/{p}"), ("pkgs\\deep", "pkgs/deep/{p}"),
])
def test_remote_path(sftp, pkg, capsys, remote, expected):
    remote_path = expected.format(p=pkg.package)
    path = os.path.join(sftp.root, *remote_path.split("/"))
    make_package(path, {"_data/x": b"x"})
    os.utime(path, (T, T))
    out = run(pkg, capsys, remote=remote)
    assert out[0] == UPDATE
    assert sftp.reads == [remote_path]


def corrupt_member(path):
    data = bytearray(open(path, "rb").read())
    pos = data.find(b"SECOND-MEMBER-CONTENT")
    data[pos] ^= 0xFF
    open(path, "wb").write(bytes(data))


@pytest.mark.parametrize("case", ["wrong password", "unknown host key", "changed host key", "no host",
                                  "missing package", "no mtime", "bad zip", "bad member"])
def test_failures_print_one_line_and_change_nothing(sftp, pkg, capsys, tmp_path, kit_settings, case):
    path = publish(sftp, pkg, {"_data/new.txt": b"N"})
    install_old(pkg)
    before = tree(pkg.data)
    kwargs = {}
    if case == "wrong password":
        kwargs["password"] = "wrong"
    elif case == "unknown host key":
        empty = tmp_path / "empty_known_hosts"
        empty.write_text("")
        kit_settings(data_sftp_port=sftp.port, data_sftp_known_hosts=str(empty))
    elif case == "changed host key":
        other = SFTPFake(tmp_path / "other")
        try:
            changed = tmp_path / "changed_known_hosts"
            changed.write_text(sftp.known_hosts_line(other.host_key))
        finally:
            other.close()
        kit_settings(data_sftp_port=sftp.port, data_sftp_known_hosts=str(changed))
    elif case == "no host":
        sftp.close()
    elif case == "missing package":
        os.remove(path)
    elif case == "no mtime":
        sftp.no_mtime = True
    elif case == "bad zip":
        with open(path, "wb") as fh:
            fh.write(b"PK\x03\x04 this is not a zip archive")
        os.utime(path, (T, T))
    elif case == "bad member":
        with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_STORED) as zf:
            zf.writestr("_data/first.txt", b"FIRST")
            zf.writestr("_data/second.txt", b"SECOND-MEMBER-CONTENT")
        corrupt_member(path)
        os.utime(path, (T, T))
    out = run(pkg, capsys, **kwargs)
    errors = [line for line in out if line.startswith(ERROR)]
    assert len(errors) == 1 and len(errors[0]) > len(ERROR)
    assert PASSWORD not in "\n".join(out)
    assert tree(pkg.data) == before                         # old data and record untouched
    leftovers = set(os.listdir(pkg.folder)) - {"_data", pkg.package}
    assert leftovers == set()                               # no staging folder left behind
    if case in ("unknown host key", "changed host key"):
        assert sftp.auth_attempts == []                     # refused before logging in


def test_remote_dir_must_be_text(sftp, pkg):
    with pytest.raises(TypeError):
        pkg.module.downloadX("127.0.0.1", "pkg", PASSWORD, None)
    assert sftp.connections == 0


def test_both_modules_keep_their_own_folders(sftp, tmp_path, monkeypatch, capsys):
    tw = tmp_path / "tw"
    us = tmp_path / "us"
    tw.mkdir()
    us.mkdir()
    use_data_folder(monkeypatch, download_module, tw)
    use_data_folder(monkeypatch, sorlane_module, us)
    make_package(os.path.join(sftp.root, "tw", "data.zip"), {"_data/tw.txt": b"TW"})
    make_package(os.path.join(sftp.root, "us", "dataUS.zip"), {"_data/us.txt": b"US"})
    download_module.downloadX("127.0.0.1", "pkg", PASSWORD, "tw")
    sorlane_module.downloadX("127.0.0.1", "pkg", PASSWORD, "us")
    assert set(tree(str(tw / "_data"))) == {"tw.txt", ".last_update"}
    assert set(tree(str(us / "_data"))) == {"us.txt", ".last_update"}
    assert sorted(sftp.reads) == ["tw/data.zip", "us/dataUS.zip"]


def test_default_known_hosts_is_the_users_file(sftp, pkg, capsys, tmp_path, monkeypatch, kit_settings):
    home = tmp_path / "home"
    (home / ".ssh").mkdir(parents=True)
    monkeypatch.setenv("HOME", str(home))
    kit_settings(data_sftp_port=sftp.port, data_sftp_known_hosts="")
    publish(sftp, pkg, {"_data/a": b"a"})
    out = run(pkg, capsys)
    assert len(out) == 1 and out[0].startswith(ERROR)       # no known-hosts file: refused
    sftp.write_known_hosts(home / ".ssh" / "known_hosts")
    out = run(pkg, capsys)
    assert out[0] == UPDATE and out[-1] == "Updated record time: %d" % T


def test_silent_server_times_out(pkg, capsys, tmp_path, monkeypatch, kit_settings):
    import socket
    import threading
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    accepted = []

    def accept():
        try:
            accepted.append(listener.accept()[0])      # accepts, then never says a word
        except OSError:
            pass
    thread = threading.Thread(target=accept, daemon=True)
    thread.start()
    known = tmp_path / "kh"
    known.write_text("")
    kit_settings(data_sftp_port=listener.getsockname()[1], data_sftp_known_hosts=str(known))
    monkeypatch.setattr(pkg.module, "_SFTP_TIMEOUT", 0.5)
    start = time.time()
    out = run(pkg, capsys)
    assert time.time() - start < 10
    assert len(out) == 1 and out[0].startswith(ERROR)
    listener.close()
    for conn in accepted:
        conn.close()


_RSA_KEY = []


def rsa_key():
    if not _RSA_KEY:
        import paramiko
        _RSA_KEY.append(paramiko.RSAKey.generate(2048))
    return _RSA_KEY[0]


@pytest.mark.parametrize("server_has_ecdsa", [True, False])
def test_rsa_host_key_without_sha1_signatures(pkg, capsys, tmp_path, kit_settings, server_has_ecdsa):
    # The known-hosts file lists the server's RSA key as "ssh-rsa"; the server
    # signs with SHA-2 only, and may hold another key type as well.
    fake = SFTPFake(tmp_path / "srv-rsa", username="pkg", password=PASSWORD, extra_keys=[rsa_key()],
                    disabled_algorithms={"keys": ["ssh-rsa"]})
    try:
        if not server_has_ecdsa:
            fake.host_key = rsa_key()
            fake.extra_keys = []
        known = fake.write_known_hosts(tmp_path / "kh-rsa", key=rsa_key())
        kit_settings(data_sftp_port=fake.port, data_sftp_known_hosts=known)
        publish(fake, pkg, {"_data/a.txt": b"A"})
        out = run(pkg, capsys)
        assert out[0] == UPDATE and out[-1] == "Updated record time: %d" % T
        # a different RSA key under the same name is still refused
        import paramiko
        fake.write_known_hosts(known, key=paramiko.RSAKey.generate(2048))
        fake.set_mtime("pkgs/" + pkg.package, T + 10)
        out = run(pkg, capsys)
        assert len(out) == 1 and out[0].startswith(ERROR)
        assert fake.auth_attempts == ["pkg"]
    finally:
        fake.close()


# ------------------------------------------------------------------ package limits and the update record

def declare_size(zip_path, member, size):
    """Make the stored entry `member` of the package declare `size` bytes
    (in its local header and in the central directory) whatever it holds."""
    data = bytearray(open(zip_path, "rb").read())
    name = member.encode("ascii")
    for signature, field in ((b"PK\x03\x04", 22), (b"PK\x01\x02", 24)):
        at = data.find(signature)
        while data[at + (30 if signature == b"PK\x03\x04" else 46):].find(name) != 0:
            at = data.find(signature, at + 4)
        data[at + field:at + field + 4] = struct.pack("<I", size)
    open(zip_path, "wb").write(bytes(data))


@pytest.mark.parametrize("limits, entries, lie, message", [
    # one entry of 4 MiB of zeros: a tiny package with an enormous ratio
    ({"data_package_max_ratio": 20, "data_package_ratio_floor_bytes": 1048576},
     {"_data/bomb.txt": b"0" * (4 << 20)}, None, "times the package size"),
    # many ordinary entries past the total
    ({"data_package_max_bytes": 1000000},
     {"_data/p%d.bin" % i: os.urandom(200000) for i in range(8)}, None, "1000000 bytes"),
    # the shipped limits, an entry of a few bytes that declares 3.75 GiB
    ({}, {"_data/a.txt": b"A", "_data/huge.bin": b"0123456789"}, ("_data/huge.bin", 0xF0000000),
     "declares 4026531841 bytes"),
])
def test_package_past_its_limits_is_not_installed(sftp, pkg, capsys, kit_settings, monkeypatch,
                                                  limits, entries, lie, message):
    kit_settings(data_sftp_port=sftp.port, data_sftp_known_hosts=sftp.known_file, **limits)
    path = publish(sftp, pkg, entries)
    if lie:
        make_package(path, entries, compression=zipfile.ZIP_STORED)
        declare_size(path, *lie)
        os.utime(path, (T, T))
    install_old(pkg)
    before = tree(pkg.data)
    # refused on the sizes the package declares: no folder made, no entry read
    written = []
    monkeypatch.setattr(tempfile, "mkdtemp", lambda *a, **k: written.append("mkdtemp"))
    monkeypatch.setattr(zipfile.ZipFile, "open", lambda *a, **k: written.append("open"))
    out = run(pkg, capsys)
    errors = [line for line in out if line.startswith(ERROR)]
    assert len(errors) == 1 and message in errors[0] and pkg.package in errors[0]
    assert written == []
    assert tree(pkg.data) == before                          # the installed data and the record stay
    assert sorted(os.listdir(pkg.folder)) == ["_data"]       # no package file, no staging folder


def test_package_file_past_the_size_limit_is_not_fetched(sftp, pkg, capsys, kit_settings):
    kit_settings(data_sftp_port=sftp.port, data_sftp_known_hosts=sftp.known_file, data_package_max_bytes=50000)
    publish(sftp, pkg, {"_data/noise.bin": os.urandom(80000)})
    install_old(pkg)
    out = run(pkg, capsys)
    assert out[-1].startswith(ERROR) and "larger than 50000 bytes" in out[-1]
    assert sftp.reads == []
    assert sorted(os.listdir(pkg.folder)) == ["_data"]


@pytest.mark.parametrize("piece, limits, message", [
    # every read answered in time and whole, the whole transfer too slow
    (0, {"data_package_transfer_seconds": 1}, "took longer than 1 s to transfer"),
    # every read answered in time with 10 bytes: no read of the transfer completes before the time limit
    (10, {"data_package_transfer_seconds": 1}, "took longer than 1 s to transfer"),
    # the same drip, given up after one window of the rate floor
    (10, {"data_package_transfer_seconds": 5, "data_transfer_floor_bytes": 1000, "data_transfer_floor_seconds": 0.3},
     "came slower than 1000 bytes in 0.3 s"),
])
def test_slow_package_transfer_is_not_installed(sftp, pkg, capsys, kit_settings, piece, limits, message):
    kit_settings(data_sftp_port=sftp.port, data_sftp_known_hosts=sftp.known_file, **limits)
    publish(sftp, pkg, {"_data/noise.bin": os.urandom(400000)})
    install_old(pkg)
    before = tree(pkg.data)
    sftp.read_delay = 0.25 if not piece else 0.05
    sftp.read_piece = piece
    start = time.monotonic()
    out = run(pkg, capsys)
    assert time.monotonic() - start < 2.5
    assert out[-1].startswith(ERROR) and message in out[-1] and pkg.package in out[-1]
    assert tree(pkg.data) == before
    assert sorted(os.listdir(pkg.folder)) == ["_data"]


@pytest.mark.parametrize("entries", [
    {"_data/.last_update/": b"", "_data/a.txt": b"A"},
    {"_data/.last_update/x": b"X", "_data/a.txt": b"A"},
])
def test_package_cannot_put_a_folder_in_place_of_the_update_record(sftp, pkg, capsys, entries):
    publish(sftp, pkg, entries)
    out = run(pkg, capsys)
    assert out[-1] == "Updated record time: %d" % T
    assert tree(pkg.data) == {"a.txt": b"A", ".last_update": b"%d" % T}
    # a later package still installs
    publish(sftp, pkg, {"_data/b.txt": b"B"}, mtime=T + 10)
    run(pkg, capsys)
    assert tree(pkg.data) == {"b.txt": b"B", ".last_update": b"%d" % (T + 10)}


def test_a_folder_left_in_place_of_the_record_counts_as_no_record(sftp, pkg, capsys):
    os.makedirs(os.path.join(pkg.record, "x"))
    publish(sftp, pkg, {"_data/b.txt": b"B"})
    out = run(pkg, capsys)
    assert out[-1] == "Updated record time: %d" % T
    assert tree(pkg.data) == {"b.txt": b"B", ".last_update": b"%d" % T}
