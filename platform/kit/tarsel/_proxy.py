"""The HTTP proxy that the environment names for an address: one reading of
the proxy settings for the streaming and the REST clients of this package.

    proxy_url("wss://quotes.example/ws")   # "http://proxy.example:3128", or None: no proxy
    proxy_address(url)                     # (host, port, (user, password) or None), or None
    proxies_for(url)                       # the `proxies` argument of a requests call

The rule is the one requests applies: https_proxy for https:// and wss://,
http_proxy for http:// and ws://, all_proxy when that one is not set (the
lower-case name of each first), no_proxy honoured; a value without a scheme
(`127.0.0.1:3128`, `user:pw@proxy:3128`) is an http:// proxy (requests
itself would take the `user:` of the latter for a scheme: the REST side is
given the address with its scheme).  One rule is added: a loopback host
(localhost, 127.0.0.0/8, ::1) is never proxied, whatever no_proxy says.
A proxy address with a user name and no password gives the password "".
"""
import ipaddress
from urllib.parse import unquote, urlsplit

from requests.utils import get_environ_proxies, select_proxy

__all__ = ["is_loopback", "proxy_url", "proxy_address", "proxies_for"]

_AS_HTTP = {"ws": "http", "wss": "https"}
_DEFAULT_PORTS = {"http": 80, "https": 443}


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


def proxy_url(url):
    """The address of the proxy for `url` (an http, https, ws or wss URL), with
    its scheme; None when `url` is reached directly."""
    parts = urlsplit(url)
    host = parts.hostname
    if not host or is_loopback(host):
        return None
    scheme = _AS_HTTP.get(parts.scheme, parts.scheme)
    target = parts._replace(scheme=scheme).geturl()
    proxy = (select_proxy(target, get_environ_proxies(target)) or "").strip()
    if not proxy:
        return None
    return proxy if "://" in proxy else "http://" + proxy


def proxy_address(url):
    """(host, port, credentials) of the proxy for `url`, credentials being
    (user, password) or None; None when `url` is reached directly or the
    proxy's address names no host."""
    proxy = proxy_url(url)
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
    environment names (every key that requests would look up is set)."""
    proxy = proxy_url(url)
    return {"http": proxy, "https": proxy, "all": proxy}
