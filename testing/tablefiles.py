"""Data files of the data-package server, written for tests.

Table files (one per pair of table code and column):

    name = table_file_name("US-10011a", "Close")          # 32 hex digits, md5 of "US-10011a_Close"
    path = write_table_file(folder, "US-10011a", "Close", frame)          # folder/<name>.json.gz
    body = encode_table(frame)                            # the file's bytes (serve them over HTTP)
    body = bad_table_bytes("token" | "gzip" | "utf8" | "json" | "truncated" | <a DAMAGED_SHAPES name>)
    body = bomb_table_bytes(size)                         # expands to `size` bytes

  The body is a Fernet token (key TEST_KEY unless `key=` is given) of the
  gzip of the frame's JSON in pandas' "split" layout.

Index-series files (plain gzip of the split JSON, not encrypted):

    write_index_series(folder, frame, symbol="Y9999", freq="D")   # folder/Y9999_D.json.gz

Futures file and data packages:

    write_futures_parquet(path, frame=None)                # a small TXF frame when none is given
    make_package(zip_path, {"_data/x.json.gz": b"...", "other.txt": b"..."})

Pointing the loaders of the assembled kit at test folders and the test key
(module globals are looked up by name when the functions run):

    use_data_folder(monkeypatch, module, folder)   # module's file now "lies" in folder; data in folder/_data
    use_table_key(monkeypatch, module, key=TEST_KEY)
    ensure_list_json(dorv_package_dir)              # pullset reads _data/list.json at import
"""
import gzip
import hashlib
import io
import json
import os
import zipfile

import numpy as np
import pandas as pd
from cryptography.fernet import Fernet

# Table-file key of the tests (not the development key of modules/settings.json).
TEST_KEY = b"kR3_MTELLF46a1rP8Ql9_Kns0pwmN9Z8k7W9yVYu090="


def table_file_name(table, column):
    """The hashed name of a table file, without its ".json.gz" ending."""
    return hashlib.md5(("%s_%s" % (table, column)).encode("utf-8")).hexdigest()


def split_json(frame):
    """The frame as JSON text in pandas' "split" layout."""
    return frame.to_json(orient="split", force_ascii=False)


def encode_json_text(text, key=TEST_KEY, compresslevel=6):
    return Fernet(key).encrypt(gzip.compress(text.encode("utf-8"), compresslevel=compresslevel))


def encode_table(frame, key=TEST_KEY, compresslevel=6):
    """Bytes of a table file holding `frame`."""
    return encode_json_text(split_json(frame), key, compresslevel)


# Table files that decrypt and expand but hold no usable frame.
DAMAGED_SHAPES = {
    "empty object": "{}",
    "list": "[1, 2]",
    "null": "null",
    "no rows": '{"columns": ["A"], "index": [], "data": []}',
    "no columns": '{"columns": [], "index": [1], "data": [[]]}',
}


def bomb_table_bytes(size, key=TEST_KEY):
    """A table file whose gzip stream expands to `size` bytes of blanks."""
    return Fernet(key).encrypt(gzip.compress(b" " * size, compresslevel=9))


def bad_table_bytes(kind, key=TEST_KEY):
    """A damaged table file.

    token: not a valid Fernet token (wrong key); gzip: a good token whose
    plaintext is no gzip stream; utf8: a good token of gzip of bytes that are
    not UTF-8; json: a good token of gzip of text that is not JSON;
    truncated: a good token of a gzip stream cut short; and each name of
    DAMAGED_SHAPES: a good token of gzip of JSON that is no usable frame."""
    fernet = Fernet(key)
    if kind == "token":
        return Fernet(Fernet.generate_key()).encrypt(gzip.compress(b'{"columns":[],"index":[],"data":[]}'))
    if kind == "gzip":
        return fernet.encrypt(b"this is not a gzip stream")
    if kind == "utf8":
        return fernet.encrypt(gzip.compress(b"\xff\xfe\xfa not utf-8"))
    if kind == "json":
        return fernet.encrypt(gzip.compress('{"columns": ["A"], "index": [1], "data": [[1'.encode("utf-8")))
    if kind == "truncated":
        return fernet.encrypt(gzip.compress(b'{"columns":["A"],"index":[1],"data":[[1]]}' * 50)[:-9])
    if kind in DAMAGED_SHAPES:
        return fernet.encrypt(gzip.compress(DAMAGED_SHAPES[kind].encode("utf-8")))
    raise ValueError("unknown kind %r" % (kind,))


def write_bytes(path, data, mtime=None):
    os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
    with open(path, "wb") as fh:
        fh.write(data)
    if mtime is not None:
        os.utime(path, (mtime, mtime))
    return path


def write_table_file(folder, table, column, frame, key=TEST_KEY, mtime=None):
    """Write the table file of (table, column) into `folder`; returns its path."""
    path = os.path.join(str(folder), table_file_name(table, column) + ".json.gz")
    return write_bytes(path, encode_table(frame, key), mtime)


def decode_table(data, key=TEST_KEY):
    """Inverse of encode_table (for checks in tests)."""
    text = gzip.decompress(Fernet(key).decrypt(data)).decode("utf-8")
    return pd.read_json(io.StringIO(text), orient="split")


def index_series_bytes(frame):
    return gzip.compress(split_json(frame).encode("utf-8"))


def write_index_series(folder, frame, symbol="Y9999", freq="D", mtime=None):
    path = os.path.join(str(folder), "%s_%s.json.gz" % (symbol, freq))
    return write_bytes(path, index_series_bytes(frame), mtime)


def wide_frame(index, symbols, seed=0, decimals=2):
    """A wide numeric frame: rows `index` (labels as given), one column per symbol."""
    rng = np.random.default_rng(seed)
    values = np.round(rng.uniform(1, 500, size=(len(index), len(symbols))), decimals)
    return pd.DataFrame(values, index=list(index), columns=list(symbols))


def daily_labels(n, start="2024-01-02"):
    """n business-day labels as 8-character texts ("20240102")."""
    return [d.strftime("%Y%m%d") for d in pd.bdate_range(start, periods=n)]


def futures_frame(n=5):
    idx = pd.date_range("2024-01-02 08:45", periods=n, freq="min")
    return pd.DataFrame({"open": np.arange(n, dtype=float) + 17000.0,
                         "close": np.arange(n, dtype=float) + 17001.0,
                         "volume": np.arange(n, dtype=np.int64) * 10}, index=idx)


def futures_parquet_bytes(frame=None):
    buf = io.BytesIO()
    (futures_frame() if frame is None else frame).to_parquet(buf)
    return buf.getvalue()


def write_futures_parquet(path, frame=None, mtime=None):
    return write_bytes(path, futures_parquet_bytes(frame), mtime)


def make_package(zip_path, entries, compression=zipfile.ZIP_DEFLATED):
    """Write a zip data package. entries: {name in the archive: bytes or text};
    a name ending in "/" makes a folder entry."""
    os.makedirs(os.path.dirname(os.path.abspath(zip_path)), exist_ok=True)
    with zipfile.ZipFile(zip_path, "w", compression=compression) as zf:
        for name, data in entries.items():
            if name.endswith("/"):
                zf.writestr(zipfile.ZipInfo(name), b"")
            else:
                zf.writestr(name, data.encode("utf-8") if isinstance(data, str) else data)
    return zip_path


def use_data_folder(monkeypatch, module, folder):
    """Make `module` (download, sorlane or pullset of the assembled kit) work
    on `folder`: its own file is taken to lie there, so its data folder is
    folder/_data. Returns that data folder (not created)."""
    folder = str(folder)
    monkeypatch.setattr(module, "__file__", os.path.join(folder, os.path.basename(module.__file__)))
    data_dir = os.path.join(os.path.abspath(folder), "_data")
    if hasattr(module, "basedir"):
        monkeypatch.setattr(module, "basedir", data_dir)
    if hasattr(module, "dic"):
        monkeypatch.setattr(module, "dic", {})
    return data_dir


def use_table_key(monkeypatch, module, key=TEST_KEY):
    """Make a loader module decrypt table files with `key`."""
    monkeypatch.setattr(module, "encryption_key", key)
    monkeypatch.setattr(module, "fernet", Fernet(key))


def ensure_list_json(dorv_dir, content=None):
    """Put _data/list.json into the dorv folder of an assembled kit when it is
    missing (importing pullset reads it). Returns a function that removes
    what was created."""
    data_dir = os.path.join(str(dorv_dir), "_data")
    path = os.path.join(data_dir, "list.json")
    made_dir = not os.path.isdir(data_dir)
    if os.path.exists(path):
        return lambda: None
    os.makedirs(data_dir, exist_ok=True)
    with open(path, "w", encoding="utf-8") as fh:
        json.dump(content if content is not None else [], fh)

    def undo():
        try:
            os.remove(path)
            if made_dir:
                os.rmdir(data_dir)
        except OSError:
            pass
    return undo


def import_pullset():
    """tarsel.dorv.pullset of the kit on the path, imported with the list.json it reads (present for the
    moment of the import only, when the kit has none)."""
    import tarsel.dorv as dorv_package
    undo = ensure_list_json(os.path.dirname(dorv_package.__file__))
    try:
        import tarsel.dorv.pullset as pullset_module
    finally:
        undo()
    return pullset_module
