"""What a statement assigns: the target of "x = ...", each target of an ASSIGN, and the fields of
UPDATE and SET, read past the expressions and format phrases around them."""

from .model import _close_paren
from .tokens import punct

BINARY = {"=", "<>", "<", ">", "<=", ">=", "+", "-", "*", "/", "AND", "OR", "XOR", "EQ", "NE", "LT", "GT",
          "LE", "GE", "BEGINS", "MATCHES", "MOD", "MODULO", "CONTAINS"}
# Format phrase words of a frame item followed by one value (a number, string or expression).
WITH_VALUE = {"FORMAT", "LABEL", "COLUMN-LABEL", "HELP", "TO", "COLON", "BGCOLOR", "FGCOLOR", "DCOLOR",
              "PFCOLOR", "FONT", "WIDGET-ID", "CONTEXT-HELP-ID", "AS", "LIKE", "MOUSE-POINTER"}
# Format phrase words that stand alone, or with a parenthesis (SPACE(2), VALIDATE(...)).
ALONE = {"ATTR-SPACE", "NO-ATTR-SPACE", "AUTO-RETURN", "BLANK", "DEBLANK", "DISABLE-AUTO-ZAP",
         "NO-LABEL", "NO-LABELS", "NO-TAB-STOP", "UNLESS-HIDDEN", "SPACE", "SKIP", "VALIDATE", "TEXT",
         "NO-ERROR", "GO-ON", "PASSWORD-FIELD", "^"}
# Words of AT ROW r COLUMN c and its kin.
AT_WORDS = {"ROW", "COLUMN", "COL", "X", "Y", "COLON-ALIGNED", "LEFT-ALIGNED", "RIGHT-ALIGNED"}
# Words that end the items of UPDATE and SET.
ITEMS_END = {"WITH", "EDITING", "FRAME"}


def assignment_targets(words, toks, screen=None):
    """Token indexes that the statement assigns: "x = ..." at its start, each "x = ..." of an
    ASSIGN (and of BUFFER-COPY's ASSIGN phrase), and the fields of UPDATE and SET (not their format phrases or WHEN conditions). The
    names an ASSIGN takes from the screen ("ASSIGN INPUT BROWSE b t.f.") go to screen."""
    out = set()
    first = words[0]
    end = len(toks)
    if toks[0].kind == "word" and not is_literal(toks[0]) and \
            assignment_end(toks, reference_end(toks, 0, end), end) is not None:
        out.add(0)
    assign = 1 if first == "ASSIGN" else None
    if first == "BUFFER-COPY" and "ASSIGN" in words:
        # BUFFER-COPY a TO b ASSIGN b.f = ...: its ASSIGN phrase assigns as the statement does.
        assign = words.index("ASSIGN") + 1
    if assign is not None:
        k = assign
        while k < end:
            if toks[k].kind != "word" or words[k] == "NO-ERROR":
                k += 1
                continue
            after = reference_end(toks, k, end)
            value = assignment_end(toks, after, end)
            if value is not None:
                out.add(k)
                k = expression_end(toks, words, value, end)
                if k < end and words[k] == "WHEN":
                    k = expression_end(toks, words, k + 1, end)
                continue
            # "ASSIGN field": from the screen (the words FRAME, INPUT ... are no fields).
            if screen is not None and words[k] not in ("WHEN", "EXCEPT"):
                screen.add(k)
            if words[k] == "WHEN":
                after = expression_end(toks, words, k + 1, end)
            k = max(after, k + 1)
    if first in ("UPDATE", "SET"):
        out |= _frame_targets(toks, words, 1, end)
    return out


def shown_names(words, toks):
    """Token indexes of the names a DISPLAY or MESSAGE statement shows: the operands of its items,
    not its format phrases, options or the arguments of calls."""
    first, end = words[0], len(toks)
    out = set()
    if first in ("DISPLAY", "DISP"):
        k = 1
        if k + 1 < end and words[k] in ("STREAM", "STREAM-HANDLE"):
            k += 2
        out = _frame_targets(toks, words, k, end)
    elif first == "MESSAGE":
        k, depth = 1, 0
        if k + 1 < end and words[k] == "COLOR":
            k += 2
        while k < end and not (depth == 0 and words[k] in ("VIEW-AS", "SET", "UPDATE", "IN")):
            t = toks[k]
            depth += {"(": 1, ")": -1}.get(t.text if t.kind == "punct" else "", 0)
            if depth == 0 and t.kind == "word" and words[k] != "SKIP" and \
                    not (k + 1 < end and toks[k + 1].text in ("(", ":")) and toks[k - 1].text != ":":
                out.add(k)
            k += 1
    return {k for k in out if toks[k].kind == "word" and (toks[k].text[0].isalpha() or toks[k].text[0] == "_")}


def assignment_end(toks, k, end):
    """The index after the assignment operator at token k: "=", or "+=", "-=", "*=", "/=" written
    together; None when none stands there (a string "=" is no operator)."""
    if k < end and toks[k].kind == "punct" and toks[k].text == "=":
        return k + 1
    if k + 1 < end and toks[k].kind != "string" and toks[k].text in ("+", "-", "*", "/") and \
            toks[k + 1].kind == "punct" and toks[k + 1].text == "=" and \
            toks[k + 1].line == toks[k].line and toks[k + 1].col == toks[k].col + 1:
        return k + 2
    return None


def is_literal(tok):
    """Whether a token is a constant: a string, a number or the unknown value."""
    return tok.kind == "string" or (tok.kind == "word" and (tok.text[:1].isdigit() or tok.text == "?"))


def _frame_targets(toks, words, k, end):
    out = set()
    while k < end:
        t, w = toks[k], words[k]
        if w in ITEMS_END or t.text == ":":
            break
        if w == "VIEW-AS":
            # Widget phrases have words of their own: no further item is taken for a target.
            break
        if w == "WHEN":
            k = expression_end(toks, words, k + 1, end)
            continue
        if w == "AT":
            k += 1
            while k < end and (words[k] in AT_WORDS or (toks[k].kind == "word" and toks[k].text.isdigit())):
                k += 1
            continue
        if w == "EXCEPT":
            break
        if w in WITH_VALUE:
            k = _operand_end(toks, words, k + 1, end)
            continue
        if w in ALONE or t.kind != "word":
            k += 1
            if k < end and punct(toks[k]) == "(":
                k = _close_paren(toks, k) + 1
            continue
        after = reference_end(toks, k, end)
        if after < end and punct(toks[after]) == "(":
            # A function or method call is no field.
            k = _close_paren(toks, after) + 1
            continue
        if not t.text.isdigit():
            out.add(k)
        k = after
        if k < end and toks[k].kind == "punct" and toks[k].text == "=":
            k = expression_end(toks, words, k + 1, end)
    return out


# Where a widget stands: its attribute is assigned as "b:LABEL IN FRAME f = ...".
WIDGET_CONTAINERS = {"FRAME", "BROWSE", "MENU", "SUB-MENU"}


def reference_end(toks, k, end):
    """The index after a reference such as x, db.t.f, x[2], obj:Prop, a chain through calls
    (h:BUFFER-FIELD("f"):BUFFER-VALUE) or a widget's attribute IN FRAME f, written from token k."""
    k += 1
    while k < end:
        if punct(toks[k]) == "[":
            depth = 0
            while k < end:
                if punct(toks[k]) == "[":
                    depth += 1
                elif punct(toks[k]) == "]":
                    depth -= 1
                    if depth == 0:
                        break
                k += 1
            k += 1
            continue
        if punct(toks[k]) == "(" and (":" in toks[k - 1].text or (k >= 2 and toks[k - 2].text == ":")):
            # A method in the chain (h:BUFFER-FIELD(1):BUFFER-VALUE), or an attribute's index
            # as the last link (h:BUFFER-VALUE(2) = x).
            close = _close_paren(toks, k)
            if close + 2 < end and toks[close + 1].text == ":" and toks[close + 2].kind == "word":
                k = close + 3
                continue
            if close + 1 < end and toks[close + 1].text == "=":
                k = close + 1
        break
    if k + 2 < end and toks[k].up() == "IN" and toks[k + 1].up() in WIDGET_CONTAINERS and \
            ":" in toks[k - 1].text:
        k += 3
    return k


def expression_end(toks, words, k, end):
    """The index after the expression that begins at token k."""
    k = _operand_end(toks, words, k, end)
    while k < end and toks[k].kind != "string" and (words[k] in BINARY or toks[k].text in BINARY):
        k = _operand_end(toks, words, k + 1, end)
    return k


def _operand_end(toks, words, k, end):
    while k < end and (words[k] == "NOT" or toks[k].text in ("-", "+")):
        k += 1
    if k >= end:
        return k
    t, w = toks[k], words[k]
    if punct(t) == "(":
        k = _close_paren(toks, k) + 1
    elif t.kind == "word" and w == "IF":
        # The IF function: IF c THEN a ELSE b.
        k = expression_end(toks, words, k + 1, end)
        for word in ("THEN", "ELSE"):
            if k < end and words[k] == word:
                k = expression_end(toks, words, k + 1, end)
        return k
    elif t.kind == "word" and w in ("NEW", "INPUT") and k + 1 < end and toks[k + 1].kind == "word":
        k += 2 if w == "NEW" or words[k + 1] != "FRAME" else 4
        if k < end and punct(toks[k]) == "(":
            k = _close_paren(toks, k) + 1
    else:
        k = reference_end(toks, k, end)
        if k < end and punct(toks[k]) == "(" and t.kind == "word":
            k = _close_paren(toks, k) + 1
    # Chained members and calls: f():Prop, o:M():N().
    while k + 1 < end and toks[k].text == ":" and toks[k + 1].kind == "word":
        k += 2
        if k < end and punct(toks[k]) == "(":
            k = _close_paren(toks, k) + 1
    return k
