/* A procedure with a mistake for the syntax check to find. */
DEFINE VARIABLE iCount AS INTEGER NO-UNDO.

iCount = iCount +. /* @standin error 196 ** Unable to understand after -- "iCount +". */
