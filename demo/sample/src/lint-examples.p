/* What vexo lint finds: a FIND ... NO-ERROR whose record is used untested, an empty CATCH
   block, and an empty CATCH block kept on purpose (suppressed, with the reason). */
DEFINE TEMP-TABLE ttOrder NO-UNDO
  FIELD OrderNum AS INTEGER
  FIELD Total AS DECIMAL
  INDEX OrderNum IS UNIQUE PRIMARY OrderNum.

FIND FIRST ttOrder WHERE ttOrder.OrderNum = 1 NO-ERROR.
MESSAGE ttOrder.Total.

DO ON ERROR UNDO, LEAVE:
  MESSAGE "saving".
  CATCH e AS Progress.Lang.Error:
  END CATCH.
END.

DO ON ERROR UNDO, LEAVE:
  MESSAGE "a greeting nobody waits for".
  /* vexo-lint-ignore empty-catch: a failed greeting changes nothing */
  CATCH e AS Progress.Lang.Error:
  END CATCH.
END.
