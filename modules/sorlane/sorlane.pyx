# The US data folder (_data beside this module): refresh of single table
# files, the per-table loader with its in-process cache, and the whole
# package over SFTP.
"""The US data package and its table files: start with `pullset(table, column, url=url)`, or `downloadX(...)`."""
import os, paramiko, shutil, json, zipfile
from datetime import datetime
from cryptography.fernet import Fernet
import pandas as pd
import hashlib, gzip
from io import StringIO
import logging, requests
from tqdm import tqdm
from cryptography.fernet import InvalidToken
from requests.exceptions import HTTPError
from email.utils import parsedate_to_datetime
from .dataframe import TarselDataFrame
import urllib3

include "settings.pxi"
include "boundedhttp.pxi"
include "safetext.pxi"

urllib3.disable_warnings(urllib3.exceptions.InsecureRequestWarning)

logger = logging.getLogger(__name__)
logger.addFilter(_mask_record)


class MembershipLevelError(HTTPError):
    """Raised when a user’s membership level is insufficient to access a resource."""


include "datapkg.pxi"


_data_package_host = _kit_setting("data_package_host", "") or ""


def smart_download(file_name, col_name="",
                   url="https://" + _data_package_host + "/upload/DataPackage/_data/",
                   verbose=True):
    """
    依伺服器與本地 metadata 判斷是否需要下載資料表檔案。

    Returns:
        True  : 已下載新檔案
        False : 已有最新資料，跳過下載
    """
    file_path, download_url = _data_file_location(file_name, url, verbose)

    msgs = ["檢查服務器元數據…"]
    server_size, server_last_modified = get_server_metadata(download_url, col_name)
    msgs.append("取得本地元數據…")
    local_size, local_mtime = get_local_metadata(file_path)

    if local_size is None:
        msgs.append("無 cache，將下載")
        need = True
    elif server_size is not None and server_size != local_size:
        msgs.append("檢測到新資料，將下載")
        need = True
    elif server_last_modified is None:
        need = True
    elif parsedate_to_datetime(server_last_modified).timestamp() > local_mtime:
        msgs.append("檢測到新資料，將下載")
        need = True
    else:
        msgs.append("已有最新資料")
        msgs.append("跳過下載")
        need = False

    log_combined(*msgs)
    if not need:
        return False
    _refresh_file(download_file, file_path, download_url, file_path, col_name, server_last_modified,
                  announced=server_size)
    return True


include "tablefile.pxi"

encryption_key = _table_key()
fernet = _table_cipher(encryption_key)

basedir = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_data")

tablefreq = {
    "US-10011a": ["日期", "股票代號"],
    "US-10012a": ["日期", "股票代號"],
    "US-10013a": ["日期", "股票代號"],
    "US-10004a": ["年度", "股票代號"],
    "US-10005a": ["年季", "股票代號"],
    "US-10006a": ["年季", "股票代號"],
    "US-10010a": ["年季", "股票代號"],
    "US-03-00012": ["date", "symbol"],
}

dic = {}

# Printed when a table file is damaged: the texts before and after the error.
_DAMAGED_FILE_NOTE = ("讀取快取失敗：", "，刪除並重新下載")

_DATE_COLUMNS = ("財報發布日", "公告日")


def _stack_all(df):
    try:
        return df.stack(future_stack=True)
    except TypeError:
        return df.stack(dropna=False)


def pullset(table, columns, url="", server_site=False):
    """Load one column of one US table as a wide frame (rows: periods,
    columns: symbols), refreshing its file first unless server_site.

    table        the table code, such as "US-10011a".
    columns      the column's name in the table file, such as "收盤價".
    url          the package server's folder of the US table files.
    server_site  True reads the local file only (the data package was
                 fetched whole), never asking the server.

    Returns the frame (values float, dates for the date columns), the same
    object until a newer file is fetched.  Download errors and a missing file
    raise; a damaged file is fetched again once."""
    numeric = columns not in _DATE_COLUMNS

    def _refetch():
        smart_download(file_name, col_name=columns, url=url)

    # A damaged file is removed and fetched again once.
    def _load_with_retry():
        return _read_table_file_or_refetch(file_path, _DAMAGED_FILE_NOTE, None if server_site else _refetch)

    def _normalize_df(df):
        df = TarselDataFrame(df)
        kind = tablefreq[table][0]
        first = str(df.index[0])
        if kind == "年季":
            df.index = pd.to_datetime(df.index).to_period("Q").astype(str)
            df = df._to_std_str_quarter()
        elif len(first) == 4:
            df = df._to_std_str_year()
        elif len(first) == 8:
            df.index = pd.to_datetime(df.index, format="%Y%m%d")
            df.index.name = "date"
        if columns in _DATE_COLUMNS:
            df = TarselDataFrame(pd.to_datetime(_stack_all(df), errors="coerce").unstack())
        return df

    file_name = _table_file_name(table, columns)
    file_path = os.path.join(basedir, file_name + ".json.gz")
    if server_site:
        downloaded = False
    else:
        downloaded = smart_download(file_name, col_name=columns, url=url)
    if downloaded or file_path not in dic:
        df = _normalize_df(_load_with_retry())
        if numeric:
            df = df.astype(float)
        dic[file_path] = df
    return dic[file_path]


import os, paramiko, shutil, zipfile, time


def downloadX(host, username, password, remote_dir):
    """Replace the data folder from "dataUS.zip" on the SFTP server when the
    server's copy is newer than the one installed last: as download.downloadX
    does for the Taiwan folder, with the server `host` (of a known host key),
    the login `username` and `password`, and the folder `remote_dir` of the
    zip on the server.  Returns None; a failure is printed, not raised."""
    return _sftp_package_update(host, username, password, remote_dir, "dataUS.zip")
