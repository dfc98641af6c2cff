#!/usr/bin/env python3
"""Build the kit's extension modules and assemble the importable package.

    python tools/build_kit.py [--out DIR] [--only NAME ...] [--jobs N]

Every module under modules/<name>/<name>.pyx is compiled by Cython 3
(C++, language_level 3, binding on) under its full dotted name, so that
__name__, classes' __module__ and relative imports match the package shape.
The package is assembled in DIR/tarsel (default build/kit): the stand-ins of
the kit's pure-Python layer (platform/kit), the settings file, the compiled
modules and, when built, the trade bridge library.
"""
import argparse
import os
import pickle
import shutil
import subprocess
import sys
import sysconfig
import tempfile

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


def interpreter_tag():
    return "cp%d%d" % sys.version_info[:2]


def use_ccache():
    ccache = shutil.which("ccache")
    if ccache and "CC" not in os.environ:
        os.environ["CC"] = "ccache " + (sysconfig.get_config_var("CC") or "gcc").split()[0]
    if ccache and "CXX" not in os.environ:
        os.environ["CXX"] = "ccache " + (sysconfig.get_config_var("CXX") or "g++").split()[0]


def compile_extensions(specs, out_dir, jobs, cython_dir, temp_dir, package_dir=None):
    """specs: list of (dotted name, .pyx path). Builds into out_dir."""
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
            extra_compile_args=["-std=c++17", "-Wno-unused-function", "-Wno-unused-variable"],
        ))
    modules = cythonize(extensions, compiler_directives=COMPILER_DIRECTIVES,
                        include_path=include_path, build_dir=cython_dir,
                        nthreads=min(jobs, len(extensions)), quiet=True, language_level=3)
    dist = Distribution({"name": "tarsel-build", "ext_modules": modules})
    cmd = dist.get_command_obj("build_ext")
    cmd.build_lib = out_dir
    cmd.build_temp = temp_dir
    cmd.parallel = jobs
    cmd.inplace = False
    cmd.ensure_finalized()
    cmd.run()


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
    one, else a development file made from modules/config.dev.json."""
    target = os.path.join(pkg_dir, "config.enc")
    given = os.environ.get("TARSEL_CONFIG_ENC")
    if given:
        shutil.copy2(given, target)
        return
    plain = os.path.join(ROOT, "modules", "config.dev.json")
    if not os.path.isfile(plain):
        return
    import json
    from cryptography.fernet import Fernet
    with open(settings_file, encoding="utf-8") as fh:
        key = json.load(fh)["config_key"]
    with open(plain, encoding="utf-8") as fh:
        data = json.load(fh)
    with open(target, "wb") as fh:
        fh.write(Fernet(key.encode()).encrypt(pickle.dumps(data)))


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
                       os.path.join(ROOT, "build", "temp-" + tag))
    assemble(out_dir)
    if not args.no_probe and not args.only:
        build_probe(args.jobs)
    print("[build_kit] %s: %d module(s) built into %s" % (tag, len(specs), os.path.join(out_dir, PACKAGE)))


if __name__ == "__main__":
    main()
