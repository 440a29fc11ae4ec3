"""The ABL worker programs, read as a compiler reads them: they compile, and their definitions
come before the main block's code."""

import os
import re

import kit
from compiling import CompileCase
from oestandin import compiler

ABL = os.path.join(kit.REPO, "internal", "worker", "abl")


class WorkerProgramsTest(CompileCase):
    def test_the_programs_compile(self):
        self.session.set_propath(ABL)
        for name in ("vexo_worker.p", "vexo_run.p", "vexo_tests.p"):
            with self.subTest(program=name):
                unit = compiler.compile_unit(self.session, name, act=False)
                self.assertEqual(unit.messages, [])

    def test_definitions_precede_the_main_block_and_its_finally(self):
        with open(os.path.join(ABL, "vexo_worker.p"), encoding="utf-8") as f:
            lines = f.read().split("\n")
        finally_at = next(n for n, line in enumerate(lines) if line.startswith("FINALLY:"))
        main_at = next(n for n, line in enumerate(lines) if line.startswith("CREATE SOCKET"))
        for pattern in (r"^DEFINE TEMP-TABLE ttHandle\b", r"^FUNCTION fieldOf .*", r"FORWARD\.\s*$"):
            at = next(n for n, line in enumerate(lines) if re.search(pattern, line))
            self.assertLess(at, main_at, pattern)
            self.assertLess(at, finally_at, pattern)
