"""Index choice for a record phrase, by OpenEdge's bracketing rules.

A WHERE is split into its top-level AND conjuncts (or OR disjuncts). A conjunct brackets when it
compares a field of the phrase's own buffer, unwrapped, with something that does not read that
buffer: "=" / EQ is an equality match, < > <= >= LT GT LE GE and BEGINS a range match, CONTAINS a
word-index match. Then:

- USE-INDEX names the index; it is read whole unless its leading field is matched.
- AND: a unique index whose every field is matched by equality wins alone. Otherwise each index
  whose leading field is matched by equality is used (several indexes: one search each), and a
  CONTAINS adds its word index. With no equality match, the index with the best range match on
  its leading field is used.
- OR: when every disjunct brackets an index, each disjunct's index is used; else none brackets.
- Nothing brackets: the index whose fields give the longest first part of the BY order, else the
  primary index, read whole.

Ties between single candidates go to more equality matches, then a range match after them, then
the BY order, then the primary index, then the name's alphabetical order.

FIND and CAN-FIND read one index: the word index of a CONTAINS, else the best single candidate of
an AND list; of an OR, only the index every disjunct brackets.
"""

EQUAL_OPS = {"=", "EQ"}
RANGE_OPS = {"<", ">", "<=", ">=", "LT", "GT", "LE", "GE", "BEGINS"}
WORD_OPS = {"CONTAINS"}


class Match:
    def __init__(self):
        self.equal = []     # lower-case field names, in source order
        self.ranged = []
        self.words = []

    def add(self, kind, field):
        target = {"eq": self.equal, "range": self.ranged, "word": self.words}[kind]
        if field not in target:
            target.append(field)


def _lead(ix):
    return ix.fields[0][0].lower() if ix.fields else ""


def _usable(table):
    return [ix for ix in table.indexes if not getattr(ix, "inactive", False)]


def _score(ix, match, by_fields):
    """(equality components matched from the lead, range after them, BY order given)."""
    eq = 0
    for name, _ in ix.fields:
        if name.lower() in match.equal:
            eq += 1
        else:
            break
    ranged = 1 if eq < len(ix.fields) and ix.fields[eq][0].lower() in match.ranged else 0
    return eq, ranged, 1 if by_fields and gives_order(ix, match, by_fields[:1]) else 0


def _best(candidates, match, by_fields, primary):
    def key(ix):
        eq, ranged, by = _score(ix, match, by_fields)
        return (-eq, -ranged, -by, 0 if ix is primary else 1, ix.name.lower())
    return sorted(candidates, key=key)[0] if candidates else None


def gives_order(ix, match, by_fields):
    """Whether reading ix yields the BY fields' order (fields matched by equality may be skipped)."""
    if ix is None:
        return False
    names = [n.lower() for n, _ in ix.fields]
    pos = 0
    for f in by_fields:
        while pos < len(names) and names[pos] != f and names[pos] in match.equal:
            pos += 1
        if pos >= len(names) or names[pos] != f:
            return False
        pos += 1
    return True


def _single(table, match, by_fields):
    """The one index bracketed by an AND list, or None."""
    primary = table.primary_index()
    indexes = [ix for ix in _usable(table) if not ix.word]
    full = [ix for ix in indexes if ix.unique and ix.fields and
            all(n.lower() in match.equal for n, _ in ix.fields)]
    if full:
        return _best(full, match, by_fields, primary)
    led = [ix for ix in indexes if _lead(ix) in match.equal or _lead(ix) in match.ranged]
    return _best(led, match, by_fields, primary)


def _word_index(table, match):
    return next((ix for ix in _usable(table) if ix.word and _lead(ix) in match.words), None)


def choose(table, disjuncts, by_fields=(), use_index=None, single=False):
    """The indexes used: a list of (index name, whole) pairs.

    disjuncts: a list of Match, one per OR branch (one for a plain AND list or no WHERE).
    by_fields: the lower-case names of the BY fields of this table, in order.
    single: the phrase reads one index (FIND, CAN-FIND)."""
    by_fields = list(by_fields)
    primary = table.primary_index()
    if use_index:
        for ix in _usable(table):
            if ix.name.lower() == use_index.lower():
                bracketed = any(_lead(ix) in (m.equal + m.ranged + m.words) for m in disjuncts)
                return [(ix.name, not bracketed)]
    if single:
        # A CONTAINS is only read through its word index.
        picked = [_word_index(table, m) or _single(table, m, by_fields) for m in disjuncts]
        if picked[0] is not None and all(ix is picked[0] for ix in picked):
            return [(picked[0].name, False)]
    elif len(disjuncts) == 1:
        match = disjuncts[0]
        used = []
        indexes = [ix for ix in _usable(table) if not ix.word]
        full = [ix for ix in indexes if ix.unique and ix.fields and
                all(n.lower() in match.equal for n, _ in ix.fields)]
        if full:
            used = [_best(full, match, by_fields, primary)]
        else:
            # One index per leading field matched by equality, in the order the matches are written.
            for field in match.equal:
                led = [ix for ix in indexes if _lead(ix) == field]
                best = _best(led, match, by_fields, primary)
                if best is not None and best not in used:
                    used.append(best)
            if len(used) > 1:
                # Indexes whose matches are all within another used index's are not used apart.
                keep = []
                for ix in used:
                    mine = {n.lower() for n, _ in ix.fields if n.lower() in match.equal}
                    if not any(o is not ix and mine < {n.lower() for n, _ in o.fields
                                                         if n.lower() in match.equal} for o in used):
                        keep.append(ix)
                used = keep
        for field in match.words:
            for ix in _usable(table):
                if ix.word and _lead(ix) == field and ix not in used:
                    used.append(ix)
        if not used:
            single = _single(table, match, by_fields)
            if single is not None:
                used = [single]
        if used:
            return [(ix.name, False) for ix in used]
    else:
        used = []
        for match in disjuncts:
            one = _single(table, match, by_fields) or _word_index(table, match)
            if one is None:
                used = None
                break
            if one not in used:
                used.append(one)
        if used:
            return [(ix.name, False) for ix in used]
    # Nothing brackets: the index that gives the longest part of the BY order, read whole.
    for n in range(len(by_fields), 0, -1):
        by_index = [ix for ix in _usable(table) if not ix.word and gives_order(ix, Match(), by_fields[:n])]
        if by_index:
            return [(_best(by_index, Match(), by_fields[:n], primary).name, True)]
    return [(primary.name if primary is not None else "default", True)]
