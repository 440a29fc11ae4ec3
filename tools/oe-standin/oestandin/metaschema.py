"""The meta-schema every OpenEdge 12 database has: the _File, _Field, _Index ... tables that code and
the Data Dictionary read, with their fields and main indexes.

Each table below is a block: "table <name>", then one line per field ("<name> <type>", "[n]" after
the type for an extent) and per index ("index <name> [unique] [primary]: <fields>"). The fields are
OpenEdge 12's as known to the stand-in; they were not read from a real database (see README.md)."""

from .database import Field, Index, Table

META = """
table _File
  _File-Name character
  _File-Number integer
  _Db-recid recid
  _Owner character
  _Dump-name character
  _Desc character
  _File-Label character
  _File-Label-SA character
  _Hidden logical
  _Tbl-Type character
  _Prime-Index recid
  _Frozen logical
  _numfld integer
  _numkey integer
  _numkfld integer
  _numkcomp integer
  _For-Name character
  _For-Owner character
  _For-Type character
  _For-Size integer
  _For-Cnt1 integer
  _For-Cnt2 integer
  _For-Flag integer
  _For-Format character
  _For-Id integer
  _For-Info character
  _For-Number integer
  _Valexp character
  _Valmsg character
  _Valmsg-SA character
  _Can-Read character
  _Can-Write character
  _Can-Create character
  _Can-Delete character
  _Can-Dump character
  _Can-Load character
  _CRC integer
  _Last-Change integer
  _Last-Modified datetime-tz
  _Mod-sequence int64
  _Template integer
  _dft-pk logical
  _File-Attributes logical[64]
  _ianum integer
  _Category character
  _Creator character
  _Db-lang integer
  _Version integer
  _User-Misc character
  _Has-Ccnstrs character
  _Has-Fcnstrs character
  _Has-Pcnstrs character
  _Has-Ucnstrs character
  _Fil-misc1 integer[8]
  _Fil-misc2 character[8]
  _Fil-res1 integer[8]
  _Fil-res2 character[8]
  index _File-Name unique primary: _Db-recid _File-Name _Owner
  index _File-Number: _Db-recid _File-Number

table _Field
  _Field-Name character
  _File-recid recid
  _Data-Type character
  _dtype integer
  _Format character
  _Format-SA character
  _Label character
  _Label-SA character
  _Col-label character
  _Col-label-SA character
  _Initial character
  _Initial-SA character
  _Order integer
  _Extent integer
  _Mandatory logical
  _Decimals integer
  _Desc character
  _Help character
  _Help-SA character
  _Valexp character
  _Valmsg character
  _Valmsg-SA character
  _Field-rpos integer
  _Field-Physpos integer
  _Width integer
  _Fld-case logical
  _View-As character
  _Can-Read character
  _Can-Write character
  _sys-field logical
  _Fld-stdtype integer
  _Fld-stlen integer
  _Fld-stoff integer
  _For-Allocated integer
  _For-Id integer
  _For-Itype integer
  _For-Maxsize integer
  _For-Name character
  _For-Primary logical
  _For-Retrieve logical
  _For-Scale integer
  _For-Separator character
  _For-Spacing integer
  _For-Type character
  _For-Xpos integer
  _Charset character
  _Collation character
  _Attributes1 integer
  _Clob-CodePage character
  _Clob-Collation character
  _Clob-Type integer
  _Lob-Size character
  _Lob-Bytes integer
  _Lob-Area integer
  _Mod-sequence int64
  _Fld-misc1 integer[8]
  _Fld-misc2 character[8]
  _Fld-res1 integer[8]
  _Fld-res2 character[8]
  index _Field-Name unique primary: _File-recid _Field-Name
  index _Field-Position: _File-recid _Field-rpos

table _Index
  _Index-Name character
  _File-recid recid
  _Unique logical
  _Active logical
  _Wordidx integer
  _Num-comp integer
  _Idx-num integer
  _Desc character
  _For-Name character
  _For-Type character
  _ianum integer
  _idxowner character
  _Index-Attributes logical[64]
  _Mod-sequence int64
  _I-misc1 integer[8]
  _I-misc2 character[8]
  _I-res1 integer[8]
  _I-res2 character[8]
  index _File/Index unique primary: _File-recid _Index-Name

table _Index-Field
  _Index-recid recid
  _Field-recid recid
  _Index-Seq integer
  _Ascending logical
  _Abbreviate logical
  _Unsorted logical
  _If-misc1 integer[8]
  _If-misc2 character[8]
  _If-res1 integer[8]
  _If-res2 character[8]
  index _Index/Number unique primary: _Index-recid _Index-Seq
  index _Field: _Field-recid

table _File-Trig
  _File-Recid recid
  _Event character
  _Proc-Name character
  _Override logical
  _Trig-Crc integer
  _Mod-sequence int64
  index _File/Event unique primary: _File-Recid _Event

table _Field-Trig
  _Field-Recid recid
  _File-Recid recid
  _Event character
  _Proc-Name character
  _Override logical
  _Trig-Crc integer
  _Mod-sequence int64
  index _Field/Event unique primary: _File-Recid _Field-Recid _Event

table _Db
  _Db-name character
  _Db-type character
  _Db-local logical
  _Db-addr character
  _Db-comm character
  _Db-slave logical
  _Db-xl-name character
  _Db-coll-name character
  _Db-collate raw[5]
  _Db-xlate raw[2]
  _Db-lang integer
  _Db-revision integer
  _Db-guid character
  _Db-misc1 integer[8]
  _Db-misc2 character[8]
  _Db-res1 integer[8]
  _Db-res2 character[8]
  index _Db unique primary: _Db-name

table _Db-option
  _Db-recid recid
  _Db-option-code character
  _Db-option-type integer
  _Db-option-value character
  _Db-option-description character
  index _Db-option-idx unique primary: _Db-recid _Db-option-type _Db-option-code

table _Db-detail
  _Db-guid character
  _Db-description character
  _Db-custom-detail character
  _Db-mac-key raw
  index _Db-guid unique primary: _Db-guid

table _Database-Feature
  _DBFeature-ID integer
  _DBFeature_Name character
  _DBFeature_Enabled character
  _DBFeature_Active character
  index _DBFeature-ID unique primary: _DBFeature-ID

table _Sequence
  _Seq-Name character
  _Seq-Num integer
  _Db-recid recid
  _Seq-Init int64
  _Seq-Incr int64
  _Seq-Min int64
  _Seq-Max int64
  _Cycle-Ok logical
  _Seq-Attributes logical[64]
  _Seq-Misc character[8]
  index _Seq-Name unique primary: _Db-recid _Seq-Name
  index _Seq-Num unique: _Db-recid _Seq-Num

table _User
  _Userid character
  _Password character
  _User-Name character
  _Domain-Name character
  _Disabled logical
  _User-Misc character
  _Given_name character
  _Middle_initial character
  _Surname character
  _Telephone character
  _Email character
  _Description character
  _Create_date datetime-tz
  _Account_expires datetime-tz
  _Last_login datetime-tz
  _Login_failures integer
  _Max_tries integer
  _Pwd_duration integer
  _Pwd_expires datetime-tz
  _Pwd_last_changed datetime-tz
  _sql-only-user logical
  _Tenantid integer
  _U-misc1 integer[8]
  _U-misc2 character[8]
  index _Userid unique primary: _Userid _Domain-Name

table _View
  _View-Name character
  _Auth-Id character
  _Base-Tables character
  _Where-Cls character
  _Group-By character
  _View-Def character
  _Desc character
  _Updatable logical
  _Can-Create character
  _Can-Read character
  _Can-Write character
  _Can-Delete character
  index _View-Name unique primary: _Auth-Id _View-Name

table _View-Col
  _View-Name character
  _Auth-Id character
  _Col-Name character
  _Base-Col character
  _Vcol-Order integer
  _Can-Create character
  _Can-Write character
  index _View-Col unique primary: _Auth-Id _View-Name _Col-Name

table _View-Ref
  _View-Name character
  _Auth-Id character
  _Ref-Table character
  _Base-Col character
  _Col-Ref integer
  index _View-Ref primary: _Auth-Id _View-Name _Ref-Table

table _Constraint
  _Con-Name character
  _Con-Num integer
  _Con-Type character
  _Con-Status character
  _Con-Active logical
  _Con-Expr character
  _Con-Desc character
  _Db-Recid recid
  _File-Recid recid
  _Index-Recid recid
  _Field-Recid recid
  _Index-Parent recid
  _For-Name character
  _Con-Misc1 integer[8]
  _Con-Misc2 character[8]
  _Con-Res1 integer[8]
  _Con-Res2 character[8]
  index _Con-Name unique primary: _Db-Recid _Con-Name
  index _Con-File: _File-Recid _Con-Num

table _Area
  _Area-number integer
  _Area-name character
  _Area-type integer
  _Area-blocksize integer
  _Area-recbits integer
  _Area-clustersize integer
  _Area-attrib integer
  _Area-system integer
  _Area-extents integer
  _Area-version integer
  _Area-misc character[8]
  index _Area-Number unique primary: _Area-number
  index _Area-Name unique: _Area-name

table _AreaExtent
  _Area-number integer
  _Extent-number integer
  _Extent-type integer
  _Extent-size integer
  _Extent-attrib integer
  _Extent-system integer
  _Extent-path character
  index _AreaExtent-Area unique primary: _Area-number _Extent-number

table _StorageObject
  _Db-recid recid
  _Object-type integer
  _Object-number integer
  _Area-number integer
  _Object-root int64
  _Object-attrib integer
  _Object-system integer
  _Object-associate integer
  _Object-associate-type integer
  _Object-block int64
  _Object-state integer
  _Create-Limit integer
  _Toss-Limit integer
  _PartitionId integer
  index _Object-Id unique primary: _Db-recid _Object-type _Object-number _PartitionId

table _Tenant
  _Tenant-Name character
  _TenantId integer
  _Tenant-Type integer
  _Tenant-Description character
  _Tenant-ExtId character
  _Tenant-DataArea-Default character
  _Tenant-IndexArea-Default character
  _Tenant-LobArea-Default character
  _Tenant-Allocation-Default character
  _Tenant-Attributes logical[64]
  _Tenant-Misc character[16]
  index _Tenant-Name unique primary: _Tenant-Name
  index _Tenant-Id unique: _TenantId

table _Partition-Policy
  _Partition-Policy-Name character
  _Object-Number integer
  _Num-Columns integer
  _Column-Name character[16]
  _Has-Range logical
  _DataArea-default character
  _IndexArea-default character
  _LobArea-default character
  _Allocation-default character
  _Description character
  _Attributes logical[64]
  _Misc character[16]
  index _Partition-Policy-Name unique primary: _Partition-Policy-Name
  index _Partition-Policy-Obj unique: _Object-Number

table _Partition-Policy-Detail
  _Object-Number integer
  _Partition-Id integer
  _Partition-Name character
  _Partition-Column-Value character[16]
  _Partition-Internal-Value raw
  _Description character
  _ianum-Data integer
  _ianum-Index integer
  _ianum-Lob integer
  _Attributes logical[64]
  _Misc character[16]
  index _Partition-Policy-Detail-Id unique primary: _Object-Number _Partition-Id
  index _Partition-Name unique: _Partition-Name

table _sec-authentication-system
  _Domain-type character
  _Domain-type-description character
  _PAM-plug-in logical
  _PAM-library-path character
  _PAM-callback-procedure character
  _Custom-detail character
  index _Domain-type unique primary: _Domain-type

table _sec-authentication-domain
  _Domain-name character
  _Domain-id int64
  _Domain-type character
  _Domain-description character
  _Domain-access-code character
  _Domain-runtime-options character
  _Domain-enabled logical
  _Domain-custom-detail character
  _Tenant-name character
  _Auditing-context character
  index _Domain-name unique primary: _Domain-name

table _sec-role
  _Role-name character
  _Role-description character
  _Role-creator character
  _Custom-role-detail character
  index _Role-name unique primary: _Role-name

table _sec-granted-role
  _Granted-role-guid character
  _Role-name character
  _Grantee character
  _Grantor character
  _Grant-rights logical
  _Custom-grant-data character
  index _Granted-role-guid unique primary: _Granted-role-guid
  index _Grantee-role: _Grantee _Role-name

table _sec-granted-role-condition
  _Granted-role-guid character
  _Grant-condition character
  index _Granted-role-condition primary: _Granted-role-guid

table _Cdc-Table-Policy
  _Policy-Id character
  _Policy-Name character
  _Policy-Instance integer
  _Policy-State integer
  _Level integer
  _Source-File-Recid recid
  _Source-File-Name character
  _Partition-Id integer
  _Change-Table character
  _Change-Table-Owner character
  _Data-Area integer
  _Idx-Area integer
  _Identifying-Fields integer
  _Description character
  _Misc character[16]
  index _Cdc-Policy-Id unique primary: _Policy-Id
  index _Cdc-Policy-Name unique: _Policy-Name
  index _Cdc-Source: _Source-File-Recid _Partition-Id

table _Cdc-Field-Policy
  _Policy-Id character
  _Field-Recid recid
  _Field-Name character
  _Identifying-Field integer
  _Misc character[16]
  index _Cdc-Field-Policy unique primary: _Policy-Id _Field-Recid

table _Cdc-Change-Tracking
  _Change-Sequence int64
  _Source-Table-Number integer
  _Partition-Id integer
  _Policy-Id character
  _Change-Type integer
  _Time-Stamp datetime-tz
  _Transaction-Id int64
  _User-Name character
  _Source-Rowid rowid
  _Misc character[16]
  index _Cdc-Change-Seq unique primary: _Change-Sequence

table _Connect
  _Connect-Id integer
  _Connect-Usr integer
  _Connect-Name character
  _Connect-Type character
  _Connect-Pid integer
  _Connect-Device character
  _Connect-Time character
  _Connect-Server integer
  _Connect-Batch character
  _Connect-TransId integer
  _Connect-Wait character
  _Connect-Wait1 int64
  _Connect-Disconnect integer
  _Connect-Interrupt integer
  _Connect-ClientType character
  _Connect-IPAddress character
  index _Connect-Id unique primary: _Connect-Id

table _MyConnection
  _MyConn-Id integer
  _MyConn-UserId integer
  _MyConn-Pid integer
  _MyConn-NumSeqBuffers integer
  _MyConn-UsedSeqBuffers integer
  index _MyConnection-Id unique primary: _MyConn-Id

table _Lock
  _Lock-Id integer
  _Lock-Usr integer
  _Lock-Name character
  _Lock-Table integer
  _Lock-RecId int64
  _Lock-Type character
  _Lock-Flags character
  _Lock-Chain integer
  _Lock-PartitionId integer
  index _Lock-Idx unique primary: _Lock-Id
"""

_TABLES = None


def _parse(text):
    """The tables of the block text above."""
    tables = []
    for line in text.splitlines():
        words = line.split()
        if not words:
            continue
        if words[0] == "table":
            tables.append(Table(words[1]))
            tables[-1].hidden = True
        elif words[0] == "index":
            head, _, fields = line.partition(":")
            head_words = head.split()
            ix = Index(head_words[1])
            ix.unique = "unique" in head_words[2:]
            ix.primary = "primary" in head_words[2:]
            ix.fields = [(name, False) for name in fields.split()]
            tables[-1].indexes.append(ix)
        else:
            data_type, _, extent = words[1].partition("[")
            f = Field(words[0], data_type)
            f.extent = int(extent.rstrip("]")) if extent else 0
            tables[-1].fields.append(f)
    return tables


def tables():
    """The meta-schema tables (made once; callers do not change them)."""
    global _TABLES
    if _TABLES is None:
        _TABLES = _parse(META)
    return _TABLES
