# Argument checks and HTTP calls shared by the table dispatchers of the
# market-data service (twdata._quenlit and usdata._pardrix).  Each module
# includes this file, so each gets its own copy of these functions, bound to
# its own globals.
#
# The including module must have imported, before the include line,
# pd (pandas), _response (the package's check of a service reply), and included
# "settings.pxi" and "boundedhttp.pxi".  Time-outs are the caller's: every
# module keeps its own defaults, each the deadline of the whole exchange; a
# reply is read up to the reply size limit and no redirect is followed (the
# requests carry the user's token).

from urllib.parse import quote as _rest_quote


class ReplyShapeError(ValueError):
    """The market-data service answered, but its reply had the wrong shape
    for the table (a reply that is never framed, stored or cached)."""

    def __init__(self, detail, table=None):
        self.detail = detail
        self.table = table
        if table is None:
            text = "the market-data service's reply had the wrong shape: " + detail
        else:
            text = "the market-data service's reply for table %s had the wrong shape: %s" % (table, detail)
        super().__init__(text)


def _reply_kind(js):
    if js is None:
        return "null"
    if isinstance(js, dict):
        return "an object with the members " + ", ".join(map(str, list(js)[:8])) if js else "an empty object"
    if isinstance(js, list):
        return "a list of %d elements" % len(js) if js else "an empty list"
    return "a " + type(js).__name__


def _naming_table(table, fetch, *args):
    """fetch(*args); a ReplyShapeError it raises names `table` (when it
    does not name a table yet)."""
    try:
        return fetch(*args)
    except ReplyShapeError as e:
        if e.table is not None:
            raise
        raise ReplyShapeError(e.detail, table) from e


def _envelope_frame(js, table=None):
    """The frame of a table envelope {"Title": [names], "Data": [[row], ...]}.
    Any other reply ({}, [], null, a list of numbers, a null or malformed
    "Title" or "Data") raises ReplyShapeError."""
    if not isinstance(js, dict) or "Title" not in js or "Data" not in js:
        raise ReplyShapeError("no table envelope (Title and Data) but " + _reply_kind(js), table)
    title, rows = js["Title"], js["Data"]
    if not isinstance(title, list) or not isinstance(rows, list):
        raise ReplyShapeError("Title and Data must be lists, got %s and %s"
                              % (_reply_kind(title), _reply_kind(rows)), table)
    if not all(isinstance(row, list) for row in rows):
        raise ReplyShapeError("every row of Data must be a list", table)
    try:
        return pd.DataFrame(rows, columns=title)
    except (ValueError, TypeError) as e:
        raise ReplyShapeError("Data does not fit Title (%s)" % (e,), table) from e


def _check_str(symbol, msg="symbol"):
    if not isinstance(symbol, str):
        raise TypeError(f"型別錯誤：'{msg}' 必須是字串 (str)，required: '{msg}'")
    if not symbol.strip():
        raise ValueError(f"內容錯誤：required: '{msg}' ")


def _check_int(minutes, msg="minutes"):
    if not isinstance(minutes, int):
        raise TypeError(f"型別錯誤：{msg} 必須是整數 ，required: {msg}")


def _path_segment(text):
    """One URL path segment made from the text of a caller's value.

    Everything outside the unreserved characters is percent-encoded, so the
    text stays one segment ("/", "?", "#", blanks and the like cannot change
    the path or add a query); codes, dates and numbers come out unchanged.
    "." and ".." are refused: the HTTP client resolves them as dot segments
    (and a server may do so even when they come percent-encoded), which would
    request another path.
    """
    if text == "." or text == "..":
        raise ValueError("內容錯誤：路徑值不可為 '" + text + "'")
    return _rest_quote(text, safe="")


def _not_redirected(r):
    """The reply, unless it is a redirect: the requests carry the user's
    token and follow none, so a redirect is a refusal."""
    if 300 <= r.status_code < 400:
        raise _bh_requests.HTTPError("the service answered HTTP %d (a redirect, not followed)" % r.status_code,
                                     response=r)
    return r


def _rest_get(url, headers, timeout, params=None):
    """GET with certificate verification; the reply checked by _response.
    Without ``params`` the request carries no query of its own."""
    if params is None:
        r = _http_request("GET", url, timeout, headers=headers, verify=True)
    else:
        r = _http_request("GET", url, timeout, headers=headers, verify=True, params=params)
    return _response(_not_redirected(r))


def _rest_post(url, headers, payload, timeout, as_query=False):
    """POST with certificate verification; the reply checked by _response.
    The payload is the JSON body, or with ``as_query`` the query parameters
    (the body then stays empty)."""
    if as_query:
        r = _http_request("POST", url, timeout, headers=headers, params=payload, verify=True)
    else:
        r = _http_request("POST", url, timeout, headers=headers, json=payload, verify=True)
    return _response(_not_redirected(r))
