"""Compiling sources in the test process: a session on a stand-in installation with the shop
schema connected, and the entries and block rows of what it compiles."""

import os
import re
import shutil
import tempfile
import unittest
import xml.etree.ElementTree as ET

import kit
from oestandin import cmdline, compiler
from oestandin.session import Session

FIXTURES = os.path.join(kit.HERE, "fixtures")
NS = "{uri:schemas-progress-com:XREFD:0005}"


class Faults(dict):
    def delay(self, *_):
        pass


class CompileCase(unittest.TestCase):
    """Each test compiles sources written into its own folder, with the database "shop"."""

    @classmethod
    def setUpClass(cls):
        cls.base = tempfile.mkdtemp(prefix="standin-compile-")
        cls.dlc = kit.make_install.make(os.path.join(cls.base, "dlc"), "12.8.3", "UTF-8")
        db = os.path.join(cls.base, "shop")
        os.makedirs(db)
        shutil.copyfile(os.path.join(FIXTURES, "shop.df"), os.path.join(db, "schema.df"))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.base, True)

    def setUp(self):
        self.src = tempfile.mkdtemp(prefix="src-", dir=self.base)
        self.session = Session(self.dlc, cmdline.parse(["-b"], self.dlc), Faults())
        self.session.set_propath(self.src)
        db, messages = self.session.databases.connect("-db %s -ld shop -1" % os.path.join(self.base, "shop"))
        self.assertIsNotNone(db, messages)

    def unit(self, source, name="t.p", files=None):
        for rel, text in (files or {}).items():
            kit.write(os.path.join(self.src, rel), text)
        kit.write(os.path.join(self.src, name), source)
        return compiler.compile_unit(self.session, name, act=False)

    def entries(self, source, name="t.p", files=None, kinds=None, strings=True):
        """(type, object, line, context, detail) of each entry after COMPILE/CPINTERNAL/CPSTREAM."""
        unit = self.unit(source, name, files)
        self.assertFalse(unit.error, unit.messages)
        root = ET.fromstring(compiler._output(self.session, unit, "xref").decode("utf-8"))
        out = []
        for ref in root.iter(NS + "Reference"):
            kind = ref.get("Reference-type")
            if kind in ("COMPILE", "CPINTERNAL", "CPSTREAM") or (kinds and kind not in kinds) or \
                    (not strings and kind == "STRING"):
                continue
            out.append((kind, ref.get("Object-identifier"), int(ref.find(NS + "Line-num").text),
                        ref.find(NS + "Object-context").text or "", ref.find(NS + "Detail").text or ""))
        return out

    def xml(self, source, name="t.p", files=None):
        unit = self.unit(source, name, files)
        return ET.fromstring(compiler._output(self.session, unit, "xref").decode("utf-8"))

    def listing(self, source, name="t.p", files=None):
        unit = self.unit(source, name, files)
        self.assertFalse(unit.error, unit.messages)
        return compiler._output(self.session, unit, "listing").decode("utf-8")

    def blocks(self, source, name="t.p", files=None):
        """The block table: (line, type, tran, label, buffers)."""
        lines = self.listing(source, name, files).split("\n")
        start = next(i for i, line in enumerate(lines) if line.lstrip().startswith("File Name"))
        rows = []
        current = None
        for line in lines[start + 2:]:
            if not line.strip():
                current = None
                continue
            if line.startswith("    Buffers:") or (line.startswith("             ") and current == "b"):
                rows[-1][4].append(line.split(":", 1)[1].strip() if "Buffers:" in line else line.strip())
                current = "b"
                continue
            if line.startswith("    Frames:") or line.startswith("             "):
                current = "f"
                continue
            m = re.match(r"^(.{20}) +(\d+) (\S+) +(Yes|No) +(.*?)\s*$", line)
            if m:
                rows.append([int(m.group(2)), m.group(3), m.group(4) == "Yes", m.group(5), []])
        return [tuple(r[:4]) + (tuple(r[4]),) for r in rows]
