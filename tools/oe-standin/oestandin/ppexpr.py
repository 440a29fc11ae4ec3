"""&IF expressions: literals (the unknown value "?" too), comparisons, AND/OR/NOT, arithmetic and the
functions the preprocessor may call. DEFINED(), PROVERSION, OPSYS and PROPATH are replaced by the
reader before the text comes here."""

import math

from . import keywords, query


class PreprocessorError(Exception):
    """An &IF expression the preprocessor cannot evaluate."""


def evaluate(text, search=None):
    """The truth of an &IF expression's text; search looks a name up on PROPATH (SEARCH). Raises
    PreprocessorError, or the query parser's AblError, when the text is no expression the
    preprocessor can evaluate."""
    if not text.strip():
        # An expression left empty (an undefined name) is false.
        return False
    try:
        value = _value(query.Parser(text).parse_expression(), search)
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


def _num_entries(text, sep=","):
    """An empty list has no entries, as in ABL; the unknown value has an unknown number."""
    if text is None:
        return None
    return len(str(text).split(sep or ",")) if str(text) != "" else 0


def _substring(text, start, length=-1):
    start, length = int(start), int(length)
    return str(text)[start - 1:] if length < 0 else str(text)[start - 1:start - 1 + length]


def _r_index(text, target, start=None):
    text, target = str(text).lower(), str(target).lower()
    end = len(text) if start is None else int(start) - 1 + len(target)
    return text.rfind(target, 0, end) + 1


def _substitute(fmt, *args):
    def arg(m):
        k = int(m.group(1))
        return "" if k > len(args) else ("?" if args[k - 1] is None else str(args[k - 1]))
    return query.re.sub(r"&([1-9])", arg, str(fmt))


def _library(name, member=False):
    """LIBRARY and MEMBER of a "lib.pl<<member>>" name; the unknown value for any other name."""
    m = query.re.match(r"^(.*)<<(.*)>>$", str(name))
    return (m.group(2) if member else m.group(1)) if m else None


def _round(v, places=0):
    factor = 10 ** int(places)
    return math.floor(abs(v) * factor + 0.5) / factor * (1 if v >= 0 else -1)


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
    "NUM-ENTRIES": _num_entries,
    "LOOKUP": _lookup,
    "INDEX": lambda text, target, start=1: str(text).lower().find(str(target).lower(), int(start) - 1) + 1,
    "SUBSTRING": _substring,
    "LENGTH": lambda text, *kind: len(str(text)),
    "TRIM": lambda text, *chars: str(text).strip(chars[0] if chars else None),
    "UPPER": lambda text: str(text).upper(),
    "LOWER": lambda text: str(text).lower(),
    "MAXIMUM": lambda *v: max(v),
    "MINIMUM": lambda *v: min(v),
    "INT64": lambda v: int(float(v)) if v not in (None, "") else 0,
    "CAPS": lambda text: str(text).upper(),
    "LC": lambda text: str(text).lower(),
    "LEFT-TRIM": lambda text, *chars: str(text).lstrip(chars[0] if chars else None),
    "RIGHT-TRIM": lambda text, *chars: str(text).rstrip(chars[0] if chars else None),
    "R-INDEX": _r_index,
    "REPLACE": lambda text, old, new: str(text).replace(str(old), str(new)) if old != "" else str(text),
    "SUBSTITUTE": _substitute,
    "FILL": lambda text, n: str(text) * max(0, int(n)),
    "CHR": lambda n: chr(int(n)) if 0 < int(n) < 0x110000 else "",
    "ASC": lambda text: ord(str(text)[0]) if str(text) else -1,
    "ABSOLUTE": abs,
    "ROUND": _round,
    "TRUNCATE": lambda v, places: math.trunc(v * 10 ** int(places)) / 10 ** int(places),
    "SQRT": lambda v: math.sqrt(v) if v >= 0 else None,
    "EXP": lambda v, p: v ** p,
    "LOG": lambda v, base=math.e: math.log(v, base) if v > 0 else None,
    "RANDOM": lambda low, high: int(low),
    "LIBRARY": lambda name: _library(name),
    "MEMBER": lambda name: _library(name, member=True),
    "KEYWORD": lambda word: keywords.keyword(str(word), reserved_only=True),
    "KEYWORD-ALL": lambda word: keywords.keyword(str(word), reserved_only=False),
}


def _value(expr, search=None):
    """Evaluates a parsed &IF expression: literals, operators and the functions above."""
    kind = expr[0]
    if kind == "lit":
        return expr[1]
    if kind == "field":
        raise PreprocessorError("%s is not a preprocessor name or function" % expr[1])
    if kind == "not":
        return not truth(_value(expr[1], search))
    if kind == "and":
        return truth(_value(expr[1], search)) and truth(_value(expr[2], search))
    if kind == "or":
        return truth(_value(expr[1], search)) or truth(_value(expr[2], search))
    if kind == "neg":
        v = _value(expr[1], search)
        return None if v is None else -v
    if kind == "arith":
        return query.arithmetic(expr[1], _value(expr[2], search), _value(expr[3], search))
    if kind == "cmp":
        return _compare(expr[1], _value(expr[2], search), _value(expr[3], search))
    if kind == "call" and expr[1] == "SEARCH":
        args = [_value(a, search) for a in expr[2]]
        if len(args) != 1:
            raise PreprocessorError("SEARCH takes one argument")
        return None if args[0] is None or search is None else search(str(args[0]))
    if kind == "call":
        fn = FUNCTIONS.get(expr[1])
        if fn is None:
            raise PreprocessorError("%s is not a function the preprocessor knows" % expr[1])
        args = [_value(a, search) for a in expr[2]]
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

