"""Driver of the Windows build's tests (one ctest test per command).

  exports       export tables of zelmarport.dll, dastrel.dll and castub.dll
  imports       import tables: zelmarport binds dastrel and system DLLs only; no C++ run-time DLL anywhere
  seams         seam_checks.exe under wine, with the loopback HTTP fake for the WinINet downloads
  road          zelmar_harness.exe under wine: a product file before any connect (its failure line), connect
                and log in against the push-server simulator, the error-text file over WinINet, one signed
                futures order (the component's call log shows one signature and the not-after date at the
                login, the signature before the serial at the order)
  no_component  zelmar_harness.exe under wine with a class id that is not registered: two logins, each
                refused without sending, each trying to create the component again
  two_logs      two handles naming the same session log: the second gets no log file and works on
  cross         two handles that log each other out from their status-0 callbacks after both connections
                drop, log out and delete each other from report callbacks at the same moment, and a Delete of
                another handle from a callback while that handle's server never closes (the caller's next
                report is not held up)

  rate          a measurement, not a test (ctest does not run it): zelmar_harness.exe under wine places futures
                orders back to back for --seconds (5) against the simulator reading at full speed and prints how
                many it placed; the push socket's send buffer (PushSocket_win.cpp) is the smallest that keeps it

Wine runs headless in a private prefix (--prefix; made on first use, Mono and Gecko disabled); every peer
listens on 127.0.0.1. Exit code 77 (ctest: skipped) only when wine is not installed.
"""
import argparse
import fcntl
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
sys.path.insert(0, ROOT)

from testing.httpfake import FakeServer  # noqa: E402
from testing.pushsim import PushSim, Reply  # noqa: E402
from testing.zelmarlink import SAMPLE_FUTURES, SAMPLE_USER, key_text, login_reply  # noqa: E402

SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "ws2_32.dll", "wininet.dll", "ole32.dll", "oleaut32.dll",
               "advapi32.dll", "user32.dll"}
RUNTIME_DLLS = ("libstdc++", "libgcc", "libwinpthread")
NOT_REGISTERED_CLSID = "{0BADC0DE-0000-4000-8000-00000000C1D0}"
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


# ---- tables of the DLLs -------------------------------------------------------------------------------------

def pe_dump(args, name):
    return subprocess.run([args.objdump, "-p", os.path.join(args.build, name)], check=True,
                          capture_output=True, text=True).stdout


def export_names(dump):
    part = dump.split("[Ordinal/Name Pointer] Table", 1)
    if len(part) < 2:
        return []
    names = []
    for line in part[1].splitlines()[1:]:
        m = re.match(r"\s*\[\s*\d+\]\s+(\S+)$", line)
        if not m:
            break
        names.append(m.group(1))
    return names


def import_dlls(dump):
    return [m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)]


def header_functions():
    with open(os.path.join(ROOT, "bridge", "include", "pyZelmar.h")) as f:
        return set(re.findall(r"\b(pyZelmar_\w+)\(", f.read()))


def cmd_exports(args):
    otp = "_ZN10PushClient6GetOTPB5cxx11Ev"
    dump = pe_dump(args, "zelmarport.dll")
    names = export_names(dump)
    expected = header_functions() | {otp}
    check(len(header_functions()) == 46, "the C header declares 46 pyZelmar_ functions")
    check(sorted(names) == sorted(expected), "zelmarport exports exactly the C interface and GetOTP: extra %s, "
          "missing %s" % (sorted(set(names) - expected), sorted(expected - set(names))))
    check(("Forwarder RVA -- dastrel." + otp) in dump, "GetOTP is the push client's, forwarded to dastrel")
    dastrel = export_names(pe_dump(args, "dastrel.dll"))
    for member in ("_ZN10PushClientC2Ev", "_ZN10PushClientD2Ev", "_ZN10PushClient4InitERKNSt7__cxx1112basic_string"
                   "IcSt11char_traitsIcESaIcEEEtS5_", "_ZN10PushClient7ConnectEv", "_ZN10PushClient10DisconnectEb",
                   "_ZN10PushClient9SubscribeEPKc", "_ZN10PushClient11UnsubscribeEPKc",
                   "_ZN10PushClient12GetRequestIDEv", "_ZN10PushClient4MyIPB5cxx11Ev", otp):
        check(member in dastrel, "dastrel exports %s" % member)
    check(sum(1 for n in dastrel if n.startswith("_ZN10PushClient7Publish")) == 2, "dastrel exports both Publish")
    # Its own code and the templates it instantiates, but nothing of the run-time libraries linked into it.
    runtime = ("__cxa", "__gxx", "_Unwind", "pthread_", "_Znwy", "_ZdlPv", "_ZNSt6thread4join", "_ZSt9terminate",
               "malloc", "memcpy")
    check(not any(n.startswith(runtime) for n in dastrel), "dastrel exports nothing of the C++ run time")
    castub = export_names(pe_dump(args, "castub.dll"))
    check(sorted(castub) == ["DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"],
          "the stand-in component exports the four COM server functions: %s" % castub)


def cmd_imports(args):
    port = import_dlls(pe_dump(args, "zelmarport.dll"))
    check("dastrel.dll" in port, "zelmarport binds dastrel through its import table")
    check(set(port) - {"dastrel.dll"} <= SYSTEM_DLLS, "zelmarport imports system DLLs only: %s" % port)
    check({"wininet.dll", "ws2_32.dll", "ole32.dll", "oleaut32.dll"} <= set(port),
          "zelmarport uses WinINet, Winsock and COM")
    dastrel = import_dlls(pe_dump(args, "dastrel.dll"))
    check("ws2_32.dll" in dastrel and set(dastrel) <= SYSTEM_DLLS, "dastrel imports Winsock and system DLLs: %s"
          % dastrel)
    for name in ("zelmarport.dll", "dastrel.dll", "castub.dll", "zelmar_harness.exe", "seam_checks.exe"):
        dlls = import_dlls(pe_dump(args, name))
        check(not any(d.startswith(RUNTIME_DLLS) for d in dlls), "%s needs no C++ run-time DLL: %s" % (name, dlls))


# ---- wine -----------------------------------------------------------------------------------------------------

def wine_env(args):
    env = dict(os.environ)
    for k in ("DISPLAY", "WAYLAND_DISPLAY"):
        env.pop(k, None)
    env.update(WINEPREFIX=os.path.abspath(args.prefix), WINEARCH="win64", WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    return env


def ensure_prefix(args):
    if shutil.which("wine") is None:
        print("wine is not installed (setup.sh installs it): the wine tests are skipped")
        sys.exit(77)
    prefix = os.path.abspath(args.prefix)
    os.makedirs(os.path.dirname(prefix), exist_ok=True)
    with open(prefix + ".lock", "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            env = wine_env(args)
            subprocess.run(["wineboot", "-i"], env=env, check=True, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=300)
            subprocess.run(["wineserver", "-w"], env=env, check=True, timeout=300)


def run_wine(args, program, argv, env, cwd, timeout=120):
    """Runs a Windows program; its output goes through files, as the wine server it may start keeps pipes."""
    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        proc = subprocess.run(["wine", program if program == "regsvr32" else os.path.join(args.build, program)] +
                              [str(a) for a in argv], env=env, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out,
                              stderr=err, timeout=timeout)
        out.seek(0)
        err.seek(0)
        # Windows programs end their lines with CR LF.
        text = [f.read().decode("latin-1").replace("\r\n", "\n") for f in (out, err)]
        return proc.returncode, text[0], text[1]


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def settings_file(folder, http_port, **extra):
    path = os.path.join(folder, "settings.json")
    values = {"bridge_download_port": http_port, "bridge_download_connect_timeout_s": 2,
              "bridge_download_timeout_s": 5}
    values.update(extra)
    with open(path, "w") as f:
        json.dump(values, f)
    return windows_path(path)


def cmd_seams(args):
    ensure_prefix(args)
    with tempfile.TemporaryDirectory() as work, FakeServer() as http:
        big = bytes((ord("a") + (i * 7) % 26) for i in range(70000))
        http.route("GET", "/ok", body=big[:10000])
        http.route("GET", "/empty", body=b"")
        http.route("GET", "/missing", status=404, body=b"not here")
        http.route("GET", "/big", body=big)
        http.route("GET", "/redirect", status=302, headers={"Location": "/ok"})
        env = wine_env(args)
        env["TARSEL_SETTINGS"] = settings_file(work, http.port)
        rc, out, err = run_wine(args, "seam_checks.exe", [http.port], env, work)
        print(out, err)
        check(rc == 0 and "checks: 0 failed" in out, "the seam checks pass")
        # Without TARSEL_SETTINGS the settings file is found beside the program.
        beside = os.path.join(work, "beside")
        os.makedirs(beside)
        for name in ("seam_checks.exe", "dastrel.dll"):
            shutil.copy(os.path.join(args.build, name), beside)
        with open(os.path.join(beside, "settings.json"), "w") as f:
            json.dump({"marker": "found-beside"}, f)
        env.pop("TARSEL_SETTINGS")
        rc, out, err = run_wine(args, os.path.join(beside, "seam_checks.exe"), ["--settings"], env, work)
        check(rc == 0 and "settings marker found-beside" in out and "/beside/settings.json" in out,
              "the settings file beside the program is read: %s %s" % (out, err))
        check([r.path for r in http.requests if r.path == "/redirect"] == ["/redirect"] and
              [r.path for r in http.requests].count("/ok") == 1, "the redirect was not followed")


def castub_files(work, lines):
    script = os.path.join(work, "castub-script.txt")
    with open(script, "w") as f:
        f.write("".join(l + "\n" for l in lines))
    return script, os.path.join(work, "castub-calls.log")


def registered_component(args, work, http_port, **settings):
    """Registers the stand-in component, scripted to sign for SAMPLE_USER; the wine environment that points the
    bridge at the settings of http_port (and the given ones) and the component at its script, and the component's
    call log."""
    script, calls = castub_files(work, ["%s 0 0 0 SN0001 20991231235959+0800" % SAMPLE_USER])
    env = wine_env(args)
    env.update(TARSEL_SETTINGS=settings_file(work, http_port, **settings), CASTUB_SCRIPT=windows_path(script),
               CASTUB_LOG=windows_path(calls))
    rc, _, _ = run_wine(args, "regsvr32", ["/s", windows_path(os.path.join(args.build, "castub.dll"))], env, work)
    check(rc == 0, "the stand-in component registers")
    return env, calls


def cmd_road(args):
    ensure_prefix(args)
    futures = dict(SAMPLE_FUTURES, is_casign="2")
    with tempfile.TemporaryDirectory() as work, FakeServer() as http, PushSim() as sim:
        http.route("GET", "/Quote/errMsg.ini", body=b"993001=text from the server's file\r\n")
        sim.rule(1502, [Reply(1503, login_reply(SAMPLE_USER, [futures]))], topic="Login.Sv")
        env, calls = registered_component(args, work, http.port)
        rc, out, err = run_wine(args, "zelmar_harness.exe",
                                ["road", sim.push_port, SAMPLE_USER, futures["broker_id"], futures["account"]],
                                env, work)
        print(out, err)
        check(rc == 0 and "done" in out, "the harness ends normally")
        product = out[out.find("product before connect\n"):out.find("product done\n")].split("\n")[1:-1]
        check(product == ["* DownLoadZIPFile...loadfile(ProListRc.txt.zip)",
                          "* DownLoadZIPFile...savefile(ProListRc.txt.zip)",
                          "InternetOpenUrlA() fail! errcode: 12006"],
              "a product file before the first connect prints its two lines and the open's failure: %s" % product)
        check("login 4" in out and "* [Login][CheckCAComponent] ok" in out, "the login is accepted")
        check("errmsg text from the server's file\n" in out,
              "the error text came over WinINet, its line ending before the CR: %r" % out[out.find("errmsg"):][:60])
        m = re.search(r"^order (-?\d+) (\d+)", out, re.M)
        check(m is not None and m.group(1) == "0", "the signed order is handed to the connection")
        if m:
            pkt = sim.wait(type=2005, timeout=10)
            fields = key_text(pkt.body)
            check(pkt.request_id == int(m.group(2)), "the order carries its request id")
            check(fields.get("CertNo") == "SN0001" and fields.get("Signature", "").startswith("SIG-" + SAMPLE_USER),
                  "the order carries the component's serial and signature: %s" % fields)
        log = open(calls).read().split("\n") if os.path.exists(calls) else []
        login_calls = log[log.index("create") + 1:][:4] if "create" in log else []
        check(login_calls == ["sign %s CHECK_CA" % SAMPLE_USER, "errorcode", "notafter", "errorcode"],
              "the login's check signs once, then reads the not-after date: %s" % log)
        check(sum(1 for l in log if l.startswith("sign ")) == 2 and log.count("serial") == 1,
              "one signature for the login, one for the order, and a serial for the order only: %s" % log)
        order_calls = [l.split(" ")[0] for l in log if l and l != "errorcode" and "CHECK_CA" not in l]
        check(order_calls[-2:] == ["sign", "serial"], "the order is signed before its serial is read: %s" % log)
        check(log.count("create") == 1, "one component for the session")
        dump = os.path.join(work, "1503-wine.bin")
        check(os.path.exists(dump) and open(dump, "rb").read() == login_reply(SAMPLE_USER, [futures]),
              "the login reply's raw dump holds its body")


def cmd_no_component(args):
    ensure_prefix(args)
    with tempfile.TemporaryDirectory() as work, FakeServer() as http, PushSim() as sim:
        http.route("GET", "/Quote/errMsg.ini", body=b"993001=x\n")
        env = wine_env(args)
        env["TARSEL_SETTINGS"] = settings_file(work, http.port, ca_component_clsid=NOT_REGISTERED_CLSID)
        rc, out, err = run_wine(args, "zelmar_harness.exe", ["login", sim.push_port, SAMPLE_USER], env, work)
        print(out, err)
        check(rc == 0 and "done" in out, "the harness ends normally")
        check(out.count("login 5") == 2, "both logins are refused")
        creates = [l for l in out.splitlines() if l.startswith("CoCreateInstance() fail! ")]
        check(len(creates) == 2 and all(len(l) > len("CoCreateInstance() fail! ") for l in creates),
              "each login tries to create the component again and prints the error's text")
        check(out.count("[Login][CheckCAComponent]...(%s)" % SAMPLE_USER.ljust(12)) == 2 and
              out.count("* [ERROR][Login][CheckCAComponent] failed") == 2 and "[Login][CheckCAInfo]" not in out,
              "each login stops at its component step")
        check(not [p for p in sim.received() if p.type == 1502], "no login record is sent")


def futures_session(http, sim):
    """The error texts on the file server and a login reply with one futures account that needs a signature:
    the account, for the harness's orders."""
    http.route("GET", "/Quote/errMsg.ini", body=b"993001=x\n")
    futures = dict(SAMPLE_FUTURES, is_casign="1")
    sim.rule(1502, [Reply(1503, login_reply(SAMPLE_USER, [futures]))], topic="Login.Sv")
    return futures


def cmd_two_logs(args):
    ensure_prefix(args)
    with tempfile.TemporaryDirectory() as work, FakeServer() as http, PushSim() as sim:
        futures = futures_session(http, sim)
        env, calls = registered_component(args, work, http.port)
        rc, out, err = run_wine(args, "zelmar_harness.exe", ["twologs", sim.push_port, SAMPLE_USER], env, work)
        print(out, err)
        check(rc == 0 and "done" in out, "both handles end normally")
        check(out.count("login 4") == 2, "both handles log in")
        check("texts kept\n" in out, "the texts of two handles read on one thread both stay valid")
        check(out.count("session log off: the file cannot be opened") == 1, "the second open of the log fails")
        logs = [f for f in os.listdir(work) if f.endswith("-twin.log")]
        check(len(logs) == 1, "one session log: %s" % logs)
        if logs:
            text = open(os.path.join(work, logs[0]), "rb").read()
            check(b"1503" in text and b"secret" not in text, "the first handle's log, without the password")


def cmd_slow_server(args):
    """Orders in a loop to a server that takes 64 bytes every 200 ms: the push socket's small send buffer fills,
    the next order's send cannot finish within bridge_send_timeout_ms, so it fails and the connection ends."""
    ensure_prefix(args)
    with tempfile.TemporaryDirectory() as work, FakeServer() as http, PushSim() as sim:
        futures = futures_session(http, sim)
        env, _ = registered_component(args, work, http.port, bridge_send_timeout_ms=500)
        rc, out, err = run_wine(args, "zelmar_harness.exe", ["slow", sim.push_port, SAMPLE_USER, futures["broker_id"],
                                                             futures["account"], sim.control_port], env, work)
        print(out, err)
        check(rc == 0 and "done" in out, "the harness ends normally")
        check("login 4" in out, "the login is accepted")
        m = re.search(r"^orders (\d+) ok, then (-?\d+) after (\d+)$", out, re.M)
        check(m is not None and int(m.group(1)) > 0 and m.group(2) == "-30",
              "orders are handed until one cannot be sent: %s" % (m and m.group(0)))
        check(m is not None and int(m.group(3)) < 10000, "the order that could not be sent failed in time")
        check("status 0\n" in out[out.find("login 4"):], "the connection ends with status 0")


def cmd_rate(args):
    ensure_prefix(args)
    with tempfile.TemporaryDirectory() as work, FakeServer() as http, PushSim() as sim:
        futures = futures_session(http, sim)
        env, _ = registered_component(args, work, http.port)
        rc, out, err = run_wine(args, "zelmar_harness.exe", ["rate", sim.push_port, SAMPLE_USER, futures["broker_id"],
                                                             futures["account"], args.seconds], env, work)
        m = re.search(r"^rate .*$", out, re.M)
        print(m.group(0) if m else out + err)
        check(rc == 0 and m is not None, "the measurement ran")


def cmd_cross(args):
    ensure_prefix(args)
    with tempfile.TemporaryDirectory() as work, FakeServer() as http, PushSim() as sim:
        http.route("GET", "/Quote/errMsg.ini", body=b"993001=x\n")
        env = wine_env(args)
        env["TARSEL_SETTINGS"] = settings_file(work, http.port, bridge_close_wait_ms=1000)
        rc, out, err = run_wine(args, "zelmar_harness.exe", ["cross", sim.push_port, sim.control_port], env, work)
        print(out, err)
        check(rc == 0 and "done" in out, "the harness ends normally")
        for case in ("status0", "logout", "delete", "delete-other"):
            check("ok %s\n" % case in out, "case %s" % case)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--build", required=True)
    p.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    p.add_argument("--prefix", required=True)
    p.add_argument("--seconds", type=int, default=5, help="rate: how long to place orders")
    p.add_argument("command", choices=["exports", "imports", "seams", "road", "no_component", "two_logs", "cross",
                                       "slow_server", "rate"])
    args = p.parse_args()
    globals()["cmd_" + args.command](args)
    if failures:
        print("%d check(s) failed" % len(failures))
        return 1
    print("ok")
    return 0


if __name__ == "__main__":
    sys.exit(main())
