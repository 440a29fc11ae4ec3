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
PREPROCESSOR = re.compile(r"&(GLOBAL-DEFINE|GLOB|GLOBAL|SCOPED-DEFINE|SCOP|SCOPED|UNDEFINE|IF|ELSEIF|ELSE|"
                          r"ENDIF|MESSAGE|ANALYZE-SUSPEND|ANALYZE-RESUME)\b(.*)", re.I)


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
        state = {"depth": 0, "cond": [], "level": level, "args": args, "positional": positional,
                 "src": src}
        for number, line in enumerate(lines, 1):
            line = line.rstrip("\r")
            self._line(state, number, line)
        return src

    def _active(self, state):
        return all(active for active, _ in state["cond"])

    def _line(self, state, number, line):
        state["line"] = number
        src, level = state["src"], state["level"]
        stripped = line.lstrip()
        if state["depth"] == 0 and stripped.startswith("&"):
            m = PREPROCESSOR.match(stripped)
            if m:
                self._preprocessor(state, m.group(1).upper(), m.group(2))
                self._row(level, number, line, src.num, Fragment(src.num, number, 0, "", True))
                return
        if not self._active(state):
            self._row(level, number, line, src.num, Fragment(src.num, number, 0, "", True))
            return
        out, i, n, start, listed_from = [], 0, len(line), 0, 0
        while i < n:
            ch = line[i]
            if state["depth"] > 0:
                if line.startswith("*/", i):
                    state["depth"] -= 1
                    out.append("*/")
                    i += 2
                    continue
                if line.startswith("/*", i):
                    state["depth"] += 1
                    out.append("/*")
                    i += 2
                    continue
                if line.startswith("@standin", i):
                    end = line.find("*/", i)
                    self._directive(src, number, state.get("comment_col", i + 1),
                                    line[i:end if end >= 0 else n])
                out.append(ch)
                i += 1
                continue
            if line.startswith("/*", i):
                state["depth"] += 1
                state["comment_col"] = i + 1
                out.append("/*")
                i += 2
                continue
            if line.startswith("//", i) and (i == 0 or line[i - 1] in " \t"):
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
        self._row(level, number, line[listed_from:], src.num,
                  Fragment(src.num, number, start, "".join(out), True))

    def _row(self, level, number, text, file_num, fragment):
        """One fragment of expanded text and the listing row that ends with it."""
        self.result.fragments.append(fragment)
        self.result.listing.append((level, number, text, file_num, len(self.result.fragments)))

    def _directive(self, src, number, column, text):
        m = DIRECTIVE.match(text)
        if m:
            self.result.directives.append(Directive(src.num, number, column, m.group(1), m.group(2),
                                                    len(self.result.fragments)))

    def _expand(self, state, text, depth=0):
        """Replaces {&name}, {n} and {*} references in a text."""
        def repl(m):
            return self._reference(state, m.group(1))
        if depth > 20:
            return text
        new = re.sub(r"\{\s*(&[\w-]+|&\*|\*|\d+)\s*\}", repl, text)
        return new if new == text else self._expand(state, new, depth + 1)

    def _reference(self, state, head):
        name = head.strip()
        if name == "*" or name == "&*":
            return " ".join(state["positional"])
        if name.isdigit():
            k = int(name)
            return state["positional"][k - 1] if 0 < k <= len(state["positional"]) else ""
        key = name[1:].lower()
        if key in state["args"]:
            return self._expand(state, state["args"][key])
        if key in self.defines:
            return self._expand(state, self.defines[key])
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

    def _preprocessor(self, state, word, rest):
        cond = state["cond"]
        if word in ("IF",):
            parent = self._active(state)
            value = parent and self._condition(state, rest)
            cond.append([value, value])
        elif word == "ELSEIF":
            if cond:
                taken = cond[-1][1]
                value = (not taken) and all(a for a, _ in cond[:-1]) and self._condition(state, rest)
                cond[-1] = [value, taken or value]
        elif word == "ELSE":
            if cond:
                cond[-1] = [not cond[-1][1] and all(a for a, _ in cond[:-1]), True]
        elif word == "ENDIF":
            if cond:
                cond.pop()
        elif not self._active(state):
            return
        elif word in ("GLOBAL-DEFINE", "GLOB", "GLOBAL", "SCOPED-DEFINE", "SCOP", "SCOPED"):
            parts = rest.strip().split(None, 1)
            if parts:
                self.defines[parts[0].lower()] = parts[1].strip() if len(parts) > 1 else ""
        elif word == "UNDEFINE":
            self.defines.pop(rest.strip().lower(), None)

    def _condition(self, state, text):
        text = re.split(r"&THEN\b", text, flags=re.I)[0]
        text = self._expand(state, text)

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
            out.append({"n": "\n", "t": "\t", "r": "\r"}.get(nxt, nxt))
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
