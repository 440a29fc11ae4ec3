"""One client session: installation, code pages, PROPATH, databases and output."""

import json
import os
import re
import sys
import time

from . import codepage
from .errors import ClientRefusal, format_message


def read_release(dlc):
    """The release of the installation's version file ("12.8.3"), or ClientRefusal."""
    try:
        with open(os.path.join(dlc, "version"), "r", encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError:
        raise ClientRefusal("The DLC environment variable does not name an OpenEdge installation "
                            "(no version file in %s)." % dlc, 6430)
    m = re.search(r"Release\s+(\d+\.\d+(?:\.\d+)*)", text)
    if not m:
        raise ClientRefusal("The version file of %s names no OpenEdge release." % dlc, 6430)
    return m.group(1)


class Session:
    def __init__(self, dlc, cl, faults, library=None, member=""):
        from .database import Registry

        self.dlc = dlc
        self.cl = cl
        self.faults = faults
        self.library = library
        self.member = member
        self.release = read_release(dlc)
        self.cpinternal = codepage.canonical(cl.cpinternal or "ISO8859-1")
        self.cpstream = codepage.canonical(cl.cpstream or self.cpinternal)
        self.codec = codepage.codec(self.cpinternal)
        self.stream_codec = codepage.codec(self.cpstream)
        self.temp_dir = os.path.abspath(cl.temp_dir or os.getcwd())
        self.propath = default_propath(dlc)
        # What the worker programs work out once at start: the startup entries in the installation.
        self.installation_entries = [e for e in self.propath if _inside(e, dlc)]
        self.databases = Registry(self)
        self.output = sys.stdout
        self.started = time.time()

    def short_release(self):
        return ".".join(self.release.split(".")[:2])

    def has_stop_objects(self):
        """Whether the worker library was compiled with a release that catches STOP as an object."""
        release = self.library.release if self.library else self.short_release()
        major, minor = (int(x) for x in release.split(".")[:2])
        return (major, minor) >= (12, 2)

    def set_propath(self, text):
        entries = [e for e in text.split(",")]
        self.propath = [os.path.abspath(e) if e else os.getcwd() for e in entries]

    def set_request_propath(self, text):
        """PROPATH as the worker programs set it for a request: the request's entries, then the
        installation's entries of the startup PROPATH (ABLUnit, OpenEdge.Core, prodict...)."""
        self.set_propath(text)
        self.propath += [e for e in self.installation_entries if e not in self.propath]

    def read_request(self):
        """The request file a one-shot program (vexo_run.r, vexo_tests.r) is given in -param, read,
        its databases connected and its PROPATH set; None, after the message, when the file cannot
        be read."""
        try:
            with open(self.cl.param, "r", encoding="utf-8") as f:
                request = json.load(f)
        except (OSError, ValueError) as e:
            self.message("Could not read the request %s: %s." % (self.cl.param, e), 293)
            return None
        for entry in request.get("databases") or []:
            if isinstance(entry, dict):
                self.databases.connect_entry(entry, allow_unreachable=False)
        if "propath" in request:
            self.set_request_propath(str(request.get("propath") or ""))
        return request

    def write_answer(self, answer):
        """Writes a one-shot program's answer file beside its request, with the databases' states,
        unless a fault leaves the file out."""
        if self.faults.get("noAnswerFile"):
            return
        with open(self.cl.param + ".out", "w", encoding="utf-8") as f:
            json.dump(dict(answer, databases=self.databases.status()), f)

    def propath_text(self):
        return ",".join(self.propath)

    def search(self, name):
        """SEARCH: the full path of a file on PROPATH, or None. An absolute name is taken as it is."""
        if not name:
            return None
        if os.path.isabs(name):
            return name if os.path.isfile(name) else None
        for entry in self.propath:
            if entry.lower().endswith(".pl") and os.path.isfile(entry):
                continue
            candidate = os.path.join(entry, name)
            if os.path.isfile(candidate):
                return candidate
        return None

    def find_program(self, name):
        """Where RUN (or a class reference) finds a program on PROPATH: a source or r-code file, or
        "library<<member>>" for r-code in a procedure library of PROPATH; None when it is nowhere.
        Each entry is tried for the r-code first, then the source."""
        if not name:
            return None
        base, ext = os.path.splitext(name.replace("\\", "/"))
        rcode = base + ".r"
        names = [rcode, name] if ext.lower() in (".p", ".w", ".cls", ".r") else [name]
        if os.path.isabs(name):
            return next((n for n in names if os.path.isfile(n)), None)
        for entry in self.propath:
            if entry.lower().endswith(".pl"):
                members = _library_members(entry)
                if rcode in members:
                    return "%s<<%s>>" % (entry, rcode)
                continue
            for n in names:
                candidate = os.path.join(entry, n)
                if os.path.isfile(candidate):
                    return candidate
        return None

    def write(self, text):
        """Writes to the session's current output (the terminal of a batch client: standard output)."""
        self.output.write(text)
        self.output.flush()

    def message(self, text, number=None):
        self.write((format_message(text, number) if number is not None else text) + "\n")

    def crash(self, stack=()):
        """Dies the way a client does on a memory violation: a protrace file, two messages, no cleanup."""
        pid = os.getpid()
        lines = ["PROGRESS stack trace as of %s" % time.strftime("%a %b %d %H:%M:%S %Y"), "",
                 "Progress OpenEdge Release %s on Linux (stand-in)" % self.release, "",
                 "Startup parameters:", " ".join(_masked(self.cl.words)), "",
                 "** ABL Stack Trace **", ""]
        lines += ["--> %s" % s if i == 0 else "    %s" % s for i, s in enumerate(stack)]
        lines += ["", "** Persistent procedures/Classes **", ""]
        try:
            with open(os.path.join(os.getcwd(), "protrace.%d" % pid), "w", encoding="utf-8") as f:
                f.write("\n".join(lines) + "\n")
        except OSError:
            pass
        sys.stdout.write("\nSYSTEM ERROR: Memory violation. (49)\n")
        sys.stdout.write("** Save file named core for analysis by Progress Software Corporation. (439)\n")
        sys.stdout.flush()
        sys.stderr.flush()
        os._exit(134)


INSTALLATION_LIBRARIES = ("ablunit.pl", "adecomm.pl", "OpenEdge.Core.pl", "prodict.pl")


def default_propath(dlc):
    """The PROPATH a client starts with when none is set: the working folder, the installation's
    tty folder, the procedure libraries in it, the installation folder and its bin folder."""
    tty = os.path.join(dlc, "tty")
    try:
        libraries = sorted(f for f in os.listdir(tty) if f.lower().endswith(".pl"))
    except OSError:
        libraries = []
    return [os.getcwd(), tty] + [os.path.join(tty, f) for f in libraries] + [dlc, os.path.join(dlc, "bin")]


def _inside(path, folder):
    path, folder = os.path.abspath(path), os.path.abspath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def _library_members(path):
    """The members of a stand-in procedure library on PROPATH (none when it is not one)."""
    from .library import parse
    try:
        with open(path, "rb") as f:
            return parse(path, f.read()).members
    except (OSError, ClientRefusal):
        return []


def _masked(words):
    """The words with every -P value hidden: a password is never written to a file."""
    return ["********" if i > 0 and words[i - 1] == "-P" else w for i, w in enumerate(words)]
