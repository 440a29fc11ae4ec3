"""vexo_worker.r: the persistent worker, serving requests over its loopback connection."""

import json
import os
import socket
import sys
import time

from . import compiler, frames, query
from .errors import AblError, QuitCondition, StopCondition, format_message
from .faults import hang_forever

PROTOCOL = 7
INTERRUPTED = "the request was interrupted (STOP or QUIT)"


def run(session):
    faults = session.faults
    try:
        port = int(session.cl.param)
    except ValueError:
        port = -1
    faults.delay("hello")
    if faults.get("neverConnect"):
        hang_forever()
    decoys = _decoys(faults, port)
    try:
        sock = socket.create_connection(("127.0.0.1", port), timeout=30)
    except (OSError, OverflowError):
        session.message("Connection failure for host 127.0.0.1 port %s transport TCP." % session.cl.param,
                        9407)
        return 1
    sock.settimeout(None)
    token = os.environ.get("VEXO_WORKER_TOKEN", "")
    if faults.get("wrongToken"):
        token = "WRONG" + token[5:] if len(token) > 5 else "WRONGTOKEN"
    hello = {"token": token, "protocol": faults.get("protocol", PROTOCOL), "proversion": session.release}
    faults.log({"kind": "hello", "hello": hello})
    frames.write_frame(sock, hello)
    served = 0
    while True:
        try:
            body = frames.read_frame(sock)
        except (frames.Closed, OSError, ValueError):
            break
        if faults.get("crashOnRequest") and served + 1 == int(faults.get("crashOnRequest")):
            session.crash(["handleRequest vexo_worker.r at line 1  (vexo_worker.p)"])
        answer = handle(session, body)
        try:
            frames.write_frame(sock, answer, faults.get("frameLimit"))
        except OSError:
            break
        served += 1
        if faults.get("exitAfterRequests") and served >= int(faults.get("exitAfterRequests")):
            return 0
    if faults.get("ignoreClose"):
        hang_forever()
    for d in decoys:
        d.close()
    faults.log({"kind": "closed"})
    return 0


def _decoys(faults, port):
    """Connections made before the real one, held open: "wrongToken" sends a hello whose token
    differs, "silent" sends nothing."""
    decoys = []
    for kind in faults.get("decoys") or []:
        try:
            d = socket.create_connection(("127.0.0.1", port), timeout=30)
        except (OSError, OverflowError):
            continue
        if kind == "wrongToken":
            frames.write_frame(d, {"token": "WRONG" + "X" * 21, "protocol": PROTOCOL, "proversion": ""})
        decoys.append(d)
    return decoys


def handle(session, body):
    """One request frame to one answer object (handleRequest)."""
    faults = session.faults
    answer = {}
    ok, fatal = False, ""
    op = ""
    try:
        try:
            request = json.loads(body.decode("utf-8"))
        except (UnicodeDecodeError, ValueError) as e:
            raise AblError(format_message("Error parsing JSON: %s." % e, 16069))
        if not isinstance(request, dict):
            raise AblError(format_message("Error parsing JSON: the request is not an object.", 16069))
        faults.log({"kind": "request", "request": request})
        op = str(request.get("op") or "")
        if "propath" in request:
            session.set_request_propath(str(request.get("propath") or ""))
        faults.delay(op)
        if faults.on("crashOn", op):
            session.crash(["handleRequest vexo_worker.r at line 1  (vexo_worker.p)"])
        if faults.on("hangOn", op):
            hang_forever()
        if faults.on("stopOn", op):
            raise StopCondition("STOP statement")
        handler = OPS.get(op)
        if handler is None:
            fatal = "unknown request %s" % op
        else:
            handler(session, request, answer)
            ok = True
    except AblError as e:
        fatal = e.messages[0] if e.messages else str(e)
    except compiler.FatalRequest as e:
        fatal = str(e)
    except (StopCondition, QuitCondition):
        ok, fatal = False, INTERRUPTED
    if fatal:
        ok = False
    envelope = {"ok": ok, "fatal": fatal, "databases": session.databases.status()}
    envelope.update(answer)
    return envelope


def op_connect(session, request, answer):
    for entry in request.get("databases") or []:
        if isinstance(entry, dict):
            session.databases.connect_entry(entry)


def op_compile(session, request, answer):
    save_into = str(request.get("saveInto") or "")
    outputs = [str(o) for o in request.get("outputs") or []]
    leave = request.get("leaveOutputs") is True
    results = []
    for position, name in enumerate(request.get("files") or [], 1):
        if session.faults.names_file("crashOnCompile", str(name)):
            session.crash(["compileFile vexo_worker.r at line 1  (vexo_worker.p)"])
        try:
            results.append(compiler.compile_file(session, str(name), save_into, outputs,
                                                 position if leave else 0))
        except OSError as e:
            results.append({"error": True, "messages": [], "failure": "%s" % e})
    answer["results"] = results


def op_describe(session, request, answer):
    answer["classes"] = [describe(session, str(name)) for name in request.get("classes") or []]


def describe(session, name):
    folder = os.path.join(session.dlc, "standin", "classes")
    try:
        entries = os.listdir(folder)
    except OSError:
        entries = []
    for entry in sorted(entries):
        if entry.lower() == name.lower() + ".json":
            with open(os.path.join(folder, entry), "r", encoding="utf-8") as f:
                value = json.load(f)
            return value
    return {"name": name, "error": "class not found"}


def op_dump_schema(session, request, answer):
    dumps = []
    for name in request.get("databases") or []:
        name = str(name)
        entry = {"name": name, "df": "", "hiddenDf": "", "error": ""}
        db = session.databases.find(name)
        if db is None:
            entry["error"] = "database %s is not connected" % name
            dumps.append(entry)
            continue
        try:
            if db.settings.get("dumpStop") is not None:
                raise StopCondition(str(db.settings.get("dumpStop")))
            if db.settings.get("dumpError"):
                raise AblError(str(db.settings.get("dumpError")))
            if session.find_program("prodict/dump_df.p") is None:
                raise AblError(format_message('"prodict/dump_df.p" was not found.', 293))
            entry["df"] = _dump(session, db.df)
            entry["hiddenDf"] = _dump(session, db.hidden_df) if db.hidden_df.strip() else ""
        except AblError as e:
            entry["error"] = e.messages[0] if e.messages else str(e)
        except StopCondition as e:
            entry["error"] = ("STOP condition: " + e.message) if session.has_stop_objects() \
                else "STOP condition"
        dumps.append(entry)
    answer["dumps"] = dumps


def _dump(session, text):
    """prodict/dump_df.p into a scratch file in the session's temporary folder, read back."""
    from .database import dump_text
    scratch = os.path.join(session.temp_dir, "vexo-schema.df")
    with open(scratch, "w", encoding="utf-8", newline="\n") as f:
        f.write(dump_text(text))
    try:
        with open(scratch, "r", encoding="utf-8", newline="") as f:
            return f.read()
    finally:
        os.remove(scratch)


def op_query(session, request, answer):
    from .dbquery import run_query
    run_query(session, request, answer)


OPS = {"connect": op_connect, "compile": op_compile, "describe-class": op_describe,
       "dump-schema": op_dump_schema, "query": op_query}
