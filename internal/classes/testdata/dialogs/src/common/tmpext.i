/* TEMP FILE EXTENSIONS
   The extensions of the scratch files that the dialogs write, and the
   include file that defines the fields those files hold. */
&GLOBAL-DEFINE TMP-EXT ".tmp"
&GLOBAL-DEFINE DATA-FIELD-DEFS "common/colorfields.i"
