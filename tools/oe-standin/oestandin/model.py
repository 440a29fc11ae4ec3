"""What the compiler's model is made of: entries, blocks, temp-tables, buffers, the words it knows,
and helpers that read tokens."""

from .tokens import punct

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
              "ACTIVE-WINDOW", "SELF", "RETURN-VALUE", "_MSG", "TERMINAL", "PROMSGS"}
# What DEFINE may define, with the words before the name: a name follows these.
DEFINED_KINDS = {"VARIABLE", "VAR", "VARI", "VARIA", "VARIAB", "VARIABL", "PROPERTY", "PARAMETER", "PARAM",
                 "INPUT", "OUTPUT", "INPUT-OUTPUT", "RETURN", "EVENT", "STREAM", "FRAME", "QUERY", "BUTTON",
                 "BROWSE", "IMAGE", "MENU", "SUB-MENU", "RECTANGLE", "BUFFER", "TEMP-TABLE", "WORK-TABLE",
                 "WORKFILE", "DATASET", "DATA-SOURCE", "TABLE-HANDLE", "DATASET-HANDLE"}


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
        self.work = False           # a work-table: its default buffer is scoped as a table's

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


# Statements that name files, folders or commands in words of their own, not in expressions.
FILE_STATEMENTS = {"OS-DELETE", "OS-CREATE-DIR", "OS-COPY", "OS-RENAME", "OS-APPEND", "UNIX", "DOS",
                   "OS-COMMAND", "BTOS", "VMS", "CTOS", "OS2"}
# The words after which COMPILE names a file.
COMPILE_FILE_WORDS = {"INTO", "XREF", "XREF-XML", "LISTING", "PREPROCESS", "DEBUG-LIST", "STRING-XREF"}


def file_names(toks, words):
    """Indexes of the tokens that name a file, a folder or a command as written, without quotes:
    no names of fields or variables (RUN sub/order.p, OUTPUT TO order.d, COMPILE x.p SAVE INTO d,
    OS-COPY a.d b.d, UNIX rm order.d, INPUT THROUGH ls order.d). What VALUE(...) names is an
    expression."""
    out = set()

    def name_at(k):
        if k < len(toks) and toks[k].kind != "string" and words[k] != "VALUE":
            out.update(range(k, _joined(toks, k)[1]))

    def words_from(k):
        depth = 0
        for j in range(k, len(toks)):
            depth += {"(": 1, ")": -1}.get(punct(toks[j]), 0)
            if depth == 0 and punct(toks[j]) != ")" and words[j] != "VALUE":
                out.add(j)

    first = words[0]
    if first == "RUN":
        name_at(1)
    elif first in FILE_STATEMENTS:
        words_from(1)
    elif first in ("INPUT", "OUTPUT", "INPUT-OUTPUT"):
        at = next((k for k, w in enumerate(words) if w in ("FROM", "TO", "THROUGH", "THRU")), None)
        if at is not None and words[at] in ("THROUGH", "THRU"):
            words_from(at + 1)
        elif at is not None:
            name_at(at + 1)
    elif first == "COMPILE":
        name_at(1)
        for k, w in enumerate(words):
            if w in COMPILE_FILE_WORDS:
                name_at(k + 1)
    return out


def _close_paren(toks, open_at):
    depth = 0
    for j in range(open_at, len(toks)):
        if punct(toks[j]) == "(":
            depth += 1
        elif punct(toks[j]) == ")":
            depth -= 1
            if depth == 0:
                return j
    return len(toks)


def _last_top_comma(toks, start, end):
    depth, found = 0, None
    for j in range(start, end):
        if punct(toks[j]) == "(":
            depth += 1
        elif punct(toks[j]) == ")":
            depth -= 1
        elif toks[j].text == "," and depth == 0:
            found = j
    return found


def _split_top(toks, words, start, end, word):
    parts, depth, s = [], 0, start
    for j in range(start, end):
        if punct(toks[j]) == "(":
            depth += 1
        elif punct(toks[j]) == ")":
            depth -= 1
        elif depth == 0 and words[j] == word:
            parts.append((s, j))
            s = j + 1
    parts.append((s, end))
    return parts


def _conjuncts(toks, words, start, end):
    out = []
    for s, e in _split_top(toks, words, start, end, "AND"):
        if e - s >= 2 and punct(toks[s]) == "(" and _close_paren(toks, s) == e - 1:
            inner = _split_top(toks, words, s + 1, e - 1, "OR")
            if len(inner) == 1:
                out += _conjuncts(toks, words, s + 1, e - 1)
                continue
        out.append((s, e))
    return out


def _of_fields(table, other):
    from . import query
    if not hasattr(table, "indexes") or not hasattr(other, "indexes"):
        return []
    try:
        found = query.key_fields(other, table) or query.key_fields(table, other)
    except AttributeError:
        found = []
    if not found and other.name.startswith("_"):
        # Meta-schema tables join through the record ID of the other: _Field OF _File is
        # _Field._File-recid = RECID(_File).
        link = table.field(other.name + "-recid") if hasattr(table, "field") else None
        found = [link.name] if link is not None else []
    return found


def _as_type(words, toks, k):
    """The type named by "AS [CLASS] T" or "LIKE x" from token k on, or None."""
    while k < len(words):
        if words[k] == "AS" and k + 1 < len(toks):
            j = k + 1
            if words[j] == "CLASS" and j + 1 < len(toks):
                return _type_at(toks, j + 1, True)[0]
            return _type_at(toks, j)[0]
        if words[k] in ("LIKE",):
            return None
        k += 1
    return None


def _type_name(text):
    return TYPES.get(text.lower(), text)


def _generic_end(toks, k):
    """The index after the type arguments of a generic type ("<String>", "<String, List<Integer>>")
    that begin at token k; k when none begin there."""
    if k >= len(toks) or toks[k].text != "<":
        return k
    depth = 0
    for j in range(k, len(toks)):
        text = toks[j].text
        if text == "<":
            depth += 1
        elif text == ">":
            depth -= 1
            if depth == 0:
                return j + 1
        elif toks[j].kind != "word" and text != ",":
            break
    return k


def _type_at(toks, k, object_type=False):
    """(the type written from token k, a generic one with its type arguments, the index after it).
    An object_type (written after CLASS) is a class even when named as a built-in type."""
    end = _generic_end(toks, k + 1)
    if end == k + 1 and not object_type:
        return _type_name(toks[k].text), end
    return "".join(t.text for t in toks[k:end]), end


def _type_ending(toks, last):
    """The type whose last token is toks[last] (the ">" of a generic type's arguments too)."""
    k, depth = last, 0
    while toks[last].text == ">" and k > 0:
        depth += {">": 1, "<": -1}.get(toks[k].text, 0)
        k -= 1
        if depth == 0:
            break
    return _type_at(toks, k)[0] if _type_at(toks, k)[1] == last + 1 else _type_name(toks[last].text)


def _param(order, mode, name, words, toks, k):
    ptype = _as_type(words, toks, k) or ""
    dim = 0
    if "EXTENT" in words[k:]:
        j = words.index("EXTENT", k)
        dim = int(words[j + 1]) if j + 1 < len(words) and (words[j + 1] or "").isdigit() else -1
    return (order, mode, name, ptype.upper(), dim)


def _param_types(toks):
    """(name, type as written) of each parameter in a header's parenthesis, TABLE/DATASET ones left
    out (a TABLE-HANDLE parameter is a handle)."""
    return [(name, "handle" if ptype.upper() == "TABLE-HANDLE" else ptype)
            for _, _, name, ptype, _ in _parameters(toks, upper=False)]


def _parameters(toks, upper=True):
    """The parameters written in the statement's first parenthesis: (order, mode, name, type, dim)."""
    texts = [t.text for t in toks]
    if "(" not in texts:
        return []
    start = texts.index("(") + 1
    params, current, depth = [], [], 0
    for t in toks[start:]:
        if punct(t) == "(":
            depth += 1
        elif punct(t) == ")":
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
        if up and up[0] == "TABLE-HANDLE":
            # TABLE-HANDLE [FOR] h: listed with its type; TABLE, DATASET and BUFFER ones are not.
            names = [w for w, u in zip(words[1:], up[1:]) if u not in ("FOR", "BIND", "BY-VALUE", "APPEND")]
            if names:
                out.append((order, mode, names[0], "TABLE-HANDLE", 0))
            continue
        if not words or up[0] in ("TABLE", "DATASET", "DATASET-HANDLE", "BUFFER"):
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
