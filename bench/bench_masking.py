#!/usr/bin/env python3
"""Benchmark of the masking step: what it adds to a written log record, what
registering secrets costs, and how often a line is masked on its way.

    .venv/bin/python bench/bench_masking.py [--records 20000] [--repeat 5] [--secrets 256]

1. A record written through the kit's logger (`log._log`, its masking step
   on the logger and on the handler) against a record of a plain `logging`
   logger with the same handler and format, both writing to /dev/null, over
   a mix of lines: ordinary text, text with the key words of secret pairs, a
   bearer header, and a line holding one registered secret in each of its
   spellings (as sent, Base64, percent-encoded, JSON-escaped).  Measured
   with no secret registered, then with SECRETS (random Base64 tokens of 40
   characters, holding + / =).  Goals: at most 2x plain `logging` with 0
   secrets, at most 3x with 256.
2. Registering SECRETS secrets into the empty registry, then SECRETS more
   past the cap (each pushing out the oldest): CPU time of each half.  Goal:
   linear, the second half no dearer per secret than the first (within 2x).
3. A line masked where it is made (`_log_text` of a compiled module), then
   written through a kit logger whose handler and a root handler carry the
   step too: how many times the registry masked it.  Goal: once.

All figures are the best of REPEAT runs; CPU time (process_time) for the
registration.
"""
import argparse
import base64
import logging
import os
import re
import secrets
import sys
import time
from urllib.parse import quote, quote_plus

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KIT = os.path.abspath(os.environ.get("TARSEL_KIT") or os.path.join(ROOT, "build", "kit"))
sys.path.insert(0, KIT)

from tarsel import url  # noqa: E402   (a compiled module: it owns the process's secret registry)
from tarsel._safetext import add_masking, register_secret  # noqa: E402
from tarsel.log._log import new_log  # noqa: E402
from timing import best_of  # noqa: E402

FORMAT = "%(asctime)s %(name)s %(levelname)s %(message)s"
REGISTRY_NAME = "_tarsel_secrets"


def token():
    # 30 random bytes: 40 Base64 characters, nearly always with + or /
    return base64.b64encode(secrets.token_bytes(29) + b"\xfb").decode()


def json_escaped(text):
    return text.replace("/", "\\/").replace("+", "\\u002b").replace("=", "\\u003D")


def spellings(secret):
    basic = base64.b64encode(("trader:" + secret).encode()).decode()
    return {"as sent": secret, "Base64": basic, "percent-encoded": quote(secret, safe=""),
            "quote_plus, lower-case hex": re.sub("%[0-9A-F]{2}", lambda m: m.group().lower(), quote_plus(secret)),
            "JSON-escaped": json_escaped(secret)}


def lines(secret):
    """The mix of lines written (about 200 characters each)."""
    ordinary = [
        "Brenvik getCustomerChannels failed: 502 Bad Gateway, body: {\"code\": 502, \"message\": \"upstream "
        "said no, try again later\", \"trace\": \"a1b2c3d4e5f6\", \"path\": \"/api/v2/channels/list\"}",
        "StatusCode: 2003, Detail: subscribe qtTickv1.TWStock.2330 accepted after 3 attempts; queue 12 of 10000 "
        "entries, 0.4 MiB of 64 MiB; reconnect pause 0.5 s; last frame 0.02 s ago",
        "token refresh failed: the token service answered 401 Unauthorized; the refresh token was refused, "
        "retry in 30 s (password unchanged); session level 3, services 4 of 4 reachable",
        "request sent with Authorization: Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJ0cmFkZXIifQ.c2lnbmF0dXJl "
        "to https://127.0.0.1:8443/api/permission/list?appId=demo&type=TWStock, status 200",
    ]
    with_secret = ["server said: error in request for channel 7, echoed: %s; please check the credentials "
                   "and try again (code 4011, id req-8c1f)" % form for form in spellings(secret).values()]
    return ordinary, with_secret




def registry():
    holder = sys.modules.get(REGISTRY_NAME)
    return getattr(holder, "registry", None)


def passes():
    reg = registry()
    return None if reg is None else reg.stats()["passes"]


def record_cost(opts, kit, plain, texts):
    """Microseconds per record: (kit, plain)."""
    count = max(1, opts.records // len(texts))

    def write(log):
        # each record a text of its own: none is known to the masking from an earlier one
        for n in range(count):
            for text in texts:
                log.info("%s (%d)", text, n)

    t_kit = best_of(opts.repeat, lambda: write(kit))[0] / (count * len(texts))
    t_plain = best_of(opts.repeat, lambda: write(plain))[0] / (count * len(texts))
    return t_kit * 1e6, t_plain * 1e6


def check_masked(kit, secret, texts):
    """Every line as the kit's logger writes it, without a piece of `secret`."""
    caught = []
    probe = logging.Handler()
    probe.emit = lambda record: caught.append(record.getMessage())
    kit.logger.addHandler(probe)
    try:
        for text in texts:
            kit.info("%s", text)
    finally:
        kit.logger.removeHandler(probe)
    for line in caught:
        for i in range(len(secret) - 5):
            assert secret[i:i + 6] not in line, "the secret in " + line
        assert "[redacted]" in line, line


def report_records(opts, held, kit, plain, ordinary, with_secret, goal):
    print("records, %d secrets registered:" % held)
    print("  %-38s %10s %10s %7s" % ("line", "kit us", "plain us", "ratio"))
    rows = [("ordinary lines (4)", ordinary), ("a secret in each spelling (%d)" % len(with_secret), with_secret),
            ("the whole mix", ordinary + with_secret)]
    ratio = None
    for name, texts in rows:
        t_kit, t_plain = record_cost(opts, kit, plain, texts)
        ratio = t_kit / t_plain
        print("  %-38s %10.2f %10.2f %6.2fx" % (name, t_kit, t_plain, ratio))
    print("  goal (the whole mix <= %gx plain logging): %s" % (goal, "ok" if ratio <= goal else "MISSED"))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--records", type=int, default=20000)
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--secrets", type=int, default=256)
    opts = ap.parse_args()

    devnull = open(os.devnull, "w", encoding="utf-8")
    plain = logging.getLogger("bench.plain")
    plain.propagate = False
    plain.setLevel(logging.INFO)
    handler = logging.StreamHandler(devnull)
    handler.setFormatter(logging.Formatter(FORMAT))
    plain.addHandler(handler)

    kit = new_log("BenchMasking", show_console=False)
    kit.logger.propagate = False
    kit_handler = add_masking(logging.StreamHandler(devnull))
    kit_handler.setFormatter(logging.Formatter(FORMAT))
    kit.logger.addHandler(kit_handler)

    probe = token()
    ordinary, with_secret = lines(probe)
    report_records(opts, 0, kit, plain, ordinary, with_secret, 2)

    held = [token() for _ in range(2 * opts.secrets)]
    held[opts.secrets // 2] = probe
    first = time.process_time()
    for value in held[:opts.secrets]:
        register_secret(value)
    middle = time.process_time()
    for value in held[opts.secrets:]:
        register_secret(value)
    last = time.process_time()
    register_secret(probe)                      # among the newest again
    check_masked(kit, probe, with_secret)
    report_records(opts, opts.secrets, kit, plain, ordinary, with_secret, 3)

    t_first, t_second = middle - first, last - middle
    print("registration (CPU):")
    print("  first %d into the empty registry   %10.2f ms (%.1f us each)"
          % (opts.secrets, t_first * 1e3, t_first * 1e6 / opts.secrets))
    print("  %d more past the cap               %10.2f ms (%.1f us each)"
          % (opts.secrets, t_second * 1e3, t_second * 1e6 / opts.secrets))
    linear = t_second <= 2 * t_first + 1e-3
    print("  goal (linear: the second half within 2x of the first): %s" % ("ok" if linear else "MISSED"))

    root = logging.getLogger()
    root_handler = add_masking(logging.StreamHandler(devnull))
    root.addHandler(root_handler)
    kit.logger.propagate = True
    try:
        before = passes()
        line = url._log_text("channel refused, echoed: " + spellings(probe)["percent-encoded"], (), 200)
        kit.info("%s", line)
        after = passes()
    finally:
        root.removeHandler(root_handler)
        kit.logger.propagate = False
    if before is None:
        print("masking passes of one line (made, logger, handler, root handler): not counted by this registry")
    else:
        print("masking passes of one line (made, logger, handler, root handler): %d (goal: 1): %s"
              % (after - before, "ok" if after - before == 1 else "MISSED"))
    devnull.close()


if __name__ == "__main__":
    main()
