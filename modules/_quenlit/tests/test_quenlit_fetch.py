import pandas as pd
import pytest
import requests

import tarsel.twdata._quenlit as q

ENVELOPE = {"Title": ["a", "b"], "Data": [[1, "x"], [2, "y"]], "Extra": 1}
HEADERS = {"Authorization": "Bearer tok-9", "Accept": "application/json"}


def test_fetch_json_get(svc):
    svc.route("GET", "/j", json={"k": [1, "值"]})
    assert q._fetch_json(svc.url + "/j", HEADERS) == {"k": [1, "值"]}
    assert q._fetch_json(url=svc.url + "/j", headers=HEADERS, params={"d": "2024-01-05", "n": 3}) \
        == {"k": [1, "值"]}
    first, second = svc.requests
    assert (first.method, first.raw_path) == ("GET", "/j")
    assert second.query == {"d": "2024-01-05", "n": "3"}
    assert first.headers["Authorization"] == "Bearer tok-9"


@pytest.mark.parametrize("params, query, body", [
    (True, "symbol=2330&brokerId=9200", b""),
    (1, "symbol=2330&brokerId=9200", b""),
    (False, "", {"symbol": "2330", "brokerId": "9200"}),
    (0, "", {"symbol": "2330", "brokerId": "9200"}),
    (None, "", {"symbol": "2330", "brokerId": "9200"}),
])
def test_fetch_json_post_payload_placement(svc, params, query, body):
    svc.route("POST", "/p", json=[1, 2])
    out = q._fetch_json_post(svc.url + "/p", HEADERS, {"symbol": "2330", "brokerId": "9200"},
                             params=params)
    assert out == [1, 2]
    req = svc.requests[0]
    assert req.query_string == query
    if body == b"":
        assert req.body == b""
    else:
        assert req.headers["Content-Type"] == "application/json"
        assert req.json() == body


def test_post_default_is_json_body(svc):
    svc.route("POST", "/p", json={})
    q._fetch_json_post(svc.url + "/p", {}, {"symbols": ["2330"]})
    assert svc.requests[0].json() == {"symbols": ["2330"]}


@pytest.mark.parametrize("reply, custom_cols, columns, rows", [
    (ENVELOPE, True, ["a", "b"], 2),
    (ENVELOPE, False, ["Title", "Data", "Extra"], 2),
    ({"Data": [[1, 2]], "x": [3]}, True, ["Data", "x"], 1),
    ({"Title": ["a"], "x": [3]}, True, ["Title", "x"], 1),
    ([{"a": 1}, {"a": 2}, {"a": 3}], True, ["a"], 3),
    ({"Title": ["a", "b"], "Data": []}, True, ["a", "b"], 0),
])
def test_frames_from_replies(svc, reply, custom_cols, columns, rows):
    svc.route("GET", "/f", json=reply)
    svc.route("POST", "/f", json=reply)
    got = q._fetch_df(svc.url + "/f", HEADERS, custom_cols)
    posted = q._fetch_df_post(svc.url + "/f", HEADERS, {"x": 1}, custom_cols)
    for df in (got, posted):
        assert isinstance(df, pd.DataFrame)
        assert list(df.columns) == columns
        assert len(df) == rows
        assert list(df.index) == list(range(rows))


def test_envelope_frame_keeps_row_order_and_types(svc):
    svc.route("GET", "/f", json={"Title": ["n", "s", "f"], "Data": [[3, "c", 0.5], [1, "a", 1.5]]})
    df = q._fetch_df(svc.url + "/f", HEADERS, custom_cols=True)
    assert list(df["n"]) == [3, 1]
    assert df["n"].dtype.kind == "i" and df["f"].dtype.kind == "f"


@pytest.mark.parametrize("body", [b"null", b"{}", b"[]", b"[1, 2]", b'"text"', b"5",
                                  b'{"Title": null, "Data": null}', b'{"Title": ["a"], "Data": 7}'])
def test_reply_without_the_envelope_is_refused_when_it_is_read(svc, body):
    svc.route("GET", "/f", body=body, headers={"Content-Type": "application/json"})
    with pytest.raises(q.ReplyShapeError) as info:
        q._fetch_df(svc.url + "/f", HEADERS, custom_cols=True)
    assert str(info.value).startswith("the market-data service's reply had the wrong shape: ")


def test_scalar_object_cannot_be_framed(svc):
    svc.route("GET", "/f", json={"a": 1, "b": 2})
    with pytest.raises(ValueError):
        q._fetch_df(svc.url + "/f", HEADERS)


def test_errors_pass_up(svc, monkeypatch):
    svc.route("GET", "/down", status=503, json={"msg": "maintenance"})
    with pytest.raises(requests.HTTPError):
        q._fetch_json(svc.url + "/down", HEADERS)
    svc.route("GET", "/text", body=b"<html>oops</html>")
    with pytest.raises(ValueError):   # JSON decoding error
        q._fetch_json(svc.url + "/text", HEADERS)
    svc.route("GET", "/slow", json={}, delay=1.0)
    svc.route("POST", "/slow", json={}, delay=1.0)
    with pytest.raises(requests.exceptions.Timeout):
        q._fetch_df(svc.url + "/slow", HEADERS, timeout=0.2)
    with pytest.raises(requests.exceptions.Timeout):
        q._fetch_json_post(svc.url + "/slow", HEADERS, {}, timeout=0.2)


def test_certificate_is_verified(svc, monkeypatch):
    """Without the test CA the service's certificate is refused."""
    svc.route("GET", "/j", json={})
    monkeypatch.delenv("REQUESTS_CA_BUNDLE")
    monkeypatch.delenv("CURL_CA_BUNDLE", raising=False)
    with pytest.raises(requests.exceptions.SSLError):
        q._fetch_json(svc.url + "/j", HEADERS)
    with pytest.raises(requests.exceptions.SSLError):
        q._fetch_df_post(svc.url + "/j", HEADERS, {"a": 1}, params=True)
    assert svc.requests == []


class Code(str):
    pass


@pytest.mark.parametrize("value, msg, error, text", [
    ("2330", None, None, None),
    (" 2330 ", None, None, None),
    (Code("2330"), None, None, None),
    (2330, None, TypeError, "型別錯誤：'symbol' 必須是字串 (str)，required: 'symbol'"),
    (None, "date", TypeError, "型別錯誤：'date' 必須是字串 (str)，required: 'date'"),
    (b"2330", 7, TypeError, "型別錯誤：'7' 必須是字串 (str)，required: '7'"),
    ("", None, ValueError, "內容錯誤：required: 'symbol' "),
    (" \t\n\u3000", "sector", ValueError, "內容錯誤：required: 'sector' "),
])
def test_check_str(value, msg, error, text):
    call = (lambda: q._check_str(value)) if msg is None else (lambda: q._check_str(value, msg))
    if error is None:
        assert call() is None
    else:
        with pytest.raises(error) as info:
            call()
        assert type(info.value) is error
        assert str(info.value) == text


@pytest.mark.parametrize("value, msg, text", [
    (5, None, None), (0, None, None), (-1, None, None), (True, "days", None), (10 ** 30, None, None),
    (5.0, None, "型別錯誤：minutes 必須是整數 ，required: minutes"),
    ("5", "day", "型別錯誤：day 必須是整數 ，required: day"),
    (None, "days", "型別錯誤：days 必須是整數 ，required: days"),
])
def test_check_int(value, msg, text):
    call = (lambda: q._check_int(value)) if msg is None else (lambda: q._check_int(value, msg=msg))
    if text is None:
        assert call() is None
    else:
        with pytest.raises(TypeError) as info:
            call()
        assert str(info.value) == text

