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


def _words(text):
    """The blank-separated words of an include reference; a quoted string is one word (quotes
    kept), also within a word (&a="b c")."""
    words, i, n = [], 0, len(text)
    while i < n:
        if text[i].isspace():
            i += 1
            continue
        j = i
        while j < n and not text[j].isspace():
            if text[j] in "\"'":
                k = text.find(text[j], j + 1)
                j = n if k < 0 else k + 1
                continue
            j += 1
        words.append(text[i:j])
        i = j
    return words


def _unquoted(word):
    """An argument's value: the quotes around it removed, unless something follows them, such as
    an attribute ('abc':U), with which the compiler keeps them."""
    if len(word) >= 2 and word[0] in "\"'" and word[-1] == word[0]:
        return word[1:-1]
    return word


def as_written(text):
    """An include reference as the cross-reference names it: its words, one blank apart."""
    return " ".join(_words(text))


def include_parts(text):
    """The include file's name, named arguments (&name=value, blanks allowed around "=") and
    positional arguments of "{name args}"."""
    words = _words(text)
    if not words:
        return "", {}, []
    name, named, positional = _unquoted(words[0]), {}, []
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
