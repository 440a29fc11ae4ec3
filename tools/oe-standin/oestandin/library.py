"""Placeholder worker libraries.

A real worker library is an OpenEdge procedure library. The ones the executable carries on machines
without OpenEdge are small text files in this format, one item a line:

    VEXO STAND-IN PROCEDURE LIBRARY
    release: 12.8
    member: vexo_worker.r
    member: vexo_run.r
    member: vexo_tests.r

Lines after the first that begin with "#" are comments. Only the stand-in runs these files.
"""

import re

from .errors import ClientRefusal

MAGIC = "VEXO STAND-IN PROCEDURE LIBRARY"
MEMBERS = ("vexo_worker.r", "vexo_run.r", "vexo_tests.r")


class Library:
    def __init__(self, path, release, members):
        self.path = path
        self.release = release
        self.members = members

    def major(self):
        return self.release.split(".")[0]


def render(release, members=MEMBERS):
    """The text of a placeholder library for a release."""
    lines = [MAGIC,
             "# Placeholder for the OpenEdge procedure library of this release, built by",
             "# internal/worker/abl/build-libraries.sh where OpenEdge is installed. Only the",
             "# OpenEdge stand-in (tools/oe-standin) runs it.",
             "release: %s" % release]
    lines += ["member: %s" % m for m in members]
    return "\n".join(lines) + "\n"


def parse(path, data):
    """Reads a placeholder library; refuses anything else as a real client refuses a bad library."""
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        text = ""
    lines = text.split("\n")
    if not lines or lines[0].rstrip("\r") != MAGIC:
        raise ClientRefusal("%s is not a valid procedure library." % path, 1896)
    release = ""
    members = []
    for line in lines[1:]:
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        key, _, value = line.partition(":")
        value = value.strip()
        if key == "release":
            release = value
        elif key == "member":
            members.append(value)
    if not re.fullmatch(r"\d+\.\d+", release):
        raise ClientRefusal("%s is not a valid procedure library." % path, 1896)
    return Library(path, release, members)


def open_member(procedure, client_release):
    """Resolves "-p lib<<member>>": returns (Library, member) or raises ClientRefusal."""
    m = re.fullmatch(r"(.+)<<(.+)>>", procedure)
    if not m:
        raise ClientRefusal('"%s" was not found.' % procedure, 293)
    path, member = m.group(1), m.group(2)
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError as e:
        raise ClientRefusal("Cannot find or open file %s, errno = %d." % (path, e.errno or 2), 98)
    lib = parse(path, data)
    if lib.major() != client_release.split(".")[0]:
        raise ClientRefusal(
            "R-code in procedure library %s was compiled by an incompatible version of OpenEdge "
            "(release %s; this client is release %s)." % (path, lib.release, client_release), 2888)
    if member not in lib.members:
        raise ClientRefusal('"%s" was not found.' % procedure, 293)
    return lib, member
