/* Says hello. */
DEFINE VARIABLE cName AS CHARACTER NO-UNDO INITIAL "world".

MESSAGE "Hello," cName.
