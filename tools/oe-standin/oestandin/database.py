"""Fixture databases: a folder holding a .df schema, optional hidden tables and rows as JSON lines.

    <folder>/schema.df      the schema (any name ending in .df other than hidden.df also serves)
    <folder>/hidden.df      optional: the hidden tables, dumped apart as OpenEdge dumps them
    <folder>/<Table>.jsonl  optional: the table's rows, one JSON object a line, keys the field names
    <folder>/standin.json   optional: {"users": {"user": "password"}, "dumpError": "text",
                            "dumpStop": "text"}
"""

import bisect
import json
import os
import re
import socket

from .cmdline import split_words
from .errors import format_message

TRAILER = re.compile(r"(?m)^\.\r?\nPSC\r?\n((?:.*\r?\n)*?)\.\r?\n\d+\s*$")


# --- .df reading -------------------------------------------------------------------------------

class Field:
    def __init__(self, name, data_type):
        self.name = name
        self.data_type = data_type
        self.extent = 0
        self.case_sensitive = False


class Index:
    def __init__(self, name):
        self.name = name
        self.unique = False
        self.primary = False
        self.word = False
        self.inactive = False
        self.fields = []  # (name, descending)


class Table:
    def __init__(self, name):
        self.name = name
        self.fields = []
        self.indexes = []
        self.triggers = {}
        self.hidden = False
        self.can_dump = None  # None: the default permission "*"
        # False when the stand-in knows only some of the table's fields: another name is no error.
        self.fields_known = True

    def field(self, name):
        low = name.lower()
        for f in self.fields:
            if f.name.lower() == low:
                return f
        return None

    def primary_index(self):
        for i in self.indexes:
            if i.primary and not i.inactive:
                return i
        for i in self.indexes:
            if not i.inactive:
                return i
        return None


def _df_lines(text):
    """Lines of .df text as (begins_blank, [(token, quoted)])."""
    lines, tokens, tok, quoted, in_quote = [], [], [], False, False
    begins_blank, at_start, has_tok = False, True, False
    i, n = 0, len(text)
    while i < n:
        ch = text[i]
        if in_quote:
            if ch == '"':
                if i + 1 < n and text[i + 1] == '"':
                    tok.append('"')
                    i += 2
                    continue
                in_quote = False
                tokens.append(("".join(tok), True))
                tok, has_tok = [], False
            elif ch != "\r":
                tok.append(ch)
            i += 1
            continue
        if ch == '"':
            if has_tok:
                tokens.append(("".join(tok), False))
                tok = []
            in_quote, has_tok, at_start = True, False, False
        elif ch == "\n":
            if has_tok:
                tokens.append(("".join(tok), False))
            if tokens:
                lines.append((begins_blank, tokens))
            tokens, tok, has_tok, begins_blank, at_start = [], [], False, False, True
        elif ch in " \t\r":
            if at_start:
                begins_blank, at_start = True, False
            if has_tok:
                tokens.append(("".join(tok), False))
                tok, has_tok = [], False
        else:
            at_start = False
            tok.append(ch)
            has_tok = True
        i += 1
    if has_tok or in_quote:
        tokens.append(("".join(tok), in_quote))
    if tokens:
        lines.append((begins_blank, tokens))
    return lines


def parse_df(text):
    """The tables of a .df text, in the order first named, and a lower-cased index of them."""
    m = TRAILER.search(text)
    body = text[:m.start()] if m else text
    tables, index = [], {}

    def table(name):
        key = name.lower()
        if key not in index:
            index[key] = Table(name)
            tables.append(index[key])
        return index[key]

    statements = []
    for blank, tokens in _df_lines(body):
        if blank and statements:
            statements[-1][1].append(tokens)
        else:
            statements.append((tokens, []))
    for header, props in statements:
        words = [t for t, _ in header]
        up = [w.upper() for w in words]
        if len(up) < 3 or up[0] != "ADD":
            continue
        if up[1] == "TABLE":
            t = table(words[2])
            for p in props:
                key = p[0][0].upper()
                value = p[1][0] if len(p) > 1 else ""
                if key == "HIDDEN":
                    t.hidden = True
                elif key == "CAN-DUMP":
                    t.can_dump = value
                elif key == "TABLE-TRIGGER" and len(p) > 1:
                    proc = ""
                    for k in range(2, len(p) - 1):
                        if p[k][0].upper() == "PROCEDURE":
                            proc = p[k + 1][0]
                    t.triggers[value.upper()] = proc
        elif up[1] == "FIELD" and len(up) >= 7 and up[3] == "OF" and up[5] == "AS":
            f = Field(words[2], words[6].lower())
            for p in props:
                key = p[0][0].upper()
                if key == "EXTENT" and len(p) > 1 and p[1][0].isdigit():
                    f.extent = int(p[1][0])
                elif key == "CASE-SENSITIVE":
                    f.case_sensitive = True
            table(words[4]).fields.append(f)
        elif up[1] == "INDEX" and len(up) >= 5 and up[3] == "ON":
            ix = Index(words[2])
            for p in props:
                key = p[0][0].upper()
                if key == "UNIQUE":
                    ix.unique = True
                elif key == "PRIMARY":
                    ix.primary = True
                elif key == "WORD":
                    ix.word = True
                elif key == "INACTIVE":
                    ix.inactive = True
                elif key == "INDEX-FIELD" and len(p) > 1:
                    ix.fields.append((p[1][0], any(t.upper() == "DESCENDING" for t, _ in p[2:])))
            table(words[4]).indexes.append(ix)
    return tables, index


def dump_text(text, cpstream="UTF-8"):
    """The text as the Data Dictionary dumps it: the statements, then a trailer with the byte count."""
    m = TRAILER.search(text)
    body = (text[:m.start()] if m else text).rstrip("\r\n")
    if not body.strip():
        return ""
    head = body + "\n.\n"
    offset = len(head.encode("utf-8"))
    return head + "PSC\ncpstream=%s\n.\n%010d\n" % (cpstream, offset)


# --- fixture databases -------------------------------------------------------------------------

class Database:
    """One connected fixture database."""

    def __init__(self, logical, folder, user):
        self.logical = logical
        self.folder = folder
        self.user = user
        self.settings = {}
        path = os.path.join(folder, "standin.json")
        if os.path.isfile(path):
            with open(path, "r", encoding="utf-8") as f:
                self.settings = json.load(f)
        self.schema_file = schema_file(folder)
        with open(self.schema_file, "r", encoding="utf-8", errors="replace") as f:
            self.df = f.read()
        self.tables, self.index = parse_df(self.df)
        hidden = os.path.join(folder, "hidden.df")
        self.hidden_df = ""
        if os.path.isfile(hidden):
            with open(hidden, "r", encoding="utf-8", errors="replace") as f:
                self.hidden_df = f.read()
            tables, _ = parse_df(self.hidden_df)
            for t in tables:
                t.hidden = True
                if t.name.lower() not in self.index:
                    self.tables.append(t)
                    self.index[t.name.lower()] = t
        from . import metaschema
        for t in metaschema.tables():
            self.index.setdefault(t.name.lower(), t)
        self._rows = {}
        self._names = sorted(self.index)

    def table(self, name):
        return self.index.get(name.lower())

    def tables_beginning(self, name):
        """The tables whose names begin with name (case aside), as an abbreviated name may name one."""
        low = name.lower()
        at = bisect.bisect_left(self._names, low)
        found = []
        while at < len(self._names) and self._names[at].startswith(low):
            found.append(self.index[self._names[at]])
            at += 1
        return found

    def rows(self, table):
        """The rows of a table, each a dict from lower-cased field name to value."""
        key = table.name.lower()
        if key not in self._rows:
            rows = []
            for entry in sorted(os.listdir(self.folder)):
                if entry.lower() == key + ".jsonl":
                    with open(os.path.join(self.folder, entry), "r", encoding="utf-8") as f:
                        for line in f:
                            if line.strip():
                                rows.append({k.lower(): v for k, v in json.loads(line).items()})
            self._rows[key] = rows
        return self._rows[key]


def schema_file(folder):
    names = sorted(n for n in os.listdir(folder) if n.lower().endswith(".df") and n != "hidden.df")
    if "schema.df" in names:
        return os.path.join(folder, "schema.df")
    if not names:
        raise FileNotFoundError(folder)
    return os.path.join(folder, names[0])


class Known:
    """One database the session was asked to connect (ttDatabase)."""

    def __init__(self, seq, name):
        self.seq = seq
        self.name = name
        self.message = ""
        self.database = None


class Registry:
    """The session's databases: connected ones by logical name, aliases, and the known list."""

    def __init__(self, session):
        self.session = session
        self.connected = {}
        self.aliases = {}
        self.known = []

    def status(self):
        return [{"name": k.name, "connected": bool(k.database and k.database.logical.lower()
                                                   in self.connected),
                 "message": k.message} for k in self.known]

    def _known(self, name):
        for k in self.known:
            if k.name.lower() == name.lower():
                return k
        k = Known(len(self.known) + 1, name)
        self.known.append(k)
        return k

    def connect_entry(self, entry, allow_unreachable=True):
        """Connects one entry {name, connect, aliases, unreachable} and remembers the outcome."""
        name = str(entry.get("name") or "")
        k = self._known(name)
        unreachable = entry.get("unreachable") if allow_unreachable else None
        if unreachable:
            k.message = str(unreachable)
            return
        self.session.faults.delay("connect")
        db, messages = self.connect(str(entry.get("connect") or ""))
        if db is None:
            k.message = " ".join(messages)
            return
        k.database, k.message = db, ""
        for alias in entry.get("aliases") or []:
            self.aliases[str(alias).lower()] = db.logical.lower()

    def connect(self, params):
        """CONNECT: returns (Database, []) or (None, messages)."""
        words = split_words(params)
        opts, i = {}, 0
        while i < len(words):
            w = words[i]
            if w in ("-1", "-RO"):
                i += 1
                continue
            if i + 1 < len(words):
                opts[w] = words[i + 1]
            i += 2
        physical = opts.get("-db", "")
        if not physical:
            return None, [format_message("No database name was given to CONNECT.", 1402)]
        logical = opts.get("-ld") or os.path.basename(physical)
        if logical.lower().endswith(".db"):
            logical = logical[:-3]
        if "-H" in opts or "-S" in opts:
            problem = _reach(opts.get("-H", "localhost"), opts.get("-S", ""), physical)
            if problem:
                return None, problem
        folder = _folder(physical)
        if folder is None:
            return None, [format_message("The database %s does not exist." % physical, 1006),
                          format_message("Could not connect to database %s." % logical, 1425)]
        if logical.lower() in self.connected:
            return self.connected[logical.lower()], []
        try:
            db = Database(logical, folder, opts.get("-U", ""))
        except (OSError, ValueError) as e:
            return None, [format_message("Database %s can't be opened: %s." % (physical, e), 1006)]
        users = db.settings.get("users")
        if users is not None:
            if opts.get("-U", "") not in users or users[opts.get("-U", "")] != opts.get("-P", ""):
                return None, [format_message("Userid/Password is incorrect.", 710)]
        self.connected[logical.lower()] = db
        return db, []

    def find(self, name):
        """The connected database that a name means: a known entry's name, a logical name or an alias."""
        low = name.lower()
        for k in self.known:
            if k.name.lower() == low and k.database and k.database.logical.lower() in self.connected:
                return k.database
        if low in self.aliases:
            low = self.aliases[low]
        return self.connected.get(low)


def _folder(physical):
    path = os.path.abspath(physical)
    for candidate in (path, path[:-3] if path.lower().endswith(".db") else None):
        if candidate and os.path.isdir(candidate):
            try:
                schema_file(candidate)
                return candidate
            except FileNotFoundError:
                return None
    return None


def _reach(host, service, physical):
    try:
        port = int(service)
    except ValueError:
        try:
            port = socket.getservbyname(service, "tcp")
        except OSError:
            return [format_message("Service %s is not in the services file." % service, 1433)]
    try:
        with socket.create_connection((host, port), timeout=5):
            pass
    except OSError as e:
        return [format_message("Could not connect to server for database %s, errno %d."
                               % (physical, e.errno or 0), 1432)]
    return None
