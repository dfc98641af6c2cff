"""The kit logger that `url` writes through, and its protected channel."""
import logging

import pytest

from tarsel.log._log import new_log


def test_login_logger_of_the_module(url_mod, protected):
    logger = url_mod.Login_logger
    assert logger is new_log("Login")
    assert logger.protected
    assert any(getattr(h, "_tarsel_console", False) for h in logging.getLogger("tarsel.Login").handlers)
    logger.pwd("probe entry")
    assert protected()[-1] == "probe entry"


def test_protected_entries_stay_off_the_plain_log(caplog):
    log = new_log("ProtectedProbe", show_console=False, pwd="abcde,fgh")
    with caplog.at_level(logging.DEBUG, logger="tarsel.ProtectedProbe"):
        log.info("plain %s and %s", "one", 2)
        log.pwd("url=https://example.invalid/x")
        log.pwd("second")
    assert [r.getMessage() for r in caplog.records] == ["plain one and 2"]
    assert log.read_protected("abcde,fgh") == ["url=https://example.invalid/x", "second"]
    # what is kept in memory is ciphertext, not the text
    stored = list(log._protected._entries)
    assert len(stored) == 2 and all(b"example.invalid" not in token for token in stored)
    with pytest.raises(PermissionError):
        log.read_protected("abcde,fgX")


def test_without_password_protected_entries_are_dropped():
    log = new_log("NoPasswordProbe", show_console=False)
    log.pwd("secret=1")
    assert not log.protected and log.read_protected("anything") == [] and log.protected_count() == 0


def test_same_name_same_logger_and_one_console_handler():
    a = new_log("TwiceProbe", show_console=True, pwd="abcde,fgh")
    a.pwd("kept")
    b = new_log("TwiceProbe", show_console=True, pwd="abcde,fgh")
    assert a is b
    consoles = [h for h in logging.getLogger("tarsel.TwiceProbe").handlers if getattr(h, "_tarsel_console", False)]
    assert len(consoles) == 1
    assert b.read_protected("abcde,fgh") == ["kept"]


def test_redaction_helpers(url_mod):
    assert url_mod._redact_url("https://user:pa55@host.invalid:8443/p?q=1") == \
        "https://user:[redacted]@host.invalid:8443/p?q=1"
    assert url_mod._redact_url("https://host.invalid/p") == "https://host.invalid/p"
    assert url_mod._redact_url("https://u:p@[::1]:9/t") == "https://u:[redacted]@[::1]:9/t"
    text = url_mod._mask_secrets('{"token": "abc.def", "msg": "ok", "pwd": "hunter22", "x": ""}', ("zzz",))
    assert "abc.def" not in text and "hunter22" not in text and '"msg": "ok"' in text and '"x": ""' in text
    assert url_mod._mask_secrets("Authorization: Bearer abc.def-1", ()) == "Authorization: Bearer [redacted]"
    assert url_mod._mask_secrets('{"token": null}', ()) == '{"token": null}'
    assert url_mod._mask_secrets("echo s3cr3t-value here", ("s3cr3t-value",)) == "echo [redacted] here"
    headers = url_mod._redact_headers({"Set-Cookie": "a=b", "authorization": "Bearer x", "X": "y"})
    assert headers == {"Set-Cookie": "[redacted]", "authorization": "[redacted]", "X": "y"}


def test_logger_copies_and_unknown_names():
    import copy

    from tarsel.log._log import KitLogger

    log = new_log("CopyProbe", show_console=False, pwd="abcde,fgh")
    twin = copy.copy(log)
    assert twin.name == "CopyProbe" and twin.logger is log.logger
    bare = KitLogger.__new__(KitLogger)
    assert not hasattr(bare, "handlers")
    with pytest.raises(AttributeError):
        log.no_such_method
