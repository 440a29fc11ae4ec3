"""The preprocessor reads a program whole: defines and comments, conditionals anywhere in a line,
expressions over several lines. Each case ends with a RUN that must still be seen."""

import unittest

from compiling import CompileCase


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


if __name__ == "__main__":
    unittest.main()
