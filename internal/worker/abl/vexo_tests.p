/*------------------------------------------------------------------------
  vexo_tests.p: runs ABLUnit test files for VE-XO, one after another.

  -param names the request file {tests: [{file, cases}], propath,
  databases, output}. For the n-th test file it writes into output/n:
  output.txt (the session's output), updates.txt (ABLUnit's progress),
  results.xml (ABLUnit's report) and outcome.json {outcome, errors}.
  The answer {error, databases} goes to the request path with ".out".
------------------------------------------------------------------------*/
BLOCK-LEVEL ON ERROR UNDO, THROW.

USING Progress.Json.ObjectModel.*.

&IF INTEGER(ENTRY(1, PROVERSION, ".")) > 12
 OR (INTEGER(ENTRY(1, PROVERSION, ".")) = 12 AND INTEGER(ENTRY(2, PROVERSION, ".")) >= 2) &THEN
&GLOBAL-DEFINE STOP-OBJECTS YES
&ENDIF

{vexo_databases.i}

DEFINE VARIABLE oParser  AS ObjectModelParser NO-UNDO.
DEFINE VARIABLE oRequest AS JsonObject        NO-UNDO.
DEFINE VARIABLE oTests   AS JsonArray         NO-UNDO.
DEFINE VARIABLE oAnswer  AS JsonObject        NO-UNDO.
DEFINE VARIABLE cError   AS CHARACTER         NO-UNDO.
DEFINE VARIABLE cOutput  AS CHARACTER         NO-UNDO.
DEFINE VARIABLE i        AS INTEGER           NO-UNDO.

oParser = NEW ObjectModelParser().
oRequest = CAST(oParser:ParseFile(SESSION:PARAMETER), JsonObject).
RUN connectDatabases (arrayOf(oRequest, "databases"), FALSE).
cInstallationPropath = installationPropath().
PROPATH = requestPropath(textOf(oRequest, "propath")).

IF SEARCH("OpenEdge/ABLUnit/Runner/ABLRunner.r") = ? AND SEARCH("OpenEdge/ABLUnit/Runner/ABLRunner.cls") = ? THEN
  cError = "ABLUnit (OpenEdge.ABLUnit.Runner.ABLRunner) is not on PROPATH".
ELSE DO:
  cOutput = textOf(oRequest, "output").
  oTests = arrayOf(oRequest, "tests").
  DO i = 1 TO oTests:Length:
    RUN runTest (oTests:GetJsonObject(i), cOutput + "/" + STRING(i)).
  END.
END.

oAnswer = NEW JsonObject().
oAnswer:Add("error", cError).
oAnswer:Add("databases", databaseStatus()).
oAnswer:WriteFile(SESSION:PARAMETER + ".out").

FINALLY:
  QUIT.
END FINALLY.

/* One test file into its own folder, so that a file that does not compile
   or stops does not stop the others. */
PROCEDURE runTest:
  DEFINE INPUT PARAMETER oEntry  AS JsonObject NO-UNDO.
  DEFINE INPUT PARAMETER cFolder AS CHARACTER  NO-UNDO.
  DEFINE VARIABLE oConfig   AS JsonObject           NO-UNDO.
  DEFINE VARIABLE oOptions  AS JsonObject           NO-UNDO.
  DEFINE VARIABLE oLocation AS JsonObject           NO-UNDO.
  DEFINE VARIABLE oList     AS JsonArray            NO-UNDO.
  DEFINE VARIABLE oTest     AS JsonObject           NO-UNDO.
  DEFINE VARIABLE oOutcome  AS JsonObject           NO-UNDO.
  DEFINE VARIABLE oErrors   AS JsonArray            NO-UNDO.
  DEFINE VARIABLE oTestCfg  AS Progress.Lang.Object NO-UNDO.
  DEFINE VARIABLE oRunner   AS Progress.Lang.Object NO-UNDO.
  DEFINE VARIABLE cOutcome  AS CHARACTER            NO-UNDO INITIAL "quit".
  DEFINE VARIABLE lEnded    AS LOGICAL              NO-UNDO.

  OS-CREATE-DIR VALUE(cFolder).
  oLocation = NEW JsonObject().
  oLocation:Add("location", cFolder).
  oLocation:Add("format", "xml").
  oOptions = NEW JsonObject().
  oOptions:Add("output", oLocation).
  oTest = NEW JsonObject().
  oTest:Add("test", textOf(oEntry, "file")).
  /* A JSON value has one parent: the request keeps its array, the configuration gets a copy. */
  IF oEntry:Has("cases") THEN oTest:Add("cases", CAST(arrayOf(oEntry, "cases"):Clone(), JsonArray)).
  oList = NEW JsonArray().
  oList:Add(oTest).
  oConfig = NEW JsonObject().
  oConfig:Add("options", oOptions).
  oConfig:Add("tests", oList).
  oErrors = NEW JsonArray().

  OUTPUT TO VALUE(cFolder + "/output.txt") CONVERT TARGET "UTF-8".
  DO ON QUIT UNDO, LEAVE:
   DO ON ERROR UNDO, LEAVE ON STOP UNDO, LEAVE:
    /* ABLUnit is reached dynamically: a session without it on PROPATH still
       runs this program and reports that. */
    oTestCfg = DYNAMIC-NEW "OpenEdge.ABLUnit.Runner.TestConfig" (oConfig).
    oRunner = DYNAMIC-NEW "OpenEdge.ABLUnit.Runner.ABLRunner" (oTestCfg, cFolder + "/updates.txt").
    DYNAMIC-INVOKE(oRunner, "RunTests").
    ASSIGN cOutcome = "ran"
           lEnded   = TRUE.
    CATCH e AS Progress.Lang.Error:
      ASSIGN cOutcome = "error"
             oErrors  = errorArray(e)
             lEnded   = TRUE.
    END CATCH.
&IF DEFINED(STOP-OBJECTS) &THEN
    CATCH oStop AS Progress.Lang.Stop:
      ASSIGN cOutcome = "stop"
             lEnded   = TRUE.
      oErrors:Add(oStop:GetClass():TypeName
                  + (IF TYPE-OF(oStop, Progress.Lang.Error)
                     THEN ": " + errorText(CAST(oStop, Progress.Lang.Error)) ELSE "")).
    END CATCH.
&ENDIF
   END.
   IF NOT lEnded THEN cOutcome = "stop".
  END.
  OUTPUT CLOSE.

  oOutcome = NEW JsonObject().
  oOutcome:Add("outcome", cOutcome).
  oOutcome:Add("errors", oErrors).
  oOutcome:WriteFile(cFolder + "/outcome.json").
END PROCEDURE.
