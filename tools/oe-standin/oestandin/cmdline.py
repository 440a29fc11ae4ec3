"""The batch client's command line: parameters, parameter files and the refusals of a real client."""

import os

from .errors import ClientRefusal

# Parameters that take no value. Every other parameter takes the word after it.
FLAGS = {
    "-b", "-q", "-rx", "-rr", "-RO", "-1", "-i", "-r", "-debugalert", "-errorstack",
    "-noinactiveidx", "-rereadnolock", "-checkdbe", "-yr4def", "-nosavepoint", "-tty",
    "-nogc", "-tmpbsize0", "-noincrwarn", "-useOldIndexTree", "-Bp0",
}

# Parameters that belong to the database named by the last -db before them.
CONNECT_PARAMETERS = {"-H", "-S", "-ld", "-U", "-P", "-N", "-1", "-RO", "-ct", "-trig", "-Mf",
                      "-cache", "-dt", "-ssl", "-nosessionreuse", "-nohostverify"}


def split_words(text, comments=False):
    """Splits a parameter text into words, with single and double quotes grouping words; with
    `comments`, "#" outside quotes ends the text."""
    words, word, quote, has = [], [], None, False
    for ch in text:
        if quote:
            if ch == quote:
                quote = None
            else:
                word.append(ch)
            continue
        if comments and ch == "#":
            break
        if ch in "\"'":
            quote, has = ch, True
        elif ch in " \t\r\n":
            if word or has:
                words.append("".join(word))
            word, has = [], False
        else:
            word.append(ch)
    if word or has:
        words.append("".join(word))
    return [w for w in words if w != ""]


def read_pf(path):
    """The words of a parameter file: one or more on a line, quoted values, and "#" outside
    quotes starting a comment up to the line end."""
    try:
        with open(path, "r", encoding="utf-8", errors="replace") as f:
            text = f.read()
    except OSError as e:
        raise ClientRefusal("Cannot find or open file %s, errno = %d." % (path, e.errno or 2), 98)
    words = []
    for line in text.split("\n"):
        words += split_words(line, comments=True)
    return words


class CommandLine:
    """What the client was started with, after parameter files are read."""

    def __init__(self):
        self.batch = False
        self.temp_dir = ""
        self.cpinternal = ""
        self.cpstream = ""
        self.cpcase = ""
        self.cpcoll = ""
        self.procedure = ""
        self.param = ""
        self.date_format = "mdy"
        self.databases = []  # each a list of words: ["-db", name, "-H", host, ...]
        self.other = []      # every other parameter, with its value
        self.words = []      # every word, in order (startup.pf first)

    def value(self, name):
        """The last value given to a parameter, or ""."""
        found = ""
        for i, word in enumerate(self.other):
            if word == name and i + 1 < len(self.other):
                found = self.other[i + 1]
        return found


def parse(argv, dlc, depth=0):
    """Parses the client's arguments after those of the installation's startup.pf."""
    cl = CommandLine()
    words = []
    pf = os.path.join(dlc, "startup.pf")
    if depth == 0 and os.path.isfile(pf):
        words += read_pf(pf)
    words += list(argv)
    _walk(cl, words, depth)
    return cl


def _walk(cl, words, depth):
    i = 0
    while i < len(words):
        word = words[i]
        cl.words.append(word)
        if not word.startswith("-") or word == "-":
            # A bare word is a database to connect, as with -db.
            cl.databases.append(["-db", word])
            i += 1
            continue
        if word in FLAGS:
            if word == "-b":
                cl.batch = True
            elif word in CONNECT_PARAMETERS and cl.databases:
                cl.databases[-1].append(word)
            else:
                cl.other.append(word)
            i += 1
            continue
        if i + 1 >= len(words):
            raise ClientRefusal("Parameter %s requires an argument." % word, 301)
        value = words[i + 1]
        cl.words.append(value)
        i += 2
        if word == "-pf":
            if depth > 8:
                raise ClientRefusal("Parameter files nest too deeply at %s." % value, 301)
            _walk(cl, read_pf(value), depth + 1)
        elif word == "-T":
            cl.temp_dir = value
        elif word == "-cpinternal":
            cl.cpinternal = value
        elif word == "-cpstream":
            cl.cpstream = value
        elif word == "-cpcase":
            cl.cpcase = value
        elif word == "-cpcoll":
            cl.cpcoll = value
        elif word == "-p":
            cl.procedure = value
        elif word == "-param":
            cl.param = value
        elif word == "-d":
            cl.date_format = value.lower()
        elif word == "-db":
            cl.databases.append(["-db", value])
        elif word in CONNECT_PARAMETERS and cl.databases:
            cl.databases[-1] += [word, value]
        else:
            cl.other += [word, value]
