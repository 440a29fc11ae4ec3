"""Dynamic queries over fixture databases: a small subset of ABL's query syntax.

Supported: FOR EACH | FIRST | LAST <table> [OF <table>] [NO-LOCK | SHARE-LOCK | EXCLUSIVE-LOCK]
[USE-INDEX <index>] [WHERE <expression>] [OUTER-JOIN], record phrases joined with ",", then any number
of BY <expression> [DESCENDING]. Expressions: comparisons (= <> < > <= >= and EQ NE LT GT LE GE),
AND, OR, NOT, BEGINS, MATCHES, + - * /, parentheses, string, number, logical, date (mm/dd/yyyy in
the session's -d order) and unknown (?) literals, and the functions DATE, DATETIME, DATETIME-TZ,
TODAY, NOW, UPPER, LOWER, TRIM and LENGTH.
"""

import datetime
import re

from .errors import AblError, format_message

KEYWORDS_END = {"BY", "OUTER-JOIN", "NO-LOCK", "SHARE-LOCK", "EXCLUSIVE-LOCK", "USE-INDEX",
                "TABLE-SCAN", "NO-PREFETCH", "INDEXED-REPOSITION", "WHERE", "OF", "DESCENDING",
                "MAX-ROWS", "BREAK"}
COMPARE = {"=": "=", "EQ": "=", "<>": "<>", "NE": "<>", "<": "<", "LT": "<", ">": ">", "GT": ">",
           "<=": "<=", "LE": "<=", ">=": ">=", "GE": ">="}

_TOKEN = re.compile(r"""
    (?P<space>\s+)
  | (?P<date>\d{1,4}/\d{1,2}/\d{1,4})
  | (?P<number>\d+(?:\.\d+)?|\.\d+)
  | (?P<name>[A-Za-z_][A-Za-z0-9_\-#$%&]*(?:\.[A-Za-z_][A-Za-z0-9_\-#$%&]*)*)
  | (?P<op><>|<=|>=|[=<>(),+\-*/?\[\]])
""", re.X)


def unable(text):
    return AblError(format_message('Unable to understand after -- "%s".' % text[:60], 247))


# What an escape character stands for before these letters; before any other character it stands for that
# character. OpenEdge on UNIX takes "\\" as an escape character as well as "~" (this stand-in plays UNIX).
_ESCAPES = {"n": "\n", "t": "\t", "r": "\r", "b": "\b", "f": "\f", "E": "\x1b"}
_ESCAPE_CHARS = "~\\"


def tokenize(text):
    tokens, i, n = [], 0, len(text)
    while i < n:
        ch = text[i]
        if ch in "\"'":
            quote, j, out = ch, i + 1, []
            while True:
                if j >= n:
                    raise AblError(format_message("Missing closing quote in %s." % text[i:i + 40], 135))
                c = text[j]
                if c in _ESCAPE_CHARS and j + 1 < n:
                    nxt = text[j + 1]
                    out.append(_ESCAPES.get(nxt, nxt))
                    j += 2
                    continue
                if c == quote:
                    if j + 1 < n and text[j + 1] == quote:
                        out.append(quote)
                        j += 2
                        continue
                    break
                out.append(c)
                j += 1
            j += 1
            # A string attribute such as :U after the literal is ignored.
            m = re.match(r":[A-Za-z0-9]+", text[j:])
            if m:
                j += m.end()
            tokens.append(("string", "".join(out)))
            i = j
            continue
        m = _TOKEN.match(text, i)
        if not m:
            raise unable(text[i:])
        kind = m.lastgroup
        if kind != "space":
            tokens.append((kind, m.group(kind)))
        i = m.end()
    return tokens


# --- typed values ------------------------------------------------------------------------------

def typed(value, data_type):
    """A stored JSON value as the data type's Python value (None for the unknown value)."""
    if value is None:
        return None
    if isinstance(value, list):
        return [typed(v, data_type) for v in value]
    try:
        if data_type == "date":
            return datetime.date.fromisoformat(str(value)[:10])
        if data_type in ("datetime", "datetime-tz"):
            return datetime.datetime.fromisoformat(str(value).replace("Z", "+00:00"))
        if data_type in ("integer", "int64", "recid"):
            return int(value)
        if data_type == "decimal":
            return float(value) if not isinstance(value, int) else value
        if data_type == "logical":
            if isinstance(value, str):
                return value.lower() in ("yes", "true")
            return bool(value)
    except (TypeError, ValueError):
        return None
    return value


def json_value(value, data_type):
    """The value as the JSON object model writes it."""
    if value is None:
        return None
    if data_type == "date":
        return value.isoformat()
    if data_type == "datetime":
        return value.replace(tzinfo=None).isoformat(timespec="milliseconds")
    if data_type == "datetime-tz":
        if value.tzinfo is None:
            value = value.replace(tzinfo=datetime.timezone.utc)
        return value.isoformat(timespec="milliseconds")
    return value


def abl_literal(value, data_type):
    """A value written as an ABL literal for a query text: quoted, so data never changes a query."""
    if value is None:
        return "?"
    if data_type in ("integer", "int64", "decimal", "recid"):
        return repr(value) if isinstance(value, float) else str(int(value))
    if data_type == "logical":
        return "true" if value else "false"
    if data_type == "date":
        return "DATE(%d,%d,%d)" % (value.month, value.day, value.year)
    if data_type in ("datetime", "datetime-tz"):
        ms = ((value.hour * 60 + value.minute) * 60 + value.second) * 1000 + value.microsecond // 1000
        d = "DATE(%d,%d,%d)" % (value.month, value.day, value.year)
        if data_type == "datetime":
            return "DATETIME(%s,%d)" % (d, ms)
        offset = int(value.utcoffset().total_seconds() // 60) if value.utcoffset() else 0
        return "DATETIME-TZ(%s,%d,%d)" % (d, ms, offset)
    # As the worker writes it, the way VE-XO writes every string literal: nothing in the value can
    # end the literal or change it, whatever the platform.
    text = str(value).replace("~", "~~")
    for ch, escaped in (("\\", "~\\"), ('"', '~"'), ("{", "~{"), ("\n", "~n"), ("\r", "~r"), ("\t", "~t")):
        text = text.replace(ch, escaped)
    return '"' + text + '"'


def fill_placeholders(text, literals):
    """Puts literals in place of &1, &2... outside the text's own string literals, in one pass."""
    out, i, quote = [], 0, None
    while i < len(text):
        ch = text[i]
        if quote:
            out.append(ch)
            if ch in _ESCAPE_CHARS and i + 1 < len(text):
                out.append(text[i + 1])
                i += 2
                continue
            if ch == quote:
                quote = None
            i += 1
            continue
        if ch in "\"'":
            quote = ch
            out.append(ch)
            i += 1
            continue
        m = re.match(r"&(\d)", text[i:])
        if m and 1 <= int(m.group(1)) <= len(literals):
            out.append(literals[int(m.group(1)) - 1])
            i += 2
            continue
        out.append(ch)
        i += 1
    return "".join(out)


# --- parsing -----------------------------------------------------------------------------------

class Phrase:
    def __init__(self, kind, table_name):
        self.kind = kind
        self.table_name = table_name
        self.table = None
        self.of = None
        self.where = None
        self.outer = False
        self.use_index = None


class Query:
    def __init__(self):
        self.phrases = []
        self.by = []  # (expression, descending)


class Parser:
    def __init__(self, text, date_format="mdy"):
        self.text = text
        self.tokens = tokenize(text)
        self.i = 0
        self.date_format = date_format

    def peek(self, k=0):
        j = self.i + k
        return self.tokens[j] if j < len(self.tokens) else (None, None)

    def word(self, k=0):
        kind, value = self.peek(k)
        return value.upper() if kind == "name" else None

    def take(self):
        tok = self.tokens[self.i]
        self.i += 1
        return tok

    def rest(self):
        return " ".join(v for _, v in self.tokens[self.i:]) or "end of query"

    def parse_query(self):
        q = Query()
        if self.word() in ("FOR", "PRESELECT"):
            self.take()
        while True:
            kind = self.word()
            if kind not in ("EACH", "FIRST", "LAST"):
                raise unable(self.rest())
            self.take()
            k, name = self.peek()
            if k != "name":
                raise unable(self.rest())
            self.take()
            ph = Phrase(kind, name)
            while True:
                w = self.word()
                if w in ("NO-LOCK", "SHARE-LOCK", "EXCLUSIVE-LOCK", "TABLE-SCAN", "NO-PREFETCH",
                         "INDEXED-REPOSITION"):
                    self.take()
                elif w == "OUTER-JOIN":
                    self.take()
                    ph.outer = True
                elif w == "OF":
                    self.take()
                    ph.of = self.take()[1]
                elif w == "USE-INDEX":
                    self.take()
                    ph.use_index = self.take()[1]
                elif w == "WHERE":
                    self.take()
                    ph.where = self.parse_or()
                else:
                    break
            q.phrases.append(ph)
            if self.peek() == ("op", ","):
                self.take()
                continue
            break
        while self.word() in ("BY", "BREAK", "INDEXED-REPOSITION", "MAX-ROWS"):
            w = self.take()[1].upper()
            if w == "BREAK":
                continue
            if w == "INDEXED-REPOSITION":
                continue
            if w == "MAX-ROWS":
                self.take()
                continue
            expr = self.parse_additive()
            desc = False
            if self.word() in ("DESCENDING", "DESC"):
                self.take()
                desc = True
            q.by.append((expr, desc))
        if self.i < len(self.tokens):
            raise unable(self.rest())
        return q

    def parse_expression(self):
        expr = self.parse_or()
        if self.i < len(self.tokens):
            raise unable(self.rest())
        return expr

    def parse_or(self):
        left = self.parse_and()
        while self.word() == "OR":
            self.take()
            left = ("or", left, self.parse_and())
        return left

    def parse_and(self):
        left = self.parse_not()
        while self.word() == "AND":
            self.take()
            left = ("and", left, self.parse_not())
        return left

    def parse_not(self):
        if self.word() == "NOT":
            self.take()
            return ("not", self.parse_not())
        return self.parse_compare()

    def parse_compare(self):
        left = self.parse_additive()
        kind, value = self.peek()
        op = None
        if kind == "op" and value in COMPARE:
            op = COMPARE[value]
        elif kind == "name" and value.upper() in COMPARE:
            op = COMPARE[value.upper()]
        elif kind == "name" and value.upper() in ("BEGINS", "MATCHES"):
            op = value.upper()
        if op is None:
            return left
        self.take()
        return ("cmp", op, left, self.parse_additive())

    def parse_additive(self):
        left = self.parse_term()
        while self.peek() in (("op", "+"), ("op", "-")):
            op = self.take()[1]
            left = ("arith", op, left, self.parse_term())
        return left

    def parse_term(self):
        left = self.parse_unary()
        while self.peek() in (("op", "*"), ("op", "/")) or self.word() == "MODULO":
            op = self.take()[1].upper()
            left = ("arith", op, left, self.parse_unary())
        return left

    def parse_unary(self):
        if self.peek() == ("op", "-"):
            self.take()
            return ("neg", self.parse_unary())
        return self.parse_primary()

    def parse_primary(self):
        kind, value = self.peek()
        if kind is None:
            raise unable("end of query")
        if kind == "string":
            self.take()
            return ("lit", value)
        if kind == "number":
            self.take()
            return ("lit", float(value) if "." in value else int(value))
        if kind == "date":
            self.take()
            return ("lit", self.date_literal(value))
        if kind == "op" and value == "?":
            self.take()
            return ("lit", None)
        if kind == "op" and value == "(":
            self.take()
            expr = self.parse_or()
            if self.peek() != ("op", ")"):
                raise unable(self.rest())
            self.take()
            return expr
        if kind == "name":
            up = value.upper()
            if up in ("TRUE", "YES"):
                self.take()
                return ("lit", True)
            if up in ("FALSE", "NO"):
                self.take()
                return ("lit", False)
            if up in KEYWORDS_END or up in ("AND", "OR", "NOT"):
                raise unable(self.rest())
            self.take()
            if self.peek() == ("op", "("):
                self.take()
                args = []
                if self.peek() != ("op", ")"):
                    while True:
                        args.append(self.parse_or())
                        if self.peek() == ("op", ","):
                            self.take()
                            continue
                        break
                if self.peek() != ("op", ")"):
                    raise unable(self.rest())
                self.take()
                return ("call", up, args)
            if up in ("TODAY", "NOW"):
                return ("call", up, [])
            return ("field", value)
        raise unable(self.rest())

    def date_literal(self, text):
        parts = [int(p) for p in text.split("/")]
        order = (self.date_format or "mdy")[:3]
        values = dict(zip(order, parts))
        year = values.get("y", 1900)
        if year < 100:
            year += 1900 if year >= 50 else 2000
        try:
            return datetime.date(year, values.get("m", 1), values.get("d", 1))
        except ValueError:
            raise AblError(format_message("Invalid date input %s." % text, 85))


# --- evaluation --------------------------------------------------------------------------------

def _text(v, sensitive):
    s = str(v).rstrip(" ")
    return s if sensitive else s.lower()


def _compare(op, a, b, sensitive):
    if op in ("=", "<>"):
        if a is None or b is None:
            same = a is None and b is None
        else:
            a2, b2 = _norm(a, b, sensitive)
            same = a2 == b2
        return same if op == "=" else not same
    if a is None or b is None:
        return None
    if op == "BEGINS":
        return _text(a, sensitive).startswith(_text(b, sensitive))
    if op == "MATCHES":
        return _matches(_text(a, sensitive), _text(b, sensitive))
    a2, b2 = _norm(a, b, sensitive)
    try:
        return {"<": a2 < b2, ">": a2 > b2, "<=": a2 <= b2, ">=": a2 >= b2}[op]
    except TypeError:
        raise AblError(format_message("Incompatible data types in expression or assignment.", 223))


def _norm(a, b, sensitive):
    if isinstance(a, str) or isinstance(b, str):
        if isinstance(a, str) and isinstance(b, str):
            return _text(a, sensitive), _text(b, sensitive)
        raise AblError(format_message("Incompatible data types in expression or assignment.", 223))
    if isinstance(a, datetime.datetime) and isinstance(b, datetime.date) \
            and not isinstance(b, datetime.datetime):
        b = datetime.datetime(b.year, b.month, b.day, tzinfo=a.tzinfo)
    if isinstance(b, datetime.datetime) and isinstance(a, datetime.date) \
            and not isinstance(a, datetime.datetime):
        a = datetime.datetime(a.year, a.month, a.day, tzinfo=b.tzinfo)
    if isinstance(a, datetime.datetime) and isinstance(b, datetime.datetime):
        if (a.tzinfo is None) != (b.tzinfo is None):
            a, b = a.replace(tzinfo=None), b.replace(tzinfo=None)
    return a, b


def _matches(text, pattern):
    rx, i = [], 0
    while i < len(pattern):
        c = pattern[i]
        if c == "~" and i + 1 < len(pattern):
            rx.append(re.escape(pattern[i + 1]))
            i += 2
            continue
        rx.append(".*" if c == "*" else "." if c == "." else re.escape(c))
        i += 1
    return re.fullmatch("".join(rx), text, re.S) is not None


def _and(a, b):
    if a is False or b is False:
        return False
    if a is None or b is None:
        return None
    return True


def _or(a, b):
    if a is True or b is True:
        return True
    if a is None or b is None:
        return None
    return False


class Scope:
    """Resolves field names against the buffers of a query, up to the phrase being evaluated."""

    def __init__(self, buffers, db_names):
        self.buffers = buffers  # list of Table
        self.db_names = {n.lower() for n in db_names}

    def resolve(self, name, upto):
        parts = name.split(".")
        if len(parts) == 3 and parts[0].lower() in self.db_names:
            parts = parts[1:]
        if len(parts) == 2:
            for k in range(upto, -1, -1):
                if self.buffers[k].name.lower() == parts[0].lower():
                    f = self.buffers[k].field(parts[1])
                    if f:
                        return k, f
        elif len(parts) == 1:
            for k in [upto] + list(range(upto - 1, -1, -1)):
                f = self.buffers[k].field(parts[0])
                if f:
                    return k, f
        raise AblError(format_message("Unknown Field or Variable name - %s." % name, 201))


def check(expr, scope, upto):
    """Resolves every field of an expression once, so that errors come at prepare time."""
    if expr is None:
        return
    kind = expr[0]
    if kind == "field":
        scope.resolve(expr[1], upto)
    elif kind in ("and", "or"):
        check(expr[1], scope, upto)
        check(expr[2], scope, upto)
    elif kind in ("not", "neg"):
        check(expr[1], scope, upto)
    elif kind in ("cmp", "arith"):
        check(expr[2], scope, upto)
        check(expr[3], scope, upto)
    elif kind == "call":
        if expr[1] not in FUNCTIONS:
            raise AblError(format_message("Unknown function %s." % expr[1], 201))
        for a in expr[2]:
            check(a, scope, upto)


def evaluate(expr, scope, upto, values):
    """values: per buffer, a dict of lower-cased field name to typed value (None: no record)."""
    kind = expr[0]
    if kind == "lit":
        return expr[1]
    if kind == "field":
        k, f = scope.resolve(expr[1], upto)
        row = values[k]
        return None if row is None else row.get(f.name.lower())
    if kind == "and":
        return _and(evaluate(expr[1], scope, upto, values), evaluate(expr[2], scope, upto, values))
    if kind == "or":
        return _or(evaluate(expr[1], scope, upto, values), evaluate(expr[2], scope, upto, values))
    if kind == "not":
        v = evaluate(expr[1], scope, upto, values)
        return None if v is None else not v
    if kind == "neg":
        v = evaluate(expr[1], scope, upto, values)
        return None if v is None else -v
    if kind == "cmp":
        sensitive = _sensitive(expr[2], scope, upto) or _sensitive(expr[3], scope, upto)
        return _compare(expr[1], evaluate(expr[2], scope, upto, values),
                        evaluate(expr[3], scope, upto, values), sensitive)
    if kind == "arith":
        return arithmetic(expr[1], evaluate(expr[2], scope, upto, values),
                          evaluate(expr[3], scope, upto, values))
    if kind == "call":
        args = [evaluate(a, scope, upto, values) for a in expr[2]]
        return FUNCTIONS[expr[1]](*args)
    raise AblError(format_message("Unable to evaluate the expression.", 247))


def arithmetic(op, a, b):
    """a op b (+, -, *, / or MODULO) as ABL works it out, in a query and in an &IF expression alike:
    the unknown value when a side is unknown or when / or MODULO divides by zero."""
    if a is None or b is None:
        return None
    try:
        if op == "+":
            return a + b
        if op == "-":
            return a - b
        if op == "*":
            return a * b
        if b == 0:
            return None
        return a % b if op == "MODULO" else a / b
    except TypeError:
        raise AblError(format_message("Incompatible data types in expression or assignment.", 223))


def _sensitive(expr, scope, upto):
    return expr[0] == "field" and scope.resolve(expr[1], upto)[1].case_sensitive


def _date(*args):
    if any(a is None for a in args):
        return None
    if len(args) == 3:
        return datetime.date(int(args[2]), int(args[0]), int(args[1]))
    if len(args) == 1 and isinstance(args[0], datetime.datetime):
        return args[0].date()
    if len(args) == 1 and isinstance(args[0], str):
        return datetime.date.fromisoformat(args[0][:10])
    raise AblError(format_message("Invalid date input.", 85))


def _datetime(d, ms=0, tz=None):
    if d is None or ms is None:
        return None
    base = datetime.datetime(d.year, d.month, d.day) + datetime.timedelta(milliseconds=int(ms))
    if tz is not None:
        base = base.replace(tzinfo=datetime.timezone(datetime.timedelta(minutes=int(tz))))
    return base


FUNCTIONS = {
    "DATE": _date,
    "DATETIME": lambda d, ms=0: _datetime(d, ms),
    "DATETIME-TZ": lambda d, ms=0, tz=0: _datetime(d, ms, tz),
    "TODAY": lambda: datetime.date.today(),
    "NOW": lambda: datetime.datetime.now().astimezone(),
    "UPPER": lambda s: None if s is None else str(s).upper(),
    "LOWER": lambda s: None if s is None else str(s).lower(),
    "TRIM": lambda s: None if s is None else str(s).strip(),
    "LENGTH": lambda s: None if s is None else len(str(s)),
}


# --- preparing and running ---------------------------------------------------------------------

def key_fields(key_table, other):
    """The fields of key_table's first unique, non-word index that all exist in other, same types."""
    for ix in key_table.indexes:
        if not ix.unique or ix.word or not ix.fields:
            continue
        names = []
        for name, _ in ix.fields:
            a, b = key_table.field(name), other.field(name)
            if not a or not b or a.data_type.lower() != b.data_type.lower():
                names = None
                break
            names.append(a.name)
        if names:
            return names
    return []


def choose_index(table, equal, ranged, use_index=None):
    """The index information OpenEdge would report for reading a table: the index whose leading
    fields the WHERE brackets, else "WHOLE-INDEX," and the primary index."""
    if use_index:
        for ix in table.indexes:
            if ix.name.lower() == use_index.lower():
                lead = ix.fields[0][0].lower() if ix.fields else ""
                return ix.name if lead in equal or lead in ranged else "WHOLE-INDEX," + ix.name
    best, best_score = None, 0
    for ix in table.indexes:
        if ix.inactive or ix.word:
            continue
        score = 0
        for name, _ in ix.fields:
            if name.lower() in equal:
                score += 2
                continue
            if name.lower() in ranged:
                score += 1
            break
        if score > best_score or (score == best_score and score and ix.primary
                                  and not (best and best.primary)):
            best, best_score = ix, score
    if best is not None:
        return best.name
    primary = table.primary_index()
    return "WHOLE-INDEX," + (primary.name if primary else "default")


class Prepared:
    """A prepared query over one database: phrases resolved, index information worked out."""

    def __init__(self, db, text, date_format="mdy", db_names=()):
        self.db = db
        self.query = Parser(text, date_format).parse_query()
        buffers = []
        for ph in self.query.phrases:
            t = db.table(ph.table_name.split(".")[-1])
            if t is None:
                raise AblError(format_message("Unable to find table %s in database %s."
                                              % (ph.table_name, db.logical), 3319))
            ph.table = t
            buffers.append(t)
        self.scope = Scope(buffers, list(db_names) + [db.logical])
        for k, ph in enumerate(self.query.phrases):
            if ph.of:
                parent = None
                for j in range(k):
                    if buffers[j].name.lower() == ph.of.split(".")[-1].lower():
                        parent = j
                if parent is None:
                    raise AblError(format_message("%s is not a table of the query before %s."
                                                  % (ph.of, ph.table.name), 3319))
                fields = key_fields(buffers[parent], ph.table) or key_fields(ph.table, buffers[parent])
                if not fields:
                    raise AblError(format_message("Cannot find a unique index to relate %s OF %s."
                                                  % (ph.table.name, buffers[parent].name), 3323))
                ph.of_parent, ph.of_fields = parent, fields
            check(ph.where, self.scope, k)
        for expr, _ in self.query.by:
            check(expr, self.scope, len(buffers) - 1)
        self.indexes = [self._index(k, ph) for k, ph in enumerate(self.query.phrases)]

    def _index(self, k, ph):
        t = ph.table
        equal, ranged = set(), set()
        if ph.of:
            equal |= {f.lower() for f in ph.of_fields}
        for conj in _conjuncts(ph.where):
            if conj[0] != "cmp":
                continue
            for side, other in ((conj[2], conj[3]), (conj[3], conj[2])):
                if side[0] == "field" and not _mentions(other, self.scope, k, k):
                    try:
                        owner, f = self.scope.resolve(side[1], k)
                    except AblError:
                        continue
                    if owner == k and conj[1] == "=":
                        equal.add(f.name.lower())
                    elif owner == k and conj[1] in ("<", ">", "<=", ">=", "BEGINS"):
                        ranged.add(f.name.lower())
        return choose_index(t, equal, ranged, ph.use_index)

    def index_of(self, k):
        name = self.indexes[k].split(",")[-1]
        for ix in self.query.phrases[k].table.indexes:
            if ix.name == name:
                return ix
        return None

    def rows(self, outer_values=None, should_stop=None):
        """Yields, for each result row, the list of per-buffer value dicts (None for an outer miss)."""
        phrases = self.query.phrases
        values = [None] * len(phrases)
        results = self._walk(0, values, should_stop)
        if not self.query.by:
            yield from results
            return
        collected = [list(r) for r in results]
        for expr, desc in reversed(self.query.by):
            collected.sort(key=lambda r, e=expr: _sort_key(evaluate(e, self.scope, len(phrases) - 1, r)),
                           reverse=desc)
        yield from collected

    def _walk(self, k, values, should_stop):
        phrases = self.query.phrases
        if k == len(phrases):
            yield list(values)
            return
        ph = phrases[k]
        candidates = self._ordered(k)
        if ph.kind == "LAST":
            candidates = list(reversed(candidates))
        matched = False
        for row in candidates:
            if should_stop:
                should_stop()
            if ph.of:
                parent = values[ph.of_parent]
                if parent is None or any(_norm_key(parent.get(f.lower())) != _norm_key(row.get(f.lower()))
                                         for f in ph.of_fields):
                    continue
            values[k] = row
            if ph.where is not None and evaluate(ph.where, self.scope, k, values) is not True:
                continue
            matched = True
            yield from self._walk(k + 1, values, should_stop)
            if ph.kind in ("FIRST", "LAST"):
                break
        if not matched and ph.outer:
            values[k] = None
            yield from self._walk(k + 1, values, should_stop)
        values[k] = None

    def _ordered(self, k):
        t = self.query.phrases[k].table
        rows = [{name: typed(v, (t.field(name).data_type if t.field(name) else "character"))
                 for name, v in r.items()} for r in self.db.rows(t)]
        ix = self.index_of(k)
        if ix is not None:
            for name, desc in reversed(ix.fields):
                rows.sort(key=lambda r, n=name.lower(): _sort_key(r.get(n)), reverse=desc)
        return rows


def _sort_key(v):
    if v is None:
        return (1, "")
    if isinstance(v, str):
        return (0, v.rstrip(" ").lower())
    if isinstance(v, datetime.datetime):
        return (0, v.replace(tzinfo=None).isoformat())
    if isinstance(v, datetime.date):
        return (0, v.isoformat())
    return (0, v)


def _norm_key(v):
    return v.rstrip(" ").lower() if isinstance(v, str) else v


def _conjuncts(expr):
    if expr is None:
        return []
    if expr[0] == "and":
        return _conjuncts(expr[1]) + _conjuncts(expr[2])
    return [expr]


def _mentions(expr, scope, upto, k):
    """Whether an expression reads a field of buffer k."""
    kind = expr[0]
    if kind == "field":
        try:
            return scope.resolve(expr[1], upto)[0] == k
        except AblError:
            return False
    if kind in ("and", "or", "cmp", "arith"):
        return any(_mentions(e, scope, upto, k) for e in expr[1:] if isinstance(e, tuple))
    if kind in ("not", "neg"):
        return _mentions(expr[1], scope, upto, k)
    if kind == "call":
        return any(_mentions(a, scope, upto, k) for a in expr[2])
    return False
