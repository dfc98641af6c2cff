"""The loggers of the kit and the one masking step they share: whichever
module learned a secret, no logger of the kit writes it (nor its Base64, nor
a proxy password of the environment); the market-data record file stays
within its cap."""
import base64
import importlib
import logging
import secrets

import pytest

from testing.leakcheck import assert_no_piece

# who registers a secret where it learns it: the kit's Python layer and each compiled module
REGISTRARS = {
    "kit": ("tarsel._safetext", "register_secret"),
    "url": ("tarsel.url", "_register_secret"),
    "quote": ("tarsel.quote", "_register_secret"),
    "quote_brenvik": ("tarsel.bv.quote_brenvik", "_register_secret"),
}


def kit_logger(text, exc):
    from tarsel.log._log import new_log
    log = new_log("MaskProbe-" + secrets.token_hex(4), show_console=True)     # its console: this test's stderr
    log.warning("refused: %s", text)
    try:
        raise exc
    except ValueError:
        log.exception("while signing on")


def md_logger(text, exc):
    from tarsel.md_logger import LoggingType, write_log
    write_log(LoggingType.WARNING, "refused: " + text)
    try:
        raise exc
    except ValueError:
        logging.getLogger("tarsel.quote").error("while reading", exc_info=True)


def bv_logger(text, exc):
    from tarsel.bv.brenvik.bv_logger import LoggingType, write_log
    write_log(LoggingType.WARNING, "refused: " + text, show_console=True)
    try:
        raise exc
    except ValueError:
        logging.getLogger("tarsel.bv").error("while logging on", exc_info=True)


@pytest.mark.parametrize("registrar", sorted(REGISTRARS))
@pytest.mark.parametrize("write", [kit_logger, md_logger, bv_logger], ids=["kit logger", "md_logger", "bv_logger"])
def test_every_logger_masks_a_secret_registered_anywhere(registrar, write, caplog, capsys):
    secret = secrets.token_urlsafe(24)
    module, name = REGISTRARS[registrar]
    getattr(importlib.import_module(module), name)(secret)
    encoded = base64.b64encode(("user:" + secret).encode()).decode()
    caplog.set_level(logging.INFO)
    write(secret + " (as Basic " + encoded + ")", ValueError("could not convert string to float: '%s'" % secret))
    err = capsys.readouterr().err
    assert caplog.text.count("[redacted]") >= 3 and "Traceback" in caplog.text
    assert_no_piece(secret, caplog.text, err)
    assert_no_piece(encoded[8:-4], caplog.text, err)     # what encodes "user:" and the padding may stay


SECRET = "s3cr3t-Zq7w9-hq7d-tq1l"


@pytest.mark.parametrize("before", range(6))
def test_the_base64_of_a_registered_secret_is_masked_wherever_it_stands(before):
    from tarsel._safetext import masked, register_secret
    register_secret(SECRET)
    head, tail = b"h" * before, b"tail"
    for text in (base64.b64encode(head + SECRET.encode() + tail).decode(),
                 base64.urlsafe_b64encode(head + SECRET.encode() + tail).decode()):
        shown = masked("data " + text)
        assert shown.count("[redacted]") == 1, shown
        left, right = shown[len("data "):].split("[redacted]")
        # what is left encodes the bytes around the secret, and at most one byte of it at each end
        assert len(left) <= (before * 4 + 2) // 3 + 1 and len(right) <= (len(tail) * 4 + 2) // 3 + 3


@pytest.mark.parametrize("variable, value, written", [
    ("https_proxy", "http://trader:pr0xy-p%40ss@127.0.0.1:3128", "pr0xy-p%40ss"),
    ("HTTP_PROXY", "trader:pr0xy-p@ss@127.0.0.1:3128", "pr0xy-p@ss"),
], ids=["quoted, with a scheme", "without a scheme"])
def test_the_proxy_passwords_of_the_environment_are_masked(monkeypatch, variable, value, written):
    from tarsel._safetext import masked
    monkeypatch.setenv(variable, value)
    basic = base64.b64encode(b"trader:pr0xy-p@ss").decode()
    shown = masked("tunnel refused for trader:pr0xy-p@ss (Proxy-Authorization: Basic %s), %s" % (basic, written))
    for secret in ("pr0xy-p@ss", written, basic):
        assert_no_piece(secret, shown)


CAP = 4096


@pytest.mark.parametrize("lines", [
    ["line %d of the record file" % n for n in range(2000)],
    ["台積電 2330 成交 %d " % n * 8 for n in range(500)],
    ["x" * 100000, "after the long one"],
], ids=["short lines", "wide characters", "one long record"])
def test_the_record_file_stays_within_its_cap(tmp_path, monkeypatch, lines):
    from tarsel.md_logger import LoggingType, set_file_logging, write_log
    monkeypatch.setenv("TARSEL_MD_LOG_DIR", str(tmp_path))
    monkeypatch.setenv("TARSEL_MD_LOG_MAX_BYTES", str(CAP))
    monkeypatch.setenv("TARSEL_MD_LOG_BACKUPS", "2")
    name = "tarsel.record-probe"
    path = set_file_logging(True, name)
    try:
        for line in lines:
            write_log(LoggingType.INFO, line, name)
    finally:
        set_file_logging(False, name)
    files = sorted(tmp_path.iterdir())
    assert [f.name for f in files] == [name + ".log" + s for s in ("", ".1", ".2")][:len(files)]
    assert all(f.stat().st_size <= CAP for f in files), [f.stat().st_size for f in files]
    assert all(f.stat().st_mode & 0o077 == 0 for f in files)
    with open(path, encoding="utf-8") as fh:
        assert fh.read().rstrip("\n").endswith(lines[-1])
    if len(lines[0]) > CAP:
        assert "x [cut]" in "".join(f.read_text(encoding="utf-8") for f in files)


class _Broken:
    def write(self, text):
        raise OSError("the console is gone")

    def flush(self):
        pass


def test_a_handler_that_cannot_write_reports_it_masked(capsys):
    from tarsel._safetext import add_masking, register_secret
    secret = secrets.token_urlsafe(24)
    register_secret(secret)
    logger = logging.getLogger("tarsel.MaskProbe-" + secrets.token_hex(4))
    logger.propagate = False
    handler = add_masking(logging.StreamHandler(_Broken()))
    logger.addHandler(handler)
    try:
        try:
            float(secret)
        except ValueError:          # the record is made while a failure quoting the secret is handled
            logger.warning("handler failed")
    finally:
        logger.removeHandler(handler)
    err = capsys.readouterr().err
    assert "the console is gone" in err and "Logging error" in err
    assert_no_piece(err, secret)
