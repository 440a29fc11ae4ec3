"""Statements that hold a statement: the branch of IF ... THEN, ELSE, WHEN ... THEN and OTHERWISE,
and the trigger of an ON statement written without a block (ON CHOOSE OF b RUN p.).

The compiler treats the branch as a statement of its own: its entries carry the line where the
branch begins, it opens its block (THEN DO:) and it is the RUN, FIND or DISPLAY it says. The
condition belongs to the statement that holds it and carries that statement's line.
"""

from .source import Statement
from .tokens import punct


def split(st):
    """(head tokens, branch Statement or None, else Statement or None) of a statement that begins
    with IF, ELSE, WHEN or OTHERWISE; None for any other statement.

    The head is the condition with its words ("IF a THEN"), the branch what follows THEN (or ELSE,
    OTHERWISE), and an ELSE written in the same statement ("IF a THEN x ELSE y.") comes apart."""
    toks = st.tokens
    first = toks[0].up()
    if first in ("ELSE", "OTHERWISE"):
        return toks[:1], _statement(toks[1:], st.terminator), None
    if first not in ("IF", "WHEN") or len(toks) < 2:
        return None
    then = then_at(toks)
    if then is None:
        return None
    rest = toks[then + 1:]
    if first == "IF":
        at = _own_else(rest)
        if at is not None:
            return toks[:then + 1], _statement(rest[:at], ""), _statement(rest[at:], st.terminator)
    return toks[:then + 1], _statement(rest, st.terminator), None


def _statement(toks, terminator):
    return Statement(toks, terminator) if toks else None


def then_at(toks):
    """The index of the THEN that ends the condition: IF functions inside it take their own."""
    at = _own(toks[1:], "THEN")
    return None if at is None else at + 1


def _own_else(toks):
    """The index of an ELSE of the statement's own IF in the tokens after its THEN: every IF
    before it (an IF function, or a nested IF statement) takes an ELSE first."""
    return _own(toks, "ELSE")


def _own(toks, word):
    """The index of the first `word` at the top level of `toks` that no IF before it takes."""
    depth, pending = 0, 0
    for k, t in enumerate(toks):
        if punct(t) in ("(", "["):
            depth += 1
        elif punct(t) in (")", "]"):
            depth -= 1
        elif depth == 0 and t.kind == "word":
            w = t.up()
            if w == "IF":
                pending += 1
            elif w == word:
                if not pending:
                    return k
                pending -= 1
    return None


# Widget types that may stand before a widget's name in an ON statement (ON CHOOSE OF MENU-ITEM m).
WIDGET_TYPES = {"FRAME", "BROWSE", "MENU", "SUB-MENU", "MENU-ITEM", "DIALOG-BOX"}
# What may follow a widget: IN FRAME f, IN BROWSE b, IN MENU m.
CONTAINERS = {"FRAME", "BROWSE", "MENU", "SUB-MENU", "WINDOW"}


def trigger(st):
    """(head tokens, trigger Statement, None) of an ON statement whose trigger is one statement
    ("ON CHOOSE OF btnOK IN FRAME f RUN save."); None for any other statement, for a trigger
    block (DO:, read as the block it is), REVERT and PERSISTENT RUN, and for key mappings
    ("ON F1 HELP.")."""
    toks = st.tokens
    words = st.words()
    if words[0] != "ON" or len(toks) < 3:
        return None
    k, n = 1, len(toks)
    while True:
        # The events: names and strings, comma separated.
        while k < n and words[k] not in ("OF", "ANYWHERE") and \
                (toks[k].kind in ("word", "string") or toks[k].text == ","):
            k += 1
        if k >= n:
            return None
        if words[k] == "OF":
            k += 1
            while k < n:
                # A widget, database table or field: [type] name [IN FRAME f], comma separated.
                if words[k] in WIDGET_TYPES and k + 1 < n and toks[k + 1].kind == "word":
                    k += 1
                k += 1
                while k + 1 < n and words[k] == "IN" and words[k + 1] in CONTAINERS:
                    k += 3
                if k < n and toks[k].text == ",":
                    k += 1
                    continue
                break
            # A database trigger's old and new buffers or values, and OVERRIDE.
            while k < n and words[k] in ("OLD", "NEW", "OVERRIDE"):
                k += 1
                if words[k - 1] == "OVERRIDE":
                    continue
                if k < n and words[k] in ("BUFFER", "VALUE"):
                    k += 1
                if k < n and toks[k].kind == "word":
                    k += 1
        if k < n and words[k] == "ANYWHERE":
            k += 1
        if k < n and words[k] == "OR":
            k += 1
            continue
        break
    if k >= n or words[k] in ("DO", "REVERT", "PERSISTENT"):
        return None
    return toks[:k], _statement(toks[k:], st.terminator), None
