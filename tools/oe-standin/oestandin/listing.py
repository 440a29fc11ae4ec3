"""Compile listings in OpenEdge's layout: pages with headers, the include, line and block columns,
long lines continued under the same line number, and the block table with Buffers: and Frames:."""

import time

PAGE_LINES = 55


def short_name(name):
    return name if len(name) <= 20 else "..." + name[-17:]


class Pages:
    def __init__(self, name, stamp):
        self.name = short_name(name)
        self.stamp = stamp
        self.lines = []
        self.page = 0
        self.used = PAGE_LINES

    def header(self, columns):
        self.page += 1
        head = "%-38s%s   PROGRESS(R) Page %d   " % (self.name, self.stamp, self.page)
        self.lines.append(("\f" if self.page > 1 else "") + head)
        self.lines.append("")
        self.used = 2
        if columns:
            self.lines += ["{} Line Blk", "-- ---- ---"]
            self.used += 2

    def add(self, text, columns=True):
        if self.used >= PAGE_LINES:
            self.header(columns)
        self.lines.append(text)
        self.used += 1


def render(name, rows, blocks, width=255, stamp=None):
    """rows: (include level, line, text, block depth); blocks: (file name, line, type, tran, label,
    buffers, frames), in the order of the block table."""
    stamp = stamp or time.strftime("%m/%d/%Y %H:%M:%S")
    pages = Pages(name, stamp)
    chunk = max(1, width - 12)
    for level, line, text, depth in rows:
        prefix = "%2s%5d %3s " % (str(level) if level else "", line, str(depth) if depth else "")
        pieces = [text[i:i + chunk] for i in range(0, len(text), chunk)] or [""]
        for piece in pieces:
            pages.add(prefix + piece)
    if blocks:
        pages.header(False)
        pages.add("     File Name       Line Blk. Type   Tran            Blk. Label            ", False)
        pages.add("-------------------- ---- ----------- ---- --------------------------------", False)
        for file_name, line, kind, tran, label, buffers, frames in blocks:
            pages.add("%-20s %4d %-11s %-4s %-32s " % (short_name(file_name), line, kind,
                                                       "Yes" if tran else "No", label[:32]), False)
            for title, items in (("Buffers:", buffers), ("Frames: ", frames)):
                for k, item in enumerate(items):
                    pages.add(("    %s %s" % (title, item)) if k == 0 else "             " + item, False)
            if buffers or frames:
                pages.add("", False)
    return "\n".join(pages.lines) + "\n"
