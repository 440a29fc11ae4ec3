"""Classes, routines and blocks: their headers, inheritance, the block tree and where blocks end."""

from .members import Accessor, Member
from .source import Reader
from .model import (Node, Ref, _buffer_params, _close_paren, _moved, _param_types, _parameters, _type_ending,
                    _type_name)
from .tokens import punct


def block_kind(words):
    """DO, FOR or REPEAT when the statement's words open such a block (also after THEN, ELSE or
    OTHERWISE), else None. Its header may end with a colon or a period ("FOR EACH c NO-LOCK.")."""
    if words[0] in ("DO", "FOR", "REPEAT"):
        return words[0]
    for k, w in enumerate(words[:-1]):
        if w in ("THEN", "ELSE", "OTHERWISE") and words[k + 1] in ("DO", "FOR", "REPEAT"):
            return words[k + 1]
    return None


# The stand-in's number for a block without its END.
MISSING_END = 3098


def _prototype(toks, words):
    """Whether a FUNCTION header declares a function defined elsewhere: FORWARD (or FORWARDS, of
    which it is the abbreviation), IN a procedure or IN SUPER after its parameters, whether the
    header ends with a period or a colon."""
    texts = [punct(t) for t in toks]
    after = _close_paren(toks, texts.index("(")) + 1 if "(" in texts else 2
    return any(w in ("FORWARD", "FORWARDS", "IN") for w in words[after:])


class Blocks:
    """The analysis of classes, routines and blocks; a part of Analysis, not used alone."""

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
            for name in implements:
                self.string(name)
            if inherits:
                self.superclass = inherits[0]
                self.inherit(inherits[0])
        else:
            self.is_interface = True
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
        sup = type(self)(self.session, expanded, self.lineage + (self.class_name.lower(), name.lower()))
        self.members_known = sup.members_known
        for key, tt in sup.temp_tables.items():
            if key not in sup.private:
                self.temp_tables.setdefault(key, tt)
        for kind in ("buffers", "vars"):
            for key, value in sup.globals[kind].items():
                if key not in sup.private:
                    if kind == "vars":
                        # A class type is named through the superclass's USING statements.
                        value = sup.class_of_type(value) or value
                    self.globals[kind].setdefault(key, value)
        for key, m in sup.members.items():
            if key not in sup.private:
                self.members.setdefault(key, Member(m.kind, m.owner or sup.class_name))

    def routine_header(self, st, words, first):
        toks = st.tokens
        texts = [t.text for t in toks]
        if first == "FUNCTION" and _prototype(toks, words):
            return
        if first in ("METHOD", "CONSTRUCTOR", "DESTRUCTOR"):
            paren = texts.index("(") if "(" in texts else len(toks)
            name = toks[paren - 1].text if paren >= 2 else (toks[1].text if len(toks) > 1 else "")
        else:
            paren = texts.index("(") if "(" in texts else len(toks)
            name = toks[1].text if len(toks) > 1 else ""
        if first in ("PROCEDURE", "FUNCTION") and "PRIVATE" in words[:paren]:
            kind = "PRIVATE-" + first
        else:
            kind = first
        ref = Ref(kind, name, self.pos)
        if first == "FUNCTION" and "RETURNS" in words and words.index("RETURNS") + 1 < len(toks):
            ref.detail = _type_name(toks[words.index("RETURNS") + 1].text)
        if first == "METHOD" and paren >= 3:
            ref.detail = _type_ending(toks, paren - 2)
        if first in ("METHOD", "CONSTRUCTOR", "DESTRUCTOR"):
            ref.access = next((w for w in words[1:paren] if w in ("PUBLIC", "PRIVATE", "PROTECTED",
                                                                   "PACKAGE-PRIVATE", "PACKAGE-PROTECTED")),
                              "PUBLIC")
            ref.static = "STATIC" in words[1:paren]
            ref.abstract = "ABSTRACT" in words[1:paren]
            if first == "METHOD" and "FINAL" in words[1:paren]:
                ref.context = "FINAL"
        if first == "CONSTRUCTOR":
            self.has_constructor = True
        ref.params = _parameters(toks) if paren < len(toks) else []
        local = {"buffers": {}, "vars": {}}
        for order, mode, pname, ptype, _ in ref.params:
            if ptype != "TABLE-HANDLE":
                self.string(pname)
        for pname, ptype in _param_types(toks):
            local["vars"][pname.lower()] = ptype
        # A header may end with a period as well as a colon ("PROCEDURE p ."); only abstract and
        # interface methods have no body: they are entered where they stand.
        bodiless = first == "METHOD" and ("ABSTRACT" in words[1:paren] or self.is_interface)
        if not st.terminator or bodiless:
            if first == "METHOD":
                self.refs.append(ref)
                self.string(name.upper())
            return
        self.close_before_routine(st)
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
        self.push(node, st)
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
        kind = block_kind(words)
        if kind is None:
            self.push(None, st)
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
        self.push(node, st)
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

    def push(self, item, st):
        """Opens a block that an END closes: a Node, an Accessor, or None for one the listing
        leaves out (CASE, CATCH, a class, a trigger)."""
        self.stack.append(item)
        self.opened_at.append(st.first)

    def pop(self):
        self.opened_at.pop()
        return self.stack.pop()

    def depth_at(self, frag_end):
        """The block column of a listing row that ends with fragment frag_end."""
        return sum(delta for frag, delta in self.events if frag < frag_end)

    def top(self):
        for item in reversed(self.stack):
            if isinstance(item, Node):
                return item
        return self.main

    def header_word(self, at):
        """The keyword of the open block at stack index `at`: DO, FOR, REPEAT, PROCEDURE, METHOD...
        for the blocks the listing shows, else the first word of its header (CASE, CLASS, GET)."""
        item = self.stack[at]
        if isinstance(item, Node):
            return item.kind.upper()
        return self.opened_at[at].up() or ""

    def close(self, st, words):
        """END closes the innermost open block; END with a block's keyword (END PROCEDURE, END
        CASE, END CLASS) closes the innermost open block of that kind, with those left open in it."""
        if not self.stack:
            if len(words) > 1 and words[1] == "CLASS":
                self.end_class()
            return
        count = 1
        named = words[1] if len(words) > 1 else None
        if named is not None and len(named) >= 3:
            at = next((i for i in range(len(self.stack) - 1, -1, -1) if self.header_word(i).startswith(named)),
                      None)
            if at is not None:
                count = len(self.stack) - at
        for _ in range(count):
            self.close_top(st.first.frag)

    def close_top(self, frag):
        """Closes the innermost open block, as its END at fragment frag does."""
        word = self.header_word(len(self.stack) - 1)
        item = self.pop()
        if item is None:
            if word == "CLASS":
                self.end_class()
            return
        if isinstance(item, Accessor):
            self.close_accessor(item)
            return
        if item.kind in ("Do", "For", "Repeat"):
            self.events.append((frag, -1))
            return
        # A routine ends: its entry and the STRING of its name stand on this line. A PRIVATE
        # method has no entry, only the STRING.
        entry = _moved(item.entry, self.pos, item.params)
        if not (entry.kind == "METHOD" and entry.access == "PRIVATE"):
            self.refs.append(entry)
        self.string(entry.obj.upper())
        self.locals, self.recent = item.saved
        self.routine = self.main

    def close_before_routine(self, st):
        """A routine with a body begins at st: the blocks left open before it end here, as at the
        end of the file. Routines never nest, so a routine still open has lost its END: that is
        certain to be a compile error, at its header."""
        while self.stack and self.header_word(len(self.stack) - 1) not in ("CLASS", "INTERFACE"):
            item = self.stack[-1]
            if isinstance(item, Node) and item.routine is item:
                tok = self.opened_at[-1]
                self.compile_error(tok, "Missing END statement for the block begun on line %d." % tok.line,
                                   MISSING_END)
            self.close_top(st.first.frag)

    def end_class(self):
        if self.is_class and not self.has_constructor:
            short = self.class_name.split(".")[-1]
            r = self.emit("CONSTRUCTOR", short)
            r.access = "PUBLIC"
            self.string(short.upper())
