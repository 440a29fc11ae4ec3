#!/usr/bin/env python3
"""Compiles the stand-in's ABL reference help file from the pages in src/.

    python3 tools/oe-standin/data/help/make_chm.py

Writes lgrfeng.chm beside this script with chmcmd (Debian package fp-utils). The pages, the table
of contents (toc.hhc) and the index (index.hhk) lie at the help file's root, as in OpenEdge's own
help file. The result is committed, so installations need no CHM compiler; run this again after
changing a page.
"""

import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
SRC = os.path.join(HERE, "src")
OUT = os.path.join(HERE, "lgrfeng.chm")


def project(files):
    return ("[OPTIONS]\n"
            "Compiled file=lgrfeng.chm\n"
            "Contents file=toc.hhc\n"
            "Index file=index.hhk\n"
            "Default topic=statements.htm\n"
            "Title=OpenEdge ABL Reference (stand-in)\n"
            "Language=0x409 English (United States)\n"
            "\n[FILES]\n" + "".join(f + "\n" for f in files))


def main():
    if shutil.which("chmcmd") is None:
        print("chmcmd is not installed (Debian package fp-utils)", file=sys.stderr)
        return 1
    files = sorted(f for f in os.listdir(SRC) if f.endswith((".htm", ".css")))
    with tempfile.TemporaryDirectory(prefix="vexo-help-") as work:
        for name in os.listdir(SRC):
            shutil.copyfile(os.path.join(SRC, name), os.path.join(work, name))
        with open(os.path.join(work, "lgrfeng.hhp"), "w", encoding="utf-8") as f:
            f.write(project(files))
        done = subprocess.run(["chmcmd", "lgrfeng.hhp"], cwd=work, capture_output=True, text=True)
        if done.returncode != 0 or not os.path.exists(os.path.join(work, "lgrfeng.chm")):
            print(done.stdout + done.stderr, file=sys.stderr)
            return 1
        shutil.copyfile(os.path.join(work, "lgrfeng.chm"), OUT)
    print(OUT)
    return 0


if __name__ == "__main__":
    sys.exit(main())
