"""Valid code compiles: statements whose words the stand-in once took for names it did not know."""

import os
import unittest

from compiling import CompileCase


# The kinds of entries that show what a unit runs and defines.
FLOW = {"RUN", "PROCEDURE", "FUNCTION", "METHOD"}


class ValidCodeTest(CompileCase):
    # (source, name, the UPDATE entries it gives)
    CASES = [
        # Format phrases and WHEN in UPDATE, SET and ENABLE: only the fields are assigned.
        ("define variable c as character no-undo.\ndefine variable lReadOnly as logical no-undo.\n"
         "find first customer.\n"
         "update c when not lReadOnly format 'x(8)' label 'C' customer.name at 5 with frame f.\n"
         "set c validate(c <> '', 'empty') help 'h' space(2) customer.country = 'x' with frame f.\n"
         "enable c when lReadOnly = false customer.name view-as fill-in size 10 by 1 with frame f.\n"
         "update customer except customer.comments.\n", "t.p",
         [("UPDATE", "Name", 4, "shop.Customer", ""), ("UPDATE", "Country", 5, "shop.Customer", "")]),
        # An ASSIGN whose expressions hold "=", IF functions and WHEN.
        ("define variable l as logical no-undo.\ndefine variable n as integer no-undo.\n"
         "find first customer.\n"
         "assign l = n mod 2 = 1\n"
         "       customer.name = if l then 'a' else 'b' when n > 0\n"
         "       n = length(customer.name) + 1 no-error.\n"
         "_msg = 0.\n", "t.p", [("UPDATE", "Name", 4, "shop.Customer", "")]),
        # Property accessors with an argument.
        ("class Box:\n"
         "  define private variable cValue as character no-undo.\n"
         "  define public property P as character no-undo\n"
         "    get():\n      return cValue.\n    end get.\n"
         "    set(input arg as character):\n      cValue = arg.\n    end set.\n"
         "  define public property Q as integer no-undo get. set(arg2 as integer):\n"
         "    if arg2 > 0 then Q = arg2.\n  end set.\n"
         "end class.\n", "Box.cls", [("UPDATE", "Box:cValue", 8, "", ""), ("UPDATE", "Box:Q", 11, "PROPERTY", "")]),
        # A target reached through calls (a dynamic buffer's field), and an attribute IN FRAME.
        ("define variable h as handle no-undo.\nfind first customer.\n"
         "assign h:buffer-field(\"Name\"):buffer-value = \"x\"\n"
         "       h:buffer-field(2):buffer-value(1) = 0\n"
         "       btn:label in frame f = \"y\"\n"
         "       customer.name = \"z\".\n", "t.p", [("UPDATE", "Name", 3, "shop.Customer", "")]),
        # ASSIGN without "=" takes fields from the screen: they are assigned.
        ("find first customer.\nassign input frame f customer.name\n  frame f customer.country.\n"
         "on row-leave of b in frame f assign input browse b customer.balance.\n", "t.p",
         [("UPDATE", "Name", 2, "shop.Customer", ""), ("UPDATE", "Country", 2, "shop.Customer", ""),
          ("UPDATE", "Balance", 4, "shop.Customer", "")]),
        # The ASSIGN phrase of BUFFER-COPY assigns.
        ("define temp-table tt no-undo like customer.\nfind first customer.\ncreate tt.\n"
         "buffer-copy customer except customer.comments to tt\n"
         "  assign tt.comments = customer.name when customer.balance > 0 tt.custnum = 0.\n", "t.p",
         [("UPDATE", "Comments", 4, "tt", ""), ("UPDATE", "CustNum", 4, "tt", "")]),
        # A string "=" or "<>" is no assignment: CASE's WHEN ... OR WHEN.
        ("define variable c as character no-undo.\ncase c:\n  when \"=\" or when \"<>\" then message 'x'.\n"
         "  when \"+\" then c = \"=\".\nend case.\n", "t.p", []),
        # Compound assignments.
        ("define variable i as integer no-undo.\nfind first customer.\n"
         "assign i -= 1 customer.balance *= 2.\ni += 2.\ncustomer.balance /= 2.\n", "t.p",
         [("UPDATE", "Balance", 3, "shop.Customer", ""), ("UPDATE", "Balance", 5, "shop.Customer", "")]),
        # Data types, abbreviated or classes; names shown that are fields (abbreviated too),
        # variables or keywords.
        ("define variable c as char no-undo.\ndefine variable h as widget-h no-undo.\n"
         "define variable o as Progress.Lang.Object no-undo.\ndefine variable e as Error no-undo.\n"
         "find first customer.\ndisplay c customer.name cust today skip(1) 'x' @ c with frame f.\n"
         "message c skip string(h) view-as alert-box information.\nif c = '' then message 'x'.\n", "t.p", []),
        # Statements that assign the session's own settings.
        ("define variable x as character no-undo.\nterminal = x.\npromsgs = x.\n", "t.p", []),
        # A browse updated as a whole, and a password field in a format phrase.
        ("define variable cPwd as character no-undo.\ndefine query q for customer.\n"
         "define browse b query q display customer.name enable customer.name with 5 down.\n"
         "update b with frame f.\nupdate cPwd password-field with frame f.\n", "t.p", []),
    ]

    def test_valid_code_compiles(self):
        for source, name, updates in self.CASES:
            with self.subTest(source=source):
                unit = self.unit(source, name)
                self.assertEqual(unit.messages, [])
                self.assertEqual(self.entries(source, name, kinds={"UPDATE"}), updates)

    def test_attributes_of_what_a_call_gives_are_no_fields(self):
        got = self.entries("define variable h as handle no-undo.\nfind first customer.\n"
                           "message h:buffer-field(1):name h:buffer-field(\"Country\"):country customer.name.\n",
                           kinds={"ACCESS"})
        self.assertEqual(got, [("ACCESS", "Name", 3, "shop.Customer", "")])

    def test_an_expression_statement_compiles_with_a_warning(self):
        # (source, lines warned): a constant on the left compares, it assigns nothing.
        cases = [("1 = 0.\n", [1]),
                 ('define variable c as character no-undo.\n"a" = c.\nif c = "" then ? = 1.\n', [2, 3]),
                 ("define variable n as integer no-undo.\nn = 0.\n", [])]
        for source, lines in cases:
            with self.subTest(source=source):
                unit = self.unit(source + "run after.p.\n")
                self.assertEqual([(m[0], m[1], m[3], m[5]) for m in unit.messages],
                                 [(2, 12115, n, "Expression statement has no effect. (12115)") for n in lines])
                self.assertEqual(self.entries(source + "run after.p.\n", kinds={"RUN"}),
                                 [("RUN", "after.p", source.count("\n") + 1, "", "")])

    def test_an_unknown_name_is_still_an_error(self):
        # (source, names refused)
        cases = [
            ("update nosuch when true.\n", ["nosuch"]),
            ("define variable n as integer no-undo.\nassign n = 1 nosuch = n mod 2.\n", ["nosuch"]),
        ]
        for source, names in cases:
            with self.subTest(source=source):
                unit = self.unit(source)
                self.assertEqual([(m[1], m[5]) for m in unit.messages],
                                 [(201, "** Unknown Field or Variable name - %s. (201)" % n) for n in names])

    def test_plain_syntax_errors_are_reported(self):
        # (source, (number, line, text) of each error)
        cases = [
            ("if then message 'x'.\n", [(247, 1, '** Unable to understand after -- "if". (247)')]),
            ("define variable i as integer no-undo.\nif i > 0\n  message 'x'.\n",
             [(247, 2, '** Unable to understand after -- "if i > 0". (247)')]),
            ('define variable c as character no-undo.\nif c begins ")":U\n  message "x".\n',
             [(247, 2, '** Unable to understand after -- "if c begins ")":U". (247)')]),
            # A routine begun while another is open: the open one lost its END.
            ("procedure p:\n  do:\n  end.\nprocedure q:\nend procedure.\n",
             [(3098, 1, "** Missing END statement for the block begun on line 1. (3098)")]),
            ("class C:\n  method public void m():\n    if true then do:\n    end.\n"
             "  method public void n():\n  end method.\nend class.\n",
             [(3098, 2, "** Missing END statement for the block begun on line 2. (3098)")]),
            ("display nosuchvar.\n", [(201, 1, "** Unknown Field or Variable name - nosuchvar. (201)")]),
            ("message 'a' nosuch view-as alert-box.\n",
             [(201, 1, "** Unknown Field or Variable name - nosuch. (201)")]),
            ("define variable i as integr no-undo.\n",
             [(5638, 1, "** Invalid datatype specified: integr. Specify a datatype such as 'character' or "
                        "the name of a class. (5638)")]),
            # A prefix of several tables' names (the security tables) names none.
            ("find first _Sec no-lock.\n", [(725, 1, "** Unknown or ambiguous table _Sec. (725)")]),
        ]
        for source, errors in cases:
            with self.subTest(source=source):
                name = "C.cls" if source.startswith("class") else "t.p"
                self.assertEqual([(m[1], m[3], m[5]) for m in self.unit(source, name).messages], errors)

    def test_forms_of_real_code_compile_whole(self):
        # (source, the kinds of entries shown, its entries of those kinds): no message, and nothing
        # after the form is lost. Entries are compared as wide as they are written here.
        cases = [
            # Data types written as leading parts of their names, and COMPONENT-HANDLE.
            ("define variable a as component-handle no-undo.\ndefine variable b as widget no-undo.\n"
             "define variable c as c no-undo.\ndefine variable d as REC no-undo.\n"
             "define variable e as Log no-undo.\ndefine variable f as da no-undo.\nrun after.p.\n",
             FLOW, [("RUN", "after.p", 7)]),
            # Function prototypes: IN a procedure ended by a colon, FORWARDS, FORWARD, IN SUPER.
            ("define variable h as handle no-undo.\n"
             "function f returns character (input p as character) in h:\n"
             "function g returns logical (input p as character) forwards.\n"
             "function g2 returns logical forward.\nfunction s returns integer () in super.\n"
             "run after.p.\nfunction g returns logical (input p as character):\n  return true.\nend function.\n",
             FLOW, [("FUNCTION", "g", 9), ("RUN", "after.p", 6)]),
            # A quote in a skipped include reference ends with it; skipped text ends at &ENDIF.
            ('&IF FALSE &THEN\n{some/file.i "FRAME x:handle}\n&ELSE\ndo:\n&ENDIF\n  run a.p.\n'
             '&IF FALSE &THEN\n  message "y".\n&ELSE\nend.\n&ENDIF\nrun after.p.\n',
             FLOW, [("RUN", "a.p", 6), ("RUN", "after.p", 12)]),
            # Assignments to names spelled like statements' keywords are no headers.
            ("class C:\n  define public property Method as character no-undo get. set.\n"
             "  define variable Class as character no-undo.\n"
             "  method public void Load(pJson as Progress.Json.ObjectModel.JsonObject):\n"
             '    Method = pJson:GetCharacter("m").\n    Class = "x".\n    run after.p.\n'
             "  end method.\nend class.\n",
             FLOW, [("METHOD", "Load", 8), ("RUN", "after.p", 7)]),
            # Blocks left open end at the end of the file, or where a routine begins.
            ("define variable i as integer no-undo.\ndo i = 1 to 5:\n  message i.\n"
             "procedure p:\n  run a.p.\nend procedure.\nfor each customer:\n  run after.p.\n",
             FLOW, [("PROCEDURE", "p", 6), ("RUN", "a.p", 5), ("RUN", "after.p", 8)]),
            # END PROCEDURE closes the blocks left open in the procedure.
            ("procedure p:\n  do:\n    run a.p.\nend procedure.\nrun after.p.\n",
             FLOW, [("PROCEDURE", "p", 4), ("RUN", "a.p", 3), ("RUN", "after.p", 5)]),
            # Brackets in strings of a condition are no brackets.
            ('define variable c as character no-undo.\nif index(c, "[":U) > 0 then do:\n  run a.p.\nend.\n'
             'else if c begins ")":U then run b.p.\nif c = "(" then run lost.p.\n',
             FLOW, [("RUN", "a.p", 3), ("RUN", "b.p", 5), ("RUN", "lost.p", 6)]),
            # XOR of flag enums.
            ("define variable a as Progress.Reflect.Flags no-undo.\nmessage a xor a.\nrun after.p.\n",
             FLOW, [("RUN", "after.p", 3)]),
            # A double quote never closed in an include argument is dropped: {1} is hWin.
            ('define variable hWin as handle no-undo.\n{inc/showit.i "hWin}\nmessage "done".\n'
             "procedure showIt:\n  define input parameter h as handle no-undo.\nend procedure.\nrun after.p.\n",
             FLOW, [("PROCEDURE", "showIt", 6), ("RUN", "after.p", 7), ("RUN", "showIt", 1)]),
            # A define's deferred reference escapes both braces with a tilde.
            ("&scoped-define limit 3\n&scoped-define check &IF ~{&limit~} > 2 &THEN run a.p. &ENDIF\n"
             "{&check}\ndefine variable c as character no-undo.\n&scoped-define setIt ~{&target~} = \"x\"\n"
             "&scoped-define target c\nassign {&setIt}.\nrun after.p.\n",
             FLOW, [("RUN", "a.p", 3), ("RUN", "after.p", 8)]),
            # Single quotes around an argument stay; double quotes inside them go.
            ("{inc/remote.i &remote='no'}\n{inc/say.i '\"hello\"'}\nrun after.p.\n",
             FLOW, [("RUN", "after.p", 3), ("RUN", "local.p", 1), ("RUN", "say.p", 1)]),
            # Meta-schema fields of security, trigger and field tables.
            ("find first _sec-authentication-domain no-lock.\n"
             "message _sec-authentication-domain._PAM-actions _sec-authentication-domain._PAM-options.\n"
             "find first _sec-granted-role no-lock.\nmessage _sec-granted-role._Custom-grant-detail.\n"
             "find first _Field-Trig no-lock.\nfind first _Field no-lock.\n"
             "message _Field-Trig._Field-Rpos _Field._Field-Attributes[1].\nrun after.p.\n",
             FLOW, [("RUN", "after.p", 8)]),
            # A comment right after a statement's period or a block's colon stands for white space.
            ("procedure p:/* c */\n  run a.p./* it's run */ run b.p.\nend procedure./**/\nrun after.p.\n",
             FLOW, [("PROCEDURE", "p", 3), ("RUN", "a.p", 2), ("RUN", "b.p", 2), ("RUN", "after.p", 4)]),
            # A double-quoted include argument is read like a string: ~' and ~" give the quote.
            ('{inc/tag.i &mode = "~\'fast~\':U" &say = "~"hi~""}\nrun after.p.\n',
             FLOW, [("RUN", "after.p", 2)]),
            # A unique prefix of a table's name names the table, with its database too.
            ("find first Cust no-lock.\nfind first shop._Serv no-lock.\n"
             "message Cust.Name _Serv._Server-Num.\nrun after.p.\n",
             FLOW, [("RUN", "after.p", 4)]),
            # A table named with its database (or alias) whose name begins the table's: no field.
            ("find first cus.customer no-lock no-error.\nif available cus.customer then message 'a'.\n"
             "if available(cus.customer) then message 'b'.\ncreate cus.customer. delete cus.customer.\n"
             "release cus.customer.\ndisplay cus.customer.\nfind first custom.customer no-lock.\n"
             "display custom.customer.\nrun after.p.\n",
             FLOW | {"CREATE", "DELETE"}, [("CREATE", "cus.Customer", 4), ("DELETE", "cus.Customer", 4),
                                           ("RUN", "after.p", 9)]),
            # DEFINED() of a name that a stray brace ends.
            ("&GLOBAL-DEFINE greeting hi\n&IF DEFINED(greeting}) EQ 1 &THEN\nrun a.p.\n&ENDIF\nrun after.p.\n",
             FLOW, [("RUN", "a.p", 3), ("RUN", "after.p", 5)]),
            # Handles hold no objects: their attributes and methods are no class members.
            ("define variable hW as widget no-undo.\ndefine variable hH as widget-h no-undo.\n"
             "define variable hA as hand no-undo.\ndefine variable chC as component-handle no-undo.\n"
             "define variable o as Progress.Lang.Object no-undo.\n"
             "hW:bgcolor = hH:fgcolor + hA:row.\nmessage chC:Caption o:Next-Sibling.\n"
             "chC:LoadControls('a', 'b').\nrun after.p.\n",
             FLOW | {"ACCESS", "UPDATE", "INVOKE"}, [("ACCESS", "Progress.Lang.Object:Next-Sibling", 7),
                                                     ("RUN", "after.p", 9)]),
            # An inherited property's class is named through the superclass's USING.
            ("class demo.Child inherits demo.Base:\n  method public void M ():\n    T:Go().\n  end method.\n"
             "end class.\n", FLOW | {"INVOKE"}, [("METHOD", "M", 4), ("INVOKE", "demo.sub.Thing:Go", 3)]),
            # A class's entries: the interfaces' names after its own, the member at a chain's head,
            # the class that defines GetClass, a deleted instance's class, a CATCH's variable, the
            # signatures of calls, the kinds of members used and the Detail of their definitions.
            ("using demo.sub.Thing.\nclass C implements demo.IOne, demo.ITwo:\n"
             "  define private variable Handy as handle no-undo.\n"
             "  define public property Prop as Thing no-undo get. set.\n"
             "  method public final void Go (input c as character, input l as logical):\n"
             "    define variable o as Thing no-undo.\n    o = new Thing(c, l).\n"
             "    message Handy:name Prop:Size this-object:GetClass().\n    Go('a', yes).\n    delete object o.\n"
             "    catch err as Progress.Lang.Error:\n    end catch.\n  end method.\nend class.\n",
             {"STRING", "DATA-MEMBER", "PROPERTY", "ACCESS", "DELETE-INSTANCE", "METHOD", "NEW", "INVOKE"}, [
                 ("STRING", "C", 2, "", ""), ("STRING", "demo.IOne", 2, "", ""), ("STRING", "demo.ITwo", 2, "", ""),
                 ("STRING", "Handy", 3, "", ""), ("DATA-MEMBER", "Handy", 3, "", ""),
                 ("STRING", "Prop", 4, "", ""), ("PROPERTY", "Prop", 4, "", ""),
                 ("STRING", "c", 5, "", ""), ("STRING", "l", 5, "", ""), ("STRING", "o", 6, "", ""),
                 ("ACCESS", "C:Handy", 8, "", ""), ("ACCESS", "C:Prop", 8, "PROPERTY", ""),
                 ("ACCESS", "demo.sub.Thing:Size", 8, "PUBLIC-PROPERTY", ""),
                 ("STRING", "a", 9, "", ""), ("DELETE-INSTANCE", "demo.sub.Thing", 10, "", ""),
                 ("STRING", "err", 11, "", ""),
                 ("METHOD", "Go", 13, "FINAL", "void"), ("STRING", "GO", 13, "", ""), ("STRING", "C", 14, "", ""),
                 ("NEW", "demo.sub.Thing", 7, "INPUT character,INPUT logical", ""),
                 ("INVOKE", "Progress.Lang.Object:GetClass", 8, "", ""),
                 ("INVOKE", "C:Go", 9, "INPUT character,INPUT logical", "")]),
            # An event published FROM or subscribed to IN a procedure has no entry; an include
            # reference keeps its blanks; a buffer's table is named as the schema writes it.
            ('define variable h as handle no-undo.\npublish "x":U from h.\nsubscribe procedure h to "y":U in h.\n'
             'publish "z":U.\n{inc/two.i   a    b}\ndefine buffer bw for WAREHOUSE.\nrun after.p.\n',
             FLOW | {"PUBLISH", "SUBSCRIBE", "INCLUDE", "STRING"}, [
                 ("STRING", "h", 1), ("STRING", "x", 2), ("STRING", "y", 3), ("STRING", "z", 4), ("PUBLISH", "z", 4),
                 ("INCLUDE", "inc/two.i   a    b", 5), ("STRING", "bw", 6), ("STRING", "Warehouse", 6),
                 ("RUN", "after.p", 7), ("STRING", "a", 1), ("STRING", "b", 1)]),
        ]
        files = {"inc/showit.i": "run showIt ({1}).\n",
                 "inc/remote.i": '&IF {&remote} = "yes" &THEN run remote.p. &ELSE run local.p. &ENDIF\n',
                 "inc/say.i": '&IF "{1}" <> "" &THEN message {1}. run say.p. &ENDIF\n',
                 "inc/tag.i": "message 'mode=' {&mode} {&say} 'end'.\n", "inc/two.i": "message '{1}' '{2}'.\n",
                 "demo/Base.cls": "using demo.sub.Thing.\nclass demo.Base:\n"
                                  "  define public property T as Thing no-undo get. set.\nend class.\n",
                 "demo/sub/Thing.cls": "class demo.sub.Thing:\nend class.\n"}
        self.session.databases.connect("-db %s -ld cus -1" % os.path.join(self.base, "shop"))
        self.session.databases.aliases["custom"] = "cus"
        for source, kinds, entries in cases:
            with self.subTest(source=source):
                name = "C.cls" if "\nclass " in "\n" + source else "t.p"
                self.assertEqual(self.unit(source, name, files).messages, [])
                got = self.entries(source, name, files, kinds=kinds)
                self.assertEqual([e[:len(entries[0])] for e in got], entries)

    def test_file_and_command_names_are_no_fields(self):
        # Files, folders and commands named without quotes, some named like tables (order.d is no
        # field d of Order); what VALUE(...) names is read as an expression.
        source = ("define stream s.\nfind first customer.\n"
                  "output to order.d.\ninput stream s from ../data/item.txt.\n"
                  "run reports/order.p.\ncompile sub/order.p save into out/order xref out/order.xml.\n"
                  "os-copy order.d order.bak.\nos-delete tmp/order.tmp.\nunix silent rm order.d.\n"
                  "input through ls order.d no-echo.\noutput to value(customer.comments).\n")
        self.assertEqual(self.unit(source).messages, [])
        self.assertEqual(self.entries(source, kinds={"ACCESS", "RUN"}),
                         [("ACCESS", "Comments", 11, "shop.Customer", ""), ("RUN", "reports/order.p", 5, "", "")])


if __name__ == "__main__":
    unittest.main()
