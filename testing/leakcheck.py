"""Tokens that must never reach a request header, server-given text that
would forge a log line, and the checks that neither a piece of a secret nor a
forged line reaches what is logged or printed.

    @pytest.mark.parametrize("token", BROKEN_TOKENS)
    def test_...(token, caplog, capsys):
        ...
        assert_no_piece(token, caplog.text, capsys.readouterr().err)
    assert_single_lines(r.getMessage() for r in caplog.records)
    assert_no_forged_line(capsys.readouterr().out)
"""

# A bearer token the server may hand out that cannot stand in a header: line
# breaks would end it and add a forged one; the others are no bearer
# characters at all.  No run of PIECE characters of them is an English word
# part, so a log line of a library ("rejected", "header") cannot match one.
BROKEN_TOKENS = [
    "s3cr3t-hq7d\r\nX-Zq7w9: s3cr3t-tq1l",
    "s3cr3t-hq7d\nX-Zq7w9: s3cr3t-tq1l",
    "s3cr3t-hq7d\rX-Zq7w9: s3cr3t-tq1l",
    "s3cr3t-hq7d\x00s3cr3t-tq1l",
    "s3cr3t-h\u00e9q7d-s3cr3t-tq1l",
]

# The head of a line that a server-given value would forge if it reached a log
# line unescaped: "...\n" + FORGED + " ERROR ...".
FORGED = "FORGED"
LINE_BREAKS = ["\n", "\r\n", "\r", "\x0b", "\x1e", "\x85", "\u2028"]

PIECE = 6


def assert_no_piece(secret, *texts, size=PIECE):
    """No run of `size` characters of `secret` stands in any of `texts`."""
    for text in texts:
        for i in range(len(secret) - size + 1):
            piece = secret[i:i + size]
            assert piece not in text, "%r of the secret in %r" % (piece, text)


def assert_single_lines(lines):
    """Each entry is one line: nothing in it that a reader would split at."""
    for line in lines:
        assert line.splitlines() in ([], [line]), "a line break in %r" % (line,)


def assert_no_forged_line(*texts):
    """No line of `texts` starts with the forged head."""
    for text in texts:
        for line in text.splitlines():
            assert not line.lstrip().startswith(FORGED), "forged line %r in %r" % (line, text)
