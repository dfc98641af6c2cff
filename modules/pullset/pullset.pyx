# Loaders of the Taiwan data folder (_data beside this module, shared with
# dorv.download): table files, index series and the futures file, each kept
# in a process-wide cache.
"""A column of a Taiwan table file as a wide frame (dates by symbols): start with `pullset(table, column, url=url)`."""
from .dataframe import _tarsel_df
import hashlib
import os
import pandas as pd
from cryptography.fernet import Fernet
from .download import smart_download, download_data_fut
# the download side's check of a file name in the shared data folder
from .download import _check_data_file_name as _check_name
import gzip
import json
from cryptography.fernet import InvalidToken
from io import StringIO

include "settings.pxi"
include "safetext.pxi"
include "tablefile.pxi"

basedir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_data")

encryption_key = _table_key()
fernet = _table_cipher(encryption_key)

with open(os.path.join(basedir, "list.json"), "r", encoding="utf-8") as _fh:
    _list = json.load(_fh)
del _fh

dic = {}

# Printed when a table file is damaged: the texts before and after the error.
_DAMAGED_FILE_NOTE = ("讀取快取失敗", " 刪除並強制重新下載")

_default_fut_url = ("https://" + (_kit_setting("data_package_host", "") or "")
                    + "/upload/DataPackage/dorvTW/_temp/A_plus/")


def pullset(table, columns, url="", server_site=False):
    """One column of one Taiwan table as a frame (all values float, except
    the column "處置股").

    table        the table code of the data package.
    columns      the column's name in the table file.
    url          the package server's folder of the Taiwan table files.
    server_site  True reads the local file only (the data package was
                 fetched whole), never asking the server.

    Returns the wide frame (rows by date, a column per symbol), the same
    object until a newer file is fetched.  Download errors and a missing file
    raise; a damaged file is fetched again once."""
    keep_raw = columns == "處置股"

    def _refetch():
        smart_download(file_name, col_name=columns, url=url, retries=2, force=True)

    def _read_or_repair():
        return _read_table_file_or_refetch(file_path, _DAMAGED_FILE_NOTE, None if server_site else _refetch)

    file_name = _table_file_name(table, columns)
    file_path = os.path.join(basedir, file_name + ".json.gz")
    if not server_site:
        downloaded = smart_download(file_name, col_name=columns, url=url, retries=1)
    else:
        downloaded = False
    if downloaded == True:
        dic[file_path] = _read_or_repair()
    elif file_path not in dic:
        dic[file_path] = _read_or_repair()
    frame = dic[file_path]
    if keep_raw:
        return _tarsel_df(frame)
    return _tarsel_df(frame).astype(float)


def getdapan(symbol="Y9999", freq="D", url="", server_site=False):
    """One index series (default: the daily Y9999) with a timestamp index.
    The symbol and the frequency must both be given (neither may be empty);
    the file name reaches the URL as one percent-encoded segment."""
    symbol_text, freq_text = f"{symbol}", f"{freq}"
    name = _check_name(symbol_text + "_" + freq_text)
    if not symbol_text.strip() or not freq_text.strip():
        raise ValueError("不合法的檔案名稱：" + name)
    file_path = os.path.join(basedir, name + ".json.gz")
    if not server_site:
        smart_download(file_name=name, url=url)
    if file_path in dic:
        return dic[file_path]
    df = pd.read_json(file_path, orient="split", compression="gzip")
    df.index = pd.to_datetime(df.index)
    dic[file_path] = df
    return df


def get_fut(url=_default_fut_url, server_site=False):
    """The futures file TXF.parquet as a frame, or None when it cannot be read."""
    file_path = os.path.join(basedir, "TXF.parquet")
    if not server_site:
        downloaded = download_data_fut(url)
    else:
        downloaded = False
    if downloaded or file_path not in dic:
        try:
            dic[file_path] = pd.read_parquet(file_path)
            _print_masked("【快取成功】成功讀取 Parquet 並載入記憶體。")
        except FileNotFoundError:
            _print_masked("【讀取快取失敗】找不到本地檔案: " + file_path)
            return None
        except Exception as e:
            _print_masked("【讀取快取失敗】解析 Parquet 檔案出錯。原因: " + str(e))
            return None
    return dic[file_path]
