"""No Python test looks a name up off this machine.

The root conftest.py installs GUARD before any test runs: the name lookups of
the socket module (getaddrinfo, gethostbyname, gethostbyname_ex) then answer
only for numeric addresses and for "localhost"; any other name fails at once
as an unknown name would, without reaching a resolver, and is recorded.  The
root conftest's autouse fixture fails the test during which such a lookup
came (from any thread of the test process).

A test that wants a name to fail resolving uses a fake resolver instead
(testing/slowresolver.py patches socket.getaddrinfo over this guard and
answers its own names itself); a test that wants a failed connection uses a
closed port of 127.0.0.1.  Lookups made by other processes, or by C code
inside this one (the trade bridge's resolver, libcurl), do not pass through
here.
"""
import ipaddress
import re
import socket
import threading

# names the machine's hosts file answers on every system; nothing else is looked up
LOCAL_NAMES = frozenset(("localhost", "localhost.", "localhost.localdomain", "ip6-localhost", "ip6-loopback"))
GUARDED = ("getaddrinfo", "gethostbyname", "gethostbyname_ex")
# the shorter numeric forms (127.1, 0x7f.1, 2130706433)
_INET_ATON_FORM = re.compile(r"[0-9A-Fa-fxX.]+")


def is_local(host):
    """True for what needs no name server: None or "" (the wildcard), a numeric
    address of any form the resolver takes without asking (127.1 included), and
    the names of LOCAL_NAMES."""
    if host is None:
        return True
    if isinstance(host, (bytes, bytearray)):
        try:
            host = bytes(host).decode("ascii")
        except UnicodeDecodeError:
            return False
    if not isinstance(host, str):
        return True                     # not a name: the real function refuses it
    if host == "" or "\x00" in host:    # the wildcard; a text the real function refuses unasked
        return True
    if host.lower() in LOCAL_NAMES:
        return True
    try:
        ipaddress.ip_address(host.split("%", 1)[0])
        return True
    except ValueError:
        pass
    if not _INET_ATON_FORM.fullmatch(host):
        return False                    # inet_aton ignores what follows a space: "127.0.0.1 x.example"
    try:
        socket.inet_aton(host)
        return True
    except OSError:
        return False


class NameGuard:
    def __init__(self):
        self._lock = threading.Lock()
        self._asked = []
        self._real = {}

    def install(self, module=socket):
        """Wrap the lookups of `module` (once)."""
        if self._real:
            return
        for name in GUARDED:
            real = getattr(module, name)
            self._real[name] = real
            setattr(module, name, self.guarded(name, real))

    def guarded(self, name, real):
        def lookup(host, *args, **kwargs):
            if not is_local(host):
                shown = host.decode("ascii", "replace") if isinstance(host, (bytes, bytearray)) else host
                with self._lock:
                    self._asked.append(shown)
                raise socket.gaierror(socket.EAI_NONAME, "a test looked up %r, which is not this machine's name"
                                      % (shown,))
            return real(host, *args, **kwargs)
        lookup.__name__ = name
        lookup.__wrapped__ = real
        return lookup

    def mark(self):
        with self._lock:
            return len(self._asked)

    def asked_since(self, mark):
        """The names refused since `mark`, in order."""
        with self._lock:
            return list(self._asked[mark:])


GUARD = NameGuard()
