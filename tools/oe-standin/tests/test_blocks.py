"""The listing's block table by OpenEdge's rules: which blocks are transactions, and the buffers
each block scopes (strong, weak and free references, with the raising of scopes)."""

import unittest

from compiling import CompileCase


class TransactionTest(CompileCase):
    # (source, {block line: Tran})
    CASES = [
        # A plain DO cannot hold a transaction: the update belongs to the procedure.
        ("do:\n  create customer.\nend.\n", {0: True, 1: False}),
        ("do transaction:\nend.\n", {0: False, 1: True}),
        ("do on error undo, leave:\n  create customer.\nend.\n", {0: False, 1: True}),
        ("repeat:\n  find first customer exclusive-lock.\n  leave.\nend.\n", {0: False, 1: True}),
        ("for each customer exclusive-lock:\nend.\n", {0: False, 1: True}),
        ("for each customer no-lock:\n  display customer.name.\nend.\n", {0: False, 1: False}),
        # Only the innermost block that can hold a transaction gets it.
        ("repeat:\n  for each customer:\n    customer.name = 'x'.\n  end.\n  leave.\nend.\n",
         {0: False, 1: False, 2: True}),
        ("for each customer:\n  do:\n    delete customer.\n  end.\nend.\n", {0: False, 1: True, 2: False}),
        # Temp-table updates are no database transaction.
        ("define temp-table tt no-undo field a as integer.\nrepeat:\n  create tt.\n  tt.a = 1.\n  leave.\nend.\n",
         {0: False, 2: False}),
        ("procedure p:\n  find first customer exclusive-lock.\nend procedure.\n", {0: False, 1: True}),
        ("buffer-copy customer to order.\n", {0: True}),
    ]

    def test_transaction_blocks(self):
        for source, expected in self.CASES:
            with self.subTest(source=source):
                rows = self.blocks(source)
                self.assertEqual({r[0]: r[2] for r in rows if r[0] in expected}, expected)


class RecordScopeTest(CompileCase):
    # (source, {block line: buffers})
    CASES = [
        # DO FOR scopes strongly; a plain DO scopes nothing.
        ("do for customer:\n  find first customer.\nend.\n", {0: (), 1: ("shop.Customer",)}),
        ("do:\n  find first customer.\nend.\n", {0: ("shop.Customer",), 1: ()}),
        # FOR EACH scopes weakly to its own block; REPEAT takes a free reference.
        ("for each customer:\nend.\nrepeat:\n  find next order.\n  leave.\nend.\n",
         {0: (), 1: ("shop.Customer",), 3: ("shop.Order",)}),
        # A weak scope inside a block with a free reference is raised to that block.
        ("repeat:\n  find first customer.\n  for each customer:\n  end.\n  leave.\nend.\n",
         {0: (), 1: ("shop.Customer",), 3: ()}),
        ("find first customer.\nfor each customer:\nend.\n", {0: ("shop.Customer",), 2: ()}),
        # Free references in two sibling blocks: raised to their common scoping block.
        ("repeat:\n  find first customer.\n  leave.\nend.\nrepeat:\n  find last customer.\n  leave.\nend.\n",
         {0: ("shop.Customer",), 1: (), 5: ()}),
        # A free reference inside a FOR EACH over the same buffer belongs to its weak scope.
        ("for each customer:\n  display customer.name.\nend.\n", {0: (), 1: ("shop.Customer",)}),
        # A global buffer used in an internal procedure and in the main procedure: the main one.
        ("procedure p:\n  for each customer:\n  end.\nend procedure.\nfind first customer.\n",
         {1: (), 2: (), 0: ("shop.Customer",)}),
        # Used by the main block and by an internal procedure, even weakly: the whole procedure.
        ("for each customer:\nend.\nprocedure p:\n  find first customer.\nend procedure.\n",
         {3: (), 0: ("shop.Customer",), 1: ()}),
        # NEW SHARED buffers and the default buffer of a NEW SHARED temp-table: the main block,
        # even unread.
        ("define new shared buffer bc for customer.\n"
         "define new shared temp-table tts no-undo field a as integer.\n",
         {0: ("tts", "shop.bc")}),
        ("define new shared buffer bc for customer.\nrepeat:\n  find next bc.\n  leave.\nend.\n",
         {0: ("shop.bc",), 2: ()}),
        # A buffer defined in a routine is scoped there.
        ("procedure p:\n  define buffer bc for customer.\n  find first bc.\nend procedure.\n",
         {1: ("shop.bc",), 0: ()}),
        # Temp-tables used in the main procedure are listed in its Buffers line.
        ("define temp-table tt no-undo field a as integer.\nfor each tt:\nend.\nfind first customer.\n",
         {0: ("shop.Customer", "tt"), 2: ()}),
        # A NEW SHARED temp-table or work-table read by a FOR EACH is scoped to that block.
        ("define new shared temp-table tts no-undo field a as integer.\n"
         "define new shared work-table wt field b as integer.\n"
         "for each tts:\n  display tts.a.\nend.\nfor each wt:\nend.\n",
         {0: (), 3: ("tts",), 6: ("wt",)}),
        # A work-table that is not shared is scoped by its references as a table is: weakly to
        # its FOR EACH, a free reference to the nearest REPEAT.
        ("define work-table wt no-undo field b as integer.\nfor each wt:\n  display wt.b.\nend.\n"
         "repeat:\n  create wt.\n  leave.\nend.\n",
         {0: (), 2: ("wt",), 5: ("wt",)}),
        # SHARED temp-tables and buffers are listed even unread.
        ("define shared temp-table tsh no-undo field c as integer.\ndefine shared buffer bsh for customer.\n"
         "define shared work-table wsh field d as integer.\n",
         {0: ("wsh", "shop.bsh", "tsh")}),
        # A default buffer read freely in internal procedures only is still the whole procedure's;
        # a FOR EACH there scopes it weakly to its block.
        ("procedure p:\n  find first customer.\nend procedure.\n"
         "procedure q:\n  find first customer.\n  for each order:\n  end.\nend procedure.\n",
         {1: (), 4: (), 6: ("shop.Order",), 0: ("shop.Customer",)}),
        # So is a buffer the main procedure defines; a DO FOR in the routine scopes it strongly.
        ("define buffer bc for customer.\nprocedure p:\n  find first bc.\nend procedure.\n"
         "procedure q:\n  do for customer:\n    find first customer.\n  end.\nend procedure.\n",
         {2: (), 0: ("shop.bc",), 5: (), 6: ("shop.Customer",)}),
        # In a class, a method scopes the default buffers it reads.
        ("class Box:\n  method public void M ():\n    find first customer.\n  end method.\nend class.\n",
         {2: ("shop.Customer",), 0: ()}),
    ]

    def test_buffer_scopes(self):
        for source, expected in self.CASES:
            with self.subTest(source=source):
                rows = self.blocks(source)
                self.assertEqual({r[0]: r[4] for r in rows if r[0] in expected}, expected)

    def test_the_unnamed_frame_belongs_to_the_nearest_for_or_repeat_block(self):
        text = self.listing("procedure p:\n  for each order:\n    display order.ordernum.\n  end.\nend procedure.\n"
                            "do:\n  display 'x'.\nend.\nrepeat:\n  display 'y'.\n  leave.\nend.\n")
        table = text[text.index("File Name"):].split("\n")
        frames = {}
        for line in table:
            if line.startswith("t.p"):
                current = (int(line[21:25]), line[26:37].strip())
                frames[current] = False
            elif line.startswith("    Frames:"):
                frames[current] = True
        self.assertEqual(frames, {(1, "Procedure"): False, (2, "For"): True, (0, "Procedure"): True,
                                  (6, "Do"): False, (9, "Repeat"): True})

    def test_main_buffers_are_listed_latest_first_used_first(self):
        rows = self.blocks("find first item.\nfind first warehouse.\nfind first customer.\n")
        self.assertEqual(rows[-1][4], ("shop.Customer", "shop.Warehouse", "shop.Item"))

    def test_block_rows_and_labels(self):
        rows = self.blocks("procedure p:\n  loop: repeat:\n    leave loop.\n  end.\nend procedure.\n"
                           "function f returns logical ():\n  return true.\nend function.\n"
                           "if true then do:\nend.\n")
        self.assertEqual([r[:4] for r in rows], [
            (1, "Procedure", False, "Procedure p"), (2, "Repeat", False, "loop"),
            (6, "Function", False, "Function f"),
            (0, "Procedure", False, ""), (9, "Do", False, "")])
        cls = self.blocks("class Box:\n  define public property P as character no-undo get. set.\n"
                          "  method public void M ():\n  end method.\nend class.\n", "Box.cls")
        self.assertEqual([r[:4] for r in cls], [(3, "Method", False, "Method M"), (0, "Class", False, "")])
        # A property's SET accessor is no SET statement: the class has no frame.
        text = self.listing("class Box:\n  define public property P as character no-undo get. set.\nend class.\n",
                            "Box.cls")
        self.assertNotIn("Frames:", text)


class PeriodHeaderTest(CompileCase):
    """A block header may end with a period: FOR EACH c NO-LOCK., REPEAT., DO i = 1 TO n. and DO
    TRANSACTION. open their blocks as with a colon, and their END closes them, not the routine."""

    # (source, name, block rows (line, type, tran, buffers), routine entries (type, name, line))
    CASES = [
        ("procedure p:\n  for each customer no-lock.\n  end.\n  find first order.\nend procedure.\n", "t.p",
         [(1, "Procedure", False, ()), (2, "For", False, ("shop.Customer",)),
          (0, "Procedure", False, ("shop.Order",))], [("PROCEDURE", "p", 5)]),
        ("repeat.\n  find next customer.\n  leave.\nend.\nfind first order.\n", "t.p",
         [(0, "Procedure", False, ("shop.Order",)), (1, "Repeat", False, ("shop.Customer",))], []),
        ("define variable i as integer no-undo.\nfunction f returns logical ():\n  do i = 1 to 3.\n"
         "    create order.\n  end.\n  return true.\nend function.\n", "t.p",
         [(2, "Function", True, ()), (3, "Do", False, ()), (0, "Procedure", False, ("shop.Order",))],
         [("FUNCTION", "f", 7)]),
        ("do transaction.\n  find first customer exclusive-lock.\nend.\nloop: repeat.\n"
         "  if true then do.\n    leave loop.\n  end.\n  else do.\n  end.\nend.\n", "t.p",
         [(0, "Procedure", False, ("shop.Customer",)), (1, "Do", True, ()), (4, "Repeat", False, ()),
          (5, "Do", False, ()), (8, "Do", False, ())], []),
        ("class Box:\n  method public void M ():\n    for each customer no-lock.\n    end.\n"
         "    repeat.\n      leave.\n    end.\n  end method.\nend class.\n", "Box.cls",
         [(2, "Method", False, ()), (3, "For", False, ("shop.Customer",)), (5, "Repeat", False, ()),
          (0, "Class", False, ())], [("METHOD", "M", 8)]),
    ]

    def test_a_header_ended_by_a_period_opens_its_block(self):
        for source, name, rows, routines in self.CASES:
            with self.subTest(source=source):
                self.assertEqual([(r[0], r[1], r[2], r[4]) for r in self.blocks(source, name)], rows)
                got = self.entries(source, name, kinds={"PROCEDURE", "FUNCTION", "METHOD"})
                self.assertEqual([e[:3] for e in got], routines)


if __name__ == "__main__":
    unittest.main()
