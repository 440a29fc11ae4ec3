"""One-shot runs: the run program with its trace log and the ABLUnit test program."""

import json
import os
import re
import unittest
import xml.etree.ElementTree as ET

import kit

LOG_LINE = re.compile(r"^\[[^\]]*\] \S+ \S+ \d+ \S+ (\S+)\s+(.*)$")
SCHEMA = 'ADD TABLE "Item"\n\nADD FIELD "ItemNum" OF "Item" AS integer\n\n' \
         'ADD INDEX "ItemNum" ON "Item"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD "ItemNum" ASCENDING\n\n'


class RunTest(kit.StandinCase):
    def run_request(self, member, request):
        path = kit.write(os.path.join(self.tmp, "request.json"), json.dumps(request))
        status, output = self.client(self.argv(member, path))
        answer = None
        if os.path.exists(path + ".out"):
            with open(path + ".out", encoding="utf-8") as f:
                answer = json.load(f)
        return status, output, answer

    def test_run_outcomes(self):
        kit.write(os.path.join(self.work, "ok.p"), 'message "hello".\nrun sub.p.\n')
        kit.write(os.path.join(self.work, "sub.p"), '/* @standin output from sub */\n')
        kit.write(os.path.join(self.work, "err.p"), 'block-level on error undo, throw.\n'
                                                    '/* @standin raise 5729 Something broke */\nmessage "no".\n')
        kit.write(os.path.join(self.work, "soft.p"), '/* @standin raise 5729 Soft */\nmessage "after".\n')
        kit.write(os.path.join(self.work, "stop.p"), 'stop.\n')
        kit.write(os.path.join(self.work, "bad.p"), '/* @standin error 247 Unable to understand */\n')
        cases = [("ok.p", "completed", [], "hello\nfrom sub\n"),
                 ("err.p", "error", ["** Something broke (5729)"], ""),
                 ("soft.p", "completed", [], "** Soft (5729)\nafter\n"),
                 ("stop.p", "stop", ["Progress.Lang.Stop: STOP statement"], ""),
                 ("bad.p", "error", ["** Unable to understand (247)"], ""),
                 ("missing.p", "error", ['** "%s" was not found. (293)' % os.path.join(self.work, "missing.p")], "")]
        for program, outcome, errors, output in cases:
            status, out, answer = self.run_request("vexo_run.r", {
                "program": os.path.join(self.work, program), "propath": self.work})
            self.assertEqual(status, 0, program)
            self.assertEqual((answer["outcome"], answer["errors"], answer["databases"]), (outcome, errors, []),
                             program)
            self.assertEqual(out, output, program)

    def test_a_grandchild_holds_the_output_after_the_client_ended(self):
        import subprocess
        import time
        kit.write(os.path.join(self.work, "ok.p"), 'message "hello".\n')
        self.faults(grandchild=3)
        path = kit.write(os.path.join(self.tmp, "request.json"),
                         json.dumps({"program": os.path.join(self.work, "ok.p"), "propath": self.work}))
        p = subprocess.Popen(self.argv("vexo_run.r", path), cwd=self.work, env=self.env(None),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        began = time.monotonic()
        self.assertEqual(p.wait(timeout=20), 0)
        self.assertTrue(os.path.exists(path + ".out"))
        p.stdout.read()  # the end of the output waits for the grandchild
        p.stdout.close()
        self.assertGreaterEqual(time.monotonic() - began, 2.5)

    def test_a_run_waits_for_the_file_its_directive_names(self):
        import subprocess
        go = os.path.join(self.root, "go")
        kit.write(os.path.join(self.work, "wait.p"),
                  'message "before".\n/* @standin waitfor %s */\nmessage "after".\n' % go)
        path = kit.write(os.path.join(self.tmp, "request.json"),
                         json.dumps({"program": os.path.join(self.work, "wait.p"), "propath": self.work}))
        p = subprocess.Popen(self.argv("vexo_run.r", path), cwd=self.work, env=self.env(None),
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.addCleanup(kit._stop, p)
        self.assertEqual(p.stdout.readline(), b"before\n")
        with self.assertRaises(subprocess.TimeoutExpired):
            p.wait(timeout=0.5)
        kit.write(go, "")
        self.assertEqual(p.wait(timeout=20), 0)
        with open(path + ".out", encoding="utf-8") as f:
            self.assertEqual(json.load(f)["outcome"], "completed")
        self.assertEqual(p.stdout.read(), b"after\n")

    def test_trace_log_lines_read_as_the_client_log(self):
        folder = os.path.join(self.root, "db", "s")
        kit.write(os.path.join(folder, "schema.df"), SCHEMA)
        kit.write(os.path.join(folder, "Item.jsonl"), '{"ItemNum": 1}\n{"ItemNum": 2}\n')
        kit.write(os.path.join(self.work, "main.p"), 'for each Item no-lock:\nend.\nrun inner.\n'
                                                     'procedure inner:\n  run sub.p.\nend procedure.\n')
        kit.write(os.path.join(self.work, "sub.p"), '/* @standin raise 99 Oops */\n')
        out = os.path.join(self.root, "out")
        os.makedirs(out)
        _, _, answer = self.run_request("vexo_run.r", {
            "program": os.path.join(self.work, "main.p"), "propath": self.work, "trace": "QryInfo:3,4GLTrace:3",
            "output": out, "databases": [{"name": "s", "connect": "-db " + folder, "aliases": []}]})
        self.assertEqual(answer["outcome"], "completed")
        self.assertEqual(answer["databases"], [{"name": "s", "connected": True, "message": ""}])
        with open(os.path.join(out, "trace.log"), encoding="utf-8") as f:
            entries = [LOG_LINE.match(line.rstrip("\n")) for line in f]
        self.assertTrue(all(entries))
        messages = [(m.group(1), m.group(2)) for m in entries]
        calls = [text for kind, text in messages if kind == "4GLTRACE"]
        self.assertRegex(calls[0], r"^Run %s \[Main Block - .*vexo-oe12\.8\.pl<<vexo_run\.r>> @ \d+\]$"
                         % re.escape(os.path.join(self.work, "main.p")))
        self.assertEqual(calls[1:], ["Run inner [Main Block - %s @ 3]" % os.path.join(self.work, "main.p"),
                                     "Run sub.p [inner - %s @ 5]" % os.path.join(self.work, "main.p"),
                                     "Return from Main Block [sub.p]",
                                     "Return from inner [%s]" % os.path.join(self.work, "main.p"),
                                     "Return from Main Block [%s]" % os.path.join(self.work, "main.p")])
        queries = [text.strip() for kind, text in messages if kind == "QRYINFO"]
        self.assertIn("Query Plan: %s line 1" % os.path.join(self.work, "main.p"), queries)
        self.assertIn("Indexes: WHOLE-INDEX,ItemNum", queries)
        self.assertIn("Table: s.Item : 2", queries)
        self.assertIn("4GL Records: 2", queries)
        self.assertIn(("--", "(Procedure: 'sub.p' Line:1) ** Oops (99)"), messages)

    def test_no_answer_file_when_asked(self):
        self.faults(noAnswerFile=True)
        kit.write(os.path.join(self.work, "ok.p"), 'message "hello".\n')
        status, output, answer = self.run_request("vexo_run.r", {"program": os.path.join(self.work, "ok.p"),
                                                                 "propath": self.work})
        self.assertIsNone(answer)
        self.assertEqual(output, "hello\n")

    def test_ablunit_files_and_outcomes(self):
        kit.write(os.path.join(self.work, "app", "MathTest.cls"), '''block-level on error undo, throw.
class app.MathTest:
  @Test.
  method public void testAdd():
    message "adding".
  end method.
  @Test.
  method public void testSub():
    /* @standin fail Expected: 1 but was: 2 */
  end method.
  @Test.
  @Ignore.
  method public void testSkip():
  end method.
  @Test.
  method public void testBoom():
    /* @standin raise 42 Boom */
  end method.
end class.
''')
        kit.write(os.path.join(self.work, "bad.p"), '/* @standin error 247 Unable to understand */\n')
        out = os.path.join(self.root, "run")
        os.makedirs(out)
        propath = "%s,%s" % (self.work, os.path.join(self.dlc, "tty"))
        _, _, answer = self.run_request("vexo_tests.r", {
            "propath": propath, "output": out,
            "tests": [{"file": os.path.join(self.work, "app", "MathTest.cls")},
                      {"file": os.path.join(self.work, "bad.p")},
                      {"file": os.path.join(self.work, "app", "MathTest.cls"), "cases": ["TESTADD"]}]})
        self.assertEqual(answer, {"error": "", "databases": []})
        with open(os.path.join(out, "1", "outcome.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"outcome": "ran", "errors": []})
        report = ET.parse(os.path.join(out, "1", "results.xml")).getroot()
        cases = {c.get("name"): c for c in report.iter("testcase")}
        self.assertEqual(set(cases), {"testAdd", "testSub", "testSkip", "testBoom"})
        self.assertEqual(cases["testSub"].find("failure").get("message"), "Expected: 1 but was: 2")
        self.assertRegex(cases["testSub"].find("failure").text,
                         r"testSub app\.MathTest at line 9\s+\(.*MathTest\.cls\)")
        self.assertIsNotNone(cases["testSkip"].find("skipped"))
        self.assertEqual(cases["testBoom"].find("error").get("message"), "** Boom (42)")
        with open(os.path.join(out, "1", "updates.txt"), encoding="utf-8") as f:
            updates = f.read().split("\n")
        self.assertTrue(updates[0].startswith("TEST_TREE ABLUnit?0?1*app.MathTest?0?2*testAdd?1?3*\\NULL*"))
        self.assertIn("TEST_FAIL 4", updates)
        self.assertIn("STACK_TRACE 4 Expected: 1 but was: 2", updates)
        self.assertIn("COMPLETE", updates)
        with open(os.path.join(out, "1", "output.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read(), "adding\n")
        with open(os.path.join(out, "2", "outcome.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f), {"outcome": "error", "errors": ["** Unable to understand (247)"]})
        third = ET.parse(os.path.join(out, "3", "results.xml")).getroot()
        self.assertEqual([c.get("name") for c in third.iter("testcase")], ["testAdd"])

    def test_ablunit_missing_from_propath_answers_only_the_error(self):
        # The installation's own entries follow the request's: only an installation without the
        # ABLUnit library lacks the runner.
        os.remove(os.path.join(self.dlc, "tty", "ablunit.pl"))
        out = os.path.join(self.root, "run")
        os.makedirs(out)
        _, _, answer = self.run_request("vexo_tests.r", {"propath": self.work, "output": out,
                                                         "tests": [{"file": "x.p"}]})
        self.assertEqual(answer, {"error": "ABLUnit (OpenEdge.ABLUnit.Runner.ABLRunner) is not on PROPATH",
                                  "databases": []})
        self.assertEqual(os.listdir(out), [])

    def test_installation_programs_are_found_after_the_projects_propath(self):
        kit.write(os.path.join(self.work, "t.p"), '@Test.\nprocedure testOne:\nend procedure.\n')
        kit.write(os.path.join(self.work, "busy.p"), 'block-level on error undo, throw.\nrun adecomm/_setcurs.p ("WAIT").\nmessage "done".\n')
        out = os.path.join(self.root, "run")
        os.makedirs(out)
        _, _, answer = self.run_request("vexo_tests.r", {"propath": self.work, "output": out,
                                                         "tests": [{"file": "t.p"}]})
        self.assertEqual(answer["error"], "")
        with open(os.path.join(out, "1", "outcome.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["outcome"], "ran")
        _, output, answer = self.run_request("vexo_run.r", {"program": os.path.join(self.work, "busy.p"),
                                                            "propath": self.work})
        self.assertEqual((answer["outcome"], output), ("completed", "done\n"))
        os.remove(os.path.join(self.dlc, "tty", "adecomm.pl"))
        _, _, answer = self.run_request("vexo_run.r", {"program": os.path.join(self.work, "busy.p"),
                                                       "propath": self.work})
        self.assertEqual((answer["outcome"], answer["errors"]),
                         ("error", ['** "adecomm/_setcurs.p" was not found. (293)']))

    def test_a_crash_during_a_test_leaves_progress_and_a_protrace(self):
        kit.write(os.path.join(self.work, "crash.p"), '@Test.\nprocedure testCrash:\n  /* @standin crash */\n'
                                                      'end procedure.\n')
        out = os.path.join(self.root, "run")
        os.makedirs(out)
        status, output, answer = self.run_request("vexo_tests.r", {
            "propath": "%s,%s" % (self.work, os.path.join(self.dlc, "tty")), "output": out,
            "tests": [{"file": os.path.join(self.work, "crash.p")}]})
        self.assertIsNone(answer)
        self.assertNotEqual(status, 0)
        self.assertIn("SYSTEM ERROR", output)
        with open(os.path.join(out, "1", "updates.txt"), encoding="utf-8") as f:
            self.assertEqual(f.read().split("\n")[-2], "TEST_START 3")
        self.assertFalse(os.path.exists(os.path.join(out, "1", "outcome.json")))
        protrace = [n for n in os.listdir(self.work) if n.startswith("protrace.")]
        self.assertEqual(len(protrace), 1)


if __name__ == "__main__":
    unittest.main()
