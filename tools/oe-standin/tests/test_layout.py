"""The outputs keep OpenEdge's layouts: XREF-XML elements, listing columns, frame size."""

import os
import re
import unittest
import xml.etree.ElementTree as ET

import kit
from oestandin import frames, listing

NS = "{uri:schemas-progress-com:XREFD:0005}"
# The children of every Reference element, in OpenEdge's order.
REFERENCE_CHILDREN = ["Source-guid", "File-num", "Ref-seq", "Line-num", "Object-context", "Access-mode",
                      "Data-member-ref", "Temp-ref", "Detail", "Is-static", "Is-abstract"]
REFERENCE_DIR = "/work/shared/reference/openedge"

SCHEMA = '''ADD TABLE "Customer"
  AREA "Data"
  DUMP-NAME "customer"

ADD FIELD "CustNum" OF "Customer" AS integer
  FORMAT ">>>>9"
  ORDER 10

ADD FIELD "Country" OF "Customer" AS character
  ORDER 20

ADD INDEX "CustNum" ON "Customer"
  UNIQUE
  PRIMARY
  INDEX-FIELD "CustNum" ASCENDING

ADD INDEX "Country" ON "Customer"
  INDEX-FIELD "Country" ASCENDING

'''

PROGRAM = '''block-level on error undo, throw.
{inc/common.i &mode="x"}
procedure foo:
  for each customer where customer.country = "France" no-lock:
  end.
end procedure.
find first customer exclusive-lock.
customer.country = "Spain".
display customer.custnum.
/* %s */
run other.p.
''' % ("a long comment " * 30)


class LayoutTest(kit.StandinCase):
    def compile_sample(self):
        kit.write(os.path.join(self.root, "db", "sports", "schema.df"), SCHEMA)
        kit.write(os.path.join(self.work, "inc", "common.i"), 'define variable c as character no-undo.\n'
                                                            'do transaction:\n  c = "{&mode}".\nend.\n')
        kit.write(os.path.join(self.work, "sample.p"), PROGRAM)
        _, conn, _ = self.start_worker()
        answer = self.call(conn, {"op": "connect", "databases": [
            {"name": "sports", "connect": "-db %s -1" % os.path.join(self.root, "db", "sports"),
             "aliases": []}]})
        self.assertTrue(answer["databases"][0]["connected"], answer)
        answer = self.call(conn, {"op": "compile", "files": ["sample.p"], "propath": self.work,
                                  "outputs": ["xref", "listing"]})
        result = answer["results"][0]
        self.assertFalse(result["error"], result)
        return result

    def test_xref_carries_the_elements_of_openedge_cross_references(self):
        root = ET.fromstring(self.compile_sample()["xref"])
        self.assertEqual(root.tag, NS + "Cross-reference")
        sources = root.findall(NS + "Source")
        self.assertEqual([s.get("File-name") for s in sources], ["sample.p", "inc/common.i"])
        kinds = {}
        for source in sources:
            self.assertEqual([c.tag for c in source][:2], [NS + "Source-guid", NS + "File-num"])
            for ref in source.findall(NS + "Reference"):
                children = [c.tag[len(NS):] for c in ref]
                self.assertEqual(children[:len(REFERENCE_CHILDREN)], REFERENCE_CHILDREN)
                kinds.setdefault(ref.get("Reference-type"), []).append(ref)
        for kind in ("COMPILE", "CPINTERNAL", "CPSTREAM", "BLOCK-LEVEL", "INCLUDE", "PROCEDURE", "SEARCH",
                     "ACCESS", "UPDATE", "RUN", "STRING"):
            self.assertIn(kind, kinds)
        searches = {(r.get("Object-identifier"), r.find(NS + "Object-context").text,
                     r.find(NS + "Detail").text) for r in kinds["SEARCH"]}
        self.assertEqual(searches, {("sports.Customer", "Country", None),
                                    ("sports.Customer", "CustNum", "WHOLE-INDEX")})
        update = kinds["UPDATE"][0]
        self.assertEqual((update.get("Object-identifier"), update.find(NS + "Object-context").text),
                         ("Country", "sports.Customer"))
        string = kinds["STRING"][0].find(NS + "String-ref")
        self.assertEqual([c.tag[len(NS):] for c in string],
                         ["Source-guid", "Ref-seq", "Max-length", "Justification", "Translatable"])

    @unittest.skipUnless(os.path.isdir(REFERENCE_DIR), "reference outputs not present")
    def test_xref_uses_the_element_names_of_the_reference_file(self):
        with open(os.path.join(REFERENCE_DIR, "xref01.p.xref"), encoding="utf-8") as f:
            reference = ET.fromstring(f.read())
        theirs = [c.tag for c in reference.find(NS + "Source").find(NS + "Reference")]
        self.assertEqual([t[len(NS):] for t in theirs], REFERENCE_CHILDREN)

    def test_listing_keeps_the_columns_of_openedge_listings(self):
        text = self.compile_sample()["listing"]
        lines = text.split("\n")
        self.assertRegex(lines[0], r"^sample\.p\s+\d\d/\d\d/\d{4} \d\d:\d\d:\d\d   PROGRESS\(R\) Page 1\s*$")
        self.assertEqual(lines[2:4], ["{} Line Blk", "-- ---- ---"])
        listed = [line for line in lines if re.match(r"^[ \d]{2}[ \d]{5} ", line)]
        include = [line for line in listed if line[:2] == " 1"]
        self.assertEqual(include[1], " 1    2   1 do transaction:")
        self.assertIn("      4   1   for each customer where customer.country = \"France\" no-lock:", listed)
        # A long line continues under the same line number, cut at the page width.
        long_rows = [line for line in listed if line[2:7].strip() == "10"]
        self.assertGreater(len(long_rows), 1)
        self.assertEqual(len(long_rows[0]), 255)
        table = lines.index("     File Name       Line Blk. Type   Tran            Blk. Label            ")
        self.assertEqual(lines[table + 1],
                         "-------------------- ---- ----------- ---- --------------------------------")
        self.assertTrue(lines[table - 2].startswith("\f"))
        rows = lines[table + 2:]
        # The FOR EACH in foo scopes Customer weakly, but the main procedure's free references to
        # the same buffer raise its scope to the main procedure.
        self.assertEqual(rows[:3], [
            "sample.p                3 Procedure   No   Procedure foo                    ",
            "sample.p                4 For         No                                    ",
            "sample.p                0 Procedure   Yes                                   "])
        self.assertEqual(rows[3:6], ["    Buffers: sports.Customer", "    Frames:  Unnamed", ""])
        self.assertIn("inc/common.i            2 Do          Yes                                   ", rows)

    def test_listing_pages_and_short_names_follow_openedge(self):
        rows = [(0, n, "x = %d." % n, 0) for n in range(1, 120)]
        text = listing.render("/very/long/path/to/the/sample.p", rows, [], width=80)
        heads = [line for line in text.split("\n") if "PROGRESS(R) Page" in line]
        self.assertEqual(len(heads), 3)
        self.assertTrue(heads[0].startswith("...h/to/the/sample.p" + " " * 18))
        self.assertTrue(heads[1].startswith("\f..."))
        self.assertEqual(len(heads[0]), 81)

    def test_a_frame_longer_than_the_limit_is_never_written(self):
        self.assertIsNotNone(frames.encode({"a": "x" * 100}, limit=200))
        self.assertIsNone(frames.encode({"a": "x" * 300}, limit=200))
        self.assertEqual(frames.MAX_FRAME, 268435456)
        self.faults(frameLimit=2000)
        kit.write(os.path.join(self.work, "big.p"), "/* %s */\n" % ("y" * 5000))
        _, conn, _ = self.start_worker()
        answer = self.call(conn, {"op": "compile", "files": ["big.p"], "propath": self.work,
                                  "outputs": ["preprocess"]})
        self.assertFalse(answer["ok"])
        self.assertRegex(answer["fatal"], r"^the answer of \d+ bytes is longer than a frame may be \(2000 bytes\)$")
        # The worker goes on serving after it.
        self.assertTrue(self.call(conn, {"op": "connect", "databases": []})["ok"])


if __name__ == "__main__":
    unittest.main()
