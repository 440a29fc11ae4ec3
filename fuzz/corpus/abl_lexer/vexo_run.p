/*------------------------------------------------------------------------
  vexo_run.p: runs one procedure once for VE-XO.

  -param names the request file {program, propath, databases, trace,
  output}; the answer {outcome, errors, databases} is written to the
  request file's path with ".out" appended. What the program writes to the
  terminal is the process's output.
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
DEFINE VARIABLE oAnswer  AS JsonObject        NO-UNDO.
DEFINE VARIABLE oErrors  AS JsonArray         NO-UNDO.
DEFINE VARIABLE cOutcome AS CHARACTER         NO-UNDO INITIAL "quit".
DEFINE VARIABLE lEnded   AS LOGICAL           NO-UNDO.

oParser = NEW ObjectModelParser().
oRequest = CAST(oParser:ParseFile(SESSION:PARAMETER), JsonObject).
oErrors = NEW JsonArray().
RUN connectDatabases (arrayOf(oRequest, "databases"), FALSE).
PROPATH = textOf(oRequest, "propath").

IF textOf(oRequest, "trace") > "" THEN
  ASSIGN LOG-MANAGER:LOGFILE-NAME    = textOf(oRequest, "output") + "/trace.log"
         LOG-MANAGER:LOG-ENTRY-TYPES = textOf(oRequest, "trace").

/* The outcome stays "quit" when a QUIT leaves the outer block; a STOP
   leaves only the inner one, with lEnded still false. */
DO ON QUIT UNDO, LEAVE:
 DO ON ERROR UNDO, LEAVE ON STOP UNDO, LEAVE:
  RUN VALUE(textOf(oRequest, "program")).
  cOutcome = "completed".
  lEnded = TRUE.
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

IF LOG-MANAGER:LOGFILE-NAME <> ? THEN LOG-MANAGER:CLOSE-LOG().
oAnswer = NEW JsonObject().
oAnswer:Add("outcome", cOutcome).
oAnswer:Add("errors", oErrors).
oAnswer:Add("databases", databaseStatus()).
oAnswer:WriteFile(SESSION:PARAMETER + ".out").

FINALLY:
  QUIT.
END FINALLY.
