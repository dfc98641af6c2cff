# Table files of a data folder, shared by the loaders dorv.pullset and
# usdorv.sorlane.  One file per pair of table code and column, named by the
# md5 of "<table>_<column>" with the ending ".json.gz", holds a Fernet token
# of the gzip of the frame's JSON in pandas' "split" layout.  Each module
# includes this file, so each gets its own copy of these functions, bound to
# its own globals (above all its own `fernet`).
#
# The including module must have imported, before the include line:
#   os, hashlib, gzip, json, pd (pandas), StringIO, InvalidToken
# and included "settings.pxi"; it must bind `fernet` before a file is read.

# The errors that mark a table file as damaged: the loader removes it and
# fetches it again.  pandas' JSON reader reports malformed text as ValueError.
_BAD_FILE_ERRORS = (InvalidToken, gzip.BadGzipFile, UnicodeDecodeError, json.JSONDecodeError, ValueError)


def _table_key():
    """The table-file key of the deployment settings (bytes when given as text)."""
    key = _kit_setting("encryption_key", None)
    if isinstance(key, str):
        key = key.encode("ascii")
    return key


def _table_file_name(table, columns):
    """The file name of one table column, without its ".json.gz" ending."""
    return hashlib.md5(f"{table}_{columns}".encode("utf-8")).hexdigest()


def _read_table_file(path):
    """The frame held by one table file."""
    with open(path, "rb") as fh:
        token = fh.read()
    text = gzip.decompress(fernet.decrypt(token)).decode("utf-8")
    return pd.read_json(StringIO(text), orient="split")


def _read_table_file_or_refetch(path, note, refetch):
    """The frame held by one table file.  A damaged file is reported (`note`:
    the texts before and after the error), removed, fetched again by calling
    `refetch` unless that is None, and read once more; what fails then
    reaches the caller."""
    try:
        return _read_table_file(path)
    except _BAD_FILE_ERRORS as e:
        print(note[0] + str(e) + note[1])
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
    if refetch is not None:
        refetch()
    return _read_table_file(path)
