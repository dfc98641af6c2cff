"""A private copy of the assembled kit, for runs that must own its config.enc
and its package folders `_data`.

    mirror_kit(target)      # target/tarsel: folders made anew, files linked

Leaves out config.enc, settings.json, package data (`_data`, zip files), the
data modules' disk caches (`_cache`, `_us_cache`: a copy would share the
kit's cache files) and byte-code, so the run writes its own.
"""
import importlib.util
import os

# package data and the disk caches the data modules make beside themselves
LEFT_OUT_FOLDERS = ("_data", "_cache", "_us_cache", "__pycache__")


def kit_package():
    """The folder of the package `tarsel` on sys.path, found without importing it
    (a run may still import its own copy)."""
    return os.path.dirname(os.path.abspath(importlib.util.find_spec("tarsel").origin))


def mirror_kit(target):
    """Folders made anew, files linked; no config.enc, settings, package data or caches."""
    source = kit_package()
    for folder, dirs, files in os.walk(source):
        dirs[:] = [d for d in dirs if d not in LEFT_OUT_FOLDERS and not d.startswith(".staging")]
        rel = os.path.relpath(folder, source)
        out = os.path.normpath(os.path.join(target, "tarsel", rel))
        os.makedirs(out, exist_ok=True)
        for name in files:
            if name in ("config.enc", "settings.json") or name.endswith((".zip", ".pyc")):
                continue
            os.symlink(os.path.join(folder, name), os.path.join(out, name))
    return target
