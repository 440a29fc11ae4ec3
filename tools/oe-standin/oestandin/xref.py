"""XREF-XML output in OpenEdge's layout."""

import base64
import hashlib

NS = "uri:schemas-progress-com:XREFD:0005"


# Control characters a string literal may hold: tab and line ends are written as character
# references (kept whole through attribute values), the others have no form in XML 1.0 and are
# left out, so the document stays well-formed. Max-length still counts them.
_CONTROLS = {c: "" for c in range(32)}
_CONTROLS.update({9: "&#9;", 10: "&#10;", 13: "&#13;", 0xFFFE: "", 0xFFFF: ""})


def _esc(text):
    return (str(text).replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")
            .replace('"', "&quot;").translate(_CONTROLS))


def _guid(path):
    return base64.b64encode(hashlib.md5(path.encode("utf-8", "surrogateescape")).digest()) \
        .decode("ascii").rstrip("=")


def _el(out, indent, name, value):
    pad = "  " * indent
    if value == "" or value is None:
        out.append("%s<%s/>" % (pad, name))
    else:
        out.append("%s<%s>%s</%s>" % (pad, name, _esc(value), name))


def _bool(v):
    return "true" if v else "false"


def render(files, refs, compile_name, cpinternal, cpstream):
    """files: list of (num, name as the compiler found it, path); refs: analysis.Ref list."""
    guid = _guid(files[0][2]) if files else ""
    out = ['<?xml version="1.0"?>',
           '<Cross-reference xmlns="%s" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance">' % NS]
    seq = [0]
    lead = [("COMPILE", compile_name, ""), ("CPINTERNAL", cpinternal, ""), ("CPSTREAM", cpstream, "")]
    for num, name, _ in files:
        out.append('  <Source xmlns="%s" File-name="%s">' % (NS, _esc(name)))
        _el(out, 2, "Source-guid", guid)
        _el(out, 2, "File-num", num)
        if num == 1:
            for kind, obj, ctx in lead:
                _reference(out, guid, seq, kind, obj, 1, 1, ctx)
        for r in refs:
            if r.file_num == num:
                _reference(out, guid, seq, r.kind, r.obj, r.file_num, r.line, r.context, r)
        out.append("  </Source>")
    out.append("</Cross-reference>")
    return "\n".join(out) + "\n"


def _reference(out, guid, seq, kind, obj, file_num, line, context, r=None):
    seq[0] += 1
    n = seq[0]
    out.append('    <Reference Reference-type="%s" Object-identifier="%s">' % (_esc(kind), _esc(obj)))
    _el(out, 3, "Source-guid", guid)
    _el(out, 3, "File-num", file_num)
    _el(out, 3, "Ref-seq", n)
    _el(out, 3, "Line-num", line)
    _el(out, 3, "Object-context", context)
    _el(out, 3, "Access-mode", r.access if r else "")
    _el(out, 3, "Data-member-ref", r.data_member if r else "")
    _el(out, 3, "Temp-ref", r.temp if r else "")
    _el(out, 3, "Detail", r.detail if r else "")
    _el(out, 3, "Is-static", _bool(r.static if r else False))
    _el(out, 3, "Is-abstract", _bool(r.abstract if r else False))
    if r is not None and r.string is not None:
        out.append("      <String-ref>")
        _el(out, 4, "Source-guid", guid)
        _el(out, 4, "Ref-seq", n)
        _el(out, 4, "Max-length", r.string[0])
        _el(out, 4, "Justification", r.string[1])
        _el(out, 4, "Translatable", _bool(r.string[2]))
        out.append("      </String-ref>")
    if r is not None and r.dataset is not None:
        buffers, links = r.dataset
        out.append("      <Dataset-ref>")
        _el(out, 4, "Source-guid", guid)
        _el(out, 4, "Dataset-guid", _guid("%s:%s" % (guid, r.obj)))
        _el(out, 4, "Ref-seq", n)
        _el(out, 4, "N-uri", "")
        _el(out, 4, "N-prefix", "")
        _el(out, 4, "Is-reference", "false")
        _el(out, 4, "Buffer-list", ",".join(buffers))
        _el(out, 4, "Data-links", links)
        out.append("      </Dataset-ref>")
    if r is not None and r.class_ref is not None:
        inherits, implements, final, serializable = r.class_ref
        out.append("      <Class-ref>")
        _el(out, 4, "Source-guid", guid)
        _el(out, 4, "Ref-seq", n)
        _el(out, 4, "Inherited-list", " ".join(inherits))
        _el(out, 4, "Implements-list", " ".join(implements))
        _el(out, 4, "Has-use-pool", "false")
        _el(out, 4, "Is-final", _bool(final))
        _el(out, 4, "Is-serializable", _bool(serializable))
        out.append("      </Class-ref>")
    if r is not None and r.interface_ref is not None:
        out.append("      <Interface-ref>")
        _el(out, 4, "Source-guid", guid)
        _el(out, 4, "Ref-seq", n)
        _el(out, 4, "Inherited-list", " ".join(r.interface_ref))
        out.append("      </Interface-ref>")
    for order, mode, name, ptype, dim in (r.params if r is not None else []):
        out.append('      <Parameter-ref Order="%d" Parameter-mode="%s" Parameter-name="%s" '
                   'Parameter-type="%s">' % (order, _esc(mode), _esc(name), _esc(ptype)))
        _el(out, 4, "Source-guid", guid)
        _el(out, 4, "Ref-seq", n)
        _el(out, 4, "Dimension", dim)
        _el(out, 4, "Is-append", "false")
        _el(out, 4, "Dataset-guid", "")
        out.append("      </Parameter-ref>")
    out.append("    </Reference>")
