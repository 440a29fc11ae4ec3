#!/usr/bin/env python3
"""Lays out a stand-in OpenEdge installation for one release.

    python3 tools/oe-standin/make_install.py DEST --release 12.8.3 [--codepage UTF-8]

DEST gets: version, startup.pf, bin/_progres (runs the stand-in with this Python), the procedure
libraries of tty/ (ablunit.pl, adecomm.pl, OpenEdge.Core.pl, prodict.pl), prohelp/ with a small ABL reference help file
(lgrfeng.chm) and message files (msgdata/msg<k>), and standin/ with the stand-in's own code (lib/)
and data (classes/). Tests make one in a temporary folder; the demo makes one in the build folder.
"""

import argparse
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from oestandin import library  # noqa: E402

# The procedure libraries of the installation's tty folder and the members the stand-in knows of.
LIBRARIES = {
    "ablunit.pl": ("OpenEdge/ABLUnit/Runner/ABLRunner.r", "OpenEdge/ABLUnit/Runner/TestConfig.r"),
    "adecomm.pl": ("adecomm/_setcurs.r",),
    "OpenEdge.Core.pl": ("OpenEdge/Core/Assert.r", "OpenEdge/Core/Collections/List.r"),
    "prodict.pl": ("prodict/dump_df.r", "prodict/load_df.r"),
}


def make(dest, release="12.8.3", codepage="UTF-8", python=None):
    """Creates (or refreshes) an installation at dest and returns its absolute path."""
    if not re.fullmatch(r"\d+\.\d+(\.\d+)*", release):
        raise ValueError("release %r is not a version such as 12.8.3" % release)
    dest = os.path.abspath(dest)
    python = python or sys.executable
    for sub in ("bin", "tty", "standin/classes", "prohelp/msgdata"):
        os.makedirs(os.path.join(dest, sub), exist_ok=True)
    with open(os.path.join(dest, "version"), "w", encoding="utf-8") as f:
        f.write("OpenEdge Release %s as of Fri Jan 10 10:00:00 EST 2025 (stand-in)\n" % release)
    with open(os.path.join(dest, "startup.pf"), "w", encoding="utf-8") as f:
        f.write("# startup.pf of the OpenEdge stand-in\n"
                "-cpinternal %s\n-cpstream %s\n-cpcoll Basic\n-cpcase Basic\n-d mdy\n" % (codepage, codepage))
    # The installation's own code sits in procedure libraries under tty, on the default PROPATH.
    stale = os.path.join(dest, "tty/OpenEdge/ABLUnit/Runner/ABLRunner.r")
    if os.path.isfile(stale):
        os.remove(stale)
    short = ".".join(release.split(".")[:2])
    for name, members in LIBRARIES.items():
        with open(os.path.join(dest, "tty", name), "w", encoding="utf-8") as f:
            f.write(library.render(short, members))
    lib = os.path.join(dest, "standin", "lib", "oestandin")
    if os.path.isdir(lib):
        shutil.rmtree(lib)
    shutil.copytree(os.path.join(HERE, "oestandin"), lib,
                    ignore=shutil.ignore_patterns("__pycache__", "*.pyc"))
    classes = os.path.join(HERE, "data", "classes")
    for name in sorted(os.listdir(classes)):
        shutil.copyfile(os.path.join(classes, name), os.path.join(dest, "standin", "classes", name))
    shutil.copyfile(os.path.join(HERE, "data", "help", "lgrfeng.chm"),
                    os.path.join(dest, "prohelp", "lgrfeng.chm"))
    messages = os.path.join(HERE, "data", "msgdata")
    for name in sorted(os.listdir(messages)):
        shutil.copyfile(os.path.join(messages, name), os.path.join(dest, "prohelp", "msgdata", name))
    launcher = os.path.join(dest, "bin", "_progres")
    with open(launcher, "w", encoding="utf-8") as f:
        f.write("#!/bin/sh\n"
                "# The stand-in's batch client: runs the stand-in with the Python that laid out this folder.\n"
                "PYTHONPATH='%s' exec '%s' -B -m oestandin.main \"$@\"\n"
                % (os.path.join(dest, "standin", "lib").replace("'", "'\\''"), python.replace("'", "'\\''")))
    os.chmod(launcher, 0o755)
    return dest


def main(argv):
    parser = argparse.ArgumentParser(description="Lay out a stand-in OpenEdge installation.")
    parser.add_argument("dest")
    parser.add_argument("--release", default="12.8.3")
    parser.add_argument("--codepage", default="UTF-8", help="the code page startup.pf names")
    args = parser.parse_args(argv)
    print(make(args.dest, args.release, args.codepage))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
