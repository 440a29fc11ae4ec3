"""Reading ABL source as the compiler's front end does: include files through PROPATH (a reference
may run over several lines), the preprocessor (&GLOBAL-DEFINE, &SCOPED-DEFINE, &UNDEFINE,
&IF/&ELSEIF/&ELSE/&ENDIF, {&name}, include arguments) and stand-in directives in comments. The
tokens and statements of the expanded text are in tokens.py, &IF expressions in ppexpr.py, the pieces
of text the reader takes apart (references, include arguments, strings, comments) in pptext.py.

Directives are written in comments: /* @standin <kind> <arguments> */ (see README.md).
"""

import re

from .errors import AblError, format_message
from . import ppexpr
from .pptext import (Text, as_written, include_parts, is_reference, name_char, outside_strings,
                     scan_reference, without_comments)
# The model reads tokens and statements from here.
from .tokens import Statement, Token, statements, tokens  # noqa: F401

DIRECTIVE = re.compile(r"@standin\s+([A-Za-z][\w-]*)\s*(.*)")
# Directives that take the rest of their line, wherever they begin outside strings and comments.
DEFINE = re.compile(r"&(GLOBAL-DEFINE|GLOB|GLOBAL|SCOPED-DEFINE|SCOP|SCOPED|UNDEFINE|MESSAGE|"
                    r"ANALYZE-SUSPEND|ANALYZE-RESUME)(?![\w-])", re.I)
GLOBAL_WORDS = {"GLOBAL-DEFINE", "GLOB", "GLOBAL"}
SCOPED_WORDS = {"SCOPED-DEFINE", "SCOP", "SCOPED"}
# Conditional directives, which OpenEdge reads anywhere in a line.
CONDITIONAL = re.compile(r"&(IF|ELSEIF|ELSE|ENDIF|THEN)(?![\w-])", re.I)
# Names the &IF text may use besides defines: DEFINED(name), PROVERSION and OPSYS. A stray closing
# brace after the name (DEFINED(name})) ends it: real code that OpenEdge compiles writes it.
PP_NAMES = re.compile(r"\bDEFINED\s*\(\s*([\w-]+)\s*\}?\s*\)|(?<![\w-])(PROVERSION|OPSYS|PROPATH)\b(?![\w-])", re.I)
BUILTINS = {"opsys": "UNIX", "window-system": "TTY", "batch-mode": "yes", "process-architecture": "64"}
# Kinds of preprocessor names, as DEFINED() gives them.
UNDEFINED, GLOBAL, ARGUMENT, SCOPED = 0, 1, 2, 3


# The stand-in's own number for a source it cannot read because it is encrypted.
ENCRYPTED = 1896


class EncryptedSource(OSError):
    """A compile unit or superclass whose source is encrypted, which only OpenEdge can decrypt."""

    def __init__(self, name):
        super().__init__(encrypted_text(name))
        self.name = name


def encrypted_text(name):
    return '"%s" is an encrypted source file, which the stand-in cannot decrypt or read.' % name


def is_encrypted(data):
    """Whether a source file's bytes are ciphertext (OpenEdge's XCODE) rather than text: text holds
    hardly any control character, ciphertext about one byte in ten."""
    sample = data[:4096]
    controls = sum(1 for b in sample if b < 32 and b not in (9, 10, 12, 13, 26, 27))
    return controls >= 4 and controls * 20 >= len(sample)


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
        # (file_num, line, the reference as written, included file_num, fragment index)
        self.includes = []

    def preprocessed(self):
        out = []
        for f in self.fragments:
            out.append(f.text)
            if f.eol:
                out.append("\n")
        return "".join(out)


class _Reading:
    """What the reader keeps while it reads one file of the unit."""

    def __init__(self, src, level, args, positional):
        self.src = src
        self.level = level
        self.args = args              # named include arguments: lower name -> value
        self.positional = positional
        self.scoped = {}              # this file's &SCOPED-DEFINE names: lower name -> value
        self.cond = []                # open conditionals: [active, a branch was taken]
        self.depth = 0                # comment nesting
        self.comment_col = 1
        self.quote = None             # the open string's quote
        self.quote_at = None          # (line, column, in kept text) where it opened
        self.expr = None              # an &IF or &ELSEIF expression read up to its &THEN
        self.define = None            # a define read over its line (and "~" or comment lines)
        self.ref = None               # a {...} reference read over several lines
        self.line = 0


# The stand-in's number for text or a statement its model failed on.
MODEL_FAULT = 99999


class Reader:
    def __init__(self, session):
        self.session = session
        self.globals = {}     # &GLOBAL-DEFINE names: lower name -> value
        self.reading = []     # the files being read, the compile unit first
        self.result = Expanded()

    def read(self, name, path):
        """Expands the compile unit found at path, reported under name. Raises OSError, and
        EncryptedSource for an encrypted unit."""
        data = _load(path)
        if is_encrypted(data):
            raise EncryptedSource(name)
        self._file(name, path, data, 0, {}, [])
        return self.result

    def _file(self, name, path, data, level, args, positional):
        src = SourceFile(len(self.result.files) + 1, name, path, data)
        self.result.files.append(src)
        text = data.decode(self.session.stream_codec, "surrogateescape")
        if text.startswith("\ufeff"):
            text = text[1:]
        lines = text.split("\n")
        if lines and lines[-1] == "":
            lines.pop()
        r = _Reading(src, level, args, positional)
        self.reading.append(r)
        try:
            for number, line in enumerate(lines, 1):
                self._line(r, number, line.rstrip("\r"))
            if r.define is not None:
                self._end_define(r)
            if r.ref is not None:
                self._message(r, r.ref["line"], r.ref["col"], 293, 'Missing "}" after the reference "{%s".'
                              % as_written("".join(r.ref["parts"]))[:60])
            if r.quote is not None and not r.quote_at[2]:
                # The stand-in reads strings in skipped text; one that runs to the end of the file
                # hid the rest of it, which is never left out quietly.
                line, column, _ = r.quote_at
                self.result.messages.append((2, MODEL_FAULT, src.name, line, column, (
                    "The stand-in failed to model this text: a string begun in text a conditional skips "
                    "runs to the end of the file, and what follows it was skipped. (%d)" % MODEL_FAULT)))
        finally:
            self.reading.pop()
        return src

    # --- preprocessor names ----------------------------------------------------------------------
    def _lookup(self, r, key):
        """(kind, value) of a preprocessor name, by OpenEdge's precedence: the file's own scoped
        defines, its include arguments, the scoped defines of the files that include it, the
        global defines. (UNDEFINED, None) when it is none of them."""
        if key in r.scoped:
            return SCOPED, r.scoped[key]
        if key in r.args:
            return ARGUMENT, r.args[key]
        for outer in reversed(self.reading[:-1]):
            if key in outer.scoped:
                return SCOPED, outer.scoped[key]
        if key in self.globals:
            return GLOBAL, self.globals[key]
        return UNDEFINED, None

    def _undefine(self, r, key):
        """&UNDEFINE: removes the definition a reference to the name would find."""
        for names in [r.scoped, r.args] + [o.scoped for o in reversed(self.reading[:-1])] + [self.globals]:
            if key in names:
                del names[key]
                return

    def _expand(self, r, text, define=False):
        """The text with its {&name}, {n} and {*} references replaced, inner ones first
        ({&OPEN-QUERY-{&BROWSE-NAME}}); include references stay as written. In a define's value
        (define) a reference written ~{...~} is kept for when the define is used, the "~" before
        either brace dropped (a tilde makes the next character literal, so ~{&limit~} names "limit")."""
        out, i, n = [], 0, len(text)
        while i < n:
            ch = text[i]
            if ch == "~" and i + 1 < n:
                out.append(text[i + 1] if define and text[i + 1] in "{}" else text[i:i + 2])
                i += 2
                continue
            if ch == "{":
                ref = {"parts": [], "depth": 1}
                j = scan_reference(ref, text, i + 1)
                if j is None:
                    out.append(text[i:])
                    break
                inner = self._expand(r, "".join(ref["parts"]))
                head = inner.strip()
                out.append(self._reference(r, head) if is_reference(head) else "{" + inner + "}")
                i = j + 1
                continue
            out.append(ch)
            i += 1
        return "".join(out)

    def _reference(self, r, head):
        name = head.strip()
        if "{" in name:
            name = self._expand(r, name).strip()
        if name == "*" or name == "&*":
            return " ".join(r.positional)
        if name.isdigit():
            k = int(name)
            return r.positional[k - 1] if 0 < k <= len(r.positional) else ""
        key = name[1:].lower()
        kind, value = self._lookup(r, key)
        if kind != UNDEFINED:
            return value
        if key == "file-name":
            return r.src.name
        return BUILTINS.get(key, "")

    # --- lines -----------------------------------------------------------------------------------
    def _active(self, r):
        return all(active for active, _ in r.cond)

    def _line(self, r, number, written):
        """Reads one line of a file. The value of a {&name} or {n} reference is read as source
        text in its place (it may hold directives, further references and strings): it is spliced
        into the line, which t maps back to the line as written for the listing."""
        r.line = number
        level, num = r.level, r.src.num
        t = Text(written)
        line, n = t.text, len(t.text)
        out, i, listed_from = [], 0, 0
        if r.define is not None:
            i = self._define_text(r, line, 0)
        elif r.ref is not None:
            j = scan_reference(r.ref, line, 0)
            if j is None:
                self._row(level, number, line, num, Fragment(num, number, 0, "", False))
                return
            self._row(level, number, line[:j + 1], num, Fragment(num, number, 0, "", False))
            ref, r.ref = r.ref, None
            i = listed_from = j + 1
            line, n = t.splice(i, i, self._resolve(r, ref["line"], ref["col"], "".join(ref["parts"])))
        start = i
        # after_cond: a conditional directive stands before on the line; a define begun after it
        # ends at the line's next &ELSEIF, &ELSE or &ENDIF.
        after_cond = False
        while i < n:
            ch = line[i]
            active = self._active(r)
            if r.depth > 0:
                if line.startswith("*/", i) or line.startswith("/*", i):
                    r.depth += -1 if line[i] == "*" else 1
                    if active:
                        out.append(line[i:i + 2])
                    i += 2
                    continue
                if active and line.startswith("@standin", i):
                    end = line.find("*/", i)
                    self._directive(r.src, number, r.comment_col, line[i:end if end >= 0 else n])
                if active:
                    out.append(ch)
                i += 1
                continue
            if r.expr is not None:
                # An &IF expression runs up to its &THEN, over as many lines as it takes.
                if line.startswith("/*", i):
                    r.depth += 1
                    i += 2
                    continue
                m = CONDITIONAL.match(line, i)
                if m and m.group(1).upper() == "THEN":
                    self._end_expression(r)
                    i = m.end()
                    after_cond = True
                    continue
                r.expr["text"].append(ch)
                i += 1
                continue
            if r.quote is None:
                if line.startswith("/*", i):
                    r.depth += 1
                    r.comment_col = i + 1
                    if active:
                        out.append("/*")
                    i += 2
                    continue
                if ch == "&" and (i == 0 or not name_char(line[i - 1])):
                    m = CONDITIONAL.match(line, i)
                    if m:
                        self._conditional(r, m.group(1).upper())
                        i = m.end()
                        after_cond = True
                        continue
                    # A define may begin anywhere outside strings and comments, after code too
                    # (inside a statement: "ASSIGN &SCOPED-DEFINE started yes").
                    m = DEFINE.match(line, i)
                    if m:
                        r.define = {"word": m.group(1).upper(), "parts": [], "quote": None, "depth": 0,
                                    "skip": not active, "in_cond": after_cond}
                        i = self._define_text(r, line, m.end())
                        continue
            # Skipped text is read for its strings and comments too: a directive inside a string
            # ("&ENDIF" written by a code generator) is text.
            if r.quote is not None:
                if ch == "~" and i + 1 < n:
                    if active:
                        out.append(line[i:i + 2])
                    i += 2
                    continue
                if ch == r.quote:
                    r.quote = None
                    if active:
                        out.append(ch)
                    i += 1
                    continue
            elif ch in "\"'":
                r.quote = ch
                r.quote_at = (number, i + 1, active)
                if active:
                    out.append(ch)
                i += 1
                continue
            elif line.startswith("//", i) and (i == 0 or line[i - 1] in " \t"):
                if active:
                    rest = line[i:]
                    at = rest.find("@standin")
                    if at >= 0:
                        self._directive(r.src, number, i + 1, rest[at:])
                    out.append(rest)
                break
            if not active:
                if r.quote is None and ch == "~":
                    i += 2
                    continue
                if r.quote is None and ch == "{":
                    # A reference is read whole, as where code is kept: a quote in its arguments
                    # ({x.i "FRAME f:handle}) opens no string that would hide what follows. One
                    # left open is read to the end of its line.
                    ref = {"parts": [], "depth": 1}
                    j = scan_reference(ref, line, i + 1)
                    if j is None:
                        break
                    # Skipped text still ends where a define's value puts an &ENDIF or &ELSE.
                    value = self._reference(r, "".join(ref["parts"])) if line.startswith("{&", i) else ""
                    if "&" in value:
                        line, n = t.splice(i, j + 1, t.limited(value))
                        continue
                    i = j + 1
                    continue
                i += 1
                continue
            if ch == "~" and i + 1 < n:
                out.append(line[i:i + 2])
                i += 2
                continue
            if ch == "{":
                ref = {"parts": [], "depth": 1, "line": number, "col": i + 1}
                j = scan_reference(ref, line, i + 1)
                inner = "".join(ref["parts"])
                head = inner.lstrip()
                if r.quote is not None and j is not None and not inner.strip():
                    # "{}" in a string is text.
                    out.append(line[i:j + 1])
                    i = j + 1
                    continue
                if j is None and (r.quote is not None or head[:1] in ("&", "*") or head[:1].isdigit()):
                    # A brace a string or a line leaves open is text, unless it opens an include.
                    out.append(ch)
                    i += 1
                    continue
                if head[:1] in ("&", "*") or head[:1].isdigit():
                    line, n = t.splice(i, j + 1, t.limited(self._reference(r, head)))
                    continue
                # An include file: the text so far is one fragment, the include's lines follow.
                self._row(level, number, t.written(listed_from, n if j is None else j + 1), num,
                          Fragment(num, number, t.origin_of(start), "".join(out), False))
                if j is None:
                    # The reference goes on over the next lines.
                    r.ref = ref
                    return
                out, start, listed_from, i = [], j + 1, j + 1, j + 1
                self._include(r, number, ref["col"], inner)
                continue
            out.append(ch)
            i += 1
        if r.expr is not None:
            r.expr["text"].append(" ")
        self._row(level, number, t.written(listed_from, n), num,
                  Fragment(num, number, t.origin_of(start), "".join(out), True))

    def _resolve(self, r, line, column, inner):
        """A {...} reference read whole: the text an argument or define reference stands for, or ""
        after the include file it names was read."""
        head = inner.lstrip()
        if is_reference(head):
            return self._reference(r, head.rstrip())
        self._include(r, line, column, inner)
        return ""

    def _define_text(self, r, text, i):
        """Reads a define's text on from text[i:] and returns where the line goes on: its end, or
        the conditional directive that ends a define begun after &THEN or &ELSE on the same line.
        Comments are no part of the value; one still open at the line's end runs over the next
        lines and the define goes on to the end of the line where it closes. A "~" at the end of
        the line continues the define."""
        d = r.define
        parts, n = d["parts"], len(text)
        while i < n:
            ch = text[i]
            if d["depth"]:
                if text.startswith("*/", i) or text.startswith("/*", i):
                    d["depth"] += -1 if ch == "*" else 1
                    i += 2
                    if not d["depth"]:
                        parts.append(" ")
                else:
                    i += 1
                continue
            if d["quote"] is not None:
                if ch == "~" and i + 1 < n:
                    parts.append(text[i:i + 2])
                    i += 2
                    continue
                if ch == d["quote"]:
                    d["quote"] = None
            elif ch in "\"'":
                d["quote"] = ch
            elif text.startswith("/*", i):
                d["depth"] = 1
                i += 2
                continue
            elif text.startswith("//", i) and (i == 0 or text[i - 1] in " \t"):
                break
            elif ch == "~" and i == n - 1:
                return n
            elif ch == "~":
                parts.append(text[i:i + 2])
                i += 2
                continue
            elif d["in_cond"] and ch == "&" and (i == 0 or not name_char(text[i - 1])) and \
                    CONDITIONAL.match(text, i) and CONDITIONAL.match(text, i).group(1).upper() in (
                        "ELSEIF", "ELSE", "ENDIF"):
                self._end_define(r)
                return i
            parts.append(ch)
            i += 1
        if d["depth"]:
            return n
        if text.endswith("~") and d["quote"] is not None:
            parts.pop()
            return n
        self._end_define(r)
        return n

    def _end_define(self, r):
        d, r.define = r.define, None
        if d["skip"]:
            return
        text = "".join(d["parts"]).strip()
        word = d["word"]
        if word == "UNDEFINE":
            if text:
                self._undefine(r, text.split()[0].lower())
            return
        if word not in GLOBAL_WORDS and word not in SCOPED_WORDS:
            return
        parts = text.split(None, 1)
        if parts:
            # The value is expanded when it is defined, so a define may build on its own value.
            value = self._expand(r, parts[1].strip(), define=True) if len(parts) > 1 else ""
            (self.globals if word in GLOBAL_WORDS else r.scoped)[parts[0].lower()] = value

    def _conditional(self, r, word):
        if word in ("IF", "ELSEIF"):
            r.expr = {"word": word, "text": [], "line": r.line}
        else:
            _branch(r.cond, word)

    def _end_expression(self, r):
        expr, r.expr = r.expr, None
        text = "".join(expr["text"])
        line, r.line = r.line, expr["line"]
        _branch(r.cond, expr["word"], lambda: self._condition(r, text))
        r.line = line

    def _condition(self, r, text):
        text = self._branches_in(r, without_comments(self._expand(r, text)))

        def name(m):
            if m.group(1):
                return str(self._lookup(r, m.group(1).lower())[0])
            if m.group(2).upper() == "PROVERSION":
                return '"%s"' % self.session.short_release()
            if m.group(2).upper() == "PROPATH":
                return '"%s"' % self.session.propath_text().replace('"', '~"')
            return '"UNIX"'
        text = outside_strings(text, lambda part: PP_NAMES.sub(name, part))
        try:
            return ppexpr.evaluate(text, self.session.search)
        except (AblError, ppexpr.PreprocessorError) as e:
            self._message(r, r.line, 1, 2965, "Invalid &IF expression: %s."
                          % (e.args[0] if e.args else "not understood"))
            return False

    def _branches_in(self, r, text):
        """An expression whose references brought in conditionals of their own (a define whose value
        is "&IF ... &THEN yes &ELSE no &ENDIF"): the text of the branches that hold. Left as it is
        when its conditionals are not whole."""
        if "&" not in text:
            return text
        out, cond, quote, i, n = [], [], None, 0, len(text)
        while i < n:
            ch = text[i]
            active = all(a for a, _ in cond)
            if quote is not None or ch in "\"'":
                if quote is None:
                    quote = ch
                elif ch == "~" and i + 1 < n:
                    if active:
                        out.append(text[i:i + 2])
                    i += 2
                    continue
                elif ch == quote:
                    quote = None
            elif ch == "&" and (i == 0 or not name_char(text[i - 1])) and CONDITIONAL.match(text, i):
                m = CONDITIONAL.match(text, i)
                word = m.group(1).upper()
                if word in ("IF", "ELSEIF"):
                    then = next((t for t in CONDITIONAL.finditer(text, m.end()) if t.group(1).upper() == "THEN"),
                                None)
                    if then is None or (word == "ELSEIF" and not cond):
                        return text
                    expression = text[m.end():then.start()]
                    _branch(cond, word, lambda: self._condition(r, expression))
                    i = then.end()
                    continue
                if word == "THEN" or not cond:
                    return text
                _branch(cond, word)
                i = m.end()
                continue
            if active:
                out.append(ch)
            i += 1
        return text if cond else "".join(out)

    # --- output ----------------------------------------------------------------------------------
    def _row(self, level, number, text, file_num, fragment):
        """One fragment of expanded text and the listing row that ends with it."""
        self.result.fragments.append(fragment)
        self.result.listing.append((level, number, text, file_num, len(self.result.fragments)))

    def _directive(self, src, number, column, text):
        m = DIRECTIVE.match(text)
        if m:
            self.result.directives.append(Directive(src.num, number, column, m.group(1), m.group(2),
                                                    len(self.result.fragments)))

    def _message(self, r, line, column, number, text):
        self.result.messages.append((1, number, r.src.name, line, column, format_message(text, number)))

    def _include(self, r, number, column, inner):
        text = self._expand(r, inner)
        name, args, positional = include_parts(text)
        path = self.session.search(name) if name else None
        if path is None:
            self._message(r, number, column, 293, '"%s" was not found.' % name)
            return
        if r.level >= 30:
            self._message(r, number, column, 3201, "Include files nest too deeply.")
            return
        data = _load(path)
        if is_encrypted(data):
            # OpenEdge decrypts it; the stand-in can only say that it cannot.
            self._message(r, number, column, ENCRYPTED, encrypted_text(name))
            return
        num = len(self.result.files) + 1
        self.result.includes.append((r.src.num, number, as_written(text), num, len(self.result.fragments)))
        self._file(name, path, data, r.level + 1, args, positional)


def _branch(cond, word, holds=None):
    """Moves the open conditionals ([reading, a branch taken] each, innermost last) on at an &IF,
    &ELSEIF, &ELSE or &ENDIF. holds() works out the expression of an &IF or &ELSEIF; it runs only
    when that branch could be read, as it may report an error."""
    if word == "IF":
        value = all(a for a, _ in cond) and holds()
        cond.append([value, value])
    elif not cond:
        return
    elif word == "ELSEIF":
        taken = cond[-1][1]
        value = not taken and all(a for a, _ in cond[:-1]) and holds()
        cond[-1] = [value, taken or value]
    elif word == "ELSE":
        cond[-1] = [not cond[-1][1] and all(a for a, _ in cond[:-1]), True]
    elif word == "ENDIF":
        cond.pop()


def _load(path):
    with open(path, "rb") as f:
        return f.read()
