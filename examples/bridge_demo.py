#!/usr/bin/env python3
"""First run of the trade bridge: a stock order through the library, against a local push-server simulator.

    .venv/bin/python examples/bridge_demo.py

What it does:
  1. starts the push-server simulator on 127.0.0.1 (it plays the broker's server, nothing leaves the machine);
  2. loads libzelmarlink.so from the assembled package with ctypes and registers the five callbacks;
  3. connects, logs in as a sample user (a throw-away certificate is made for the signing library);
  4. asks for a request id and places a stock order (sell 2 shares of 2330 at 580.5);
  5. the simulator checks the order text and answers with the order reply, an order report and an
     execution report;
  6. logs out and deletes the handle.
Each callback is printed as it arrives. The library's own console lines appear in between.
"""
import os
import shutil
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit")
for path in (KIT, ROOT):
    if path not in sys.path:
        sys.path.insert(0, path)

from testing.httpfake import FakeServer  # noqa: E402
from testing.pushsim import PushSim, Reply  # noqa: E402
from testing.settings import write_settings  # noqa: E402
from testing.zelmarlink import (SAMPLE_FUTURES, SAMPLE_STOCK, SAMPLE_USER, STATUS_NAMES, Recorder,  # noqa: E402
                                key_text, load, login_reply, make_certificate, reply_6002, report_4010,
                                report_4011, signed)

CALLBACK_NAMES = {"pending": "order pending", "report": "order report", "execution": "execution report",
                  "query": "query result"}


_OUT = threading.Lock()


def say(line):
    """One whole line to standard output (callbacks print from the library's receive thread)."""
    with _OUT:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


def show(ev):
    if ev.kind == "status":
        say(">>> status %d (%s)" % (ev.msgno, STATUS_NAMES.get(ev.msgno, "?")))
    else:
        say(">>> %s %d %s" % (CALLBACK_NAMES[ev.kind], ev.msgno, ev.text.decode("utf-8", "replace")))


def main():
    work = tempfile.mkdtemp(prefix="bridge_demo_")
    old_cwd = os.getcwd()
    try:
        with PushSim() as sim, FakeServer(tls=False) as files:
            # The library reads its error texts from the push host while connecting; serve a small file.
            files.route("GET", "/Quote/errMsg.ini", body="993001=demo error text\n")
            os.environ["TARSEL_SETTINGS"] = write_settings(work, {"bridge_download_port": files.port})
            # The signing library finds the user's certificate in this folder.
            certs = os.path.join(work, "certs")
            os.makedirs(certs)
            make_certificate(certs, SAMPLE_USER)
            os.environ["CGCRYPT_CERT_DIR"] = certs
            os.chdir(work)  # the session log is written in the current folder

            # The simulator answers the login with two accounts.
            sim.rule(1502, [Reply(1503, login_reply(SAMPLE_USER, [SAMPLE_STOCK, SAMPLE_FUTURES]))],
                     topic="Login.Sv")

            lib = load()
            rec = Recorder(lib, echo=show)
            h = lib.pyZelmar_New(b"demo")
            rec.register(h)

            say("--- connect to 127.0.0.1:%d" % sim.push_port)
            lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
            rec.wait_status(3)
            say("--- login as %s" % SAMPLE_USER)
            lib.pyZelmar_Login(h, SAMPLE_USER.encode(), b"demo-password")
            rec.wait_status(4)
            say("--- accounts: %s" % lib.pyZelmar_GetAccounts(h).decode())

            rid = lib.pyZelmar_RetriveRequestID(h)
            say("--- stock order with request id %d" % rid)
            result = lib.pyZelmar_SecurityOrder(
                h, rid, 0, 0, 0,                                  # new order, round lot, ordinary
                SAMPLE_STOCK["broker_id"].encode(), SAMPLE_STOCK["account"].encode(),
                b"2330", b"S", 2, b"580.5",                        # sell 2 of 2330 at 580.5
                0, None, None, None, 0)                            # limit price, no sub-account/agent/order no, ROD
            say("--- order result %d" % signed(result))
            if signed(result) != 0:
                raise SystemExit("order refused: %s" % lib.pyZelmar_GetOrderErrMsg(h, signed(result)).decode())

            # The broker side: check the order text, then answer it.
            pkt = sim.wait(type=6001)
            fields = key_text(pkt.body)
            say("--- the server got on %s: stockId=%s bs=%s qty=%s price=%s" % (
                pkt.topic, fields.get("stockId"), fields.get("bs"), fields.get("qty"), fields.get("price")))
            now = time.strftime("%Y%m%d%H%M%S")
            report = {"OrderFunc": "N", "BrokerID": "3012", "TradeDate": now[:8], "ReportTime": now[8:],
                      "OrderNo": "A0001", "ActNo": SAMPLE_STOCK["account"],
                      "StockID": "2330", "CNT": "C0000001", "BS": "S", "Price": fields.get("price", ""),
                      "AfterQty": "2", "ErrCode": "0000000", "Cont_Qty": "2"}
            execution = dict(report, Market="0", DealQty="2", Cont_DealQty="2", Cont_AvgPrice="580.5")
            mark = rec.mark()
            sim.send_many([(6002, reply_6002(rid)), (4010, report_4010(report)), (4011, report_4011(execution))])
            rec.wait("execution", 4011, since=mark)

            say("--- logout")
            mark = rec.mark()
            lib.pyZelmar_Logout(h)
            rec.wait_status(0, since=mark)
            lib.pyZelmar_Delete(h)
            say("--- done: %d callbacks" % len(rec.events))
    finally:
        os.chdir(old_cwd)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
