/* common/btnbar.i - the OK and Cancel buttons of a dialog.
   &FRAME: the frame that shows them. */
DEFINE BUTTON bOK     LABEL "OK"     SIZE 12 BY {&HM_BTN}.
DEFINE BUTTON bCancel LABEL "Cancel" SIZE 12 BY {&HM_BTN}.
/* end of common/btnbar.i */
