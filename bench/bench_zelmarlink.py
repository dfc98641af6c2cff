#!/usr/bin/env python3
"""Benchmark of the trade bridge's message road, in one run:

  1. messages per second from the push-server simulator to a Python callback (ctypes) for a burst of stock
     order reports (4010): receive thread, parser, JSON converter, callback;
  2. the JSON conversion cost per 4010 message against a bare nlohmann::json::dump of an object with the same
     keys (the C++ program bench_convert, built with the bridge's benchmarks).

    .venv/bin/python bench/bench_zelmarlink.py [--messages N] [--batch B] [--iterations I]

The library's per-message console line goes to /dev/null during the burst, so the terminal is not measured.
"""
import argparse
import json
import os
import subprocess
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
from testing.zelmarlink import (SAMPLE_STOCK, SAMPLE_USER, DATA_CB, STATUS_CB, load, login_reply,  # noqa: E402
                                make_certificate, report_4010)


class Counter:
    def __init__(self, target):
        self.target = target
        self.count = 0
        self.first = None
        self.last = None
        self.done = threading.Event()
        self.statuses = []

    def on_status(self, sender, status):
        self.statuses.append(status)

    def on_report(self, sender, msgno, text):
        if self.first is None:
            self.first = time.perf_counter()
        self.count += 1
        if self.count >= self.target:
            self.last = time.perf_counter()
            self.done.set()

    def on_other(self, sender, msgno, text):
        pass


def burst(messages, batch):
    work = tempfile.mkdtemp(prefix="bench_zelmarlink_")
    old_cwd = os.getcwd()
    with PushSim() as sim, FakeServer(tls=False) as files:
        files.route("GET", "/Quote/errMsg.ini", body="")
        os.environ["TARSEL_SETTINGS"] = write_settings(work, {"bridge_download_port": files.port})
        certs = os.path.join(work, "certs")
        os.makedirs(certs)
        make_certificate(certs, SAMPLE_USER)
        os.environ["CGCRYPT_CERT_DIR"] = certs
        os.chdir(work)
        sim.rule(1502, [Reply(1503, login_reply(SAMPLE_USER, [SAMPLE_STOCK]))], topic="Login.Sv")

        lib = load()
        counter = Counter(messages)
        status_cb = STATUS_CB(counter.on_status)
        report_cb = DATA_CB(counter.on_report)
        other_cb = DATA_CB(counter.on_other)
        h = lib.pyZelmar_New(b"bench")
        lib.pyZelmar_SetCallbackFunction(h, status_cb, other_cb, report_cb, other_cb, other_cb)
        lib.pyZelmar_Connect(h, b"127.0.0.1", sim.push_port, b"API")
        deadline = time.time() + 10
        while 3 not in counter.statuses and time.time() < deadline:
            time.sleep(0.01)
        lib.pyZelmar_Login(h, SAMPLE_USER.encode(), b"bench")
        while 4 not in counter.statuses and time.time() < deadline:
            time.sleep(0.01)
        if 4 not in counter.statuses:
            raise SystemExit("login did not complete: %r" % counter.statuses)

        body = report_4010({"OrderFunc": "N", "BrokerID": "3012", "OrderNo": "A0001",
                            "ActNo": SAMPLE_STOCK["account"], "TradeDate": "20261217", "ReportTime": "093001",
                            "StockID": "2330", "CNT": "C0000001", "BS": "S", "Price": "580.5",
                            "AfterQty": "2", "ErrCode": "0000000", "Cont_Qty": "2"})
        packets = [(4010, body)] * batch

        sys.stdout.flush()
        saved = os.dup(1)
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, 1)
        try:
            start = time.perf_counter()
            sent = 0
            while sent < messages:
                n = min(batch, messages - sent)
                sim.send_many(packets[:n])
                sent += n
            finished = counter.done.wait(120)
        finally:
            os.dup2(saved, 1)
            os.close(saved)
            os.close(devnull)
        lib.pyZelmar_Logout(h)
        lib.pyZelmar_Delete(h)
    os.chdir(old_cwd)
    if not finished:
        raise SystemExit("only %d of %d reports arrived" % (counter.count, messages))
    total = counter.last - start
    return {"messages": messages, "seconds": round(total, 4), "messages_per_second": round(messages / total),
            "first_callback_after_ms": round((counter.first - start) * 1000, 2), "body_bytes": len(body)}


def conversion(iterations):
    program = os.path.join(ROOT, "build", "bridge", "bench_convert")
    if not os.path.exists(program):
        return {"error": "bench_convert not built (build with the benchmarks on)"}
    out = subprocess.run([program, str(iterations)], check=True, capture_output=True, text=True).stdout
    return json.loads(out.strip().splitlines()[-1])


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--messages", type=int, default=20000)
    ap.add_argument("--batch", type=int, default=1000)
    ap.add_argument("--iterations", type=int, default=200000)
    args = ap.parse_args()
    result = {"burst_4010_to_python": burst(args.messages, args.batch),
              "conversion_4010": conversion(args.iterations)}
    print(json.dumps(result, indent=2))


if __name__ == "__main__":
    main()
