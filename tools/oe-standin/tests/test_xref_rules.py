"""Cross-reference entries by OpenEdge's rules, on small sources over the shop schema
(Customer: CustNum unique primary, CountryPost = Country + PostalCode, Name, SalesRep, Comments a
word index; Order: OrderNum primary, CustOrder = CustNum + OrderNum unique, OrderDate)."""

import os
import unittest
import xml.etree.ElementTree as ET

from compiling import NS, CompileCase

REFERENCE = next((d for d in (os.path.join(os.path.dirname(__file__), "..", "..", "..", "..", "shared",
                                           "reference", "openedge"),
                              "/work/shared/reference/openedge") if os.path.isdir(d)), None)


class StatementEntryTest(CompileCase):
    def test_entries_of_a_statement_stand_on_its_first_line(self):
        got = self.entries('for each customer\n'
                           '    where customer.country = "France"\n'
                           '    no-lock\n'
                           '    by customer.name:\n'
                           'end.\n'
                           'message "a"\n'
                           '  "b"\n'
                           '  can-find(first order where order.custnum = 3).\n')
        self.assertEqual(got, [
            ("STRING", "Customer", 1, "", ""),
            ("ACCESS", "Country", 1, "shop.Customer", ""),
            ("STRING", "France", 1, "", ""),
            ("ACCESS", "Name", 1, "shop.Customer", ""),
            ("SEARCH", "shop.Customer", 1, "CountryPost", ""),
            ("SORT-ACCESS", "shop.Customer", 1, "Name", ""),
            ("STRING", "a", 6, "", ""),
            ("STRING", "b", 6, "", ""),
            ("STRING", "Order", 6, "", ""),
            ("ACCESS", "CustNum", 6, "shop.Order", ""),
            ("SEARCH", "shop.Order", 6, "CustOrder", "")])

    def test_routines_are_entered_on_their_end_line_with_their_name_in_upper_case(self):
        got = self.entries('procedure p1:\n'
                           'end procedure.\n'
                           'procedure p2 private:\n'
                           '  define input parameter pText as character no-undo.\n'
                           'end procedure.\n'
                           'function f1 returns char (x1 as integer):\n'
                           '  return "".\n'
                           'end function.\n'
                           'function f2 returns logical () forward.\n')
        self.assertEqual(got, [
            ("PROCEDURE", "p1", 2, "", ""), ("STRING", "P1", 2, "", ""),
            ("STRING", "pText", 4, "", ""),
            ("PRIVATE-PROCEDURE", "p2", 5, "", ""), ("STRING", "P2", 5, "", ""),
            ("STRING", "x1", 6, "", ""),
            ("FUNCTION", "f1", 8, "", "character"), ("STRING", "F1", 8, "", "")])
        params = [(p.get("Parameter-name"), p.get("Parameter-mode"), p.get("Parameter-type"))
                  for r in self.xml('procedure p2 private:\n'
                                    '  define input parameter pText as character no-undo.\n'
                                    'end procedure.\n').iter(NS + "Reference")
                  for p in r.findall(NS + "Parameter-ref")]
        self.assertEqual(params, [("pText", "INPUT", "CHARACTER")])

    def test_class_members_and_the_default_constructor(self):
        source = ('class acme.Shop:\n'
                  '  method public logical Check (input pName as character):\n'
                  '    return true.\n'
                  '  end method.\n'
                  '  method protected void Other ():\n'
                  '  end method.\n'
                  '  destructor public Shop ():\n'
                  '  end destructor.\n'
                  '  method private void Own ():\n'
                  '  end method.\n'
                  'end class.\n')
        got = self.entries(source, "acme/Shop.cls", kinds={"METHOD", "CONSTRUCTOR", "DESTRUCTOR", "STRING"})
        self.assertEqual(got, [
            ("STRING", "acme.Shop", 1, "", ""),
            ("STRING", "pName", 2, "", ""),
            ("METHOD", "Check", 4, "", "logical"), ("STRING", "CHECK", 4, "", ""),
            ("METHOD", "Other", 6, "", "void"), ("STRING", "OTHER", 6, "", ""),
            ("DESTRUCTOR", "Shop", 8, "", ""), ("STRING", "SHOP", 8, "", ""),
            # A PRIVATE method gives only the STRING of its name.
            ("STRING", "OWN", 10, "", ""),
            ("CONSTRUCTOR", "Shop", 11, "", ""), ("STRING", "SHOP", 11, "", "")])
        modes = {r.get("Object-identifier"): r.find(NS + "Access-mode").text
                 for r in self.xml(source, "acme/Shop.cls").iter(NS + "Reference")
                 if r.get("Reference-type") == "METHOD"}
        self.assertEqual(modes, {"Check": "PUBLIC", "Other": "PROTECTED"})
        # A class with a constructor of its own gets no default one.
        own = self.entries('class Own:\n'
                           '  constructor public Own ():\n'
                           '  end constructor.\n'
                           'end class.\n', "Own.cls", kinds={"CONSTRUCTOR"})
        self.assertEqual(own, [("CONSTRUCTOR", "Own", 3, "", "")])

    def test_string_entries_of_literals_definitions_and_the_end_of_the_unit(self):
        root = self.xml('define variable cName as character no-undo initial "x":U.\n'
                        'define temp-table ttA no-undo field fA as character.\n'
                        'define temp-table ttB no-undo field fB as integer index byB is primary fB.\n'
                        'define dataset dsA for ttA, ttB.\n'
                        'message "Hello" "left":L20.\n')
        strings = [(r.get("Object-identifier"), int(r.find(NS + "Line-num").text),
                    r.find(NS + "String-ref/" + NS + "Max-length").text,
                    r.find(NS + "String-ref/" + NS + "Justification").text,
                    r.find(NS + "String-ref/" + NS + "Translatable").text)
                   for r in root.iter(NS + "Reference") if r.get("Reference-type") == "STRING"]
        self.assertEqual(strings, [
            ("cName", 1, "5", "NONE", "false"), ("x", 1, "1", "NONE", "false"),
            ("ttA", 2, "3", "NONE", "false"), ("fA", 2, "2", "NONE", "false"),
            ("ttB", 3, "3", "NONE", "false"), ("fB", 3, "2", "NONE", "false"),
            ("Hello", 5, "5", "NONE", "true"), ("left", 5, "20", "LEFT", "true"),
            # After the last statement: one "default" per temp-table without an index, then datasets.
            ("default", 5, "7", "NONE", "false"), ("dsA", 5, "3", "NONE", "false")])
        dataset = next(r for r in root.iter(NS + "Reference") if r.get("Reference-type") == "DATASET")
        self.assertEqual((dataset.get("Object-identifier"), dataset.find(NS + "Line-num").text,
                          dataset.find(NS + "Dataset-ref/" + NS + "Buffer-list").text),
                         ("dsA", "4", "ttA,ttB"))

    def test_define_buffer_names_the_buffer_and_the_table(self):
        got = self.entries('define buffer bCust for customer.\n'
                           'find first bCust no-lock.\n')
        self.assertEqual(got, [
            ("STRING", "bCust", 1, "", ""), ("STRING", "Customer", 1, "", ""),
            ("REFERENCE", "shop.Customer", 1, "", ""),
            ("STRING", "bCust", 2, "", ""), ("STRING", "Customer", 2, "", ""),
            ("SEARCH", "shop.Customer", 2, "CustNum", "WHOLE-INDEX")])

    def test_new_invoke_and_run_are_written_after_the_other_entries(self):
        got = self.entries('define variable o as Progress.Lang.Object no-undo.\n'
                           'o = new Progress.Lang.Object().\n'
                           'run adecomm/_setcurs.p ("WAIT").\n'
                           'o = cast(o, "Progress.Lang.Object").\n'
                           'message o:ToString().\n'
                           'publish "Hello".\n'
                           'subscribe "World" anywhere.\n'
                           'unsubscribe "World".\n')
        self.assertEqual(got, [
            ("STRING", "o", 1, "", ""),
            ("STRING", "WAIT", 3, "", ""),
            ("CAST", "Progress.Lang.Object", 4, "Progress.Lang.Object", ""),
            ("STRING", "Hello", 6, "", ""), ("PUBLISH", "Hello", 6, "", ""),
            ("STRING", "World", 7, "", ""), ("SUBSCRIBE", "World ", 7, "", ""),
            ("STRING", "World", 8, "", ""), ("UNSUBSCRIBE", "World", 8, "", ""),
            ("NEW", "Progress.Lang.Object", 2, "", ""),
            ("RUN", "adecomm/_setcurs.p", 3, "", ""),
            ("INVOKE", "Progress.Lang.Object:ToString", 5, "", "")])

    def test_short_class_names_are_resolved_through_using(self):
        got = self.entries('using Progress.Lang.*.\n'
                           'define variable o as Object no-undo.\n'
                           'o = new AppError("x", 1).\n', kinds={"NEW"})
        self.assertEqual(got, [("NEW", "Progress.Lang.AppError", 3, "INPUT character,INPUT integer", "")])


class BranchTest(CompileCase):
    """The branch of IF ... THEN, ELSE, WHEN ... THEN and OTHERWISE is a statement of its own."""

    # (source, kinds shown, entries)
    CASES = [
        # A branch on a later line carries its own line; the condition carries the IF's.
        ("find first customer no-lock.\n"
         "if customer.name = 'a'\n"
         "then\n"
         "  run a.p.\n"
         "else\n"
         "  find first order where order.custnum = customer.custnum no-lock no-error.\n",
         {"RUN", "SEARCH", "ACCESS"}, [
             ("SEARCH", "shop.Customer", 1, "CustNum", "WHOLE-INDEX"),
             ("ACCESS", "Name", 2, "shop.Customer", ""),
             ("ACCESS", "CustNum", 6, "shop.Order", ""), ("ACCESS", "CustNum", 6, "shop.Customer", ""),
             ("SEARCH", "shop.Order", 6, "CustOrder", ""),
             ("RUN", "a.p", 4, "", "")]),
        # On the condition's line; a nested IF; an IF function in the condition; an ELSE of the
        # same statement.
        ("define variable n as integer no-undo.\n"
         "if n = 1 then run b.p.\n"
         "else if (if n > 2 then 1 else 2) = 1 then\n"
         "  run c.p.\n"
         "  else run d.p.\n", {"RUN"}, [
             ("RUN", "b.p", 2, "", ""), ("RUN", "c.p", 4, "", ""), ("RUN", "d.p", 5, "", "")]),
        # CASE: WHEN ... THEN and OTHERWISE, with their branches on later lines.
        ("define variable n as integer no-undo.\n"
         "case n:\n"
         "  when 1 then\n"
         "    run e.p.\n"
         "  when 2 or when 3 then run f.p.\n"
         "  otherwise\n"
         "    run g.p.\n"
         "end case.\n", {"RUN"}, [
             ("RUN", "e.p", 4, "", ""), ("RUN", "f.p", 5, "", ""), ("RUN", "g.p", 7, "", "")]),
        # RUN VALUE(...) names the expression as written; RUN value.p is a program's name.
        ("define variable c as character no-undo.\nrun VALUE(c).\nrun value ('x' +\n  c).\nrun value.p.\n",
         {"RUN"}, [("RUN", "VALUE(c)", 2, "", ""), ("RUN", "value ('x' + c)", 3, "", ""),
                   ("RUN", "value.p", 5, "", "")]),
        # RUN SUPER names the routine that runs it; PERSISTENT is the context.
        ("define variable h as handle no-undo.\nprocedure p1:\n  run super (input 1).\nend procedure.\n"
         "run x.p persistent set h.\nrun value('y.p') persistent.\n",
         {"RUN"}, [("RUN", "p1", 3, "SUPER", ""), ("RUN", "x.p", 5, "PERSISTENT", ""),
                   ("RUN", "value('y.p')", 6, "PERSISTENT", "")]),
        # A routine header ended by a period has its body and its entry.
        ("procedure p .\n  run h.p.\nend procedure.\n"
         "function f returns logical (input n as integer) .\n  return true.\nend function.\n",
         {"PROCEDURE", "FUNCTION", "RUN"}, [
             ("PROCEDURE", "p", 3, "", ""), ("FUNCTION", "f", 6, "", "logical"), ("RUN", "h.p", 2, "", "")]),
        # The trigger of an ON statement written without a block is a statement of its own, after
        # widgets of any kind, several events, OR, ANYWHERE and a database trigger's old buffer.
        ("define button b.\ndefine button b2.\ndefine sub-menu m menu-item mi label 'x'.\n"
         "on close of this-procedure\n   run disable_UI.\n"
         "on choose of menu-item mi in menu m run i.p (input 1).\n"
         "on choose, return of b in frame f /* OK */ or leave of b2 in frame f anywhere run j.p.\n"
         "on 'ctrl-f12':U anywhere run k.p.\n"
         "on write of customer old buffer oldCust run l.p.\n"
         "on choose of b do:\n  run m.p.\nend.\n"
         # A persistent trigger and a key mapping run nothing here.
         "on write of customer old buffer oldCust persistent run n.p in this-procedure.\n"
         "on F5 help.\n", {"RUN"}, [
             ("RUN", "disable_UI", 5, "", ""), ("RUN", "i.p", 6, "", ""), ("RUN", "j.p", 7, "", ""),
             ("RUN", "k.p", 8, "", ""), ("RUN", "l.p", 9, "", ""), ("RUN", "m.p", 11, "", "")]),
        ("find first customer no-lock.\non leave of customer.name in frame f\n  customer.name = 'x'.\n",
         {"UPDATE"}, [("UPDATE", "Name", 3, "shop.Customer", "")]),
    ]

    def test_branches_are_statements_of_their_own(self):
        for source, kinds, expected in self.CASES:
            with self.subTest(source=source):
                self.assertEqual(self.entries(source, kinds=kinds), expected)

    def test_the_block_of_a_branch_on_a_later_line_starts_there(self):
        rows = self.blocks("if true then\n  do transaction:\n    create customer.\n  end.\n"
                           "else\n  repeat:\n    leave.\n  end.\n")
        self.assertEqual([r[:3] for r in rows], [(0, "Procedure", False), (2, "Do", True), (6, "Repeat", False)])


class StringLiteralTest(CompileCase):
    def test_a_quote_written_twice_is_one_only_in_a_string_it_delimits(self):
        # (literal, its entry, the value's length): the entry writes each double quote of the
        # value twice, as the compiler does, whatever the literal's own quotes.
        cases = [("'\"\"'", '""""', "2"), ('\'it\'\'s\'', "it's", "4"), ('"say ""hi"""', 'say ""hi""', "8"),
                 ('"it\'\'s"', "it''s", "5"), ('"~"x~""', '""x""', "3")]
        root = self.xml("message %s.\n" % " ".join(literal for literal, _, _ in cases))
        self.assertEqual([(r.get("Object-identifier"), r.find(NS + "String-ref/" + NS + "Max-length").text)
                          for r in root.iter(NS + "Reference") if r.get("Reference-type") == "STRING"],
                         [(entry, length) for _, entry, length in cases])


class ControlCharacterTest(CompileCase):
    def test_strings_with_control_characters_give_well_formed_xml(self):
        source = b'message "a~001b" "c~td" "e\x02f" "g~nh".\n'
        path = os.path.join(self.src, "t.p")
        with open(path, "wb") as f:
            f.write(source)
        from oestandin import compiler
        unit = compiler.compile_unit(self.session, "t.p", act=False)
        root = ET.fromstring(compiler._output(self.session, unit, "xref"))
        strings = [(r.get("Object-identifier"), r.find(NS + "String-ref/" + NS + "Max-length").text)
                   for r in root.iter(NS + "Reference") if r.get("Reference-type") == "STRING"]
        # Tab and line end are kept (as character references); other control characters have no
        # form in XML and are left out, yet counted in the length.
        self.assertEqual(strings, [("ab", "3"), ("c\td", "3"), ("ef", "3"), ("g\nh", "3")])


class SearchTest(CompileCase):
    # (record phrase source, SEARCH (index, detail) entries, SORT-ACCESS fields)
    CASES = [
        ("find first customer no-lock.", [("CustNum", "WHOLE-INDEX")], []),
        ("find first warehouse no-lock.", [("warehousenum", "WHOLE-INDEX")], []),
        ("find customer where customer.custnum = 1 no-lock.", [("CustNum", "")], []),
        ("find customer where custnum = 1 and customer.name = 'a' no-lock.", [("CustNum", "")], []),
        # A field qualified with an abbreviation of its table's name brackets as the full name.
        ("find cust where cust.custnum = 1 no-lock.", [("CustNum", "")], []),
        ("find first customer where customer.balance > 3 no-lock.", [("CustNum", "WHOLE-INDEX")], []),
        ("find first customer where customer.name begins 'A' no-lock.", [("Name", "")], []),
        ("find first customer where upper(customer.name) = 'A' no-lock.", [("CustNum", "WHOLE-INDEX")], []),
        ("find first customer where customer.postalcode = 'x' no-lock.", [("CustNum", "WHOLE-INDEX")], []),
        # FIND reads one index (FOR uses several): the best single one, the word index of a
        # CONTAINS, and for an OR only an index both branches bracket.
        ("find first customer where customer.country = 'x' and customer.salesrep = 'y' no-lock.",
         [("CountryPost", "")], []),
        ("for first customer where customer.country = 'x' and customer.salesrep = 'y' no-lock: end.",
         [("CountryPost", ""), ("SalesRep", "")], []),
        ("find first customer where customer.comments contains 'big' and customer.country = 'x' no-lock.",
         [("Comments", "")], []),
        ("if can-find(first customer where customer.salesrep = 'y' and customer.country = 'x') then message 'y'.",
         [("CountryPost", "")], []),
        ("for each customer where customer.comments contains 'big' and customer.country = 'x' no-lock: end.",
         [("CountryPost", ""), ("Comments", "")], []),
        ("find first customer where customer.name = 'a' or customer.salesrep = 'b' no-lock.",
         [("CustNum", "WHOLE-INDEX")], []),
        ("find first customer where customer.name = 'a' or customer.name = 'b' no-lock.",
         [("Name", "")], []),
        ("for each customer where customer.name = 'a' or customer.salesrep = 'b' no-lock: end.",
         [("Name", ""), ("SalesRep", "")], []),
        ("find first customer where customer.name = 'a' or customer.balance > 1 no-lock.",
         [("CustNum", "WHOLE-INDEX")], []),
        ("find first customer use-index Name where customer.balance > 1 no-lock.",
         [("Name", "WHOLE-INDEX")], []),
        ("find first order of customer no-lock.", [("CustOrder", "")], []),
        # The OF join's equality match beats a range match in the WHERE.
        ("find first order of customer where order.orderdate > today no-lock.", [("CustOrder", "")], []),
        ("for each customer no-lock by customer.name: end.", [("Name", "WHOLE-INDEX")], []),
        ("for each customer no-lock break by customer.country by customer.name: end.",
         [("CountryPost", "WHOLE-INDEX")], ["Name"]),
        ("for each customer where customer.country = 'x' no-lock by customer.postalcode: end.",
         [("CountryPost", "")], []),
        ("for each customer where customer.country = 'x' no-lock by customer.name by customer.custnum: end.",
         [("CountryPost", "")], ["Name", "CustNum"]),
        ("for each customer where customer.country = 'x' and customer.salesrep = 'y' no-lock"
         " by customer.postalcode: end.", [("CountryPost", ""), ("SalesRep", "")], ["PostalCode"]),
    ]

    def test_index_choice_and_sort_access(self):
        for source, searches, sorts in self.CASES:
            with self.subTest(source=source):
                got = self.entries(source + "\n", kinds={"SEARCH", "SORT-ACCESS"})
                self.assertEqual([(e[3], e[4]) for e in got if e[0] == "SEARCH"], searches)
                self.assertEqual([e[3] for e in got if e[0] == "SORT-ACCESS"], sorts)

    def test_where_and_by_fields_give_access_entries_in_source_order(self):
        got = self.entries("for each customer where customer.salesrep = 'x' and country = 'y' no-lock"
                           " by customer.name descending: end.\n", kinds={"ACCESS"})
        self.assertEqual([e[1] for e in got], ["SalesRep", "Country", "Name"])
        self.assertTrue(all(e[3] == "shop.Customer" for e in got))


class TempTableTest(CompileCase):
    def test_temp_table_searches_and_fields(self):
        got = self.entries('define temp-table ttA no-undo field fA as integer.\n'
                           'define temp-table ttB no-undo field fB as integer index byB is primary fB.\n'
                           'find first ttA where ttA.fA = 1 no-error.\n'
                           'find first ttB where ttB.fB = 1 no-error.\n'
                           'for each ttB: end.\n', strings=False)
        self.assertEqual(got, [
            ("SEARCH", "ttA", 3, "default", "WHOLE-INDEX"),
            ("SEARCH", "ttB", 4, "byB", ""),
            ("SEARCH", "ttB", 5, "byB", "WHOLE-INDEX")])
        refs = [r for r in self.xml('define temp-table ttA no-undo field fA as integer.\n'
                                    'find first ttA where ttA.fA = 1 no-error.\n'
                                    'message ttA.fA.\n').iter(NS + "Reference")
                if r.get("Reference-type") in ("ACCESS", "SEARCH")]
        self.assertEqual({r.find(NS + "Temp-ref").text for r in refs}, {"T"})

    def test_a_class_temp_table_is_named_with_its_class_and_is_a_data_member(self):
        root = self.xml('class acme.Box:\n'
                        '  define private temp-table ttA no-undo field fA as integer.\n'
                        '  method public void M ():\n'
                        '    find first ttA no-error.\n'
                        '  end method.\n'
                        'end class.\n', "acme/Box.cls")
        search = next(r for r in root.iter(NS + "Reference") if r.get("Reference-type") == "SEARCH")
        self.assertEqual((search.get("Object-identifier"), search.find(NS + "Object-context").text,
                          search.find(NS + "Detail").text, search.find(NS + "Temp-ref").text,
                          search.find(NS + "Data-member-ref").text),
                         ("acme.Box:ttA", "default", "WHOLE-INDEX", "T", "D"))


class BufferEntryTest(CompileCase):
    def test_entries_of_buffers(self):
        self.session.databases.aliases["dict"] = "shop"
        # (source, kinds shown, entries)
        cases = [
            # The meta-schema of every database.
            ('find first _File where _File._File-name = "Customer" no-lock.\n', None, [
                ("STRING", "_File", 1, "", ""), ("ACCESS", "_File-Name", 1, "shop._File", ""),
                ("STRING", "Customer", 1, "", ""), ("SEARCH", "shop._File", 1, "_File-Name", "WHOLE-INDEX")]),
            # A before-table is a buffer.
            ("define temp-table ttA no-undo before-table ttABefore field a as integer.\n"
             "for each ttABefore:\nend.\n", {"SEARCH"}, [("SEARCH", "ttABefore", 2, "default", "WHOLE-INDEX")]),
            # The FIND of an IF ... THEN and of an ELSE has its SEARCH.
            ("if not available customer then find first customer no-lock no-error.\n"
             "else find last order no-lock no-error.\n", {"SEARCH"}, [
                 ("SEARCH", "shop.Customer", 1, "CustNum", "WHOLE-INDEX"),
                 ("SEARCH", "shop.Order", 2, "OrderNum", "WHOLE-INDEX")]),
            # No STRING of an empty string.
            ('message "" "a".\n', None, [("STRING", "a", 1, "", "")]),
            # A named buffer's record phrase: the STRING of the buffer, then of its table.
            ("define temp-table tt no-undo field a as integer.\ndefine buffer bt for tt.\n"
             "find first bt no-error.\n", {"STRING"}, [
                 ("STRING", "tt", 1, "", ""), ("STRING", "a", 1, "", ""), ("STRING", "bt", 2, "", ""),
                 ("STRING", "tt", 2, "", ""), ("STRING", "bt", 3, "", ""), ("STRING", "tt", 3, "", ""),
                 ("STRING", "default", 3, "", "")]),
            # A temp-table field compared in a WHERE has no ACCESS; a database field has one.
            ("define temp-table tt no-undo field a as integer.\n"
             "find first tt where tt.a = customer.custnum no-error.\n", {"ACCESS"},
             [("ACCESS", "CustNum", 2, "shop.Customer", "")]),
            # DEFINE BUFFER: the bare table name; through an alias, ACCESS and SEARCH name it.
            ("define buffer bc for dict.Customer.\nfind first bc where bc.name = 'x' no-lock.\n", None, [
                ("STRING", "bc", 1, "", ""), ("STRING", "Customer", 1, "", ""),
                ("REFERENCE", "shop.Customer", 1, "", ""),
                ("STRING", "bc", 2, "", ""), ("STRING", "Customer", 2, "", ""),
                ("ACCESS", "Name", 2, "dict.Customer", ""), ("STRING", "x", 2, "", ""),
                ("SEARCH", "dict.Customer", 2, "Name", "")]),
            # A field qualified through the alias brackets as one qualified with the database.
            ("find first dict.Customer where dict.Customer.Name = 'x' no-lock.\n", {"SEARCH"},
             [("SEARCH", "shop.Customer", 1, "Name", "")]),
            # Meta-schema tables join OF through the other's record ID (_Index._File-recid).
            ("find first _File no-lock.\nfor each _Index of _File no-lock,\n"
             "    each _Index-Field of _Index no-lock:\nend.\n", {"SEARCH"},
             [("SEARCH", "shop._File", 1, "_File-Name", "WHOLE-INDEX"),
              ("SEARCH", "shop._Index", 2, "_File/Index", ""),
              ("SEARCH", "shop._Index-Field", 2, "_Index/Number", "")]),
            ("define buffer bc for shop.Customer.\n", {"STRING"},
             [("STRING", "bc", 1, "", ""), ("STRING", "Customer", 1, "", "")]),
            # A buffer used as a whole: one REFERENCE per use, in a WHERE too.
            ("define variable r as recid no-undo.\nfind first customer no-lock.\n"
             "r = recid(customer).\nmessage rowid(customer).\nbuffer-copy customer to order.\n",
             {"REFERENCE"}, [("REFERENCE", "shop.Customer", 3, "", ""), ("REFERENCE", "shop.Customer", 4, "", ""),
                             ("REFERENCE", "shop.Customer", 5, "", "")]),
            ("define variable r as recid no-undo.\n"
             "find first customer where recid(customer) = r no-lock no-error.\n"
             "for each order where rowid(order) <> ? and order.custnum = 1 no-lock:\nend.\n",
             {"REFERENCE", "ACCESS"}, [("REFERENCE", "shop.Customer", 2, "", ""),
                                       ("REFERENCE", "shop.Order", 3, "", ""),
                                       ("ACCESS", "CustNum", 3, "shop.Order", "")]),
            # The EACH phrases of a FOR without BY give no STRING of their table or buffer; with BY,
            # and FOR FIRST, FIND, OPEN QUERY, they do.
            ("define buffer bo for order.\ndefine query q for customer.\n"
             "for each customer no-lock, each bo of customer no-lock:\nend.\n"
             "for each customer no-lock by customer.name:\nend.\n"
             "for first order no-lock:\nend.\n"
             "open query q for each customer no-lock.\n", {"STRING"}, [
                 ("STRING", "bo", 1, "", ""), ("STRING", "Order", 1, "", ""),
                 ("STRING", "Customer", 5, "", ""), ("STRING", "Order", 7, "", ""),
                 ("STRING", "Customer", 9, "", "")]),
            # A buffer named with its database.
            ("define buffer bCust for customer.\nfind first shop.bCust where shop.bCust.name = 'a' no-lock.\n",
             {"ACCESS", "SEARCH"}, [("ACCESS", "Name", 2, "shop.Customer", ""),
                                    ("SEARCH", "shop.Customer", 2, "Name", "")]),
        ]
        for source, kinds, expected in cases:
            with self.subTest(source=source):
                self.assertEqual(self.entries(source, kinds=kinds), expected)

    def test_the_class_name_follows_its_class_entry(self):
        got = self.entries("class acme.Box:\nend class.\n", "acme/Box.cls", kinds={"CLASS", "STRING"})
        self.assertEqual(got[:2], [("CLASS", "acme.Box", 1, "", ""), ("STRING", "acme.Box", 1, "", "")])


class DefinitionEntryTest(CompileCase):
    def test_shared_and_global_definitions_and_private_functions(self):
        got = self.entries("define new global shared variable gv as character no-undo.\n"
                           "define shared temp-table tsh no-undo field c as integer.\n"
                           "define shared dataset dsh for tsh.\n"
                           "function f returns logical private ():\n  return true.\nend function.\n",
                           strings=False)
        self.assertEqual(got, [
            ("GLOBAL-VARIABLE", "gv", 1, "", ""),
            ("SHR-TEMPTABLE", "tsh", 2, "", ""),
            ("DATASET", "dsh", 3, "", ""), ("SHR-DATASET", "dsh", 3, "", ""),
            ("PRIVATE-FUNCTION", "f", 6, "", "logical")])

    def test_parameter_lists_hold_table_handle_parameters(self):
        root = self.xml("function f returns logical (input table-handle th, output n as integer):\n"
                        "  return true.\nend function.\n"
                        "procedure p:\n"
                        "  define input parameter table-handle for hIn.\n"
                        "  define output parameter cOut as character no-undo.\n"
                        "end procedure.\n")
        params = {r.get("Object-identifier"): [(p.get("Order"), p.get("Parameter-mode"), p.get("Parameter-name"),
                                                p.get("Parameter-type")) for p in r.findall(NS + "Parameter-ref")]
                  for r in root.iter(NS + "Reference") if r.get("Reference-type") in ("FUNCTION", "PROCEDURE")}
        self.assertEqual(params, {
            "f": [("1", "INPUT", "th", "TABLE-HANDLE"), ("2", "OUTPUT", "n", "INTEGER")],
            "p": [("1", "INPUT", "hIn", "TABLE-HANDLE"), ("2", "OUTPUT", "cOut", "CHARACTER")]})


class ClassMemberTest(CompileCase):
    BASE = ("class acme.Base:\n"
            "  define protected variable Shared as integer no-undo.\n"
            "  define private variable Hidden as integer no-undo.\n"
            "  method protected void Setup ():\n  end method.\n"
            "end class.\n")
    SHOP = ("class acme.Shop inherits acme.Base:\n"
            "  define private variable cName as character no-undo.\n"
            "  define public static property Count as integer no-undo get. set.\n"
            "  define public property Title as character no-undo\n"
            "    get():\n"
            "      return cName.\n"
            "    end get.\n"
            "    set(input pTitle as character):\n"
            "      cName = pTitle.\n"
            "    end set.\n"
            "  define public event Changed signature void (input pWhat as character).\n"
            "  method public void Go ():\n"
            "    define variable oOther as acme.Shop no-undo.\n"
            "    define variable cName as character no-undo.\n"
            "    cName = 'local'.\n"
            "    this-object:Title = 'u'.\n"
            "    Check(1).\n"
            "    super:Setup().\n"
            "    message oOther:Title Shared.\n"
            "    Changed:Publish('a').\n"
            "    oOther:Changed:Subscribe(OnChange).\n"
            "  end method.\n"
            "  method private logical Check (input n as integer):\n"
            "    return n > Count.\n"
            "  end method.\n"
            "  method private void OnChange (input pWhat as character):\n"
            "  end method.\n"
            "end class.\n")

    def test_member_definitions_and_references(self):
        got = self.entries(self.SHOP, "acme/Shop.cls", files={"acme/Base.cls": self.BASE}, strings=False,
                           kinds={"DATA-MEMBER", "PROPERTY", "EVENT", "ACCESS", "UPDATE", "INVOKE",
                                  "PUBLISH", "SUBSCRIBE"})
        self.assertEqual(got, [
            # A data member's and a property's Detail is empty.
            ("DATA-MEMBER", "cName", 2, "", ""),
            ("PROPERTY", "Count", 3, "", ""),
            ("PROPERTY", "Title", 4, "", ""),
            # In the accessors: the data member; the SET argument is a name of its own.
            ("ACCESS", "acme.Shop:cName", 6, "", ""),
            ("UPDATE", "acme.Shop:cName", 9, "", ""),
            ("EVENT", "Changed", 11, "", ""),
            # A local variable hides the data member of its name. A property's context is its
            # kind: its own, or public through an object.
            ("UPDATE", "acme.Shop:Title", 16, "PROPERTY", ""),
            ("ACCESS", "acme.Shop:Title", 19, "PUBLIC-PROPERTY", ""), ("ACCESS", "acme.Base:Shared", 19, "", ""),
            ("PUBLISH", "acme.Shop:Changed", 20, "", ""),
            ("SUBSCRIBE", "acme.Shop:Changed", 21, "", ""),
            ("ACCESS", "acme.Shop:Count", 24, "PROPERTY", ""),
            # Calls: written after the other entries, with their signature.
            ("INVOKE", "acme.Shop:Check", 17, "INPUT integer", ""),
            ("INVOKE", "acme.Base:Setup", 18, "", "")])
        root = self.xml(self.SHOP, "acme/Shop.cls", files={"acme/Base.cls": self.BASE})
        modes = {(r.get("Reference-type"), r.get("Object-identifier")):
                 (r.find(NS + "Access-mode").text, r.find(NS + "Is-static").text)
                 for r in root.iter(NS + "Reference")
                 if r.get("Reference-type") in ("DATA-MEMBER", "PROPERTY", "EVENT")}
        self.assertEqual(modes, {("DATA-MEMBER", "cName"): ("PRIVATE", "false"),
                                 ("PROPERTY", "Count"): ("PUBLIC", "true"),
                                 ("PROPERTY", "Title"): ("PUBLIC", "false"),
                                 ("EVENT", "Changed"): ("PUBLIC", "false")})

    def test_var_members_are_data_members(self):
        # VAR outside the methods defines data members as DEFINE VARIABLE does: access mode
        # (default PRIVATE) and STATIC; the METHOD's Detail is its type as written (a generic type
        # with its arguments).
        source = ("class Box:\n"
                  "  var List<String> names.\n"
                  "  var protected static int counter = 1, total.\n"
                  "  var private class Memptr blob.\n"
                  "  method public List<String> Names ():\n"
                  "    var int local.\n"
                  "    total = counter + local.\n"
                  "    return names.\n"
                  "  end method.\n"
                  "end class.\n")
        got = self.entries(source, "Box.cls", strings=False,
                           kinds={"DATA-MEMBER", "ACCESS", "UPDATE", "METHOD"})
        self.assertEqual(got, [
            ("DATA-MEMBER", "names", 2, "", ""),
            ("DATA-MEMBER", "counter", 3, "", ""), ("DATA-MEMBER", "total", 3, "", ""),
            ("DATA-MEMBER", "blob", 4, "", ""),
            ("UPDATE", "Box:total", 7, "", ""), ("ACCESS", "Box:counter", 7, "", ""),
            ("ACCESS", "Box:names", 8, "", ""),
            ("METHOD", "Names", 9, "", "List<String>")])
        root = self.xml(source, "Box.cls")
        modes = [(r.get("Object-identifier"), r.find(NS + "Access-mode").text, r.find(NS + "Is-static").text)
                 for r in root.iter(NS + "Reference") if r.get("Reference-type") == "DATA-MEMBER"]
        self.assertEqual(modes, [("names", "PRIVATE", "false"), ("counter", "PROTECTED", "true"),
                                 ("total", "PROTECTED", "true"), ("blob", "PRIVATE", "false")])

    def test_a_private_member_of_the_superclass_is_not_inherited(self):
        unit = self.unit("class acme.Sub inherits acme.Base:\n"
                         "  method public void M ():\n    Hidden = 1.\n  end method.\nend class.\n",
                         "acme/Sub.cls", files={"acme/Base.cls": self.BASE})
        self.assertEqual([m[1] for m in unit.messages], [201])


class KnownNamesTest(CompileCase):
    """Names a routine or subclass knows without defining them, and the errors for unknown ones."""

    def test_buffer_parameters_and_inherited_members(self):
        got = self.entries("class Box:\n"
                           "  method public void M (buffer bc for customer):\n"
                           "    find first bc no-lock.\n"
                           "  end method.\n"
                           "end class.\n", "Box.cls", kinds={"SEARCH"})
        self.assertEqual(got, [("SEARCH", "shop.Customer", 3, "CustNum", "WHOLE-INDEX")])
        base = ("class acme.Base:\n"
                "  define protected temp-table ttP no-undo field a as integer.\n"
                "  define protected buffer bo for order.\n"
                "  define protected variable counter as integer no-undo.\n"
                "  define private temp-table ttHidden no-undo field h as integer.\n"
                "end class.\n")
        got = self.entries("class acme.Sub inherits acme.Base:\n"
                           "  method public void M ():\n"
                           "    find first ttP no-error.\n"
                           "    find first bo no-lock.\n"
                           "    counter = 1.\n"
                           "  end method.\n"
                           "end class.\n", "acme/Sub.cls", files={"acme/Base.cls": base}, kinds={"SEARCH"})
        self.assertEqual(got, [("SEARCH", "acme.Base:ttP", 3, "default", "WHOLE-INDEX"),
                               ("SEARCH", "shop.Order", 4, "OrderNum", "WHOLE-INDEX")])
        unit = self.unit("class acme.Sub2 inherits acme.Base:\n"
                         "  method public void M ():\n    find first ttHidden no-error.\n  end method.\n"
                         "end class.\n", "acme/Sub2.cls", files={"acme/Base.cls": base})
        self.assertEqual([m[1] for m in unit.messages], [725])

    def test_unknown_fields_and_undefined_variables_are_errors(self):
        # (source, (number, line, text) of each message)
        cases = [
            ("find first customer no-lock.\nmessage customer.nosuch.\n",
             [(201, 2, "** Unknown Field or Variable name - customer.nosuch. (201)")]),
            ("undefinedName = 1.\n", [(201, 1, "** Unknown Field or Variable name - undefinedName. (201)")]),
            ("define temp-table tt no-undo field a as integer.\nfind first tt where tt.b = 1 no-error.\n",
             [(201, 2, "** Unknown Field or Variable name - tt.b. (201)")]),
            # Valid: variables, fields, abbreviations, parameters, session names.
            ("define variable i as integer no-undo.\ni = 1.\nfind first customer.\nname = 'x'.\n"
             "message customer.nam.\npropath = ''.\n"
             "function f returns logical (p as integer):\n  p = 2.\nend function.\n", []),
        ]
        for source, expected in cases:
            with self.subTest(source=source):
                unit = self.unit(source)
                self.assertEqual([(m[1], m[3], m[5]) for m in unit.messages], expected)
        # A class whose superclass the stand-in cannot read may assign names it inherits.
        unit = self.unit("class Sub inherits NotHere:\n  method public void M ():\n    x = 1.\n"
                         "  end method.\nend class.\n", "Sub.cls")
        self.assertEqual(unit.messages, [])


@unittest.skipUnless(REFERENCE, "reference outputs not present")
class ReferenceSampleTest(CompileCase):
    """The real OpenEdge cross-reference of a known source: the stand-in reproduces its entries."""

    def setUp(self):
        super().setUp()
        import os as _os
        self.session.databases.connected.clear()
        db, messages = self.session.databases.connect("-db %s -ld sports2000 -1" % _os.path.join(self.base, "shop"))
        self.assertIsNotNone(db, messages)

    def test_the_real_entries_are_reproduced(self):
        import xml.etree.ElementTree as ET
        with open(os.path.join(REFERENCE, "xref01.p"), encoding="utf-8") as f:
            source = f.read()
        with open(os.path.join(REFERENCE, "xref01.p.xref"), encoding="utf-8") as f:
            real = ET.fromstring(f.read())

        def keyed(root):
            return [(r.get("Reference-type"), r.get("Object-identifier"), r.find(NS + "Line-num").text,
                     r.find(NS + "Object-context").text or "", r.find(NS + "Detail").text or "")
                    for r in root.iter(NS + "Reference")
                    if r.get("Reference-type") not in ("COMPILE", "CPINTERNAL", "CPSTREAM")]
        theirs, ours = keyed(real), keyed(self.xml(source, "xref01.p"))
        self.assertEqual(ours, theirs)


if __name__ == "__main__":
    unittest.main()
