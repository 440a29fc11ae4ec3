/*------------------------------------------------------------------------
  vexo_worker.p: the persistent worker of VE-XO.

  Started in batch mode with this program's r-code as startup procedure
  and -param set to a loopback port. It connects to that port, sends the
  hello {token, protocol, proversion} and then answers every request frame
  with one answer frame until the connection closes. A frame is a 4-byte
  big-endian length followed by that many bytes of UTF-8 JSON.

  Every answer holds ok, fatal and databases beside the op's own keys.
------------------------------------------------------------------------*/
BLOCK-LEVEL ON ERROR UNDO, THROW.

USING Progress.Json.ObjectModel.*.

/* Releases that catch a STOP as an object (Progress.Lang.Stop): 12.2 on. */
&IF INTEGER(ENTRY(1, PROVERSION, ".")) > 12
 OR (INTEGER(ENTRY(1, PROVERSION, ".")) = 12 AND INTEGER(ENTRY(2, PROVERSION, ".")) >= 2) &THEN
&GLOBAL-DEFINE STOP-OBJECTS YES
&ENDIF

&GLOBAL-DEFINE PROTOCOL 7
&GLOBAL-DEFINE MAX-FRAME 268435456

{vexo_databases.i}

/* Dynamic objects of one query (keep), deleted when the query ends. */
DEFINE TEMP-TABLE ttHandle NO-UNDO
  FIELD hObject AS HANDLE.

FUNCTION fieldOf RETURNS HANDLE (INPUT cQualified AS CHARACTER, INPUT oTables AS JsonArray,
                                 INPUT hBuffers AS HANDLE EXTENT) FORWARD.

DEFINE VARIABLE hSocket  AS HANDLE     NO-UNDO.
DEFINE VARIABLE mRequest AS MEMPTR     NO-UNDO.
DEFINE VARIABLE oAnswer  AS JsonObject NO-UNDO.
DEFINE VARIABLE oHello   AS JsonObject NO-UNDO.
DEFINE VARIABLE lOpen    AS LOGICAL    NO-UNDO.

/* Before any request replaces PROPATH. */
cInstallationPropath = installationPropath().

CREATE SOCKET hSocket.
hSocket:CONNECT("-H 127.0.0.1 -S " + SESSION:PARAMETER).

oHello = NEW JsonObject().
oHello:Add("token", OS-GETENV("VEXO_WORKER_TOKEN")).
oHello:Add("protocol", {&PROTOCOL}).
oHello:Add("proversion", PROVERSION).
RUN writeFrame (oHello).

DO WHILE TRUE:
  RUN readFrame (OUTPUT lOpen).
  IF NOT lOpen THEN LEAVE.
  RUN handleRequest (OUTPUT oAnswer).
  SET-SIZE(mRequest) = 0.
  RUN writeFrame (oAnswer).
END.

FINALLY:
  IF VALID-HANDLE(hSocket) AND hSocket:CONNECTED() THEN hSocket:DISCONNECT().
  QUIT.
END FINALLY.

/* --- frames -------------------------------------------------------------- */

PROCEDURE readFrame:
  DEFINE OUTPUT PARAMETER lRead AS LOGICAL NO-UNDO.
  DEFINE VARIABLE mHead   AS MEMPTR NO-UNDO.
  DEFINE VARIABLE iLength AS INT64  NO-UNDO.

  lRead = FALSE.
  IF NOT hSocket:CONNECTED() THEN RETURN.
  SET-SIZE(mHead) = 4.
  IF NOT hSocket:READ(mHead, 1, 4, READ-EXACT-NUM) OR hSocket:BYTES-READ < 4 THEN RETURN.
  SET-BYTE-ORDER(mHead) = BIG-ENDIAN.
  iLength = GET-UNSIGNED-LONG(mHead, 1).
  IF iLength < 1 OR iLength > {&MAX-FRAME} THEN RETURN.
  SET-SIZE(mRequest) = iLength.
  IF NOT hSocket:READ(mRequest, 1, iLength, READ-EXACT-NUM) OR hSocket:BYTES-READ < iLength THEN RETURN.
  lRead = TRUE.
  CATCH e AS Progress.Lang.Error:
    lRead = FALSE.
  END CATCH.
  FINALLY:
    SET-SIZE(mHead) = 0.
  END FINALLY.
END PROCEDURE.

/* One frame in a single write. An answer too long for a frame becomes a
   fatal answer, since no reader accepts it. */
PROCEDURE writeFrame:
  DEFINE INPUT PARAMETER oValue AS JsonObject NO-UNDO.
  DEFINE VARIABLE lcBody  AS LONGCHAR   NO-UNDO.
  DEFINE VARIABLE mBody   AS MEMPTR     NO-UNDO.
  DEFINE VARIABLE mFrame  AS MEMPTR     NO-UNDO.
  DEFINE VARIABLE iLength AS INT64      NO-UNDO.
  DEFINE VARIABLE oFatal  AS JsonObject NO-UNDO.

  FIX-CODEPAGE(lcBody) = "UTF-8".
  oValue:Write(INPUT-OUTPUT lcBody).
  COPY-LOB FROM lcBody TO mBody.
  iLength = GET-SIZE(mBody).
  IF iLength > {&MAX-FRAME} THEN DO:
    oFatal = NEW JsonObject().
    oFatal:Add("ok", FALSE).
    oFatal:Add("fatal", SUBSTITUTE("the answer of &1 bytes is longer than a frame may be (&2 bytes)",
                                   iLength, {&MAX-FRAME})).
    oFatal:Add("databases", databaseStatus()).
    SET-SIZE(mBody) = 0.
    lcBody = "".
    oFatal:Write(INPUT-OUTPUT lcBody).
    COPY-LOB FROM lcBody TO mBody.
    iLength = GET-SIZE(mBody).
  END.
  SET-SIZE(mFrame) = iLength + 4.
  SET-BYTE-ORDER(mFrame) = BIG-ENDIAN.
  PUT-UNSIGNED-LONG(mFrame, 1) = iLength.
  PUT-BYTES(mFrame, 5) = mBody.
  hSocket:WRITE(mFrame, 1, iLength + 4).
  FINALLY:
    SET-SIZE(mBody) = 0.
    SET-SIZE(mFrame) = 0.
  END FINALLY.
END PROCEDURE.

/* --- requests ------------------------------------------------------------- */

PROCEDURE handleRequest:
  DEFINE OUTPUT PARAMETER oResult AS JsonObject NO-UNDO.
  DEFINE VARIABLE oParser      AS ObjectModelParser NO-UNDO.
  DEFINE VARIABLE oRequest     AS JsonObject        NO-UNDO.
  DEFINE VARIABLE cOp          AS CHARACTER         NO-UNDO.
  DEFINE VARIABLE cFatal       AS CHARACTER         NO-UNDO.
  DEFINE VARIABLE lOk          AS LOGICAL           NO-UNDO.
  DEFINE VARIABLE lInterrupted AS LOGICAL           NO-UNDO INITIAL TRUE.

  /* The op adds its own keys; the envelope is added after it. */
  oResult = NEW JsonObject().
  /* A STOP or QUIT leaves this block with lInterrupted still set; the
     worker answers and goes on serving. */
  DO ON ERROR UNDO, LEAVE ON STOP UNDO, LEAVE ON QUIT UNDO, LEAVE:
    oParser = NEW ObjectModelParser().
    oRequest = CAST(oParser:Parse(mRequest), JsonObject).
    cOp = textOf(oRequest, "op").
    IF oRequest:Has("propath") THEN PROPATH = requestPropath(textOf(oRequest, "propath")).
    CASE cOp:
      WHEN "connect"        THEN RUN connectDatabases (arrayOf(oRequest, "databases"), TRUE).
      WHEN "compile"        THEN RUN compileFiles (oRequest, oResult).
      WHEN "describe-class" THEN RUN describeClasses (oRequest, oResult).
      WHEN "dump-schema"    THEN RUN dumpSchemas (oRequest, oResult).
      WHEN "query"          THEN RUN runQuery (oRequest, oResult).
      OTHERWISE cFatal = SUBSTITUTE("unknown request &1", cOp).
    END CASE.
    lOk = (cFatal = "").
    lInterrupted = FALSE.
    CATCH e AS Progress.Lang.Error:
      ASSIGN cFatal       = errorText(e)
             lOk          = FALSE
             lInterrupted = FALSE.
    END CATCH.
  END.
  IF lInterrupted THEN
    ASSIGN lOk    = FALSE
           cFatal = "the request was interrupted (STOP or QUIT)".

  oResult:Add("ok", lOk).
  oResult:Add("fatal", cFatal).
  oResult:Add("databases", databaseStatus()).
END PROCEDURE.

/* --- compile -------------------------------------------------------------- */

FUNCTION outputPath RETURNS CHARACTER (INPUT cSaveInto AS CHARACTER, INPUT cWord AS CHARACTER):
  RETURN cSaveInto + "/" + (IF cWord = "xref" THEN "vexo-output.xref.xml"
                            ELSE IF cWord = "listing" THEN "vexo-output.listing"
                            ELSE "vexo-output.preprocessed").
END FUNCTION.

/* The name in saveInto under which an output of the file at iPosition
   (from 1) of a request is left, when the request asks to leave them. */
FUNCTION leftOutputName RETURNS CHARACTER (INPUT iPosition AS INTEGER, INPUT cWord AS CHARACTER):
  RETURN "vexo-output-" + STRING(iPosition)
         + (IF cWord = "xref" THEN ".xref.xml"
            ELSE IF cWord = "listing" THEN ".listing"
            ELSE ".preprocessed").
END FUNCTION.

PROCEDURE compileFiles:
  DEFINE INPUT PARAMETER oRequest AS JsonObject NO-UNDO.
  DEFINE INPUT PARAMETER oAnswer  AS JsonObject NO-UNDO.
  DEFINE VARIABLE oFiles    AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oOutputs  AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oResults  AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oResult   AS JsonObject NO-UNDO.
  DEFINE VARIABLE cSaveInto AS CHARACTER  NO-UNDO.
  DEFINE VARIABLE cWanted   AS CHARACTER  NO-UNDO.
  DEFINE VARIABLE lLeave    AS LOGICAL    NO-UNDO.
  DEFINE VARIABLE i         AS INTEGER    NO-UNDO.

  /* Outputs left in saveInto, read there by the system, instead of sent
     inside the answer. */
  lLeave = textOf(oRequest, "leaveOutputs") = "true".
  cSaveInto = RIGHT-TRIM(textOf(oRequest, "saveInto"), "/").
  IF cSaveInto = "" THEN cSaveInto = RIGHT-TRIM(SESSION:TEMP-DIRECTORY, "/").
  oOutputs = arrayOf(oRequest, "outputs").
  DO i = 1 TO oOutputs:Length:
    cWanted = cWanted + "," + oOutputs:GetCharacter(i).
  END.
  oFiles = arrayOf(oRequest, "files").
  oResults = NEW JsonArray().
  DO i = 1 TO oFiles:Length:
    RUN compileFile (oFiles:GetCharacter(i), cSaveInto, cWanted,
                     (IF lLeave THEN i ELSE 0), OUTPUT oResult).
    oResults:Add(oResult).
  END.
  oAnswer:Add("results", oResults).
END PROCEDURE.

/* iPosition: the file's position in the request when its outputs are left
   in saveInto, else 0 (they go inside the result). */
PROCEDURE compileFile:
  DEFINE INPUT  PARAMETER cFile     AS CHARACTER  NO-UNDO.
  DEFINE INPUT  PARAMETER cSaveInto AS CHARACTER  NO-UNDO.
  DEFINE INPUT  PARAMETER cWanted   AS CHARACTER  NO-UNDO.
  DEFINE INPUT  PARAMETER iPosition AS INTEGER    NO-UNDO.
  DEFINE OUTPUT PARAMETER oResult   AS JsonObject NO-UNDO.
  DEFINE VARIABLE lXref     AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE lListing  AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE lPre      AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE cXref     AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cListing  AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cPre      AS CHARACTER NO-UNDO.
  DEFINE VARIABLE oMessages AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oMessage  AS JsonObject NO-UNDO.
  DEFINE VARIABLE i         AS INTEGER    NO-UNDO.

  ASSIGN lXref    = LOOKUP("xref", cWanted) > 0
         lListing = LOOKUP("listing", cWanted) > 0
         lPre     = LOOKUP("preprocess", cWanted) > 0
         cXref    = outputPath(cSaveInto, "xref")
         cListing = outputPath(cSaveInto, "listing")
         cPre     = outputPath(cSaveInto, "preprocess").
  /* The previous file's outputs must not pass for this one's. */
  OS-DELETE VALUE(cXref).
  OS-DELETE VALUE(cListing).
  OS-DELETE VALUE(cPre).

  /* Compiler errors do not raise: they are read from the COMPILER handle. */
  IF lXref AND lListing AND lPre THEN
    COMPILE VALUE(cFile) SAVE INTO VALUE(cSaveInto) XREF-XML VALUE(cXref)
            LISTING VALUE(cListing) PAGE-WIDTH 255 PREPROCESS VALUE(cPre) NO-ERROR.
  ELSE IF lXref AND lListing THEN
    COMPILE VALUE(cFile) SAVE INTO VALUE(cSaveInto) XREF-XML VALUE(cXref)
            LISTING VALUE(cListing) PAGE-WIDTH 255 NO-ERROR.
  ELSE IF lXref AND lPre THEN
    COMPILE VALUE(cFile) SAVE INTO VALUE(cSaveInto) XREF-XML VALUE(cXref) PREPROCESS VALUE(cPre) NO-ERROR.
  ELSE IF lListing AND lPre THEN
    COMPILE VALUE(cFile) SAVE INTO VALUE(cSaveInto) LISTING VALUE(cListing) PAGE-WIDTH 255
            PREPROCESS VALUE(cPre) NO-ERROR.
  ELSE IF lXref THEN
    COMPILE VALUE(cFile) SAVE INTO VALUE(cSaveInto) XREF-XML VALUE(cXref) NO-ERROR.
  ELSE IF lListing THEN
    COMPILE VALUE(cFile) SAVE INTO VALUE(cSaveInto) LISTING VALUE(cListing) PAGE-WIDTH 255 NO-ERROR.
  ELSE IF lPre THEN
    COMPILE VALUE(cFile) SAVE INTO VALUE(cSaveInto) PREPROCESS VALUE(cPre) NO-ERROR.
  ELSE
    COMPILE VALUE(cFile) SAVE INTO VALUE(cSaveInto) NO-ERROR.

  oResult = NEW JsonObject().
  DO ON ERROR UNDO, LEAVE:
    oResult:Add("error", COMPILER:ERROR).
    oMessages = NEW JsonArray().
    DO i = 1 TO COMPILER:NUM-MESSAGES:
      oMessage = NEW JsonObject().
      oMessage:Add("type", COMPILER:GET-MESSAGE-TYPE(i)).
      oMessage:Add("number", COMPILER:GET-NUMBER(i)).
      oMessage:Add("file", COMPILER:GET-FILE-NAME(i)).
      oMessage:Add("line", COMPILER:GET-ROW(i)).
      oMessage:Add("column", COMPILER:GET-COLUMN(i)).
      oMessage:Add("text", COMPILER:GET-MESSAGE(i)).
      oMessages:Add(oMessage).
    END.
    oResult:Add("messages", oMessages).
    /* Read right away: the next file's compile writes the same names. */
    IF lXref    THEN RUN addOutput (oResult, "xref", cXref, cSaveInto, iPosition).
    IF lListing THEN RUN addOutput (oResult, "listing", cListing, cSaveInto, iPosition).
    IF lPre     THEN RUN addOutput (oResult, "preprocess", cPre, cSaveInto, iPosition).
    CATCH e AS Progress.Lang.Error:
      IF oResult:Has("failure") THEN oResult:Set("failure", errorText(e)).
      ELSE oResult:Add("failure", errorText(e)).
    END CATCH.
  END.
END PROCEDURE.

/* An output as text, or as bytes under <word>Raw when its bytes are not
   valid in the session's code page. With a position, the text is left in
   saveInto in UTF-8 under a name of that file's own, given under
   <word>File, instead of the text itself. */
PROCEDURE addOutput:
  DEFINE INPUT PARAMETER oResult   AS JsonObject NO-UNDO.
  DEFINE INPUT PARAMETER cWord     AS CHARACTER  NO-UNDO.
  DEFINE INPUT PARAMETER cPath     AS CHARACTER  NO-UNDO.
  DEFINE INPUT PARAMETER cSaveInto AS CHARACTER  NO-UNDO.
  DEFINE INPUT PARAMETER iPosition AS INTEGER    NO-UNDO.
  DEFINE VARIABLE lcText AS LONGCHAR   NO-UNDO.
  DEFINE VARIABLE mBytes AS MEMPTR     NO-UNDO.
  DEFINE VARIABLE oRaw   AS JsonObject NO-UNDO.
  DEFINE VARIABLE cLeft  AS CHARACTER  NO-UNDO.

  FILE-INFO:FILE-NAME = cPath.
  IF FILE-INFO:FULL-PATHNAME = ? THEN RETURN.
  IF FILE-INFO:FILE-SIZE = 0 THEN DO:
    oResult:Add(cWord, "").
    RETURN.
  END.
  IF iPosition > 0 THEN cLeft = cSaveInto + "/" + leftOutputName(iPosition, cWord).
  /* Read as bytes and converted explicitly: COPY-LOB from the file into a LONGCHAR would
     convert silently, and a byte that is invalid in the session's code page would pass. */
  COPY-LOB FROM FILE cPath TO mBytes.
  DO ON ERROR UNDO, LEAVE:
    FIX-CODEPAGE(lcText) = "UTF-8".
    COPY-LOB FROM mBytes TO lcText CONVERT SOURCE CODEPAGE SESSION:CPINTERNAL.
    IF cLeft = "" THEN oResult:Add(cWord, lcText).
    ELSE DO:
      COPY-LOB FROM lcText TO FILE cLeft CONVERT TARGET CODEPAGE "UTF-8".
      oResult:Add(cWord + "File", leftOutputName(iPosition, cWord)).
    END.
    CATCH e AS Progress.Lang.Error:
      oRaw = NEW JsonObject().
      oRaw:Add("bytes", mBytes).
      oRaw:Add("codePage", SESSION:CPINTERNAL).
      oRaw:Add("error", errorText(e)).
      oResult:Add(cWord + "Raw", oRaw).
    END CATCH.
    FINALLY:
      SET-SIZE(mBytes) = 0.
    END FINALLY.
  END.
END PROCEDURE.

/* --- describe-class --------------------------------------------------------- */

PROCEDURE describeClasses:
  DEFINE INPUT PARAMETER oRequest AS JsonObject NO-UNDO.
  DEFINE INPUT PARAMETER oAnswer  AS JsonObject NO-UNDO.
  DEFINE VARIABLE oNames   AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oClasses AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oClass   AS JsonObject NO-UNDO.
  DEFINE VARIABLE i        AS INTEGER    NO-UNDO.

  oNames = arrayOf(oRequest, "classes").
  oClasses = NEW JsonArray().
  DO i = 1 TO oNames:Length:
    RUN describeClass (oNames:GetCharacter(i), OUTPUT oClass).
    oClasses:Add(oClass).
  END.
  oAnswer:Add("classes", oClasses).
END PROCEDURE.

FUNCTION reflectParameters RETURNS JsonArray (INPUT oParameters AS Progress.Reflect.Parameter EXTENT):
  DEFINE VARIABLE oList AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oItem AS JsonObject NO-UNDO.
  DEFINE VARIABLE i     AS INTEGER    NO-UNDO.

  oList = NEW JsonArray().
  IF EXTENT(oParameters) = ? THEN RETURN oList.
  DO i = 1 TO EXTENT(oParameters):
    oItem = NEW JsonObject().
    oItem:Add("name", oParameters[i]:Name).
    oItem:Add("mode", STRING(oParameters[i]:Mode)).
    oItem:Add("dataType", STRING(oParameters[i]:DataType)).
    oItem:Add("dataTypeName", oParameters[i]:DataTypeName).
    oItem:Add("extent", oParameters[i]:Extent).
    oList:Add(oItem).
  END.
  RETURN oList.
END FUNCTION.

PROCEDURE describeClass:
  DEFINE INPUT  PARAMETER cName AS CHARACTER  NO-UNDO.
  DEFINE OUTPUT PARAMETER oDesc AS JsonObject NO-UNDO.
  DEFINE VARIABLE oClass        AS Progress.Lang.Class                 NO-UNDO.
  DEFINE VARIABLE oInterfaces   AS Progress.Lang.Class EXTENT          NO-UNDO.
  DEFINE VARIABLE oConstructors AS Progress.Reflect.Constructor EXTENT NO-UNDO.
  DEFINE VARIABLE oMethods      AS Progress.Reflect.Method EXTENT      NO-UNDO.
  DEFINE VARIABLE oProperties   AS Progress.Reflect.Property EXTENT    NO-UNDO.
  DEFINE VARIABLE oEvents       AS Progress.Reflect.Event EXTENT       NO-UNDO.
  DEFINE VARIABLE oVariables    AS Progress.Reflect.Variable EXTENT    NO-UNDO.
  DEFINE VARIABLE oFlags        AS Progress.Reflect.Flags              NO-UNDO.
  DEFINE VARIABLE oList         AS JsonArray                           NO-UNDO.
  DEFINE VARIABLE oItem         AS JsonObject                          NO-UNDO.
  DEFINE VARIABLE i             AS INTEGER                             NO-UNDO.

  oDesc = NEW JsonObject().
  oClass = Progress.Lang.Class:GetClass(cName) NO-ERROR.
  IF NOT VALID-OBJECT(oClass) THEN DO:
    oDesc:Add("name", cName).
    oDesc:Add("error", "class not found").
    RETURN.
  END.
  oFlags = Progress.Reflect.Flags:Public OR Progress.Reflect.Flags:Protected
        OR Progress.Reflect.Flags:Private OR Progress.Reflect.Flags:Instance
        OR Progress.Reflect.Flags:Static OR Progress.Reflect.Flags:DeclaredOnly.

  oDesc:Add("name", oClass:TypeName).
  oDesc:Add("inherits", IF VALID-OBJECT(oClass:SuperClass) THEN oClass:SuperClass:TypeName ELSE "").
  oList = NEW JsonArray().
  oInterfaces = oClass:GetInterfaces().
  IF EXTENT(oInterfaces) <> ? THEN
    DO i = 1 TO EXTENT(oInterfaces):
      oList:Add(oInterfaces[i]:TypeName).
    END.
  oDesc:Add("interfaces", oList).
  oDesc:Add("interface", oClass:IsInterface()).
  oDesc:Add("abstract", oClass:IsAbstract()).
  oDesc:Add("final", oClass:IsFinal()).
  oDesc:Add("serializable", oClass:IsSerializable()).
  oDesc:Add("enum", oClass:IsEnum()).
  oDesc:Add("flagsEnum", oClass:IsFlagsEnum()).
  oDesc:Add("enumNames", IF oClass:IsEnum() THEN oClass:GetEnumNames() ELSE "").

  oList = NEW JsonArray().
  oConstructors = oClass:GetConstructors(oFlags).
  IF EXTENT(oConstructors) <> ? THEN
    DO i = 1 TO EXTENT(oConstructors):
      oItem = NEW JsonObject().
      oItem:Add("name", oConstructors[i]:Name).
      oItem:Add("access", STRING(oConstructors[i]:AccessMode)).
      oItem:Add("parameters", reflectParameters(oConstructors[i]:GetParameters())).
      oList:Add(oItem).
    END.
  oDesc:Add("constructors", oList).

  oList = NEW JsonArray().
  oMethods = oClass:GetMethods(oFlags).
  IF EXTENT(oMethods) <> ? THEN
    DO i = 1 TO EXTENT(oMethods):
      oItem = NEW JsonObject().
      oItem:Add("name", oMethods[i]:Name).
      oItem:Add("access", STRING(oMethods[i]:AccessMode)).
      oItem:Add("static", oMethods[i]:IsStatic).
      oItem:Add("abstract", oMethods[i]:IsAbstract).
      oItem:Add("final", oMethods[i]:IsFinal).
      oItem:Add("override", oMethods[i]:IsOverride).
      oItem:Add("returnType", STRING(oMethods[i]:ReturnType)).
      oItem:Add("returnTypeName", oMethods[i]:ReturnTypeName).
      oItem:Add("returnExtent", oMethods[i]:ReturnExtent).
      oItem:Add("parameters", reflectParameters(oMethods[i]:GetParameters())).
      oList:Add(oItem).
    END.
  oDesc:Add("methods", oList).

  oList = NEW JsonArray().
  oProperties = oClass:GetProperties(oFlags).
  IF EXTENT(oProperties) <> ? THEN
    DO i = 1 TO EXTENT(oProperties):
      oItem = NEW JsonObject().
      oItem:Add("name", oProperties[i]:Name).
      oItem:Add("access", STRING(oProperties[i]:AccessMode)).
      oItem:Add("static", oProperties[i]:IsStatic).
      oItem:Add("abstract", oProperties[i]:IsAbstract).
      oItem:Add("final", oProperties[i]:IsFinal).
      oItem:Add("override", oProperties[i]:IsOverride).
      oItem:Add("dataType", STRING(oProperties[i]:DataType)).
      oItem:Add("dataTypeName", oProperties[i]:DataTypeName).
      oItem:Add("extent", oProperties[i]:Extent).
      IF oProperties[i]:CanRead THEN oItem:Add("get", STRING(oProperties[i]:GetterAccessMode)).
      IF oProperties[i]:CanWrite THEN oItem:Add("set", STRING(oProperties[i]:SetterAccessMode)).
      oList:Add(oItem).
    END.
  oDesc:Add("properties", oList).

  oList = NEW JsonArray().
  oEvents = oClass:GetEvents(oFlags).
  IF EXTENT(oEvents) <> ? THEN
    DO i = 1 TO EXTENT(oEvents):
      oItem = NEW JsonObject().
      oItem:Add("name", oEvents[i]:Name).
      oItem:Add("access", STRING(oEvents[i]:AccessMode)).
      oItem:Add("static", oEvents[i]:IsStatic).
      oItem:Add("abstract", oEvents[i]:IsAbstract).
      oItem:Add("override", oEvents[i]:IsOverride).
      oItem:Add("parameters", reflectParameters(oEvents[i]:GetHandlerParameters())).
      oList:Add(oItem).
    END.
  oDesc:Add("events", oList).

  oList = NEW JsonArray().
  oVariables = oClass:GetVariables(oFlags).
  IF EXTENT(oVariables) <> ? THEN
    DO i = 1 TO EXTENT(oVariables):
      oItem = NEW JsonObject().
      oItem:Add("name", oVariables[i]:Name).
      oItem:Add("access", STRING(oVariables[i]:AccessMode)).
      oItem:Add("static", oVariables[i]:IsStatic).
      oItem:Add("dataType", STRING(oVariables[i]:DataType)).
      oItem:Add("dataTypeName", oVariables[i]:DataTypeName).
      oItem:Add("extent", oVariables[i]:Extent).
      oList:Add(oItem).
    END.
  oDesc:Add("variables", oList).
END PROCEDURE.

/* --- dump-schema ------------------------------------------------------------ */

PROCEDURE dumpSchemas:
  DEFINE INPUT PARAMETER oRequest AS JsonObject NO-UNDO.
  DEFINE INPUT PARAMETER oAnswer  AS JsonObject NO-UNDO.
  DEFINE VARIABLE oNames   AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oDumps   AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oDump    AS JsonObject NO-UNDO.
  DEFINE VARIABLE cName    AS CHARACTER  NO-UNDO.
  DEFINE VARIABLE cLogical AS CHARACTER  NO-UNDO.
  DEFINE VARIABLE i        AS INTEGER    NO-UNDO.

  oNames = arrayOf(oRequest, "databases").
  oDumps = NEW JsonArray().
  DO i = 1 TO oNames:Length:
    cName = oNames:GetCharacter(i).
    oDump = NEW JsonObject().
    oDump:Add("name", cName).
    oDump:Add("df", "").
    oDump:Add("hiddenDf", "").
    oDump:Add("error", "").
    cLogical = logicalName(cName).
    IF cLogical = "" THEN
      oDump:Set("error", SUBSTITUTE("database &1 is not connected", cName)).
    ELSE
      RUN dumpOne (cLogical, oDump).
    oDumps:Add(oDump).
  END.
  oAnswer:Add("dumps", oDumps).
END PROCEDURE.

/* The names of the database's hidden tables, comma-separated. */
FUNCTION hiddenTables RETURNS CHARACTER (INPUT cLogical AS CHARACTER):
  DEFINE VARIABLE hFile  AS HANDLE    NO-UNDO.
  DEFINE VARIABLE hQuery AS HANDLE    NO-UNDO.
  DEFINE VARIABLE cNames AS CHARACTER NO-UNDO.

  CREATE BUFFER hFile FOR TABLE cLogical + "._File".
  CREATE QUERY hQuery.
  hQuery:SET-BUFFERS(hFile).
  hQuery:QUERY-PREPARE("FOR EACH _File NO-LOCK WHERE _File._Hidden AND _File._File-Number > 0 "
                       + "AND _File._File-Number < 32768").
  hQuery:QUERY-OPEN().
  hQuery:GET-FIRST(NO-LOCK).
  DO WHILE NOT hQuery:QUERY-OFF-END:
    cNames = cNames + (IF cNames = "" THEN "" ELSE ",") + hFile::_File-Name.
    hQuery:GET-NEXT(NO-LOCK).
  END.
  RETURN cNames.
  FINALLY:
    IF VALID-HANDLE(hQuery) THEN DELETE OBJECT hQuery.
    IF VALID-HANDLE(hFile) THEN DELETE OBJECT hFile.
  END FINALLY.
END FUNCTION.

/* One database's dump. The scratch file lies in the session's private
   temporary folder (-T), never in the working folder. */
PROCEDURE dumpOne:
  DEFINE INPUT PARAMETER cLogical AS CHARACTER  NO-UNDO.
  DEFINE INPUT PARAMETER oDump    AS JsonObject NO-UNDO.
  DEFINE VARIABLE cScratch AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cHidden  AS CHARACTER NO-UNDO.
  DEFINE VARIABLE lcDf     AS LONGCHAR  NO-UNDO.
  DEFINE VARIABLE lStopped AS LOGICAL   NO-UNDO INITIAL TRUE.

  cScratch = RIGHT-TRIM(SESSION:TEMP-DIRECTORY, "/~\") + "/vexo-schema.df".
  DO ON ERROR UNDO, LEAVE ON STOP UNDO, LEAVE:
    CREATE ALIAS DICTDB FOR DATABASE VALUE(cLogical).
    RUN prodict/dump_df.p (INPUT "ALL", INPUT cScratch, INPUT "UTF-8").
    COPY-LOB FROM FILE cScratch TO lcDf CONVERT SOURCE CODEPAGE "UTF-8".
    oDump:Set("df", lcDf).
    cHidden = hiddenTables(cLogical).
    IF cHidden > "" THEN DO:
      RUN prodict/dump_df.p (INPUT cHidden, INPUT cScratch, INPUT "UTF-8").
      COPY-LOB FROM FILE cScratch TO lcDf CONVERT SOURCE CODEPAGE "UTF-8".
      oDump:Set("hiddenDf", lcDf).
    END.
    lStopped = FALSE.
    CATCH e AS Progress.Lang.Error:
      oDump:Set("error", errorText(e)).
      lStopped = FALSE.
    END CATCH.
&IF DEFINED(STOP-OBJECTS) &THEN
    CATCH oStop AS Progress.Lang.Stop:
      oDump:Set("error", "STOP condition: "
                + (IF TYPE-OF(oStop, Progress.Lang.Error) THEN errorText(CAST(oStop, Progress.Lang.Error))
                   ELSE oStop:GetClass():TypeName)).
      lStopped = FALSE.
    END CATCH.
&ENDIF
  END.
  IF lStopped THEN oDump:Set("error", "STOP condition").
  FINALLY:
    OS-DELETE VALUE(cScratch).
  END FINALLY.
END PROCEDURE.

/* --- query ------------------------------------------------------------------- */

/* Dynamic objects of one query, deleted when it ends. */
FUNCTION keep RETURNS HANDLE (INPUT hObject AS HANDLE):
  CREATE ttHandle.
  ttHandle.hObject = hObject.
  RETURN hObject.
END FUNCTION.

/* A text as an ABL string literal that nothing in it can end or change, the
   way VE-XO writes its own: "~" doubled; a tilde before a double quote, a
   backslash (OpenEdge on UNIX reads one as an escape too) and an opening
   brace; line feeds, carriage returns and tabs as ~n, ~r and ~t. */
FUNCTION ablString RETURNS CHARACTER (INPUT cValue AS CHARACTER):
  ASSIGN cValue = REPLACE(cValue, "~~", "~~~~")
         cValue = REPLACE(cValue, "~"", "~~~"")
         cValue = REPLACE(cValue, "~\", "~~~\")
         cValue = REPLACE(cValue, "~{", "~~~{")
         cValue = REPLACE(cValue, "~n", "~~n")
         cValue = REPLACE(cValue, "~r", "~~r")
         cValue = REPLACE(cValue, "~t", "~~t").
  RETURN "~"" + cValue + "~"".
END FUNCTION.

/* Whether the table has a FIND trigger, and the text of the refusal when
   this user may not disable it ("" when the read may go on). */
PROCEDURE findTriggerProblem:
  DEFINE INPUT  PARAMETER cLogical AS CHARACTER NO-UNDO.
  DEFINE INPUT  PARAMETER cTable   AS CHARACTER NO-UNDO.
  DEFINE OUTPUT PARAMETER lTrigger AS LOGICAL   NO-UNDO.
  DEFINE OUTPUT PARAMETER cProblem AS CHARACTER NO-UNDO.
  DEFINE VARIABLE hFile       AS HANDLE    NO-UNDO.
  DEFINE VARIABLE hTrigger    AS HANDLE    NO-UNDO.
  DEFINE VARIABLE cPermission AS CHARACTER NO-UNDO.

  CREATE BUFFER hFile FOR TABLE cLogical + "._File".
  keep(hFile).
  CREATE BUFFER hTrigger FOR TABLE cLogical + "._File-Trig".
  keep(hTrigger).
  hFile:FIND-FIRST("WHERE _File._File-Name = " + ablString(cTable) + " AND _File._Owner = ~"PUB~"", NO-LOCK) NO-ERROR.
  IF NOT hFile:AVAILABLE THEN RETURN.
  hTrigger:FIND-FIRST("WHERE _File-Trig._File-Recid = " + STRING(hFile:RECID)
                      + " AND _File-Trig._Event = ~"FIND~"", NO-LOCK) NO-ERROR.
  lTrigger = hTrigger:AVAILABLE.
  IF NOT lTrigger THEN RETURN.
  cPermission = hFile::_Can-Dump.
  IF NOT CAN-DO(cPermission, USERID(cLogical)) THEN
    cProblem = SUBSTITUTE("&1.&2 has a FIND trigger, which reading it would run, and this user may not disable ",
                          cLogical, cTable)
             + SUBSTITUTE("it (no Can-Dump permission on the table: &1)",
                          IF cPermission = "" OR cPermission = ? THEN "none" ELSE cPermission).
END PROCEDURE.

/* A value as an ABL literal for a query text: quoted, so that stored data
   can never change what the query does. */
FUNCTION ablLiteral RETURNS CHARACTER (INPUT hField AS HANDLE):
  DEFINE VARIABLE dDate AS DATE NO-UNDO.

  IF hField:BUFFER-VALUE = ? THEN RETURN "?".
  CASE hField:DATA-TYPE:
    WHEN "integer" OR WHEN "int64" OR WHEN "decimal" OR WHEN "recid" THEN
      RETURN STRING(hField:BUFFER-VALUE).
    WHEN "logical" THEN
      RETURN STRING(hField:BUFFER-VALUE, "true/false").
    WHEN "date" THEN DO:
      dDate = hField:BUFFER-VALUE.
      RETURN SUBSTITUTE("DATE(&1,&2,&3)", MONTH(dDate), DAY(dDate), YEAR(dDate)).
    END.
    WHEN "datetime" THEN DO:
      dDate = DATE(hField:BUFFER-VALUE).
      RETURN SUBSTITUTE("DATETIME(DATE(&1,&2,&3),&4)", MONTH(dDate), DAY(dDate), YEAR(dDate),
                        MTIME(hField:BUFFER-VALUE)).
    END.
    WHEN "datetime-tz" THEN DO:
      dDate = DATE(hField:BUFFER-VALUE).
      RETURN SUBSTITUTE("DATETIME-TZ(DATE(&1,&2,&3),&4,&5)", MONTH(dDate), DAY(dDate), YEAR(dDate),
                        MTIME(hField:BUFFER-VALUE), TIMEZONE(hField:BUFFER-VALUE)).
    END.
  END CASE.
  RETURN ablString(STRING(hField:BUFFER-VALUE)).
END FUNCTION.

/* Puts the literals in place of &1..&9, in one pass and never inside the
   text's own quoted strings, so that a filled value is never read again. */
FUNCTION fillPlaceholders RETURNS CHARACTER (INPUT cText AS CHARACTER, INPUT cLiterals AS CHARACTER EXTENT):
  DEFINE VARIABLE cOut   AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cChar  AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cQuote AS CHARACTER NO-UNDO.
  DEFINE VARIABLE iRef   AS INTEGER   NO-UNDO.
  DEFINE VARIABLE i      AS INTEGER   NO-UNDO INITIAL 1.

  DO WHILE i <= LENGTH(cText):
    cChar = SUBSTRING(cText, i, 1).
    IF cQuote > "" THEN DO:
      cOut = cOut + cChar.
      /* OpenEdge on UNIX reads a backslash as an escape as well. */
      IF (cChar = "~~" OR (cChar = "~\" AND OPSYS = "UNIX")) AND i < LENGTH(cText) THEN DO:
        cOut = cOut + SUBSTRING(cText, i + 1, 1).
        i = i + 2.
        NEXT.
      END.
      IF cChar = cQuote THEN cQuote = "".
      i = i + 1.
      NEXT.
    END.
    IF cChar = "~"" OR cChar = "'" THEN cQuote = cChar.
    IF cChar = "&" AND i < LENGTH(cText) AND INDEX("123456789", SUBSTRING(cText, i + 1, 1)) > 0 THEN DO:
      iRef = INTEGER(SUBSTRING(cText, i + 1, 1)).
      IF iRef <= EXTENT(cLiterals) THEN DO:
        cOut = cOut + cLiterals[iRef].
        i = i + 2.
        NEXT.
      END.
    END.
    cOut = cOut + cChar.
    i = i + 1.
  END.
  RETURN cOut.
END FUNCTION.

/* One value of a row (addValue). */
PROCEDURE addValue:
  DEFINE INPUT PARAMETER oRow       AS JsonArray NO-UNDO.
  DEFINE INPUT PARAMETER hField     AS HANDLE    NO-UNDO.
  DEFINE INPUT PARAMETER iElement   AS INTEGER   NO-UNDO.
  DEFINE INPUT PARAMETER cQualified AS CHARACTER NO-UNDO.
  DEFINE INPUT PARAMETER iMaxChars  AS INTEGER   NO-UNDO.
  DEFINE INPUT PARAMETER oTruncated AS JsonArray NO-UNDO.
  DEFINE VARIABLE cText AS CHARACTER NO-UNDO.
  DEFINE VARIABLE i     AS INTEGER   NO-UNDO.

  IF hField:BUFFER-VALUE(iElement) = ? THEN DO:
    oRow:AddNull().
    RETURN.
  END.
  CASE hField:DATA-TYPE:
    WHEN "character" THEN DO:
      cText = hField:BUFFER-VALUE(iElement).
      IF iMaxChars > 0 AND LENGTH(cText) > iMaxChars THEN DO:
        cText = SUBSTRING(cText, 1, iMaxChars).
        DO i = 1 TO oTruncated:Length:
          IF oTruncated:GetCharacter(i) = cQualified THEN LEAVE.
        END.
        IF i > oTruncated:Length THEN oTruncated:Add(cQualified).
      END.
      oRow:Add(cText).
    END.
    WHEN "integer"     THEN oRow:Add(INTEGER(hField:BUFFER-VALUE(iElement))).
    WHEN "int64"       THEN oRow:Add(INT64(hField:BUFFER-VALUE(iElement))).
    WHEN "decimal"     THEN oRow:Add(DECIMAL(hField:BUFFER-VALUE(iElement))).
    WHEN "logical"     THEN oRow:Add(LOGICAL(hField:BUFFER-VALUE(iElement))).
    WHEN "date"        THEN oRow:Add(DATE(hField:BUFFER-VALUE(iElement))).
    WHEN "datetime"    THEN oRow:Add(DATETIME(hField:BUFFER-VALUE(iElement))).
    WHEN "datetime-tz" THEN oRow:Add(DATETIME-TZ(hField:BUFFER-VALUE(iElement))).
    OTHERWISE oRow:Add(STRING(hField:BUFFER-VALUE(iElement))).
  END CASE.
END PROCEDURE.

PROCEDURE runQuery:
  DEFINE INPUT PARAMETER oRequest AS JsonObject NO-UNDO.
  DEFINE INPUT PARAMETER oAnswer  AS JsonObject NO-UNDO.
  DEFINE VARIABLE cDatabase AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cLogical  AS CHARACTER NO-UNDO.

  oAnswer:Add("indexes", NEW JsonArray()).
  oAnswer:Add("checkIndexes", NEW JsonArray()).
  oAnswer:Add("triggersDisabled", FALSE).
  oAnswer:Add("rows", NEW JsonArray()).
  oAnswer:Add("count", 0).
  oAnswer:Add("capped", FALSE).
  oAnswer:Add("hasMore", FALSE).
  oAnswer:Add("stopped", FALSE).
  oAnswer:Add("truncated", NEW JsonArray()).
  oAnswer:Add("error", "").
  cDatabase = textOf(oRequest, "database").
  cLogical = logicalName(cDatabase).
  IF cLogical = "" THEN DO:
    oAnswer:Set("error", SUBSTITUTE("database &1 is not connected", cDatabase)).
    RETURN.
  END.
  DO ON ERROR UNDO, LEAVE:
    RUN readRows (oRequest, oAnswer, cLogical).
    CATCH e AS Progress.Lang.Error:
      oAnswer:Set("error", errorText(e)).
    END CATCH.
  END.
  FINALLY:
    FOR EACH ttHandle:
      IF VALID-HANDLE(ttHandle.hObject) THEN DELETE OBJECT ttHandle.hObject.
      DELETE ttHandle.
    END.
  END FINALLY.
END PROCEDURE.

PROCEDURE readRows:
  DEFINE INPUT PARAMETER oRequest AS JsonObject NO-UNDO.
  DEFINE INPUT PARAMETER oAnswer  AS JsonObject NO-UNDO.
  DEFINE INPUT PARAMETER cLogical AS CHARACTER  NO-UNDO.
  DEFINE VARIABLE oTables     AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oFields     AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oChecks     AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oCheck      AS JsonObject NO-UNDO.
  DEFINE VARIABLE oRefs       AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oRows       AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oRow        AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oExtent     AS JsonArray  NO-UNDO.
  DEFINE VARIABLE oTruncated  AS JsonArray  NO-UNDO.
  DEFINE VARIABLE hBuffers    AS HANDLE    EXTENT 16 NO-UNDO.
  DEFINE VARIABLE hFields     AS HANDLE    EXTENT    NO-UNDO.
  DEFINE VARIABLE cQualified  AS CHARACTER EXTENT    NO-UNDO.
  DEFINE VARIABLE hChecks     AS HANDLE    EXTENT 16 NO-UNDO.
  DEFINE VARIABLE cCheckText  AS CHARACTER EXTENT 16 NO-UNDO.
  DEFINE VARIABLE hRefFields  AS HANDLE    EXTENT 144 NO-UNDO.
  DEFINE VARIABLE iRefCount   AS INTEGER   EXTENT 16 NO-UNDO.
  DEFINE VARIABLE cLiterals   AS CHARACTER EXTENT    NO-UNDO.
  DEFINE VARIABLE hQuery      AS HANDLE    NO-UNDO.
  DEFINE VARIABLE hBuffer     AS HANDLE    NO-UNDO.
  DEFINE VARIABLE cTable      AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cProblem    AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cMasked     AS CHARACTER NO-UNDO.
  DEFINE VARIABLE lTrigger    AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE lDisabled   AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE lCount      AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE lKept       AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE lFinished   AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE lHasMore    AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE lCapped     AS LOGICAL   NO-UNDO.
  DEFINE VARIABLE iKept       AS INT64     NO-UNDO.
  DEFINE VARIABLE iOffset     AS INT64     NO-UNDO.
  DEFINE VARIABLE iLimit      AS INT64     NO-UNDO.
  DEFINE VARIABLE iMaxCount   AS INT64     NO-UNDO.
  DEFINE VARIABLE iMaxChars   AS INTEGER   NO-UNDO.
  DEFINE VARIABLE iTimeout    AS INTEGER   NO-UNDO.
  DEFINE VARIABLE i           AS INTEGER   NO-UNDO.
  DEFINE VARIABLE j           AS INTEGER   NO-UNDO.
  DEFINE VARIABLE k           AS INTEGER   NO-UNDO.

  oTables = arrayOf(oRequest, "tables").
  IF oTables:Length > EXTENT(hBuffers) THEN
    UNDO, THROW NEW Progress.Lang.AppError("too many tables in one query", 0).
  CREATE QUERY hQuery.
  keep(hQuery).
  DO i = 1 TO oTables:Length:
    cTable = oTables:GetCharacter(i).
    CREATE BUFFER hBuffers[i] FOR TABLE cLogical + "." + cTable.
    keep(hBuffers[i]).
    RUN findTriggerProblem (cLogical, cTable, OUTPUT lTrigger, OUTPUT cProblem).
    IF cProblem > "" THEN DO:
      oAnswer:Set("error", cProblem).
      RETURN.
    END.
    IF lTrigger THEN DO:
      hBuffers[i]:DISABLE-DUMP-TRIGGERS().
      lDisabled = TRUE.
    END.
    hQuery:ADD-BUFFER(hBuffers[i]).
  END.
  oAnswer:Set("triggersDisabled", lDisabled).
  hQuery:QUERY-PREPARE(textOf(oRequest, "prepare")).
  hQuery:QUERY-OPEN().
  DO i = 1 TO oTables:Length:
    oAnswer:GetJsonArray("indexes"):Add(hQuery:INDEX-INFORMATION(i)).
  END.

  /* Companion queries, each on its own buffer; their index information is
     read from a first prepare with every placeholder unknown. */
  oChecks = arrayOf(oRequest, "checks").
  IF oChecks:Length > EXTENT(hChecks) THEN
    UNDO, THROW NEW Progress.Lang.AppError("too many checks in one query", 0).
  DO i = 1 TO oChecks:Length:
    oCheck = oChecks:GetJsonObject(i).
    CREATE BUFFER hBuffer FOR TABLE cLogical + "." + textOf(oCheck, "table").
    keep(hBuffer).
    CREATE QUERY hChecks[i].
    keep(hChecks[i]).
    hChecks[i]:ADD-BUFFER(hBuffer).
    cCheckText[i] = textOf(oCheck, "prepare").
    oRefs = arrayOf(oCheck, "refs").
    iRefCount[i] = MINIMUM(oRefs:Length, 9).
    DO j = 1 TO iRefCount[i]:
      hRefFields[(i - 1) * 9 + j] = fieldOf(oRefs:GetCharacter(j), oTables, hBuffers).
    END.
    EXTENT(cLiterals) = ?.
    EXTENT(cLiterals) = MAXIMUM(iRefCount[i], 1).
    cLiterals = "?".
    hChecks[i]:QUERY-PREPARE(fillPlaceholders(cCheckText[i], cLiterals)).
    hChecks[i]:QUERY-OPEN().
    oAnswer:GetJsonArray("checkIndexes"):Add(hChecks[i]:INDEX-INFORMATION(1)).
    hChecks[i]:QUERY-CLOSE().
  END.

  oFields = arrayOf(oRequest, "fields").
  IF oFields:Length > 0 THEN DO:
    EXTENT(hFields) = oFields:Length.
    EXTENT(cQualified) = oFields:Length.
    DO i = 1 TO oFields:Length:
      hFields[i] = fieldOf(oFields:GetCharacter(i), oTables, hBuffers).
      cQualified[i] = hFields[i]:BUFFER-HANDLE:TABLE + "." + hFields[i]:NAME.
    END.
  END.
  ASSIGN cMasked   = textOf(oRequest, "masked")
         iOffset   = MAXIMUM(0, INT64(textOf(oRequest, "offset")))
         iLimit    = MAXIMUM(0, INT64(textOf(oRequest, "limit")))
         iMaxCount = INT64(textOf(oRequest, "maxCount"))
         iMaxChars = INTEGER(textOf(oRequest, "maxChars"))
         iTimeout  = MAXIMUM(1, INTEGER(textOf(oRequest, "timeout")))
         lCount    = oRequest:Has("count") AND oRequest:GetLogical("count")
         oRows     = oAnswer:GetJsonArray("rows")
         oTruncated = oAnswer:GetJsonArray("truncated").

  DO STOP-AFTER iTimeout ON STOP UNDO, LEAVE:
    hQuery:GET-FIRST(NO-LOCK).
    DO WHILE NOT hQuery:QUERY-OFF-END:
      lKept = TRUE.
      DO i = 1 TO oChecks:Length WHILE lKept:
        EXTENT(cLiterals) = ?.
        EXTENT(cLiterals) = MAXIMUM(iRefCount[i], 1).
        cLiterals = "?".
        DO j = 1 TO iRefCount[i]:
          cLiterals[j] = ablLiteral(hRefFields[(i - 1) * 9 + j]).
        END.
        hChecks[i]:QUERY-PREPARE(fillPlaceholders(cCheckText[i], cLiterals)).
        hChecks[i]:QUERY-OPEN().
        hChecks[i]:GET-FIRST(NO-LOCK).
        IF NOT hChecks[i]:QUERY-OFF-END THEN lKept = FALSE.
        hChecks[i]:QUERY-CLOSE().
      END.
      IF lKept THEN DO:
        IF lCount THEN DO:
          iKept = iKept + 1.
          IF iMaxCount > 0 AND iKept >= iMaxCount THEN DO:
            lCapped = TRUE.
            LEAVE.
          END.
        END.
        ELSE DO:
          IF iKept >= iOffset + iLimit THEN DO:
            lHasMore = TRUE.
            LEAVE.
          END.
          IF iKept >= iOffset THEN DO:
            oRow = NEW JsonArray().
            DO i = 1 TO EXTENT(hFields):
              IF LOOKUP(cQualified[i], cMasked) > 0 THEN oRow:Add("***").
              ELSE IF LOOKUP(hFields[i]:DATA-TYPE, "blob,clob,raw") > 0 THEN
                oRow:Add("(" + LC(hFields[i]:DATA-TYPE) + ", not read)").
              ELSE IF hFields[i]:EXTENT > 0 THEN DO:
                oExtent = NEW JsonArray().
                DO k = 1 TO hFields[i]:EXTENT:
                  RUN addValue (oExtent, hFields[i], k, cQualified[i], iMaxChars, oTruncated).
                END.
                oRow:Add(oExtent).
              END.
              ELSE RUN addValue (oRow, hFields[i], 0, cQualified[i], iMaxChars, oTruncated).
            END.
            oRows:Add(oRow).
          END.
          iKept = iKept + 1.
        END.
      END.
      hQuery:GET-NEXT(NO-LOCK).
    END.
    lFinished = TRUE.
  END.
  oAnswer:Set("stopped", NOT lFinished).
  oAnswer:Set("hasMore", lHasMore).
  oAnswer:Set("capped", lCapped).
  IF lCount THEN oAnswer:Set("count", iKept).
END PROCEDURE.

/* The buffer field of a "table.field" name among the query's tables. */
FUNCTION fieldOf RETURNS HANDLE (INPUT cQualified AS CHARACTER, INPUT oTables AS JsonArray,
                                 INPUT hBuffers AS HANDLE EXTENT):
  DEFINE VARIABLE cTable AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cField AS CHARACTER NO-UNDO.
  DEFINE VARIABLE i      AS INTEGER   NO-UNDO.

  ASSIGN cField = ENTRY(NUM-ENTRIES(cQualified, "."), cQualified, ".")
         cTable = IF NUM-ENTRIES(cQualified, ".") > 1
                  THEN ENTRY(NUM-ENTRIES(cQualified, ".") - 1, cQualified, ".") ELSE "".
  DO i = 1 TO oTables:Length:
    IF cTable = "" OR hBuffers[i]:TABLE = cTable THEN
      RETURN hBuffers[i]:BUFFER-FIELD(cField).
  END.
  UNDO, THROW NEW Progress.Lang.AppError(SUBSTITUTE("&1 is not a field of the query's tables", cQualified), 0).
END FUNCTION.
