#include "internal/classes/procedure.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "internal/platform/path.h"
#include "internal/platform/testkit.h"

namespace vexo::classes {
namespace {

std::vector<std::string> MemberSignatures(const std::vector<Member>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.Signature);
  return out;
}

TEST(ParseProcedureTest, ParametersRoutinesAndDefinitions) {
  Procedure p = ParseProcedure(R"(/* Customer maintenance.
   Purpose: keeps customers */
DEFINE INPUT PARAMETER piNum AS INTEGER NO-UNDO.
DEF OUTPUT PARAM pcName AS CHARACTER NO-UNDO.
DEFINE PARAMETER BUFFER bCust FOR Customer.
DEFINE NEW SHARED VARIABLE x AS INTEGER.
DEFINE VARIABLE y AS INTEGER.
y = 1./* it's set before the buffer */
DEFINE BUFFER b FOR Customer.
DEFINE TEMP-TABLE tt FIELD a AS CHARACTER.
FUNCTION f RETURNS INTEGER (INPUT a AS INTEGER) FORWARD.
FUNCTION g RETURNS CHARACTER IN hLib.
DO:
  DEFINE INPUT PARAMETER notMine AS INTEGER.
END.
PROCEDURE calc:
  /* Computes it. */
  DEFINE INPUT PARAMETER piX AS INTEGER.
  DO:
    y = 1.
  END.
END PROCEDURE.
PROCEDURE p EXTERNAL "user32.dll":
  DEFINE INPUT PARAMETER h AS LONG.
END PROCEDURE.
PROCEDURE sup IN SUPER.
FUNCTION f RETURNS INTEGER:
  RETURN 1.
END FUNCTION.
FUNCTION g RETURNS CHARACTER:
END FUNCTION.
PROCEDURE PRIVATE-ish PRIVATE:
END PROCEDURE.
)",
                               {});
  EXPECT_EQ(p.Doc, "Customer maintenance.\nPurpose: keeps customers");
  EXPECT_EQ(ParamsText(p.Parameters),
            "(INPUT piNum AS INTEGER, OUTPUT pcName AS CHARACTER, BUFFER bCust FOR Customer)");
  EXPECT_EQ(MemberSignatures(p.Members),
            (std::vector<std::string>{
                "DEFINE NEW SHARED VARIABLE x AS INTEGER",
                "DEFINE TEMP-TABLE tt",
                "FUNCTION f RETURNS INTEGER (INPUT a AS INTEGER)",
                "FUNCTION g RETURNS CHARACTER () IN hLib",
                "PROCEDURE calc (INPUT piX AS INTEGER)",
                "PROCEDURE p EXTERNAL \"user32.dll\" (INPUT h AS LONG)",
                "PROCEDURE sup IN SUPER ()",
                "PROCEDURE PRIVATE-ish PRIVATE ()",
            }));
  for (const auto& m : p.Members) {
    if (m.Name == "calc") {
      EXPECT_EQ(m.Doc, "Computes it.");
    }
    if (m.Name == "x") {
      EXPECT_EQ(m.Access, "");
    }
  }
}

TEST(ParseProcedureTest, DocsComeFromTheFileItselfNotFromItsIncludeFiles) {
  abl::IncludeResolver files = [](const std::string& name) -> abl::ResolvedInclude {
    if (name != "tmpext.i") return {};
    return abl::ResolvedInclude::Text(
        "inc/tmpext.i",
        "/* TEMP FILE EXTENSIONS */\nDEFINE VARIABLE cExt AS CHARACTER NO-UNDO.\n"
        "/* end of tmpext.i */\n");
  };
  Procedure p = ParseProcedure(
      "/* Color chooser. */\n\n{tmpext.i}\nDEFINE INPUT PARAMETER piRed AS INTEGER.\n"
      "{tmpext.i}\nPROCEDURE pick:\nEND PROCEDURE.\n/* Mixes. */\n{tmpext.i}\n"
      "PROCEDURE mix:\nEND PROCEDURE.\n",
      files);
  EXPECT_EQ(p.Doc, "Color chooser.");
  ASSERT_EQ(p.Members.size(), 2u);
  EXPECT_EQ(p.Members[0].Doc, "");  // the include file's last comment is not pick's
  EXPECT_EQ(p.Members[1].Doc, "");  // nor is the includer's comment above the include file
}

// OpenEdge ships include files encrypted: they are noted like include files not found, and the
// code after them keeps its parameters.
TEST(ParseProcedureTest, AnEncryptedIncludeFileIsLeftUnresolved) {
  abl::IncludeResolver files = [](const std::string& name) -> abl::ResolvedInclude {
    if (name != "adecomm/enc.i") return {};
    return abl::ResolvedInclude::Text("adecomm/enc.i",
                                      "\x8F\x13\x02\xD1 \x7F\x05q\x1E\x88 \"\x03\x91 RUN");
  };
  Procedure p = ParseProcedure(
      "{adecomm/enc.i}\nDEFINE INPUT PARAMETER pcName AS CHARACTER NO-UNDO.\n"
      "DEFINE OUTPUT PARAMETER plOk AS LOGICAL NO-UNDO.\n",
      files);
  EXPECT_EQ(ParamsText(p.Parameters), "(INPUT pcName AS CHARACTER, OUTPUT plOk AS LOGICAL)");
  EXPECT_TRUE(p.IncludesUnread);  // it may hold more
}

// An include file left unread (encrypted, or not found) may hold parameters where the file's
// own parameters are defined: outside its routines, before or among its DEFINE PARAMETER
// statements, or anywhere there when it has none.
TEST(ParseProcedureTest, UnreadIncludesWhereParametersAreDefinedAreFlagged) {
  abl::IncludeResolver files = [](const std::string& name) -> abl::ResolvedInclude {
    if (name == "enc.i") return abl::ResolvedInclude::Text("enc.i", "\x8F\x13\x02\xD1 \x7F\x05");
    if (name == "ok.i")
      return abl::ResolvedInclude::Text("ok.i", "DEFINE VARIABLE v AS INTEGER.\n");
    return {};
  };
  const std::string a = "DEFINE INPUT PARAMETER a AS CHARACTER NO-UNDO.\n";
  const std::string b = "DEFINE INPUT PARAMETER b AS CHARACTER NO-UNDO.\n";
  struct Case {
    std::string Source;
    bool Unread;
  } cases[] = {
      {"{enc.i}\n" + a, true},
      {a + "{gone.i}\n" + b, true},
      {"{gone.i}\nMESSAGE 1.\n", true},
      {"{ok.i}\n{enc.i}\n", true},
      {a + "{enc.i}\nMESSAGE a.\n", false},
      {"PROCEDURE p:\n  {enc.i}\nEND PROCEDURE.\n", false},
      {"DO:\n  {gone.i}\nEND.\n", false},
      {"&IF FALSE &THEN\n{enc.i}\n&ENDIF\n" + a, false},
      {"{ok.i}\n" + a, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseProcedure(c.Source, files).IncludesUnread, c.Unread) << c.Source;
  }
}

// The compiler keeps one branch of an &IF whose condition only it can evaluate: the parameters
// defined there, or whose definition holds such a branch, may not be those it sees.
TEST(ParseProcedureTest, ParametersInUndecidedBranchesAreNamed) {
  const std::string a = "DEFINE INPUT PARAMETER a AS CHARACTER NO-UNDO.\n";
  struct Case {
    std::string Source;
    std::vector<std::string> Undecided;
  } cases[] = {
      {a, {}},
      {"&IF PROVERSION >= \"12\" &THEN\n  DEFINE INPUT PARAMETER pcNew AS CHARACTER.\n&ELSE\n"
       "  DEFINE INPUT PARAMETER pcOld AS CHARACTER.\n&ENDIF\n" +
           a,
       {"pcNew", "pcOld"}},
      {a + "&IF OPSYS = \"WIN32\" &THEN DEFINE INPUT PARAMETER b AS INTEGER. &ENDIF\n", {"b"}},
      {"DEFINE INPUT PARAMETER n AS &IF PROVERSION >= \"11\" &THEN INT64 &ELSE INTEGER &ENDIF.\n",
       {"n"}},
      {"&IF DEFINED(NEVER) &THEN\n  DEFINE INPUT PARAMETER b AS INTEGER.\n&ENDIF\n" + a, {}},
      {"&IF TRUE &THEN\n" + a + "&ENDIF\n", {}},
      // One name in both branches is named once.
      {"&IF OPSYS = \"WIN32\" &THEN DEFINE INPUT PARAMETER p2 AS INTEGER.\n"
       "&ELSE DEFINE INPUT PARAMETER P2 AS INT64. &ENDIF\n",
       {"p2"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ParseProcedure(c.Source, {}).UndecidedParameters, c.Undecided) << c.Source;
  }
}

// The pieces AppBuilder writes at the top of a .w file and the ADE at the top of its .p files.
const std::string kVersion = "&ANALYZE-SUSPEND _VERSION-NUMBER AB_v10r12 GUI\n&ANALYZE-RESUME\n";
const std::string kDatabases =
    "/* Connected Databases \n          sports2000       PROGRESS\n*/\n"
    "&Scoped-define WINDOW-NAME C-Win\n";
const std::string kDefinitions = "&ANALYZE-SUSPEND _UIB-CODE-BLOCK _CUSTOM _DEFINITIONS C-Win \n";
const std::string kCopyrightBox =
    "/*************************************************************/\n"
    "/* Copyright (c) 1984-2005 by Progress Software Corporation  */\n"
    "/*                                                           */\n"
    "/* All rights reserved.  No part of this program or document */\n"
    "/* may be  reproduced in  any form  or by  any means without */\n"
    "/* permission in writing from PROGRESS Software Corporation. */\n"
    "/*************************************************************/\n";
const std::string kCopyright =
    "/***********************************************************************\n"
    "* Copyright (C) 2005 by Progress Software Corporation. All rights      *\n"
    "* reserved.  Prior versions of this work may contain portions          *\n"
    "* contributed by participants of Possenet.                             *\n"
    "*                                                                      *\n"
    "***********************************************************************/\n";
const std::string kMadeBy =
    "/*          This .W file was created with the Progress AppBuilder.      */\n"
    "/*----------------------------------------------------------------------*/\n";
const std::string kPool =
    "\n/* Create an unnamed pool to store all the widgets created \n"
    "     by this procedure. This is a good default which assures\n"
    "     that this procedure's triggers and internal procedures \n"
    "     will execute in this procedure's storage, and that proper\n"
    "     cleanup will occur on deletion of the procedure. */\n\nCREATE WIDGET-POOL.\n";
// The end of AppBuilder's preprocessor block and a function prototype.
const std::string kPrototype =
    "/* Custom List Definitions                                              */\n"
    "/* List-1,List-2,List-3,List-4,List-5,List-6                            */\n\n"
    "/* _UIB-PREPROCESSOR-BLOCK-END */\n&ANALYZE-RESUME\n\n\n"
    "/* ************************  Function Prototypes ********************** */\n\n"
    "&IF DEFINED(EXCLUDE-getName) = 0 &THEN\n\n"
    "&ANALYZE-SUSPEND _UIB-CODE-BLOCK-PROTOTYPE getName C-Win \n"
    "FUNCTION getName RETURNS CHARACTER\n  ( /* parameter-definitions */ )  FORWARD.\n\n"
    "/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n\n&ENDIF\n";
const std::string kSections =
    "\n/* ***************************  Definitions  ************************** */\n\n"
    "/* Parameters Definitions ---                                           */\n\n"
    "/* Local Variable Definitions ---                                       */\n\n"
    "/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n\n\n"
    "&ANALYZE-SUSPEND _UIB-PREPROCESSOR-BLOCK \n\n"
    "/* ********************  Preprocessor Definitions  ******************** */\n\n"
    "&Scoped-define PROCEDURE-TYPE Window\n&Scoped-define DB-AWARE no\n\n"
    "/* Name of designated FRAME-NAME and/or first browse and/or first query */\n"
    "&Scoped-define FRAME-NAME DEFAULT-FRAME\n\n" +
    kPrototype +
    "\n"
    "/* *********************** Procedure Settings ************************ */\n\n"
    "&ANALYZE-SUSPEND _PROCEDURE-SETTINGS\n/* Settings for THIS-PROCEDURE\n   Type: Window\n"
    "   Other Settings: COMPILE\n */\n&ANALYZE-RESUME _END-PROCEDURE-SETTINGS\n\n"
    "/* *************************  Create Window  ************************** */\n\n"
    "&ANALYZE-SUSPEND _CREATE-WINDOW\n/* DESIGN Window definition (used by the UIB) \n"
    "  CREATE WINDOW Procedure ASSIGN\n         HEIGHT             = 15\n"
    "         WIDTH              = 60.\n/* END WINDOW DEFINITION */\n"
    "                                                                        */\n"
    "&ANALYZE-RESUME\n";

// An AppBuilder header block, its Description line holding `description`.
std::string HeaderBlock(const std::string& description) {
  return "/*------------------------------------------------------------------------\n\n"
         "  File: \n\n  Description: " +
         description +
         "\n\n  Input Parameters:\n      <none>\n\n  Output Parameters:\n      <none>\n\n"
         "  Author: \n\n  Created: \n\n"
         "------------------------------------------------------------------------*/\n";
}

// The doc of such a header block (kMadeBy under it is not in the block).
std::string HeaderDoc(const std::string& description) {
  return "Description: " + description +
         "\n\nInput Parameters:\n<none>\n\nOutput Parameters:\n<none>";
}

// The file's doc is its header block wherever AppBuilder and the ADE write it; without one, a
// comment at the top that stands alone. A comment above an include, a directive line or code is
// theirs, not the file's.
TEST(ParseProcedureTest, FileDocIsTheHeaderBlock) {
  // empty.i expands to nothing; x.i to a comment and a statement.
  abl::IncludeResolver files = [](const std::string& name) -> abl::ResolvedInclude {
    if (name == "empty.i") return abl::ResolvedInclude::Text("empty.i", "");
    if (name == "x.i") return abl::ResolvedInclude::Text("x.i", "/* From x. */\nx = 1.\n");
    return {};
  };
  const std::string custmaint = HeaderDoc("Maintains the customer file");
  const std::string ade_p =
      "/*----------------------------------------------------------------------------\n\n"
      "File: _getdbs.p\n\nDescription:\n   Gets the list of connected databases.\n\n"
      "Input Parameters:\n   pcType - the database type\n\nAuthor: Laura Stern\n\n"
      "Date Created: 09/10/92\n\nHistory:\n"
      "   tomn    01/10/96    Changed to use the shared list\n"
      "----------------------------------------------------------------------------*/\n";
  const std::string ade_p_doc =
      "Gets the list of connected databases.\n\nInput Parameters:\npcType - the database "
      "type\n\nAuthor: Laura Stern\n\nDate Created: 09/10/92\n\n"
      "tomn    01/10/96    Changed to use the shared list";
  const std::pair<std::string, std::string> cases[] = {
      // AppBuilder: the version line, the databases, the header block, the widget pool's
      // comment, section banners and the preprocessor block.
      {kVersion + kDatabases + kDefinitions + HeaderBlock("Maintains the customer file") + kMadeBy +
           kPool + kSections,
       custmaint},
      // ... with no pool statement, so the walk goes on through the preprocessor block.
      {kVersion + kDatabases + kDefinitions + HeaderBlock("Maintains the customer file") + kMadeBy +
           kSections + "DEFINE VAR C-Win AS WIDGET-HANDLE NO-UNDO.\n",
       custmaint},
      // ... with the template's header left empty: no doc, not the pool's comment or a section's.
      {kVersion + kDatabases + kDefinitions + HeaderBlock("") + kPool + kSections, ""},
      {kVersion + kDatabases + kDefinitions + HeaderBlock("") + kSections, ""},
      // ... after a notice drawn with one-line comments, as the ADE's dialogs have it.
      {kVersion + kDatabases + kDefinitions + kCopyrightBox +
           HeaderBlock("Maintains the customer file") + kMadeBy + kSections,
       custmaint},
      // A SmartDataObject: its temp-table stands above the header block.
      {kVersion + kDatabases + "\n\n/* Temp-Table and Buffer definitions */\n" +
           "DEFINE TEMP-TABLE RowObject\n       {\"dcust.i\"}.\n\n\n" + kDefinitions +
           HeaderBlock("from DATA.W - Template For SmartData objects in the ADM") + kMadeBy +
           kSections,
       HeaderDoc("from DATA.W - Template For SmartData objects in the ADM")},
      // An ADM2 SmartObject: the object's description and its cues stand above the header block.
      {kVersion + kDatabases +
           "&ANALYZE-SUSPEND _UIB-CODE-BLOCK _XFTR \"Procedure Description\" vTableWin _INLINE\n"
           "/* Actions: ? ? ? ? adm2/support/proc.w */\n"
           "/* Procedure Description\n\"Shows a customer.\"\n*/\n"
           "/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n\n" +
           kDefinitions + HeaderBlock("Shows a customer") + kMadeBy + kPool + kSections,
       HeaderDoc("Shows a customer")},
      {kVersion +
           "&ANALYZE-SUSPEND _UIB-CODE-BLOCK _XFTR \"Procedure Description\" vTableWin _INLINE\n"
           "/* Procedure Description\n\"Shows a customer.\"\n*/\n"
           "/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n\n" +
           kDefinitions + HeaderBlock("") + kMadeBy + kPool + kSections,
       ""},
      // The ADE's .p files: a notice, the header block with its change log, then comments of the
      // code, an include and definitions.
      {kCopyright + ade_p +
           "\n{adecomm/adestds.i}\n\n/* DEFINE VARS */\n"
           "DEFINE VARIABLE i AS INTEGER NO-UNDO.\n",
       ade_p_doc},
      {kCopyright + "\n/* DEFINES */\nDEFINE INPUT PARAMETER pcType AS CHARACTER NO-UNDO.\n\n" +
           ade_p,
       ade_p_doc},
      {kCopyright + ade_p + "/* Standard definitions */\n{adecomm/adestds.i}\n", ade_p_doc},
      {"{adecomm/adestds.i}\n" + ade_p + "DEFINE VARIABLE i AS INTEGER NO-UNDO.\n", ade_p_doc},
      // A header block with the notice in it gives the description; a notice alone is no doc.
      {kVersion + kDatabases + kDefinitions +
           "/*------------------------------------------------------------------------\n"
           "  Copyright (C) 2006 by Acme Software. All rights reserved.\n\n"
           "  File:        custmaint.w\n  Description: Maintains the customer file\n"
           "  Author:      jdoe\n  Created:     03/02/2006\n"
           "------------------------------------------------------------------------*/\n" +
           kMadeBy + "CREATE WIDGET-POOL.\n",
       "Description: Maintains the customer file\nAuthor: jdoe"},
      {kCopyrightBox + "x = 1.\n", ""},
      {kCopyright + "\n/* Loads orders. */\n\nx = 1.\n", "Loads orders."},
      // No header block: the comment at the top counts when it stands alone.
      {"/* Customer maintenance.\n   keeps customers */\n\n{x.i}\n",
       "Customer maintenance.\nkeeps customers"},
      {"/* Loads orders. */\n\n/* ****  Definitions  **** */\nx = 1.\n", "Loads orders."},
      {"{empty.i}\n\n/* Loads orders. */\n\n/* Not the doc. */\nx = 1.\n", "Loads orders."},
      {"/* Loads orders. */\n{x.i}\n\n/* Not the doc. */\nx = 1.\n", ""},
      {"/* Loads orders. */\n{nowhere.i}\n/* Not the doc. */\nx = 1.\n", ""},
      {"/* Loads orders. */\nDEFINE VARIABLE i AS INTEGER NO-UNDO.\n", ""},
      {"/* Loads orders. */\n&GLOBAL-DEFINE MAX 10\n", ""},
      {"/* Loads orders. */\n&IF DEFINED(MAX) = 0 &THEN\n&GLOBAL-DEFINE MAX 10\n&ENDIF\n", ""},
      // A trailing comment on an include line is not the file's doc.
      {"{x.i} /* Help contexts */\n\nx = 1.\n", ""},
      {"{empty.i}\n/* Not the doc either. */\nx = 1.\n", ""},
      // Nor a comment after the code that ends the top.
      {"x = 1.\n\n/* Purpose: later */\n", ""},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(ParseProcedure(text, files).Doc, want) << text;
}

TEST(ParseProcedureTest, MarkersAndBannersDocumentNoRoutine) {
  const std::string under = "/*------------\n  Purpose: does p\n------------*/\n";
  const std::pair<std::string, std::string> cases[] = {
      // AppBuilder: the marker and the directive lines above, the Purpose block under the line.
      {"/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n\n"
       "&ANALYZE-SUSPEND _UIB-CODE-BLOCK _PROCEDURE p C-Win\nPROCEDURE p :\n" +
           under + "  x = 1.\nEND PROCEDURE.\n",
       "Purpose: does p"},
      // ... and with a section banner between.
      {"/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n\n"
       "/* **********************  Internal Procedures  *********************** */\n\n"
       "&ANALYZE-SUSPEND _UIB-CODE-BLOCK _PROCEDURE p C-Win\nPROCEDURE p :\n" +
           under + "END PROCEDURE.\n",
       "Purpose: does p"},
      {"/* ----------  Main Block  ---------- */\nPROCEDURE p:\n" + under + "END PROCEDURE.\n",
       "Purpose: does p"},
      {"/* ==== Procedures ==== */\nPROCEDURE p:\nEND PROCEDURE.\n", ""},
      // A banner, then the routine's own comment.
      {"/* *** Procedures *** */\n/* Does p. */\nPROCEDURE p:\n  x = 1.\nEND PROCEDURE.\n",
       "Does p."},
      // Genuine short comments are kept, above or under the line.
      {"/* Short. */\nPROCEDURE p:\n" + under + "END PROCEDURE.\n", "Short."},
      {"/** Main. **/\nPROCEDURE p:\nEND PROCEDURE.\n", "Main."},
      {"/* -- Main -- */\nPROCEDURE p:\nEND PROCEDURE.\n", "Main"},
      {"PROCEDURE p:\n  /* Does p. */\nEND PROCEDURE.\n", "Does p."},
      // A framed sentence of many words is a comment, not a banner.
      {"/* *** Sends the order to the warehouse and waits for it *** */\n"
       "PROCEDURE p:\nEND PROCEDURE.\n",
       "Sends the order to the warehouse and waits for it"},
  };
  for (const auto& [text, want] : cases) {
    Procedure p = ParseProcedure("x = 1.\n" + text, {});
    ASSERT_EQ(p.Members.size(), 1u) << text;
    EXPECT_EQ(p.Members[0].Doc, want) << text;
  }
}

// Routines as AppBuilder and the ADM templates write them: markers and banners above the line,
// the Purpose block under it (after a blank line, directive lines or include references too),
// and comments of the code further down.
TEST(ParseProcedureTest, RoutineDocsOfAppBuilderAndADMCode) {
  const std::string purpose =
      "/*------------------------------------------------------------------------------\n"
      "  Purpose:     Dispatched when the Record-Source has a new row available.\n"
      "  Parameters:  <none>\n"
      "------------------------------------------------------------------------------*/\n";
  const std::string want = "Purpose: Dispatched when the Record-Source has a new row available.";
  const std::pair<std::string, std::string> cases[] = {
      // ADM: the Purpose block right under the line, then the code's comments and includes.
      {"PROCEDURE adm-row-available :\n" + purpose +
           "\n  /* Define variables needed by this internal procedure. */\n"
           "  {src/adm/template/row-head.i}\n\n"
           "  /* Process the newly available records. */\n"
           "  {src/adm/template/row-end.i}\n\nEND PROCEDURE.\n",
       want},
      // ... after a blank line under the header.
      {"PROCEDURE adm-row-available :\n\n" + purpose + "  RUN dispatch IN THIS-PROCEDURE.\n" +
           "END PROCEDURE.\n",
       want},
      // ... after &SCOPED-DEFINE and include lines at the top of the body.
      {"PROCEDURE adm-row-available :\n  &SCOPED-DEFINE xp-assign\n"
       "  {src/adm2/cntnprop.i}\n" +
           purpose + "  RUN SUPER.\nEND PROCEDURE.\n",
       want},
      // ... and right under a header written over two lines.
      {"FUNCTION getQueryWhere RETURNS CHARACTER\n  (  ) :\n" + purpose +
           "  RETURN cWhere.\nEND FUNCTION.\n",
       want},
      // The Purpose block, a blank line, then a comment of the first statement.
      {"PROCEDURE p :\n" + purpose + "\n  /* First the totals. */\n  x = 1.\nEND PROCEDURE.\n",
       want},
      // A comment of the code is not the routine's doc: after a blank line, or further down.
      {"PROCEDURE enable_UI :\n\n  /* Show the frame. */\n  VIEW FRAME f.\nEND PROCEDURE.\n", ""},
      {"PROCEDURE calc :\n  DEFINE VARIABLE i AS INTEGER NO-UNDO.\n  /* Add one. */\n"
       "  i = i + 1.\nEND PROCEDURE.\n",
       ""},
      // A comment before a block the preprocessor leaves out belongs to that block.
      {"/* Draws the ribbon of the window. */\n&IF \"{&WINDOW-SYSTEM}\" <> \"TTY\" &THEN\n"
       "PROCEDURE drawRibbon :\nEND PROCEDURE.\n&ENDIF\n\n"
       "PROCEDURE saveChoice :\n  x = 1.\nEND PROCEDURE.\n",
       ""},
      // A banner documents nothing; a framed sentence above the line does.
      {"/* ************************  Function Implementations ***************** */\n\n"
       "/**** Returns the order total ****/\n"
       "FUNCTION orderTotal RETURNS DECIMAL ( ):\n  RETURN 0.\nEND FUNCTION.\n",
       "Returns the order total"},
      {"/* **********************  Internal Procedures  *********************** */\n\n"
       "PROCEDURE local-initialize :\n  RUN dispatch ('initialize').\nEND PROCEDURE.\n",
       ""},
      // Comments that blank lines part from a banner above the routine are not its doc.
      {kPrototype, ""},
      {"/* TODO: check the credit */\n\n\n"
       "/* **********************  Internal Procedures  *********************** */\n"
       "PROCEDURE p :\n" +
           purpose + "END PROCEDURE.\n",
       want},
  };
  for (const auto& [text, doc] : cases) {
    Procedure p = ParseProcedure("CREATE WIDGET-POOL.\n" + text, {});
    ASSERT_EQ(p.Members.size(), 1u) << text;
    EXPECT_EQ(p.Members[0].Doc, doc) << text;
  }
}

TEST(ParseProcedureTest, BranchesOfABatchSessionOnThisMachine) {
  Procedure p = ParseProcedure(
      "&IF \"{&WINDOW-SYSTEM}\" = \"TTY\" &THEN\nPROCEDURE onTerminal:\nEND PROCEDURE.\n"
      "&ELSEIF \"{&WINDOW-SYSTEM}\" BEGINS \"MS-WIN\" &THEN\nPROCEDURE onWindows:\n"
      "END PROCEDURE.\n&ENDIF\n"
      "&IF \"{&OPSYS}\" = \"UNIX\" &THEN\nPROCEDURE onUnix:\nEND PROCEDURE.\n&ENDIF\n",
      {});
  EXPECT_EQ(MemberSignatures(p.Members),
            (std::vector<std::string>{"PROCEDURE onTerminal ()", "PROCEDURE onUnix ()"}));
}

class DescribeProcedureTest : public ::testing::Test {
 protected:
  DescribeProcedureTest() {
    dir_.Write("src/app/cust.p",
               "DEFINE INPUT PARAMETER piNum AS INTEGER NO-UNDO.\n"
               "DEFINE OUTPUT PARAMETER pcName AS CHARACTER NO-UNDO.\n"
               "{inc/common.i}\n"
               "PROCEDURE calc:\nEND PROCEDURE.\nPROCEDURE calcTotal:\nEND PROCEDURE.\n");
    dir_.Write("src/app/none.p", "MESSAGE 'hi'.\n");
    dir_.Write("src/inc/common.i", "FUNCTION fromInclude RETURNS LOGICAL ():\nEND FUNCTION.\n");
    dir_.Write("src/app/Thing.cls", "CLASS app.Thing:\nEND CLASS.\n");
    opts_.Root = dir_.path();
    opts_.Propath = {dir_.At("src")};
  }
  platform::testkit::ScratchDir dir_;
  Options opts_;
};

TEST_F(DescribeProcedureTest, RunNameSignatureAndIncludes) {
  auto p = DescribeProcedure("src/app/cust.p", "", {}, opts_);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->File, "src/app/cust.p");
  EXPECT_EQ(p->RunName, "app/cust.p");
  EXPECT_EQ(p->Signature, "RUN app/cust.p (INPUT piNum AS INTEGER, OUTPUT pcName AS CHARACTER).");
  ASSERT_EQ(p->Members.size(), 3u);
  EXPECT_EQ(p->Members[0].File, "src/inc/common.i");
  auto none = DescribeProcedure("app/none.p", "", {}, opts_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Signature, "RUN app/none.p.");
  auto json = base::json::Dump(base::json::Encode(*none));
  EXPECT_EQ(
      json,
      R"({"file":"src/app/none.p","runName":"app/none.p","signature":"RUN app/none.p.","parameters":[],"members":[]})");
}

// The description says which include files it couldn't read and why.
TEST_F(DescribeProcedureTest, NotesSayWhichIncludeFilesWereLeftUnread) {
  dir_.Write("src/inc/enc.i", std::string("\x8F\x13\x02\xD1 \x7F\x05q\x1E\x88 \"\x03\x91 RUN"));
  dir_.Write("src/app/locked.p", "{inc/enc.i}\n{inc/gone.i}\n{inc/enc.i}\n{inc/common.i}\n");
  auto p = DescribeProcedure("app/locked.p", "", {}, opts_);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->Notes, (std::vector<std::string>{
                          "include file src/inc/enc.i not read (it isn't source text: an encrypted "
                          "or binary file), so what it defines is missing here",
                          "include file inc/gone.i not found on the PROPATH, so what it defines is "
                          "missing here"}));
  EXPECT_TRUE(p->IncludesUnread);
  EXPECT_EQ(MemberSignatures(p->Members),
            (std::vector<std::string>{"FUNCTION fromInclude RETURNS LOGICAL ()"}));
  auto cust = DescribeProcedure("app/cust.p", "", {}, opts_);
  ASSERT_TRUE(cust.ok());
  EXPECT_TRUE(cust->Notes.empty());
  EXPECT_FALSE(cust->IncludesUnread);
}

// The signature lists every branch's parameters; the notes say which the compiler may not see.
TEST_F(DescribeProcedureTest, NotesSayWhichParametersDependOnUndecidedBranches) {
  dir_.Write("src/app/both.p",
             "&IF PROVERSION >= \"12\" &THEN\n"
             "DEFINE INPUT PARAMETER pcNew AS CHARACTER NO-UNDO.\n"
             "&ELSE\n"
             "DEFINE INPUT PARAMETER pcOld AS CHARACTER NO-UNDO.\n"
             "&ENDIF\n");
  dir_.Write("src/app/inner.p",
             "PROCEDURE calc:\n"
             "  &IF OPSYS = \"WIN32\" &THEN DEFINE INPUT PARAMETER n AS INTEGER NO-UNDO.\n"
             "  &ELSE DEFINE INPUT PARAMETER n AS INT64 NO-UNDO. &ENDIF\n"
             "END PROCEDURE.\n"
             "PROCEDURE other:\n  DEFINE INPUT PARAMETER m AS INTEGER NO-UNDO.\nEND PROCEDURE.\n");
  auto p = DescribeProcedure("app/both.p", "", {}, opts_);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->Signature, "RUN app/both.p (INPUT pcNew AS CHARACTER, INPUT pcOld AS CHARACTER).");
  EXPECT_EQ(p->Notes,
            (std::vector<std::string>{
                "parameters pcNew, pcOld depend on &IF branches whose conditions can't be "
                "evaluated without compiling (they test what only the compiler knows, or a name "
                "defined in such a branch), so the compiler may leave them out or define them "
                "otherwise"}));
  // An internal procedure's RUN is told the same, when it is described.
  auto inner = DescribeProcedure("app/inner.p", "", {}, opts_);
  ASSERT_TRUE(inner.ok()) << inner.error().message();
  EXPECT_EQ(inner->Notes, (std::vector<std::string>{
                              "parameter n of internal procedure calc depends on an &IF branch "
                              "whose condition can't be evaluated without compiling (it tests "
                              "what only the compiler knows, or a name defined in such a branch), "
                              "so the compiler may leave it out or define it otherwise"}));
  EXPECT_TRUE(DescribeProcedure("app/inner.p", "other", {}, opts_)->Notes.empty());
}

TEST_F(DescribeProcedureTest, MemberFilterAndErrors) {
  auto exact = DescribeProcedure("app/cust.p", "CALC", {}, opts_);
  ASSERT_TRUE(exact.ok());
  ASSERT_EQ(exact->Members.size(), 1u);
  EXPECT_EQ(exact->Members[0].Name, "calc");
  auto contained = DescribeProcedure("app/cust.p", "tot", {}, opts_);
  ASSERT_EQ(contained->Members.size(), 1u);
  EXPECT_EQ(contained->Members[0].Name, "calcTotal");
  EXPECT_TRUE(DescribeProcedure("app/cust.p", "", {"function"}, opts_)->Members.size() == 1);
  struct Case {
    std::string File, Member, Want;
  } cases[] = {
      {"inc/common.i", "",
       "inc/common.i is an include file: describe the procedures or classes including it"},
      {"app/Thing.cls", "", "app/Thing.cls is a class: use vexo-class-describe"},
      {"app/gone.p", "", "app/gone.p: no such file in the project or on PROPATH"},
      {"src", "", "src: no such file in the project or on PROPATH"},
      {"app/cust.p", "calx",
       "src/app/cust.p has no internal procedure, function or definition \"calx\"; did you mean "
       "calc?"},
  };
  for (const auto& c : cases) {
    auto r = DescribeProcedure(c.File, c.Member, {}, opts_);
    ASSERT_FALSE(r.ok()) << c.File;
    EXPECT_EQ(r.error().message(), c.Want);
  }
}

// A dialog written the way AppBuilder-era code is: an include of includes before the header, a
// define whose comment runs over two lines, an include named by a define whose value is a quoted
// name, and an &IF on a define that include makes.
TEST(DescribeProcedureFixtureTest, DialogAfterIncludesOfIncludes) {
  const char* source = std::getenv("VEXO_SOURCE_DIR");
  std::string root = platform::Join(source ? source : ".", "internal/classes/testdata/dialogs");
  Options opts;
  opts.Root = root;
  opts.Propath = {platform::Join(root, "src")};
  auto p = DescribeProcedure("ui/colorpick.p", "", {}, opts);
  ASSERT_TRUE(p.ok()) << p.error().message();

  // The comment of the define is dropped with its second line: nothing leaks into the code.
  EXPECT_EQ(ParamsText(p->Parameters),
            "(INPUT piRed AS INTEGER, INPUT piGreen AS INTEGER, INPUT piBlue AS INTEGER, "
            "INPUT pcTitle AS CHARACTER, INPUT phParent AS HANDLE, OUTPUT poRed AS INTEGER, "
            "OUTPUT poGreen AS INTEGER, OUTPUT poBlue AS INTEGER, "
            "INPUT-OUTPUT pcRecent AS CHARACTER, OUTPUT plChosen AS LOGICAL)");
  // {{&SDOInclude}} reaches common/colorfields.i, so ttColor is there and the &IF on the define
  // it makes leaves the fallback variable out.
  EXPECT_EQ(MemberSignatures(p->Members),
            (std::vector<std::string>{
                "FUNCTION dlgSpacing RETURNS INTEGER (INPUT piButtons AS INTEGER)",
                "DEFINE TEMP-TABLE ttColor NO-UNDO",
                "PROCEDURE initialize ()",
                "PROCEDURE showPalette ()",
                "PROCEDURE drawSwatch (INPUT piSwatch AS INTEGER)",
                "PROCEDURE mixColor (INPUT piPart AS INTEGER, INPUT piValue AS INTEGER)",
                "PROCEDURE enable_UI ()",
                "PROCEDURE saveChoice ()",
            }));
  ASSERT_EQ(p->Members.size(), 8u);
  EXPECT_EQ(p->Members[0].File, "src/common/dialog-defs.i");
  EXPECT_EQ(p->Members[1].File, "src/common/colorfields.i");

  // The header block after the include file is the file's doc, and none of the include files'
  // comments becomes it; a member's doc never comes from another file either (enable_UI follows
  // an include file that ends with a comment).
  EXPECT_EQ(p->Doc,
            "Description: Color chooser: lets the user pick a colour from the\n"
            "palette or mix one, and gives back its parts.\n\n"
            "Input Parameters:\npiRed, piGreen, piBlue : the colour shown first\n"
            "pcTitle                : the dialog's title\n\n"
            "Output Parameters:\npoRed, poGreen, poBlue : the colour chosen\n"
            "plChosen               : no when the user cancelled\n\nAuthor: ui team");
  EXPECT_EQ(p->Members[0].Doc, "The gap between two buttons of a button bar, in pixels.");
  EXPECT_EQ(p->Members[6].Name, "enable_UI");
  EXPECT_EQ(p->Members[6].Doc, "");
}

}  // namespace
}  // namespace vexo::classes
