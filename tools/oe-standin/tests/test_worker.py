"""The worker's side of the loopback protocol, seen from a peer that plays the system."""

import base64
import os
import unittest

import kit

SCHEMA = '''ADD TABLE "Item"
  AREA "Data"

ADD FIELD "ItemNum" OF "Item" AS integer
  ORDER 10

ADD INDEX "ItemNum" ON "Item"
  UNIQUE
  PRIMARY
  INDEX-FIELD "ItemNum" ASCENDING

'''


class WorkerTest(kit.StandinCase):
    def database(self, name, hidden=False):
        folder = os.path.join(self.root, "db", name)
        kit.write(os.path.join(folder, "schema.df"), SCHEMA)
        if hidden:
            kit.write(os.path.join(folder, "hidden.df"), 'ADD TABLE "Secret"\n  HIDDEN\n\n')
        return folder

    def test_hello_carries_token_protocol_and_version(self):
        _, _, hello = self.start_worker()
        self.assertEqual(hello, {"token": kit.TOKEN, "protocol": 7, "proversion": "12.8.3"})

    def test_compile_outputs_belong_to_their_file_and_only_asked_outputs_are_written(self):
        kit.write(os.path.join(self.work, "one.p"), 'message "one".\n')
        kit.write(os.path.join(self.work, "two.p"), 'message "two".\n/* @standin error 247 Unable to understand */\n')
        _, conn, _ = self.start_worker()
        answer = self.call(conn, {"op": "compile", "files": ["one.p"], "propath": self.work, "outputs": []})
        self.assertEqual(answer["results"], [{"error": False, "messages": []}])
        self.assertEqual(os.listdir(self.scratch), ["one.r"])
        os.remove(os.path.join(self.scratch, "one.r"))
        answer = self.call(conn, {"op": "compile", "files": ["one.p", "two.p"], "propath": self.work,
                                  "outputs": ["xref", "listing", "preprocess"]})
        one, two = answer["results"]
        self.assertEqual(set(one) & {"xref", "listing", "preprocess"}, {"xref", "listing", "preprocess"})
        self.assertIn('message "one"', one["preprocess"])
        self.assertIn('message "two"', two["preprocess"])
        self.assertNotIn('"one"', two["listing"])
        self.assertTrue(two["error"])
        self.assertEqual(two["messages"], [{"type": 1, "number": 247, "file": "two.p", "line": 2, "column": 1,
                                            "text": "** Unable to understand (247)"}])
        self.assertNotIn("two.r", os.listdir(self.scratch))

    def test_an_output_invalid_in_the_code_page_comes_back_raw(self):
        kit.write(os.path.join(self.work, "latin.p"), b'/* caf\xe9 */\nmessage "x".\n', "wb")
        _, conn, _ = self.start_worker()
        answer = self.call(conn, {"op": "compile", "files": ["latin.p"], "propath": self.work,
                                  "outputs": ["listing", "preprocess"]})
        result = answer["results"][0]
        self.assertNotIn("listing", result)
        raw = result["preprocessRaw"]
        self.assertEqual(base64.b64decode(raw["bytes"]), b'/* caf\xe9 */\nmessage "x".\n')
        self.assertEqual(raw["codePage"], "UTF-8")
        self.assertRegex(raw["error"], r"^\*\* .*\(12012\)$")
        self.assertIn("listingRaw", result)

    def test_outputs_left_in_the_scratch_folder_are_named_by_their_file(self):
        kit.write(os.path.join(self.work, "one.p"), 'message "one".\n')
        kit.write(os.path.join(self.work, "latin.p"), b'/* caf\xe9 */\nmessage "x".\n', "wb")
        kit.write(os.path.join(self.work, "two.p"), 'message "tw\u00f6".\n')
        _, conn, _ = self.start_worker()
        answer = self.call(conn, {"op": "compile", "files": ["one.p", "latin.p", "two.p"],
                                  "propath": self.work, "outputs": ["xref", "preprocess"],
                                  "leaveOutputs": True, "saveInto": self.scratch})
        one, latin, two = answer["results"]
        self.assertEqual((one["xrefFile"], one["preprocessFile"]),
                         ("vexo-output-1.xref.xml", "vexo-output-1.preprocessed"))
        self.assertEqual(two["preprocessFile"], "vexo-output-3.preprocessed")
        for result in (one, two):
            self.assertFalse(set(result) & {"xref", "listing", "preprocess", "listingFile"})
        with open(os.path.join(self.scratch, "vexo-output-3.preprocessed"), "rb") as f:
            self.assertIn('message "tw\u00f6"'.encode("utf-8"), f.read())
        with open(os.path.join(self.scratch, "vexo-output-1.xref.xml"), "rb") as f:
            self.assertIn(b"one.p", f.read())
        # Bytes that aren't text in the session's code page still come back in the answer.
        self.assertIn("preprocessRaw", latin)
        self.assertNotIn("preprocessFile", latin)

    def test_request_directives_and_interruptions(self):
        kit.write(os.path.join(self.work, "stop.p"), "/* @standin stop */\n")
        kit.write(os.path.join(self.work, "fatal.p"), "/* @standin fatal the compiler is gone */\n")
        kit.write(os.path.join(self.work, "fail.p"), "/* @standin failure no result for you */\n")
        _, conn, _ = self.start_worker()
        cases = [({"op": "compile", "files": ["stop.p"]}, False, "the request was interrupted (STOP or QUIT)"),
                 ({"op": "compile", "files": ["fatal.p"]}, False, "the compiler is gone"),
                 ({"op": "launch"}, False, "unknown request launch"),
                 ({"op": "compile", "files": ["fail.p"]}, True, "")]
        for request, ok, fatal in cases:
            request.update({"propath": self.work, "outputs": []})
            answer = self.call(conn, request)
            self.assertEqual((answer["ok"], answer["fatal"]), (ok, fatal), request)
            self.assertEqual(answer["databases"], [])
        self.assertEqual(answer["results"][0]["failure"], "no result for you")

    def test_a_compile_waits_for_the_file_its_directive_names(self):
        import socket
        go = os.path.join(self.root, "go")
        kit.write(os.path.join(self.work, "wait.p"), "/* @standin waitfor %s */\nmessage 1.\n" % go)
        _, conn, _ = self.start_worker()
        kit.send(conn, {"op": "compile", "files": ["wait.p"], "propath": self.work, "outputs": [],
                        "saveInto": self.scratch})
        conn.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            kit.receive(conn)
        kit.write(go, "")
        conn.settimeout(20)
        answer = kit.receive(conn)
        self.assertEqual((answer["ok"], answer["results"]), (True, [{"error": False, "messages": []}]))

    def test_describe_class_answers_in_order_with_unknown_names_in_place(self):
        _, conn, _ = self.start_worker()
        answer = self.call(conn, {"op": "describe-class", "propath": self.work,
                                  "classes": ["No.Such.Class", "progress.lang.object"]})
        first, second = answer["classes"]
        self.assertEqual(first, {"name": "No.Such.Class", "error": "class not found"})
        self.assertEqual(second["name"], "Progress.Lang.Object")
        self.assertIn("ToString", [m["name"] for m in second["methods"]])

    def test_connect_and_dump_schema(self):
        sports = self.database("sports", hidden=True)
        _, conn, _ = self.start_worker()
        answer = self.call(conn, {"op": "connect", "databases": [
            {"name": "sports", "connect": "-db %s -1" % sports, "aliases": ["dictalias"]},
            {"name": "far", "connect": "-db far -H nowhere -S 1", "aliases": [],
             "unreachable": "its database server doesn't accept connections"},
            {"name": "gone", "connect": "-db %s" % os.path.join(self.root, "none"), "aliases": []}]})
        status = answer["databases"]
        self.assertEqual([(d["name"], d["connected"]) for d in status],
                         [("sports", True), ("far", False), ("gone", False)])
        self.assertEqual(status[1]["message"], "its database server doesn't accept connections")
        self.assertRegex(status[2]["message"], r"^\*\* .*\(\d+\)")
        answer = self.call(conn, {"op": "dump-schema", "databases": ["far", "dictalias"]})
        far, alias = answer["dumps"]
        self.assertEqual(far, {"name": "far", "df": "", "hiddenDf": "", "error": "database far is not connected"})
        self.assertTrue(alias["df"].startswith('ADD TABLE "Item"'))
        body, trailer = alias["df"].split("\n.\nPSC\n")
        self.assertEqual(trailer, "cpstream=UTF-8\n.\n%010d\n" % (len(body.encode()) + 3))
        self.assertIn('ADD TABLE "Secret"', alias["hiddenDf"])
        # The scratch file goes to the session's private folder and is gone afterwards.
        self.assertEqual(os.listdir(self.work), [])
        self.assertEqual(os.listdir(self.tmp), [])

    def test_the_dump_program_is_found_after_the_projects_propath(self):
        sports = self.database("sports")
        _, conn, _ = self.start_worker(["-db", sports, "-ld", "sports"])
        answer = self.call(conn, {"op": "dump-schema", "databases": ["sports"], "propath": self.work})
        self.assertEqual(answer["dumps"][0]["error"], "")
        self.assertTrue(answer["dumps"][0]["df"].startswith('ADD TABLE "Item"'))
        os.remove(os.path.join(self.dlc, "tty", "prodict.pl"))
        _, conn, _ = self.start_worker(["-db", sports, "-ld", "sports"])
        answer = self.call(conn, {"op": "dump-schema", "databases": ["sports"], "propath": self.work})
        self.assertEqual(answer["dumps"][0]["error"], '** "prodict/dump_df.p" was not found. (293)')

    def test_a_database_connected_at_startup_is_reported_connected(self):
        sports = self.database("sports")
        _, conn, _ = self.start_worker(["-db", sports, "-ld", "sports"])
        answer = self.call(conn, {"op": "connect", "databases": [
            {"name": "sports", "connect": "-db %s -ld sports" % sports, "aliases": []}]})
        self.assertEqual(answer["databases"], [{"name": "sports", "connected": True, "message": ""}])

    def test_a_stop_during_a_dump_is_its_error(self):
        folder = self.database("sports")
        kit.write(os.path.join(folder, "standin.json"), '{"dumpStop": "the database went away"}')
        _, conn, _ = self.start_worker()
        self.call(conn, {"op": "connect", "databases": [{"name": "sports", "connect": "-db " + folder}]})
        answer = self.call(conn, {"op": "dump-schema", "databases": ["sports"]})
        self.assertEqual(answer["dumps"][0]["error"], "STOP condition: the database went away")

    def test_a_database_server_must_accept_connections(self):
        folder = self.database("sports")
        import socket
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(4)
        self.addCleanup(server.close)
        port = server.getsockname()[1]
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        dead = closed.getsockname()[1]
        closed.close()
        _, conn, _ = self.start_worker()
        answer = self.call(conn, {"op": "connect", "databases": [
            {"name": "up", "connect": "-db %s -H 127.0.0.1 -S %d" % (folder, port)},
            {"name": "down", "connect": "-db %s -H 127.0.0.1 -S %d -ld other" % (folder, dead)}]})
        self.assertEqual([d["connected"] for d in answer["databases"]], [True, False])
        self.assertIn("(1432)", answer["databases"][1]["message"])

    def test_decoy_connections_come_before_the_real_one(self):
        self.faults(decoys=["wrongToken", "silent"])
        proc, listener, _ = self.start_worker(accept=False)
        wrong, _ = listener.accept()
        self.addCleanup(wrong.close)
        wrong.settimeout(20)
        hello = kit.receive(wrong)
        self.assertNotEqual(hello["token"], kit.TOKEN)
        self.assertEqual(len(hello["token"]), len(kit.TOKEN))
        silent, _ = listener.accept()
        self.addCleanup(silent.close)
        real, _ = listener.accept()
        self.addCleanup(real.close)
        real.settimeout(20)
        self.assertEqual(kit.receive(real)["token"], kit.TOKEN)
        real.close()
        self.assertEqual(proc.wait(timeout=10), 0)

    def test_crash_on_the_nth_request(self):
        self.faults(crashOnRequest=2)
        proc, conn, _ = self.start_worker()
        request = {"op": "describe-class", "classes": []}
        self.assertEqual(self.call(conn, dict(request))["ok"], True)
        kit.send(conn, request)
        self.assertRaises(EOFError, kit.receive, conn)
        self.assertEqual(proc.wait(timeout=10), 134)

    def test_crash_on_compiling_a_named_file(self):
        for name in ("one.p", "sub/killer.p"):
            kit.write(os.path.join(self.work, name), 'message "hi".\n')
        self.faults(crashOnCompile=["killer.p"])
        proc, conn, _ = self.start_worker()
        request = {"op": "compile", "propath": self.work, "outputs": []}
        self.assertEqual(self.call(conn, dict(request, files=["one.p"]))["ok"], True)
        kit.send(conn, dict(request, files=["one.p", os.path.join(self.work, "sub", "killer.p")]))
        self.assertRaises(EOFError, kit.receive, conn)
        self.assertEqual(proc.wait(timeout=10), 134)

    def test_the_worker_ends_when_the_connection_closes(self):
        import json
        log = os.path.join(self.root, "requests.jsonl")
        self.faults(requestLog=log)
        proc, conn, _ = self.start_worker()
        conn.close()
        self.assertEqual(proc.wait(timeout=10), 0)
        with open(log, encoding="utf-8") as f:
            self.assertEqual(json.loads(f.readlines()[-1]), {"kind": "closed"})


class OldReleaseTest(WorkerTest.__bases__[0]):
    release = "11.7.2"
    library = "11.6"

    def test_a_stop_during_a_dump_has_no_message_before_stop_objects(self):
        folder = os.path.join(self.root, "db", "s")
        kit.write(os.path.join(folder, "schema.df"), SCHEMA)
        kit.write(os.path.join(folder, "standin.json"), '{"dumpStop": "gone"}')
        _, conn, hello = self.start_worker()
        self.assertEqual(hello["proversion"], "11.7.2")
        self.call(conn, {"op": "connect", "databases": [{"name": "s", "connect": "-db " + folder}]})
        answer = self.call(conn, {"op": "dump-schema", "databases": ["s"]})
        self.assertEqual(answer["dumps"][0]["error"], "STOP condition")


if __name__ == "__main__":
    unittest.main()
