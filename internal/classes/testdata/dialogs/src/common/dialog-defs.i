/*------------------------------------------------------------------------
    File        : common/dialog-defs.i
    Purpose     : Layout constants shared by the maintenance dialogs.

    Syntax      : {common/dialog-defs.i}

    Description : Included by every dialog before its first statement.
                  Brings common/tmpext.i for the scratch file names.

    Author(s)   : ui team
    Notes       : Keep the sizes in step with the dialog templates.
  ----------------------------------------------------------------------*/
&IF DEFINED(DIALOG-DEFS-I) = 0 &THEN
&GLOBAL-DEFINE DIALOG-DEFS-I yes

&GLOBAL-DEFINE HM_DBTNG 2   /* space between buttons:
                               don't change it without the other dialogs */
&GLOBAL-DEFINE HM_BTN   10  /* button height, in characters */

{common/tmpext.i}

/* The gap between two buttons of a button bar, in pixels. */
FUNCTION dlgSpacing RETURNS INTEGER (INPUT piButtons AS INTEGER):
  RETURN piButtons * {&HM_DBTNG} * SESSION:PIXELS-PER-COLUMN.
END FUNCTION.
&ENDIF
