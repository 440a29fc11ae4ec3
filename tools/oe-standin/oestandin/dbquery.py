"""The "query" op: a read-only dynamic query with companion not-exists checks, paging and counting."""

import time

from . import query
from .errors import AblError, format_message


class _Timeout(Exception):
    pass


def _allowed(permission, user):
    """Whether a user passes an OpenEdge permission list such as "*", "!bob,*" or "alice,bob"."""
    for item in (p.strip() for p in permission.split(",")):
        if not item:
            continue
        negate = item.startswith("!")
        pattern = item[1:] if negate else item
        if query._matches(user.lower(), pattern.lower()):
            return not negate
    return False


def run_query(session, request, answer):
    answer.update({"indexes": [], "checkIndexes": [], "triggersDisabled": False, "rows": [], "count": 0,
                   "capped": False, "hasMore": False, "stopped": False, "truncated": [], "error": ""})
    name = str(request.get("database") or "")
    db = session.databases.find(name)
    if db is None:
        answer["error"] = "database %s is not connected" % name
        return
    try:
        _run(session, db, name, request, answer)
    except AblError as e:
        answer["error"] = e.messages[0] if e.messages else str(e)


def _run(session, db, name, request, answer):
    tables = [str(t) for t in request.get("tables") or []]
    disabled = False
    for t in tables:
        table = db.table(t.split(".")[-1])
        if table is None:
            raise AblError(format_message("Unable to find table %s in database %s." % (t, db.logical), 3319))
        if "FIND" in table.triggers:
            permission = "*" if table.can_dump is None else table.can_dump
            if not _allowed(permission, db.user):
                raise AblError("%s.%s has a FIND trigger, which reading it would run, and this user may not "
                               "disable it (no Can-Dump permission on the table: %s)"
                               % (db.logical, table.name, permission or "none"))
            disabled = True
    names = [name] + [a for a, target in session.databases.aliases.items() if target == db.logical.lower()]
    main = query.Prepared(db, str(request.get("prepare") or ""), session.cl.date_format, names)
    answer["triggersDisabled"] = disabled
    answer["indexes"] = list(main.indexes)
    checks = []
    for c in request.get("checks") or []:
        refs = [str(r) for r in (c.get("refs") or [])]
        text = str(c.get("prepare") or "")
        probe = query.Prepared(db, query.fill_placeholders(text, ["?"] * len(refs)), session.cl.date_format,
                               names)
        answer["checkIndexes"].append(probe.indexes[0] if probe.indexes else "")
        checks.append((text, [_locate(main, r) for r in refs]))
    fields = [_locate(main, str(f)) for f in request.get("fields") or []]
    masked = {m.strip().lower() for m in str(request.get("masked") or "").split(",") if m.strip()}
    offset = max(0, int(request.get("offset") or 0))
    limit = max(0, int(request.get("limit") or 0))
    counting = bool(request.get("count"))
    max_count = int(request.get("maxCount") or 0)
    max_chars = int(request.get("maxChars") or 0)
    timeout = float(request.get("timeout") or 0)
    deadline = time.monotonic() + timeout if timeout > 0 else None
    row_delay = float((session.faults.get("delays") or {}).get("query-row", 0))

    def should_stop():
        if row_delay:
            time.sleep(row_delay)
        if deadline is not None and time.monotonic() > deadline:
            raise _Timeout()

    kept = 0
    truncated = []
    try:
        for values in main.rows(should_stop=should_stop):
            if not _passes(session, db, names, main, checks, values):
                continue
            if counting:
                kept += 1
                if max_count and kept >= max_count:
                    answer["capped"] = True
                    break
                continue
            if kept >= offset + limit:
                answer["hasMore"] = True
                break
            if kept >= offset:
                answer["rows"].append([_value(values, f, masked, max_chars, truncated) for f in fields])
            kept += 1
    except _Timeout:
        answer["stopped"] = True
    if counting:
        answer["count"] = kept
    answer["truncated"] = truncated


def _locate(prepared, qualified):
    """(buffer position, Field, "table.field") of a "table.field" name of the query's tables."""
    parts = qualified.split(".")
    field_name = parts[-1]
    table_name = parts[-2] if len(parts) > 1 else ""
    for k, ph in enumerate(prepared.query.phrases):
        if not table_name or ph.table.name.lower() == table_name.lower():
            f = ph.table.field(field_name)
            if f is not None:
                return k, f, "%s.%s" % (ph.table.name, f.name)
    raise AblError(format_message("Unknown Field or Variable name - %s." % qualified, 201))


def _passes(session, db, names, main, checks, values):
    for text, refs in checks:
        literals = []
        for k, f, _ in refs:
            row = values[k]
            literals.append(query.abl_literal(None if row is None else row.get(f.name.lower()),
                                              f.data_type))
        filled = query.fill_placeholders(text, literals)
        companion = query.Prepared(db, filled, session.cl.date_format, names)
        for _ in companion.rows():
            return False
    return True


def _value(values, located, masked, max_chars, truncated):
    k, f, qualified = located
    if qualified.lower() in masked:
        return "***"
    row = values[k]
    value = None if row is None else row.get(f.name.lower())
    if f.data_type in ("blob", "clob", "raw"):
        return "(%s, not read)" % f.data_type
    if value is None:
        return None
    if isinstance(value, list):
        return [_one(v, f, qualified, max_chars, truncated) for v in value]
    return _one(value, f, qualified, max_chars, truncated)


def _one(value, f, qualified, max_chars, truncated):
    if value is None:
        return None
    if f.data_type in ("character", "longchar") and isinstance(value, str) and max_chars and \
            len(value) > max_chars:
        if qualified not in truncated:
            truncated.append(qualified)
        return value[:max_chars]
    return query.json_value(value, f.data_type)
