/* Fields of a colour row: written to the scratch file, read back on OK. */
&GLOBAL-DEFINE COLOR-FIELDS-I yes
DEFINE TEMP-TABLE ttColor NO-UNDO
  FIELD iRed   AS INTEGER
  FIELD iGreen AS INTEGER
  FIELD iBlue  AS INTEGER.
