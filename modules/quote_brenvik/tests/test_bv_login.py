"""Login across channels: BVQuote.connect against the loopback sign-on
service and channel servers that decrypt and check the login password."""
import base64
import threading
import time

import pytest

from testing.leakcheck import assert_no_forged_line, assert_no_piece, assert_single_lines

from .conftest import SSO_PASSWORD, UID


class Events:
    """Collects the events the client package delivers, with their thread."""

    def __init__(self):
        self.items = []
        self.threads = set()
        self._lock = threading.Lock()

    def __call__(self, event):
        with self._lock:
            self.items.append(event)
            self.threads.add(threading.current_thread())

    def wait(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self._lock:
                if len(self.items) >= count:
                    return list(self.items)
            time.sleep(0.01)
        with self._lock:
            return list(self.items)

    def codes(self):
        return [(e.event_code.name, e.respond_code.name) for e in self.items]


@pytest.fixture
def make_quote(bv, kit, session, stopper):
    def make(**kwargs):
        quote = bv.BVQuote(auth=session, **kwargs)
        stopper(quote)
        events = Events()
        quote.set_cb_event(events)
        return quote, events
    return make


def test_login_across_two_channels_where_the_first_refuses(bv, sso, channel_server, make_quote, bvlog):
    first, second = channel_server(), channel_server()
    first.refuse_code = "9001"
    sso.add_channel("ch-first", first.port, load=1)
    sso.add_channel("ch-second", second.port, load=7)
    quote, events = make_quote()
    assert quote.connect(logon_timeout=5) is True
    assert quote.is_connected() is True
    assert [a.accepted for a in first.logons] == [False] and [a.accepted for a in second.logons] == [True]
    assert first.logons[0].reason == "9001" and second.logons[0].reason is None   # its password checked out
    assert quote._BVQuote__bv_client._current_channel == "ch-second"
    assert bvlog.messages("INFO").count("Try to login Brenvik(channel: ch-first)") == 1
    events.wait(1)
    assert ("LOGIN_OK", "BV_OK") in events.codes()
    assert threading.main_thread() not in events.threads
    # the password never reaches the log
    sent = [m["password"] for m in second.received if m.get("op") == "logon"]
    assert sent and not any(sent[0] in line for line in bvlog.messages())
    # a second connect finds the client logged on
    requests = len(sso.channel_requests())
    assert quote.connect() is True
    assert len(sso.channel_requests()) == requests
    assert "Already connected to Brenvik" in bvlog.messages("INFO")


def test_non_retryable_code_stops_the_pass(sso, channel_server, make_quote):
    first, second = channel_server(), channel_server()
    first.refuse_code = "8105"
    sso.add_channel("a", first.port, load=1)
    sso.add_channel("b", second.port, load=2)
    quote, events = make_quote()
    assert quote.connect(1.0) is False
    assert second.logons == []
    event = events.wait(1)[-1]
    assert event.message == "Login failed with non-retryable Brenvik code 8105; not trying remaining channel(s)."
    assert (event.event_code.name, event.respond_code.name) == ("LOGIN_EXHAUSTED", "BV_LOGIN_EXHAUSTED")


def test_pass_counts_real_attempts_and_the_next_pass_starts_least_loaded(sso, channel_server, make_quote):
    first, second = channel_server(), channel_server()
    first.refuse_code = second.refuse_code = "9001"
    sso.add_channel("a", first.port, load=1)
    sso.add_channel("b", second.port, load=2)
    quote, events = make_quote()
    assert quote.connect(1.0) is False
    assert events.wait(1)[-1].message == "Login failed on all 2 channel(s) this pass; gave up."
    assert len(sso.channel_requests()) == 1          # nothing drawn after the last attempt
    first.refuse_code = None
    assert quote.connect(1.0) is True                # the fresh list's least-loaded channel is tried
    assert len(first.logons) == 2 and len(second.logons) == 1


def test_no_channel(sso, make_quote):
    quote, events = make_quote()
    assert quote.connect() is False
    event = events.wait(1)[-1]
    assert event.message == "No channel available from server."
    assert event.respond_code.name == "BV_LOGIN_NO_CHANNEL"


def test_invalid_port_is_skipped_and_the_pass_goes_on(sso, channel_server, make_quote, capsys):
    good = channel_server()
    sso.channels.append({"channel_id": "bad", "ip": "127.0.0.1", "port": "abc", "online_amount": 0})
    sso.channels.append({"channel_id": "none", "ip": "127.0.0.1", "online_amount": 1})
    sso.channels.append({"channel_id": "huge", "ip": "127.0.0.1", "port": float("inf"), "online_amount": 1})
    # no address must not mean this machine: the good server would see a logon
    sso.channels.append({"channel_id": "noip", "port": good.port, "online_amount": 1})
    sso.channels.append({"channel_id": "blank", "ip": " ", "port": good.port, "online_amount": 1})
    sso.channels.append({"channel_id": "nul", "ip": "127.0.0.1\x00.example", "port": good.port, "online_amount": 1})
    sso.add_channel("good", str(good.port), load=2)
    quote, _events = make_quote()
    assert quote.connect(2.0) is True
    out = capsys.readouterr().out
    assert "[BVQuote] skip channel bad: invalid port 'abc'" in out
    assert "[BVQuote] skip channel none: invalid port None" in out
    assert "[BVQuote] skip channel huge: invalid port inf" in out
    assert "[BVQuote] skip channel noip: invalid ip None" in out
    assert "[BVQuote] skip channel blank: invalid ip ' '" in out
    assert "[BVQuote] skip channel nul: invalid ip '127.0.0.1\\x00.example'" in out
    assert len(good.logons) == 1


def test_server_given_values_cannot_forge_a_log_line(sso, channel_server, make_quote, bvlog, capsys):
    refusing = channel_server()
    refusing.refuse_code = "9001\nFORGED ERROR code"
    refusing.refuse_message = lambda logon: "refused\r\nFORGED ERROR echo " + logon["password"]
    sso.add_channel("ch-1\nFORGED ERROR channel", refusing.port, load=1)
    sso.add_channel("ch-2\u2028FORGED", refusing.port, load=2, ip="127.0.0.1\nFORGED ERROR address")
    sso.add_channel("ch-3\r\nFORGED", "x\nFORGED", load=3)
    quote, _events = make_quote()
    assert quote.connect(1.0) is False
    messages = bvlog.messages()
    printed = capsys.readouterr()
    assert_single_lines(messages)
    assert_no_forged_line(printed.out, printed.err, "\n".join(messages))
    # shown escaped, not left out
    assert "Try to login Brenvik(channel: ch-1\\nFORGED ERROR channel)" in messages
    assert "[BVQuote] skip channel ch-2\\u2028FORGED: invalid ip '127.0.0.1\\nFORGED ERROR address'" in printed.out
    assert "[BVQuote] skip channel ch-3\\r\\nFORGED: invalid port 'x\\nFORGED'" in printed.out
    # the login password a refusal echoed is not logged
    password, = [m["password"] for m in refusing.received if m.get("op") == "logon"]
    refusal, = [m for m in messages if "refused the logon" in m]
    assert "FORGED ERROR echo [redacted]" in refusal
    assert_no_piece(password, *messages)


def test_a_channel_echoing_the_services_secrets_leaves_no_piece_of_them(sso, channel_server, make_quote, bvlog,
                                                                        capsys):
    # the service token, the application secret and the account's password are registered where the module
    # learns them: the client package's lines mask them too
    refusing = channel_server()
    refusing.refuse_code = "9001"
    sso.add_channel("ch", refusing.port)
    quote, _events = make_quote()
    bv_auth = quote._BVQuote__bv_auth
    refusing.refuse_message = lambda logon: "refused %s (%s) for %s, %s" % (
        bv_auth.bv_token, base64.b64encode(bv_auth.bv_token.encode()).decode(), sso.app_secret, SSO_PASSWORD)
    assert quote.connect(1.0) is False
    refusal, = [m for m in bvlog.messages() if "refused the logon" in m]
    assert refusal.count("[redacted]") == 4
    for secret in (bv_auth.bv_token, sso.app_secret, SSO_PASSWORD):
        assert_no_piece(secret, *bvlog.messages(), capsys.readouterr().err)


def test_skipped_channel_does_not_inherit_an_earlier_code(sso, channel_server, make_quote):
    # the first pass ends on a non-retryable code; on the next pass a channel
    # skipped before its logon must not stop the pass with that old code
    first = channel_server()
    first.refuse_code = "8105"
    sso.add_channel("a", first.port, load=1)
    quote, events = make_quote()
    assert quote.connect(1.0) is False
    good = channel_server()
    sso.channels[:] = [{"channel_id": "bad", "ip": "127.0.0.1", "port": "abc", "online_amount": 0}]
    sso.add_channel("good", good.port, load=2)
    assert quote.connect(1.0) is True
    assert len(good.logons) == 1


def test_connect_refuses_a_nan_timeout(make_quote):
    quote, _events = make_quote()
    with pytest.raises(ValueError):
        quote.connect(float("nan"))


def test_unconfirmed_logon_times_out_then_next_channel(sso, channel_server, make_quote, bvlog):
    silent, good = channel_server(), channel_server()
    silent.silent = True
    sso.add_channel("quiet", silent.port, load=0)
    sso.add_channel("good", good.port, load=5)
    quote, _events = make_quote()
    assert quote.connect(logon_timeout=0.3) is True
    assert "Brenvik login not confirmed on channel quiet within 0.3s" in bvlog.messages("WARNING")


def test_wrong_password_is_refused_by_the_channel(bv, kit, sso, channel_server, make_quote):
    server = channel_server()
    server.password = "another"
    sso.add_channel("only", server.port)
    quote, events = make_quote()
    assert quote.connect(1.0) is False
    assert server.logons[0].reason == "password"
    assert events.wait(1)[-1].message == "Login failed on all 1 channel(s) this pass; gave up."


def test_unreachable_channel_counts_as_an_attempt(sso, channel_server, make_quote):
    gone = channel_server()
    port = gone.port
    gone.close()
    good = channel_server()
    sso.add_channel("gone", port, load=0)
    sso.add_channel("good", good.port, load=1)
    quote, _events = make_quote()
    assert quote.connect(1.0) is True


@pytest.mark.parametrize("ch", [None, type("D", (dict,), {})(port=1)])
def test_try_login_wants_a_plain_dict(make_quote, ch):
    quote, _events = make_quote()
    with pytest.raises(TypeError, match="Argument 'ch' has incorrect type"):
        quote._BVQuote__try_login(ch)


def test_connect_timeout_must_be_a_number(make_quote):
    quote, _events = make_quote()
    with pytest.raises(TypeError):
        quote.connect("5")


def test_connects_are_one_at_a_time(sso, channel_server, make_quote):
    server = channel_server()
    sso.add_channel("one", server.port)
    quote, _events = make_quote()
    results = []
    threads = [threading.Thread(target=lambda: results.append(quote.connect(2.0))) for _ in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert results == [True] * 4 and len(server.logons) == 1
