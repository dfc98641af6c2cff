# Disk-cache folders that nobody else can plant entries in.
#
# A disk cache unpickles what it finds in its folder, so another user who can
# write that folder, or any folder that holds it, could swap in entries of
# their own and run code as the user.  A folder is used only when:
# - it is a real folder (not a symbolic link) owned by the user and not
#   writable by group or others;
# - every folder above it, up to the root, is owned by the user or by root and
#   is not writable by group or others, unless it is sticky (like /tmp), where
#   nobody may rename or remove what another user owns;
# - every symbolic link met on the way is owned by the user or by root, and
#   the folders it leads to pass the same rule.
# The rule is checked when the cache is made and again whenever the cache opens
# a database connection (the first use on each thread or after a fork), and
# the folder must still be the one that was checked at first.  Where the
# system has no user ids the rule does not apply.
#
# Include this file in a module; `_cachedir_pick(candidates)` chooses a folder,
# `_SafeFolderCache` is the cache class to derive from.

import os as _cachedir_os
import stat as _cachedir_stat

from diskcache import Cache as _cachedir_Cache


class UnsafeCacheFolder(PermissionError):
    """The cache folder, or a folder above it, may be changed by another user."""


_CACHEDIR_MAX_LINKS = 40


def _cachedir_user_base():
    """The user's own cache area for the kit."""
    if _cachedir_os.name == "nt":
        base = _cachedir_os.environ.get("LOCALAPPDATA") or _cachedir_os.path.expanduser("~")
    else:
        base = (_cachedir_os.environ.get("XDG_CACHE_HOME")
                or _cachedir_os.path.join(_cachedir_os.path.expanduser("~"), ".cache"))
    return _cachedir_os.path.join(base, "tarsel")


def _cachedir_absolute(path):
    path = _cachedir_os.path.expandvars(_cachedir_os.path.expanduser(str(path)))
    return _cachedir_os.path.abspath(path)


def _cachedir_holder_ok(st, uid):
    if st.st_uid != uid and st.st_uid != 0:
        return False
    return not (st.st_mode & 0o022) or bool(st.st_mode & _cachedir_stat.S_ISVTX)


def _cachedir_check(path):
    """(device, inode) of the cache folder `path` (absolute) when it and the
    folders above it pass the rule; UnsafeCacheFolder otherwise."""
    if not hasattr(_cachedir_os, "getuid"):
        st = _cachedir_os.stat(path)
        return (st.st_dev, st.st_ino)
    uid = _cachedir_os.getuid()
    sep = _cachedir_os.sep
    current = sep
    try:
        st = _cachedir_os.stat(current)
    except OSError as exc:
        raise UnsafeCacheFolder("cache folder %s cannot be checked: %s" % (path, exc)) from None
    if not _cachedir_holder_ok(st, uid):
        raise UnsafeCacheFolder("cache folder %s lies in %s, which another user may change" % (path, current))
    pending = [p for p in reversed(path.split(sep)) if p]
    links = 0
    while pending:
        name = pending.pop()
        if name == ".":
            continue
        if name == "..":
            current = _cachedir_os.path.dirname(current)
            continue
        step = _cachedir_os.path.join(current, name)
        try:
            st = _cachedir_os.lstat(step)
        except OSError as exc:
            raise UnsafeCacheFolder("cache folder %s cannot be checked: %s" % (path, exc)) from None
        last = not pending
        if _cachedir_stat.S_ISLNK(st.st_mode):
            if last:
                raise UnsafeCacheFolder("cache folder %s is a symbolic link" % path)
            if st.st_uid != uid and st.st_uid != 0:
                raise UnsafeCacheFolder("cache folder %s is reached through %s, a link owned by another user"
                                        % (path, step))
            links += 1
            if links > _CACHEDIR_MAX_LINKS:
                raise UnsafeCacheFolder("cache folder %s is reached through too many links" % path)
            target = _cachedir_os.readlink(step)
            if _cachedir_os.path.isabs(target):
                current = sep
            pending.extend(p for p in reversed(target.split(sep)) if p)
            continue
        if not _cachedir_stat.S_ISDIR(st.st_mode):
            raise UnsafeCacheFolder("cache folder %s: %s is not a folder" % (path, step))
        if last:
            if st.st_uid != uid:
                raise UnsafeCacheFolder("cache folder %s is owned by another user" % path)
            if st.st_mode & 0o022:
                raise UnsafeCacheFolder("cache folder %s is writable by group or others" % path)
            return (st.st_dev, st.st_ino)
        if st.st_uid != uid and st.st_uid != 0:
            raise UnsafeCacheFolder("cache folder %s lies in %s, which is owned by another user" % (path, step))
        if not _cachedir_holder_ok(st, uid):
            raise UnsafeCacheFolder("cache folder %s lies in %s, which is writable by group or others"
                                    % (path, step))
        current = step
    # the path named the root itself
    raise UnsafeCacheFolder("cache folder %s is the root folder" % path)


def _cachedir_make(path):
    """Make the missing folders of `path` owner-only."""
    missing = []
    folder = path
    while not _cachedir_os.path.lexists(folder):
        missing.append(folder)
        parent = _cachedir_os.path.dirname(folder)
        if parent == folder:
            break
        folder = parent
    for folder in reversed(missing):
        try:
            _cachedir_os.mkdir(folder, 0o700)
        except FileExistsError:
            continue
        try:
            _cachedir_os.chmod(folder, 0o700)
        except OSError:
            pass


def _cachedir_prepare(path):
    """Make `path` (absolute) if missing and check it; its (device, inode)."""
    try:
        _cachedir_make(path)
    except OSError as exc:
        raise UnsafeCacheFolder("cache folder %s cannot be made: %s" % (path, exc)) from None
    identity = _cachedir_check(path)
    if not _cachedir_os.access(path, _cachedir_os.W_OK | _cachedir_os.X_OK):
        raise UnsafeCacheFolder("cache folder %s is not writable" % path)
    return identity


def _cachedir_pick(candidates):
    """The first of `candidates` that can be made and passes the rule."""
    reasons = []
    for candidate in candidates:
        path = _cachedir_absolute(candidate)
        try:
            _cachedir_prepare(path)
        except OSError as exc:
            reasons.append(str(exc))
            continue
        return path
    raise UnsafeCacheFolder("no usable cache folder: " + "; ".join(reasons))


class _SafeFolderCache(_cachedir_Cache):
    """A disk cache whose folder is checked when it is made and again whenever
    a database connection is opened.  `_cachedir_refused(exc)` is called once
    when a later check fails; every use of the cache then raises."""

    def __init__(self, directory, **settings):
        directory = _cachedir_absolute(directory)
        self._cachedir_identity = _cachedir_prepare(directory)
        self._cachedir_failed = False
        _cachedir_Cache.__init__(self, directory=directory, **settings)

    @property
    def _con(self):
        local = self._local
        if getattr(local, "con", None) is None or getattr(local, "pid", None) != _cachedir_os.getpid():
            try:
                identity = _cachedir_check(self._directory)
                if identity != self._cachedir_identity:
                    raise UnsafeCacheFolder("cache folder %s was replaced" % self._directory)
            except OSError as exc:
                if not isinstance(exc, UnsafeCacheFolder):
                    exc = UnsafeCacheFolder(str(exc))
                if not self._cachedir_failed:
                    self._cachedir_failed = True
                    self._cachedir_refused(exc)
                raise exc
        return _cachedir_Cache._con.fget(self)

    def _cachedir_refused(self, exc):
        pass
