"""The pieces of text the preprocessor reads apart: a line with the values of its references spliced
in, {...} references and include arguments, strings and comments."""


class Text:
    """A line as the preprocessor reads it: the line as written with the values of the references
    read so far spliced in, and where each of its positions comes from in the line as written (a
    position within a value: the end of its reference; its first: the reference's start)."""

    # The most references one line may expand: a define whose deferred value names itself
    # would go on for ever.
    LIMIT = 10000

    def __init__(self, written):
        self.written_text = written
        self.text = written
        self.origin = None    # None while nothing is spliced
        self.count = 0

    def splice(self, a, b, value):
        """Puts value in place of text[a:b]; returns the new text and its length."""
        if self.origin is None:
            self.origin = list(range(len(self.text) + 1))
        o = self.origin
        self.origin = o[:a] + ([o[a]] + [o[b]] * (len(value) - 1) if value else []) + o[b:]
        self.text = self.text[:a] + value + self.text[b:]
        self.count += 1
        return self.text, len(self.text)

    def limited(self, value):
        return value if self.count < self.LIMIT else ""

    def origin_of(self, pos):
        return pos if self.origin is None else self.origin[pos]

    def written(self, a, b):
        """The text as written that positions a..b of the text come from."""
        return self.written_text[self.origin_of(a):self.origin_of(b)]


def is_reference(head):
    """Whether the text of a {...} reference names a define or an argument (else an include)."""
    return head[:1] in ("&", "*") or head[:1].isdigit()


def name_char(ch):
    return ch.isalnum() or ch in "_-#$%&"


def scan_reference(ref, text, i):
    """Reads a {...} reference on from text[i:] into ref["parts"]: the index of its closing brace,
    or None when it goes on over the next line. Braces nest."""
    n = len(text)
    while i < n:
        ch = text[i]
        if ch == "{":
            ref["depth"] += 1
        elif ch == "}":
            ref["depth"] -= 1
            if ref["depth"] == 0:
                return i
        ref["parts"].append(ch)
        i += 1
    ref["parts"].append("\n")
    return None


def outside_strings(text, change):
    """The text with change applied to each piece outside its quoted strings."""
    out, i, n = [], 0, len(text)
    plain = []
    while i < n:
        ch = text[i]
        if ch in "\"'":
            out.append(change("".join(plain)))
            plain = []
            j = i + 1
            while j < n and text[j] != ch:
                j += 2 if text[j] == "~" else 1
            out.append(text[i:j + 1])
            i = j + 1
            continue
        plain.append(ch)
        i += 1
    out.append(change("".join(plain)))
    return "".join(out)


def without_comments(text):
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


def _closing(text, i):
    """The index of the quote that closes the string opened at text[i], or None when it is never
    closed. A tilde escapes the next character, and a quote written twice is one of the string."""
    k, n, q = i + 1, len(text), text[i]
    while k < n:
        if text[k] == "~" or text[k:k + 2] == q + q:
            k += 2
        elif text[k] == q:
            return k
        else:
            k += 1
    return None


def _words(text):
    """The blank-separated words of an include reference; a quoted string is one word (quotes
    kept), also within a word (&a="b c"); a quote never closed runs to the reference's end."""
    words, i, n = [], 0, len(text)
    while i < n:
        if text[i].isspace():
            i += 1
            continue
        j = i
        while j < n and not text[j].isspace():
            if text[j] in "\"'":
                k = _closing(text, j)
                j = n if k is None else k + 1
                continue
            j += 1
        words.append(text[i:j])
        i = j
    return words


def _string_text(text):
    """What a double-quoted argument holds, read like a string constant as far as the stand-in
    models it: ~' and ~" give the quote; other tildes stay as written."""
    out, i, n = [], 0, len(text)
    while i < n:
        if text[i] == "~" and i + 1 < n:
            out.append(text[i + 1] if text[i + 1] in "'\"" else text[i:i + 2])
            i += 2
            continue
        out.append(text[i])
        i += 1
    return "".join(out)


def _unquoted(word):
    """An argument's value. Double quotes around it go and what they hold is read like a string
    constant; a double quote never closed goes too, the value running to the reference's end
    ({x.i "FRAME f:handle}). Single quotes stay as written ('RY' is a string where it is used),
    the double quotes inside them go ('"hello"' is 'hello'). A quoted string that something
    follows, such as an attribute ("abc":U), is kept as written."""
    if word[:1] == '"':
        end = _closing(word, 0)
        if end is None or end == len(word) - 1:
            return _string_text(word[1:end])
        return word
    if word[:1] == "'":
        end = _closing(word, 0)
        inner = word[1:end]
        out, i = [], 0
        while i < len(inner):
            if inner[i] == "~":
                out.append(inner[i:i + 2])
                i += 2
                continue
            if inner[i] != '"':
                out.append(inner[i])
            i += 1
        return "'" + "".join(out) + ("" if end is None else word[end:])
    return word


def as_written(text):
    """An include reference as the cross-reference names it: as written, the blanks between its
    arguments kept, the blanks around it left out and its lines joined by one blank."""
    return " ".join(line.strip() for line in text.splitlines() if line.strip())


def include_parts(text):
    """The include file's name, named arguments (&name=value, blanks allowed around "=") and
    positional arguments of "{name args}"."""
    words = _words(text)
    if not words:
        return "", {}, []
    # The file's name in quotes of either kind is read without them (the stand-in's reading).
    name, named, positional = words[0], {}, []
    if len(name) >= 2 and name[0] in "\"'" and name[-1] == name[0]:
        name = name[1:-1]
    k = 1
    while k < len(words):
        w = words[k]
        if w.startswith("&") and len(w) > 1 and w[1] not in "\"'=":
            key, eq, value = w[1:].partition("=")
            if not eq and k + 1 < len(words) and words[k + 1].startswith("="):
                k += 1
                eq, value = "=", words[k][1:]
            if eq:
                if value == "" and k + 1 < len(words) and not words[k + 1].startswith("&"):
                    k += 1
                    value = words[k]
                named[key.lower()] = _unquoted(value)
                k += 1
                continue
        positional.append(_unquoted(w))
        k += 1
    return name, named, positional
