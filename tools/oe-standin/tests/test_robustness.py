"""The compiler never dies on source it does not model: every ABL file of the tree, hostile
snippets and random statement soup compile to outputs (or to compile errors with a number)."""

import contextlib
import io
import os
import random
import re
import subprocess
import xml.etree.ElementTree as ET
from unittest import mock

import kit
from compiling import CompileCase
from oestandin import analysis, compiler

ABL_FILE = re.compile(r"\.(p|cls|i|w)$", re.I)

HOSTILE = [
    "",
    "end.\nend.\nend procedure.\nend class.\n",
    'message "never closed.\n',
    "/* a comment that never ends\nfind first customer.\n",
    "for each.\nfind.\nfind first.\ncan-find(\ncast(\nnew\nrun.\nrun value(.\n",
    "for each customer where (((customer.name = 'a':\nend.\n",
    "for each customer, each, each order of:\nend.\n",
    "define.\ndefine buffer.\ndefine buffer b for.\ndefine temp-table.\ndefine temp-table t field.\n",
    "define temp-table t index.\ndefine dataset d for.\ndefine input parameter.\n",
    "&IF NO-SUCH-FUNCTION(1) &THEN\nmessage 1.\n&ENDIF\n",
    "&IF INTEGER(ENTRY(9, PROVERSION, \".\")) > 1 &THEN\n&ENDIF\n",
    "&IF 1 / 0 > 1 &THEN\n&ENDIF\n&IF \"a\" > 1 &THEN\n&ENDIF\n&IF ((( &THEN\n&ENDIF\n",
    "{}\n{&}\n{ }\n{&undefined-name}\n{1}\n{*}\n{missing.i}\n",
    "procedure p:\nprocedure q:\nend.\nfunction f returns.\nmethod.\nconstructor.\n",
    "class :\nclass a inherits, implements:\nend class.\n",
    "x = .\n= = =.\n:.\n::::\n. . .\n,,,,\n(((((((((\n)))))))\n",
    "assign.\nassign customer.name = .\nupdate.\nset.\nbuffer-copy.\nbuffer-copy customer to.\n",
    "do for.\nrepeat for customer, :\nend.\ndo while true on:\nend.\n",
    "o:m().\n:m().\nx:.\nsubscribe.\npublish.\nsubscribe \"e\" anywhere.\n",
    "find first customer where customer.name = 'a' or.\nfind first customer where and.\n",
    "for each customer by.\nend.\nfor each customer break by customer.name by:\nend.\n",
    "@\n@Annotation(.\n@a.b(x = \"y\").\n",
    "\x00\x01\x02 find first customer.\n",
    "message \"" + "x" * 20000 + "\".\n",
    "do:\n" * 300 + "end.\n" * 300,
    "using.\nusing *.\nusing a.b.*.\n",
    "catch.\ncatch e as.\nfinally.\nend.\n",
    "if.\nif then.\nelse.\nwhen.\notherwise.\nif x then else.\nif (then) then:\nend.\nif a then\n",
    "get.\nset.\nget(.\nset(:\nend set.\ndefine property.\ndefine event e signature void (.\n",
    "assign a = = = b when when.\nupdate at at when when view-as.\nset format label.\nx = if a then.\n",
    "run value.\nrun value(\ndefine input parameter table-handle for.\nfunction f returns char (table-handle):\n",
    "on.\non choose.\non choose of.\non choose of b in.\non choose of b or.\non x anywhere.\n"
    "on write of customer old.\non write of customer new buffer.\non a, of b in frame f or:\nend.\n",
    "&SCOPED-DEFINE A ~{&A} {&A\n{&A}\n&GLOBAL-DEFINE B &IF\n{&B}\n&GLOBAL-DEFINE C &ENDIF &ENDIF\n{&C}\n"
    "{{&Z}}\n{&Q-{&Z}}\n~{\n&GLOBAL-DEFINE D ~{&D\n{&D}\n&IF FALSE &THEN {&C} {&B} &ENDIF\n",
    "assign h:m(:n = 1.\nassign h:m() :x = .\nassign a in frame.\nbuffer-copy a to b assign.\nx:y(1) = .\n",
    "&IF SEARCH() &THEN\n&ENDIF\n&IF SUBSTITUTE() = 1 MODULO 0 &THEN\n&ENDIF\n"
    "&IF R-INDEX(\"a\", \"b\", 99) MODULO &THEN &ENDIF\n&IF CHR(-1) + FILL(\"x\", -3) = ? &THEN &ENDIF\n",
]

WORDS = ["DO", "FOR", "EACH", "FIRST", "REPEAT", "FIND", "WHERE", "AND", "OR", "BY", "customer", "order",
         "customer.name", "order.custnum", "=", "(", ")", ",", ":", "'s'", "1", "CAN-FIND", "NEW", "CAST",
         "DEFINE", "BUFFER", "TEMP-TABLE", "FIELD", "INDEX", "END", "PROCEDURE", "FUNCTION", "RETURNS",
         "METHOD", "CLASS", "RUN", "a/b.p", "o:m", "EXCLUSIVE-LOCK", "NO-LOCK", "USE-INDEX", "OF",
         "CREATE", "DELETE", "ASSIGN", "TRANSACTION", "ON", "ERROR", "UNDO", "LEAVE", "CONTAINS",
         "BEGINS", "DATASET", "AS", "CHARACTER", "x", "tt", "{&a}", "~\"", "/*", "*/", "."]


class RobustnessTest(CompileCase):
    def compiles(self, source, name="t.p", files=None):
        unit = self.unit(source, name, files)
        for kind, number, _, _, _, text in unit.messages:
            self.assertIn(kind, (1, 2))
            self.assertGreater(number, 0, text)
        if unit.expanded is None:
            return unit
        ET.fromstring(compiler._output(self.session, unit, "xref").decode("utf-8", "replace"))
        listing = compiler._output(self.session, unit, "listing").decode("utf-8", "replace")
        self.assertIn("PROGRESS(R) Page 1", listing)
        compiler._output(self.session, unit, "preprocess")
        return unit

    def test_every_abl_file_of_the_tree_compiles(self):
        files = subprocess.run(["git", "ls-files"], cwd=kit.REPO, stdout=subprocess.PIPE,
                               universal_newlines=True).stdout.split()
        abl = [f for f in files if ABL_FILE.search(f)]
        self.assertTrue(abl)
        for rel in abl:
            with self.subTest(file=rel):
                self.session.set_propath("%s,%s" % (self.src, os.path.join(kit.REPO, os.path.dirname(rel))))
                self.compiles(open(os.path.join(kit.REPO, rel), encoding="utf-8", errors="replace").read(),
                              os.path.basename(rel) if not rel.endswith(".cls") else "x.cls")

    def test_hostile_snippets_compile_or_fail_with_a_message(self):
        for source in HOSTILE:
            with self.subTest(source=source[:60]):
                self.compiles(source, files={"self.i": "{self.i}\n"})
        # An include that includes itself ends with a nesting error, not a crash.
        unit = self.compiles("{self.i}\n", files={"self.i": "{self.i}\n"})
        self.assertIn(3201, [m[1] for m in unit.messages])

    def test_an_unknown_preprocessor_function_is_a_compile_error(self):
        unit = self.compiles("&IF NO-SUCH-FUNCTION(1) &THEN\nmessage 1.\n&ENDIF\n")
        self.assertEqual([(m[0], m[1], m[3]) for m in unit.messages], [(1, 2965, 1)])
        ok = self.compiles('&IF INTEGER(ENTRY(1, PROVERSION, ".")) >= 12 &THEN\n'
                           '&GLOBAL-DEFINE NEW-ENOUGH yes\n&ENDIF\n'
                           '&IF DEFINED(NEW-ENOUGH) = 0 &THEN\n{&NOT-SO}\n&ENDIF\n')
        self.assertEqual(ok.messages, [])

    def test_a_model_error_fails_these_tests_and_is_never_quiet(self):
        with mock.patch.object(analysis.Analysis, "create_delete", side_effect=KeyError("boom")):
            with self.assertRaises(KeyError):
                self.unit("create customer.\nrun after.p.\n")
            # Outside the tests the statement gives no entries, the rest is read, and the compile
            # tells the fault in a warning of its answer; nothing goes to standard error.
            err = io.StringIO()
            with mock.patch.dict(os.environ, {"VEXO_STANDIN_STRICT": "0"}), contextlib.redirect_stderr(err):
                unit = self.unit("create customer.\nrun after.p.\n")
                got = self.entries("create customer.\nrun after.p.\n", strings=False)
        self.assertEqual(got, [("RUN", "after.p", 2, "", "")])
        self.assertEqual([(m[0], m[1], m[3]) for m in unit.messages], [(2, analysis.MODEL_FAULT, 1)])
        self.assertIn("KeyError: 'boom'", unit.messages[0][5])
        self.assertEqual(err.getvalue(), "")
        # A string begun in skipped text that hides the rest of the file is told too.
        unit = self.unit('&IF FALSE &THEN\nmessage "it\'s.\n&ENDIF\nrun after.p.\n')
        self.assertEqual([(m[0], m[1], m[3]) for m in unit.messages], [(2, analysis.MODEL_FAULT, 2)])

    def test_random_statement_soup(self):
        rnd = random.Random(20240611)
        for n in range(150):
            source = "\n".join(" ".join(rnd.choice(WORDS) for _ in range(rnd.randint(1, 12))) + rnd.choice([".", ":", ""])
                               for _ in range(rnd.randint(1, 15))) + "\n"
            with self.subTest(n=n, source=source):
                self.compiles(source)
