"""Sign-on end to end, in a fresh interpreter over a private copy of the kit.

The kit is mirrored into a temporary folder (folders made anew, files linked),
so config.enc and the two package folders `_data` of that copy belong to the
test.  The ranking service, the token endpoint and the package server are
loopback fakes; level "server" takes its packages from the loopback SFTP
server.
"""
import json
import os
import subprocess
import sys
import textwrap

import pandas as pd
import pytest

from testing.configenc import TEST_CONFIG_KEY, write_config_enc
from testing.httpfake import Response
from testing.kitmirror import mirror_kit
from testing.settings import write_settings
from testing.sftpfake import SFTPFake
from testing.tablefiles import TEST_KEY, encode_table, make_package, table_file_name
from testing.url_session import SIM_AUTH, SIM_LOGIN, TOKEN_PATH, base_config

US_FILE = table_file_name("US-10010a", "財報發布日") + ".json.gz"
CORE_FILES = {"date_index.json": b'["20240102", "20240103"]',
              "list.json": b'{"BU1-close": ["c"]}',
              "info.json": b'{"version": 1}'}

SCRIPT = textwrap.dedent("""
    import json, logging, sys
    sys.path.insert(0, sys.argv[1])
    records = []

    class Rec(logging.Handler):
        def emit(self, record):
            records.append([record.levelname, record.getMessage()])

    import tarsel.url as url
    assert url.__file__.startswith(sys.argv[1]), url.__file__
    logging.getLogger("tarsel.Login").addHandler(Rec())
    obj = url.AutoRefresh(sys.argv[2], sys.argv[3])
    out = {"level": getattr(obj, "level", None), "token": obj.token, "logs": records}
    tw = getattr(obj, "_dorv", None)
    us = getattr(obj, "_dorvUS", None)
    out["dorv"] = None if tw is None else [type(tw).__name__, tw.url, tw.server_site]
    if us is not None:
        dates = us.季財報_其他.財報發布日
        out["dorvUS"] = [type(us).__name__, us.季財報_其他._get.keywords, list(dates.columns)]
    else:
        out["dorvUS"] = None
    if len(sys.argv) > 4:
        other = url.AutoRefresh(sys.argv[4], "pw2")
        out["second"] = [other.level, other._dorvUS is us, other._dorv is tw]
    print("RESULT " + json.dumps(out, ensure_ascii=False, default=str))
""")


def report_dates_frame():
    return pd.DataFrame({"AAPL": ["20240501", "20240801"], "MSFT": ["20240425", "20240730"]},
                        index=["2024-03-31", "2024-06-30"])


class Signon:
    def __init__(self, tmp_path, service):
        self.root = str(tmp_path)
        self.kit = mirror_kit(os.path.join(self.root, "kit"))
        self.service = service
        self.config = base_config(service.url)
        self.settings = {"config_key": TEST_CONFIG_KEY.decode("ascii"),
                         "encryption_key": TEST_KEY.decode("ascii")}
        service.route("POST", SIM_AUTH, json={"token": "rank-token"})
        service.route("POST", TOKEN_PATH, json={"token": "bearer-1"})

    def level(self, name):
        self.service.route("POST", SIM_LOGIN, json={"ranking": name})

    def data_dir(self, sub):
        return os.path.join(self.kit, "tarsel", sub, "_data")

    def run(self, *extra):
        write_config_enc(os.path.join(self.kit, "tarsel", "config.enc"), self.config)
        settings = write_settings(self.root, self.settings)
        env = dict(os.environ, TARSEL_SETTINGS=settings, REQUESTS_CA_BUNDLE=self.service.ca_file)
        env.pop("TARSEL_KIT", None)
        proc = subprocess.run([sys.executable, "-c", SCRIPT, self.kit, "u001", "user-password"] + list(extra),
                              cwd=self.root, env=env, capture_output=True, text=True, timeout=180)
        assert proc.returncode == 0, proc.stdout + proc.stderr
        lines = proc.stdout.splitlines()
        result = json.loads(lines[-1][len("RESULT "):])
        result["printed"] = lines[:-1]
        result["stderr"] = proc.stderr
        return result


def serve_file(fake, path, body):
    fake.route("HEAD", path, body=body, headers={"Last-Modified": "Tue, 02 Jan 2024 00:00:00 GMT"})
    fake.route("GET", path, body=body)


@pytest.fixture
def signon(tmp_path, https_fake):
    return Signon(tmp_path, https_fake)


def http_level(signon, level="A"):
    fake = signon.service
    signon.level(level)
    signon.config[level]["dorv"] = fake.url + "/pkg/tw/"
    signon.config[level]["dorvus"] = fake.url + "/pkg/us/"
    for name, body in CORE_FILES.items():
        serve_file(fake, "/pkg/tw/" + name, body)
    serve_file(fake, "/pkg/us/" + US_FILE, encode_table(report_dates_frame()))


def test_level_a_over_http(signon):
    http_level(signon)
    result = signon.run()
    fake = signon.service

    assert result["level"] == "A" and result["token"] == "bearer-1"
    assert result["dorv"] == ["DorvClient", fake.url + "/pkg/tw/", False]
    assert result["dorvUS"] == ["_DORV", {"url": fake.url + "/pkg/us/", "server_site": False}, ["AAPL", "MSFT"]]
    for name, body in CORE_FILES.items():
        with open(os.path.join(signon.data_dir("dorv"), name), "rb") as fh:
            assert fh.read() == body
    assert os.path.isfile(os.path.join(signon.data_dir("usdorv"), US_FILE))
    heads = [r.path for r in fake.find("HEAD")]
    assert heads[:3] == ["/pkg/tw/date_index.json", "/pkg/tw/list.json", "/pkg/tw/info.json"]
    assert not any("未成功" in line for line in result["printed"])
    assert ["INFO", "Successfully retrieved ranking for uid: u001, level: A"] in result["logs"]
    # the files went to the copy's own folders
    assert not os.path.islink(signon.data_dir("dorv")) and not os.path.islink(signon.data_dir("usdorv"))


def test_second_session_shares_the_us_catalogue(signon):
    http_level(signon, "A")
    http_level(signon, "B")
    signon.config["B"]["dorvus"] = signon.service.url + "/other/us/"
    signon.service.route("POST", SIM_LOGIN, responses=[Response(json={"ranking": "A"}),
                                                      Response(json={"ranking": "B"})])
    result = signon.run("u002")
    assert result["second"] == ["B", True, False]
    assert signon.service.find("HEAD", "/other/us/" + US_FILE) == []


def test_level_a_without_membership(signon):
    http_level(signon)
    signon.service.route("HEAD", "/pkg/tw/date_index.json", status=404)
    result = signon.run()

    assert result["dorv"] is None
    assert result["dorvUS"][0] == "_DORV"
    failed = [line for line in result["printed"] if "未成功" in line]
    assert failed == ["========未成功加載DORV======== MembershipLevelError: "
                      "Access denied: your membership level is not high enough to get"]
    assert [r.path for r in signon.service.find("HEAD") if r.path.startswith("/pkg/tw/")] == \
        ["/pkg/tw/date_index.json"]


@pytest.fixture
def sftp(tmp_path):
    fake = SFTPFake(tmp_path / "sftp-root", username="pkg-user", password="pkg-password")
    yield fake
    fake.close()


def server_level(signon, sftp):
    signon.level("server")
    signon.config["server"]["dorv"] = "pkgs/tw"
    signon.config["server"]["dorvus"] = "pkgs/us"
    signon.config.update({"host": sftp.host, "username": "pkg-user", "password": "pkg-password"})
    signon.settings.update({"data_sftp_port": sftp.port,
                            "data_sftp_known_hosts": sftp.write_known_hosts(os.path.join(signon.root, "known"))})


def test_level_server_over_sftp(signon, sftp):
    server_level(signon, sftp)
    tw_zip = make_package(os.path.join(signon.root, "data.zip"),
                          {"_data/" + name: body for name, body in CORE_FILES.items()})
    us_zip = make_package(os.path.join(signon.root, "dataUS.zip"),
                          {"_data/" + US_FILE: encode_table(report_dates_frame())})
    with open(tw_zip, "rb") as fh:
        sftp.put("pkgs/tw/data.zip", fh.read(), mtime=1700000000)
    with open(us_zip, "rb") as fh:
        sftp.put("pkgs/us/dataUS.zip", fh.read(), mtime=1700000100)

    result = signon.run()

    assert result["level"] == "server" and result["token"] == "bearer-1"
    assert result["dorv"] == ["DorvClient", "", True]
    assert result["dorvUS"] == ["_DORV", {"url": "", "server_site": True}, ["AAPL", "MSFT"]]
    for name, body in CORE_FILES.items():
        with open(os.path.join(signon.data_dir("dorv"), name), "rb") as fh:
            assert fh.read() == body
    with open(os.path.join(signon.data_dir("dorv"), ".last_update")) as fh:
        assert float(fh.read()) == 1700000000
    with open(os.path.join(signon.data_dir("usdorv"), ".last_update")) as fh:
        assert float(fh.read()) == 1700000100
    assert result["printed"].count("遠端資料有更新，開始下載與解壓...") == 2
    assert signon.service.find("HEAD") == []          # no package file over HTTP
    assert not any(m.startswith("========未成功") for _lv, m in result["logs"])
    assert not any("pkg-password" in m for _lv, m in result["logs"])


def test_level_server_unreachable(signon, sftp):
    server_level(signon, sftp)
    sftp.close()                                        # nobody listens any more
    result = signon.run()

    assert result["dorv"] is None and result["dorvUS"] is None
    sftp_errors = [line for line in result["printed"] if line.startswith("An error occurred during SFTP download: ")]
    assert len(sftp_errors) == 1                        # the US package is not tried
    failed = [(lv, m) for lv, m in result["logs"] if "未成功" in m]
    assert len(failed) == 1 and failed[0][0] == "ERROR"
    assert failed[0][1].startswith("========未成功加載多股多期======== FileNotFoundError: ")
