"""&IF expressions: literals (the unknown value "?" too), comparisons, AND/OR/NOT, arithmetic and the
functions the preprocessor may call. DEFINED(), PROVERSION and OPSYS are replaced by the reader
before the text comes here."""

from . import keywords, query


class PreprocessorError(Exception):
    """An &IF expression the preprocessor cannot evaluate."""


def evaluate(text):
    """The truth of an &IF expression's text. Raises PreprocessorError, or the query parser's
    AblError, when the text is no expression the preprocessor can evaluate."""
    if not text.strip():
        # An expression left empty (an undefined name) is false.
        return False
    try:
        value = _value(query.Parser(text).parse_expression())
    except (ValueError, TypeError, IndexError, ArithmeticError, RecursionError) as e:
        raise PreprocessorError(str(e) or "the expression is not understood")
    return truth(value)


def truth(v):
    """How &IF reads a value: the unknown value, zero, "no", "false" and "" are false."""
    if v is None:
        return False
    if isinstance(v, str):
        return v.strip().lower() not in ("", "no", "false", "0")
    return bool(v)


def _entry(n, text, sep=","):
    parts = str(text).split(sep or ",")
    n = int(n)
    if n < 1 or n > len(parts):
        raise PreprocessorError("ENTRY %d is outside the list" % n)
    return parts[n - 1]


def _substring(text, start, length=-1):
    start, length = int(start), int(length)
    return str(text)[start - 1:] if length < 0 else str(text)[start - 1:start - 1 + length]


def _lookup(item, text, sep=","):
    entries = [e.lower() for e in str(text).split(sep or ",")]
    low = str(item).lower()
    return entries.index(low) + 1 if low in entries else 0


# Functions an &IF expression may call. An unknown argument gives the unknown value, as in ABL.
FUNCTIONS = {
    "INTEGER": lambda v: int(float(v)) if v not in (None, "") else 0,
    "INT": lambda v: int(float(v)) if v not in (None, "") else 0,
    "DECIMAL": lambda v: float(v) if v not in (None, "") else 0.0,
    "STRING": lambda v, *f: str(v),
    "ENTRY": _entry,
    "NUM-ENTRIES": lambda text, sep=",": len(str(text).split(sep or ",")),
    "LOOKUP": _lookup,
    "INDEX": lambda text, target, start=1: str(text).lower().find(str(target).lower(), int(start) - 1) + 1,
    "SUBSTRING": _substring,
    "LENGTH": lambda text, *kind: len(str(text)),
    "TRIM": lambda text, *chars: str(text).strip(chars[0] if chars else None),
    "UPPER": lambda text: str(text).upper(),
    "LOWER": lambda text: str(text).lower(),
    "MAXIMUM": lambda *v: max(v),
    "MINIMUM": lambda *v: min(v),
    "PROPATH": lambda: "",
    "KEYWORD": lambda word: keywords.keyword(str(word), reserved_only=True),
    "KEYWORD-ALL": lambda word: keywords.keyword(str(word), reserved_only=False),
}


def _value(expr):
    """Evaluates a parsed &IF expression: literals, operators and the functions above."""
    kind = expr[0]
    if kind == "lit":
        return expr[1]
    if kind == "field":
        raise PreprocessorError("%s is not a preprocessor name or function" % expr[1])
    if kind == "not":
        return not truth(_value(expr[1]))
    if kind == "and":
        return truth(_value(expr[1])) and truth(_value(expr[2]))
    if kind == "or":
        return truth(_value(expr[1])) or truth(_value(expr[2]))
    if kind == "neg":
        v = _value(expr[1])
        return None if v is None else -v
    if kind == "arith":
        a, b, op = _value(expr[2]), _value(expr[3]), expr[1]
        if a is None or b is None:
            return None
        if op == "+":
            return a + b
        if op == "-":
            return a - b
        if op == "*":
            return a * b
        return a / b
    if kind == "cmp":
        return _compare(expr[1], _value(expr[2]), _value(expr[3]))
    if kind == "call":
        fn = FUNCTIONS.get(expr[1])
        if fn is None:
            raise PreprocessorError("%s is not a function the preprocessor knows" % expr[1])
        args = [_value(a) for a in expr[2]]
        if any(a is None for a in args):
            return None
        return fn(*args)
    raise PreprocessorError("the expression is not understood")


def _compare(op, a, b):
    if a is None or b is None:
        # Only equality can hold with the unknown value: "x = ?" asks whether x is unknown.
        if op == "=":
            return a is None and b is None
        if op == "<>":
            return not (a is None and b is None)
        return None
    if isinstance(a, str) != isinstance(b, str):
        raise PreprocessorError("incompatible data types in the comparison")
    if isinstance(a, str):
        a, b = a.rstrip(" ").lower(), b.rstrip(" ").lower()
    if op == "BEGINS":
        return str(a).startswith(str(b))
    if op == "MATCHES":
        return query._matches(str(a), str(b))
    return {"=": a == b, "<>": a != b, "<": a < b, ">": a > b, "<=": a <= b, ">=": a >= b}[op]

