"""The proxy that the environment names for an address: one reading of the
proxy settings for the streaming and the REST clients of this package.

    proxy_url("wss://quotes.example/ws")   # "http://proxy.example:3128", or None: no proxy
    proxy_address(url)                     # the streaming side: (host, port, (user, password) or None), or None
    proxies_for(url)                       # the REST side: the `proxies` argument of a requests call

The rule is the one requests applies: https_proxy for https:// and wss://,
http_proxy for http:// and ws://, all_proxy when that one is not set (the
lower-case name of each first), no_proxy honoured; a value without a scheme
(`127.0.0.1:3128`, `user:pw@proxy:3128`) is an http:// proxy (requests
itself would take the `user:` of the latter for a scheme: the REST side is
given the address with its scheme).  One rule is added: a loopback host
(localhost, 127.0.0.0/8, ::1) is never proxied, whatever no_proxy says.
A proxy address with a user name and no password gives the password "".

Each side goes only through the proxies it speaks; a proxy of another scheme
is refused before anything is connected, with ProxyRefused, whose text names
the variable and the scheme (never the rest of the address).  The streaming
side speaks to http:// proxies only (a CONNECT in the clear): to an https://
or socks proxy it would speak the wrong protocol.  The REST side speaks what
requests speaks: http:// and https:// proxies (TLS to the proxy, its
certificate verified as the request's own: ProxyVerifyingAdapter), and socks
ones when its socks support (PySocks) is installed.
"""
import ipaddress
import os
from urllib.parse import unquote, urlsplit

import requests.adapters
from requests.adapters import HTTPAdapter
from requests.exceptions import InvalidSchema
from requests.utils import get_environ_proxies

__all__ = ["ProxyRefused", "ProxyVerifyingAdapter", "STREAMING_SCHEMES", "is_loopback", "proxy_url",
           "proxy_address", "proxies_for", "rest_schemes"]

STREAMING_SCHEMES = ("http",)
_REST_SCHEMES = ("http", "https")
_SOCKS_SCHEMES = ("socks4", "socks4a", "socks5", "socks5h")
_AS_HTTP = {"ws": "http", "wss": "https"}
_DEFAULT_PORTS = {"http": 80, "https": 443}
_SHOWN_SCHEME_CHARS = 32


class ProxyRefused(InvalidSchema):
    """The environment names, for an address, a proxy whose scheme the client
    does not speak; nothing was connected.  `variable` and `scheme` say which."""

    def __init__(self, variable, scheme, spoken):
        self.variable = variable
        self.scheme = scheme
        shown = scheme if len(scheme) <= _SHOWN_SCHEME_CHARS else scheme[:_SHOWN_SCHEME_CHARS] + "..."
        super().__init__("%s names a %s:// proxy, which this client does not speak to (%s); "
                         "nothing goes through it" % (variable, shown, spoken))


class ProxyVerifyingAdapter(HTTPAdapter):
    """The adapter of requests for http:// addresses, except that the
    certificate of an https:// proxy that forwards such a request is verified
    as an https:// address's would be (requests alone checks none there)."""

    def cert_verify(self, conn, url, verify, cert):
        if getattr(conn, "scheme", None) == "https" and not url.lower().startswith("https:"):
            url = "https" + url[url.find(":"):]
        super().cert_verify(conn, url, verify, cert)


def rest_schemes():
    """The proxy schemes the REST side speaks: those of requests, socks ones
    only while requests has its socks support (else it has a stand-in that
    refuses them)."""
    if isinstance(getattr(requests.adapters, "SOCKSProxyManager", None), type):
        return _REST_SCHEMES + _SOCKS_SCHEMES
    return _REST_SCHEMES


def _spoken(schemes):
    """What the text of a refusal says the caller speaks to."""
    if tuple(schemes) == STREAMING_SCHEMES:
        return "it speaks only to http:// proxies, and takes an address without a scheme for one"
    if any(s in _SOCKS_SCHEMES for s in schemes):
        return "it speaks to http://, https:// and socks proxies"
    return "it speaks to http:// and https:// proxies, and to socks ones once PySocks is installed"


def _variable(key, value):
    """The variable that gave the proxy of `key` ("https", "all"): the lower-case
    name when it holds the value (it wins, as in urllib), else another spelling."""
    name = key + "_proxy"
    if os.environ.get(name, "").strip() == value:
        return name
    for other, text in os.environ.items():
        if other.lower() == name and text.strip() == value:
            return other
    return name.upper()


def is_loopback(host):
    """True for localhost and the loopback addresses (127.0.0.0/8, ::1)."""
    if host.rstrip(".").lower() == "localhost":
        return True
    try:
        address = ipaddress.ip_address(host)
    except ValueError:
        return False
    mapped = getattr(address, "ipv4_mapped", None)
    return (mapped or address).is_loopback


def proxy_url(url, speaks=None):
    """The address of the proxy for `url` (an http, https, ws or wss URL), with
    its scheme; None when `url` is reached directly.  Given `speaks` (the
    schemes the caller speaks), a proxy of any other scheme raises ProxyRefused."""
    parts = urlsplit(url)
    host = parts.hostname
    if not host or is_loopback(host):
        return None
    scheme = _AS_HTTP.get(parts.scheme, parts.scheme)
    target = parts._replace(scheme=scheme).geturl()
    proxies = get_environ_proxies(target)
    # the keys requests looks up, in its order (select_proxy)
    key = next((k for k in (scheme + "://" + host, scheme, "all://" + host, "all") if k in proxies), None)
    proxy = (proxies[key] or "").strip() if key is not None else ""
    if not proxy:
        return None
    value, proxy = proxy, proxy if "://" in proxy else "http://" + proxy
    if speaks is not None:
        proxy_scheme = urlsplit(proxy).scheme
        if proxy_scheme not in speaks:
            raise ProxyRefused(_variable(key, value), proxy_scheme, _spoken(speaks))
    return proxy


def proxy_address(url):
    """(host, port, credentials) of the http:// proxy for `url` (the streaming
    side), credentials being (user, password) or None; None when `url` is
    reached directly or the proxy's address names no host.  ProxyRefused
    for a proxy of another scheme."""
    proxy = proxy_url(url, STREAMING_SCHEMES)
    if proxy is None:
        return None
    parts = urlsplit(proxy)
    if not parts.hostname:
        return None
    credentials = None
    if parts.username:
        credentials = (unquote(parts.username), unquote(parts.password or ""))
    return parts.hostname, parts.port or _DEFAULT_PORTS.get(parts.scheme, 80), credentials


def proxies_for(url):
    """The `proxies` mapping that makes a requests call go through the proxy
    of `proxy_url(url)`, or directly when there is none, whatever else the
    environment names (every key that requests would look up is set).
    ProxyRefused for a proxy of a scheme requests does not speak here."""
    proxy = proxy_url(url, rest_schemes())
    return {"http": proxy, "https": proxy, "all": proxy}
