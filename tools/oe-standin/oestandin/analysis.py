"""What the compiler learns from simple statements: cross-reference entries, blocks and buffers.

Recognised: RUN, FIND, FOR, CAN-FIND, OPEN QUERY, PRESELECT, CREATE, DELETE, assignments and ASSIGN
to database fields, NEW, CLASS, INTERFACE, METHOD, FUNCTION, PROCEDURE, PUBLISH, SUBSCRIBE,
UNSUBSCRIBE, BLOCK-LEVEL and ROUTINE-LEVEL, DEFINE BUFFER, DEFINE TEMP-TABLE, annotations, string
literals and include files; DO, FOR and REPEAT blocks; DISPLAY-like statements for frames.
Everything else is passed over.
"""

from .errors import format_message
from . import query
from .source import statements, tokens

TYPES = {"char": "character", "character": "character", "int": "integer", "integer": "integer",
         "int64": "int64", "dec": "decimal", "decimal": "decimal", "log": "logical",
         "logical": "logical", "date": "date", "datetime": "datetime", "datetime-tz": "datetime-tz",
         "handle": "handle", "longchar": "longchar", "memptr": "memptr", "raw": "raw",
         "rowid": "rowid", "recid": "recid", "void": "void"}
FRAME_STATEMENTS = {"DISPLAY", "DISP", "UPDATE", "SET", "FORM", "ENABLE", "PROMPT-FOR", "INSERT"}
COMPARISONS = {"=", "EQ", "<", ">", "<=", ">=", "LT", "GT", "LE", "GE", "BEGINS"}


class Ref:
    def __init__(self, kind, obj, tok, context="", detail=""):
        self.kind = kind
        self.obj = obj
        self.file_num = tok.file_num
        self.line = tok.line
        self.frag = tok.frag
        self.context = context
        self.detail = detail
        self.access = ""
        self.temp = ""
        self.static = False
        self.abstract = False
        self.string = None      # (max length, translatable)
        self.class_ref = None   # (inherits, implements, final, serializable)
        self.interface_ref = None
        self.params = []        # (order, mode, name, type, dimension)


class Routine:
    def __init__(self, file_num, line, kind, label):
        self.file_num = file_num
        self.line = line
        self.kind = kind
        self.label = label
        self.tran = False
        self.buffers = []
        self.frames = []
        self.blocks = []


class Block:
    def __init__(self, file_num, line, kind, label, tran, listed=True):
        self.file_num = file_num
        self.line = line
        self.kind = kind
        self.label = label
        self.tran = tran
        self.listed = listed


class Analysis:
    def __init__(self, session, expanded):
        self.session = session
        self.expanded = expanded
        self.refs = []
        self.messages = []
        self.events = []        # (fragment index, +1 or -1) for the listing's block column
        self.main = Routine(1, 0, "Procedure", "")
        self.routines = []      # internal routines in source order
        self.stack = []         # open headers: (Block or Routine or None)
        self.routine = self.main
        self.temp_tables = set()
        self.buffers = {}       # buffer name (lower) -> (db logical name, table) of db buffers
        self.throws = False
        self.run()

    # --- tables ---
    def db_table(self, name):
        """(logical db name, Table, buffer name) for a database table or buffer name, or None."""
        low = name.lower()
        if low in self.buffers:
            db, table = self.buffers[low]
            return db, table, name
        parts = name.split(".")
        registry = self.session.databases
        if len(parts) == 2:
            db = registry.find(parts[0])
            t = db.table(parts[1]) if db else None
            return (db.logical, t, t.name) if t else None
        for db in registry.connected.values():
            t = db.table(name)
            if t is not None:
                return db.logical, t, t.name
        return None

    def use_buffer(self, db, name):
        entry = "%s.%s" % (db, name)
        if entry not in self.routine.buffers:
            self.routine.buffers.append(entry)

    # --- walking ---
    def run(self):
        toks = tokens(self.expanded.fragments)
        for src_num, line, name, _, frag in self.expanded.includes:
            tok = _At(src_num, line, frag)
            self.refs.append(Ref("INCLUDE", name, tok))
        for st in statements(toks):
            self.statement(st)
        self.refs.sort(key=lambda r: r.frag)

    def statement(self, st):
        words = st.words()
        first = words[0] or ""
        for t in st.tokens:
            if t.kind == "string":
                r = Ref("STRING", t.text, t)
                r.string = (len(t.text), t.attr != "U")
                self.refs.append(r)
        if first.startswith("@"):
            self.refs.append(Ref("ANNOTATION", _annotation(st.tokens), st.first))
            return
        if first == "END":
            self.close(st)
            return
        if first in ("BLOCK-LEVEL", "ROUTINE-LEVEL"):
            self.throws = True
            self.refs.append(Ref(first, "", st.first, "ON ERROR UNDO, THROW"))
            return
        if first in ("DEFINE", "DEF"):
            self.define(st, words)
            return
        if first == "RUN" and len(st.tokens) > 1 and words[1] != "VALUE":
            self.refs.append(Ref("RUN", st.tokens[1].text, st.tokens[1]))
        if first in ("PUBLISH", "SUBSCRIBE", "UNSUBSCRIBE"):
            for t in st.tokens[1:]:
                if t.kind == "string":
                    self.refs.append(Ref(first, t.text, t))
                    break
        if first in ("CLASS", "INTERFACE") and len(st.tokens) > 1:
            self.class_header(st, words, first)
        elif first == "PROCEDURE" and len(st.tokens) > 1:
            private = "PRIVATE" in words
            self.refs.append(Ref("PRIVATE-PROCEDURE" if private else "PROCEDURE", st.tokens[1].text,
                                 st.tokens[1]))
        elif first == "FUNCTION" and len(st.tokens) > 1 and "FORWARD" not in words:
            r = Ref("FUNCTION", st.tokens[1].text, st.tokens[1])
            if "RETURNS" in words and words.index("RETURNS") + 1 < len(words):
                r.detail = _type_name(st.tokens[words.index("RETURNS") + 1].text)
            r.params = _parameters(st.tokens)
            self.refs.append(r)
        elif first == "METHOD":
            self.method(st, words)
        self.records(st, words)
        self.new_refs(st, words)
        self.fields(st, words)
        if first in FRAME_STATEMENTS:
            frame = "Unnamed"
            for k, w in enumerate(words[:-1]):
                if w == "FRAME":
                    frame = st.tokens[k + 1].text
            if frame not in self.routine.frames:
                self.routine.frames.append(frame)
        if st.terminator == ":":
            self.open(st, words)

    def define(self, st, words):
        rest = [w for w in words[1:] if w not in ("NEW", "SHARED", "GLOBAL", "PRIVATE", "PROTECTED",
                                                  "PUBLIC", "STATIC", "STATIC", "PACKAGE-PRIVATE",
                                                  "PACKAGE-PROTECTED", "SERIALIZABLE", "NON-SERIALIZABLE")]
        if not rest:
            return
        offset = words.index(rest[0])
        if rest[0] in ("TEMP-TABLE", "WORK-TABLE", "WORKFILE") and offset + 1 < len(st.tokens):
            self.temp_tables.add(st.tokens[offset + 1].text.lower())
            if "NEW" in words[:offset] and "SHARED" in words[:offset]:
                self.refs.append(Ref("NEW-SHR-TEMPTABLE", st.tokens[offset + 1].text, st.tokens[offset + 1]))
        elif rest[0] == "BUFFER" and offset + 3 < len(st.tokens) and words[offset + 2] == "FOR":
            name, target = st.tokens[offset + 1].text, st.tokens[offset + 3]
            if words[offset + 3] == "TEMP-TABLE" and offset + 4 < len(st.tokens):
                self.temp_tables.add(name.lower())
                return
            if target.text.lower() in self.temp_tables:
                self.temp_tables.add(name.lower())
                return
            found = self.db_table(target.text)
            if found is None:
                self.unknown_table(target)
                return
            self.buffers[name.lower()] = (found[0], found[1])

    def unknown_table(self, tok):
        name = self.expanded.files[tok.file_num - 1].name
        self.messages.append((1, 725, name, tok.line, tok.col,
                              format_message("Unknown or ambiguous table %s." % tok.text, 725)))

    def class_header(self, st, words, first):
        r = Ref(first, st.tokens[1].text, st.tokens[1])
        inherits, implements, k = [], [], 2
        while k < len(words):
            if words[k] == "INHERITS" and k + 1 < len(st.tokens):
                k += 1
                while k < len(st.tokens) and (st.tokens[k].kind == "word" or st.tokens[k].text == ","):
                    if st.tokens[k].kind == "word" and words[k] not in ("IMPLEMENTS", "FINAL", "ABSTRACT",
                                                                          "SERIALIZABLE", "USE-WIDGET-POOL"):
                        inherits.append(st.tokens[k].text)
                    elif st.tokens[k].text != ",":
                        break
                    k += 1
                continue
            if words[k] == "IMPLEMENTS":
                k += 1
                while k < len(st.tokens) and (st.tokens[k].kind == "word" or st.tokens[k].text == ","):
                    if st.tokens[k].kind == "word" and words[k] not in ("INHERITS", "FINAL", "ABSTRACT",
                                                                          "SERIALIZABLE", "USE-WIDGET-POOL"):
                        implements.append(st.tokens[k].text)
                    elif st.tokens[k].text != ",":
                        break
                    k += 1
                continue
            k += 1
        if first == "CLASS":
            r.class_ref = (inherits, implements, "FINAL" in words, "SERIALIZABLE" in words)
            r.abstract = "ABSTRACT" in words
        else:
            r.interface_ref = inherits
        self.refs.append(r)

    def method(self, st, words):
        if "(" not in [t.text for t in st.tokens]:
            return
        paren = [t.text for t in st.tokens].index("(")
        if paren < 2:
            return
        name_tok = st.tokens[paren - 1]
        r = Ref("METHOD", name_tok.text, name_tok)
        r.detail = _type_name(st.tokens[paren - 2].text)
        r.access = next((w for w in words[1:paren] if w in ("PUBLIC", "PRIVATE", "PROTECTED",
                                                              "PACKAGE-PRIVATE", "PACKAGE-PROTECTED")),
                        "PUBLIC")
        r.static = "STATIC" in words[1:paren]
        r.abstract = "ABSTRACT" in words[1:paren]
        r.params = _parameters(st.tokens)
        self.refs.append(r)

    def new_refs(self, st, words):
        for k, w in enumerate(words[:-2]):
            if w == "NEW" and st.tokens[k + 1].kind == "word" and st.tokens[k + 2].text == "(":
                self.refs.append(Ref("NEW", st.tokens[k + 1].text, st.tokens[k + 1]))

    def records(self, st, words):
        """SEARCH, CREATE and DELETE entries of the statement's record phrases."""
        first = words[0]
        toks = st.tokens
        starts = []
        if first == "FIND" and len(toks) > 1:
            k = 2 if words[1] in ("FIRST", "LAST", "NEXT", "PREV", "CURRENT") else 1
            if words[1] != "CURRENT" and k < len(toks):
                starts.append(k)
        for k, w in enumerate(words):
            if w in ("EACH", "FIRST", "LAST") and k > 0 and k + 1 < len(toks) and \
                    (words[k - 1] in ("FOR", "PRESELECT", ",") or toks[k - 1].text == ",") and \
                    (first in ("FOR", "OPEN", "PRESELECT", "DO", "REPEAT") or "QUERY" in words):
                starts.append(k + 1)
            if w == "CAN-FIND" and k + 2 < len(toks) and toks[k + 1].text == "(":
                j = k + 2
                if j < len(toks) and words[j] in ("FIRST", "LAST"):
                    j += 1
                if j < len(toks):
                    starts.append(j)
        for k in starts:
            self.search(st, words, k)
        if first in ("CREATE", "DELETE") and len(toks) > 1 and toks[1].kind == "word":
            found = self.db_table(toks[1].text)
            if found:
                db, table, buf = found
                self.refs.append(Ref(first, "%s.%s" % (db, table.name), toks[1]))
                self.use_buffer(db, buf)
                self.update()
            elif toks[1].text.lower() not in self.temp_tables and words[1] not in ("WIDGET-POOL", "ALIAS",
                                                                                  "QUERY", "BUFFER",
                                                                                  "OBJECT", "PROCEDURE"):
                if "." not in toks[1].text and ":" not in toks[1].text and first == "CREATE" and \
                        words[1] in ("X-DOCUMENT", "X-NODEREF", "SOCKET", "SERVER", "DATASET",
                                     "TEMP-TABLE", "SAX-READER", "SAX-WRITER", "CALL"):
                    return
                self.unknown_table(toks[1])

    def search(self, st, words, k):
        toks = st.tokens
        tok = toks[k]
        if tok.kind != "word":
            return
        name = tok.text
        end = k + 1
        depth = 0
        while end < len(toks):
            t = toks[end]
            if t.text == "(":
                depth += 1
            elif t.text == ")":
                if depth == 0:
                    break
                depth -= 1
            elif depth == 0 and (t.text == "," or words[end] == "BY"):
                break
            end += 1
        phrase_words = words[k + 1:end]
        if name.lower() in self.temp_tables:
            r = Ref("SEARCH", name, tok, "", "" if "WHERE" in phrase_words else "WHOLE-INDEX")
            r.temp = "T"
            self.refs.append(r)
            return
        found = self.db_table(name)
        if found is None:
            self.unknown_table(tok)
            return
        db, table, buf = found
        self.use_buffer(db, buf)
        equal, ranged = set(), set()
        if "OF" in phrase_words:
            equal |= {f.lower() for f in _of_fields(self, table, toks[k + 1 + phrase_words.index("OF") + 1]
                                                    if k + 2 + phrase_words.index("OF") < len(toks) else None)}
        if "WHERE" in phrase_words:
            w0 = k + 1 + phrase_words.index("WHERE") + 1
            for j in range(w0, end):
                t = toks[j]
                if t.kind != "word":
                    continue
                field = _field_of(t.text, table, buf)
                if field is None:
                    continue
                op = words[j + 1] if j + 1 < end and words[j + 1] else (toks[j + 1].text if j + 1 < end else "")
                prev = words[j - 1] if j - 1 >= w0 and words[j - 1] else (toks[j - 1].text if j - 1 >= w0 else "")
                if op in ("=", "EQ") or (prev in ("=", "EQ") and j - 2 >= w0 and toks[j - 2].kind != "word"):
                    equal.add(field.name.lower())
                elif op in COMPARISONS:
                    ranged.add(field.name.lower())
                if not _qualified_elsewhere(t.text):
                    self.refs.append(Ref("ACCESS", field.name, t, "%s.%s" % (db, table.name)))
        use = None
        if "USE-INDEX" in phrase_words:
            j = k + 1 + phrase_words.index("USE-INDEX") + 1
            use = toks[j].text if j < len(toks) else None
        index = query.choose_index(table, equal, ranged, use)
        whole = index.startswith("WHOLE-INDEX,")
        self.refs.append(Ref("SEARCH", "%s.%s" % (db, table.name), tok, index.split(",")[-1],
                             "WHOLE-INDEX" if whole else ""))
        if "EXCLUSIVE-LOCK" in phrase_words:
            self.update()

    def fields(self, st, words):
        """ACCESS and UPDATE entries for qualified database fields outside record phrases."""
        toks = st.tokens
        assign = words[0] == "ASSIGN"
        for k, t in enumerate(toks):
            if t.kind != "word" or "." not in t.text or ":" in t.text:
                continue
            parts = t.text.split(".")
            if len(parts) < 2:
                continue
            found = self.db_table(".".join(parts[:-1]))
            if found is None:
                continue
            db, table, buf = found
            field = table.field(parts[-1])
            if field is None:
                continue
            target = k + 1 < len(toks) and toks[k + 1].text == "=" and (k == 0 or assign and
                                                                         (k == 1 or toks[k - 1].kind != "punct"))
            if target:
                self.refs.append(Ref("UPDATE", field.name, t, "%s.%s" % (db, table.name)))
                self.update()
            elif not any(r.kind == "ACCESS" and r.frag == t.frag and r.line == t.line and r.obj == field.name
                         for r in self.refs[-20:]):
                self.refs.append(Ref("ACCESS", field.name, t, "%s.%s" % (db, table.name)))
            self.use_buffer(db, buf)

    # --- blocks ---
    def update(self):
        """A direct update: the innermost transaction-capable block gets the transaction."""
        for item in reversed(self.stack):
            if isinstance(item, Block) and item.kind in ("For", "Repeat") or \
                    isinstance(item, Block) and item.kind == "Do" and item.tran:
                if not any(isinstance(o, Block) and o.tran for o in self.stack if o is not item):
                    item.tran = True
                return
            if isinstance(item, Routine):
                break
        if not any(isinstance(o, Block) and o.tran for o in self.stack):
            self.routine.tran = True

    def open(self, st, words):
        first = words[0]
        label = ""
        if len(words) == 1 and first not in ("DO", "REPEAT", "FINALLY", "ELSE", "OTHERWISE"):
            self.pending_label = st.first.text
            return
        label = getattr(self, "pending_label", "")
        self.pending_label = ""
        item = None
        if first in ("PROCEDURE", "FUNCTION", "METHOD", "CONSTRUCTOR", "DESTRUCTOR"):
            name = st.tokens[1].text if first in ("PROCEDURE", "FUNCTION") and len(st.tokens) > 1 else ""
            if first == "METHOD":
                texts = [t.text for t in st.tokens]
                name = st.tokens[texts.index("(") - 1].text if "(" in texts else ""
            kind = first.capitalize()
            item = Routine(st.first.file_num, st.first.line, kind, ("%s %s" % (kind, name)).strip())
            self.routines.append(item)
            self.routine = item
        else:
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
            if kind:
                item = Block(st.first.file_num, st.first.line, kind.capitalize(), label,
                             "TRANSACTION" in words and kind == "DO")
                self.routine.blocks.append(item)
                self.events.append((st.tokens[-1].frag, 1))
        self.stack.append(item)

    def close(self, st):
        if not self.stack:
            return
        item = self.stack.pop()
        if isinstance(item, Block):
            self.events.append((st.first.frag, -1))
        if isinstance(item, Routine):
            self.routine = next((o for o in reversed(self.stack) if isinstance(o, Routine)), self.main)

    def depth_at(self, frag_end):
        """The block column of a listing row that ends with fragment frag_end."""
        return sum(delta for frag, delta in self.events if frag < frag_end)


class _At:
    def __init__(self, file_num, line, frag):
        self.file_num = file_num
        self.line = line
        self.frag = frag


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


def _type_name(text):
    return TYPES.get(text.lower(), text)


def _parameters(toks):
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
        name = words[0] if words else ""
        ptype = ""
        if "AS" in up and up.index("AS") + 1 < len(words):
            rest = [w for w in words[up.index("AS") + 1:] if w.upper() != "CLASS"]
            ptype = rest[0] if rest else ""
            ptype = TYPES.get(ptype.lower(), ptype.upper()).upper() if ptype.lower() not in TYPES else \
                TYPES[ptype.lower()].upper()
        dim = 0
        if "EXTENT" in up:
            k = up.index("EXTENT")
            dim = int(words[k + 1]) if k + 1 < len(words) and words[k + 1].isdigit() else -1
        out.append((order, mode, name, ptype, dim))
    return out


def _field_of(text, table, buf):
    parts = text.split(".")
    if len(parts) == 1:
        return table.field(text)
    if parts[-2].lower() in (table.name.lower(), buf.lower()):
        return table.field(parts[-1])
    return None


def _qualified_elsewhere(text):
    return False


def _of_fields(analysis, table, parent_tok):
    if parent_tok is None:
        return []
    found = analysis.db_table(parent_tok.text)
    if not found:
        return []
    parent = found[1]
    return query.key_fields(parent, table) or query.key_fields(table, parent)
