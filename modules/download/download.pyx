# Keeps the Taiwan data folder (_data beside this module) in step with the
# data-package server: single files over HTTPS, the whole package over SFTP.
"""The Taiwan data package, kept up to date: start with `ensure_core_files(url)`, then `smart_download(name)`."""
cimport cython

import os
from datetime import datetime
import requests
import zipfile
import shutil
import paramiko
import urllib3

include "argtypes.pxi"
include "settings.pxi"
include "boundedhttp.pxi"
include "safetext.pxi"

urllib3.disable_warnings(urllib3.exceptions.InsecureRequestWarning)


def downloadX(host, username, password, remote_dir):
    """Replace the data folder from "data.zip" on the SFTP server when the
    server's copy is newer than the one installed last.

    host, username, password  the SFTP server (its host key must be a known
                              one) and the login on it.
    remote_dir                the server's folder that holds "data.zip".

    Returns None; a failure is printed, not raised."""
    return _sftp_package_update(host, username, password, remote_dir, "data.zip")


from email.utils import parsedate_to_datetime
from tqdm import tqdm
from requests.exceptions import HTTPError
import logging

# The module's logger writes to its own console handler only; its records,
# like those of every logger of the kit, pass the masking step first.
logger = logging.getLogger(__name__)
logger.addFilter(_mask_record)
handler = logging.StreamHandler()
handler.addFilter(_mask_record)
handler.handleError = _masked_handle_error
logger.propagate = False
formatter = logging.Formatter("%(message)s")
handler.setFormatter(formatter)
logger.addHandler(handler)


class MembershipLevelError(HTTPError):
    """Raised when a user’s membership level is insufficient to access a resource."""
    __module__ = "download"


include "datapkg.pxi"


@cython.annotation_typing(False)
def smart_download(file_name, col_name="", url="", verbose: bool = True, force: bool = False,
                   retries: int = 1):
    """
    智慧下載器：根據本地與伺服器 metadata 判斷是否需要重新下載檔案。

    Returns:
        True  : 成功下載新檔案
        False : 無需下載（已是最新）
    Raises:
        Exception: 重試後仍然下載失敗
    """
    if type(retries) is not int:
        raise _arg_type_error("retries", int, retries)
    local_path, request_url = _data_file_location(file_name, url, verbose)

    msgs = ["檢查服務器元數據…"]
    server_size, server_last_modified = get_server_metadata(request_url, col_name)
    msgs.append("取得本地元數據…")
    local_size, local_mtime = get_local_metadata(local_path)

    if force or local_size is None:
        need = True
    elif server_size is not None and server_size != local_size:
        need = True
        msgs.append("檢測到新資料，將下載")
    elif server_last_modified is not None:
        server_ts = parsedate_to_datetime(server_last_modified).timestamp()
        need = local_mtime is None or server_ts > local_mtime
        if need:
            msgs.append("檢測到新資料，將下載")
    else:
        need = False

    if not need:
        msgs.append("跳過下載...   資料加載中")
        log_combined(*msgs)
        return False

    attempt = 0
    last_error = None
    while attempt <= retries:
        try:
            _refresh_file(download_file, local_path, request_url, local_path, col_name, server_last_modified,
                          announced=server_size)
        except Exception as e:
            last_error = e
            logger.warning("下載嘗試 %d/%d 失敗：%s", attempt + 1, retries + 1, e)
            attempt += 1
            continue
        log_combined(*msgs)
        return True
    raise last_error


def ensure_core_files(url):
    """
    確保核心檔案都已存在或為最新版本。
    若本地不存在或伺服器端版本較新則自動下載。
    """
    for name in ("date_index.json", "list.json", "info.json"):
        smart_download(name, url=url, verbose=False)
    return None


def _remove_quietly(path):
    if path is None:
        return
    try:
        os.remove(path)
    except Exception:
        pass


def download_data_fut(url):
    """檢查伺服器是否有更新，需要時才下載 TXF.parquet。回傳 True=有下載 / False=略過。
    Each request is bounded in time and size; the download follows redirects
    only on the same origin."""
    file_url = str(url) + "TXF.parquet"
    data_dir = _data_folder()
    os.makedirs(data_dir, exist_ok=True)
    save_path = os.path.join(data_dir, "TXF.parquet")
    TOL = 2

    try:
        head = _http_request("HEAD", file_url, _HTTP_TIMEOUT, verify=True, headers=_AS_STORED)
        if head.status_code != 200:
            _print_masked("【下載失敗】伺服器回應狀態碼: " + str(head.status_code))
            if head.status_code == 404:
                _print_masked("提示: 伺服器上找不到 'TXF.parquet' 檔案 (NoSuchKey)。")
            return False
    except requests.RequestException as e:
        _print_masked("【網路連線失敗】無法發送 HEAD 請求。原因: " + str(e))
        return False

    last_modified = head.headers.get("Last-Modified")
    server_time = parsedate_to_datetime(last_modified) if last_modified else None

    if os.path.exists(save_path) and server_time is not None:
        if server_time.timestamp() <= os.path.getmtime(save_path) + TOL:
            _print_masked("【略過下載】本地檔案已是最新版本。")
            return False

    _print_masked("【進行下載】發現新版本，開始下載...")
    tmp_path = None
    exchange = None
    try:
        exchange = _download_stream(file_url, save_path, _bh_announced_length(head))
        exchange.response.raise_for_status()
        tmp_path = save_path + ".part"
        with open(tmp_path, "wb") as fh:
            for chunk in exchange.chunks(1048576):
                fh.write(chunk)
        os.replace(tmp_path, save_path)
        _print_masked("【下載成功】檔案已成功更新。")
    except requests.RequestException as e:
        _print_masked("【下載失敗】下載檔案時發生網路錯誤: " + str(e))
        _remove_quietly(tmp_path)
        return False
    except Exception as e:
        _print_masked("【下載失敗】寫入檔案時發生未知錯誤: " + str(e))
        _remove_quietly(tmp_path)
        raise
    finally:
        if exchange is not None:
            exchange.close()

    if server_time is not None:
        stamp = server_time.timestamp()
        os.utime(save_path, (stamp, stamp))
    return True
