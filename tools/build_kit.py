#!/usr/bin/env python3
"""Build the kit's extension modules and assemble the importable package.

    python tools/build_kit.py [--out DIR] [--only NAME ...] [--jobs N]

Every module under modules/<name>/<name>.pyx is compiled by Cython 3
(C++, language_level 3, binding on) under its full dotted name, so that
__name__, classes' __module__ and relative imports match the package shape.
The package is assembled in DIR/tarsel (default build/kit): the stand-ins of
the kit's pure-Python layer (platform/kit), the settings file, the compiled
modules and, when built, the trade bridge library.

Run by a venv's interpreter, a whole build (no --only) also writes the file
tarsel_kit.pth into that venv's site-packages, naming DIR: the venv's
interpreter then imports `tarsel` from the kit it built, from any folder.

The C++ that Cython generates is compiled without warnings (the modules hold
no hand-written C++; Cython's own warnings about the .pyx sources stay on)
and without debug information unless TARSEL_KIT_DEBUG is set.
Each step prints a line when it starts; the extensions print "[n/N] name" as
they are compiled.  --unoptimized compiles with -O0 (the same generated code,
a fifth of the compile time): the interpreter matrix's kits, which only the
tests use, are built so.
"""
import argparse
import filecmp
import os
import pickle
import shutil
import subprocess
import sys
import sysconfig
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "tarsel"

# module name -> dotted name inside the kit's package
MODULES = {
    "url": "tarsel.url",
    "download": "tarsel.dorv.download",
    "pullset": "tarsel.dorv.pullset",
    "sorlane": "tarsel.usdorv.sorlane",
    "kelvrow": "tarsel.usdorv.kelvrow",
    "_data": "tarsel.twdata._data",
    "_quenlit": "tarsel.twdata._quenlit",
    "_morvelt": "tarsel.usdata._morvelt",
    "_pardrix": "tarsel.usdata._pardrix",
    "quote": "tarsel.quote",
    "quote_brenvik": "tarsel.bv.quote_brenvik",
}

# the bridge's libraries, installed into the package root when built (see assemble)
BRIDGE_LIBS = ["libzelmarlink.so", "libCGCrypt.so"]

COMPILER_DIRECTIVES = {"language_level": 3, "binding": True}

# The venv file that puts the assembled kit on the venv interpreter's path.
PTH_NAME = "tarsel_kit.pth"


def say(text):
    print("[build_kit] %s %s" % (time.strftime("%H:%M:%S"), text), flush=True)


def interpreter_tag():
    return "cp%d%d" % sys.version_info[:2]


def debug_args():
    """Without debug information, as the shipped bridge libraries (a third less compile time, a fifth of the
    size; the code is the same); TARSEL_KIT_DEBUG=1 keeps it."""
    return [] if os.environ.get("TARSEL_KIT_DEBUG") else ["-g0"]


def use_ccache():
    ccache = shutil.which("ccache")
    if ccache and "CC" not in os.environ:
        os.environ["CC"] = "ccache " + (sysconfig.get_config_var("CC") or "gcc").split()[0]
    if ccache and "CXX" not in os.environ:
        os.environ["CXX"] = "ccache " + (sysconfig.get_config_var("CXX") or "g++").split()[0]


def compile_extensions(specs, out_dir, jobs, cython_dir, temp_dir, package_dir=None, extra_args=()):
    """specs: list of (dotted name, .pyx path). Builds into out_dir; extra_args
    come after the interpreter's own compiler flags."""
    from Cython.Build import cythonize
    from setuptools import Extension
    from setuptools.dist import Distribution

    if not specs:
        return
    include_path = [os.path.join(ROOT, "modules", "common")]
    extensions = []
    for dotted, source in specs:
        extensions.append(Extension(
            dotted, [source], language="c++",
            include_dirs=include_path + [os.path.dirname(source)],
            # all of it is Cython's output: its warnings are not ours to act on
            extra_compile_args=["-std=c++17", "-w"] + debug_args() + list(extra_args),
        ))
    say("%s: Cython, %d module(s) to C++ (those whose sources changed)" % (interpreter_tag(), len(extensions)))
    modules = cythonize(extensions, compiler_directives=COMPILER_DIRECTIVES,
                        include_path=include_path, build_dir=cython_dir,
                        nthreads=min(jobs, len(extensions)), quiet=True, language_level=3)
    say("%s: compiling %d extension(s), %d job(s) (those whose C++ changed)" % (interpreter_tag(), len(modules), jobs))
    dist = Distribution({"name": "tarsel-build", "ext_modules": modules})
    dist.cmdclass["build_ext"] = counting_build_ext(len(modules))
    cmd = dist.get_command_obj("build_ext")
    cmd.build_lib = out_dir
    cmd.build_temp = temp_dir
    cmd.parallel = jobs
    cmd.inplace = False
    cmd.ensure_finalized()
    cmd.run()


def counting_build_ext(total):
    """build_ext that prints "[n/N] name" as each extension is done (compiled or up to date)."""
    from setuptools.command.build_ext import build_ext

    lock = threading.Lock()
    done = [0]

    class CountingBuildExt(build_ext):
        def build_extension(self, ext):
            super().build_extension(ext)
            with lock:
                done[0] += 1
                print("[%d/%d] %s" % (done[0], total, ext.name), flush=True)

    return CountingBuildExt


def copy_tree(src, dst):
    for folder, _dirs, files in os.walk(src):
        rel = os.path.relpath(folder, src)
        if "__pycache__" in rel.split(os.sep):
            continue
        target = os.path.join(dst, rel)
        os.makedirs(target, exist_ok=True)
        for name in files:
            if name.endswith(".pyc"):
                continue
            shutil.copy2(os.path.join(folder, name), os.path.join(target, name))


def write_dev_config(pkg_dir, settings_file):
    """Write config.enc: the deployment's own file when TARSEL_CONFIG_ENC names
    one, else a development file made from modules/config.dev.json.  A file
    that already holds the same content is left as it is (an encryption gives
    new bytes every time)."""
    target = os.path.join(pkg_dir, "config.enc")
    given = os.environ.get("TARSEL_CONFIG_ENC")
    if given:
        if not (os.path.isfile(target) and filecmp.cmp(given, target, shallow=False)):
            replace_file(given, target)
        return
    plain = os.path.join(ROOT, "modules", "config.dev.json")
    if not os.path.isfile(plain):
        return
    import json
    from cryptography.fernet import Fernet, InvalidToken
    with open(settings_file, encoding="utf-8") as fh:
        fernet = Fernet(json.load(fh)["config_key"].encode())
    with open(plain, encoding="utf-8") as fh:
        content = pickle.dumps(json.load(fh))
    try:
        with open(target, "rb") as fh:
            if fernet.decrypt(fh.read()) == content:
                return
    except (OSError, InvalidToken):
        pass  # missing, or written with another key or content
    tmp = target + ".tmp-%d" % os.getpid()
    with open(tmp, "wb") as fh:
        fh.write(fernet.encrypt(content))
    os.replace(tmp, target)


def link_venv(out_dir):
    """Name out_dir in the running venv's tarsel_kit.pth (written only when it
    changes); returns the file's path, or None outside a venv."""
    if sys.prefix == sys.base_prefix:
        return None
    path = os.path.join(sysconfig.get_paths()["purelib"], PTH_NAME)
    line = out_dir + "\n"
    try:
        with open(path, encoding="utf-8") as fh:
            if fh.read() == line:
                return path
    except OSError:
        pass
    with open(path, "w", encoding="utf-8") as fh:
        fh.write(line)
    return path


def replace_file(src, dst):
    """Copy src over dst by renaming a finished copy into place: a process that
    has the old shared library mapped keeps its (unlinked) file intact."""
    tmp = dst + ".tmp-%d" % os.getpid()
    shutil.copy2(src, tmp)
    os.replace(tmp, dst)


def assemble(out_dir):
    pkg_dir = os.path.join(out_dir, PACKAGE)
    copy_tree(os.path.join(ROOT, "platform", "kit", PACKAGE), pkg_dir)
    settings = os.path.join(ROOT, "modules", "settings.json")
    shutil.copy2(settings, os.path.join(pkg_dir, "settings.json"))
    write_dev_config(pkg_dir, settings)
    build_dir = os.environ.get("TARSEL_CMAKE_BUILD", os.path.join(ROOT, "build"))
    if not os.path.isfile(os.path.join(build_dir, "cmake_install.cmake")):
        return
    # The CMake install of the "kit" component writes the shipped form of the libraries:
    # stripped (the build tree keeps the copies with debug information) and searching
    # only beside themselves.
    with tempfile.TemporaryDirectory(prefix="kit-stage-", dir=build_dir) as stage:
        subprocess.run(["cmake", "--install", build_dir, "--component", "kit", "--prefix", stage, "--strip"],
                       check=True, stdout=subprocess.DEVNULL)
        for name in BRIDGE_LIBS:
            lib = os.path.join(stage, name)
            if os.path.isfile(lib):
                replace_file(lib, os.path.join(pkg_dir, name))


def build_probe(jobs):
    """The probe package pins how compiled modules name themselves."""
    src = os.path.join(ROOT, "tools", "probe")
    out = os.path.join(ROOT, "build", "probe-" + interpreter_tag())
    copy_tree(os.path.join(src, "tarselprobe"), os.path.join(out, "tarselprobe"))
    compile_extensions([("tarselprobe.sub.probe", os.path.join(src, "probe.pyx"))], out, jobs,
                       os.path.join(ROOT, "build", "cython-" + interpreter_tag(), "probe"),
                       os.path.join(ROOT, "build", "temp-" + interpreter_tag(), "probe"))
    return out


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "kit"))
    ap.add_argument("--only", action="append", default=[], help="build only this module (repeatable)")
    ap.add_argument("--jobs", "-j", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--no-probe", action="store_true")
    ap.add_argument("--no-venv-link", action="store_true", help="leave the venv's %s as it is" % PTH_NAME)
    ap.add_argument("--unoptimized", action="store_true",
                    help="compile with -O0: a fifth of the compile time, for kits only the tests use")
    args = ap.parse_args()

    use_ccache()
    unknown = [n for n in args.only if n not in MODULES]
    if unknown:
        ap.error("unknown module(s): " + ", ".join(unknown))
    names = args.only or list(MODULES)
    specs = []
    for name in names:
        source = os.path.join(ROOT, "modules", name, name + ".pyx")
        if os.path.isfile(source):
            specs.append((MODULES[name], source))
        elif args.only:
            ap.error("no source " + source)
    out_dir = os.path.abspath(args.out)
    os.makedirs(out_dir, exist_ok=True)
    tag = interpreter_tag()
    compile_extensions(specs, out_dir, args.jobs,
                       os.path.join(ROOT, "build", "cython-" + tag),
                       os.path.join(ROOT, "build", "temp-" + tag),
                       extra_args=["-O0"] if args.unoptimized else [])
    say("%s: assembling the package" % tag)
    assemble(out_dir)
    if not args.no_probe and not args.only:
        say("%s: the module-name probe" % tag)
        build_probe(args.jobs)
    pth = None if args.only or args.no_venv_link else link_venv(out_dir)
    print("[build_kit] %s: %d module(s) built into %s%s" % (
        tag, len(specs), os.path.join(out_dir, PACKAGE),
        "; the venv imports it (%s)" % pth if pth else ""), flush=True)


if __name__ == "__main__":
    main()
