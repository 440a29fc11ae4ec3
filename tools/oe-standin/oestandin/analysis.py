"""What the compiler learns from a compile unit: cross-reference entries, blocks and buffer scopes.

Cross-reference entries follow OpenEdge's habits: every entry of a statement carries the line where
the statement begins; routines are entered on the line of their END (with a STRING of the name in
upper case); string literals, table names of record phrases and the names a DEFINE gives are STRING
entries; record phrases give STRING, ACCESS, SEARCH and SORT-ACCESS entries with the index chosen
by the bracketing rules (brackets.py); "default" index names and dataset names come after the last
statement; NEW, INVOKE and RUN entries are written after all the others.

Blocks: the main procedure (line 0), internal routines, DO, FOR and REPEAT. A block that can hold
a transaction (FOR, REPEAT, DO TRANSACTION, DO with an ON phrase, a routine, the main procedure) is
a transaction when it says TRANSACTION or directly holds a database update or EXCLUSIVE-LOCK read.
Buffers are scoped strongly (DO FOR, REPEAT FOR), weakly (FOR EACH/FIRST/LAST) or by free
references (to the nearest REPEAT, FOR or routine), with OpenEdge's raising of scopes.

Statements this module does not know give no entries; a statement it cannot make sense of is
passed over, never a failure of the compile.
"""

import os
import sys
import traceback

from . import brackets
from .errors import format_message
from .source import Reader, statements, tokens

TYPES = {"char": "character", "character": "character", "int": "integer", "integer": "integer",
         "int64": "int64", "dec": "decimal", "decimal": "decimal", "log": "logical",
         "logical": "logical", "date": "date", "datetime": "datetime", "datetime-tz": "datetime-tz",
         "handle": "handle", "widget-handle": "widget-handle", "longchar": "longchar",
         "memptr": "memptr", "raw": "raw", "rowid": "rowid", "recid": "recid", "void": "void",
         "blob": "blob", "clob": "clob", "com-handle": "com-handle"}
FRAME_STATEMENTS = {"DISPLAY", "DISP", "UPDATE", "SET", "FORM", "ENABLE", "PROMPT-FOR", "INSERT"}
DEFINE_WORDS = {"DEFINE", "DEF", "DEFI", "DEFIN"}
MODIFIERS = {"NEW", "SHARED", "GLOBAL", "PRIVATE", "PROTECTED", "PUBLIC", "STATIC", "PACKAGE-PRIVATE",
             "PACKAGE-PROTECTED", "SERIALIZABLE", "NON-SERIALIZABLE", "ABSTRACT", "OVERRIDE", "FINAL"}
# Words that end a record phrase in the statement that holds it.
PHRASE_END = {"BY", "BREAK", "WHILE", "TRANSACTION", "ON", "WITH", "QUERY-TUNING", "INDEXED-REPOSITION",
              "MAX-ROWS", "SCROLLING"}
# Words that end a WHERE expression inside its record phrase.
WHERE_END = {"NO-LOCK", "SHARE-LOCK", "EXCLUSIVE-LOCK", "USE-INDEX", "NO-ERROR", "NO-WAIT",
             "NO-PREFETCH", "OUTER-JOIN", "TABLE-SCAN", "FIELDS", "EXCEPT", "LEFT", "OF"}
PROGRESS_LANG = {"object", "error", "apperror", "syserror", "soaperror", "class", "enum", "flagsenum",
                 "stop", "stoperror", "stopafter", "userinterrupt", "lockconflict", "parameterlist",
                 "oerequestinfo", "oeversioninfo", "errorseverity"}
ROUTINE_WORDS = {"PROCEDURE", "FUNCTION", "METHOD", "CONSTRUCTOR", "DESTRUCTOR"}
# Names of the session an assignment may set.
ASSIGNABLE = {"PROPATH", "CURRENT-WINDOW", "CURRENT-LANGUAGE", "FRAME-VALUE", "DEFAULT-WINDOW",
              "ACTIVE-WINDOW", "SELF", "RETURN-VALUE"}


class Ref:
    def __init__(self, kind, obj, pos, context="", detail=""):
        self.kind = kind
        self.obj = obj
        self.file_num, self.line = pos
        self.context = context
        self.detail = detail
        self.access = ""
        self.data_member = ""
        self.temp = ""
        self.static = False
        self.abstract = False
        self.string = None      # (max length, justification, translatable)
        self.class_ref = None   # (inherits, implements, final, serializable)
        self.interface_ref = None
        self.params = []        # (order, mode, name, type, dimension)
        self.dataset = None     # (buffer names, number of data relations)


class Node:
    """A block of the block tree: the main procedure, a routine or a DO/FOR/REPEAT block."""

    def __init__(self, parent, file_num, line, kind, label, can_tran, can_scope, listed=True):
        self.parent = parent
        self.file_num = file_num
        self.line = line
        self.kind = kind
        self.label = label
        self.can_tran = can_tran
        self.can_scope = can_scope
        self.listed = listed
        self.tran = False
        self.buffers = []       # the buffers scoped to this block, as the listing names them
        self.frames = []
        self.blocks = []        # for routines: their listed blocks in source order
        self.routine = None     # the routine or main procedure node holding this block


# Kept for readers of the routine list.
Routine = Node
Block = Node


class TempTable:
    """A temp-table (or work-table) definition, with the table interface the index choice reads."""

    def __init__(self, name, owner):
        self.name = name
        self.owner = owner          # the class name when defined in a class, else ""
        self.fields = []
        self.indexes = []
        self.own_index = False
        self.fields_known = True    # False when defined LIKE a table the stand-in does not know

    def field(self, name):
        low = name.lower()
        return next((f for f in self.fields if f.name.lower() == low), None)

    def primary_index(self):
        for i in self.indexes:
            if i.primary:
                return i
        return self.indexes[0] if self.indexes else None

    @property
    def xref_name(self):
        return "%s:%s" % (self.owner, self.name) if self.owner else self.name


class _Field:
    def __init__(self, name, data_type=""):
        self.name = name
        self.data_type = data_type


class _Index:
    def __init__(self, name):
        self.name = name
        self.unique = False
        self.primary = False
        self.word = False
        self.inactive = False
        self.fields = []


class Buf:
    """A buffer as a statement names it: a database table or buffer, or a temp-table or its buffer."""

    def __init__(self, key, name, table, db="", temp=None):
        self.key = key          # identity for record scope
        self.name = name        # the buffer's name (the table's schema name for a default buffer)
        self.table = table      # database Table or TempTable
        self.db = db
        self.temp = temp        # TempTable for temp-table buffers
        self.xref_db = ""       # the alias a buffer was defined through, when it was

    @property
    def listed(self):
        return "%s.%s" % (self.db, self.name) if self.db else self.name

    @property
    def xref_table(self):
        return self.temp.xref_name if self.temp else "%s.%s" % (self.xref_db or self.db, self.table.name)


class Analysis:
    def __init__(self, session, expanded, lineage=()):
        self.session = session
        self.expanded = expanded
        self.lineage = lineage  # the classes whose analysis asked for this one (a superclass's)
        self.private = set()    # lower names defined PRIVATE: not inherited
        # False while names may come from a superclass the stand-in could not read.
        self.members_known = True
        self.refs = []
        self.deferred = []      # NEW, INVOKE and RUN: written after every other entry
        self.messages = []
        self.events = []        # (fragment index, +1 or -1) for the listing's block column
        self.is_class = False
        self.class_name = ""
        self.has_constructor = False
        self.main = Node(None, 1, 0, "Procedure", "", True, True)
        self.main.routine = self.main
        self.routines = []
        self.stack = []         # open colon blocks: Node, or None for blocks the listing leaves out
        self.routine = self.main
        self.temp_tables = {}   # lower name -> TempTable
        self.tt_order = []
        self.datasets = []
        self.usings = []
        self.globals = {"buffers": {}, "vars": {}}
        self.locals = None      # the current routine's own definitions
        self.throws = False
        self.pending_label = ""
        self.scope_refs = []    # (Buf, "strong" | "weak" | "free", node)
        self.first_use = {}     # buffer key -> order of its first reference
        self.recent = []        # buffers referenced in the current routine, latest last
        self.last_pos = (1, 1)
        self.pos = (1, 1)
        self.run()

    # --- entries -----------------------------------------------------------------------------
    def emit(self, kind, obj, context="", detail="", deferred=False):
        r = Ref(kind, obj, self.pos, context, detail)
        (self.deferred if deferred else self.refs).append(r)
        return r

    def string(self, text, translatable=False, justification="NONE", length=None):
        r = self.emit("STRING", text)
        r.string = (len(text) if length is None else length, justification, translatable)
        return r

    def literal(self, tok):
        """A string literal's STRING entry, with the attributes written after it (":U", ":R20")."""
        if tok.text == "":
            return  # OpenEdge enters no empty string
        attr = tok.attr or ""
        just = {"L": "LEFT", "R": "RIGHT", "C": "CENTER", "T": "TRIM"}.get(attr[:1], "NONE")
        digits = "".join(c for c in attr if c.isdigit())
        self.string(tok.text, "U" not in attr, just, int(digits) if digits else None)

    # --- names ---------------------------------------------------------------------------------
    def scopes(self):
        return [d for d in (self.locals, self.globals) if d is not None]

    def var_type(self, name):
        for d in self.scopes():
            if name.lower() in d["vars"]:
                return d["vars"][name.lower()]
        return None

    def define_var(self, name, type_name):
        (self.locals or self.globals)["vars"][name.lower()] = type_name

    def buffer(self, name):
        """The Buf a name means here, or None."""
        low = name.lower()
        for d in self.scopes():
            if low in d["buffers"]:
                return d["buffers"][low]
        if low in self.temp_tables:
            tt = self.temp_tables[low]
            return Buf(("tt", low), tt.name, tt, temp=tt)
        parts = name.split(".")
        registry = self.session.databases
        if len(parts) == 2:
            db = registry.find(parts[0])
            t = db.table(parts[1]) if db else None
            return Buf(("db", db.logical.lower(), t.name.lower()), t.name, t, db.logical) if t else None
        if len(parts) > 2:
            return None
        for db in registry.connected.values():
            t = db.table(name)
            if t is not None:
                return Buf(("db", db.logical.lower(), t.name.lower()), t.name, t, db.logical)
        return None

    def resolve_class(self, name):
        """The full name of a class as written, through the USING statements where it can be found."""
        if "." in name or not name:
            return name
        low = name.lower()
        for u in self.usings:
            if u.lower().endswith("." + low):
                return u
        for u in self.usings:
            if u.endswith(".*"):
                full = u[:-1] + name
                if self._class_exists(full):
                    return full
        if low in PROGRESS_LANG:
            return "Progress.Lang." + name
        return name

    def _class_exists(self, full):
        if self.session.search(full.replace(".", "/") + ".cls"):
            return True
        folder = os.path.join(self.session.dlc, "standin", "classes")
        try:
            return any(f.lower() == full.lower() + ".json" for f in os.listdir(folder))
        except OSError:
            return False

    # --- walking -------------------------------------------------------------------------------
    def run(self):
        toks = tokens(self.expanded.fragments)
        sts = statements(toks)
        # Every name the unit declares anywhere ("x AS type", DEFINE ... x, LIKE): an assignment to
        # any other name that is no field is an error.
        self.declared = {toks[k - 1].text.lower() for k in range(1, len(toks))
                         if toks[k].up() in ("AS", "LIKE") and toks[k - 1].kind == "word"}
        for st in sts:
            words = st.words()
            if words[0] in DEFINE_WORDS:
                k = 1
                while k < len(words) and (words[k] in MODIFIERS or words[k] in (
                        "VARIABLE", "VAR", "PROPERTY", "PARAMETER", "PARAM", "INPUT", "OUTPUT",
                        "INPUT-OUTPUT", "RETURN", "EVENT", "STREAM", "FRAME", "QUERY", "BUTTON")):
                    k += 1
                if k < len(words):
                    self.declared.add(st.tokens[k].text.lower())
        for src_num, line, name, _, frag in self.expanded.includes:
            r = Ref("INCLUDE", name, (src_num, line))
            r.frag = frag
            self.refs.append(r)
        include_refs = list(self.refs)
        self.refs = []
        pending = sorted(include_refs, key=lambda r: r.frag)
        for st in sts:
            while pending and pending[0].frag <= st.first.frag:
                self.refs.append(pending.pop(0))
            self.pos = (st.first.file_num, st.first.line)
            self.last_pos = (st.tokens[-1].file_num, st.tokens[-1].line)
            mark = len(self.refs), len(self.deferred)
            try:
                self.statement(st)
            except Exception as e:  # noqa: BLE001 - a fault of the model, reported, never quiet
                self.model_error(st, e)
                del self.refs[mark[0]:]
                del self.deferred[mark[1]:]
        self.refs += pending
        self.finish()

    def finish(self):
        while self.stack:
            item = self.stack.pop()
            if isinstance(item, Node) and item.kind not in ("Do", "For", "Repeat"):
                self.routine = self.main
        self.pos = self.last_pos
        for tt in self.tt_order:
            if not tt.own_index:
                self.string("default")
        for name in self.datasets:
            self.string(name)
        self.deferred.sort(key=lambda r: (r.file_num, r.line))
        self.refs += self.deferred
        self.deferred = []
        self.compute_scopes()

    def model_error(self, st, error):
        """A statement the model failed on: its entries are left out and the fault is written to
        standard error; under VEXO_STANDIN_STRICT=1 (the stand-in's own tests) it is raised."""
        if os.environ.get("VEXO_STANDIN_STRICT") == "1":
            raise error
        name = self.expanded.files[st.first.file_num - 1].name
        sys.stderr.write("stand-in: model error in %s line %d: %s\n%s" % (
            name, st.first.line, error, "".join(traceback.format_exception(type(error), error,
                                                                          error.__traceback__))))
        sys.stderr.flush()

    def statement(self, st):
        words = st.words()
        first = words[0] or ""
        self.opened = None
        if first.startswith("@"):
            self.emit("ANNOTATION", _annotation(st.tokens))
            return
        if first == "END":
            self.close(st, words)
            return
        if first in ("BLOCK-LEVEL", "ROUTINE-LEVEL"):
            self.throws = True
            self.emit(first, "", "ON ERROR UNDO, THROW")
            return
        if first == "USING" and len(st.tokens) > 1:
            self.usings.append(_joined(st.tokens, 1)[0])
            return
        if first in DEFINE_WORDS:
            self.define(st, words)
            if st.terminator == ":":
                self.stack.append(None)
            return
        if first == "CATCH" and len(st.tokens) > 1:
            self.define_var(st.tokens[1].text, _as_type(words, st.tokens, 2))
        if first in ("CLASS", "INTERFACE") and len(st.tokens) > 1:
            self.class_header(st, words, first)
            if st.terminator == ":":
                self.stack.append(None)
            return
        if first in ROUTINE_WORDS:
            self.routine_header(st, words, first)
            return
        node = self.open(st, words) if st.terminator == ":" else None
        self.opened = node
        self.walk(st, words, 0, len(st.tokens))
        self.statement_refs(st, words)
        accessor = first in ("GET", "SET") and (len(words) == 1 or st.tokens[1].text == "(")
        if first in FRAME_STATEMENTS and not accessor:
            frame = "Unnamed"
            for k, w in enumerate(words[:-1]):
                if w == "FRAME":
                    frame = st.tokens[k + 1].text
            if frame not in self.routine.frames:
                self.routine.frames.append(frame)
        if node is not None and node.kind in ("Do", "Repeat") and "TRANSACTION" in words:
            node.tran = True
        if node is not None and node.kind == "For" and "TRANSACTION" in words:
            node.tran = True

    # --- statement entries after the token walk ------------------------------------------------
    def statement_refs(self, st, words):
        first = words[0]
        toks = st.tokens
        if first == "RUN" and len(toks) > 1 and words[1] != "VALUE":
            name = toks[1].text if toks[1].kind == "string" else _joined(toks, 1)[0]
            self.emit("RUN", name, deferred=True)
        if first in ("PUBLISH", "SUBSCRIBE", "UNSUBSCRIBE"):
            for t in toks[1:]:
                if t.kind == "string":
                    anywhere = first == "SUBSCRIBE" and "ANYWHERE" in words
                    self.emit(first, t.text + (" " if anywhere else ""))
                    break
        if first in ("CREATE", "DELETE") and len(toks) > 1 and toks[1].kind == "word":
            self.create_delete(st, words)
        if first == "BUFFER-COPY" and "TO" in words:
            k = words.index("TO")
            if k + 1 < len(words) and words[k + 1] == "BUFFER":
                k += 1
            if k + 1 < len(toks):
                buf = self.buffer(toks[k + 1].text)
                if buf is not None:
                    self.use(buf, "free")
                    if not buf.temp:
                        self.update()
        if first in ("RELEASE", "AVAILABLE", "AVAIL") and len(toks) > 1:
            buf = self.buffer(toks[1].text)
            if buf is not None:
                self.use(buf, "free")

    def create_delete(self, st, words):
        first, toks = words[0], st.tokens
        if words[1] in ("WIDGET-POOL", "ALIAS", "QUERY", "BUFFER", "OBJECT", "PROCEDURE", "X-DOCUMENT",
                        "X-NODEREF", "SOCKET", "SERVER", "SERVER-SOCKET", "DATASET", "TEMP-TABLE",
                        "SAX-READER", "SAX-WRITER", "SAX-ATTRIBUTES", "CALL", "DATA-SOURCE",
                        "WIDGET", "BROWSE", "BUTTON", "FRAME", "WINDOW", "MENU", "SUB-MENU",
                        "MENU-ITEM", "TEXT", "FILL-IN", "TOGGLE-BOX", "RADIO-SET", "SELECTION-LIST",
                        "EDITOR", "COMBO-BOX", "SLIDER", "IMAGE", "RECTANGLE", "CONTROL-FRAME",
                        "VALUE", "CLIENT-PRINCIPAL", "SOAP-HEADER", "SOAP-HEADER-ENTRYREF",
                        "DIALOG-BOX") or ":" in toks[1].text or "(" in [t.text for t in toks[1:3]]:
            return
        buf = self.buffer(toks[1].text)
        if buf is None:
            if first == "CREATE" and len(toks) == 2:
                self.unknown_table(toks[1])
            return
        self.use(buf, "free")
        if buf.temp:
            return
        self.emit(first, buf.xref_table)
        self.update()

    # --- DEFINE ----------------------------------------------------------------------------------
    def define(self, st, words):
        toks = st.tokens
        k = 1
        while k < len(words) and words[k] in MODIFIERS:
            k += 1
        if k >= len(words):
            return
        what = words[k]
        name_at = k + 1
        if "PRIVATE" in words[1:k] and name_at < len(toks):
            self.private.add(toks[name_at].text.lower())
        shared_new = "NEW" in words[:k] and "SHARED" in words[:k]
        if what in ("TEMP-TABLE", "WORK-TABLE", "WORKFILE") and name_at < len(toks):
            self.define_temp_table(st, words, name_at, shared_new)
        elif what == "BUFFER" and name_at < len(toks):
            self.define_buffer(st, words, name_at)
        elif what in ("VARIABLE", "VAR", "VARI", "VARIA", "VARIAB", "VARIABL", "PROPERTY") and name_at < len(toks):
            self.string(toks[name_at].text)
            self.define_var(toks[name_at].text, _as_type(words, toks, name_at + 1))
            self.walk(st, words, name_at + 1, len(toks), fields=False)
        elif what in ("INPUT", "OUTPUT", "INPUT-OUTPUT", "RETURN") and name_at < len(toks) and \
                words[name_at] in ("PARAMETER", "PARAM"):
            if name_at + 1 < len(toks):
                if words[name_at + 1] in ("TABLE", "TABLE-HANDLE", "DATASET", "DATASET-HANDLE", "BUFFER"):
                    return
                name = toks[name_at + 1].text
                self.string(name)
                type_name = _as_type(words, toks, name_at + 2)
                self.define_var(name, type_name)
                if self.routine is not self.main:
                    self.routine.params.append(_param(len(self.routine.params) + 1, what, name, words,
                                                      toks, name_at + 2))
                self.walk(st, words, name_at + 2, len(toks), fields=False)
        elif what == "PARAMETER" and name_at < len(toks):
            if words[name_at] == "BUFFER" and name_at + 1 < len(toks):
                self.define_buffer(st, words, name_at + 1)
        elif what == "DATASET" and name_at < len(toks):
            self.define_dataset(st, words, name_at)
        else:
            self.walk(st, words, name_at, len(toks), fields=False)

    def define_temp_table(self, st, words, at, shared_new):
        toks = st.tokens
        tt = TempTable(toks[at].text, self.class_name if self.is_class else "")
        self.string(tt.name)
        k = at + 1
        like = None
        while k < len(toks):
            w = words[k]
            if w == "LIKE" and k + 1 < len(toks) and like is None and not tt.fields:
                like = self.buffer(toks[k + 1].text)
                tt.fields_known = like is not None
                k += 2
                continue
            if w == "FIELD" and k + 1 < len(toks):
                f = _Field(toks[k + 1].text, _as_type(words, toks, k + 2) or "")
                tt.fields.append(f)
                self.string(f.name)
                k += 2
                continue
            if w == "INDEX" and k + 1 < len(toks):
                ix = _Index(toks[k + 1].text)
                tt.own_index = True
                k += 2
                while k < len(toks) and words[k] not in ("INDEX", "FIELD"):
                    if words[k] == "IS":
                        pass
                    elif words[k] == "PRIMARY":
                        ix.primary = True
                    elif words[k] == "UNIQUE":
                        ix.unique = True
                    elif words[k] == "WORD-INDEX":
                        ix.word = True
                    elif words[k] in ("ASCENDING", "DESCENDING", "ASC", "DESC"):
                        pass
                    elif toks[k].kind == "word":
                        ix.fields.append((toks[k].text, False))
                    k += 1
                tt.indexes.append(ix)
                continue
            if toks[k].kind == "string":
                self.literal(toks[k])
            k += 1
        before = None
        if "BEFORE-TABLE" in words[at:]:
            j = words.index("BEFORE-TABLE", at) + 1
            before = toks[j].text if j < len(toks) and toks[j].kind == "word" else None
        if like is not None:
            base = like.table
            tt.fields = [_Field(f.name, f.data_type) for f in base.fields] + tt.fields
            if not tt.indexes and base.indexes:
                tt.indexes = list(base.indexes)
                tt.own_index = True
        self.temp_tables[tt.name.lower()] = tt
        self.tt_order.append(tt)
        if before:
            # The before-table is a temp-table of the same fields and indexes.
            image = TempTable(before, tt.owner)
            image.fields, image.indexes, image.own_index = tt.fields, tt.indexes, tt.own_index
            self.temp_tables[before.lower()] = image
        if shared_new:
            self.emit("NEW-SHR-TEMPTABLE", tt.name)
            self.use(Buf(("tt", tt.name.lower()), tt.name, tt, temp=tt), "free", self.main)

    def define_buffer(self, st, words, at):
        toks = st.tokens
        if at + 2 >= len(toks) or words[at + 1] != "FOR":
            return
        name = toks[at].text
        k = at + 2
        if words[k] == "TEMP-TABLE" and k + 1 < len(toks):
            k += 1
        target = toks[k]
        self.string(name)
        # The bare table name, even when written db.Table or alias.Table.
        self.string(target.text.split(".")[-1])
        found = self.buffer(target.text)
        if found is None:
            self.unknown_table(target)
            return
        if not found.temp:
            self.emit("REFERENCE", found.xref_table)
        buf = self.bind_buffer(name, found)
        qualifier = target.text.split(".")[0].lower() if target.text.count(".") == 1 else ""
        if not found.temp and qualifier in self.session.databases.aliases:
            # Defined through an alias: its ACCESS and SEARCH entries name the alias.
            buf.xref_db = target.text.split(".")[0]
        if "NEW" in words[:at] and "SHARED" in words[:at]:
            self.use(buf, "free", self.main)

    def bind_buffer(self, name, found):
        """A buffer of this name for the table that found names, known from here on in the current
        routine (or the whole unit when defined outside routines)."""
        owner = self.routine if self.locals is not None else self.main
        if found.temp:
            buf = Buf(("tt-buffer", id(owner), name.lower()), name, found.table, temp=found.temp)
        elif name.lower() == found.table.name.lower() and owner is self.main:
            # A buffer named as its table is listed as the table's own buffer.
            buf = Buf(("db",) + found.key[1:], found.table.name, found.table, found.db)
        else:
            buf = Buf(("db-buffer", id(owner), name.lower()), name, found.table, found.db)
        (self.locals or self.globals)["buffers"][name.lower()] = buf
        return buf

    def define_dataset(self, st, words, at):
        toks = st.tokens
        name = toks[at].text
        buffers, links = [], 0
        if "FOR" in words[at:]:
            k = words.index("FOR", at) + 1
            while k < len(toks):
                if toks[k].kind == "word" and words[k] not in ("DATA-RELATION", "RELATION-FIELDS"):
                    buffers.append(toks[k].text)
                    if k + 1 < len(toks) and toks[k + 1].text == ",":
                        k += 2
                        continue
                break
        links = words.count("DATA-RELATION")
        r = self.emit("DATASET", name)
        r.dataset = (buffers, links)
        self.datasets.append(name)

    def unknown_table(self, tok):
        name = self.expanded.files[tok.file_num - 1].name
        self.messages.append((1, 725, name, tok.line, tok.col,
                              format_message("Unknown or ambiguous table %s." % tok.text, 725)))

    # --- classes and routines ------------------------------------------------------------------
    def class_header(self, st, words, first):
        r = self.emit(first, st.tokens[1].text)
        inherits, implements, k = [], [], 2
        stop = {"INHERITS", "IMPLEMENTS", "FINAL", "ABSTRACT", "SERIALIZABLE", "USE-WIDGET-POOL"}
        while k < len(words):
            if words[k] in ("INHERITS", "IMPLEMENTS"):
                target = inherits if words[k] == "INHERITS" else implements
                k += 1
                while k < len(st.tokens) and (st.tokens[k].kind == "word" or st.tokens[k].text == ","):
                    if st.tokens[k].kind == "word" and words[k] not in stop:
                        target.append(self.resolve_class(st.tokens[k].text))
                    elif st.tokens[k].text != ",":
                        break
                    k += 1
                continue
            k += 1
        if first == "CLASS":
            self.is_class = True
            self.class_name = st.tokens[1].text
            self.main.kind = "Class"
            r.class_ref = (inherits, implements, "FINAL" in words, "SERIALIZABLE" in words)
            r.abstract = "ABSTRACT" in words
            self.string(self.class_name)
            if inherits:
                self.inherit(inherits[0])
        else:
            r.interface_ref = inherits

    def inherit(self, name):
        """Makes the temp-tables, buffers and variables a class inherits known: those its superclass
        (read from its source on PROPATH) does not define PRIVATE."""
        if name.lower() == "progress.lang.object":
            return
        path = self.session.search(name.replace(".", "/") + ".cls")
        if path is None or name.lower() in self.lineage or len(self.lineage) > 20:
            self.members_known = False
            return
        try:
            expanded = Reader(self.session).read(name.replace(".", "/") + ".cls", path)
        except OSError:
            self.members_known = False
            return
        sup = Analysis(self.session, expanded, self.lineage + (self.class_name.lower(), name.lower()))
        self.members_known = sup.members_known
        for key, tt in sup.temp_tables.items():
            if key not in sup.private:
                self.temp_tables.setdefault(key, tt)
        for kind in ("buffers", "vars"):
            for key, value in sup.globals[kind].items():
                if key not in sup.private:
                    self.globals[kind].setdefault(key, value)

    def routine_header(self, st, words, first):
        toks = st.tokens
        texts = [t.text for t in toks]
        if first == "FUNCTION" and ("FORWARD" in words or ("IN" in words and st.terminator != ":")):
            return
        if first in ("METHOD", "CONSTRUCTOR", "DESTRUCTOR"):
            paren = texts.index("(") if "(" in texts else len(toks)
            name = toks[paren - 1].text if paren >= 2 else (toks[1].text if len(toks) > 1 else "")
        else:
            paren = texts.index("(") if "(" in texts else len(toks)
            name = toks[1].text if len(toks) > 1 else ""
        kind = {"PROCEDURE": "PRIVATE-PROCEDURE" if "PRIVATE" in words else "PROCEDURE"}.get(first, first)
        ref = Ref(kind, name, self.pos)
        if first == "FUNCTION" and "RETURNS" in words and words.index("RETURNS") + 1 < len(toks):
            ref.detail = _type_name(toks[words.index("RETURNS") + 1].text)
        if first == "METHOD" and paren >= 3:
            ref.detail = _type_name(toks[paren - 2].text)
        if first in ("METHOD", "CONSTRUCTOR", "DESTRUCTOR"):
            ref.access = next((w for w in words[1:paren] if w in ("PUBLIC", "PRIVATE", "PROTECTED",
                                                                   "PACKAGE-PRIVATE", "PACKAGE-PROTECTED")),
                              "PUBLIC")
            ref.static = "STATIC" in words[1:paren]
            ref.abstract = "ABSTRACT" in words[1:paren]
        if first == "CONSTRUCTOR":
            self.has_constructor = True
        ref.params = _parameters(toks) if paren < len(toks) else []
        local = {"buffers": {}, "vars": {}}
        for order, mode, pname, ptype, _ in ref.params:
            self.string(pname)
        for pname, ptype in _param_types(toks):
            local["vars"][pname.lower()] = ptype
        if st.terminator != ":":
            # Abstract and interface methods have no body: entered where they stand.
            if first == "METHOD":
                self.refs.append(ref)
                self.string(name.upper())
            return
        label = "%s %s" % (first.capitalize(), name)
        node = Node(self.main, self.pos[0], self.pos[1], first.capitalize(), label.strip(), True, True)
        node.routine = node
        node.entry = ref
        node.params = []
        node.saved = (self.locals, self.recent)
        self.routines.append(node)
        self.routine = node
        self.locals = local
        self.recent = []
        self.stack.append(node)
        for pname, table in _buffer_params(toks):
            found = self.buffer(table)
            if found is None:
                self.unknown_table(next(t for t in toks if t.text == table))
            else:
                self.bind_buffer(pname, found)

    # --- blocks ----------------------------------------------------------------------------------
    def open(self, st, words):
        first = words[0]
        if len(words) == 1 and first not in ("DO", "REPEAT", "FINALLY", "ELSE", "OTHERWISE"):
            self.pending_label = st.first.text
            return None
        label, self.pending_label = self.pending_label, ""
        kind = None
        if first in ("DO", "FOR", "REPEAT"):
            kind = first
        else:
            for k, w in enumerate(words[:-1]):
                if w in ("THEN", "ELSE", "OTHERWISE") and words[k + 1] in ("DO", "FOR", "REPEAT"):
                    kind = words[k + 1]
                    break
            if first == "ELSE" and len(words) > 1 and words[1] in ("DO", "FOR", "REPEAT"):
                kind = words[1]
        if kind is None:
            self.stack.append(None)
            return None
        at = words.index(kind)
        rest = words[at + 1:]
        if kind == "DO":
            can_tran = "TRANSACTION" in rest or "ON" in rest
            can_scope = False
        else:
            can_tran = can_scope = True
        node = Node(self.top(), st.first.file_num, st.first.line, kind.capitalize(), label, can_tran, can_scope)
        node.routine = self.routine
        self.routine.blocks.append(node)
        self.events.append((st.tokens[-1].frag, 1))
        self.stack.append(node)
        if kind in ("DO", "REPEAT") and len(rest) > 1 and rest[0] == "FOR":
            k = at + 2
            toks = st.tokens
            while k < len(toks) and toks[k].kind == "word":
                buf = self.buffer(toks[k].text)
                if buf is None:
                    break
                self.use(buf, "strong", node)
                if k + 1 < len(toks) and toks[k + 1].text == ",":
                    k += 2
                    continue
                break
        return node

    def depth_at(self, frag_end):
        """The block column of a listing row that ends with fragment frag_end."""
        return sum(delta for frag, delta in self.events if frag < frag_end)

    def top(self):
        for item in reversed(self.stack):
            if isinstance(item, Node):
                return item
        return self.main

    def close(self, st, words):
        if not self.stack:
            if len(words) > 1 and words[1] == "CLASS":
                self.end_class()
            return
        item = self.stack.pop()
        if item is None:
            if len(words) > 1 and words[1] == "CLASS":
                self.end_class()
            return
        if item.kind in ("Do", "For", "Repeat"):
            self.events.append((st.first.frag, -1))
            return
        # A routine ends: its entry and the STRING of its name stand on this line.
        self.refs.append(_moved(item.entry, self.pos, item.params))
        self.string(item.entry.obj.upper())
        self.locals, self.recent = item.saved
        self.routine = self.main

    def end_class(self):
        if self.is_class and not self.has_constructor:
            short = self.class_name.split(".")[-1]
            r = self.emit("CONSTRUCTOR", short)
            r.access = "PUBLIC"
            self.string(short.upper())

    # --- record use, transactions ----------------------------------------------------------------
    def use(self, buf, how, node=None):
        if buf.key not in self.first_use:
            self.first_use[buf.key] = len(self.first_use)
        self.scope_refs.append((buf, how, node or self.top()))
        if buf in self.recent:
            self.recent.remove(buf)
        self.recent = [b for b in self.recent if b.key != buf.key] + [buf]

    def update(self):
        """A database update or EXCLUSIVE-LOCK read: the nearest block that can hold a transaction."""
        node = self.top()
        while node is not None and not node.can_tran:
            node = node.parent
        (node or self.main).tran = True

    # --- the token walk --------------------------------------------------------------------------
    def walk(self, st, words, start, end, fields=True):
        """Entries of the tokens start..end in order: strings, record phrases, field references,
        CAST, NEW and INVOKE."""
        toks = st.tokens
        first = words[0]
        phrases = self.phrase_starts(st, words) if fields else {}
        targets = _assignment_targets(words, toks) if fields else set()
        k = start
        while k < end:
            t = toks[k]
            if k in phrases:
                k = self.statement_phrases(st, words, k, end, phrases[k])
                continue
            if t.kind == "string":
                self.literal(t)
                k += 1
                continue
            if t.kind != "word":
                k += 1
                continue
            w = words[k]
            nxt = toks[k + 1].text if k + 1 < end else ""
            if w == "CAN-FIND" and nxt == "(":
                k = self.can_find(st, words, k + 2)
                continue
            if w == "CAST" and nxt == "(":
                close = _close_paren(toks, k + 1)
                comma = _last_top_comma(toks, k + 2, close)
                if comma is not None and comma + 1 < close:
                    self.walk(st, words, k + 2, comma, fields)
                    type_tok = toks[comma + 1]
                    name = self.resolve_class(type_tok.text)
                    self.emit("CAST", name, name)
                    k = close + 1
                    continue
            if w in ("RECID", "ROWID") and nxt == "(" and k + 3 < len(toks) and toks[k + 3].text == ")":
                buf = self.buffer(toks[k + 2].text)
                if buf is not None:
                    self.whole_buffer(buf)
                    k += 4
                    continue
            if first == "BUFFER-COPY" and k == (2 if len(words) > 2 and words[1] == "BUFFER" else 1):
                buf = self.buffer(t.text)
                if buf is not None:
                    self.whole_buffer(buf)
                    k += 1
                    continue
            if w == "NEW" and k + 2 < len(toks) and toks[k + 1].kind == "word" and toks[k + 2].text == "(":
                self.emit("NEW", self.resolve_class(toks[k + 1].text), deferred=True)
                k += 2
                continue
            if ":" in t.text and nxt == "(":
                self.invoke(t.text)
                k += 1
                continue
            if fields:
                self.field_ref(st, words, k, k in targets)
            k += 1

    def whole_buffer(self, buf):
        """A buffer used as a whole: a REFERENCE entry per use."""
        self.emit("REFERENCE", buf.xref_table)
        self.use(buf, "free")

    def invoke(self, text):
        parts = text.split(":")
        if len(parts) != 2 or not parts[1]:
            return
        type_name = self.var_type(parts[0])
        if type_name and type_name.lower() not in TYPES:
            self.emit("INVOKE", "%s:%s" % (self.resolve_class(type_name), parts[1]), deferred=True)

    def field_ref(self, st, words, k, target):
        toks = st.tokens
        t = toks[k]
        if ":" in t.text or (k + 1 < len(toks) and toks[k + 1].text == "("):
            return
        if k > 0 and words[k - 1] in ("FRAME", "STREAM", "BUFFER", "TEMP-TABLE", "QUERY", "DATASET", "AS",
                                      "LIKE", "FORMAT", "LABEL", "NEW", "RUN", "PROCEDURE", "FUNCTION",
                                      "WIDGET-POOL", "BROWSE", "MENU", "WINDOW", "TABLE", "ALIAS",
                                      "TO", "IN", "OF", "FOR", "VALUE"):
            if not (k > 0 and words[k - 1] == "TO" and "." in t.text):
                return
        found = self.field_of(t.text, k == 0 and not target, tok=t)
        if found is None:
            if target and self.undefined(t.text):
                self.compile_error(t, "Unknown Field or Variable name - %s." % t.text, 201)
            return
        buf, field = found
        self.field_entry(buf, field, target)
        self.use(buf, "free")

    def field_of(self, text, statement_word=False, prefer=None, tok=None):
        """(Buf, field) for a field reference, or None. An unqualified name is a field of the
        buffer preferred (the record phrase's own), else of a buffer the routine used last. With
        tok, a field its buffer's table lacks is the compile error OpenEdge gives."""
        parts = text.split(".")
        if len(parts) >= 2:
            buf = self.buffer(".".join(parts[:-1]))
            if buf is None:
                return None
            field = buf.table.field(parts[-1])
            low = parts[-1].lower()
            # Field names may be abbreviated (not modelled): a prefix of a field is no error.
            if field is None and tok is not None and ":" not in text and \
                    not (buf.temp and not buf.temp.fields_known) and \
                    not any(f.name.lower().startswith(low) for f in buf.table.fields):
                self.compile_error(tok, "Unknown Field or Variable name - %s." % text, 201)
            return (buf, field) if field is not None else None
        if statement_word or self.var_type(text) is not None:
            return None
        for buf in ([prefer] if prefer is not None else []) + list(reversed(self.recent)):
            field = buf.table.field(text)
            if field is not None:
                return buf, field
        return None

    def undefined(self, text):
        """Whether an unqualified name assigned to is surely no variable, property or field."""
        low = text.lower()
        if "." in text or ":" in text or not self.members_known or low in self.declared or \
                text.upper() in ASSIGNABLE or self.var_type(text) is not None:
            return False
        if any(tt.field(text) or not tt.fields_known for tt in self.temp_tables.values()):
            return False
        return not any(t.field(text) for db in self.session.databases.connected.values()
                       for t in db.index.values())

    def compile_error(self, tok, text, number):
        name = self.expanded.files[tok.file_num - 1].name
        self.messages.append((1, number, name, tok.line, tok.col, format_message(text, number)))

    def field_entry(self, buf, field, target=False):
        kind = "UPDATE" if target else "ACCESS"
        r = self.emit(kind, field.name, buf.xref_table)
        if buf.temp:
            r.temp = "T"
            if buf.temp.owner:
                r.data_member = "D"
        elif target:
            self.update()

    # --- record phrases ----------------------------------------------------------------------------
    def phrase_starts(self, st, words):
        """Statement-level record phrases: index of each phrase's buffer token -> its kind."""
        toks = st.tokens
        out = {}
        for at, w in enumerate(words):
            # A FIND is the statement, or the direct statement of a THEN, ELSE or OTHERWISE.
            if w != "FIND" or at + 1 >= len(toks) or (at and words[at - 1] not in ("THEN", "ELSE", "OTHERWISE")):
                continue
            k = at + 2 if words[at + 1] in ("FIRST", "LAST", "NEXT", "PREV", "CURRENT") else at + 1
            if words[at + 1] != "CURRENT" and k < len(toks) and toks[k].kind == "word":
                out[k] = "FIND"
            return out
        block_word = None
        for k, w in enumerate(words):
            if w in ("FOR", "DO", "REPEAT", "QUERY"):
                block_word = w
            if w in ("EACH", "FIRST", "LAST") and k > 0 and k + 1 < len(toks) and \
                    (words[k - 1] in ("FOR", "PRESELECT") or toks[k - 1].text == ",") and \
                    block_word is not None and toks[k + 1].kind == "word":
                out[k - 1 if toks[k - 1].text != "," else k] = "EACH"
        return out

    def statement_phrases(self, st, words, k, end, kind):
        """The record phrases of a FIND, FOR, DO/REPEAT PRESELECT or OPEN QUERY from token k on;
        returns the index after them."""
        toks = st.tokens
        phrases = []
        if kind == "FIND":
            phrase_end = self.phrase_end(toks, words, k + 1, end, stop_comma=False)
            phrases.append((k, phrase_end))
            k = phrase_end
        else:
            # k is at FOR/PRESELECT or at the "," before EACH: walk "EACH t ..., EACH u ..."
            while k < end:
                if toks[k].text == "," or words[k] in ("FOR", "PRESELECT"):
                    k += 1
                if k < end and words[k] in ("EACH", "FIRST", "LAST"):
                    k += 1
                if k >= end or toks[k].kind != "word":
                    break
                phrase_end = self.phrase_end(toks, words, k + 1, end, stop_comma=True)
                phrases.append((k, phrase_end))
                k = phrase_end
                if not (k < end and toks[k].text == ","):
                    break
        by_start = k if k < end and words[k] in ("BY", "BREAK") else None
        infos = []
        for p_start, p_end in phrases:
            info = self.phrase(st, words, p_start, p_end, kind)
            if info is not None:
                infos.append(info)
        by_fields = []
        if by_start is not None:
            k = by_start
            while k < end and words[k] not in PHRASE_END - {"BY", "BREAK"}:
                if words[k] in ("BY", "BREAK"):
                    k += 1
                    continue
                item_end = k
                while item_end < end and words[item_end] not in ("BY", "DESCENDING", "DESC") and \
                        words[item_end] not in PHRASE_END:
                    item_end += 1
                if item_end == k + 1 and toks[k].kind == "word":
                    found = self.field_of(toks[k].text)
                    if found is not None:
                        self.field_entry(found[0], found[1])
                        by_fields.append(found)
                else:
                    self.walk(st, words, k, item_end)
                k = item_end
                if k < end and words[k] in ("DESCENDING", "DESC"):
                    k += 1
        for n, info in enumerate(infos):
            mine = []
            for b, f in by_fields if n == 0 else []:
                if b.key != info["buf"].key:
                    break
                mine.append(f.name.lower())
            self.search(info, mine)
        if infos and by_fields:
            info = infos[0]
            several = len(info.get("used", [])) > 1
            given = 0
            if not several and info.get("index") is not None:
                names = [f.name.lower() for b, f in by_fields]
                while given < len(names) and by_fields[given][0].key == info["buf"].key and \
                        brackets.gives_order(info["index"], info["match"][0] if len(info["match"]) == 1
                                             else brackets.Match(), names[:given + 1]):
                    given += 1
            for b, f in by_fields[given:]:
                self.emit("SORT-ACCESS", b.xref_table, f.name)
        return k

    def phrase_end(self, toks, words, k, end, stop_comma):
        depth = 0
        while k < end:
            t = toks[k]
            if t.text in ("(", "["):
                depth += 1
            elif t.text in (")", "]"):
                if depth == 0:
                    return k
                depth -= 1
            elif depth == 0 and ((stop_comma and t.text == ",") or words[k] in PHRASE_END):
                return k
            k += 1
        return k

    def can_find(self, st, words, k):
        """A CAN-FIND( phrase ) from the token after "("; returns the index after ")"."""
        toks = st.tokens
        close = _close_paren(toks, k - 1)
        if k < close and words[k] in ("FIRST", "LAST"):
            k += 1
        if k < close and toks[k].kind == "word":
            info = self.phrase(st, words, k, close, "CAN-FIND")
            if info is not None:
                self.search(info, [])
        return close + 1

    def phrase(self, st, words, k, end, how):
        """STRING, WHERE entries of one record phrase (tokens k..end, k the buffer); the SEARCH is
        written by search()."""
        toks = st.tokens
        tok = toks[k]
        buf = self.buffer(tok.text)
        if buf is None:
            self.unknown_table(tok)
            return None
        if buf.key[0] in ("db-buffer", "tt-buffer"):
            self.string(buf.name)
        self.string(buf.table.name)
        phrase_words = words[k + 1:end]
        info = {"buf": buf, "match": [brackets.Match()], "use": None}
        joined = []
        j = k + 1
        while j < end:
            w = words[j]
            if w == "WHERE":
                where_end = j + 1
                depth = 0
                while where_end < end:
                    tx = toks[where_end].text
                    if tx == "(":
                        depth += 1
                    elif tx == ")":
                        depth -= 1
                    elif depth == 0 and words[where_end] in WHERE_END:
                        break
                    where_end += 1
                info["match"] = self.where(st, words, buf, j + 1, where_end)
                j = where_end
                continue
            if w == "OF" and j + 1 < end:
                other = self.buffer(toks[j + 1].text)
                if other is not None:
                    joined += [name.lower() for name in _of_fields(buf.table, other.table)]
                    if how != "CAN-FIND":
                        self.use(other, "free")
                j += 2
                continue
            if w == "USE-INDEX" and j + 1 < end:
                info["use"] = toks[j + 1].text
                j += 2
                continue
            if toks[j].kind == "string":
                self.literal(toks[j])
            j += 1
        for m in info["match"]:
            for name in joined:
                m.add("eq", name)
        if how == "FIND" or how == "EACH":
            opened = getattr(self, "opened", None)
            self.use(buf, "weak" if how == "EACH" and opened is not None else "free", opened)
        if "EXCLUSIVE-LOCK" in phrase_words and not buf.temp:
            self.update()
        return info

    def where(self, st, words, buf, start, end):
        """Walks a WHERE (entries in order) and returns its matches, one Match per OR branch."""
        self.walk_expression(st, words, start, end, buf, where=True)
        toks = st.tokens
        branches = _split_top(toks, words, start, end, "OR")
        matches = []
        for b_start, b_end in branches:
            m = brackets.Match()
            for c_start, c_end in _conjuncts(toks, words, b_start, b_end):
                self.conjunct(toks, words, buf, c_start, c_end, m)
            matches.append(m)
        return matches

    def walk_expression(self, st, words, start, end, prefer=None, where=False):
        toks = st.tokens
        k = start
        while k < end:
            t = toks[k]
            if t.kind == "string":
                self.literal(t)
            elif t.kind == "word":
                nxt = toks[k + 1].text if k + 1 < end else ""
                if words[k] == "CAN-FIND" and nxt == "(":
                    k = self.can_find(st, words, k + 2)
                    continue
                if ":" in t.text and nxt == "(":
                    self.invoke(t.text)
                elif nxt != "(":
                    found = self.field_of(t.text, prefer=prefer, tok=t)
                    # OpenEdge enters no ACCESS for a temp-table field compared in a WHERE.
                    if found is not None and not (where and found[0].temp):
                        self.field_entry(found[0], found[1])
            k += 1

    def conjunct(self, toks, words, buf, start, end, match):
        if end - start < 3:
            return
        ops = [(j, words[j] or toks[j].text) for j in range(start, end)
               if (words[j] or toks[j].text) in brackets.EQUAL_OPS | brackets.RANGE_OPS | brackets.WORD_OPS]
        if len(ops) != 1:
            return
        j, op = ops[0]
        left, right = (start, j), (j + 1, end)
        for side, other in ((left, right), (right, left)):
            if side[1] - side[0] != 1 or toks[side[0]].kind != "word":
                continue
            name = self.own_field(toks[side[0]].text, buf)
            if name is None:
                continue
            if any(toks[x].kind == "word" and self.own_field(toks[x].text, buf) for x in range(*other)):
                continue
            kind = "eq" if op in brackets.EQUAL_OPS else ("word" if op in brackets.WORD_OPS else "range")
            if kind == "range" and side is right and op == "BEGINS":
                continue
            match.add(kind, name)
            return

    def own_field(self, text, buf):
        parts = text.split(".")
        if len(parts) == 1:
            f = buf.table.field(text)
            return f.name.lower() if f is not None and self.var_type(text) is None else None
        qual = ".".join(parts[:-1]).lower()
        names = {buf.name.lower(), buf.table.name.lower()}
        if buf.db:
            names |= {"%s.%s" % (buf.db.lower(), buf.name.lower())}
        if qual not in names:
            return None
        f = buf.table.field(parts[-1])
        return f.name.lower() if f is not None else None

    def search(self, info, by_names):
        buf = info["buf"]
        table = buf.table
        if buf.temp and not buf.temp.own_index:
            used = [("default", True)]
        else:
            used = brackets.choose(table, info["match"], by_names, info["use"])
        info["used"] = used
        info["index"] = next((ix for ix in table.indexes if used and ix.name == used[0][0]), None)
        for name, whole in used:
            r = self.emit("SEARCH", buf.xref_table, name, "WHOLE-INDEX" if whole else "")
            if buf.temp:
                r.temp = "T"
                if buf.temp.owner:
                    r.data_member = "D"

    # --- record scope ------------------------------------------------------------------------------
    def compute_scopes(self):
        by_key = {}
        for buf, how, node in self.scope_refs:
            by_key.setdefault(buf.key, (buf, []))[1].append((how, node))
        placed = {}
        for key, (buf, uses) in by_key.items():
            routines = {id(node.routine) for _, node in uses}
            if id(self.main) in routines and len(routines) > 1:
                # Used by the main block and by a routine: scoped to the whole procedure.
                uses = [("free", self.main)]
            for node in _scopes_of(uses):
                if buf.temp and node.routine is self.main:
                    node = self.main
                placed.setdefault(id(node), (node, []))
                if buf.listed not in [b.listed for b in placed[id(node)][1]]:
                    placed[id(node)][1].append(buf)
        for node, bufs in placed.values():
            bufs.sort(key=lambda b: -self.first_use.get(b.key, 0))
            node.buffers = [b.listed for b in bufs]


def _scopes_of(uses):
    """The blocks a buffer is scoped to, by OpenEdge's strong, weak and free reference rules."""
    strong = [n for how, n in uses if how == "strong"]
    weak = []
    free = []
    for how, node in uses:
        if how == "strong":
            continue
        if any(_within(node, s) for s in strong):
            continue
        if how == "weak":
            if node not in weak:
                weak.append(node)
            continue
        holder = next((w for w in weak if _within(node, w)), None)
        if holder is not None:
            continue
        free.append(_scoping(node))
    out = list(dict.fromkeys(strong))
    if free:
        scope = free[0]
        for other in free[1:]:
            scope = _common(scope, other)
        weak = [w for w in weak if not _within(w, scope)]
        out.append(scope)
    return out + weak


def _within(node, outer):
    while node is not None:
        if node is outer:
            return True
        node = node.parent
    return False


def _scoping(node):
    while node is not None and not node.can_scope:
        node = node.parent
    return node


def _common(a, b):
    chain = []
    n = a
    while n is not None:
        chain.append(n)
        n = n.parent
    n = b
    while n is not None:
        if n in chain and n.can_scope:
            return n
        n = n.parent
    return chain[-1]


# --- helpers -----------------------------------------------------------------------------------

def _moved(ref, pos, extra_params):
    ref.file_num, ref.line = pos
    if extra_params and not ref.params:
        ref.params = extra_params
    return ref


def _joined(toks, k):
    """The text of tokens written together from k (no blank between), such as a/b/c.p; and the
    index after them."""
    text = toks[k].text
    j = k + 1
    while j < len(toks) and toks[j].line == toks[j - 1].line and \
            toks[j].col == toks[j - 1].col + len(toks[j - 1].text) and toks[j].text not in ("(", ",") and \
            toks[j].kind != "string" and toks[j - 1].kind != "string":
        text += toks[j].text
        j += 1
    return text, j


def _close_paren(toks, open_at):
    depth = 0
    for j in range(open_at, len(toks)):
        if toks[j].text == "(":
            depth += 1
        elif toks[j].text == ")":
            depth -= 1
            if depth == 0:
                return j
    return len(toks)


def _last_top_comma(toks, start, end):
    depth, found = 0, None
    for j in range(start, end):
        if toks[j].text == "(":
            depth += 1
        elif toks[j].text == ")":
            depth -= 1
        elif toks[j].text == "," and depth == 0:
            found = j
    return found


def _split_top(toks, words, start, end, word):
    parts, depth, s = [], 0, start
    for j in range(start, end):
        if toks[j].text == "(":
            depth += 1
        elif toks[j].text == ")":
            depth -= 1
        elif depth == 0 and words[j] == word:
            parts.append((s, j))
            s = j + 1
    parts.append((s, end))
    return parts


def _conjuncts(toks, words, start, end):
    out = []
    for s, e in _split_top(toks, words, start, end, "AND"):
        if e - s >= 2 and toks[s].text == "(" and _close_paren(toks, s) == e - 1:
            inner = _split_top(toks, words, s + 1, e - 1, "OR")
            if len(inner) == 1:
                out += _conjuncts(toks, words, s + 1, e - 1)
                continue
        out.append((s, e))
    return out


def _assignment_targets(words, toks):
    """Token indexes of fields assigned by the statement: "x = ..." at its start, each "x = ..." of
    an ASSIGN, and the fields of UPDATE and SET statements."""
    out = set()
    first = words[0]
    if len(toks) > 1 and toks[1].text == "=" and toks[0].kind == "word":
        out.add(0)
    if first == "ASSIGN":
        depth = 0
        for k in range(1, len(toks) - 1):
            if toks[k].text in ("(", "["):
                depth += 1
            elif toks[k].text in (")", "]"):
                depth -= 1
            elif depth == 0 and toks[k].kind == "word" and toks[k + 1].text == "=" and \
                    (k == 1 or toks[k - 1].kind != "punct" or toks[k - 1].text in (")", "]")):
                prev = words[k - 1] if k > 1 else ""
                if prev not in ("AND", "OR", "NOT", "IF", "THEN", "ELSE", "WHERE", "WHEN"):
                    out.add(k)
    if first in ("UPDATE", "SET"):
        for k in range(1, len(toks)):
            if words[k] in ("WITH", "EDITING", "GO-ON", "NO-ERROR", "FRAME"):
                break
            if toks[k].kind == "word" and (k + 1 >= len(toks) or toks[k + 1].text != "("):
                out.add(k)
    return out


def _of_fields(table, other):
    from . import query
    if not hasattr(table, "indexes") or not hasattr(other, "indexes"):
        return []
    try:
        return query.key_fields(other, table) or query.key_fields(table, other)
    except AttributeError:
        return []


def _as_type(words, toks, k):
    """The type named by "AS [CLASS] T" or "LIKE x" from token k on, or None."""
    while k < len(words):
        if words[k] == "AS" and k + 1 < len(toks):
            j = k + 1
            if words[j] == "CLASS" and j + 1 < len(toks):
                j += 1
            return _type_name(toks[j].text)
        if words[k] in ("LIKE",):
            return None
        k += 1
    return None


def _type_name(text):
    return TYPES.get(text.lower(), text)


def _param(order, mode, name, words, toks, k):
    ptype = _as_type(words, toks, k) or ""
    dim = 0
    if "EXTENT" in words[k:]:
        j = words.index("EXTENT", k)
        dim = int(words[j + 1]) if j + 1 < len(words) and (words[j + 1] or "").isdigit() else -1
    return (order, mode, name, ptype.upper(), dim)


def _param_types(toks):
    """(name, type as written) of each parameter in a header's parenthesis, TABLE/DATASET ones left out."""
    return [(name, ptype) for _, _, name, ptype, _ in _parameters(toks, upper=False)]


def _parameters(toks, upper=True):
    """The parameters written in the statement's first parenthesis: (order, mode, name, type, dim)."""
    texts = [t.text for t in toks]
    if "(" not in texts:
        return []
    start = texts.index("(") + 1
    params, current, depth = [], [], 0
    for t in toks[start:]:
        if t.text == "(":
            depth += 1
        elif t.text == ")":
            if depth == 0:
                break
            depth -= 1
        if depth == 0 and t.text == ",":
            params.append(current)
            current = []
            continue
        current.append(t)
    if current:
        params.append(current)
    out = []
    for order, p in enumerate(params, 1):
        words = [t.text for t in p if t.kind == "word"]
        if not words:
            continue
        mode = "INPUT"
        if words[0].upper() in ("INPUT", "OUTPUT", "INPUT-OUTPUT", "RETURN"):
            mode = words.pop(0).upper()
        up = [w.upper() for w in words]
        if not words or up[0] in ("TABLE", "TABLE-HANDLE", "DATASET", "DATASET-HANDLE", "BUFFER"):
            continue
        name = words[0]
        ptype = ""
        if "AS" in up and up.index("AS") + 1 < len(words):
            rest = [w for w in words[up.index("AS") + 1:] if w.upper() != "CLASS"]
            ptype = rest[0] if rest else ""
            ptype = TYPES.get(ptype.lower(), ptype)
            ptype = ptype.upper() if upper else ptype
        dim = 0
        if "EXTENT" in up:
            k = up.index("EXTENT")
            dim = int(words[k + 1]) if k + 1 < len(words) and words[k + 1].isdigit() else -1
        out.append((order, mode, name, ptype, dim))
    return out


def _buffer_params(toks):
    """(name, table as written) of each "BUFFER b FOR t" in a header's parenthesis."""
    texts = [t.text for t in toks]
    if "(" not in texts:
        return []
    out, k = [], texts.index("(") + 1
    close = _close_paren(toks, k - 1)
    while k + 3 < close:
        if (toks[k].up() == "BUFFER" and toks[k + 1].kind == "word" and toks[k + 2].up() == "FOR" and
                toks[k + 3].kind == "word" and (k == 0 or toks[k - 1].text in ("(", ",") or
                                                toks[k - 1].up() in ("INPUT", "OUTPUT", "INPUT-OUTPUT"))):
            out.append((toks[k + 1].text, toks[k + 3].text))
            k += 4
            continue
        k += 1
    return out


def _annotation(toks):
    out = ""
    for t in toks:
        text = t.text[1:] if t is toks[0] else t.text
        if t.kind == "punct" and t.text in "(),":
            out = out.rstrip(" ") + text + ("" if text == "(" else " ")
        elif t.kind == "punct":
            out += text + " "
        else:
            out += text + " "
    return out.strip().replace(" )", ")")


