"""The client's command line, its refusals and the fault switches of a start."""

import json
import os
import unittest

import kit


class ClientTest(kit.StandinCase):
    def test_refusals_print_an_openedge_message_and_fail(self):
        other = os.path.join(kit.LIBRARIES, "vexo-oe11.6.pl")
        cases = [
            (["-p", "%s<<vexo_run.r>>" % self.lib], "(4443)"),                            # no -b
            (["-b", "-p", "%s<<vexo_run.r>>" % os.path.join(self.root, "none.pl")], "(98)"),
            (["-b", "-p", "%s<<vexo_run.r>>" % other], "(2888)"),                        # other major
            (["-b", "-p", "%s<<vexo_other.r>>" % self.lib], "(293)"),
            (["-b", "-cpinternal", "klingon", "-p", "%s<<vexo_run.r>>" % self.lib], "(6063)"),
            (["-b", "-T", os.path.join(self.root, "no-tmp"), "-p", "%s<<vexo_run.r>>" % self.lib], "(45)"),
            (["-b", "-p", "%s<<vexo_run.r>>" % self.lib, "-param"], "(301)"),
        ]
        for extra, number in cases:
            status, output = self.client([os.path.join(self.dlc, "bin", "_progres")] + extra)
            self.assertNotEqual(status, 0, extra)
            self.assertRegex(output.strip(), r"^\*\* .* \(\d+\)$", extra)
            self.assertTrue(output.strip().endswith(number), (extra, output))

    def test_a_library_of_the_same_major_release_runs(self):
        self.faults(exitAtStart={"code": 3, "output": "** ran (1)"})
        lib = os.path.join(kit.LIBRARIES, "vexo-oe12.2.pl")
        status, output = self.client(self.argv("vexo_run.r", "x", lib=lib))
        self.assertEqual((status, output), (3, "** ran (1)\n"))

    def test_the_request_log_records_the_command_line(self):
        log = os.path.join(self.root, "requests.jsonl")
        self.faults(requestLog=log, exitAtStart=True)
        argv = self.argv("vexo_run.r", "req.json", ["-cpinternal", "UTF-8", "-cpstream", "UTF-8",
                                                     "-d", "dmy"])
        self.client(argv)
        with open(log, encoding="utf-8") as f:
            start = json.loads(f.readline())
        self.assertEqual(start["argv"], argv[1:])
        self.assertEqual(start["env"]["DLC"], self.dlc)

    def test_parameter_files_are_read_as_a_client_reads_them(self):
        from oestandin import cmdline
        inner = kit.write(os.path.join(self.root, "inner.pf"), "-cpcoll Swedish\n")
        pf = kit.write(os.path.join(self.root, "client.pf"),
                       "-d dmy -RO  # a comment -d ymd\n"
                       "# a whole line\n"
                       "-P \"a#b c\"\n"
                       "-keyaliaspasswd 'say \"hi\"'\n"
                       "-U \"it's \"'\"'\"x\"'\"'\n"
                       "-pf %s\n" % inner)
        cl = cmdline.parse(["-b", "-pf", pf, "-T", self.root], self.dlc)
        self.assertEqual(cl.date_format, "dmy")
        self.assertEqual(cl.value("-P"), "a#b c")
        self.assertEqual(cl.value("-keyaliaspasswd"), 'say "hi"')
        self.assertEqual(cl.value("-U"), 'it\'s "x"')
        self.assertEqual((cl.cpcoll, cl.temp_dir, cl.batch), ("Swedish", self.root, True))
        self.assertIn("-RO", cl.other)

    def test_start_faults(self):
        self.faults(wrongToken=True)
        _, _, hello = self.start_worker()
        self.assertNotEqual(hello["token"], kit.TOKEN)
        self.assertEqual(len(hello["token"]), len(kit.TOKEN))
        self.faults(protocol=5)
        _, _, hello = self.start_worker()
        self.assertEqual(hello["protocol"], 5)
        self.faults(flood=100000, exitAtStart=True)
        proc, _, _ = self.start_worker(accept=False)
        output = proc.stdout.read()
        self.assertGreaterEqual(len(output), 100000)
        self.assertNotEqual(proc.wait(timeout=10), 0)

    def test_a_worker_that_cannot_connect_says_so(self):
        status, output = self.client(self.argv("vexo_worker.r", "1"), env=self.env())
        self.assertNotEqual(status, 0)
        self.assertIn("(9407)", output)

    def test_faults_on_an_op(self):
        self.faults(crashOn="compile")
        proc, conn, _ = self.start_worker()
        kit.send(conn, {"op": "compile", "files": [], "propath": self.work, "outputs": []})
        with self.assertRaises(EOFError):
            kit.receive(conn)
        self.assertNotEqual(proc.wait(timeout=10), 0)
        self.assertTrue(any(n.startswith("protrace.") for n in os.listdir(self.work)))
        self.faults(ignoreClose=True, exitAfterRequests=0)
        proc, conn, _ = self.start_worker()
        conn.close()
        with self.assertRaises(Exception):
            proc.wait(timeout=1)


if __name__ == "__main__":
    unittest.main()
