"""Reading ABL source as the compiler's front end does: include files through PROPATH, the
preprocessor (&GLOBAL-DEFINE, &SCOPED-DEFINE, &UNDEFINE, &IF/&ELSEIF/&ELSE/&ENDIF, {&name}, include
arguments), stand-in directives in comments, and the tokens and statements of the expanded text.

Directives are written in comments: /* @standin <kind> <arguments> */ (see README.md).
"""

import os
import re

from .errors import AblError, format_message
from . import query

DIRECTIVE = re.compile(r"@standin\s+([A-Za-z][\w-]*)\s*(.*)")
# Directives that take the rest of their line: they stand first on it.
DEFINE = re.compile(r"&(GLOBAL-DEFINE|GLOB|GLOBAL|SCOPED-DEFINE|SCOP|SCOPED|UNDEFINE|MESSAGE|"
                    r"ANALYZE-SUSPEND|ANALYZE-RESUME)(?![\w-])(.*)", re.I)
DEFINE_WORDS = {"GLOBAL-DEFINE", "GLOB", "GLOBAL", "SCOPED-DEFINE", "SCOP", "SCOPED"}
# Conditional directives, which OpenEdge reads anywhere in a line.
CONDITIONAL = re.compile(r"&(IF|ELSEIF|ELSE|ENDIF|THEN)(?![\w-])", re.I)


class Fragment:
    """A piece of expanded text that comes from one physical line of one file."""

    def __init__(self, file_num, line, col, text, eol):
        self.file_num = file_num
        self.line = line
        self.col = col
        self.text = text
        self.eol = eol


class Directive:
    def __init__(self, file_num, line, column, kind, args, frag=0):
        self.frag = frag          # index of the fragment of expanded text it stands in
        self.file_num = file_num
        self.line = line
        self.column = column
        self.kind = kind.lower()
        self.args = args.strip()


class SourceFile:
    def __init__(self, num, name, path, data):
        self.num = num
        self.name = name      # as the compiler reports it
        self.path = path      # where it was found
        self.data = data


class Expanded:
    """The result of reading a compile unit."""

    def __init__(self):
        self.files = []
        self.fragments = []
        self.listing = []     # (level, line, text, file_num, fragments up to the row's end)
        self.directives = []
        self.messages = []    # compiler messages: (type, number, file name, line, column, text)
        self.includes = []    # (file_num, line, name as written, included file_num, fragment index)

    def preprocessed(self):
        out = []
        for f in self.fragments:
            out.append(f.text)
            if f.eol:
                out.append("\n")
        return "".join(out)


class Reader:
    def __init__(self, session):
        self.session = session
        self.defines = {}
        self.result = Expanded()

    def read(self, name, path):
        """Expands the compile unit found at path, reported under name."""
        self._file(name, path, 0, {}, [])
        return self.result

    def _file(self, name, path, level, args, positional):
        with open(path, "rb") as f:
            data = f.read()
        src = SourceFile(len(self.result.files) + 1, name, path, data)
        self.result.files.append(src)
        text = data.decode(self.session.stream_codec, "surrogateescape")
        if text.startswith("\ufeff"):
            text = text[1:]
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        # depth: comment nesting; quote: the open string's quote; expr: the text of an &IF or
        # &ELSEIF read so far, up to its &THEN; define: a define continued with "~" at a line's end.
        state = {"depth": 0, "cond": [], "level": level, "args": args, "positional": positional,
                 "src": src, "quote": None, "expr": None, "define": None}
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\r")
            self._line(state, number, line)
        if state["define"] is not None:
            self._end_define(state)
        return src

    def _active(self, state):
        return all(active for active, _ in state["cond"])

    def _line(self, state, number, line):
        state["line"] = number
        src, level = state["src"], state["level"]
        empty = Fragment(src.num, number, 0, "", True)
        if state["define"] is not None:
            self._define_text(state, line)
            self._row(level, number, line, src.num, empty)
            return
        stripped = line.lstrip()
        if state["depth"] == 0 and state["quote"] is None and state["expr"] is None:
            m = DEFINE.match(stripped)
            if m:
                # A define runs to the end of its line (or of its "~" continuation lines).
                if self._active(state):
                    state["define"] = {"word": m.group(1).upper(), "parts": [], "quote": None}
                    self._define_text(state, m.group(2))
                self._row(level, number, line, src.num, empty)
                return
        out, i, n, start, listed_from = [], 0, len(line), 0, 0
        while i < n:
            ch = line[i]
            active = self._active(state)
            if state["depth"] > 0:
                if line.startswith("*/", i) or line.startswith("/*", i):
                    state["depth"] += -1 if line[i] == "*" else 1
                    if active:
                        out.append(line[i:i + 2])
                    i += 2
                    continue
                if active and line.startswith("@standin", i):
                    end = line.find("*/", i)
                    self._directive(src, number, state.get("comment_col", i + 1),
                                    line[i:end if end >= 0 else n])
                if active:
                    out.append(ch)
                i += 1
                continue
            if state["expr"] is not None:
                # An &IF expression runs up to its &THEN, over as many lines as it takes.
                if line.startswith("/*", i):
                    state["depth"] += 1
                    i += 2
                    continue
                m = CONDITIONAL.match(line, i)
                if m and m.group(1).upper() == "THEN":
                    self._end_expression(state)
                    i = m.end()
                    continue
                state["expr"]["text"].append(ch)
                i += 1
                continue
            if state["quote"] is None:
                if line.startswith("/*", i):
                    state["depth"] += 1
                    state["comment_col"] = i + 1
                    if active:
                        out.append("/*")
                    i += 2
                    continue
                m = CONDITIONAL.match(line, i) if ch == "&" and (i == 0 or not _name_char(line[i - 1])) \
                    else None
                if m:
                    self._conditional(state, m.group(1).upper())
                    i = m.end()
                    continue
            if not active:
                i += 1
                continue
            if state["quote"] is not None:
                if ch == "~" and i + 1 < n:
                    out.append(line[i:i + 2])
                    i += 2
                    continue
                if ch == state["quote"]:
                    state["quote"] = None
                    out.append(ch)
                    i += 1
                    continue
            elif ch in "\"'":
                state["quote"] = ch
                out.append(ch)
                i += 1
                continue
            elif line.startswith("//", i) and (i == 0 or line[i - 1] in " \t"):
                rest = line[i:]
                at = rest.find("@standin")
                if at >= 0:
                    self._directive(src, number, i + 1, rest[at:])
                out.append(rest)
                break
            if ch == "~" and i + 1 < n:
                out.append(line[i:i + 2])
                i += 2
                continue
            if ch == "{":
                j = _closing(line, i)
                if j < 0:
                    out.append(ch)
                    i += 1
                    continue
                inner = line[i + 1:j]
                head = inner.lstrip()
                if head[:1] in ("&", "*") or head[:1].isdigit():
                    out.append(self._reference(state, head))
                    i = j + 1
                    continue
                # An include file: the text so far is one fragment, the include's lines follow.
                self._row(level, number, line[listed_from:j + 1], src.num,
                          Fragment(src.num, number, start, "".join(out), False))
                self._include(state, number, i + 1, self._expand(state, inner))
                out, start, listed_from = [], j + 1, j + 1
                i = j + 1
                continue
            out.append(ch)
            i += 1
        if state["expr"] is not None:
            state["expr"]["text"].append(" ")
        self._row(level, number, line[listed_from:], src.num,
                  Fragment(src.num, number, start, "".join(out), True))

    def _define_text(self, state, text):
        """Adds one line of a define's text: comments are left out of the value (a comment still
        open at the line's end goes on over the next lines), a "~" at the end continues it."""
        define = state["define"]
        parts, i, n = define["parts"], 0, len(text)
        while i < n:
            ch = text[i]
            if define["quote"] is not None:
                if ch == "~" and i + 1 < n:
                    parts.append(text[i:i + 2])
                    i += 2
                    continue
                if ch == define["quote"]:
                    define["quote"] = None
            elif ch in "\"'":
                define["quote"] = ch
            elif text.startswith("/*", i):
                depth, i = 1, i + 2
                while i < n and depth:
                    if text.startswith("*/", i) or text.startswith("/*", i):
                        depth += -1 if text[i] == "*" else 1
                        i += 2
                    else:
                        i += 1
                if depth:
                    state["depth"] = depth
                    self._end_define(state)
                    return
                parts.append(" ")
                continue
            elif text.startswith("//", i) and (i == 0 or text[i - 1] in " \t"):
                break
            elif ch == "~" and i == n - 1:
                return
            elif ch == "~" and i + 1 < n:
                parts.append(text[i:i + 2])
                i += 2
                continue
            parts.append(ch)
            i += 1
        if text.endswith("~") and define["quote"] is not None:
            parts.pop()
            return
        self._end_define(state)

    def _end_define(self, state):
        define, state["define"] = state["define"], None
        text = "".join(define["parts"]).strip()
        word = define["word"]
        if word == "UNDEFINE":
            self.defines.pop(text.split()[0].lower() if text else "", None)
            return
        if word not in DEFINE_WORDS:
            return
        parts = text.split(None, 1)
        if parts:
            # The value is expanded when it is defined, so a define may build on its own value.
            value = self._expand(state, parts[1].strip()) if len(parts) > 1 else ""
            self.defines[parts[0].lower()] = value

    def _conditional(self, state, word):
        cond = state["cond"]
        if word in ("IF", "ELSEIF"):
            state["expr"] = {"word": word, "text": [], "line": state.get("line", 0)}
        elif word == "ELSE":
            if cond:
                cond[-1] = [not cond[-1][1] and all(a for a, _ in cond[:-1]), True]
        elif word == "ENDIF":
            if cond:
                cond.pop()

    def _end_expression(self, state):
        expr, state["expr"] = state["expr"], None
        cond, text = state["cond"], "".join(expr["text"])
        line, state["line"] = state["line"], expr["line"]
        if expr["word"] == "IF":
            value = self._active(state) and self._condition(state, text)
            cond.append([value, value])
        elif cond:
            taken = cond[-1][1]
            value = (not taken) and all(a for a, _ in cond[:-1]) and self._condition(state, text)
            cond[-1] = [value, taken or value]
        state["line"] = line

    def _row(self, level, number, text, file_num, fragment):
        """One fragment of expanded text and the listing row that ends with it."""
        self.result.fragments.append(fragment)
        self.result.listing.append((level, number, text, file_num, len(self.result.fragments)))

    def _directive(self, src, number, column, text):
        m = DIRECTIVE.match(text)
        if m:
            self.result.directives.append(Directive(src.num, number, column, m.group(1), m.group(2),
                                                    len(self.result.fragments)))

    def _expand(self, state, text):
        """Replaces {&name}, {n} and {*} references in a text. Values were expanded when they were
        defined, so one pass does it (and a define that names itself cannot recur)."""
        return re.sub(r"\{\s*(&[\w-]+|&\*|\*|\d+)\s*\}", lambda m: self._reference(state, m.group(1)), text)

    def _reference(self, state, head):
        name = head.strip()
        if name == "*" or name == "&*":
            return " ".join(state["positional"])
        if name.isdigit():
            k = int(name)
            return state["positional"][k - 1] if 0 < k <= len(state["positional"]) else ""
        key = name[1:].lower()
        if key in state["args"]:
            return state["args"][key]
        if key in self.defines:
            return self.defines[key]
        builtins = {"file-name": state["src"].name, "opsys": "UNIX", "window-system": "TTY",
                    "batch-mode": "yes", "process-architecture": "64"}
        return builtins.get(key, "")

    def _include(self, state, number, column, text):
        src = state["src"]
        name, args, positional = _include_parts(text)
        path = self.session.search(name) if name else None
        if path is None:
            self.result.messages.append((1, 293, src.name, number, column,
                                         format_message('"%s" was not found.' % name, 293)))
            return
        if state["level"] >= 30:
            self.result.messages.append((1, 3201, src.name, number, column,
                                         format_message("Include files nest too deeply.", 3201)))
            return
        num = len(self.result.files) + 1
        self.result.includes.append((src.num, number, name, num, len(self.result.fragments)))
        self._file(name, path, state["level"] + 1, args, positional)

    def _condition(self, state, text):
        text = _without_comments(self._expand(state, text))
        if not text.strip():
            # An expression left empty (an undefined name) is false.
            return False

        def defined(m):
            key = m.group(1).lower()
            if key in state["args"]:
                return "1"
            return "2" if key in self.defines else "0"
        text = re.sub(r"DEFINED\s*\(\s*([\w-]+)\s*\)", defined, text, flags=re.I)
        text = re.sub(r"\bPROVERSION\b", '"%s"' % self.session.short_release(), text, flags=re.I)
        text = re.sub(r"\bOPSYS\b", '"UNIX"', text, flags=re.I)
        try:
            expr = query.Parser(text).parse_expression()
            value = _pp_value(expr)
        except (AblError, PreprocessorError, ValueError, TypeError, IndexError, ArithmeticError,
                RecursionError) as e:
            src = state["src"]
            self.result.messages.append((1, 2965, src.name, state.get("line", 0), 1, format_message(
                "Invalid &IF expression: %s." % (e.args[0] if e.args else "not understood"), 2965)))
            return False
        if isinstance(value, str):
            return value.strip().lower() not in ("", "no", "false", "0")
        return bool(value)


class PreprocessorError(Exception):
    """An &IF expression the preprocessor cannot evaluate."""


def _entry(n, text, sep=","):
    parts = str(text).split(sep or ",")
    n = int(n)
    if n < 1 or n > len(parts):
        raise PreprocessorError("ENTRY %d is outside the list" % n)
    return parts[n - 1]


def _substring(text, start, length=-1):
    start, length = int(start), int(length)
    return str(text)[start - 1:] if length < 0 else str(text)[start - 1:start - 1 + length]


# Functions an &IF expression may call.
PP_FUNCTIONS = {
    "INTEGER": lambda v: int(float(v)) if v not in (None, "") else 0,
    "INT": lambda v: int(float(v)) if v not in (None, "") else 0,
    "DECIMAL": lambda v: float(v) if v not in (None, "") else 0.0,
    "STRING": lambda v, *f: str(v),
    "ENTRY": _entry,
    "NUM-ENTRIES": lambda text, sep=",": len(str(text).split(sep or ",")),
    "LOOKUP": lambda item, text, sep=",": ([e.lower() for e in str(text).split(sep or ",")]
                                          .index(str(item).lower()) + 1
                                          if str(item).lower() in [e.lower() for e in str(text).split(sep or ",")]
                                          else 0),
    "INDEX": lambda text, target, start=1: str(text).lower().find(str(target).lower(), int(start) - 1) + 1,
    "SUBSTRING": _substring,
    "LENGTH": lambda text, *kind: len(str(text)),
    "TRIM": lambda text, *chars: str(text).strip(chars[0] if chars else None),
    "UPPER": lambda text: str(text).upper(),
    "LOWER": lambda text: str(text).lower(),
    "MAXIMUM": lambda *v: max(v),
    "MINIMUM": lambda *v: min(v),
    "PROPATH": lambda: "",
}


def _pp_value(expr):
    """Evaluates a parsed &IF expression: literals, operators and the functions above."""
    kind = expr[0]
    if kind == "lit":
        return expr[1]
    if kind == "field":
        raise PreprocessorError("%s is not a preprocessor name or function" % expr[1])
    if kind == "not":
        return not _pp_truth(_pp_value(expr[1]))
    if kind == "and":
        return _pp_truth(_pp_value(expr[1])) and _pp_truth(_pp_value(expr[2]))
    if kind == "or":
        return _pp_truth(_pp_value(expr[1])) or _pp_truth(_pp_value(expr[2]))
    if kind == "neg":
        return -_pp_value(expr[1])
    if kind == "arith":
        a, b = _pp_value(expr[2]), _pp_value(expr[3])
        op = expr[1]
        if op == "+":
            return a + b
        if op == "-":
            return a - b
        if op == "*":
            return a * b
        return a / b
    if kind == "cmp":
        a, b = _pp_value(expr[2]), _pp_value(expr[3])
        if isinstance(a, str) != isinstance(b, str):
            raise PreprocessorError("incompatible data types in the comparison")
        if isinstance(a, str):
            a, b = a.rstrip(" ").lower(), b.rstrip(" ").lower()
        op = expr[1]
        if op == "BEGINS":
            return str(a).startswith(str(b))
        if op == "MATCHES":
            return query._matches(str(a), str(b))
        return {"=": a == b, "<>": a != b, "<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[op]
    if kind == "call":
        fn = PP_FUNCTIONS.get(expr[1])
        if fn is None:
            raise PreprocessorError("%s is not a function the preprocessor knows" % expr[1])
        return fn(*[_pp_value(a) for a in expr[2]])
    raise PreprocessorError("the expression is not understood")


def _pp_truth(v):
    if isinstance(v, str):
        return v.strip().lower() not in ("", "no", "false", "0")
    return bool(v)


def _name_char(ch):
    return ch.isalnum() or ch in "_-#$%&"


def _without_comments(text):
    """The text with its comments (outside strings) left out."""
    out, i, n, depth, quote = [], 0, len(text), 0, None
    while i < n:
        ch = text[i]
        if depth:
            if text.startswith("*/", i) or text.startswith("/*", i):
                depth += -1 if ch == "*" else 1
                i += 2
                if not depth:
                    out.append(" ")
            else:
                i += 1
            continue
        if quote is not None:
            if ch == "~" and i + 1 < n:
                out.append(text[i:i + 2])
                i += 2
                continue
            if ch == quote:
                quote = None
        elif ch in "\"'":
            quote = ch
        elif text.startswith("/*", i):
            depth, i = 1, i + 2
            continue
        out.append(ch)
        i += 1
    return "".join(out)


def _closing(line, i):
    depth = 0
    for j in range(i, len(line)):
        if line[j] == "{":
            depth += 1
        elif line[j] == "}":
            depth -= 1
            if depth == 0:
                return j
    return -1


def _include_parts(text):
    """The include file's name, named arguments and positional arguments of "{name args}"."""
    words = []
    i, n = 0, len(text)
    while i < n:
        if text[i].isspace():
            i += 1
            continue
        if text[i] in "\"'":
            q = text[i]
            j = text.find(q, i + 1)
            j = n if j < 0 else j
            words.append(text[i + 1:j])
            i = j + 1
            continue
        j = i
        while j < n and not text[j].isspace():
            if text[j] in "\"'":
                q = text[j]
                k = text.find(q, j + 1)
                j = n if k < 0 else k + 1
                continue
            j += 1
        words.append(text[i:j])
        i = j
    if not words:
        return "", {}, []
    name, named, positional = words[0], {}, []
    for w in words[1:]:
        if w.startswith("&") and "=" in w:
            key, _, value = w[1:].partition("=")
            named[key.lower()] = value.strip("\"'")
        else:
            positional.append(w)
    return name, named, positional


# --- tokens and statements ---------------------------------------------------------------------

class Token:
    __slots__ = ("kind", "text", "file_num", "line", "col", "attr", "frag")

    def __init__(self, kind, text, file_num, line, col, frag=0):
        self.kind = kind      # "word", "string", "punct", "end"
        self.text = text
        self.file_num = file_num
        self.line = line
        self.col = col
        self.attr = ""
        self.frag = frag      # index of the fragment it comes from

    def up(self):
        return self.text.upper() if self.kind == "word" else None


class Statement:
    def __init__(self, tokens, terminator):
        self.tokens = tokens
        self.terminator = terminator  # "." or ":" or ""

    def words(self):
        return [t.up() for t in self.tokens]

    @property
    def first(self):
        return self.tokens[0]


_WORD = re.compile(r"[A-Za-z0-9_\-#$%&@?]+(?:[.:][A-Za-z0-9_\-#$%&]+)*")


def tokens(fragments):
    """The tokens of expanded text, comments skipped, each with the place it comes from."""
    out, depth, pending = [], 0, None  # pending: an open string (quote, parts, token)
    for index, frag in enumerate(fragments):
        text = frag.text + ("\n" if frag.eol else "")
        i, n = 0, len(text)
        while i < n:
            ch = text[i]
            col = frag.col + i + 1
            if pending is not None:
                quote, parts, tok = pending
                if ch == "~" and i + 1 < n:
                    parts.append(text[i:i + 2])
                    i += 2
                    continue
                if ch == quote:
                    if i + 1 < n and text[i + 1] == quote:
                        parts.append(quote * 2)
                        i += 2
                        continue
                    tok.text = _unescape("".join(parts))
                    i += 1
                    m = re.match(r":([A-Za-z]{1,3}\d*|\d+)(?![\w-])", text[i:])
                    if m:
                        tok.attr = m.group(1).upper()
                        i += m.end()
                    out.append(tok)
                    pending = None
                    continue
                parts.append(ch)
                i += 1
                continue
            if depth > 0:
                if text.startswith("*/", i):
                    depth -= 1
                    i += 2
                elif text.startswith("/*", i):
                    depth += 1
                    i += 2
                else:
                    i += 1
                continue
            if text.startswith("/*", i):
                depth += 1
                i += 2
                continue
            if text.startswith("//", i) and (i == 0 or text[i - 1] in " \t"):
                j = text.find("\n", i)
                i = n if j < 0 else j
                continue
            if ch in "\"'":
                pending = (ch, [], Token("string", "", frag.file_num, frag.line, col, index))
                i += 1
                continue
            if ch.isspace():
                i += 1
                continue
            if ch in ".:" and (i + 1 >= n or text[i + 1].isspace()):
                out.append(Token("end", ch, frag.file_num, frag.line, col, index))
                i += 1
                continue
            m = _WORD.match(text, i)
            if m:
                out.append(Token("word", m.group(0), frag.file_num, frag.line, col, index))
                i = m.end()
                continue
            two = text[i:i + 2]
            if two in ("<>", "<=", ">="):
                out.append(Token("punct", two, frag.file_num, frag.line, col, index))
                i += 2
                continue
            out.append(Token("punct", ch, frag.file_num, frag.line, col, index))
            i += 1
    return out


def _unescape(text):
    out, i = [], 0
    while i < len(text):
        ch = text[i]
        if ch == "~" and i + 1 < len(text):
            nxt = text[i + 1]
            if re.match(r"[0-7]{3}", text[i + 1:i + 4]):
                # ~nnn: the character of that octal code
                out.append(chr(int(text[i + 1:i + 4], 8)))
                i += 4
                continue
            out.append({"n": "\n", "t": "\t", "r": "\r", "E": "\x1b", "b": "\b", "f": "\f"}.get(nxt, nxt))
            i += 2
            continue
        if ch in "\"'" and i + 1 < len(text) and text[i + 1] == ch:
            out.append(ch)
            i += 2
            continue
        out.append(ch)
        i += 1
    return "".join(out)


def statements(toks):
    out, current = [], []
    for t in toks:
        if t.kind == "end":
            if current:
                out.append(Statement(current, t.text))
            current = []
            continue
        current.append(t)
    if current:
        out.append(Statement(current, ""))
    return out
