"""The preprocessor reads a program whole: defines and comments, conditionals anywhere in a line,
expressions over several lines, include references over several lines, and the kinds of names
DEFINED() tells."""

import os
import random
import unittest

import kit
from compiling import NS, CompileCase
from oestandin import compiler


class WholeProgramTest(CompileCase):
    # (source, include files): every source ends with "run after.p." which must give its RUN entry.
    CASES = [
        # A comment after a define's value, running over several lines, is no part of the value.
        ('{m.i}\ndefine variable d as decimal no-undo.\nd = {&MARGIN}.\nrun after.p.\n',
         {"m.i": "&GLOBAL-DEFINE MARGIN 0.1 /* the margin between\ntwo widgets */\n"}),
        # &IF ... &ENDIF in the middle of a line.
        ('define variable v as character no-undo.\n'
         'form v with frame f side-labels &IF "{&WINDOW-SYSTEM}" NE "TTY" &THEN three-d &ENDIF title "t".\n'
         'run after.p.\n', {}),
        # A define that appends to itself is expanded when it is defined.
        ('&GLOBAL-DEFINE props a\n&GLOBAL-DEFINE props {&props},b\n'
         'message "{&props}".\nrun after.p.\n', {}),
        # A comment inside the define an expression uses.
        ('&GLOBAL-DEFINE DEBUG FALSE /* TRUE */\n&IF {&DEBUG} &THEN\nmessage "debug".\n&ENDIF\n'
         'run after.p.\n', {}),
        # An expression continued on the next line.
        ('&IF DEFINED(A) = 0 AND\n    DEFINED(B) = 0 &THEN\nrun after.p.\n&ENDIF\n', {}),
        # An empty expression from an undefined name is false.
        ('&IF {&NOT-DEFINED} &THEN\nmessage "no".\n&ENDIF\nrun after.p.\n', {}),
        # A define continued with "~" inside a quoted string.
        ('&GLOBAL-DEFINE LIST "a,~\nb"\n&IF LOOKUP("b", {&LIST}) > 0 &THEN\nrun after.p.\n&ENDIF\n', {}),
        # A comment opener inside a string is no comment.
        ('message "/* not a comment".\nrun after.p.\n', {}),
        # A define whose value is a conditional of its own, continued with "~", in an expression.
        ('&GLOBAL-DEFINE NEWER &IF PROVERSION >= "11" &THEN ~\n  yes ~\n&ELSE ~\n  no ~\n&ENDIF\n'
         '&IF {&NEWER} &THEN\nrun after.p.\n&ENDIF\n', {}),
        # Skipped text is read with its strings: a directive or comment opener in one is text.
        ('&SCOPED-DEFINE IDE-IS-RUNNING yes\n{ide.i}\nrun after.p.\n',
         {"ide.i": '&IF DEFINED(IDE-IS-RUNNING) = 0 &THEN\nput unformatted "&ENDIF" skip.\n'
                   'message "/* not a comment" \'~\'&ELSE\'.\n&ELSE\nmessage "ide".\n&ENDIF\n'}),
    ]

    def test_the_program_is_read_to_its_end(self):
        for source, files in self.CASES:
            with self.subTest(source=source):
                unit = self.unit(source, files=files)
                self.assertEqual(unit.messages, [])
                got = self.entries(source, files=files, kinds={"RUN"})
                self.assertEqual(got, [("RUN", "after.p", source.count("\n") - (
                    1 if source.endswith("&ENDIF\n") else 0), "", "")])

    def test_values_of_defines(self):
        got = self.entries('&GLOBAL-DEFINE props a\n&GLOBAL-DEFINE props {&props},b\n'
                           '&GLOBAL-DEFINE LIST "x,~\ny"\n'
                           '&GLOBAL-DEFINE DEBUG FALSE /* TRUE */\n'
                           'message "{&props}" {&LIST} "{&DEBUG}".\n', kinds={"STRING"})
        self.assertEqual([e[1] for e in got], ["a,b", "x,y", "FALSE"])

    def test_the_branches_of_a_conditional_within_a_line(self):
        got = self.entries('message &IF 1 = 2 &THEN "one" &ELSEIF 2 = 2 &THEN "two" &ELSE "three" &ENDIF "end".\n',
                           kinds={"STRING"})
        self.assertEqual([e[1] for e in got], ["two", "end"])


class PlacedCase(CompileCase):
    def placed(self, source, files=None, kinds=("STRING",)):
        """(object, file number, line) of each entry of the kinds, in the document's order (the
        compiled file's entries first, then each include's)."""
        unit = self.unit(source, files=files)
        self.assertEqual(unit.messages, [])
        root = self.xml(source, files=files)
        return [(r.get("Object-identifier"), int(r.find(NS + "File-num").text),
                 int(r.find(NS + "Line-num").text))
                for r in root.iter(NS + "Reference") if r.get("Reference-type") in kinds]


class IncludeReferenceTest(PlacedCase):
    # (source, include files, INCLUDE entries, STRING entries as (object, file, line)).
    CASES = [
        # A reference over several lines, arguments on any line: the statement after it stands alone.
        ('{inc.i\n  &suffix = "X"\n  pWhat}\nmessage "after".\n',
         {"inc.i": 'message "{&suffix}" "{1}".\n'},
         [('inc.i &suffix = "X" pWhat', 1, 1)], [("after", 1, 4), ("X", 2, 1), ("pWhat", 2, 1)]),
        # Named arguments with blanks around "=".
        ('{inc.i &a = "one" &b= two &c =three &d="four five"}\n',
         {"inc.i": 'message "{&a}" "{&b}" "{&c}" "{&d}".\n'},
         [('inc.i &a = "one" &b= two &c =three &d="four five"', 1, 1)],
         [("one", 2, 1), ("two", 2, 1), ("three", 2, 1), ("four five", 2, 1)]),
        # The entry names the reference as written, the blanks between its arguments kept.
        ('{ get   ObjectsCreated lCreated }\n', {"get": 'message "{1}" "{2}".\n'},
         [("get   ObjectsCreated lCreated", 1, 1)], [("ObjectsCreated", 2, 1), ("lCreated", 2, 1)]),
        # "{}" in a string is text, no include.
        ('message "{}" "a".\n', {}, [], [("{}", 1, 1), ("a", 1, 1)]),
        # A quoted argument with an attribute keeps its quotes: the rest of both files is read.
        ("{arg.i 'abc':U}\nmessage \"after-include\".\n",
         {"arg.i": 'message {1}.\nmessage "inside-after".\n'},
         [("arg.i 'abc':U", 1, 1)], [("after-include", 1, 2), ("abc", 2, 1), ("inside-after", 2, 2)]),
    ]

    def test_include_references(self):
        for source, files, includes, strings in self.CASES:
            with self.subTest(source=source):
                self.assertEqual(self.placed(source, files, ("INCLUDE",)), includes)
                self.assertEqual(self.placed(source, files), strings)

    def test_the_listing_shows_every_line_of_a_reference_before_the_include(self):
        text = self.listing('message "x" {inc.i\n  &a = "X"\n  } "after".\nmessage "b".\n',
                            files={"inc.i": 'message "{&a}".\n'})
        rows = [line.rstrip() for line in text.split("\n") if line[:11].strip()[:1].isdigit()]
        self.assertEqual(rows, ['      1     message "x" {inc.i', '      2       &a = "X"', '      3       }',
                                ' 1    1     message "{&a}".', '      3      "after".',
                                '      4     message "b".'])

    def test_an_include_inside_a_statement_is_entered_where_the_statement_begins(self):
        files = {"val.i": '"v"', "msg.i": 'message "m"', "fields.i": "  field Name as character\n",
                 "outer.i": '"o"\n  {val.i}'}
        # (source, INCLUDE entries as (object, file, line))
        cases = [
            ("define temp-table RowObject no-undo\n  {fields.i}\n  field RowNum as integer.\n",
             [("fields.i", 1, 1)]),
            ('message "a"\n  {val.i}.\n', [("val.i", 1, 1)]),
            # Between statements: on its own line, also when it begins the next one.
            ('message "a".\n{msg.i} "b".\n', [("msg.i", 1, 2)]),
            # In a branch, where the branch begins; at the branch's start, on its own line.
            ('if true then\n  message\n  {val.i}.\nif true then\n  {msg.i}.\n',
             [("val.i", 1, 2), ("msg.i", 1, 5)]),
            # Read by an include within the statement: where the statement begins, in its file.
            ('message "a"\n  {outer.i}.\n', [("outer.i", 1, 1), ("val.i", 1, 1)]),
        ]
        for source, includes in cases:
            with self.subTest(source=source):
                self.assertEqual(self.placed(source, files, ("INCLUDE",)), includes)

    def test_quotes_around_an_argument(self):
        # (argument as written, what {1} stands for): double quotes around it go, unless an
        # attribute follows them, with which the compiler keeps them; single quotes stay, and the
        # double quotes inside them go.
        cases = [("'abc':U", "'abc':U"), ('"abc":U', '"abc":U'), ('"a b"', "a b"), ("'x'", "'x'"),
                 ("&n='v':U", "'v':U"), ("'\"hello\"'", "'hello'")]
        for arg, value in cases:
            with self.subTest(arg=arg):
                ref = "{1}" if not arg.startswith("&") else "{&n}"
                unit = self.unit("{arg.i %s}\n" % arg, files={"arg.i": "message %s.\n" % ref})
                self.assertEqual(unit.messages, [])
                self.assertEqual(unit.expanded.preprocessed().split("\n")[0], "message %s." % value)
        # ADM2's {set Name 'Value':U}: the value is an untranslatable string.
        root = self.xml("{set Name 'Value':U}.\n",
                        files={"set": 'DYNAMIC-FUNCTION("set{1}":U IN TARGET-PROCEDURE, {2})\n'})
        strings = [(r.get("Object-identifier"), r.find(NS + "String-ref/" + NS + "Translatable").text)
                   for r in root.iter(NS + "Reference") if r.get("Reference-type") == "STRING"]
        self.assertEqual(strings, [("setName", "false"), ("Value", "false")])

    def test_a_string_or_comment_never_closed_is_an_error(self):
        # (source, include files, (file, line) of the error): the rest of the unit is lost in it,
        # which the compiler says rather than leaving it out quietly.
        cases = [('message "a".\nmessage "never closed.\nrun after.p.\n', {}, ("t.p", 2)),
                 ('message "a".\n/* never closed\nrun after.p.\n', {}, ("t.p", 2)),
                 ('{arg.i "\'abc"}\nrun after.p.\n', {"arg.i": "message {1}.\n"}, ("arg.i", 1))]
        for source, files, place in cases:
            with self.subTest(source=source):
                unit = self.unit(source, files=files)
                self.assertEqual([(m[1], m[2], m[3]) for m in unit.messages], [(135,) + place])

    def test_an_encrypted_source_is_one_error_that_says_so(self):
        # Ciphertext as OpenEdge's XCODE writes it: bytes of any value, braces among them.
        rnd = random.Random(42)
        cipher = bytes(rnd.randrange(256) for _ in range(300)) + b"{" + bytes(rnd.randrange(256) for _ in range(60))
        kit.write(os.path.join(self.src, "enc.i"), cipher, "wb")
        kit.write(os.path.join(self.src, "enc.p"), cipher, "wb")
        text = '** "%s" is an encrypted source file, which the stand-in cannot decrypt or read. (1896)'
        unit = self.unit('message "a".\n{enc.i}\nmessage "b".\n')
        self.assertEqual([(m[1], m[2], m[3], m[5]) for m in unit.messages], [(1896, "t.p", 2, text % "enc.i")])
        unit = compiler.compile_unit(self.session, "enc.p", act=False)
        self.assertEqual([(m[1], m[2], m[5]) for m in unit.messages], [(1896, "enc.p", text % "enc.p")])
        # A control character in a string of a source is no encryption.
        kit.write(os.path.join(self.src, "ctl.i"), b'message "a\x02b".\n', "wb")
        self.assertEqual(self.unit("{ctl.i}\n").messages, [])

    def test_a_reference_left_open_is_an_error(self):
        unit = self.unit('message "a".\n{inc.i &a = 1\nmessage "b".\n', files={"inc.i": "\n"})
        self.assertEqual([(m[1], m[3]) for m in unit.messages], [(293, 2)])
        self.assertIn('"{inc.i &a = 1 message', unit.messages[0][5])


class DefineTest(PlacedCase):
    # (source, include files, STRING entries as (object, file, line)): what follows a define is
    # read whole and keeps its lines.
    CASES = [
        # A comment after a define's value running onto the next line is dropped whole.
        ('&GLOBAL-DEFINE MYDEF 1 /* a comment that runs\nonto the next line */\n'
         'define temp-table tt field f as integer.\nmessage "{&MYDEF}".\n', {},
         [("tt", 1, 3), ("f", 1, 3), ("1", 1, 4), ("default", 1, 4)]),
        # So in skipped text: the &ENDIF in the comment is no directive.
        ('&IF FALSE &THEN\n&GLOBAL-DEFINE X 1 /* a comment\n&ENDIF in the comment */\nmessage "skipped".\n'
         '&ENDIF\nmessage "kept".\n', {}, [("kept", 1, 6)]),
        # A define after &THEN on the line of its conditional is a define.
        ('{inc.i}\n', {"inc.i": '&IF DEFINED(t) = 0 &THEN &SCOPED-DEFINE t one\n&ENDIF\nmessage "{&t}".\n'},
         [("one", 2, 3)]),
        # One after &ELSE too, and each ends where its conditional goes on.
        ('&IF FALSE &THEN &SCOPED-DEFINE t one &ELSE &SCOPED-DEFINE t two &ENDIF\nmessage "{&t}".\n', {},
         [("two", 1, 2)]),
        # A define after code on its line, inside a statement (ADM2's get and set chains), takes
        # the rest of the line; the code before it stays.
        ('define variable a as integer no-undo.\nassign a = 1 &SCOPED-DEFINE second 2\n  a = {&second}.\n'
         'message "{&second}".\n', {}, [("a", 1, 1), ("2", 1, 4)]),
    ]

    def test_statements_after_defines(self):
        for source, files, strings in self.CASES:
            with self.subTest(source=source):
                self.assertEqual(self.placed(source, files), strings)

    def test_defined_tells_the_kind_of_a_name(self):
        # (name, what DEFINED gives in inc.i, read with arguments after the unit's own defines)
        cases = [("g", 1), ("a", 2), ("s", 3), ("own", 3), ("nope", 0),
                 ("both", 2),     # an include argument comes before a global define
                 ("shadow", 3)]   # the file's own scoped define before its argument
        inc = "&SCOPED-DEFINE own x\n&SCOPED-DEFINE shadow y\n" + "".join(
            '&IF DEFINED(%s) = %d &THEN message "%s". &ENDIF\n' % (name, kind, name) for name, kind in cases)
        source = ('&GLOBAL-DEFINE g x\n&SCOPED-DEFINE s x\n&GLOBAL-DEFINE both x\n'
                  '{inc.i &a=x &both=x &shadow=x}\n'
                  # Scoped defines end with their file, global ones do not.
                  '&IF DEFINED(own) = 0 AND DEFINED(g) = 1 AND DEFINED(a) = 0 &THEN message "after". &ENDIF\n'
                  'message "{&shadow}".\n')
        got = [e[0] for e in self.placed(source, {"inc.i": inc})]
        self.assertEqual(got, ["after"] + [name for name, _ in cases])
        got = self.placed('{inc.i &shadow=x}\n', {"inc.i": '&SCOPED-DEFINE shadow y\nmessage "{&shadow}".\n'})
        self.assertEqual(got, [("y", 2, 2)])


class ReferenceValueTest(PlacedCase):
    # (source, include files, STRING entries as (object, file, line)): the value of a reference is
    # read as source text where the reference stands, with the references it holds.
    CASES = [
        # A reference written ~{...} in a define's value is read when the define is used, with
        # the value its name has then (AppBuilder's OPEN-BROWSERS-IN-QUERY lists).
        ('&SCOPED-DEFINE OPEN-QUERY-b message "first".\n'
         '&SCOPED-DEFINE OPEN-BROWSERS ~\n    ~{&OPEN-QUERY-b}~\n    ~{&OPEN-QUERY-c}\n'
         '&SCOPED-DEFINE OPEN-QUERY-b message "second".\n'
         '&SCOPED-DEFINE OPEN-QUERY-c message "third".\n'
         '{&OPEN-BROWSERS}\n', {}, [("second", 1, 7), ("third", 1, 7)]),
        # A reference inside a reference's name is read first, in code and in a define's value.
        ('&SCOPED-DEFINE BROWSE-NAME br\n&SCOPED-DEFINE QUERY-STRING-br for each x\n'
         '&SCOPED-DEFINE TEXT "{&QUERY-STRING-{&BROWSE-NAME}}"\n'
         'message "{&QUERY-STRING-{&BROWSE-NAME}}" {&TEXT}.\n', {},
         [("for each x", 1, 4), ("for each x", 1, 4)]),
        # A define's value may hold conditional directives (a data object's DB-REQUIRED-START):
        # they act where it is used, in skipped text too.
        ('&GLOBAL-DEFINE DB-REQUIRED-START &IF {&DB-REQUIRED} &THEN\n'
         '&GLOBAL-DEFINE DB-REQUIRED-END &ENDIF\n'
         '{inc.i}\n'
         '{&DB-REQUIRED-START}\nmessage "needs the database".\n{&DB-REQUIRED-END}\n'
         'message "always".\n',
         {"inc.i": "&GLOBAL-DEFINE DB-REQUIRED FALSE\n"}, [("always", 1, 7)]),
        ('&GLOBAL-DEFINE DB-REQUIRED TRUE\n'
         '&GLOBAL-DEFINE DB-REQUIRED-START &IF {&DB-REQUIRED} &THEN\n'
         '&GLOBAL-DEFINE DB-REQUIRED-END &ENDIF\n'
         '{&DB-REQUIRED-START} define temp-table tt field f as integer. {&DB-REQUIRED-END}\n'
         'message "always".\n',
         {}, [("tt", 1, 4), ("f", 1, 4), ("always", 1, 5), ("default", 1, 5)]),
        # An include named by a define's value.
        ('&SCOPED-DEFINE DATA-FIELD-DEFS "fields.i"\ndefine temp-table RowObject no-undo\n'
         '  {{&DATA-FIELD-DEFS}}\n  field RowNum as integer.\n',
         {"fields.i": "  field Name as character\n"},
         [("RowObject", 1, 2), ("Name", 1, 2), ("RowNum", 1, 2), ("default", 1, 4)]),
    ]

    def test_reference_values_are_read_as_source(self):
        for source, files, strings in self.CASES:
            with self.subTest(source=source):
                self.assertEqual(self.placed(source, files), strings)

    def test_the_listing_shows_the_lines_as_written(self):
        text = self.listing('&SCOPED-DEFINE A message "a". ~{&B}\n&SCOPED-DEFINE B message "b".\n'
                            '{&A} {inc.i} message "c".\n', files={"inc.i": 'message "i".\n'})
        rows = [line.rstrip() for line in text.split("\n") if line[:11].strip()[:1].isdigit()]
        self.assertEqual(rows[2:], ['      3     {&A} {inc.i}', ' 1    1     message "i".',
                                    '      3      message "c".'])

    def test_a_define_that_names_itself_when_used_ends(self):
        got = self.placed('&SCOPED-DEFINE A ~{&A}\n{&A} message "after".\n')
        self.assertEqual(got, [("after", 1, 2)])


class ConditionTest(CompileCase):
    # &IF expressions and their truth: KEYWORD and KEYWORD-ALL, the unknown value.
    CASES = [
        ('KEYWORD-ALL("display") <> ?', True),
        ('KEYWORD-ALL("disp") = "DISP"', True),      # an abbreviation the compiler accepts
        ('KEYWORD-ALL("di") = ?', True),             # one it does not
        ('KEYWORD-ALL("no-such-word") <> ?', False),
        ('KEYWORD("FORMAT") = "FORMAT"', True),      # reserved
        ('KEYWORD("BGCOLOR") = ?', True),            # not reserved: only KEYWORD-ALL knows it
        ('KEYWORD-ALL("BGCOLOR") = "BGCOLOR"', True),
        # The functions an &IF may call beyond those above, MODULO and PROPATH.
        ('R-INDEX("a.b.c", ".") = 4 AND INDEX("a.b.c", ".") = 2', True),
        ('REPLACE(SUBSTITUTE("&1-&2", "a", "b"), "-", "") = "ab"', True),
        ('LEFT-TRIM("  a") + RIGHT-TRIM("b  ") = "ab" AND CAPS("a") = "A" AND LC("B") = "b"', True),
        ('INT64("5") MODULO 2 = 1', True),
        # Dividing by zero gives the unknown value, as in a query's WHERE.
        ('5 MODULO 0 = ?', True),
        ('5 / 0 = ?', True),
        ('5 MODULO 0', False),
        ('MEMBER("lib.pl<<x.r>>") = "x.r" AND LIBRARY("lib.pl<<x.r>>") = "lib.pl"', True),
        ('SEARCH("no/such/file.p") = ?', True),
        ('SEARCH("t.p") <> ? AND PROPATH <> ""', True),
        ('NUM-ENTRIES("") = 0 AND NUM-ENTRIES("a,b") = 2 AND NUM-ENTRIES("a", ";") = 1', True),
        ('? = ?', True),
        ('"a" = ?', False),
        ('"a" <> ?', True),
        ('?', False),
    ]

    def test_expressions(self):
        for expr, truth in self.CASES:
            with self.subTest(expr=expr):
                source = '&IF %s &THEN message "yes". &ELSE message "no". &ENDIF\n' % expr
                unit = self.unit(source)
                self.assertEqual(unit.messages, [])
                self.assertEqual([e[1] for e in self.entries(source, kinds={"STRING"})],
                                 ["yes" if truth else "no"])

    def test_an_unknown_function_is_error_2965(self):
        unit = self.unit('&IF NO-SUCH-FUNCTION("x") &THEN\nmessage "a".\n&ENDIF\n')
        self.assertEqual([(m[1], m[3]) for m in unit.messages], [(2965, 1)])


if __name__ == "__main__":
    unittest.main()
