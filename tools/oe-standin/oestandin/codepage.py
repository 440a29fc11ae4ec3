"""OpenEdge code-page names and the Python codecs that play them."""

from .errors import ClientRefusal

_CODECS = {
    "UTF-8": "utf-8",
    "ISO8859-1": "latin-1",
    "ISO8859-2": "iso8859_2",
    "ISO8859-15": "iso8859_15",
    "1250": "cp1250",
    "1251": "cp1251",
    "1252": "cp1252",
    "IBM850": "cp850",
    "IBM437": "cp437",
    "BIG-5": "big5",
    "SHIFT-JIS": "shift_jis",
}


def canonical(name):
    """The name as OpenEdge spells it ("utf8" and "UTF_8" become "UTF-8")."""
    key = name.upper().replace("_", "-")
    if key == "UTF8":
        key = "UTF-8"
    if key.startswith("CP") and key[2:].isdigit():
        key = key[2:]
    return key


def codec(name):
    """The Python codec of an OpenEdge code page, or ClientRefusal when OpenEdge has no such page."""
    key = canonical(name)
    if key not in _CODECS:
        raise ClientRefusal("Code page %s was not found in the conversion map file convmap.cp." % name,
                            6063)
    return _CODECS[key]


def xref_name(name):
    """The code page as the cross-reference writes it (lower case: "utf-8", "iso8859-1")."""
    return canonical(name).lower()
