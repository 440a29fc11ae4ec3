"""The meta-schema every OpenEdge database has: the _File, _Field, _Index ... tables that code and
the Data Dictionary read, with their usual fields and indexes, in .df form."""

DF = """\
ADD TABLE "_File"
  HIDDEN

ADD FIELD "_File-Name" OF "_File" AS character
  ORDER 10

ADD FIELD "_File-Number" OF "_File" AS integer
  ORDER 20

ADD FIELD "_Db-recid" OF "_File" AS recid
  ORDER 30

ADD FIELD "_Owner" OF "_File" AS character
  ORDER 40

ADD FIELD "_Dump-name" OF "_File" AS character
  ORDER 50

ADD FIELD "_Desc" OF "_File" AS character
  ORDER 60

ADD FIELD "_File-Label" OF "_File" AS character
  ORDER 70

ADD FIELD "_Hidden" OF "_File" AS logical
  ORDER 80

ADD FIELD "_Tbl-Type" OF "_File" AS character
  ORDER 90

ADD FIELD "_Prime-Index" OF "_File" AS recid
  ORDER 100

ADD FIELD "_Frozen" OF "_File" AS logical
  ORDER 110

ADD FIELD "_numfld" OF "_File" AS integer
  ORDER 120

ADD FIELD "_numkey" OF "_File" AS integer
  ORDER 130

ADD FIELD "_For-Name" OF "_File" AS character
  ORDER 140

ADD FIELD "_Valexp" OF "_File" AS character
  ORDER 150

ADD FIELD "_Valmsg" OF "_File" AS character
  ORDER 160

ADD FIELD "_Can-Read" OF "_File" AS character
  ORDER 170

ADD FIELD "_Can-Write" OF "_File" AS character
  ORDER 180

ADD FIELD "_Can-Create" OF "_File" AS character
  ORDER 190

ADD FIELD "_Can-Delete" OF "_File" AS character
  ORDER 200

ADD FIELD "_Can-Dump" OF "_File" AS character
  ORDER 210

ADD FIELD "_Can-Load" OF "_File" AS character
  ORDER 220

ADD FIELD "_CRC" OF "_File" AS integer
  ORDER 230

ADD INDEX "_File-Name" ON "_File"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_Db-recid" ASCENDING
  INDEX-FIELD "_File-Name" ASCENDING
  INDEX-FIELD "_Owner" ASCENDING

ADD INDEX "_File-Number" ON "_File"
  INDEX-FIELD "_Db-recid" ASCENDING
  INDEX-FIELD "_File-Number" ASCENDING

ADD TABLE "_Field"
  HIDDEN

ADD FIELD "_Field-Name" OF "_Field" AS character
  ORDER 10

ADD FIELD "_File-recid" OF "_Field" AS recid
  ORDER 20

ADD FIELD "_Data-Type" OF "_Field" AS character
  ORDER 30

ADD FIELD "_Format" OF "_Field" AS character
  ORDER 40

ADD FIELD "_Label" OF "_Field" AS character
  ORDER 50

ADD FIELD "_Col-label" OF "_Field" AS character
  ORDER 60

ADD FIELD "_Initial" OF "_Field" AS character
  ORDER 70

ADD FIELD "_Order" OF "_Field" AS integer
  ORDER 80

ADD FIELD "_Extent" OF "_Field" AS integer
  ORDER 90

ADD FIELD "_Mandatory" OF "_Field" AS logical
  ORDER 100

ADD FIELD "_Decimals" OF "_Field" AS integer
  ORDER 110

ADD FIELD "_Desc" OF "_Field" AS character
  ORDER 120

ADD FIELD "_Help" OF "_Field" AS character
  ORDER 130

ADD FIELD "_Valexp" OF "_Field" AS character
  ORDER 140

ADD FIELD "_Valmsg" OF "_Field" AS character
  ORDER 150

ADD FIELD "_Field-rpos" OF "_Field" AS integer
  ORDER 160

ADD FIELD "_Width" OF "_Field" AS integer
  ORDER 170

ADD FIELD "_Fld-case" OF "_Field" AS logical
  ORDER 180

ADD FIELD "_View-As" OF "_Field" AS character
  ORDER 190

ADD INDEX "_Field-Name" ON "_Field"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_File-recid" ASCENDING
  INDEX-FIELD "_Field-Name" ASCENDING

ADD INDEX "_Field-Position" ON "_Field"
  INDEX-FIELD "_File-recid" ASCENDING
  INDEX-FIELD "_Field-rpos" ASCENDING

ADD TABLE "_Index"
  HIDDEN

ADD FIELD "_Index-Name" OF "_Index" AS character
  ORDER 10

ADD FIELD "_File-recid" OF "_Index" AS recid
  ORDER 20

ADD FIELD "_Unique" OF "_Index" AS logical
  ORDER 30

ADD FIELD "_Active" OF "_Index" AS logical
  ORDER 40

ADD FIELD "_Wordidx" OF "_Index" AS integer
  ORDER 50

ADD FIELD "_Num-comp" OF "_Index" AS integer
  ORDER 60

ADD FIELD "_Idx-num" OF "_Index" AS integer
  ORDER 70

ADD FIELD "_Desc" OF "_Index" AS character
  ORDER 80

ADD INDEX "_File/Index" ON "_Index"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_File-recid" ASCENDING
  INDEX-FIELD "_Index-Name" ASCENDING

ADD TABLE "_Index-Field"
  HIDDEN

ADD FIELD "_Index-recid" OF "_Index-Field" AS recid
  ORDER 10

ADD FIELD "_Field-recid" OF "_Index-Field" AS recid
  ORDER 20

ADD FIELD "_Index-Seq" OF "_Index-Field" AS integer
  ORDER 30

ADD FIELD "_Ascending" OF "_Index-Field" AS logical
  ORDER 40

ADD FIELD "_Abbreviate" OF "_Index-Field" AS logical
  ORDER 50

ADD FIELD "_Unsorted" OF "_Index-Field" AS logical
  ORDER 60

ADD INDEX "_Index/Number" ON "_Index-Field"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_Index-recid" ASCENDING
  INDEX-FIELD "_Index-Seq" ASCENDING

ADD TABLE "_File-Trig"
  HIDDEN

ADD FIELD "_File-Recid" OF "_File-Trig" AS recid
  ORDER 10

ADD FIELD "_Event" OF "_File-Trig" AS character
  ORDER 20

ADD FIELD "_Proc-Name" OF "_File-Trig" AS character
  ORDER 30

ADD FIELD "_Override" OF "_File-Trig" AS logical
  ORDER 40

ADD FIELD "_Trig-Crc" OF "_File-Trig" AS integer
  ORDER 50

ADD INDEX "_File/Event" ON "_File-Trig"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_File-Recid" ASCENDING
  INDEX-FIELD "_Event" ASCENDING

ADD TABLE "_Field-Trig"
  HIDDEN

ADD FIELD "_Field-Recid" OF "_Field-Trig" AS recid
  ORDER 10

ADD FIELD "_File-Recid" OF "_Field-Trig" AS recid
  ORDER 20

ADD FIELD "_Event" OF "_Field-Trig" AS character
  ORDER 30

ADD FIELD "_Proc-Name" OF "_Field-Trig" AS character
  ORDER 40

ADD FIELD "_Override" OF "_Field-Trig" AS logical
  ORDER 50

ADD FIELD "_Trig-Crc" OF "_Field-Trig" AS integer
  ORDER 60

ADD INDEX "_Field/Event" ON "_Field-Trig"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_File-Recid" ASCENDING
  INDEX-FIELD "_Field-Recid" ASCENDING
  INDEX-FIELD "_Event" ASCENDING

ADD TABLE "_Db"
  HIDDEN

ADD FIELD "_Db-name" OF "_Db" AS character
  ORDER 10

ADD FIELD "_Db-type" OF "_Db" AS character
  ORDER 20

ADD FIELD "_Db-local" OF "_Db" AS logical
  ORDER 30

ADD FIELD "_Db-addr" OF "_Db" AS character
  ORDER 40

ADD FIELD "_Db-comm" OF "_Db" AS character
  ORDER 50

ADD FIELD "_Db-xl-name" OF "_Db" AS character
  ORDER 60

ADD FIELD "_Db-coll-name" OF "_Db" AS character
  ORDER 70

ADD INDEX "_Db" ON "_Db"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_Db-name" ASCENDING

ADD TABLE "_Sequence"
  HIDDEN

ADD FIELD "_Seq-Name" OF "_Sequence" AS character
  ORDER 10

ADD FIELD "_Seq-Num" OF "_Sequence" AS integer
  ORDER 20

ADD FIELD "_Db-recid" OF "_Sequence" AS recid
  ORDER 30

ADD FIELD "_Seq-Init" OF "_Sequence" AS int64
  ORDER 40

ADD FIELD "_Seq-Incr" OF "_Sequence" AS int64
  ORDER 50

ADD FIELD "_Seq-Min" OF "_Sequence" AS int64
  ORDER 60

ADD FIELD "_Seq-Max" OF "_Sequence" AS int64
  ORDER 70

ADD FIELD "_Cycle-Ok" OF "_Sequence" AS logical
  ORDER 80

ADD INDEX "_Seq-Name" ON "_Sequence"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_Db-recid" ASCENDING
  INDEX-FIELD "_Seq-Name" ASCENDING

ADD INDEX "_Seq-Num" ON "_Sequence"
  UNIQUE
  INDEX-FIELD "_Db-recid" ASCENDING
  INDEX-FIELD "_Seq-Num" ASCENDING

ADD TABLE "_User"
  HIDDEN

ADD FIELD "_Userid" OF "_User" AS character
  ORDER 10

ADD FIELD "_Password" OF "_User" AS character
  ORDER 20

ADD FIELD "_User-Name" OF "_User" AS character
  ORDER 30

ADD FIELD "_Domain-Name" OF "_User" AS character
  ORDER 40

ADD FIELD "_Disabled" OF "_User" AS logical
  ORDER 50

ADD INDEX "_Userid" ON "_User"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_Userid" ASCENDING
  INDEX-FIELD "_Domain-Name" ASCENDING

ADD TABLE "_Area"
  HIDDEN

ADD FIELD "_Area-number" OF "_Area" AS integer
  ORDER 10

ADD FIELD "_Area-name" OF "_Area" AS character
  ORDER 20

ADD FIELD "_Area-type" OF "_Area" AS integer
  ORDER 30

ADD FIELD "_Area-blocksize" OF "_Area" AS integer
  ORDER 40

ADD INDEX "_Area-Number" ON "_Area"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_Area-number" ASCENDING

ADD TABLE "_StorageObject"
  HIDDEN

ADD FIELD "_Db-recid" OF "_StorageObject" AS recid
  ORDER 10

ADD FIELD "_Object-type" OF "_StorageObject" AS integer
  ORDER 20

ADD FIELD "_Object-number" OF "_StorageObject" AS integer
  ORDER 30

ADD FIELD "_Area-number" OF "_StorageObject" AS integer
  ORDER 40

ADD INDEX "_Object-Id" ON "_StorageObject"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_Db-recid" ASCENDING
  INDEX-FIELD "_Object-type" ASCENDING
  INDEX-FIELD "_Object-number" ASCENDING

ADD TABLE "_Connect"
  HIDDEN

ADD FIELD "_Connect-Id" OF "_Connect" AS integer
  ORDER 10

ADD FIELD "_Connect-Usr" OF "_Connect" AS integer
  ORDER 20

ADD FIELD "_Connect-Name" OF "_Connect" AS character
  ORDER 30

ADD FIELD "_Connect-Type" OF "_Connect" AS character
  ORDER 40

ADD FIELD "_Connect-Pid" OF "_Connect" AS integer
  ORDER 50

ADD FIELD "_Connect-Device" OF "_Connect" AS character
  ORDER 60

ADD FIELD "_Connect-Time" OF "_Connect" AS character
  ORDER 70

ADD INDEX "_Connect-Id" ON "_Connect"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_Connect-Id" ASCENDING

ADD TABLE "_MyConnection"
  HIDDEN

ADD FIELD "_MyConn-Id" OF "_MyConnection" AS integer
  ORDER 10

ADD FIELD "_MyConn-UserId" OF "_MyConnection" AS integer
  ORDER 20

ADD FIELD "_MyConn-Pid" OF "_MyConnection" AS integer
  ORDER 30

ADD INDEX "_MyConnection-Id" ON "_MyConnection"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_MyConn-Id" ASCENDING

ADD TABLE "_Lock"
  HIDDEN

ADD FIELD "_Lock-Id" OF "_Lock" AS integer
  ORDER 10

ADD FIELD "_Lock-Usr" OF "_Lock" AS integer
  ORDER 20

ADD FIELD "_Lock-Name" OF "_Lock" AS character
  ORDER 30

ADD FIELD "_Lock-Table" OF "_Lock" AS integer
  ORDER 40

ADD FIELD "_Lock-RecId" OF "_Lock" AS int64
  ORDER 50

ADD FIELD "_Lock-Type" OF "_Lock" AS character
  ORDER 60

ADD FIELD "_Lock-Flags" OF "_Lock" AS character
  ORDER 70

ADD INDEX "_Lock-Idx" ON "_Lock"
  UNIQUE
  PRIMARY
  INDEX-FIELD "_Lock-Id" ASCENDING
"""

_TABLES = None


def tables():
    """The meta-schema tables (parsed once; callers do not change them)."""
    global _TABLES
    if _TABLES is None:
        from .database import parse_df
        _TABLES = parse_df(DF)[0]
        for t in _TABLES:
            t.hidden = True
    return _TABLES
