# Reading the kit's encrypted configuration "config.enc".
#
# The file is one Fernet token whose plaintext is a pickled dictionary of plain
# data.  The unpickler admits no class and no callable from the file except
# `set` and `frozenset` (how protocols 0 to 3 write a set), plus a bounded
# stand-in for the two ways protocols 0 to 2 write a bytes value; it builds
# nothing whose size is not already spelled out in the file.  A wrong key or a
# damaged file is an error naming the file, and so is a file that holds
# anything else than a dictionary.
#
# Include this file in a module and call _read_config_enc(path, key).

import io as _configenc_io
import os as _configenc_os
import pickle as _configenc_pickle

from cryptography.fernet import Fernet as _configenc_Fernet, InvalidToken as _configenc_InvalidToken


def _configenc_bytes(*args):
    # `bytes()` (an empty value) and `_codecs.encode(text, "latin1")`: the
    # result is never longer than the text that the file itself holds
    if not args:
        return b""
    if len(args) == 2 and type(args[0]) is str and args[1] == "latin1":
        return args[0].encode("latin-1")
    raise _configenc_pickle.UnpicklingError("holds a disallowed bytes value")


_CONFIGENC_CALLABLES = {
    ("builtins", "set"): set,
    ("builtins", "frozenset"): frozenset,
    ("builtins", "bytes"): _configenc_bytes,
    ("_codecs", "encode"): _configenc_bytes,
}


class _ConfigUnpickler(_configenc_pickle.Unpickler):
    def find_class(self, module, name):
        key = ("builtins" if module == "__builtin__" else module, name)
        found = _CONFIGENC_CALLABLES.get(key)
        if found is None:
            raise _configenc_pickle.UnpicklingError("holds a disallowed type: %s.%s" % (module, name))
        return found


def _configenc_name(path):
    return _configenc_os.path.basename(str(path)) or "config.enc"


def _read_config_enc(path, key):
    """The configuration object held by the encrypted file at `path`.

    The file system's error when the file cannot be read; InvalidToken naming the
    file when it does not decrypt with `key`; pickle.UnpicklingError naming the
    file when the plaintext is not plain data; ValueError naming the file when
    it holds no dictionary."""
    if not key:
        raise ValueError("no key to decrypt %s" % _configenc_name(path))
    cipher = _configenc_Fernet(key)
    with open(path, "rb") as fh:
        content = fh.read()
    try:
        plaintext = cipher.decrypt(content)
    except _configenc_InvalidToken:
        raise _configenc_InvalidToken(
            "%s (%s) cannot be decrypted: the configuration key is wrong or the file is damaged"
            % (_configenc_name(path), path)) from None
    try:
        config = _ConfigUnpickler(_configenc_io.BytesIO(plaintext)).load()
    except Exception as e:
        raise _configenc_pickle.UnpicklingError(
            "%s (%s) cannot be read: its configuration is not plain data (%s)"
            % (_configenc_name(path), path, str(e) or type(e).__name__)) from None
    if not isinstance(config, dict):
        raise ValueError("%s does not hold a configuration dictionary: %s holds a %s"
                         % (_configenc_name(path), path, type(config).__name__))
    return config
