"""The "query" op over a fixture database: WHERE subset, paging, counting, masking, companions."""

import json
import os
import unittest

import kit
from oestandin import query

SCHEMA = '''ADD TABLE "Customer"
  AREA "Data"

ADD FIELD "CustNum" OF "Customer" AS integer
  ORDER 10

ADD FIELD "Name" OF "Customer" AS character
  ORDER 20

ADD FIELD "Since" OF "Customer" AS date
  ORDER 30

ADD FIELD "Photo" OF "Customer" AS blob
  ORDER 40

ADD INDEX "CustNum" ON "Customer"
  UNIQUE
  PRIMARY
  INDEX-FIELD "CustNum" ASCENDING

ADD TABLE "Order"
  AREA "Data"

ADD FIELD "OrderNum" OF "Order" AS integer
  ORDER 10

ADD FIELD "CustNum" OF "Order" AS integer
  ORDER 20

ADD FIELD "Note" OF "Order" AS character
  ORDER 30

ADD INDEX "OrderNum" ON "Order"
  UNIQUE
  PRIMARY
  INDEX-FIELD "OrderNum" ASCENDING

ADD INDEX "CustOrder" ON "Order"
  INDEX-FIELD "CustNum" ASCENDING

ADD TABLE "Audit"
  AREA "Data"
  CAN-DUMP "auditor"
  TABLE-TRIGGER "FIND" NO-OVERRIDE PROCEDURE "audit/find.p" CRC "?"

ADD FIELD "Id" OF "Audit" AS integer
  ORDER 10

'''

CUSTOMERS = [{"CustNum": 1, "Name": "Lift Tours", "Since": "2020-01-31"},
             {"CustNum": 2, "Name": 'O"Brien & "Sons"', "Since": None},
             {"CustNum": 3, "Name": "Urpon Frisbee", "Since": "2021-06-01"},
             {"CustNum": 4, "Name": "Hoops", "Since": "2019-12-24"}]
ORDERS = [{"OrderNum": 10, "CustNum": 1, "Note": "x"}, {"OrderNum": 11, "CustNum": 3, "Note": "y"}]


class QueryTest(kit.StandinCase):
    def setUp(self):
        super().setUp()
        folder = os.path.join(self.root, "db", "sports")
        kit.write(os.path.join(folder, "schema.df"), SCHEMA)
        kit.write(os.path.join(folder, "Customer.jsonl"), "".join(json.dumps(r) + "\n" for r in CUSTOMERS))
        kit.write(os.path.join(folder, "Order.jsonl"), "".join(json.dumps(r) + "\n" for r in ORDERS))
        _, self.conn, _ = self.start_worker()
        self.call(self.conn, {"op": "connect", "databases": [
            {"name": "sports", "connect": "-db %s -1" % folder, "aliases": []}]})

    def query(self, prepare, tables=("Customer",), fields=("Customer.CustNum",), **extra):
        request = {"op": "query", "database": "sports", "tables": list(tables), "prepare": prepare,
                   "fields": list(fields), "checks": [], "masked": "", "offset": 0, "limit": 20,
                   "count": False, "maxCount": 1000, "maxChars": 2000, "timeout": 10}
        request.update(extra)
        answer = self.call(self.conn, request)
        self.assertTrue(answer["ok"], answer)
        return answer

    def test_where_subset(self):
        cases = [
            ("FOR EACH Customer NO-LOCK", [1, 2, 3, 4], "WHOLE-INDEX,CustNum"),
            ("FOR EACH Customer NO-LOCK WHERE Customer.CustNum = 3", [3], "CustNum"),
            ("FOR EACH Customer NO-LOCK WHERE CustNum >= 2 AND NOT Name BEGINS 'urp'", [2, 4], "CustNum"),
            ("FOR EACH Customer NO-LOCK WHERE Name MATCHES '*tour*' OR CustNum EQ 4", [1, 4],
             "WHOLE-INDEX,CustNum"),
            ("FOR EACH Customer NO-LOCK WHERE Since = ?", [2], "WHOLE-INDEX,CustNum"),
            ("FOR EACH Customer NO-LOCK WHERE Since < 01/01/2021", [1, 4], "WHOLE-INDEX,CustNum"),
            ("FOR EACH Customer NO-LOCK WHERE (Name = 'hoops  ')", [4], "WHOLE-INDEX,CustNum"),
            ("FOR EACH Customer NO-LOCK WHERE CustNum MODULO 0 = ? AND CustNum / 0 = ?", [1, 2, 3, 4],
             "WHOLE-INDEX,CustNum"),
            ("FOR EACH Customer NO-LOCK BY Customer.Name DESCENDING", [3, 2, 1, 4], "WHOLE-INDEX,CustNum"),
        ]
        for prepare, numbers, index in cases:
            answer = self.query(prepare)
            self.assertEqual(answer["error"], "", prepare)
            self.assertEqual([r[0] for r in answer["rows"]], numbers, prepare)
            self.assertEqual(answer["indexes"], [index], prepare)

    def test_a_backslash_escapes_in_strings_as_on_unix(self):
        cases = [
            ('Name = "Lift\\ Tours"', [1]),
            ("Name = 'O\\\"Brien & \\\"Sons\\\"'", [2]),
            ('Name = "Hoop\\s"', [4]),
            ('Name = "Lift~\\ Tours"', []),
        ]
        for where, numbers in cases:
            prepare = "FOR EACH Customer NO-LOCK WHERE " + where
            answer = self.query(prepare)
            self.assertEqual(answer["error"], "", prepare)
            self.assertEqual([r[0] for r in answer["rows"]], numbers, prepare)
        self.assertEqual(query.tokenize('"a\\bc~\\"'), [("string", "a\bc\\")])
        # Stored values put into a companion query read back as they are.
        for value in ("C:\\dir\\", 'x\\" OR 1 = 1 OR "', "~\\~n", "tab\there {&x}\r\n"):
            self.assertEqual(query.tokenize(query.abl_literal(value, "character")), [("string", value)])
        # Written the way VE-XO writes every string literal, as the worker writes it.
        self.assertEqual(query.abl_literal('C:\\temp\\ "~{x}\t\n', "character"), '"C:~\\temp~\\ ~"~~~{x}~t~n"')

    def test_a_query_that_does_not_parse_gives_an_openedge_error(self):
        for prepare in ("FOR EACH Customer WHERE", "FOR EACH Nothing NO-LOCK",
                        "FOR EACH Customer NO-LOCK WHERE Customer.Nope = 1"):
            answer = self.query(prepare)
            self.assertRegex(answer["error"], r"^\*\* .* \(\d+\)$", prepare)
            self.assertEqual(answer["rows"], [])

    def test_values_paging_counting_masking_and_cutting(self):
        fields = ("Customer.CustNum", "Customer.Name", "Customer.Since", "Customer.Photo")
        answer = self.query("FOR EACH Customer NO-LOCK", fields=fields, offset=1, limit=2, maxChars=5,
                            masked="Customer.CustNum")
        self.assertEqual(answer["rows"], [["***", 'O"Bri', None, "(blob, not read)"],
                                          ["***", "Urpon", "2021-06-01", "(blob, not read)"]])
        self.assertTrue(answer["hasMore"])
        self.assertEqual(answer["truncated"], ["Customer.Name"])
        last = self.query("FOR EACH Customer NO-LOCK", offset=3, limit=2)
        self.assertFalse(last["hasMore"])
        counted = self.query("FOR EACH Customer NO-LOCK", count=True, maxCount=3)
        self.assertEqual((counted["count"], counted["capped"], counted["rows"]), (3, True, []))
        self.assertEqual(self.query("FOR EACH Customer NO-LOCK", count=True)["count"], 4)

    def test_joins_and_companion_checks(self):
        joined = self.query("FOR EACH Customer NO-LOCK, EACH Order OF Customer NO-LOCK OUTER-JOIN",
                            tables=("Customer", "Order"), fields=("Customer.CustNum", "Order.OrderNum"))
        self.assertEqual(joined["rows"], [[1, 10], [2, None], [3, 11], [4, None]])
        self.assertEqual(joined["indexes"], ["WHOLE-INDEX,CustNum", "CustOrder"])
        check = {"table": "Order", "prepare": "FOR EACH Order NO-LOCK WHERE Order.CustNum = &1",
                 "refs": ["Customer.CustNum"]}
        without = self.query("FOR EACH Customer NO-LOCK", checks=[check])
        self.assertEqual([r[0] for r in without["rows"]], [2, 4])
        self.assertEqual(without["checkIndexes"], ["CustOrder"])

    def test_stored_values_never_change_a_companion_query(self):
        # The second customer's name holds quotes and an OR: pasted as text it would match every order.
        check = {"table": "Order", "prepare": 'FOR EACH Order NO-LOCK WHERE Order.Note = &1',
                 "refs": ["Customer.Name"]}
        answer = self.query("FOR EACH Customer NO-LOCK", checks=[check])
        self.assertEqual(answer["error"], "")
        self.assertEqual([r[0] for r in answer["rows"]], [1, 2, 3, 4])
        sneaky = {"table": "Order", "prepare": 'FOR EACH Order NO-LOCK WHERE Order.Note = &1 OR &2 = 1',
                  "refs": ["Customer.Name", "Customer.Since"]}
        self.assertEqual([r[0] for r in self.query("FOR EACH Customer NO-LOCK", checks=[sneaky])["rows"]],
                         [1, 2, 3, 4])

    def test_find_triggers(self):
        answer = self.query("FOR EACH Customer NO-LOCK")
        self.assertFalse(answer["triggersDisabled"])
        answer = self.query("FOR EACH Audit NO-LOCK", tables=("Audit",), fields=("Audit.Id",))
        self.assertEqual(answer["error"], "sports.Audit has a FIND trigger, which reading it would run, and this "
                                          "user may not disable it (no Can-Dump permission on the table: auditor)")

    def test_a_query_on_a_database_that_is_not_connected(self):
        answer = self.query("FOR EACH Customer NO-LOCK", database="other")
        self.assertEqual(answer["error"], "database other is not connected")

    def test_a_query_past_its_time_limit_is_stopped(self):
        self.faults(delays={"query-row": 0.4})
        _, conn, _ = self.start_worker()
        folder = os.path.join(self.root, "db", "sports")
        self.call(conn, {"op": "connect", "databases": [{"name": "sports", "connect": "-db " + folder}]})
        answer = self.call(conn, {"op": "query", "database": "sports", "tables": ["Customer"],
                                  "prepare": "FOR EACH Customer NO-LOCK", "fields": ["Customer.CustNum"],
                                  "checks": [], "masked": "", "offset": 0, "limit": 20, "count": False,
                                  "maxCount": 10, "maxChars": 10, "timeout": 1})
        self.assertTrue(answer["stopped"])
        self.assertLess(len(answer["rows"]), 4)


if __name__ == "__main__":
    unittest.main()
