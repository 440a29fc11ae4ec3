"""Definitions OpenEdge accepts compile, and the names they define can be used: VAR, TABLE-HANDLE
and DATASET-HANDLE parameters, FIELDS in DEFINE TEMP-TABLE; and code that reads the meta-schema
tables and fields of OpenEdge 12."""

import unittest

from compiling import CompileCase


class DefinitionTest(CompileCase):
    # (source, name, STRING entries): each compiles and its names are assigned to.
    CASES = [
        ('var integer i, j.\ni = 1.\nj = i.\n', "t.p", ["i", "j"]),
        ('var private character[2] c = ["a", "b"], d = substring("xy", 1, 1).\nd = c[1].\n', "t.p",
         ["c", "a", "b", "d", "xy"]),
        # A class's VAR member assigned in a method written before it.
        ('class C:\n  method public void M():\n    n = 1.\n  end method.\n'
         '  var private integer n.\nend class.\n',
         "C.cls", ["C", "M", "n", "C"]),
        # Generic types, nested ones too.
        ('using Progress.Collections.*.\nvar List<String> sl.\nvar HashMap<String, List<Integer>> hm.\n'
         'sl = new List<String>().\nhm = ?.\n', "t.p", ["sl", "hm"]),
        # Access modes, STATIC, CLASS before the type, initial values and arrays.
        ('class C:\n  var private class Memptr m.\n  var protected static int x = 1, y.\n'
         '  var public char[2] arr = ["a", "b"].\n  var int[] open.\n'
         '  method public void M():\n    m = ?.\n    x = y.\n    extent(open) = 2.\n  end method.\n'
         'end class.\n', "C.cls", ["C", "m", "x", "y", "arr", "a", "b", "open", "M", "C"]),
        # Not a VAR statement: an assignment to a variable named var.
        ('define variable var as integer no-undo.\nvar = 1.\n', "t.p", ["var"]),
        ('procedure p:\n  define input parameter table-handle h.\n'
         '  define output parameter dataset-handle for dh.\n  h = ?.\n  dh = ?.\nend procedure.\n', "t.p",
         ["h", "dh", "P"]),
        ('define temp-table tt fields f as character fields g as integer index ix f.\n'
         'create tt.\ntt.f = "a".\ntt.g = 1.\n', "t.p", ["tt", "f", "g", "a"]),
        # LIKE-SEQUENTIAL takes the table's fields as LIKE does.
        ('define temp-table tt no-undo like-sequential customer field extra as integer.\n'
         'create tt.\ntt.custnum = 1.\ntt.extra = 2.\n', "t.p", ["tt", "extra"]),
        # The literals of a dataset's definition.
        ('define temp-table tt no-undo field f as integer index ix f.\n'
         'define dataset ds serialize-name "rows" for tt.\n', "t.p", ["tt", "f", "rows", "ds"]),
    ]

    def test_definitions_compile(self):
        for source, name, strings in self.CASES:
            with self.subTest(source=source):
                unit = self.unit(source, name)
                self.assertEqual(unit.messages, [])
                self.assertEqual([e[1] for e in self.entries(source, name, kinds={"STRING"})], strings)

    def test_names_left_undefined_are_still_errors(self):
        unit = self.unit('var integer i.\nk = 1.\n')
        self.assertEqual([(m[1], m[3]) for m in unit.messages], [(201, 2)])


class MetaSchemaTest(CompileCase):
    # Statements that read the meta-schema, each a unit of its own.
    CASES = [
        'find first _File no-lock.\nmessage _File._File-Attributes[1] _File._Db-lang _File._File-Label-SA.\n',
        'for each _Field where _Field._dtype = 1 no-lock:\n'
        '  message _Field._For-Type _Field._Label-SA _Field._Col-label-SA _Field._Format-SA.\nend.\n',
        'find first _Db no-lock.\nmessage _Db._Db-lang _Db._Db-guid _Db._Db-revision.\n',
        'for each _View no-lock, each _View-Ref where _View-Ref._View-Name = _View._View-Name no-lock:\n'
        '  message _View-Ref._Ref-Table _View._Base-Tables.\nend.\n',
        'for each _View-Col no-lock: message _View-Col._Col-Name. end.\n',
        'for each _Constraint where _Constraint._Con-Type = "P" no-lock:\n'
        '  message _Constraint._Con-Name. end.\n',
        'find first _Database-Feature where _Database-Feature._DBFeature_Name = "x" no-lock no-error.\n'
        'message _Database-Feature._DBFeature_Enabled _Database-Feature._DBFeature_Active.\n',
        'for each _Area no-lock, each _AreaExtent where\n'
        '  _AreaExtent._Area-number = _Area._Area-number no-lock: message _AreaExtent._Extent-path. end.\n',
        'for each _Tenant no-lock: message _Tenant._Tenant-Name _Tenant._TenantId. end.\n',
        'for each _Partition-Policy no-lock, each _Partition-Policy-Detail where\n'
        '  _Partition-Policy-Detail._Object-Number = _Partition-Policy._Object-Number no-lock: end.\n',
        'for each _sec-authentication-domain no-lock:\n'
        '  message _sec-authentication-domain._Domain-type. end.\n',
        'for each _sec-authentication-system no-lock: end.\nfor each _sec-role no-lock: end.\n'
        'for each _sec-granted-role where _sec-granted-role._Grantee = "x" no-lock: end.\n',
        'for each _Cdc-Table-Policy no-lock, each _Cdc-Field-Policy where\n'
        '  _Cdc-Field-Policy._Policy-Id = _Cdc-Table-Policy._Policy-Id no-lock: end.\n',
        'find first _StorageObject where _StorageObject._Object-type = 1 no-lock no-error.\n',
        'find first _Index no-lock. message _Index._Index-Attributes[1] _Index._idxowner.\n',
        # The fields OpenEdge 12.8 added to the schema tables.
        'find first _Sequence no-lock. message _Sequence._Seq-Owner.\n'
        'find first _Field no-lock. message _Field._Fld-Misc3.\n'
        'for each _sec-authentication-system no-lock: message _sec-authentication-system._PAM-Library-Checksum. end.\n',
        'for each _Constraint no-lock, each _Constraint-Keys where\n'
        '  _Constraint-Keys._Con-Recid = recid(_Constraint) no-lock: message _Constraint._Index-Parent-Recid. end.\n',
        'for each _Partition-Set no-lock, each _Partition-Set-Detail no-lock: end.\nfor each _storage no-lock: end.\n',
        'for each _aud-audit-data no-lock, each _aud-event where\n'
        '  _aud-event._Event-id = _aud-audit-data._Audit-event-id no-lock: end.\n',
        # Fields and tables real units read.
        'find first _sec-role no-lock. message _sec-role._role-type.\n'
        'find first _User no-lock. message _User._User_number _User._sql-only.\n'
        'find first _File no-lock. message _File._Cache.\nfor each _Block no-lock: message _Block._Block-Type. end.\n',
        # Virtual system tables.
        'for each _ActSummary no-lock: message _ActSummary._Summary-Commits _ActSummary._Summary-RecReads. end.\n'
        'for each _Servers where _Servers._Server-Type = "Login" no-lock: message _Servers._Server-PortNum. end.\n',
        'for each _ActBuffer no-lock, each _ActIOFile no-lock, each _ActLock no-lock:\n'
        '  message _ActBuffer._Buffer-LogicRds _ActIOFile._IOFile-FileName _ActLock._Lock-ExclReq. end.\n',
        'find first _DbStatus no-lock. find first _Startup no-lock.\n'
        'message _DbStatus._DbStatus-DbBlkSize _Startup._Startup-Buffs.\n'
        'for each _Filelist no-lock: message _Filelist._FileList-Name. end.\n'
        'for each _TableStat no-lock: message _TableStat._TableStat-Read. end.\n',
    ]

    def test_code_reading_the_meta_schema_compiles(self):
        for source in self.CASES:
            with self.subTest(source=source):
                self.assertEqual(self.unit(source).messages, [])

    def test_a_table_known_in_part_takes_other_names_for_its_fields(self):
        # A table whose fields the stand-in knows only in part, and temp-tables LIKE it: a name it
        # does not list is a field, entered as written.
        got = self.entries('define temp-table ttConn no-undo like _Connect.\n'
                           'define temp-table ttCopy no-undo like ttConn.\n'
                           'for each _Cdc-Table-Policy no-lock: message _Cdc-Table-Policy._Policy-Desc. end.\n'
                           'create ttCopy.\nttCopy._Connect-Misc = 1.\n', kinds={"ACCESS", "UPDATE"})
        self.assertEqual(got, [("ACCESS", "_Policy-Desc", 3, "shop._Cdc-Table-Policy", ""),
                               ("UPDATE", "_Connect-Misc", 5, "ttCopy", "")])

    def test_what_the_meta_schema_lacks_is_an_error(self):
        for source, number in (('message _File._No-Such-Field.\n', 201),
                               ('find first _No-Such-Table.\n', 725)):
            with self.subTest(source=source):
                self.assertEqual([m[1] for m in self.unit(source).messages], [number])


if __name__ == "__main__":
    unittest.main()
