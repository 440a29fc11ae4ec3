"""vexo_tests.r: runs ABLUnit test files one after another, each into its own numbered folder.

ABLUnit is emulated: a test is a METHOD (in a class) or PROCEDURE annotated @Test.; its body is
walked once as runner.py walks a program, and the run-time directives of README.md decide how it
ends (fail: an assertion failure; raise: an error; crash, hang, stop, quit, delay, waitfor, output).
"""

import json
import os
import time

from . import compiler
from .errors import AblError, QuitCondition, StopCondition
from .runner import AssertFailed, Interpreter, Program, routine_name
from .source import statements, tokens

NOT_ON_PROPATH = "ABLUnit (OpenEdge.ABLUnit.Runner.ABLRunner) is not on PROPATH"
RUNNER_FRAME = "RunTests OpenEdge.ABLUnit.Runner.ABLRunner at line 180  (OpenEdge/ABLUnit/Runner/ABLRunner.r)"


def _xml(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;"))


def run(session):
    path = session.cl.param
    try:
        with open(path, "r", encoding="utf-8") as f:
            request = json.load(f)
    except (OSError, ValueError) as e:
        session.message("Could not read the request %s: %s." % (path, e), 293)
        return 1
    for entry in request.get("databases") or []:
        if isinstance(entry, dict):
            session.databases.connect_entry(entry, allow_unreachable=False)
    if "propath" in request:
        session.set_request_propath(str(request.get("propath") or ""))
    error = ""
    if session.find_program("OpenEdge/ABLUnit/Runner/ABLRunner.r") is None and \
            session.find_program("OpenEdge/ABLUnit/Runner/ABLRunner.cls") is None:
        error = NOT_ON_PROPATH
    else:
        output = str(request.get("output") or ".")
        for n, entry in enumerate(request.get("tests") or [], 1):
            folder = os.path.join(output, str(n))
            os.makedirs(folder, exist_ok=True)
            run_file(session, entry, folder)
    if not session.faults.get("noAnswerFile"):
        with open(path + ".out", "w", encoding="utf-8") as f:
            json.dump({"error": error, "databases": session.databases.status()}, f)
    return 0


class Test:
    def __init__(self, name, line, ignored, expected):
        self.name = name
        self.line = line
        self.ignored = ignored
        self.expected = expected
        self.status = "passed"
        self.message = ""
        self.error_type = ""
        self.stack = []
        self.seconds = 0.0


def discover(unit):
    """The tests of a compiled file: METHOD or PROCEDURE statements right after a @Test. annotation."""
    tests, pending = [], []
    for st in statements(tokens(unit.expanded.fragments)):
        first = st.words()[0] or ""
        if first.startswith("@"):
            pending.append(st)
            continue
        names = [p.words()[0][1:] for p in pending]
        if "TEST" in names and first in ("METHOD", "PROCEDURE"):
            expected = ""
            for p in pending:
                texts = [t.text for t in p.tokens]
                for k, t in enumerate(texts[:-2]):
                    if t.lower() == "expected" and texts[k + 1] == "=":
                        expected = texts[k + 2]
            tests.append(Test(routine_name(st), st.first.line, "IGNORE" in names, expected))
        pending = []
    return tests


def class_name(unit):
    for st in statements(tokens(unit.expanded.fragments)):
        if st.words()[0] == "CLASS" and len(st.tokens) > 1:
            return st.tokens[1].text
    return ""


def run_file(session, entry, folder):
    name = str(entry.get("file") or "")
    cases = [str(c).lower() for c in entry.get("cases") or []]
    out = open(os.path.join(folder, "output.txt"), "w", encoding="utf-8")
    previous = session.output
    session.output = out
    outcome, errors = "quit", []
    updates = open(os.path.join(folder, "updates.txt"), "w", encoding="utf-8")

    def progress(line):
        updates.write(line + "\n")
        updates.flush()

    try:
        unit = compiler.compile_unit(session, name, act=False)
        compiler.raise_errors(unit)
        suite = class_name(unit) or name
        tests = [t for t in discover(unit) if not cases or t.name.lower() in cases]
        tree = ["ABLUnit?0?1", "%s?0?2" % suite]
        for k, t in enumerate(tests):
            tree += ["%s?1?%d" % (t.name, k + 3), "\\NULL"]
        tree += ["\\NULL", "\\NULL"]
        progress("TEST_TREE " + "*".join(tree))
        progress("TEST_START 1")
        progress("TEST_START 2")
        program = Program(unit)
        for k, t in enumerate(tests):
            run_test(session, program, unit, suite, t, k + 3, progress)
        progress("TEST_END 2")
        progress("TEST_END 1")
        progress("COMPLETE")
        write_report(os.path.join(folder, "results.xml"), suite, tests)
        outcome = "ran"
    except AblError as e:
        outcome, errors = "error", list(e.messages)
    except StopCondition as e:
        outcome = "stop"
        errors = ["%s: %s" % (e.class_name, e.message) if session.has_stop_objects() else e.message]
    except QuitCondition:
        outcome = "quit"
    finally:
        session.output = previous
        out.close()
        updates.close()
    with open(os.path.join(folder, "outcome.json"), "w", encoding="utf-8") as f:
        json.dump({"outcome": outcome, "errors": errors}, f)


def run_test(session, program, unit, suite, test, test_id, progress):
    progress("TEST_START %d" % test_id)
    if test.ignored:
        test.status = "skipped"
        progress("TEST_IGNORED %d" % test_id)
        progress("TEST_END %d 0" % test_id)
        return
    started = time.time()
    body = program.procedures.get(test.name.lower(), [])
    interpreter = Interpreter(session, None)
    try:
        interpreter.execute(program, body, test.name, 1)
        if test.expected:
            test.status, test.error_type = "failed", "OpenEdge.Core.AssertionFailedError"
            test.message = "Expecting: %s but this was not thrown" % test.expected
    except AssertFailed as e:
        test.status, test.error_type = "failed", "OpenEdge.Core.AssertionFailedError"
        test.message = e.messages[0]
        test.stack = _stack(test, suite, unit, e.line)
    except AblError as e:
        if test.expected:
            test.status = "passed"
        else:
            test.status, test.error_type = "error", "Progress.Lang.AppError"
            test.message = e.messages[0] if e.messages else ""
            test.stack = _stack(test, suite, unit, getattr(e, "line", test.line))
    test.seconds = time.time() - started
    if test.status == "failed":
        progress("TEST_FAIL %d" % test_id)
    elif test.status == "error":
        progress("TEST_EXCEPTION %d" % test_id)
    if test.message:
        progress("STACK_TRACE %d %s" % (test_id, test.message))
        for frame in test.stack:
            progress("STACK_TRACE %d %s" % (test_id, frame))
    progress("TEST_END %d %.3f" % (test_id, test.seconds))


def _stack(test, suite, unit, line):
    return ["%s %s at line %d  (%s)" % (test.name, suite, line, unit.name), RUNNER_FRAME]


def write_report(path, suite, tests):
    counts = {s: sum(1 for t in tests if t.status == s) for s in ("failed", "error", "skipped")}
    total = sum(t.seconds for t in tests)
    status = {"passed": "Success", "failed": "Failure", "error": "Error", "skipped": "Skipped"}
    lines = ['<?xml version="1.0" encoding="UTF-8"?>',
             '<testsuites name="ABLUnit" tests="%d" failures="%d" errors="%d">'
             % (len(tests), counts["failed"], counts["error"]),
             '  <testsuite name="%s" tests="%d" failures="%d" errors="%d" skipped="%d" time="%.3f" id="1">'
             % (_xml(suite), len(tests), counts["failed"], counts["error"], counts["skipped"], total)]
    for t in tests:
        head = '    <testcase name="%s" classname="%s" status="%s" time="%.3f"' % (
            _xml(t.name), _xml(suite), status[t.status], t.seconds)
        if t.status == "passed":
            lines.append(head + "/>")
            continue
        lines.append(head + ">")
        if t.status == "skipped":
            lines.append("      <skipped/>")
        else:
            element = "failure" if t.status == "failed" else "error"
            text = "\n".join(["%s: %s" % (t.error_type, t.message)] + t.stack)
            lines.append('      <%s message="%s" type="%s">%s</%s>' % (
                element, _xml(t.message), _xml(t.error_type), _xml(text), element))
        lines.append("    </testcase>")
    lines += ["  </testsuite>", "</testsuites>"]
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
