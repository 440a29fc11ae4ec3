"""What the compiler learns from a compile unit: cross-reference entries, blocks and buffer scopes.

Cross-reference entries follow OpenEdge's habits: every entry of a statement carries the line where
the statement begins (the branch of IF ... THEN, ELSE, WHEN ... THEN and OTHERWISE being a statement
of its own); routines are entered on the line of their END (with a STRING of the name in
upper case); string literals, table names of record phrases and the names a DEFINE gives are STRING
entries; record phrases give STRING, ACCESS, SEARCH and SORT-ACCESS entries with the index chosen
by the bracketing rules (brackets.py); "default" index names and dataset names come after the last
statement; NEW, INVOKE and RUN entries are written after all the others.

Blocks: the main procedure (line 0), internal routines, DO, FOR and REPEAT. A block that can hold
a transaction (FOR, REPEAT, DO TRANSACTION, DO with an ON phrase, a routine, the main procedure) is
a transaction when it says TRANSACTION or directly holds a database update or EXCLUSIVE-LOCK read.
Buffers are scoped strongly (DO FOR, REPEAT FOR), weakly (FOR EACH/FIRST/LAST) or by free
references (to the nearest REPEAT, FOR or routine), with OpenEdge's raising of scopes.

The statement families live apart: DEFINE in defines.py, classes, routines and blocks in blocks.py,
class members and shared definitions in members.py, record phrases and record scope in records.py,
branches in branches.py, what a statement assigns in targets.py, the shared pieces in model.py.

Statements this module does not know give no entries; one the model fails on is a fault of the
stand-in: left out and told in a warning of the compile, raised under VEXO_STANDIN_STRICT=1 (its
own tests).
"""

import os
import traceback

from .database import Field
from .errors import format_message
from .blocks import Blocks, block_kind
from .defines import Defines, var_names
from .members import Members
from .records import Records
from . import branches
from .source import MODEL_FAULT, Statement, statements, tokens
from .model import (ASSIGNABLE, Buf, DEFINE_WORDS, DEFINED_KINDS, FRAME_STATEMENTS, MODIFIERS,
                    Node, PROGRESS_LANG, ROUTINE_WORDS, Ref, TempTable, _annotation, _as_type, file_names,
                    _close_paren, _joined, _last_top_comma)
from .keywords import keyword
from .targets import BINARY, assignment_end, assignment_targets, expression_end, is_literal, shown_names
from .tokens import punct


def _abbreviates(low, table):
    """Whether a lower-case name is a field of the table or a prefix of one (an abbreviation)."""
    return any(f.name.lower().startswith(low) for f in table.fields)


def _abbreviated_table(databases, name):
    """(database, table) that a name abbreviates: the one table of these databases whose name it
    begins (the same name in several is the first one's, as a name written in full is), else
    (None, None). The compiler reads a unique prefix of a table's name as the table, as it does a
    field's; an ambiguous one names no table."""
    found = [(db, t) for db in databases for t in db.tables_beginning(name)] if name else []
    if len({t.name.lower() for _, t in found}) != 1:
        return None, None
    return found[0]


class Analysis(Blocks, Defines, Members, Records):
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
        self.starts = []        # (first token, place) of the current statement and its branches
        self.is_class = False
        self.is_interface = False
        self.class_name = ""
        self.superclass = ""    # the class it inherits, as resolved
        self.members = {}       # lower name -> Member: the class's own and inherited members
        self.has_constructor = False
        self.main = Node(None, 1, 0, "Procedure", "", True, True)
        self.main.routine = self.main
        self.routines = []
        self.stack = []         # open blocks: Node, Accessor, or None for blocks the listing leaves out
        self.opened_at = []     # the first token of each open block's header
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
        # The compiler writes an embedded double quote twice, as in source (say ""hi"").
        r = self.emit("STRING", text.replace('"', '""'))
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

    def buffer(self, name, abbreviated=True):
        """The Buf a name means here, or None; a database table's name may be a leading part of it
        unless abbreviated is false."""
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
            if t is None and db is not None:
                # A buffer defined for a table of that database may be named with it too.
                for d in self.scopes():
                    found = d["buffers"].get(parts[1].lower())
                    if found is not None and not found.temp and found.db.lower() == db.logical.lower():
                        return found
                db, t = _abbreviated_table([db], parts[1])
            return Buf(("db", db.logical.lower(), t.name.lower()), t.name, t, db.logical) if t else None
        if len(parts) > 2:
            return None
        for db in registry.connected.values():
            t = db.table(name)
            if t is not None:
                return Buf(("db", db.logical.lower(), t.name.lower()), t.name, t, db.logical)
        if not abbreviated:
            return None
        db, t = _abbreviated_table(registry.connected.values(), name)
        return Buf(("db", db.logical.lower(), t.name.lower()), t.name, t, db.logical) if t else None

    def qualifier(self, name):
        """The buffer a field's qualifier names. A qualifier that names a connected database or
        alias (wid, of a table widget) is no leading part of a table's name."""
        return self.buffer(name, abbreviated=self.session.databases.find(name) is None)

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
        if toks and toks[-1].kind == "open":
            # The rest of the unit is in a string or comment never closed: OpenEdge refuses it,
            # and nothing after it may vanish quietly.
            what = "comment" if toks[-1].text == "/*" else "string"
            self.compile_error(toks[-1], "The %s begun on line %d is never closed: the rest of the source "
                                         "is in it." % (what, toks[-1].line), 135)
        sts = statements(toks)
        # Every name the unit declares anywhere ("x AS type", DEFINE ... x, LIKE): an assignment to
        # any other name that is no field is an error.
        self.declared = {toks[k - 1].text.lower() for k in range(1, len(toks))
                         if toks[k].up() in ("AS", "LIKE") and toks[k - 1].kind == "word"}
        self.declare_members(sts)
        for st in sts:
            words = st.words()
            if words[0] in DEFINE_WORDS:
                k = 1
                while k < len(words) and (words[k] in MODIFIERS or words[k] in DEFINED_KINDS):
                    k += 1
                if k < len(words):
                    self.declared.add(st.tokens[k].text.lower())
            elif words[0] == "VAR" and var_names(st.tokens, words) is not None:
                self.declared.update(st.tokens[k].text.lower() for k, _ in var_names(st.tokens, words)[1])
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
            self.starts = []
            try:
                self.statement(st)
            except Exception as e:  # noqa: BLE001 - a fault of the model, reported, never quiet
                self.model_error(st, e)
                del self.refs[mark[0]:]
                del self.deferred[mark[1]:]
            self.place_includes(st, pending)
        self.refs += pending
        self.finish()

    def place_includes(self, st, pending):
        """An include referenced inside a statement (after its first token, before its end) is
        entered where that statement, or the branch it stands in, begins, like every other entry
        of it; one between statements stays on the line of its reference."""
        end = st.end.frag if st.end is not None else len(self.expanded.fragments)
        for r in pending:
            if r.frag > end:
                break
            # Fragment r.frag is the include's first: the statement's tokens before the reference
            # stand in the fragments before it.
            after = next((t for t in st.tokens if t.frag >= r.frag), None)
            if any(t is after for t, _ in self.starts):
                continue  # it begins a branch
            start = next((pos for t, pos in reversed(self.starts) if t.frag < r.frag), None)
            if start is not None:
                r.file_num, r.line = start

    def finish(self):
        # Blocks still open at the end of the file end there, as OpenEdge reads them.
        self.pos = self.last_pos
        while self.stack:
            self.close_top(len(self.expanded.fragments))
        for tt in self.tt_order:
            if not tt.own_index:
                self.string("default")
        for name in self.datasets:
            self.string(name)
        self.deferred.sort(key=lambda r: (r.file_num, r.line))
        self.refs += self.deferred
        self.deferred = []
        self.compute_scopes()

    def missing_then(self, st):
        """An IF statement without its condition or its THEN is the compile error 247, after the
        text read up to there. True when so."""
        toks = st.tokens
        then = branches.then_at(toks)
        if then is None:
            end = expression_end(toks, st.words(), 1, len(toks))
        elif then == 1:
            end = 1
        else:
            return False
        self.compile_error(toks[0], 'Unable to understand after -- "%s".' % self.written(toks[0], toks[end - 1]),
                           247)
        return True

    def model_error(self, st, error):
        """A statement the model failed on is a fault of the stand-in, never a quiet success: its
        entries are left out and the compile says so in a warning of the stand-in's own number;
        under VEXO_STANDIN_STRICT=1 (the stand-in's own tests) it is raised."""
        if os.environ.get("VEXO_STANDIN_STRICT") == "1":
            raise error
        frame = traceback.extract_tb(error.__traceback__)[-1]
        self.compile_error(st.first, "The stand-in failed to model this statement (%s: %s at %s line %d); "
                                     "its cross-reference entries are left out." % (
                                         type(error).__name__, error, os.path.basename(frame.filename),
                                         frame.lineno), MODEL_FAULT, warning=True)

    def statement(self, st):
        self.starts.append((st.first, (st.first.file_num, st.first.line)))
        if st.first.up() == "IF" and self.missing_then(st):
            return
        parts = branches.split(st) or branches.trigger(st)
        if parts is not None:
            # IF ... THEN, ELSE, WHEN ... THEN, OTHERWISE, an ON trigger without a block: the
            # condition or event belongs to this statement, the branch or trigger is a statement
            # of its own, on its own line.
            head, branch, other = parts
            head_st = Statement(head, "")
            self.opened = None
            self.walk(head_st, head_st.words(), 0, len(head))
            for sub in (branch, other):
                if sub is not None:
                    self.pos = (sub.first.file_num, sub.first.line)
                    self.statement(sub)
            if branch is None and st.terminator == ":":
                self.push(None, st)
            return
        words = st.words()
        first = words[0] or ""
        self.opened = None
        if not is_literal(st.first) and assignment_end(st.tokens, 1, len(st.tokens)) is not None:
            # An assignment, also to a name spelled like a statement's keyword (Method = ...,
            # Class = ...): no header.
            self.walk(st, words, 0, len(st.tokens))
            return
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
        if first == "VAR" and self.var_statement(st, words):
            return
        if first in DEFINE_WORDS:
            self.define(st, words)
            if not self.definition_entries(st, words) and st.terminator == ":":
                self.push(None, st)
            return
        if first in ("GET", "SET") and (len(words) == 1 or punct(st.tokens[1]) == "("):
            self.accessor(st)
            return
        if first == "CATCH" and len(st.tokens) > 1:
            self.string(st.tokens[1].text)
            self.define_var(st.tokens[1].text, _as_type(words, st.tokens, 2))
        if first in ("CLASS", "INTERFACE") and len(st.tokens) > 1:
            self.class_header(st, words, first)
            if st.terminator == ":":
                self.push(None, st)
            return
        if first in ROUTINE_WORDS:
            self.routine_header(st, words, first)
            return
        if is_literal(st.tokens[0]) and len(st.tokens) > 1 and (
                words[1] in BINARY or st.tokens[1].text in BINARY):
            # An expression statement ("1 = 0."): a constant compares or computes, nothing is
            # assigned. OpenEdge compiles it with a warning.
            self.compile_error(st.first, "Expression statement has no effect.", 12115, warning=True)
        header = st.terminator == ":" or (st.terminator == "." and block_kind(words) is not None)
        node = self.open(st, words) if header else None
        self.opened = node
        self.walk(st, words, 0, len(st.tokens))
        self.statement_refs(st, words)
        if first in FRAME_STATEMENTS:
            self.frame_use(st, words)
        if node is not None and node.kind in ("Do", "Repeat") and "TRANSACTION" in words:
            node.tran = True
        if node is not None and node.kind == "For" and "TRANSACTION" in words:
            node.tran = True

    def frame_use(self, st, words):
        """The frame a frame statement uses: the unnamed frame belongs to the nearest FOR or REPEAT
        block (a DO scopes no frame), else to the routine; a named frame to the routine."""
        frame = "Unnamed"
        for k, w in enumerate(words[:-1]):
            if w == "FRAME":
                frame = st.tokens[k + 1].text
        holder = self.routine
        if frame == "Unnamed":
            holder = next((n for n in reversed(self.stack) if isinstance(n, Node) and
                           n.kind in ("For", "Repeat")), self.routine)
        if frame not in holder.frames:
            holder.frames.append(frame)

    # --- statement entries after the token walk ------------------------------------------------
    def statement_refs(self, st, words):
        first = words[0]
        toks = st.tokens
        if first == "RUN" and len(toks) > 1:
            context = "PERSISTENT" if "PERSISTENT" in words else ""
            if words[1] == "SUPER":
                # The super procedure's version of the routine that runs it.
                name = self.routine.entry.obj if self.routine is not self.main else ""
                context = "SUPER"
            elif words[1] == "VALUE" and len(toks) > 2 and punct(toks[2]) == "(":
                # A name computed at run time: the expression as written.
                name = self.written(toks[1], toks[min(_close_paren(toks, 2), len(toks) - 1)])
            else:
                name = toks[1].text if toks[1].kind == "string" else _joined(toks, 1)[0]
            self.emit("RUN", name, context, deferred=True)
        # An event published FROM a procedure, or subscribed to IN one, is entered by neither.
        if first in ("PUBLISH", "SUBSCRIBE", "UNSUBSCRIBE") and not (first == "PUBLISH" and "FROM" in words) \
                and not (first == "SUBSCRIBE" and "IN" in words):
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

    def written(self, first, last):
        """The expanded source text from token first through token last, lines joined by a blank."""
        frags = self.expanded.fragments
        # A string ends after its closing quote and attributes, perhaps on a later line.
        stop = last.stop or (last.frag, last.col - frags[last.frag].col - 1 + len(last.text))
        parts = []
        for index in range(first.frag, stop[0] + 1):
            frag = frags[index]
            a = first.col - frag.col - 1 if index == first.frag else 0
            b = stop[1] if index == stop[0] else len(frag.text)
            parts.append(frag.text[a:b])
        return " ".join(p.strip() for p in parts if p.strip())

    def create_delete(self, st, words):
        first, toks = words[0], st.tokens
        if first == "DELETE" and words[1] == "OBJECT" and len(toks) > 2 and toks[2].kind == "word":
            # Deleting an instance of a class names its class.
            owner = self.object_class(toks[2].text)
            if owner is not None:
                self.emit("DELETE-INSTANCE", owner)
            return
        if words[1] in ("WIDGET-POOL", "ALIAS", "QUERY", "BUFFER", "OBJECT", "PROCEDURE", "X-DOCUMENT",
                        "X-NODEREF", "SOCKET", "SERVER", "SERVER-SOCKET", "DATASET", "TEMP-TABLE",
                        "SAX-READER", "SAX-WRITER", "SAX-ATTRIBUTES", "CALL", "DATA-SOURCE",
                        "WIDGET", "BROWSE", "BUTTON", "FRAME", "WINDOW", "MENU", "SUB-MENU",
                        "MENU-ITEM", "TEXT", "FILL-IN", "TOGGLE-BOX", "RADIO-SET", "SELECTION-LIST",
                        "EDITOR", "COMBO-BOX", "SLIDER", "IMAGE", "RECTANGLE", "CONTROL-FRAME",
                        "VALUE", "CLIENT-PRINCIPAL", "SOAP-HEADER", "SOAP-HEADER-ENTRYREF",
                        "DIALOG-BOX", "DATABASE") or ":" in toks[1].text or "(" in [t.text for t in toks[1:3]]:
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

    def unknown_table(self, tok):
        name = self.expanded.files[tok.file_num - 1].name
        self.messages.append((1, 725, name, tok.line, tok.col,
                              format_message("Unknown or ambiguous table %s." % tok.text, 725)))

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
        screen = set()
        targets = assignment_targets(words, toks, screen) if fields else set()
        names = file_names(toks, words) if fields else set()
        shown = shown_names(words, toks) if fields else set()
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
            if k > start and toks[k - 1].kind == "punct" and toks[k - 1].text == ":":
                # An attribute or method of what a call gives (h:BUFFER-FIELD(1):NAME): no field.
                k += 2 if nxt == "(" else 1
                continue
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
            after = self.recid_call(toks, words, k, end)
            if after is not None:
                k = after
                continue
            if first == "BUFFER-COPY" and k == (2 if len(words) > 2 and words[1] == "BUFFER" else 1):
                buf = self.buffer(t.text)
                if buf is not None:
                    self.whole_buffer(buf)
                    k += 1
                    continue
            if w == "NEW" and k + 2 < len(toks) and toks[k + 1].kind == "word" and punct(toks[k + 2]) == "(":
                self.emit("NEW", self.resolve_class(toks[k + 1].text), self.call_signature(toks, k + 2),
                          deferred=True)
                k += 2
                continue
            if ":" in t.text and nxt == "(":
                self.invoke(t.text, toks, k + 1)
                k += 1
                continue
            if nxt == "(" and self.own_invoke(t.text, toks, k + 1):
                k += 1
                continue
            if fields and k not in names:
                self.field_ref(st, words, k, k in targets or k in screen, strict=k not in screen,
                               shown=k in shown)
            k += 1

    def field_ref(self, st, words, k, target, strict=True, shown=False):
        """The entry of a name that may be a field; strict: a name assigned that is nothing
        known is the compile error 201, as is a name shown (DISPLAY, MESSAGE) that is no keyword
        either."""
        toks = st.tokens
        t = toks[k]
        if k + 1 < len(toks) and punct(toks[k + 1]) == "(":
            return
        if ":" in t.text:
            self.member_ref(t.text, target)
            return
        if k > 0 and words[k - 1] in ("FRAME", "STREAM", "BUFFER", "TEMP-TABLE", "QUERY", "DATASET", "AS",
                                      "LIKE", "FORMAT", "LABEL", "NEW", "RUN", "PROCEDURE", "FUNCTION",
                                      "WIDGET-POOL", "BROWSE", "MENU", "WINDOW", "TABLE", "ALIAS",
                                      "TO", "IN", "OF", "FOR", "VALUE"):
            if not (k > 0 and words[k - 1] == "TO" and "." in t.text):
                return
        found = self.field_of(t.text, k == 0 and not target, tok=t)
        if found is None:
            if self.member_ref(t.text, target):
                return
            if ((target and strict) or (shown and keyword(t.text, False) is None)) and self.undefined(t.text):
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
            if len(parts) == 2 and self.buffer(text) is not None:
                return None  # a buffer named with its database (wid.widget), no field
            buf = self.qualifier(".".join(parts[:-1]))
            if buf is None:
                return None
            field = buf.table.field(parts[-1])
            low = parts[-1].lower()
            if field is None and not buf.table.fields_known and ":" not in text:
                # A table the stand-in knows only in part: a name it does not list is taken for a
                # field, entered as written.
                field = Field(parts[-1], "")
            # Field names may be abbreviated (not modelled): a prefix of a field is no error.
            if field is None and tok is not None and ":" not in text and \
                    not _abbreviates(low, buf.table):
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
                text.upper() in ASSIGNABLE or self.var_type(text) is not None or \
                self.buffer(text) is not None:
            return False
        if any(not tt.fields_known or _abbreviates(low, tt) for tt in self.temp_tables.values()) or \
                any(not b.table.fields_known for b in self.recent):
            return False
        return not any(_abbreviates(low, t) for db in self.session.databases.connected.values()
                       for t in db.index.values())

    def compile_error(self, tok, text, number, warning=False):
        """A compile error at the token; with warning, a compile warning (type 2, no "**")."""
        name = self.expanded.files[tok.file_num - 1].name
        if warning:
            self.messages.append((2, number, name, tok.line, tok.col, "%s (%d)" % (text, number)))
        else:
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


