&ANALYZE-SUSPEND _VERSION-NUMBER UIB_v9r12
&ANALYZE-RESUME
{common/dialog-defs.i}
/*------------------------------------------------------------------------

  File        : ui/colorpick.p

  Description : Color chooser: lets the user pick a colour from the
                palette or mix one, and gives back its parts.

  Input Parameters:
      piRed, piGreen, piBlue : the colour shown first
      pcTitle                : the dialog's title

  Output Parameters:
      poRed, poGreen, poBlue : the colour chosen
      plChosen               : no when the user cancelled

  Author      : ui team

------------------------------------------------------------------------*/
DEFINE INPUT        PARAMETER piRed    AS INTEGER   NO-UNDO.
DEFINE INPUT        PARAMETER piGreen  AS INTEGER   NO-UNDO.
DEFINE INPUT        PARAMETER piBlue   AS INTEGER   NO-UNDO.
DEFINE INPUT        PARAMETER pcTitle  AS CHARACTER NO-UNDO.
DEFINE INPUT        PARAMETER phParent AS HANDLE    NO-UNDO.
DEFINE OUTPUT       PARAMETER poRed    AS INTEGER   NO-UNDO.
DEFINE OUTPUT       PARAMETER poGreen  AS INTEGER   NO-UNDO.
DEFINE OUTPUT       PARAMETER poBlue   AS INTEGER   NO-UNDO.
DEFINE INPUT-OUTPUT PARAMETER pcRecent AS CHARACTER NO-UNDO.
DEFINE OUTPUT       PARAMETER plChosen AS LOGICAL   NO-UNDO.

&SCOPED-DEFINE SDOInclude {&DATA-FIELD-DEFS}
{{&SDOInclude}}

&IF DEFINED(COLOR-FIELDS-I) = 0 &THEN
/* Without the row fields the dialog keeps its own copy of the colour. */
DEFINE NEW SHARED VARIABLE giFallback AS INTEGER NO-UNDO.
&ENDIF

DEFINE VARIABLE cButtons AS CHARACTER NO-UNDO
  INITIAL "space({&HM_DBTNG}) bSave space({&HM_DBTNG}) bCancel".

/* ***************************  Main Block  *************************** */

RUN initialize.
RUN showPalette.
WAIT-FOR GO OF FRAME Dialog-Frame.

/* **********************  Internal Procedures  *********************** */

PROCEDURE initialize:
  /* Fills the fields from the input colour. */
  CREATE ttColor.
  ASSIGN ttColor.iRed   = piRed
         ttColor.iGreen = piGreen
         ttColor.iBlue  = piBlue.
END PROCEDURE.

PROCEDURE showPalette:
  /* Draws the palette's rectangles. */
  DEFINE VARIABLE i AS INTEGER NO-UNDO.
  DO i = 1 TO 16:
    RUN drawSwatch (INPUT i).
  END.
END PROCEDURE.

PROCEDURE drawSwatch:
  DEFINE INPUT PARAMETER piSwatch AS INTEGER NO-UNDO.
END PROCEDURE.

PROCEDURE mixColor:
  /* Mixes the colour from the three sliders. */
  DEFINE INPUT PARAMETER piPart  AS INTEGER NO-UNDO.
  DEFINE INPUT PARAMETER piValue AS INTEGER NO-UNDO.
END PROCEDURE.

{common/btnbar.i &FRAME=Dialog-Frame}

PROCEDURE enable_UI:
  ENABLE ALL WITH FRAME Dialog-Frame.
END PROCEDURE.

PROCEDURE saveChoice:
  /* Gives the chosen colour back to the caller. */
  FIND FIRST ttColor.
  ASSIGN poRed    = ttColor.iRed
         poGreen  = ttColor.iGreen
         poBlue   = ttColor.iBlue
         plChosen = YES.
END PROCEDURE.
