# Table files of a data folder, shared by the loaders dorv.pullset and
# usdorv.sorlane.  One file per pair of table code and column, named by the
# md5 of "<table>_<column>" with the ending ".json.gz", holds a Fernet token
# of the gzip of the frame's JSON in pandas' "split" layout.  Each module
# includes this file, so each gets its own copy of these functions, bound to
# its own globals (above all its own `fernet`).
#
# The including module must have imported, before the include line:
#   os, hashlib, gzip, json, pd (pandas), StringIO, InvalidToken, Fernet
# and included "settings.pxi" and "safetext.pxi"; it must bind `fernet` (_table_cipher of its key)
# before a file is read.

import io as _tf_io
import zlib as _tf_zlib

# The most bytes a table file may expand to (setting "table_file_max_bytes").
# Parsing the expanded JSON text into a frame takes about 14 times its size
# in memory (a wide table of floats), so 512 MiB of text (some 80 million
# values) needs about 7 GiB to parse, and a file that expands without end is
# refused after 512 MiB.
_TABLE_FILE_MAX_BYTES = 512 * 1024 * 1024
# The stream is expanded in pieces of this size: memory follows what the
# file really expands to, never the limit.
_TABLE_FILE_PIECE = 1024 * 1024


class TableFileDamagedError(ValueError):
    """A table file that decrypts but holds no usable frame (a cut or broken
    gzip stream, JSON of another shape, a frame without rows or columns)."""


class TableFileTooLargeError(Exception):
    """A table file that expands past the size limit; it is left in place
    (no repair: fetching the same file again would not help)."""


# The errors that mark a table file as damaged: the loader removes it and
# fetches it again.  pandas' JSON reader reports malformed text as ValueError.
_BAD_FILE_ERRORS = (InvalidToken, gzip.BadGzipFile, UnicodeDecodeError, json.JSONDecodeError, ValueError)


def _table_file_max_bytes():
    return _kit_positive_int("table_file_max_bytes", _TABLE_FILE_MAX_BYTES)


def _gunzip_table(data, path):
    """The gzip stream `data` of the table file `path`, expanded up to the limit."""
    most = _table_file_max_bytes()
    out = bytearray()
    try:
        with gzip.GzipFile(fileobj=_tf_io.BytesIO(data), mode="rb") as stream:
            while True:
                piece = stream.read(_TABLE_FILE_PIECE)
                if not piece:
                    break
                out += piece
                if len(out) > most:
                    raise TableFileTooLargeError("table file %s expands to more than %d bytes" % (path, most))
    except (EOFError, _tf_zlib.error) as e:
        raise TableFileDamagedError("damaged table file %s: %s" % (path, e or type(e).__name__)) from e
    return out


def _table_key():
    """The table-file key of the deployment settings (bytes when given as text),
    None when the settings give none."""
    key = _kit_setting("encryption_key", None)
    if isinstance(key, str):
        key = key.encode("ascii")
    return key or None


def _table_cipher(key):
    """The cipher of the table files under `key`; None without a key, so that
    the module imports and the first table file read names what is missing."""
    return Fernet(key) if key is not None else None


def _table_file_cipher():
    if fernet is None:
        raise _kit_missing_setting("encryption_key", "the key of the table files")
    return fernet


def _table_file_name(table, columns):
    """The file name of one table column, without its ".json.gz" ending."""
    return hashlib.md5(f"{table}_{columns}".encode("utf-8")).hexdigest()


def _read_table_file(path):
    """The frame held by one table file."""
    with open(path, "rb") as fh:
        token = fh.read()
    text = _gunzip_table(_table_file_cipher().decrypt(token), path).decode("utf-8")
    try:
        frame = pd.read_json(StringIO(text), orient="split")
    except ValueError:
        raise
    except Exception as e:
        # JSON of another shape than a split frame
        raise TableFileDamagedError("damaged table file %s: %s: %s" % (path, type(e).__name__, e)) from e
    if not isinstance(frame, pd.DataFrame) or len(frame.index) == 0 or len(frame.columns) == 0:
        raise TableFileDamagedError("damaged table file %s: no rows or no columns" % (path,))
    return frame


def _read_table_file_or_refetch(path, note, refetch):
    """The frame held by one table file.  A damaged file is reported (`note`:
    the texts before and after the error), removed, fetched again by calling
    `refetch` unless that is None, and read once more; what fails then
    reaches the caller."""
    _table_file_cipher()        # no key is no damage: the file stays
    try:
        return _read_table_file(path)
    except _BAD_FILE_ERRORS as e:
        _print_masked(note[0] + str(e) + note[1])
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    if refetch is not None:
        refetch()
    return _read_table_file(path)
