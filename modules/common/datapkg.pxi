# Code shared by the data-package modules (dorv.download and
# usdorv.sorlane).  Each module includes this file, so each gets its own
# copy of these functions, bound to its own globals: `logger`,
# `MembershipLevelError`, `__file__` and the imports listed below.
#
# The including module must have imported, before the include line:
#   os, datetime (the class), requests, paramiko, zipfile, shutil, logging,
#   parsedate_to_datetime, tqdm, HTTPError
# and must bind `logger` (with the masking step `_mask_record`) and
# `MembershipLevelError` before any of these functions runs.  It must also
# include "settings.pxi", "boundedhttp.pxi" and "safetext.pxi".

import re as _dp_re
import socket as _dp_socket
import tempfile as _dp_tempfile
import threading as _dp_threading
from urllib.parse import quote as _dp_quote

# Seconds a HEAD may take from start to end, and the longest silence of the
# server within the GET of a file.
_HTTP_TIMEOUT = 20
# Seconds the GET of one file may take from start to end (setting
# "data_file_transfer_seconds"): data files run to gigabytes.
_FILE_TRANSFER_SECONDS = 1800
# Seconds the SFTP connection may wait while connecting, negotiating,
# authenticating and for each reply of a transfer.
_SFTP_TIMEOUT = 30
# Seconds the whole package transfer may take (setting
# "data_package_transfer_seconds"): a server that answers every read in time
# but too slowly still ends.
_PACKAGE_TRANSFER_SECONDS = 1800
# The rate floor of a file download and of the package transfer (settings
# "data_transfer_floor_bytes" and "data_transfer_floor_seconds"): one that
# receives fewer bytes within a window is given up.  A server that sends a
# byte now and then never keeps silent long enough to trip a time-out, and
# would otherwise hold the transfer to its whole-file limit.
_TRANSFER_FLOOR_BYTES = 1024
_TRANSFER_FLOOR_SECONDS = 30
# Data files are asked for as they are stored, without content coding: the
# length a HEAD announces is the length the GET delivers and writes.
_AS_STORED = {"Accept-Encoding": "identity"}
# The pieces download_file reads the body in, each written (and counted by
# the progress bar) as it arrives.
_FILE_CHUNK = 8192

# The length the HEAD of the file being refreshed on this thread announced
# (see _refresh_file): download_file keeps its published arguments.
_dp_announced = _dp_threading.local()


def log_combined(*msgs):
    """Helper to join messages with tabs and emit a single INFO log."""
    logger.info("\t".join(msgs))


def configure_logging(verbose):
    """
    Set the logger level to INFO if verbose=True, otherwise WARNING.
    """
    if verbose:
        logger.setLevel(logging.INFO)
    else:
        logger.setLevel(logging.WARNING)


def _membership_error(col_name, response):
    """The refusal of a file that the user's membership level does not reach (HTTP 404)."""
    return MembershipLevelError(
        "Access denied: your membership level is not high enough to get" + str(col_name),
        response=response)


def get_server_metadata(url, col_name):
    """
    發送 HEAD 請求以取得伺服器端檔案的 metadata。

    Args:
        url (str): 檔案的下載網址。

    Returns:
        tuple: (伺服器檔案大小 (int 或 None), Last-Modified 時間字串 (str 或 None))

    Raises:
        Exception: 若伺服器回應非 200 則拋出例外。
    """
    response = _http_request("HEAD", url, _HTTP_TIMEOUT, verify=True, headers=_AS_STORED)
    if response.status_code == 200:
        length = response.headers.get("Content-Length")
        size = int(length) if length else None
        return size, response.headers.get("Last-Modified")
    elif response.status_code == 404:
        logger.error("Access denied (404) for %s.", col_name)
        raise _membership_error(col_name, response)
    else:
        logger.error("HEAD request failed: %d", response.status_code)
        raise HTTPError("HEAD request failed: " + str(response.status_code), response=response)


def get_local_metadata(file_path):
    """
    取得本地端檔案的 metadata，包括檔案大小與最後修改時間。

    Args:
        file_path (str): 本地檔案路徑。

    Returns:
        tuple: (本地檔案大小 (int 或 None), 最後修改時間 (float 或 None))
    """
    if not os.path.exists(file_path):
        return None, None
    return os.path.getsize(file_path), os.path.getmtime(file_path)


def _http_date_timestamp(text):
    """Seconds since the epoch of an HTTP date, or None when it cannot be read."""
    try:
        return parsedate_to_datetime(text).timestamp()
    except (TypeError, ValueError, IndexError, OverflowError):
        return None


def _transfer_floor():
    """(least bytes, window seconds) of the rate floor of a transfer."""
    return (_kit_positive_int("data_transfer_floor_bytes", _TRANSFER_FLOOR_BYTES),
            _kit_positive_number("data_transfer_floor_seconds", _TRANSFER_FLOOR_SECONDS))


def _download_stream(url, file_path, announced=None):
    """The open GET of one data file, bounded in time (a whole-file limit,
    the time-out of silence and the rate floor) and in size: the body may
    pass the length the reply announces, or else `announced` (from the
    HEAD), by a little slack only, and the download size limit when no
    length is known.  Redirects are followed on the same origin only.
    Errors name the file."""
    exchange = _http_stream("GET", url, _file_transfer_seconds(), redirects=_BH_SAME_ORIGIN, verify=True,
                            idle=_HTTP_TIMEOUT, floor=_transfer_floor(),
                            what="the file " + os.path.basename(str(file_path)), headers=_AS_STORED)
    exchange.hold_to_length(announced)
    return exchange


# `verbose` is part of usdorv.sorlane's published signature: accepted, without effect.
def download_file(download_url, file_path, col_name, server_last_modified, verbose=True):
    """
    從伺服器下載檔案，並保留 Last-Modified 時間。

    Args:
        download_url (str): 檔案下載連結。
        file_path (str): 要儲存的本地檔案路徑。
        col_name (str): 顯示用欄位名稱。
        server_last_modified (str): 伺服器回傳的 Last-Modified 字串。
    """
    # A streamed GET (see _download_stream) written through file_path +
    # ".part"; the length announced is the one of the refresh running on
    # this thread, if any.  On a failure the file in place stays as it was
    # (the callers' refresh removes the ".part" file).
    stamp = datetime.now().strftime("%Y%m%d_%H")
    request_url = str(download_url) + "?_=" + stamp
    part_path = str(file_path) + ".part"
    announced = getattr(_dp_announced, "length", None)
    with _download_stream(request_url, file_path, announced) as exchange:
        response = exchange.response
        if response.status_code == 200:
            total = _bh_announced_length(response)
            # the bar's one text, masked like every other line the module writes
            shown = _mask_secrets("正在下載 " + str(col_name))
            with open(part_path, "wb") as fh:
                with tqdm(total=total, unit="B", unit_scale=True, desc=shown,
                          disable=not logger.isEnabledFor(logging.INFO)) as bar:
                    for chunk in exchange.chunks(_FILE_CHUNK):
                        fh.write(chunk)
                        bar.update(len(chunk))
            os.replace(part_path, file_path)
            logger.info("下載成功")
            if server_last_modified:
                # A date the parser cannot read leaves the time of writing.
                stamp_seconds = _http_date_timestamp(server_last_modified)
                if stamp_seconds is not None:
                    os.utime(file_path, (stamp_seconds, stamp_seconds))
            return None
        elif response.status_code == 404:
            logger.error("Access denied (404) for %s. ", col_name)
            raise _membership_error(col_name, response)
        else:
            logger.error("Download failed: %d", response.status_code)
            raise HTTPError("Download failed: " + str(response.status_code), response=response)


def _file_transfer_seconds():
    return _kit_positive_int("data_file_transfer_seconds", _FILE_TRANSFER_SECONDS)


def _refresh_file(fetch, file_path, *args, announced=None):
    """fetch(*args) of file_path; on a failure its unfinished ".part" copy
    goes and the error passes on (the last good file stays in place).
    `announced`, the length the server's HEAD gave, holds the body of the
    GET when that reply announces none."""
    previous = getattr(_dp_announced, "length", None)
    _dp_announced.length = announced
    try:
        return fetch(*args)
    except BaseException:
        try:
            os.remove(str(file_path) + ".part")
        except FileNotFoundError:
            pass
        raise
    finally:
        _dp_announced.length = previous


def _check_data_file_name(file_name):
    """Refuse a file name that could reach outside the data folder (or is empty)."""
    name = str(file_name)
    if (not name or name == "." or "/" in name or "\\" in name or ".." in name or "\0" in name or os.path.isabs(name)
            or (len(name) >= 2 and name[1] == ":" and name[0].isalpha())):
        raise ValueError("不合法的檔案名稱：" + name)
    return name


def _data_folder():
    return os.path.join(os.path.dirname(os.path.abspath(__file__)), "_data")


def _data_file_location(file_name, url, verbose):
    """Check the name, set the log level and make the data folder; then
    (local path, request URL) of the file.  A name ending in ".json" is the
    file itself, any other name stands for "<name>.json.gz".  In the URL the
    name is one percent-encoded path segment: "?", "#", "%" and the like
    cannot change the request."""
    file_name = _check_data_file_name(file_name)
    configure_logging(verbose)
    data_dir = _data_folder()
    os.makedirs(data_dir, exist_ok=True)
    if not file_name.lower().endswith(".json"):
        file_name = file_name + ".json.gz"
    return os.path.join(data_dir, file_name), str(url) + _dp_quote(file_name, safe="")


# ---------------------------------------------------------------- SFTP package

# What the record file may hold: a decimal number, with an optional fraction
# and exponent.  Anything else ("nan", "inf", "1_000", ...) counts as 0.
_RECORD_NUMBER = _dp_re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")


def _recorded_time(record_path):
    """The time of the package installed last, or 0 when there is no
    record (or something else than a file stands in its place) or it holds
    no number."""
    if not os.path.isfile(record_path):
        return 0
    with open(record_path, "r") as fh:
        content = fh.read().strip()
    if _RECORD_NUMBER.fullmatch(content) is None:
        return 0
    return float(content)


def _known_hosts_file():
    path = _kit_setting("data_sftp_known_hosts", "") or ""
    if not path:
        path = os.path.join("~", ".ssh", "known_hosts")
    return os.path.expanduser(path)


def _open_sftp_transport(host, port):
    """Connect, negotiate and check the server's host key against the
    known-hosts file; an unknown or changed key refuses the connection."""
    known_file = _known_hosts_file()
    known = paramiko.HostKeys()
    if os.path.isfile(known_file):
        known.load(known_file)
    name = host if port == 22 else "[%s]:%d" % (host, port)
    entry = known.lookup(name)
    sock = _dp_socket.create_connection((host, port), timeout=_SFTP_TIMEOUT)
    try:
        transport = paramiko.Transport(sock)
    except BaseException:
        sock.close()
        raise
    try:
        transport.banner_timeout = _SFTP_TIMEOUT
        transport.handshake_timeout = _SFTP_TIMEOUT
        transport.auth_timeout = _SFTP_TIMEOUT
        if entry:
            # Ask for a host key of a type the known-hosts file lists.  An RSA
            # key is listed as "ssh-rsa" but may be signed with SHA-2.
            options = transport.get_security_options()
            preferred = []
            for listed in entry.keys():
                if listed == "ssh-rsa":
                    algorithms = ("rsa-sha2-512", "rsa-sha2-256", "ssh-rsa")
                else:
                    algorithms = (listed,)
                preferred += [a for a in algorithms if a in options.key_types and a not in preferred]
            options.key_types = preferred + [t for t in options.key_types if t not in preferred]
        transport.start_client(timeout=_SFTP_TIMEOUT)
        server_key = transport.get_remote_server_key()
        key_type = server_key.get_name()
        if not entry or key_type not in entry:
            raise paramiko.SSHException(
                "host key of %s (%s) is not in the known-hosts file %s" % (name, key_type, known_file))
        if entry[key_type] != server_key:
            raise paramiko.BadHostKeyException(name, server_key, entry[key_type])
    except BaseException:
        transport.close()
        raise
    return transport


# The name of the update record inside the data folder.
_RECORD_NAME = ".last_update"
# Generous defaults of the package limits: the total size of what it
# extracts, and that size over the size of the package file.  The ratio
# applies once the extracted total passes a floor, so a small package of
# very regular text still installs.
_PACKAGE_MAX_BYTES = 64 * 1024 * 1024 * 1024
_PACKAGE_MAX_RATIO = 200
_PACKAGE_RATIO_FLOOR = 64 * 1024 * 1024


class DataPackageTooLarge(ValueError):
    """The data package is larger than its limits allow."""


def _package_limits(zip_path):
    """(the most bytes the package may extract, text for the error)."""
    most = _kit_positive_int("data_package_max_bytes", _PACKAGE_MAX_BYTES)
    ratio = _kit_positive_int("data_package_max_ratio", _PACKAGE_MAX_RATIO)
    floor = _kit_positive_int("data_package_ratio_floor_bytes", _PACKAGE_RATIO_FLOOR)
    by_ratio = max(ratio * os.path.getsize(zip_path), floor)
    if by_ratio < most:
        return by_ratio, "%d times the package size" % ratio
    return most, "%d bytes" % most


def _package_entries(archive):
    """(entry, its path below "_data") of each entry of the package that is
    installed: the entries under "_data/".  Entries elsewhere, names with
    empty, "." or ".." parts, and a folder in place of the update record are
    skipped."""
    entries = []
    for info in archive.infolist():
        parts = info.filename.split("/")
        if len(parts) < 2 or parts[0] != "_data":
            continue
        rest = parts[1:]
        if info.filename.endswith("/"):
            rest = rest[:-1]
        if not rest:
            continue
        if any(p in ("", ".", "..") or "\\" in p or ":" in p or "\0" in p for p in rest):
            continue
        if rest[0] == _RECORD_NAME and (len(rest) > 1 or info.is_dir()):
            _print_masked("Skipped package entry in place of the update record: " + info.filename)
            continue
        entries.append((info, rest))
    return entries


def _extract_data_entries(archive, entries, staging, most, too_large):
    """Extract `entries` (see _package_entries) into staging/_data.  The
    bytes written are counted as well, in case the sizes the archive
    declares are wrong: past `most` the extraction stops with `too_large()`."""
    target_root = os.path.join(staging, "_data")
    os.makedirs(target_root, exist_ok=True)
    written = 0
    for info, rest in entries:
        target = os.path.join(target_root, *rest)
        if info.is_dir():
            os.makedirs(target, exist_ok=True)
            continue
        os.makedirs(os.path.dirname(target), exist_ok=True)
        with archive.open(info, "r") as src, open(target, "wb") as dst:
            while True:
                block = src.read(1048576)
                if not block:
                    break
                written += len(block)
                if written > most:
                    raise too_large()
                dst.write(block)


def _install_package(zip_path, local_dir, data_dir):
    """Unpack into a staging folder beside the data folder; the old data
    folder is swapped out only after the whole extraction succeeded.  A
    package whose entries declare more than the size limits allow is refused
    before anything is written."""
    most, limit_text = _package_limits(zip_path)

    def too_large():
        return DataPackageTooLarge("data package %s extracts to more than %s; not installed"
                                   % (os.path.basename(zip_path), limit_text))

    with zipfile.ZipFile(zip_path, "r") as archive:
        entries = _package_entries(archive)
        declared = sum(info.file_size for info, _rest in entries if not info.is_dir())
        if declared > most:
            raise DataPackageTooLarge("data package %s declares %d bytes, more than %s; not installed"
                                      % (os.path.basename(zip_path), declared, limit_text))
        staging = _dp_tempfile.mkdtemp(prefix=".staging-", dir=local_dir)
        try:
            _extract_data_entries(archive, entries, staging, most, too_large)
            old_dir = None
            if os.path.exists(data_dir):
                old_dir = os.path.join(staging, "_data.old")
                os.rename(data_dir, old_dir)
            try:
                os.rename(os.path.join(staging, "_data"), data_dir)
            except BaseException:
                if old_dir is not None:
                    os.rename(old_dir, data_dir)
                raise
            if old_dir is not None:
                shutil.rmtree(old_dir)
                _print_masked("Deleted existing folder: " + data_dir)
            _print_masked("Extracted ZIP to: " + local_dir)
        finally:
            shutil.rmtree(staging, ignore_errors=True)


def _sftp_get_bounded(sftp, remote_path, zip_path):
    """Fetch the package file; one larger than the package size limit is
    refused before, or stopped during, the transfer.  A watchdog ends the
    connection once the transfer passes its overall time limit or its rate
    stays below the floor over a window: a server may answer each read of
    the transfer in small pieces, each within the time-out of a reply."""
    name = os.path.basename(zip_path)
    most = _kit_positive_int("data_package_max_bytes", _PACKAGE_MAX_BYTES)
    seconds = _kit_positive_int("data_package_transfer_seconds", _PACKAGE_TRANSFER_SECONDS)
    floor = _transfer_floor()
    message = "data package %s is larger than %d bytes; not installed" % (name, most)
    size = sftp.stat(remote_path).st_size
    if size is not None and size > most:
        raise DataPackageTooLarge(message)

    def _progress(done, total):
        if done > most:
            raise DataPackageTooLarge(message)

    channel = sftp.get_channel()
    transport = channel.get_transport()
    watch = _BHWatch(seconds, lambda reason: transport.close(), floor)
    # every piece of data the server sends on the channel counts, as it comes
    incoming = channel.in_buffer
    feed = incoming.feed

    def _counted_feed(data):
        watch.arrived(len(data))
        return feed(data)

    incoming.feed = _counted_feed
    try:
        sftp.get(remote_path, zip_path, callback=_progress)
    except Exception as e:
        if watch.fired == "deadline":
            raise TimeoutError("data package %s took longer than %d s to transfer; not installed"
                               % (name, seconds)) from e
        if watch.fired == "slow":
            raise TimeoutError("data package %s came slower than %d bytes in %g s; not installed"
                               % (name, floor[0], floor[1])) from e
        raise
    finally:
        watch.stop()
        del incoming.feed


def _sftp_package_update(host, username, password, remote_dir, package_name):
    local_dir = os.path.dirname(os.path.abspath(__file__))
    data_dir = os.path.join(local_dir, "_data")
    zip_path = os.path.join(local_dir, package_name)
    record_path = os.path.join(data_dir, ".last_update")
    remote_path = os.path.join(remote_dir, package_name).replace("\\", "/")
    transport = None
    sftp = None
    try:
        port = int(_kit_setting("data_sftp_port", 22) or 22)
        transport = _open_sftp_transport(host, port)
        transport.auth_password(username=username, password=password)
        sftp = paramiko.SFTPClient.from_transport(transport)
        sftp.get_channel().settimeout(_SFTP_TIMEOUT)
        remote_time = sftp.stat(remote_path).st_mtime
        recorded = _recorded_time(record_path)
        if remote_time > recorded:
            _print_masked("遠端資料有更新，開始下載與解壓...")
            _sftp_get_bounded(sftp, remote_path, zip_path)
            _print_masked("Downloaded ZIP to: " + zip_path)
            _install_package(zip_path, local_dir, data_dir)
            os.remove(zip_path)
            _print_masked("Deleted ZIP file: " + zip_path)
            os.makedirs(data_dir, exist_ok=True)
            with open(record_path, "w") as fh:
                fh.write(str(remote_time))
            _print_masked("Updated record time: " + str(remote_time))
        else:
            _print_masked("本地資料已是最新，跳過下載。")
    except Exception as e:
        _print_masked("An error occurred during SFTP download: " + str(e))
        # an unfinished or refused package file goes; the data folder stays
        try:
            os.remove(zip_path)
        except OSError:
            pass
    finally:
        if sftp is not None:
            try:
                sftp.close()
            except Exception:
                pass
        if transport is not None:
            try:
                transport.close()
            except Exception:
                pass
    return None
