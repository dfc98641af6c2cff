"""Loopback SFTP server for tests (paramiko's server side).

    with SFTPFake(root, username="pkg", password="secret") as fake:
        fake.port, fake.host                    # 127.0.0.1, a free port
        fake.write_known_hosts(path)            # "[127.0.0.1]:port <type> <key>" of this server
        fake.put("pkgs/data.zip", data, mtime=1700000000)   # a file under root
        fake.connections, fake.auth_attempts, fake.reads    # what clients did
        fake.no_mtime = True                    # stat answers without a modification time
        fake.read_delay = 0.2                   # seconds every read of a file waits (a slow server)
        fake.read_piece = 10                    # every read answers at most 10 bytes (with read_delay: a drip)

The server has its own host key (ECDSA, made per server); `extra_keys` adds
more host keys (e.g. an RSA key) and `disabled_algorithms` is handed to the
server's transport (e.g. {"keys": ["ssh-rsa"]}: no SHA-1 RSA signatures). Only password
authentication with the given name and password is accepted. Paths are
resolved below `root`; nothing outside it can be reached. The server
serves reads only.
"""
import os
import socket
import threading

import paramiko
from paramiko import SFTPAttributes, SFTPHandle, SFTPServer, SFTPServerInterface
from paramiko.sftp import SFTP_NO_SUCH_FILE, SFTP_OK, SFTP_OP_UNSUPPORTED, SFTP_PERMISSION_DENIED

LOOPBACK = "127.0.0.1"


class _Server(paramiko.ServerInterface):
    def __init__(self, fake):
        self.fake = fake

    def get_allowed_auths(self, username):
        return "password"

    def check_auth_password(self, username, password):
        with self.fake._lock:
            self.fake.auth_attempts.append(username)
        if username == self.fake.username and password == self.fake.password:
            return paramiko.AUTH_SUCCESSFUL
        return paramiko.AUTH_FAILED

    def check_channel_request(self, kind, chanid):
        if kind == "session":
            return paramiko.OPEN_SUCCEEDED
        return paramiko.OPEN_FAILED_ADMINISTRATIVELY_PROHIBITED


class _Handle(SFTPHandle):
    def read(self, offset, length):
        if self.fake.read_delay:
            self.fake._closed.wait(self.fake.read_delay)
        if self.fake.read_piece:
            length = min(length, self.fake.read_piece)
        return SFTPHandle.read(self, offset, length)

    def stat(self):
        try:
            return self.fake._attrs(self.path)
        except OSError as e:
            return SFTPServer.convert_errno(e.errno)


def _make_sftp_interface(fake):
    class _SFTP(SFTPServerInterface):
        def _real(self, path):
            return fake._resolve(path)

        def stat(self, path):
            try:
                return fake._attrs(self._real(path))
            except OSError as e:
                return SFTPServer.convert_errno(e.errno)
            except ValueError:
                return SFTP_PERMISSION_DENIED

        lstat = stat

        def list_folder(self, path):
            try:
                real = self._real(path)
                out = []
                for name in os.listdir(real):
                    attr = fake._attrs(os.path.join(real, name))
                    attr.filename = name
                    out.append(attr)
                return out
            except OSError as e:
                return SFTPServer.convert_errno(e.errno)
            except ValueError:
                return SFTP_PERMISSION_DENIED

        def open(self, path, flags, attr):
            if flags & (os.O_WRONLY | os.O_RDWR | os.O_CREAT | os.O_TRUNC | os.O_APPEND):
                return SFTP_OP_UNSUPPORTED
            try:
                real = self._real(path)
                fh = open(real, "rb")
            except OSError as e:
                return SFTPServer.convert_errno(e.errno)
            except ValueError:
                return SFTP_PERMISSION_DENIED
            with fake._lock:
                fake.reads.append(path)
            handle = _Handle(flags)
            handle.fake = fake
            handle.path = real
            handle.readfile = fh
            return handle

        def canonicalize(self, path):
            return "/" + path.lstrip("/") if path not in ("", ".") else "/"

        def remove(self, path):
            return SFTP_OP_UNSUPPORTED

        def rename(self, oldpath, newpath):
            return SFTP_OP_UNSUPPORTED

        def mkdir(self, path, attr):
            return SFTP_OP_UNSUPPORTED

        def rmdir(self, path):
            return SFTP_OP_UNSUPPORTED

        def chattr(self, path, attr):
            return SFTP_OP_UNSUPPORTED

    return _SFTP


class SFTPFake:
    def __init__(self, root, username="pkg", password="secret", extra_keys=(), disabled_algorithms=None):
        self.root = os.path.abspath(str(root))
        os.makedirs(self.root, exist_ok=True)
        self.username = username
        self.password = password
        self.host = LOOPBACK
        self.host_key = paramiko.ECDSAKey.generate()
        self.extra_keys = list(extra_keys)
        self.disabled_algorithms = disabled_algorithms
        self.connections = 0
        self.auth_attempts = []
        self.reads = []
        self.no_mtime = False
        self.read_delay = 0
        self.read_piece = 0
        self._closed = threading.Event()
        self._lock = threading.Lock()
        self._transports = []
        self._closing = False
        self._sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self._sock.bind((LOOPBACK, 0))
        self._sock.listen(16)
        self.port = self._sock.getsockname()[1]
        self._thread = threading.Thread(target=self._accept_loop, name="sftpfake", daemon=True)
        self._thread.start()

    # -- files
    def _resolve(self, path):
        rel = path.replace("\\", "/").lstrip("/")
        real = os.path.abspath(os.path.join(self.root, rel))
        if real != self.root and not real.startswith(self.root + os.sep):
            raise ValueError("outside the server root")
        return real

    def _attrs(self, real):
        attr = SFTPAttributes.from_stat(os.stat(real))
        if self.no_mtime:
            attr.st_mtime = None
            attr.st_atime = None
        return attr

    def put(self, rel_path, data, mtime=None):
        real = self._resolve(rel_path)
        os.makedirs(os.path.dirname(real), exist_ok=True)
        with open(real, "wb") as fh:
            fh.write(data)
        if mtime is not None:
            os.utime(real, (mtime, mtime))
        return real

    def set_mtime(self, rel_path, mtime):
        os.utime(self._resolve(rel_path), (mtime, mtime))

    def known_hosts_line(self, key=None):
        key = key or self.host_key
        return "[%s]:%d %s %s\n" % (self.host, self.port, key.get_name(), key.get_base64())

    def write_known_hosts(self, path, key=None):
        with open(str(path), "w") as fh:
            fh.write(self.known_hosts_line(key))
        return str(path)

    # -- serving
    def _accept_loop(self):
        while not self._closing:
            try:
                conn, _addr = self._sock.accept()
            except OSError:
                return
            with self._lock:
                self.connections += 1
            threading.Thread(target=self._serve, args=(conn,), name="sftpfake-conn", daemon=True).start()

    def _serve(self, conn):
        try:
            transport = paramiko.Transport(conn, disabled_algorithms=self.disabled_algorithms)
            transport.add_server_key(self.host_key)
            for key in self.extra_keys:
                transport.add_server_key(key)
            transport.set_subsystem_handler("sftp", SFTPServer, _make_sftp_interface(self))
            with self._lock:
                self._transports.append(transport)
            transport.start_server(server=_Server(self))
        except Exception:
            conn.close()

    def close(self):
        self._closing = True
        self._closed.set()
        try:
            self._sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self._sock.close()
        except OSError:
            pass
        with self._lock:
            transports = list(self._transports)
        for t in transports:
            try:
                t.close()
            except Exception:
                pass
        self._thread.join(timeout=5)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
