"""The realistic corpus (fixtures/realistic): programs in the shape of OpenEdge's own tools (common
tool programs, the data dictionary, dump and load programs, smart objects and their super
procedures, AppBuilder windows and dialogs, classes) with their includes and a small database.

Every unit compiles, with its cross-reference and listing as lint asks for them, without a compile
error and without a fault of the model; and nothing is lost without a word: each string literal of
the preprocessed text gives its STRING entry, each RUN statement its RUN entry, each internal
procedure or function with a body its entry and each record phrase its SEARCH, and no preprocessor
directive is left in the code. Run as a program, it prints what each unit gives."""

import collections
import os
import re
import sys
import tempfile
import shutil
import unittest
import xml.etree.ElementTree as ET

import kit
from oestandin import cmdline, compiler
from oestandin.session import Session

CORPUS = os.path.join(kit.HERE, "fixtures", "realistic")
NS = "{uri:schemas-progress-com:XREFD:0005}"
# Units meant to fail, with the compile errors they give (none so far).
MEANT_TO_FAIL = {}
# STRING entries that quoted include arguments give ('abc':U keeps its quotes), by unit.
QUOTED_ARGUMENTS = {"adm2/toolbar.p": ("Navigation,Function", "SmartToolbar", "Toolbar of ")}


class Faults(dict):
    def delay(self, *_):
        pass


def units():
    """The compile units of the corpus, as PROPATH names them (from its src folder)."""
    out = []
    root = os.path.join(CORPUS, "src")
    for folder, _, files in os.walk(root):
        for name in files:
            if os.path.splitext(name)[1] in (".p", ".w", ".cls"):
                out.append(os.path.relpath(os.path.join(folder, name), root).replace(os.sep, "/"))
    return sorted(out)


def session(dlc):
    s = Session(dlc, cmdline.parse(["-b"], dlc), Faults())
    s.set_propath(",".join([os.path.join(CORPUS, "src"), CORPUS]))
    s.databases.connect_entry({"name": "sports", "aliases": ["DICTDB"],
                               "connect": "-db %s -ld sports -1" % os.path.join(CORPUS, "db", "sports")})
    assert s.databases.find("sports") is not None
    return s


def compile_one(s, name):
    """(unit, entries as (type, object, file, line), listing text); the model's faults raise."""
    unit = compiler.compile_unit(s, name, act=False)
    if unit.expanded is None:
        return unit, [], ""
    root = ET.fromstring(compiler._output(s, unit, "xref").decode("utf-8"))
    listing = compiler._output(s, unit, "listing").decode("utf-8")
    entries = [(r.get("Reference-type"), r.get("Object-identifier"), int(r.find(NS + "File-num").text),
                int(r.find(NS + "Line-num").text)) for r in root.iter(NS + "Reference")]
    return unit, entries, listing


# --- what the preprocessed text holds, read apart from the stand-in's model ---------------------

def _masked(text):
    """The text with comments blanked and each string literal replaced by a marker; and the
    literals' values in order."""
    out, literals, i, n, depth = [], [], 0, len(text), 0
    while i < n:
        ch = text[i]
        if depth:
            if text.startswith("*/", i):
                depth -= 1
                i += 2
            elif text.startswith("/*", i):
                depth += 1
                i += 2
            else:
                out.append("\n" if ch == "\n" else " ")
                i += 1
            continue
        if text.startswith("/*", i):
            depth += 1
            i += 2
            out.append("  ")
            continue
        if text.startswith("//", i) and (i == 0 or text[i - 1] in " \t\n"):
            j = text.find("\n", i)
            i = n if j < 0 else j
            continue
        if ch in "\"'":
            j, value = i + 1, []
            while j < n:
                if text[j] == "~" and j + 1 < n:
                    value.append(text[j:j + 2])
                    j += 2
                    continue
                if text[j] == ch:
                    if j + 1 < n and text[j + 1] == ch:
                        value.append(ch)
                        j += 2
                        continue
                    break
                value.append(text[j])
                j += 1
            literals.append("".join(value))
            out.append(" \x00 ")
            i = j + 1
            continue
        if ch == "~" and i + 1 < n:
            out.append("  ")
            i += 2
            continue
        out.append(ch)
        i += 1
    return "".join(out), literals


def _statements(masked):
    """The statements of masked text: split after "." or ":" followed by a blank."""
    return [s.strip() for s in re.split(r"[.:](?=\s|$)", masked) if s.strip()]


def _unescaped(text):
    """A literal's value as the STRING entry's identifier holds it: "~" escapes read, control
    characters other than tab and line ends left out, a double quote written twice."""
    text = re.sub(r"~([0-7]{3})", lambda m: chr(int(m.group(1), 8)), text)
    text = re.sub(r"~(.)", lambda m: {"n": "\n", "t": "\t", "r": "\r", "E": "\x1b", "b": "\b",
                                      "f": "\f"}.get(m.group(1), m.group(1)), text)
    return "".join(c for c in text if c >= " " or c in "\t\n\r").replace('"', '""')


# Record phrases of static buffers: FIND (not CURRENT), CAN-FIND, and the EACH, FIRST and LAST
# phrases of FOR, DO/REPEAT PRESELECT and OPEN QUERY statements.
FIND_PHRASE = re.compile(r"(?<![\w:-])(?:FIND\s+(?:(?:FIRST|LAST|NEXT|PREV)\s+)?(?!CURRENT\b)|"
                         r"CAN-FIND\s*\(\s*(?:(?:FIRST|LAST)\s+)?)[\w-]", re.I)
EACH_PHRASE = re.compile(r"(?:(?<![\w:-])(?:FOR|PRESELECT)\s+|,\s*)(?:EACH|FIRST|LAST)\s+[\w-]", re.I)
# A preprocessor directive in the code after preprocessing: one the reader did not act on.
DIRECTIVE = re.compile(r"(?<![\w-])&(GLOBAL-DEFINE|GLOBAL|GLOB|SCOPED-DEFINE|SCOPED|SCOP|UNDEFINE|IF|"
                       r"ELSEIF|ELSE|ENDIF|THEN|MESSAGE|ANALYZE-SUSPEND|ANALYZE-RESUME)(?![\w-])", re.I)


def expected(preprocessed):
    """What the preprocessed text must give: (its non-empty string literals, RUN statements,
    routines with a body, record phrases); and the directives left in its code."""
    masked, literals = _masked(preprocessed)
    strings = collections.Counter(_unescaped(v) for v in literals if v != "")
    runs = routines = phrases = 0
    for st in _statements(masked):
        words = st.split()
        up = [w.upper() for w in words]
        phrases += len(FIND_PHRASE.findall(st))
        if up and up[0] in ("FOR", "DO", "REPEAT", "OPEN") or "THEN FOR" in " ".join(up):
            phrases += len(EACH_PHRASE.findall(st))
        # A RUN statement: first, or the statement of a THEN, ELSE, OTHERWISE or a trigger.
        for k, w in enumerate(up):
            if w == "RUN" and (k == 0 or up[k - 1] in ("THEN", "ELSE", "OTHERWISE") or
                               (k >= 3 and "ON" in up[:k] and up[k - 1] != "PERSISTENT")):
                runs += 1
                break
        if up and up[0] in ("PROCEDURE", "FUNCTION") and "FORWARD" not in up and "IN" not in up[2:]:
            routines += 1
    return (strings, runs, routines, phrases), DIRECTIVE.findall(masked)


class RealisticCorpusTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="standin-realistic-")
        cls.dlc = kit.make_install.make(os.path.join(cls.base, "dlc"), "12.8.3", "UTF-8")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, True)

    def test_every_unit_compiles_and_loses_nothing(self):
        names = units()
        self.assertGreater(len(names), 0)
        s = session(self.dlc)
        compiled = 0
        for name in names:
            with self.subTest(unit=name):
                unit, entries, listing = compile_one(s, name)
                errors = [(m[1], m[2], m[3], m[5]) for m in unit.messages if m[0] != 2]
                self.assertEqual(errors, MEANT_TO_FAIL.get(name, []))
                if errors:
                    continue
                compiled += 1
                self.assertIn("File Name", listing)
                (strings, runs, routines, phrases), left = expected(unit.expanded.preprocessed())
                self.assertEqual(left, [], "directives left in the code")
                kinds = [e[0] for e in entries]
                self.assertGreaterEqual(kinds.count("SEARCH"), phrases, "SEARCH entries")
                self.assertEqual(kinds.count("RUN"), runs, "RUN entries")
                self.assertEqual(sum(kinds.count(k) for k in ("PROCEDURE", "PRIVATE-PROCEDURE", "FUNCTION",
                                                              "PRIVATE-FUNCTION")), routines, "routines")
                found = collections.Counter(e[1] for e in entries if e[0] == "STRING")
                lost = strings - found
                self.assertEqual(lost, collections.Counter(), "string literals without their STRING entry")
                self.assertEqual([q for q in QUOTED_ARGUMENTS.get(name, ()) if not found[q]], [],
                                 "STRING entries of quoted arguments")
        self.assertEqual(compiled, len(names) - len(MEANT_TO_FAIL))


def report():
    """Prints, per unit, its compile errors and what it gives against what it must."""
    base = tempfile.mkdtemp(prefix="standin-realistic-")
    try:
        dlc = kit.make_install.make(os.path.join(base, "dlc"), "12.8.3", "UTF-8")
        s = session(dlc)
        names = units()
        compiled = 0
        for name in names:
            try:
                unit, entries, _ = compile_one(s, name)
            except Exception as e:  # noqa: BLE001 - reported
                print("%-32s MODEL FAULT %s: %s" % (name, type(e).__name__, e))
                continue
            errors = [m for m in unit.messages if m[0] != 2]
            if errors:
                for m in errors:
                    print("%-32s ERROR %s line %d: %s" % (name, m[2], m[3], m[5]))
                continue
            compiled += 1
            (strings, runs, routines, phrases), left = expected(unit.expanded.preprocessed())
            kinds = [e[0] for e in entries]
            lost = strings - collections.Counter(e[1] for e in entries if e[0] == "STRING")
            got = (kinds.count("RUN"),
                   sum(kinds.count(k) for k in ("PROCEDURE", "PRIVATE-PROCEDURE", "FUNCTION", "PRIVATE-FUNCTION")),
                   kinds.count("SEARCH"))
            flag = "" if not lost and not left and got[:2] == (runs, routines) and got[2] >= phrases else "  LOSS"
            print("%-24s %4d entries  strings lost %s runs %d/%d routines %d/%d searches %d/%d%s" % (
                name, len(entries), dict(lost) or 0, got[0], runs, got[1], routines, got[2], phrases, flag))
        print("compiled %d / %d" % (compiled, len(names)))
    finally:
        shutil.rmtree(base, True)


if __name__ == "__main__":
    if sys.argv[1:] == ["report"]:
        report()
    else:
        unittest.main()
