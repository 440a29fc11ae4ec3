"""Record phrases (FIND, FOR, PRESELECT, CAN-FIND, OPEN QUERY) with their WHERE, index choice and
SORT-ACCESS entries, buffers used as a whole, and record scope."""

from . import brackets
from .model import PHRASE_END, WHERE_END, _close_paren, _conjuncts, _of_fields, _split_top
from .tokens import punct


class Records:
    """Record phrases and record scope; a part of Analysis, not used alone."""

    def whole_buffer(self, buf):
        """A buffer used as a whole: a REFERENCE entry per use."""
        self.emit("REFERENCE", buf.xref_table)
        self.use(buf, "free")

    def recid_call(self, toks, words, k, end):
        """RECID(b) or ROWID(b) at token k, anywhere in a statement: the buffer's REFERENCE; the
        index after the call, or None when the tokens are no such call."""
        if words[k] in ("RECID", "ROWID") and k + 3 < end and punct(toks[k + 1]) == "(" and \
                punct(toks[k + 3]) == ")":
            buf = self.buffer(toks[k + 2].text)
            if buf is not None:
                self.whole_buffer(buf)
                return k + 4
        return None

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
            # The EACH phrases of a FOR block without BY name no table at run time: no STRING.
            named = not (words[0] == "FOR" and by_start is None and words[p_start - 1] == "EACH")
            info = self.phrase(st, words, p_start, p_end, kind, named)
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
            if punct(t) in ("(", "["):
                depth += 1
            elif punct(t) in (")", "]"):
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

    def phrase(self, st, words, k, end, how, named=True):
        """STRING (when named), WHERE entries of one record phrase (tokens k..end, k the buffer);
        the SEARCH is written by search()."""
        toks = st.tokens
        tok = toks[k]
        buf = self.buffer(tok.text)
        if buf is None:
            self.unknown_table(tok)
            return None
        if named:
            if buf.key[0] in ("db-buffer", "tt-buffer"):
                self.string(buf.name)
            self.string(buf.table.name)
        phrase_words = words[k + 1:end]
        info = {"buf": buf, "match": [brackets.Match()], "use": None, "how": how}
        joined = []
        j = k + 1
        while j < end:
            w = words[j]
            if w == "WHERE":
                where_end = j + 1
                depth = 0
                while where_end < end:
                    tx = punct(toks[where_end])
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
                after = self.recid_call(toks, words, k, end)
                if after is not None:
                    k = after
                    continue
                if ":" in t.text and nxt == "(":
                    self.invoke(t.text, toks, k + 1)
                elif nxt == "(":
                    self.own_invoke(t.text, toks, k + 1)
                else:
                    found = self.field_of(t.text, prefer=prefer, tok=t)
                    if found is None:
                        self.member_ref(t.text, False)
                    # OpenEdge enters no ACCESS for a temp-table field compared in a WHERE.
                    elif not (where and found[0].temp):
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
            # The database may be named by its logical name or by an alias of it (DICTDB._File).
            dbs = [buf.db.lower()] + [a for a, db in self.session.databases.aliases.items()
                                      if db == buf.db.lower()]
            names |= {"%s.%s" % (db, buf.name.lower()) for db in dbs}
        if qual not in names:
            # A qualifier that abbreviates the table's name (Cust.CustNum) names it too.
            other = self.qualifier(".".join(parts[:-1]))
            if other is None or other.key != buf.key:
                return None
        f = buf.table.field(parts[-1])
        return f.name.lower() if f is not None else None

    def search(self, info, by_names):
        buf = info["buf"]
        table = buf.table
        if buf.temp and not buf.temp.own_index:
            used = [("default", True)]
        else:
            used = brackets.choose(table, info["match"], by_names, info["use"],
                                   single=info["how"] in ("FIND", "CAN-FIND"))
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
            # A SHARED definition places the buffer in the main procedure only when nothing else
            # scopes it (a NEW SHARED temp-table read by a FOR EACH is scoped to that block).
            shared = any(how == "shared" for how, _ in uses)
            uses = [(how, node) for how, node in uses if how != "shared"] or [("free", self.main)]
            if not self.is_class and not (buf.key[0] in ("db-buffer", "tt-buffer") and buf.key[1] != id(self.main)):
                # A buffer no internal procedure or function defines (a table's default buffer, one
                # the main procedure defines) is the whole procedure's: a free reference in a
                # routine, outside a strong scope there, scopes it to the main procedure.
                strong = [n for how, n in uses if how == "strong"]
                uses = [("free", self.main) if how == "free" and node.routine is not self.main and
                        not any(_within(node, s) for s in strong) else (how, node) for how, node in uses]
            routines = {id(node.routine) for _, node in uses}
            if id(self.main) in routines and len(routines) > 1:
                # Used by the main block and by a routine: scoped to the whole procedure.
                uses = [("free", self.main)]
            # Used only in internal routines: each routine scopes it on its own.
            by_routine = {}
            for how, node in uses:
                by_routine.setdefault(id(node.routine), []).append((how, node))
            for node in [n for group in by_routine.values() for n in _scopes_of(group)]:
                # A temp-table's default buffer is the main procedure's; a work-table's is scoped
                # as a database table's.
                if buf.temp and not buf.temp.work and not shared and node.routine is self.main:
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
