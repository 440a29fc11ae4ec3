"""COMPILE, emulated: reads the source, applies the stand-in directives and writes the outputs."""

import base64
import os
import time

from . import analysis, listing, xref
from .errors import AblError, QuitCondition, StopCondition, format_message
from .faults import hang_forever, wait_for_file
from .source import ENCRYPTED, EncryptedSource, Reader

OUTPUT_FILES = {"xref": "vexo-output.xref.xml", "listing": "vexo-output.listing",
                "preprocess": "vexo-output.preprocessed"}
LEFT_SUFFIX = {"xref": ".xref.xml", "listing": ".listing", "preprocess": ".preprocessed"}
EXACT_SUFFIX = {"xref": ".standin-xref", "listing": ".standin-listing",
                "preprocess": ".standin-preprocess"}


class FatalRequest(Exception):
    """A directive asked that the whole request be answered with this fatal text."""


class Unit:
    """One compiled file: messages, outputs and what the analysis found."""

    def __init__(self, name):
        self.name = name
        self.path = None
        self.messages = []   # (type, number, file, line, column, text)
        self.expanded = None
        self.analysis = None
        self.failure = ""

    @property
    def error(self):
        return any(m[0] != 2 for m in self.messages)


def _number_and_text(args):
    parts = args.split(None, 1)
    if parts and parts[0].isdigit():
        return int(parts[0]), (parts[1] if len(parts) > 1 else "")
    return 0, args


def _message_text(kind, number, text):
    text = text.strip()
    if number and not text.rstrip().endswith("(%d)" % number):
        text = "%s (%d)" % (text, number)
    if kind == 1 and not text.startswith("**"):
        text = "** " + text
    return text


def compile_unit(session, name, act=True):
    """Reads and checks one compile unit. With act, directives that act (delay, crash, hang, stop,
    quit, fatal) take effect; without, only messages are gathered."""
    unit = Unit(name)
    unit.path = session.search(name)
    if unit.path is None:
        unit.messages.append((1, 293, name, 0, 0, format_message('"%s" was not found.' % name, 293)))
        return unit
    reader = Reader(session)
    try:
        unit.expanded = reader.read(name, unit.path)
    except EncryptedSource as e:
        unit.messages.append((1, ENCRYPTED, name, 0, 0, format_message(str(e), ENCRYPTED)))
        return unit
    except OSError as e:
        unit.messages.append((1, 293, name, 0, 0, format_message(
            'Could not open "%s": %s.' % (name, e.strerror), 293)))
        return unit
    unit.messages += unit.expanded.messages
    for d in unit.expanded.directives:
        file_name = unit.expanded.files[d.file_num - 1].name
        if d.kind in ("error", "warning"):
            number, text = _number_and_text(d.args)
            kind = 1 if d.kind == "error" else 2
            unit.messages.append((kind, number, file_name, d.line, d.column,
                                  _message_text(kind, number, text)))
        elif d.kind == "failure":
            unit.failure = d.args
        elif not act:
            continue
        elif d.kind == "delay":
            time.sleep(float(d.args or "1"))
        elif d.kind == "waitfor":
            wait_for_file(d.args)
        elif d.kind == "crash":
            session.crash(["%s at line %d  (%s)" % (file_name, d.line, file_name)])
        elif d.kind == "hang":
            hang_forever()
        elif d.kind == "stop":
            raise StopCondition(d.args or "STOP statement")
        elif d.kind == "quit":
            raise QuitCondition()
        elif d.kind == "fatal":
            raise FatalRequest(d.args)
    unit.analysis = analysis.Analysis(session, unit.expanded)
    unit.messages += unit.analysis.messages
    return unit


def left_output_name(position, word):
    """The name under which an output of the file at `position` (from 1) of a request is left."""
    return "vexo-output-%d%s" % (position, LEFT_SUFFIX[word])


def compile_file(session, name, save_into, outputs, position=0):
    """The result object of one file of a "compile" request. With a position (from 1), each output
    read as text is left in save_into as UTF-8 under a name of that file's own, given under the
    word followed by "File", instead of the text itself."""
    unit = compile_unit(session, name)
    result = {"error": unit.error,
              "messages": [{"type": t, "number": n, "file": f, "line": line, "column": c, "text": text}
                           for t, n, f, line, c, text in unit.messages]}
    if unit.failure:
        result["failure"] = unit.failure
    written = {}
    if unit.expanded is not None:
        for word in ("xref", "listing", "preprocess"):
            if word not in outputs:
                continue
            data = _output(session, unit, word)
            path = os.path.join(save_into, OUTPUT_FILES[word])
            with open(path, "wb") as f:
                f.write(data)
            written[word] = path
        if not unit.error and save_into:
            _save_rcode(unit, save_into)
    for word in ("xref", "listing", "preprocess"):
        if word not in written:
            continue
        with open(written[word], "rb") as f:
            data = f.read()
        try:
            text = data.decode(session.codec)
            if position and save_into:
                left = session.faults.get("leftOutputName")
                if not left:
                    left = left_output_name(position, word)
                    with open(os.path.join(save_into, left), "wb") as f:
                        f.write(text.encode("utf-8"))
                result[word + "File"] = left
            else:
                result[word] = text
        except UnicodeDecodeError as e:
            result[word + "Raw"] = {
                "bytes": base64.b64encode(data).decode("ascii"),
                "codePage": session.cpinternal,
                "error": format_message("Invalid character code found in data for code page %s at "
                                        "byte %d." % (session.cpinternal, e.start + 1), 12012)}
    return result


def _output(session, unit, word):
    exact = unit.path + EXACT_SUFFIX[word]
    if os.path.isfile(exact):
        with open(exact, "rb") as f:
            return f.read()
    ex, an = unit.expanded, unit.analysis
    if word == "preprocess":
        text = ex.preprocessed()
    elif word == "xref":
        files = [(s.num, s.name, s.path) for s in ex.files]
        text = xref.render(files, an.refs, unit.name, session.cpinternal.lower(), session.cpstream.lower())
    else:
        rows = [(level, line, text, an.depth_at(frag)) for level, line, text, _, frag in ex.listing]
        blocks = []
        names = {s.num: s.name for s in ex.files}
        for routine in an.routines + [an.main]:
            blocks.append((names.get(routine.file_num, unit.name), routine.line, routine.kind,
                           routine.tran, routine.label, routine.buffers, routine.frames))
            for b in routine.blocks:
                blocks.append((names.get(b.file_num, unit.name), b.line, b.kind, b.tran, b.label,
                               b.buffers, b.frames))
        text = listing.render(unit.name, rows, blocks)
    return text.encode(session.stream_codec, "surrogateescape")


def _save_rcode(unit, save_into):
    name = unit.name.replace("\\", "/")
    rel = os.path.basename(name) if os.path.isabs(name) else name
    rel = os.path.splitext(rel)[0] + ".r"
    target = os.path.join(save_into, rel)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    with open(target, "wb") as f:
        f.write(b"stand-in r-code of " + unit.name.encode("utf-8", "replace") + b"\n")


def raise_errors(unit):
    """Raises the compile errors of a unit the way RUN of a program that does not compile does."""
    errors = [m[5] for m in unit.messages if m[0] != 2]
    if errors:
        raise AblError(*errors)
