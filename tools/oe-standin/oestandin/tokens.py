"""The tokens and statements of expanded source text, each token with the place it comes from."""

import re


class Token:
    __slots__ = ("kind", "text", "file_num", "line", "col", "attr", "frag", "stop")

    def __init__(self, kind, text, file_num, line, col, frag=0):
        self.kind = kind      # "word", "string", "punct", "end", "open" (a string or comment never closed)
        self.text = text
        self.file_num = file_num
        self.line = line
        self.col = col
        self.attr = ""
        self.frag = frag      # index of the fragment it comes from
        self.stop = None      # a string's end as written: (fragment index, offset after it)

    def up(self):
        return self.text.upper() if self.kind == "word" else None


def punct(t):
    """The text of a punctuation token, else "": a string "(" is no bracket."""
    return t.text if t.kind == "punct" else ""


class Statement:
    def __init__(self, tokens, terminator, end=None):
        self.tokens = tokens
        self.terminator = terminator  # "." or ":" or ""
        self.end = end                # the terminator's token, None without one

    def words(self):
        return [t.up() for t in self.tokens]

    @property
    def first(self):
        return self.tokens[0]


_WORD = re.compile(r"[A-Za-z0-9_\-#$%&@?]+(?:[.:][A-Za-z0-9_\-#$%&]+)*")


def tokens(fragments):
    """The tokens of expanded text, comments skipped, each with the place it comes from."""
    out, depth, pending = [], 0, None  # pending: an open string (quote, parts, token)
    comment = None  # where the outermost open comment begins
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
                    tok.text = _unescape("".join(parts), quote)
                    i += 1
                    m = re.match(r":([A-Za-z]{1,3}\d*|\d+)(?![\w-])", text[i:])
                    if m:
                        tok.attr = m.group(1).upper()
                        i += m.end()
                    tok.stop = (index, i)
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
                comment = Token("open", "/*", frag.file_num, frag.line, col, index)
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
            # A comment stands for white space: "END./* c */" ends its statement.
            if ch in ".:" and (i + 1 >= n or text[i + 1].isspace() or text.startswith("/*", i + 1)):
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
    # A string or comment still open at the end: an "open" token where it begins, which no
    # statement holds, so that the compiler can say the rest of the unit is lost.
    if pending is not None:
        tok = pending[2]
        out.append(Token("open", pending[0], tok.file_num, tok.line, tok.col, tok.frag))
    elif depth:
        out.append(comment)
    return out


def _unescape(text, quote):
    """A string literal's value: "~" escapes read, and its quote written twice read as one (the
    other quote character stands for itself)."""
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
        if ch == quote and i + 1 < len(text) and text[i + 1] == ch:
            out.append(ch)
            i += 2
            continue
        out.append(ch)
        i += 1
    return "".join(out)


def statements(toks):
    out, current = [], []
    for t in toks:
        if t.kind == "open":
            continue
        if t.kind == "end":
            if current:
                out.append(Statement(current, t.text, t))
            current = []
            continue
        current.append(t)
    if current:
        out.append(Statement(current, ""))
    return out
