"""DEFINE statements: variables (also VAR), parameters, temp-tables (with their before-tables),
buffers and datasets."""

from .database import Field, Index
from .model import Buf, MODIFIERS, TempTable, _as_type, _generic_end, _param, _type_at, _type_name
from .tokens import punct

# The words that begin a field and an index of DEFINE TEMP-TABLE.
FIELD_WORDS = ("FIELD", "FIELDS")


# The built-in data types and the types of DLL parameters. After AS the compiler takes a leading
# part of one as the type (AS C, AS REC, AS WIDGET); the stand-in accepts any leading part, as the
# ABL reference gives no shortest one for a type there (see README.md).
DATA_TYPES = ("CHARACTER", "INTEGER", "DECIMAL", "LOGICAL", "WIDGET-HANDLE", "DATE", "DATETIME", "DATETIME-TZ",
              "HANDLE", "COM-HANDLE", "COMPONENT-HANDLE", "INT64", "LONGCHAR", "MEMPTR", "RAW", "RECID",
              "ROWID", "BLOB", "CLOB", "LONG", "SHORT", "FLOAT", "DOUBLE", "BYTE", "UNSIGNED-BYTE",
              "UNSIGNED-SHORT", "UNSIGNED-LONG", "UNSIGNED-INT64")


def is_data_type(word):
    return any(full.startswith(word) for full in DATA_TYPES)


def data_type(written):
    """The data type a type written whole or as a leading part names, in lower case, or None. A
    part that begins several names is the first of DATA_TYPES (AS C is character, AS I integer:
    the stand-in's reading)."""
    up = _type_name(written or "").upper()
    if up in DATA_TYPES:
        return up.lower()
    return next((full.lower() for full in DATA_TYPES if full.startswith(up)), None) if up else None


class Defines:
    """DEFINE statements; a part of Analysis, not used alone."""

    def check_type(self, toks, words, k):
        """The type after AS from token k of a variable, property or parameter: a name that is no
        data type nor a class the unit can find is the compile error 5638. A class that a USING
        with ".*" may bring in, or one named with its package, is not checked."""
        while k < len(words) and words[k] not in ("AS", "LIKE"):
            k += 1
        if k + 1 >= len(toks) or words[k] != "AS" or words[k + 1] == "CLASS" or toks[k + 1].kind != "word":
            return
        word = words[k + 1]
        name = toks[k + 1].text
        # resolve_class names Progress.Lang's classes; _class_exists reads the disk, so it comes last.
        if not self.members_known or is_data_type(word) or "." in name or \
                any(u.endswith(".*") for u in self.usings) or "." in self.resolve_class(name) or \
                self._class_exists(name):
            return
        self.compile_error(toks[k + 1], "Invalid datatype specified: %s. Specify a datatype such as "
                                        "'character' or the name of a class." % name, 5638)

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
            self.check_type(toks, words, name_at + 1)
            self.string(toks[name_at].text)
            self.define_var(toks[name_at].text, _as_type(words, toks, name_at + 1))
            self.walk(st, words, name_at + 1, len(toks), fields=False)
        elif what in ("INPUT", "OUTPUT", "INPUT-OUTPUT", "RETURN") and name_at < len(toks) and \
                words[name_at] in ("PARAMETER", "PARAM"):
            if name_at + 1 < len(toks):
                if words[name_at + 1] in ("TABLE-HANDLE", "DATASET-HANDLE"):
                    # DEFINE PARAMETER TABLE-HANDLE [FOR] h: h is a handle.
                    k = name_at + 2 + (1 if words[name_at + 2:name_at + 3] == ["FOR"] else 0)
                    if k < len(toks) and toks[k].kind == "word":
                        self.string(toks[k].text)
                        self.define_var(toks[k].text, "handle")
                    return
                if words[name_at + 1] in ("TABLE", "DATASET", "BUFFER"):
                    return
                name = toks[name_at + 1].text
                self.check_type(toks, words, name_at + 2)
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

    # --- VAR ---------------------------------------------------------------------------------------
    def var_statement(self, st, words):
        """VAR [access] [STATIC] [CLASS] type[[n]] name [= value] [, name [= value]]...: each name
        is a variable of the type (a generic one too, List<String>), with the entries DEFINE
        VARIABLE gives: the STRING of its name, and in a class outside its methods a DATA-MEMBER."""
        toks = st.tokens
        names = var_names(toks, words)
        if names is None:
            return False
        type_at, declared = names
        type_name = _type_at(toks, type_at, words[type_at - 1] == "CLASS")[0]
        modifiers = set(words[1:type_at])
        for k, end in declared:
            name = toks[k].text
            if "PRIVATE" in modifiers:
                self.private.add(name.lower())
            self.string(name)
            self.define_var(name, type_name)
            if k + 2 < end:
                self.walk(st, words, k + 2, end, fields=False)
            if self.is_class and self.locals is None:
                self.data_member(name, modifiers)
        return True

    def define_temp_table(self, st, words, at, shared_new):
        toks = st.tokens
        tt = TempTable(toks[at].text, self.class_name if self.is_class else "")
        tt.work = words[at - 1] in ("WORK-TABLE", "WORKFILE")
        self.string(tt.name)
        k = at + 1
        like = None
        while k < len(toks):
            w = words[k]
            if w in ("LIKE", "LIKE-SEQUENTIAL") and k + 1 < len(toks) and like is None and not tt.fields:
                like = self.buffer(toks[k + 1].text)
                tt.fields_known = like is not None and like.table.fields_known
                k += 2
                continue
            if w in FIELD_WORDS and k + 1 < len(toks):
                f = Field(toks[k + 1].text, _as_type(words, toks, k + 2) or "")
                tt.fields.append(f)
                self.string(f.name)
                k += 2
                continue
            if w == "INDEX" and k + 1 < len(toks):
                ix = Index(toks[k + 1].text)
                tt.own_index = True
                k += 2
                while k < len(toks) and words[k] != "INDEX" and words[k] not in FIELD_WORDS:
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
            tt.fields = [Field(f.name, f.data_type) for f in base.fields] + tt.fields
            if not tt.indexes and base.indexes:
                tt.indexes = list(base.indexes)
                tt.own_index = True
        self.temp_tables[tt.name.lower()] = tt
        self.tt_order.append(tt)
        if before:
            # The before-table is a temp-table of the same fields and indexes.
            image = TempTable(before, tt.owner)
            image.fields, image.indexes, image.own_index = tt.fields, tt.indexes, tt.own_index
            image.fields_known = tt.fields_known
            self.temp_tables[before.lower()] = image
        if shared_new:
            self.emit("NEW-SHR-TEMPTABLE", tt.name)
            self.use(Buf(("tt", tt.name.lower()), tt.name, tt, temp=tt), "shared", self.main)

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
        found = self.buffer(target.text)
        # The database table's name as its schema writes it, even when written db.Table,
        # alias.Table, in another case or in part; a temp-table's as written.
        self.string(found.table.name if found is not None and not found.temp else target.text.split(".")[-1])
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
        for t in toks[at + 1:]:
            if t.kind == "string":
                self.literal(t)
        r = self.emit("DATASET", name)
        r.dataset = (buffers, links)
        self.datasets.append(name)


def var_names(toks, words):
    """The VAR statement's type and names: (index of the type, [(index of a name, end of its
    initial value)]), or None when the statement is no VAR definition (an assignment to a
    variable named var)."""
    k = 1
    while k < len(words) and words[k] in MODIFIERS:
        k += 1
    if k + 2 < len(toks) and words[k] == "CLASS":
        k += 1
    if k + 1 >= len(toks) or toks[k].kind != "word":
        return None
    type_at, k = k, _generic_end(toks, k + 1)
    if k < len(toks) and punct(toks[k]) == "[":
        while k < len(toks) and punct(toks[k]) != "]":
            k += 1
        k += 1
    declared = []
    while k < len(toks) and toks[k].kind == "word":
        name, k, depth = k, k + 1, 0
        if k < len(toks) and toks[k].text == "=":
            while k < len(toks) and not (depth == 0 and toks[k].text == ","):
                depth += {"(": 1, "[": 1, ")": -1, "]": -1}.get(punct(toks[k]), 0)
                k += 1
        declared.append((name, k))
        if k < len(toks) and toks[k].text == ",":
            k += 1
            continue
        break
    return (type_at, declared) if declared else None
