"""vexo_run.r: runs one procedure once, with an optional client log, and writes the answer file.

Running is emulated: the program's statements are walked once, in order (loop bodies run once), and
only these do something: MESSAGE, DISPLAY and PUT of string literals (written to the output), RUN of
a program or an internal procedure, FOR EACH (logged as a query when the QryInfo trace is on),
RETURN ERROR, UNDO, THROW NEW ...("text"), STOP and QUIT, and the run-time directives of README.md.
"""

import json
import os
import time

from . import compiler, query
from .errors import AblError, QuitCondition, StopCondition, format_message
from .faults import hang_forever, wait_for_file
from .source import statements, tokens

MAX_DEPTH = 50


class ClientLog:
    """The client log (-clientlog with -logentrytypes), in OpenEdge's line layout."""

    def __init__(self, path, types):
        self.path = path
        self.types = {t.split(":")[0].strip().lower() for t in types.split(",") if t.strip()}
        self.file = open(path, "w", encoding="utf-8")
        self.pid = os.getpid()
        self.write("--", "Logging level set to = 3", level=1)
        self.write("--", "Log entry types activated: %s" % types, level=1)

    def write(self, kind, message, level=3):
        now = time.time()
        stamp = time.strftime("%y/%m/%d@%H:%M:%S", time.localtime(now))
        ms = int((now % 1) * 1000)
        zone = time.strftime("%z", time.localtime(now)) or "+0000"
        self.file.write("[%s.%03d%s] P-%06d T-%06d %d 4GL %-15s%s\n"
                        % (stamp, ms, zone, self.pid, self.pid, level, kind, message))
        self.file.flush()

    def on(self, kind):
        return kind.lower() in self.types


class Program:
    """A compiled procedure: its main-block events and its internal procedures."""

    def __init__(self, unit):
        self.unit = unit
        self.name = unit.name
        self.main = []
        self.procedures = {}
        events = [(st.first.frag, 0, st) for st in statements(tokens(unit.expanded.fragments))]
        events += [(d.frag, 1, d) for d in unit.expanded.directives]
        events.sort(key=lambda e: (e[0], e[1]))
        target, depth, current = self.main, 0, None
        for _, kind, item in events:
            if kind == 0:
                words = item.words()
                if current is None and words[0] in ("PROCEDURE", "FUNCTION", "METHOD") and \
                        item.terminator == ":" and len(item.tokens) > 1:
                    current = routine_name(item).lower()
                    target, depth = [], 0
                    self.procedures[current] = target
                    continue
                if current is not None:
                    if item.terminator == ":" and not (len(words) == 1 and words[0] not in ("DO", "REPEAT")):
                        depth += 1
                    elif words[0] == "END":
                        if depth == 0:
                            current, target = None, self.main
                            continue
                        depth -= 1
            target.append((kind, item))


def routine_name(st):
    """The name of a PROCEDURE, FUNCTION or METHOD statement."""
    texts = [t.text for t in st.tokens]
    if st.words()[0] == "METHOD" and "(" in texts and texts.index("(") > 0:
        return texts[texts.index("(") - 1]
    return texts[1] if len(texts) > 1 else ""


class AssertFailed(AblError):
    """A failed assertion: always leaves the test, whatever the file's error handling."""

    def __init__(self, text, line):
        super().__init__(text)
        self.line = line


class Interpreter:
    def __init__(self, session, log):
        self.session = session
        self.log = log
        self.query_ids = 0

    def file_name(self, program, tok):
        return program.unit.expanded.files[tok.file_num - 1].name

    def run_program(self, name, caller, depth=0):
        if depth > MAX_DEPTH:
            raise AblError(format_message("Procedures nest too deeply.", 3202))
        unit = compiler.compile_unit(self.session, name, act=False)
        self.trace_call("Run %s" % name, caller)
        compiler.raise_errors(unit)
        program = Program(unit)
        self.execute(program, program.main, "Main Block", depth)
        self.trace("Return from Main Block [%s]" % name)

    def trace(self, message):
        if self.log and self.log.on("4GLTrace"):
            self.log.write("4GLTRACE", message)

    def trace_call(self, text, caller):
        routine, file_name, line = caller
        self.trace("%s [%s - %s @ %d]" % (text, routine, file_name, line))

    def execute(self, program, events, routine, depth):
        for kind, item in events:
            try:
                if kind == 1:
                    self.directive(program, item)
                else:
                    self.statement(program, item, routine, depth)
            except AblError as e:
                if program.unit.analysis.throws or isinstance(e, AssertFailed):
                    raise
                line = item.line if kind == 1 else item.first.line
                for m in e.messages:
                    self.session.write(m + "\n")
                    if self.log:
                        self.log.write("--", "(Procedure: '%s' Line:%d) %s" % (program.name, line, m), level=1)

    def directive(self, program, d):
        kind, args = d.kind, d.args
        if kind == "output":
            self.session.write(args + "\n")
        elif kind == "fail":
            raise AssertFailed(args or "Assertion failed", d.line)
        elif kind == "raise":
            number, text = compiler._number_and_text(args)
            error = AblError(format_message(text, number) if number else text)
            error.line = d.line
            raise error
        elif kind == "stop":
            raise StopCondition(args or "STOP statement")
        elif kind == "quit":
            raise QuitCondition()
        elif kind == "crash":
            self.session.crash(["%s at line %d  (%s)" % (program.name, d.line, program.name)])
        elif kind == "hang":
            hang_forever()
        elif kind == "delay":
            time.sleep(float(args or "1"))
        elif kind == "waitfor":
            wait_for_file(args)

    def statement(self, program, st, routine, depth):
        words = st.words()
        first = words[0]
        strings = [t.text for t in st.tokens if t.kind == "string"]
        if first in ("MESSAGE", "DISPLAY", "DISP", "PUT"):
            if strings:
                self.session.write(" ".join(strings) + "\n")
        elif first == "RUN" and len(st.tokens) > 1 and words[1] != "VALUE":
            target = _run_target(st.tokens)
            caller = (routine, program.name, st.first.line)
            body = program.procedures.get(target.lower())
            if body is not None and "." not in target:
                self.trace_call("Run %s" % target, caller)
                self.execute(program, body, target, depth + 1)
                self.trace("Return from %s [%s]" % (target, program.name))
            else:
                name = target
                if name.lower().endswith(".r"):
                    name = name[:-2] + ".p"
                found = self.session.find_program(name)
                if found is None:
                    raise AblError(format_message('"%s" was not found.' % target, 293))
                # R-code of the installation's libraries cannot be walked: it runs and returns.
                if not found.endswith(">>"):
                    self.run_program(name, caller, depth + 1)
        elif first == "FOR" and len(words) > 2:
            self.for_each(program, st, routine)
        elif first == "RETURN" and len(words) > 1 and words[1] == "ERROR":
            raise AblError(strings[0] if strings else "")
        elif "THROW" in words and "NEW" in words:
            raise AblError(strings[0] if strings else "")
        elif first == "STOP":
            raise StopCondition("STOP statement")
        elif first == "QUIT":
            raise QuitCondition()

    def for_each(self, program, st, routine):
        if not (self.log and self.log.on("QryInfo")):
            return
        texts = [t.text if t.kind != "string" else query.abl_literal(t.text, "character") for t in st.tokens]
        where = "%s line %d" % (self.file_name(program, st.first), st.first.line)
        if routine != "Main Block":
            where = "%s %s" % (routine, where)
        self.query_ids += 1
        qid = "0x%08x" % (0x1000 + self.query_ids)
        db = prepared = None
        for candidate in self.session.databases.connected.values():
            try:
                prepared = query.Prepared(candidate, " ".join(texts), self.session.cl.date_format,
                                          [candidate.logical])
                db = candidate
                break
            except AblError:
                continue
        w = self.log.write
        w("QRYINFO", "Query Plan: %s" % where)
        w("QRYINFO", "QueryId: %s" % qid)
        w("QRYINFO", "Type: FOR Statement")
        w("QRYINFO", "Client Sort: %s" % ("Y" if prepared and prepared.query.by else "N"))
        w("QRYINFO", "Scrolling: N")
        if prepared is None:
            return
        for k, ph in enumerate(prepared.query.phrases):
            w("QRYINFO", "Table: %s.%s" % (db.logical, ph.table.name))
            w("QRYINFO", "Indexes: %s" % prepared.indexes[k])
        rows = list(prepared.rows())
        w("QRYINFO", "Query Statistics: %s" % where)
        w("QRYINFO", "QueryId: %s" % qid)
        w("QRYINFO", "Duration: 0.000 secs")
        w("QRYINFO", "DB Blocks accessed:")
        w("QRYINFO", "  %s : %d" % (db.logical, len(rows) + 1))
        w("QRYINFO", "DB Reads:")
        got = []
        for k, ph in enumerate(prepared.query.phrases):
            seen = {id(r[k]) for r in rows if r[k] is not None}
            got.append(len(seen))
            read = len(db.rows(ph.table)) if prepared.indexes[k].startswith("WHOLE-INDEX") else len(seen)
            w("QRYINFO", "  Table: %s.%s : %d" % (db.logical, ph.table.name, read))
            w("QRYINFO", "  Index: %s.%s : %d" % (ph.table.name, prepared.indexes[k].split(",")[-1], read))
        for k, ph in enumerate(prepared.query.phrases):
            w("QRYINFO", "%s.%s Table:" % (db.logical, ph.table.name))
            w("QRYINFO", "  4GL Records: %d" % got[k])
            w("QRYINFO", "  Records from server: %d" % got[k])
            w("QRYINFO", "  Useful: %d" % got[k])
            w("QRYINFO", "  Failed: 0")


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
    log = None
    if request.get("trace"):
        log = ClientLog(os.path.join(str(request.get("output") or "."), "trace.log"), str(request["trace"]))
    outcome, errors = "quit", []
    interpreter = Interpreter(session, log)
    program = str(request.get("program") or "")
    lib_caller = ("Main Block", "%s<<vexo_run.r>>" % (session.library.path if session.library else "vexo.pl"),
                  57)
    try:
        if session.search(program) is None:
            raise AblError(format_message('"%s" was not found.' % program, 293))
        interpreter.run_program(program, lib_caller)
        outcome = "completed"
    except AblError as e:
        outcome, errors = "error", list(e.messages)
    except StopCondition as e:
        outcome = "stop"
        errors = ["%s: %s" % (e.class_name, e.message) if session.has_stop_objects() else e.message]
    except QuitCondition:
        outcome = "quit"
    if log:
        log.file.close()
    if not session.faults.get("noAnswerFile"):
        with open(path + ".out", "w", encoding="utf-8") as f:
            json.dump({"outcome": outcome, "errors": errors, "databases": session.databases.status()}, f)
    return 0


def _run_target(toks):
    """The program a RUN names, written without blanks (a/b/c.p) or as a string."""
    if toks[1].kind == "string":
        return toks[1].text
    text = toks[1].text
    for prev, tok in zip(toks[1:], toks[2:]):
        if tok.line != prev.line or tok.col != prev.col + len(prev.text) or tok.text in ("(", ",") or \
                tok.kind in ("string", "end"):
            break
        text += tok.text
    return text
