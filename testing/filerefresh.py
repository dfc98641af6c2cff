"""Data files on the loopback fake and in the data folder, for the tests of
the functions that refresh them (smart_download, download_data_fut and the
loaders built on them).

    http_date(ts)                           # an HTTP date ("Last-Modified") of epoch seconds
    serve_file(server, "/d/t.json", body)   # HEAD and GET of one file
    put_local(data_dir, "t.json", b"...", mtime)

serve_file answers HEAD with Last-Modified (left out when last_modified is
None) and Content-Length (the body's length unless head_length gives the
text to send), and GET with the body and the same Last-Modified; further
keywords go to the GET route (status, cut, delay, ...).
"""
import os
from email.utils import formatdate

T0 = 1700000000


def http_date(ts):
    return formatdate(ts, usegmt=True)


def serve_file(server, path, body, last_modified=T0, head_length=None, **get):
    headers = {}
    if last_modified is not None:
        headers["Last-Modified"] = http_date(last_modified)
    head_headers = dict(headers)
    head_headers["Content-Length"] = str(len(body)) if head_length is None else head_length
    server.route("HEAD", path, headers=head_headers)
    server.route("GET", path, body=body, headers=headers, **get)


def put_local(data_dir, name, data, mtime):
    """Write data_dir/name with the given modification time; returns the path."""
    os.makedirs(data_dir, exist_ok=True)
    path = os.path.join(data_dir, name)
    with open(path, "wb") as fh:
        fh.write(data)
    os.utime(path, (mtime, mtime))
    return path
