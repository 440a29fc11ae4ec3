/*------------------------------------------------------------------------
  vexo_databases.i: what the three worker programs share: the databases
  they were asked to connect, the status list every answer carries, and
  the text of a caught error.
------------------------------------------------------------------------*/

/* The databases asked for, in the order first asked, with the message of
   their connection attempt (empty when it succeeded). */
DEFINE TEMP-TABLE ttDatabase NO-UNDO
  FIELD seq            AS INTEGER
  FIELD name           AS CHARACTER
  FIELD connectMessage AS CHARACTER
  FIELD logicalName    AS CHARACTER
  INDEX bySeq IS PRIMARY UNIQUE seq
  INDEX byName name.

/* The startup PROPATH's entries that lie in the OpenEdge installation ($DLC/tty, its procedure
   libraries such as ablunit.pl, OpenEdge.Core.pl and prodict.pl, $DLC, $DLC/bin). Each program
   works them out once at start, before a request's PROPATH replaces the startup one. */
DEFINE VARIABLE cInstallationPropath AS CHARACTER NO-UNDO.

FUNCTION installationPropath RETURNS CHARACTER ():
  DEFINE VARIABLE cDlc   AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cEntry AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cOut   AS CHARACTER NO-UNDO.
  DEFINE VARIABLE i      AS INTEGER   NO-UNDO.

  cDlc = OS-GETENV("DLC").
  IF cDlc = ? OR cDlc = "" THEN RETURN "".
  cDlc = RIGHT-TRIM(REPLACE(cDlc, "~\", "/"), "/").
  DO i = 1 TO NUM-ENTRIES(PROPATH):
    cEntry = RIGHT-TRIM(REPLACE(ENTRY(i, PROPATH), "~\", "/"), "/").
    IF cEntry = cDlc OR cEntry BEGINS cDlc + "/" THEN
      cOut = cOut + (IF cOut = "" THEN "" ELSE ",") + ENTRY(i, PROPATH).
  END.
  RETURN cOut.
END FUNCTION.

/* PROPATH for a request: the project's entries, then the installation's, so that ABLUnit,
   OpenEdge.Core and the Data Dictionary's programs are still found. */
FUNCTION requestPropath RETURNS CHARACTER (INPUT cProject AS CHARACTER):
  IF cInstallationPropath = "" THEN RETURN cProject.
  IF cProject = "" THEN RETURN cInstallationPropath.
  RETURN cProject + "," + cInstallationPropath.
END FUNCTION.

/* The logical name that connection parameters give: -ld, else the base name of the database
   (-db, or a first word that is no parameter) without ".db". */
FUNCTION logicalNameOf RETURNS CHARACTER (INPUT cParameters AS CHARACTER):
  DEFINE VARIABLE cWord     AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cPhysical AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cLogical  AS CHARACTER NO-UNDO.
  DEFINE VARIABLE i         AS INTEGER   NO-UNDO.
  DEFINE VARIABLE n         AS INTEGER   NO-UNDO.

  cParameters = TRIM(REPLACE(REPLACE(REPLACE(cParameters, "~t", " "), "~r", " "), "~n", " ")).
  DO WHILE INDEX(cParameters, "  ") > 0:
    cParameters = REPLACE(cParameters, "  ", " ").
  END.
  n = NUM-ENTRIES(cParameters, " ").
  DO i = 1 TO n:
    cWord = ENTRY(i, cParameters, " ").
    IF cWord = "-ld" AND i < n THEN cLogical = ENTRY(i + 1, cParameters, " ").
    ELSE IF cWord = "-db" AND i < n THEN cPhysical = ENTRY(i + 1, cParameters, " ").
    ELSE IF i = 1 AND NOT cWord BEGINS "-" THEN cPhysical = cWord.
  END.
  IF cLogical > "" THEN RETURN cLogical.
  cPhysical = REPLACE(cPhysical, "~\", "/").
  cPhysical = ENTRY(NUM-ENTRIES(cPhysical, "/"), cPhysical, "/").
  IF cPhysical MATCHES "*~~.db" THEN cPhysical = SUBSTRING(cPhysical, 1, LENGTH(cPhysical) - 3).
  RETURN cPhysical.
END FUNCTION.

/* The messages of a caught error; the class name when it has none. */
FUNCTION errorTexts RETURNS CHARACTER EXTENT (INPUT oError AS Progress.Lang.Error):
  DEFINE VARIABLE cTexts AS CHARACTER EXTENT NO-UNDO.
  DEFINE VARIABLE i      AS INTEGER   NO-UNDO.

  IF oError:NumMessages > 0 THEN DO:
    EXTENT(cTexts) = oError:NumMessages.
    DO i = 1 TO oError:NumMessages:
      cTexts[i] = oError:GetMessage(i).
    END.
  END.
  ELSE DO:
    EXTENT(cTexts) = 1.
    IF TYPE-OF(oError, Progress.Lang.AppError)
       AND CAST(oError, Progress.Lang.AppError):ReturnValue > "" THEN
      cTexts[1] = CAST(oError, Progress.Lang.AppError):ReturnValue.
    ELSE
      cTexts[1] = oError:GetClass():TypeName.
  END.
  RETURN cTexts.
END FUNCTION.

FUNCTION errorText RETURNS CHARACTER (INPUT oError AS Progress.Lang.Error):
  DEFINE VARIABLE cTexts AS CHARACTER EXTENT NO-UNDO.
  cTexts = errorTexts(oError).
  RETURN cTexts[1].
END FUNCTION.

FUNCTION errorArray RETURNS Progress.Json.ObjectModel.JsonArray (INPUT oError AS Progress.Lang.Error):
  DEFINE VARIABLE oTexts AS Progress.Json.ObjectModel.JsonArray NO-UNDO.
  oTexts = NEW Progress.Json.ObjectModel.JsonArray().
  oTexts:Add(errorTexts(oError)).
  RETURN oTexts.
END FUNCTION.

/* A text member of a request, "" when it is missing or null. */
FUNCTION textOf RETURNS CHARACTER (INPUT oObject AS Progress.Json.ObjectModel.JsonObject,
                                   INPUT cKey    AS CHARACTER):
  IF NOT oObject:Has(cKey) OR oObject:IsNull(cKey) THEN RETURN "".
  IF oObject:GetType(cKey) = Progress.Json.ObjectModel.JsonDataType:STRING THEN
    RETURN oObject:GetCharacter(cKey).
  RETURN STRING(oObject:GetJsonText(cKey)).
END FUNCTION.

FUNCTION arrayOf RETURNS Progress.Json.ObjectModel.JsonArray (INPUT oObject AS Progress.Json.ObjectModel.JsonObject,
                                                              INPUT cKey    AS CHARACTER):
  IF NOT oObject:Has(cKey) OR oObject:IsNull(cKey)
     OR oObject:GetType(cKey) <> Progress.Json.ObjectModel.JsonDataType:ARRAY THEN
    RETURN NEW Progress.Json.ObjectModel.JsonArray().
  RETURN oObject:GetJsonArray(cKey).
END FUNCTION.

/* The status list: each known database, whether it is connected now, and
   its remembered message. */
FUNCTION databaseStatus RETURNS Progress.Json.ObjectModel.JsonArray ():
  DEFINE VARIABLE oList AS Progress.Json.ObjectModel.JsonArray  NO-UNDO.
  DEFINE VARIABLE oItem AS Progress.Json.ObjectModel.JsonObject NO-UNDO.
  DEFINE BUFFER bDatabase FOR ttDatabase.

  oList = NEW Progress.Json.ObjectModel.JsonArray().
  FOR EACH bDatabase BY bDatabase.seq:
    oItem = NEW Progress.Json.ObjectModel.JsonObject().
    oItem:Add("name", bDatabase.name).
    oItem:Add("connected", bDatabase.logicalName > "" AND CONNECTED(bDatabase.logicalName)).
    oItem:Add("message", bDatabase.connectMessage).
    oList:Add(oItem).
  END.
  RETURN oList.
END FUNCTION.

/* The connected logical database a name means: a known database's name,
   or a logical name or alias; "" when none is connected. */
FUNCTION logicalName RETURNS CHARACTER (INPUT cName AS CHARACTER):
  DEFINE BUFFER bDatabase FOR ttDatabase.

  FIND FIRST bDatabase WHERE bDatabase.name = cName NO-ERROR.
  IF AVAILABLE bDatabase AND bDatabase.logicalName > "" AND CONNECTED(bDatabase.logicalName) THEN
    RETURN bDatabase.logicalName.
  IF CONNECTED(cName) THEN
    RETURN LDBNAME(cName).
  RETURN "".
END FUNCTION.

/* Connects each entry {name, connect, aliases, unreachable}; a failure is
   the database's message, never an error. */
PROCEDURE connectDatabases:
  DEFINE INPUT PARAMETER oEntries          AS Progress.Json.ObjectModel.JsonArray NO-UNDO.
  DEFINE INPUT PARAMETER lHonourUnreachable AS LOGICAL NO-UNDO.

  DEFINE VARIABLE oEntry   AS Progress.Json.ObjectModel.JsonObject NO-UNDO.
  DEFINE VARIABLE oAliases AS Progress.Json.ObjectModel.JsonArray  NO-UNDO.
  DEFINE VARIABLE cName    AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cMessage AS CHARACTER NO-UNDO.
  DEFINE VARIABLE cLogical AS CHARACTER NO-UNDO.
  DEFINE VARIABLE iNext    AS INTEGER   NO-UNDO.
  DEFINE VARIABLE i        AS INTEGER   NO-UNDO.
  DEFINE VARIABLE j        AS INTEGER   NO-UNDO.
  DEFINE BUFFER bDatabase FOR ttDatabase.

  DO i = 1 TO oEntries:Length:
    oEntry = oEntries:GetJsonObject(i).
    cName = textOf(oEntry, "name").
    FIND FIRST bDatabase WHERE bDatabase.name = cName NO-ERROR.
    IF NOT AVAILABLE bDatabase THEN DO:
      iNext = 1.
      FOR EACH ttDatabase BY ttDatabase.seq DESCENDING:
        iNext = ttDatabase.seq + 1.
        LEAVE.
      END.
      CREATE bDatabase.
      ASSIGN bDatabase.seq  = iNext
             bDatabase.name = cName.
    END.
    IF lHonourUnreachable AND textOf(oEntry, "unreachable") > "" THEN DO:
      bDatabase.connectMessage = textOf(oEntry, "unreachable").
      NEXT.
    END.
    /* Judged by the logical name, not by NUM-DBS: a database connected already (by -db at
       startup, or by an earlier entry) is connected, though CONNECT adds nothing. */
    CONNECT VALUE(textOf(oEntry, "connect")) NO-ERROR.
    cLogical = logicalNameOf(textOf(oEntry, "connect")).
    IF cLogical = "" OR NOT CONNECTED(cLogical) THEN DO:
      cMessage = "".
      DO j = 1 TO ERROR-STATUS:NUM-MESSAGES:
        cMessage = cMessage + (IF cMessage = "" THEN "" ELSE " ") + ERROR-STATUS:GET-MESSAGE(j).
      END.
      bDatabase.connectMessage = cMessage.
      NEXT.
    END.
    ASSIGN bDatabase.logicalName    = LDBNAME(cLogical)
           bDatabase.connectMessage = "".
    oAliases = arrayOf(oEntry, "aliases").
    DO j = 1 TO oAliases:Length:
      CREATE ALIAS VALUE(oAliases:GetCharacter(j)) FOR DATABASE VALUE(bDatabase.logicalName).
    END.
  END.
END PROCEDURE.
