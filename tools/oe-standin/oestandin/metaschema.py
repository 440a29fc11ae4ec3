"""The meta-schema every OpenEdge 12 database has: the _File, _Field, _Index ... tables that code and
the Data Dictionary read, with their fields and main indexes, and the virtual system tables.

Each table below is a block: "table <name> [partial]", then one line per field ("<name> <type>",
"[n]" after the type for an extent) and per index ("index <name> [unique] [primary]: <fields>").
The fields are OpenEdge 12.8's as known to the stand-in; they were not read from a real database
(see README.md). A partial table is one whose fields the stand-in knows only in part: a field name
it does not list is no error there."""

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
  _Cache character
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
  _Field-Attributes logical[64]
  _Fld-misc1 integer[8]
  _Fld-misc2 character[8]
  _Fld-Misc3 character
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
  _Field-Rpos integer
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
  _Seq-Owner character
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
  _User_number integer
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
  _Index-Parent-Recid recid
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
  _PAM-library-entrypoint character
  _PAM-Library-Checksum character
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
  _PAM-actions character
  _PAM-options character
  _Tenant-name character
  _Auditing-context character
  index _Domain-name unique primary: _Domain-name

table _sec-role
  _Role-name character
  _Role-description character
  _Role-creator character
  _Custom-role-detail character
  _Role-type character
  index _Role-name unique primary: _Role-name

table _sec-granted-role
  _Granted-role-guid character
  _Role-name character
  _Grantee character
  _Grantor character
  _Grant-rights logical
  _Custom-grant-detail character
  index _Granted-role-guid unique primary: _Granted-role-guid
  index _Grantee-role: _Grantee _Role-name

table _sec-granted-role-condition
  _Granted-role-guid character
  _Grant-condition character
  index _Granted-role-condition primary: _Granted-role-guid

table _Cdc-Table-Policy partial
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

table _Cdc-Field-Policy partial
  _Policy-Id character
  _Field-Recid recid
  _Field-Name character
  _Identifying-Field integer
  _Misc character[16]
  index _Cdc-Field-Policy unique primary: _Policy-Id _Field-Recid

table _Cdc-Change-Tracking partial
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

table _Connect partial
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

table _MyConnection partial
  _MyConn-Id integer
  _MyConn-UserId integer
  _MyConn-Pid integer
  _MyConn-NumSeqBuffers integer
  _MyConn-UsedSeqBuffers integer
  index _MyConnection-Id unique primary: _MyConn-Id

table _Lock partial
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

table _Constraint-Keys partial
  _Con-Recid recid
  _Field-Recid recid
  index _Con-Key-Recid: _Con-Recid

table _Partition-Set partial

table _Partition-Set-Detail partial

table _storage partial

table _aud-audit-data partial
  _Audit-data-guid character
  _Audit-date-time datetime-tz
  _Audit-event-id integer
  _Audit-event-context character
  _Audit-user-id character
  _Audit-client-session-uuid character
  _Audit-db-guid character
  _Audit-transaction-id int64
  _Audit-event-group character
  _Audit-appl-context-id character
  _Audit-data character
  _Audit-data-security-level integer
  _Audit-custom-detail character
  index _Audit-data-guid unique primary: _Audit-data-guid

table _aud-audit-data-value partial
  _Audit-data-guid character
  _Field-name character
  _Continuation-sequence integer
  _Old-string-value character
  _New-string-value character
  index _Audit-data-value unique primary: _Audit-data-guid _Field-name _Continuation-sequence

table _aud-audit-policy partial
  _Audit-policy-guid character
  _Audit-policy-name character
  _Audit-policy-description character
  _Audit-policy-active logical
  _Audit-data-security-level integer
  _Audit-custom-detail-level integer
  index _Audit-policy-guid unique primary: _Audit-policy-guid

table _aud-event partial
  _Event-id integer
  _Event-name character
  _Event-description character
  index _Event-id unique primary: _Event-id

table _aud-event-policy partial
  _Audit-policy-guid character
  _Event-id integer
  _Event-level integer
  _Event-criteria character
  index _Event-policy unique primary: _Audit-policy-guid _Event-id

table _aud-file-policy partial
  _Audit-policy-guid character
  _File-name character
  _Owner character
  _Audit-create-level integer
  _Audit-update-level integer
  _Audit-delete-level integer
  _Audit-read-level integer
  index _File-policy unique primary: _Audit-policy-guid _File-name _Owner

table _aud-field-policy partial
  _Audit-policy-guid character
  _File-name character
  _Owner character
  _Field-name character
  _Audit-identifying-field integer
  _Audit-create-level integer
  _Audit-update-level integer
  _Audit-delete-level integer
  index _Field-policy unique primary: _Audit-policy-guid _File-name _Owner _Field-name

table _Client-Session partial
  _Session-uuid character
  _Auth-time datetime-tz
  _Client-type character
  _Client-workstation character
  _User-id character
  _Domain-name character
  _Db-guid character
  index _Session-uuid unique primary: _Session-uuid

table _ActSummary partial
  _Summary-Id integer
  _Summary-UpTime integer
  _Summary-Commits int64
  _Summary-Undos int64
  _Summary-RecReads int64
  _Summary-RecUpd int64
  _Summary-RecCreat int64
  _Summary-RecDel int64
  _Summary-RecLock int64
  _Summary-RecWait int64
  _Summary-DbReads int64
  _Summary-DbWrites int64
  _Summary-BiReads int64
  _Summary-BiWrites int64
  _Summary-AiWrites int64
  _Summary-Chkpts int64
  _Summary-Flushed int64
  _Summary-TransComm int64
  _Summary-DbAccesses int64
  _Summary-Sharemem int64
  index _Summary-Id unique primary: _Summary-Id

table _ActServer partial
  _Server-Id integer
  _Server-MsgRec int64
  _Server-MsgSent int64
  _Server-ByteRec int64
  _Server-ByteSent int64
  _Server-RecRec int64
  _Server-RecSent int64
  _Server-QryRec int64
  _Server-TimeSlice int64
  _Server-Trans int64
  _Server-UpTime integer
  index _Server-Id unique primary: _Server-Id

table _ActBuffer partial
  _Buffer-Id integer
  _Buffer-LogicRds int64
  _Buffer-LogicWrts int64
  _Buffer-OSRds int64
  _Buffer-OSWrts int64
  _Buffer-Chkpts int64
  _Buffer-Marked int64
  _Buffer-Flushed int64
  _Buffer-Deferred int64
  _Buffer-LRUSkips int64
  _Buffer-LRUwrts int64
  _Buffer-APWEnq int64
  _Buffer-Trans int64
  _Buffer-UpTime integer
  index _Buffer-Id unique primary: _Buffer-Id

table _ActPWs partial
  _PW-Id integer
  _PW-TotDBWrites int64
  _PW-DBWrites int64
  _PW-ScanWrites int64
  _PW-ApwQWrites int64
  _PW-CkpQWrites int64
  _PW-ScanCycles int64
  _PW-BuffsScaned int64
  _PW-BufsCkp int64
  _PW-Checkpoints int64
  _PW-Marked int64
  _PW-Flushed int64
  _PW-Trans int64
  _PW-UpTime integer
  index _PW-Id unique primary: _PW-Id

table _ActBILog partial
  _BiLog-Id integer
  _BiLog-TotalWrts int64
  _BiLog-BIWWrites int64
  _BiLog-RecWriten int64
  _BiLog-BytesWrtn int64
  _BiLog-TotReads int64
  _BiLog-RecRead int64
  _BiLog-BytesRead int64
  _BiLog-ClstrClose int64
  _BiLog-BBuffWaits int64
  _BiLog-EBuffWaits int64
  _BiLog-ForceWaits int64
  _BiLog-ForceWrts int64
  _BiLog-PartialWrts int64
  _BiLog-Trans int64
  _BiLog-UpTime integer
  index _BiLog-Id unique primary: _BiLog-Id

table _ActAILog partial
  _AiLog-Id integer
  _AiLog-TotWrites int64
  _AiLog-AIWWrites int64
  _AiLog-RecWriten int64
  _AiLog-BytesWritn int64
  _AiLog-BBuffWaits int64
  _AiLog-NoBufAvail int64
  _AiLog-PartialWrt int64
  _AiLog-ForceWaits int64
  _AiLog-Trans int64
  _AiLog-UpTime integer
  index _AiLog-Id unique primary: _AiLog-Id

table _ActLock partial
  _Lock-Id integer
  _Lock-ShrReq int64
  _Lock-ExclReq int64
  _Lock-UpgReq int64
  _Lock-RecGetReq int64
  _Lock-ShrLock int64
  _Lock-ExclLock int64
  _Lock-UpgLock int64
  _Lock-RecGetLock int64
  _Lock-ShrWait int64
  _Lock-ExclWait int64
  _Lock-UpgWait int64
  _Lock-RecGetWait int64
  _Lock-CanclReq int64
  _Lock-Downgrade int64
  _Lock-RedReq int64
  _Lock-ExclFind int64
  _Lock-ShrFind int64
  _Lock-Trans int64
  _Lock-UpTime integer
  index _Lock-Id unique primary: _Lock-Id

table _ActIOType partial
  _IOType-Id integer
  _IOType-IdxRds int64
  _IOType-IdxWrts int64
  _IOType-DataReads int64
  _IOType-DataWrts int64
  _IOType-BiRds int64
  _IOType-BiWrts int64
  _IOType-AiRds int64
  _IOType-AiWrts int64
  _IOType-Trans int64
  _IOType-UpTime integer
  index _IOType-Id unique primary: _IOType-Id

table _ActIOFile partial
  _IOFile-Id integer
  _IOFile-FileName character
  _IOFile-Reads int64
  _IOFile-Writes int64
  _IOFile-Extends int64
  _IOFile-BufReads int64
  _IOFile-BufWrites int64
  _IOFile-UbufReads int64
  _IOFile-UbufWrites int64
  _IOFile-Trans int64
  _IOFile-UpTime integer
  index _IOFile-Id unique primary: _IOFile-Id

table _ActSpace partial
  _Space-Id integer
  _Space-DbExd int64
  _Space-Examined int64
  _Space-Removed int64
  _Space-FrontAdd int64
  _Space-BackAdd int64
  _Space-Front2Back int64
  _Space-Locked int64
  _Space-BytesAlloc int64
  _Space-FromRm int64
  _Space-FromFree int64
  _Space-AllocNewRm int64
  _Space-RetFree int64
  _Space-TakeFree int64
  _Space-Trans int64
  _Space-UpTime integer
  index _Space-Id unique primary: _Space-Id

table _ActIndex partial
  _Index-Id integer
  _Index-Create int64
  _Index-Delete int64
  _Index-Find int64
  _Index-Remove int64
  _Index-Splits int64
  _Index-Free int64
  _Index-Trans int64
  _Index-UpTime integer
  index _Index-Id unique primary: _Index-Id

table _ActRecord partial
  _Record-Id integer
  _Record-RecRead int64
  _Record-RecUpd int64
  _Record-RecCreat int64
  _Record-RecDel int64
  _Record-BytesRead int64
  _Record-BytesUpd int64
  _Record-BytesCreat int64
  _Record-BytesDel int64
  _Record-FragRead int64
  _Record-FragCreat int64
  _Record-FragDel int64
  _Record-FragUpd int64
  _Record-Trans int64
  _Record-UpTime integer
  index _Record-Id unique primary: _Record-Id

table _ActOther partial
  _Other-Id integer
  _Other-Commit int64
  _Other-Undo int64
  _Other-Wait int64
  _Other-FlushMblk int64
  _Other-Trans int64
  _Other-UpTime integer
  index _Other-Id unique primary: _Other-Id

table _Servers partial
  _Server-Id integer
  _Server-Num integer
  _Server-Pid integer
  _Server-Type character
  _Server-Protocol character
  _Server-Logins int64
  _Server-CurrUsers integer
  _Server-MaxUsers integer
  _Server-PortNum integer
  _Server-PendConn integer
  _Server-MaxDynPort integer
  _Server-MinDynPort integer
  index _Server-Id unique primary: _Server-Id

table _DbStatus partial
  _DbStatus-Id integer
  _DbStatus-AiBlkSize integer
  _DbStatus-BiBlkSize integer
  _DbStatus-BiClSize integer
  _DbStatus-BiOpen character
  _DbStatus-BiSize int64
  _DbStatus-BiTrunc character
  _DbStatus-CacheStamp character
  _DbStatus-Changed integer
  _DbStatus-Codepage character
  _DbStatus-Collation character
  _DbStatus-CreateDate character
  _DbStatus-DbBlkSize integer
  _DbStatus-DbVers integer
  _DbStatus-DbVersMinor integer
  _DbStatus-EmptyBlks int64
  _DbStatus-FbDate character
  _DbStatus-FreeBlks int64
  _DbStatus-HiWater int64
  _DbStatus-IbDate character
  _DbStatus-IbSeq integer
  _DbStatus-Integrity character
  _DbStatus-LastOpen character
  _DbStatus-LastTable integer
  _DbStatus-LastTran integer
  _DbStatus-MostLocks integer
  _DbStatus-NumAreas integer
  _DbStatus-NumLocks integer
  _DbStatus-NumSems integer
  _DbStatus-PrevOpen character
  _DbStatus-RMFreeBlks int64
  _DbStatus-ShmVers integer
  _DbStatus-Starttime character
  _DbStatus-State integer
  _DbStatus-Tainted integer
  _DbStatus-TotalBlks int64
  index _DbStatus-Id unique primary: _DbStatus-Id

table _Startup partial
  _Startup-Id integer
  _Startup-AiName character
  _Startup-APWBuffs integer
  _Startup-APWMaxWrites integer
  _Startup-APWQTime integer
  _Startup-APWSTime integer
  _Startup-BiDelay integer
  _Startup-BiIO integer
  _Startup-BiName character
  _Startup-BiTrunc integer
  _Startup-Buffs integer
  _Startup-CrashProt integer
  _Startup-Directio integer
  _Startup-LockTable integer
  _Startup-MaxClients integer
  _Startup-MaxServers integer
  _Startup-MaxUsers integer
  _Startup-Spin integer
  index _Startup-Id unique primary: _Startup-Id

table _TableStat partial
  _TableStat-Id integer
  _TableStat-Create int64
  _TableStat-Delete int64
  _TableStat-Read int64
  _TableStat-Update int64
  _TableStat-OsRead int64
  index _TableStat-Id unique primary: _TableStat-Id

table _IndexStat partial
  _IndexStat-Id integer
  _IndexStat-Blockdelete int64
  _IndexStat-Create int64
  _IndexStat-Delete int64
  _IndexStat-Read int64
  _IndexStat-Split int64
  _IndexStat-OsRead int64
  index _IndexStat-Id unique primary: _IndexStat-Id

table _UserTableStat partial
  _UserTableStat-Id integer
  _UserTableStat-Conn integer
  _UserTableStat-Num integer
  _UserTableStat-Create int64
  _UserTableStat-Delete int64
  _UserTableStat-Read int64
  _UserTableStat-Update int64
  index _UserTableStat-Id unique primary: _UserTableStat-Id

table _UserIndexStat partial
  _UserIndexStat-Id integer
  _UserIndexStat-Conn integer
  _UserIndexStat-Num integer
  _UserIndexStat-Blockdelete int64
  _UserIndexStat-Create int64
  _UserIndexStat-Delete int64
  _UserIndexStat-Read int64
  _UserIndexStat-Split int64
  index _UserIndexStat-Id unique primary: _UserIndexStat-Id

table _UserIO partial
  _UserIO-Id integer
  _UserIO-Usr integer
  _UserIO-Name character
  _UserIO-DbAccess int64
  _UserIO-DbRead int64
  _UserIO-DbWrite int64
  _UserIO-BiRead int64
  _UserIO-BiWrite int64
  _UserIO-AiRead int64
  _UserIO-AiWrite int64
  index _UserIO-Id unique primary: _UserIO-Id

table _UserLock partial
  _UserLock-Id integer
  _UserLock-Usr integer
  _UserLock-Name character
  _UserLock-Chain integer[512]
  _UserLock-Recid int64[512]
  _UserLock-Type character[512]
  _UserLock-Flags character[512]
  index _UserLock-Id unique primary: _UserLock-Id

table _UserStatus partial
  _UserStatus-Id integer
  _UserStatus-Counter int64
  _UserStatus-ObjectId integer
  _UserStatus-ObjectType integer
  _UserStatus-Operation character
  _UserStatus-State integer
  _UserStatus-Target int64
  _UserStatus-UserId integer
  index _UserStatus-Id unique primary: _UserStatus-Id

table _Trans partial
  _Trans-Id integer
  _Trans-Num int64
  _Trans-State character
  _Trans-Flags character
  _Trans-Usrnum integer
  _Trans-Txtime character
  _Trans-Duration integer
  _Trans-Counter integer
  _Trans-Coord character
  _Trans-CoordTx integer
  index _Trans-Id unique primary: _Trans-Id

table _Latch partial
  _Latch-Id integer
  _Latch-Name character
  _Latch-Hold integer
  _Latch-Qhold integer
  _Latch-Type character
  _Latch-Wait int64
  _Latch-Lock int64
  _Latch-Spin int64
  _Latch-Busy int64
  index _Latch-Id unique primary: _Latch-Id

table _Resrc partial
  _Resrc-Id integer
  _Resrc-Name character
  _Resrc-Lock int64
  _Resrc-Wait int64
  _Resrc-Time int64
  index _Resrc-Id unique primary: _Resrc-Id

table _Checkpoint partial
  _Checkpoint-Id integer
  _Checkpoint-Time character
  _Checkpoint-Len character
  _Checkpoint-Dirty int64
  _Checkpoint-CptQ int64
  _Checkpoint-Scan int64
  _Checkpoint-ApwQ int64
  _Checkpoint-Flush int64
  index _Checkpoint-Id unique primary: _Checkpoint-Id

table _BuffStatus partial
  _BfStatus-Id integer
  _BfStatus-APWQ integer
  _BfStatus-CKPMarked integer
  _BfStatus-CKPQ integer
  _BfStatus-HashSize integer
  _BfStatus-LastCkpNum integer
  _BfStatus-LRU integer
  _BfStatus-ModBuffs int64
  _BfStatus-TotBufs int64
  _BfStatus-UsedBuffs int64
  index _BfStatus-Id unique primary: _BfStatus-Id

table _Logging partial
  _Logging-Id integer
  _Logging-2PC character
  _Logging-2PCNickName character
  _Logging-2PCPriority integer
  _Logging-AiBegin character
  _Logging-AiBlkSize integer
  _Logging-AiBuffs integer
  _Logging-AiCurrExt integer
  _Logging-AiExtents integer
  _Logging-AiGenNum integer
  _Logging-AiIO character
  _Logging-AiJournal character
  _Logging-AiLogSize integer
  _Logging-AiNew character
  _Logging-AiOpen character
  _Logging-BiBlkSize integer
  _Logging-BiBuffs integer
  _Logging-BiBytesFree int64
  _Logging-BiClAge integer
  _Logging-BiClSize integer
  _Logging-BiExtents integer
  _Logging-BiFullBuffs integer
  _Logging-BiIO character
  _Logging-BiLogSize int64
  _Logging-CommitDelay integer
  _Logging-CrashProt integer
  _Logging-LastCkp character
  index _Logging-Id unique primary: _Logging-Id

table _MstrBlk partial
  _MstrBlk-Id integer
  _MstrBlk-AiBlksize integer
  _MstrBlk-BiBlksize integer
  _MstrBlk-BiOpen character
  _MstrBlk-BiPrev character
  _MstrBlk-BiState integer
  _MstrBlk-Cfilnum integer
  _MstrBlk-Crdate character
  _MstrBlk-Dbstate integer
  _MstrBlk-Dbvers integer
  _MstrBlk-Fbdate character
  _MstrBlk-Hiwater int64
  _MstrBlk-Ibdate character
  _MstrBlk-Ibseq integer
  _MstrBlk-Integrity integer
  _MstrBlk-Lasttask integer
  _MstrBlk-Oppdate character
  _MstrBlk-Oprdate character
  _MstrBlk-Rlclsize integer
  _MstrBlk-Rltime character
  _MstrBlk-Tainted integer
  _MstrBlk-Timestamp character
  _MstrBlk-Totblks int64
  index _MstrBlk-Id unique primary: _MstrBlk-Id

table _Block partial
  _Block-Id integer
  _Block-Area integer
  _Block-Dbkey int64
  _Block-Type character
  _Block-ChainType character
  _Block-BkupCtr integer
  _Block-NextDbkey int64
  _Block-Update integer
  _Block-Block raw
  index _Block-Id unique primary: _Block-Id

table _License partial
  _Lic-Id integer
  _Lic-ActiveConns integer
  _Lic-BatchConns integer
  _Lic-CurrConns integer
  _Lic-MaxActive integer
  _Lic-MaxBatch integer
  _Lic-MaxCurrent integer
  _Lic-MinActive integer
  _Lic-MinBatch integer
  _Lic-MinCurrent integer
  _Lic-ValidUsers integer
  index _Lic-Id unique primary: _Lic-Id

table _Segments partial
  _Segment-Id integer
  _Segments-ByteFree int64
  _Segments-BytesUsed int64
  _Segments-Segld integer
  _Segments-SegSize int64
  index _Segment-Id unique primary: _Segment-Id

table _StatBase partial
  _StatBase-Id integer
  _IndexBase integer
  _TableBase integer
  index _StatBase-Id unique primary: _StatBase-Id

table _AreaStatus partial
  _AreaStatus-Id integer
  _AreaStatus-Areanum integer
  _AreaStatus-Areaname character
  _AreaStatus-Totblocks int64
  _AreaStatus-Hiwater int64
  _AreaStatus-Extents integer
  _AreaStatus-Lastextent character
  _AreaStatus-Freenum int64
  _AreaStatus-Rmnum int64
  index _AreaStatus-Id unique primary: _AreaStatus-Id

table _AreaThreshold partial
  _AreaThreshold-Id integer
  _AreaThreshold integer
  _AreaThresholdArea integer
  index _AreaThreshold-Id unique primary: _AreaThreshold-Id

table _LockReq partial
  _LockReq-Id integer
  _LockReq-Num integer
  _LockReq-Name character
  _LockReq-RecLock int64
  _LockReq-RecWait int64
  _LockReq-SchLock int64
  _LockReq-SchWait int64
  _LockReq-TrnLock int64
  _LockReq-TrnWait int64
  _LockReq-ExclFind int64
  _LockReq-ShrFind int64
  index _LockReq-Id unique primary: _LockReq-Id

table _TxeLock partial
  _Txe-Id integer
  _Txe-Type character
  _Txe-Locks int64
  _Txe-Waits int64
  _Txe-Time integer
  index _Txe-Id unique primary: _Txe-Id

table _Filelist partial
  _FileList-Id integer
  _FileList-BlkSize integer
  _FileList-Extend integer
  _FileList-LogicalSz int64
  _FileList-Name character
  _FileList-Openmode character
  _FileList-Size int64
  index _FileList-Id unique primary: _FileList-Id

table _Code-Feature partial
  _CodeFeature-Id integer
  _CodeFeature_Name character
  _CodeFeature_Required character
  _CodeFeature_Supported character
  index _CodeFeature-Id unique primary: _CodeFeature-Id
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
            tables[-1].fields_known = "partial" not in words[2:]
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
