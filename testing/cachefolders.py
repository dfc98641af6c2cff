"""Cache-folder layouts for the disk-cache tests of the data modules.

Each layout builds a cache folder path under a test's temporary folder and says
whether a cache may use it.  Layouts that need another user's files change
owners, so they need root; they are skipped otherwise.
"""
import os
import threading

import pytest
from diskcache import Cache

OTHER_UID = 12345


def _need_root():
    if os.getuid() != 0:
        pytest.skip("giving a file to another user needs root")


def _folder(path, mode=0o700):
    path.mkdir(parents=True, exist_ok=True)
    os.chmod(path, mode)
    return path


def private_holder(tmp):
    return _folder(tmp / "hold") / "cache"


def group_writable_holder(tmp):
    return _folder(tmp / "hold", 0o775) / "cache"


def group_writable_grandparent(tmp):
    _folder(tmp / "shared", 0o777)
    return _folder(tmp / "shared" / "hold") / "cache"


def sticky_holder(tmp):
    # like /tmp: anyone may add entries, nobody may move what the user owns
    return _folder(tmp / "tmpish", 0o1777) / "cache"


def holder_of_another_user(tmp):
    _need_root()
    hold = _folder(tmp / "hold", 0o755)
    os.chown(hold, OTHER_UID, OTHER_UID)
    return hold / "cache"


def cache_folder_of_another_user(tmp):
    _need_root()
    cache = _folder(tmp / "hold" / "cache")
    os.chown(cache, OTHER_UID, OTHER_UID)
    return cache


def group_writable_cache_folder(tmp):
    return _folder(tmp / "hold" / "cache", 0o770)


def cache_folder_is_a_link(tmp):
    real = _folder(tmp / "real")
    (tmp / "hold").mkdir(mode=0o700)
    (tmp / "hold" / "cache").symlink_to(real)
    return tmp / "hold" / "cache"


def own_link_to_private_holder(tmp):
    _folder(tmp / "real")
    (tmp / "link").symlink_to(tmp / "real")
    return tmp / "link" / "cache"


def link_of_another_user(tmp):
    _need_root()
    _folder(tmp / "real")
    (tmp / "link").symlink_to(tmp / "real")
    os.lchown(tmp / "link", OTHER_UID, OTHER_UID)
    return tmp / "link" / "cache"


def link_into_group_writable_folder(tmp):
    _folder(tmp / "shared", 0o777)
    _folder(tmp / "shared" / "real")
    (tmp / "link").symlink_to("shared/real")          # relative target
    return tmp / "link" / "cache"


LAYOUTS = [
    (private_holder, True),
    (sticky_holder, True),
    (own_link_to_private_holder, True),
    (group_writable_holder, False),
    (group_writable_grandparent, False),
    (holder_of_another_user, False),
    (cache_folder_of_another_user, False),
    (group_writable_cache_folder, False),
    (cache_folder_is_a_link, False),
    (link_of_another_user, False),
    (link_into_group_writable_folder, False),
]


class Planted:
    """Unpickling this makes a folder: code run from a cache entry."""

    def __init__(self, path):
        self.path = str(path)

    def __reduce__(self):
        return (os.mkdir, (self.path,))


def plant_foreign_cache(folder, key, marker):
    """A cache folder as another user would leave it: one entry under `key`
    whose value runs code when it is read."""
    folder.mkdir(mode=0o700)
    planted = Cache(str(folder))
    planted.set(key, Planted(marker))
    planted.close()


def on_new_thread(func):
    """Run `func` on a fresh thread (a new database connection); its result or
    the exception it raised."""
    out = {}

    def run():
        try:
            out["result"] = func()
        except BaseException as exc:       # handed back to the test
            out["error"] = exc

    thread = threading.Thread(target=run)
    thread.start()
    thread.join(30)
    return out


def check_layout(make_cache, tmp, layout, usable):
    """A cache made on `layout` works from a second thread, or is refused."""
    path = layout(tmp)
    if not usable:
        with pytest.raises(PermissionError):
            make_cache(str(path))
        return
    cache = make_cache(str(path))
    try:
        cache.set("k", 5)
        assert on_new_thread(lambda: cache.get("k")) == {"result": 5}
    finally:
        cache.close()


def _swap_for_foreign_cache(hold, cache_dir, marker):
    os.rename(cache_dir, hold / "moved-away")
    plant_foreign_cache(cache_dir, "k", marker)


def _open_holder_to_group(hold, cache_dir, marker):
    os.chmod(hold, 0o770)


def _give_holder_away(hold, cache_dir, marker):
    _need_root()
    os.chown(hold, OTHER_UID, OTHER_UID)


CHANGES_AFTER_OPENING = [_swap_for_foreign_cache, _open_holder_to_group, _give_holder_away]


def check_change_after_opening(make_cache, tmp, change):
    """A cache in a safe folder; then the folder or its holder changes.  A new
    connection (a new thread) refuses to read, and runs nothing planted."""
    hold = _folder(tmp / "hold")
    cache_dir = hold / "cache"
    marker = tmp / "planted-code-ran"
    cache = make_cache(str(cache_dir))
    try:
        cache.set("k", 5)
        change(hold, cache_dir, marker)
        for _ in range(2):
            out = on_new_thread(lambda: cache.get("k"))
            assert isinstance(out.get("error"), PermissionError), out
        assert not marker.exists()
    finally:
        cache.close()
