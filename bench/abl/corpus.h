// A generated ABL code base shaped like real projects, shared by the lexer, preprocessor and
// dependency-scan benchmarks: programs from 1 KB to 400 KB (most of them small), long header
// comments, 10-20 includes per program from a shared set, includes of includes three deep, and
// global and scoped defines with trailing comments. Like real code it has about a third of its
// bytes in comments (headers, doc comments, commented-out code, notes at line ends), CRLF line
// ends in some files and in parts of others, tilde escapes in strings and defines, and long
// AppBuilder windows (.w) made of generated sections, frame and widget definitions and
// triggers. Deterministic; written to a temporary folder on request so that readers can take
// their files from disk.
#pragma once

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace vexo::bench {

// Name doubles as the file's path under Root when Written() writes it out.
struct CorpusFile {
  std::string Name;  // relative path, "/" separated
  std::string Text;
};

// MakeAblCorpus fills in every counter as it adds files. Sizes are taken after any CRLF
// conversion, so inserted '\r' bytes are included.
struct AblCorpus {
  std::vector<CorpusFile> Programs;             // .p and .cls
  std::map<std::string, std::string> Includes;  // name -> text, three levels deep
  size_t ProgramBytes = 0;
  size_t IncludeBytes = 0;
  size_t CommentBytes = 0;  // in programs and includes, comment marks included
  size_t CrlfFiles = 0;     // files with CRLF line ends, wholly or in part
  size_t Windows = 0;       // AppBuilder windows among the programs
  std::string Root;         // the folder the corpus was written to ("" until written)

  // Removes the written folder, if there is one, when the corpus is destroyed.
  ~AblCorpus() {
    if (!Root.empty()) std::filesystem::remove_all(Root);
  }

  /// Writes every file under a new temporary folder (once) and returns it.
  const std::string& Written() {
    // Returning early means repeated calls write the files only once.
    if (!Root.empty()) return Root;
    // mkdtemp requires the trailing six X characters. It replaces them in place through
    // tmpl.data() and creates the folder.
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexo-abl-corpus-XXXXXX").string();
    // mkdtemp returns non-null on success, and tmpl then holds the folder's real name.
    Root = mkdtemp(tmpl.data()) ? tmpl : "";
    auto write = [&](const std::string& rel, const std::string& text) {
      std::filesystem::path p = Root + "/" + rel;
      // Names such as inc/base/def3.i need their parent folders created first.
      std::filesystem::create_directories(p.parent_path());
      // Binary mode writes "\r\n" unchanged, so the CRLF files reach readers exactly as generated.
      std::ofstream(p, std::ios::binary) << text;
    };
    // Program and include names use different leading folders, so no write overwrites another.
    for (const auto& f : Programs) write(f.Name, f.Text);
    for (const auto& [name, text] : Includes) write(name, text);
    return Root;
  }
};

namespace corpus_detail {

// Each history line draws three values from the generator, so `lines` also shifts every later draw
// for the caller.
inline std::string HeaderComment(std::mt19937& rng, const std::string& name, int lines) {
  std::string s =
      "/*------------------------------------------------------------------------\n"
      "    File        : " +
      name +
      "\n"
      "    Purpose     : order maintenance for the sales back office\n"
      "    Syntax      :\n"
      "    Description : keeps orders, order lines and their totals in step with the\n"
      "                  customer's credit and the warehouse stock.\n"
      "    Author(s)   : generated\n"
      "    Notes       :\n"
      "  ----------------------------------------------------------------------\n"
      "    History:\n";
  // These three distributions are drawn once each per history line.
  std::uniform_int_distribution<int> day(1, 28), month(1, 12), year(2003, 2024);
  for (int l = 0; l < lines; ++l) {
    s += "    " + std::to_string(day(rng)) + "/" + std::to_string(month(rng)) + "/" +
         std::to_string(year(rng)) + "  jdoe   ticket " + std::to_string(10000 + l * 37) +
         ": changed the credit check so that a blocked customer's orders stay open\n";
  }
  // Closes the block comment opened at the top of the header.
  s += "  ----------------------------------------------------------------------*/\n";
  return s;
}

// Comments as real code has them between statements: notes of several lines, change marks, and
// code commented out (often long) that was never deleted.
inline std::string Commented(std::mt19937& rng, const std::string& r, int b) {
  // Only 3 of the 24 possible values produce text, so about one call in eight adds a comment. The
  // rest return an empty string.
  std::uniform_int_distribution<int> pick(0, 23);
  switch (pick(rng)) {
    case 0:
      // r and b are put into the text so that each commented-out block differs from the others.
      return "  /* " + r + "." + std::to_string(b) +
             ": the old credit check, kept until the new one has run a full quarter\n"
             "  FIND FIRST Customer WHERE Customer.CustNum = INTEGER(pcKey) NO-LOCK NO-ERROR.\n"
             "  IF AVAILABLE Customer AND Customer.Balance > Customer.CreditLimit THEN DO:\n"
             "    MESSAGE \"Customer \" Customer.Name \" is over the limit\" VIEW-AS ALERT-BOX.\n"
             "    RETURN ERROR.\n"
             "  END.\n"
             "  FOR EACH Order OF Customer NO-LOCK WHERE Order.OrderStatus = \"open\":\n"
             "    ASSIGN dTotal = dTotal + Order.Total.\n"
             "  END.\n"
             "  */\n";
    case 1:
      return "  /* 2019-03-12 jdoe: the totals are rounded in the report now (ticket 10417);\n"
             "     they used to be rounded here, which lost cents on large orders. */\n"
             "  // TODO: move the check into app.core.CreditPolicy once it is released\n";
    case 2:
      return "  /*------------------------------------------------------------------------\n"
             "    Purpose:  the customer's open orders, newest first\n"
             "    Notes:    runs under the caller's transaction\n"
             "  ------------------------------------------------------------------------*/\n";
    // Covers values 3 to 23: 21 of the 24 outcomes add nothing.
    default:
      return "";
  }
}

// Emits `count` defines named prefix-0 to prefix-<count-1>, each in one of four forms chosen at
// random. For example, prefix "BASE3" with d = 2 gives BASE3-2.
inline std::string Defines(std::mt19937& rng, const std::string& prefix, int count) {
  std::string s;
  std::uniform_int_distribution<int> pick(0, 3);
  for (int d = 0; d < count; ++d) {
    std::string name = prefix + "-" + std::to_string(d);
    switch (pick(rng)) {
      case 0:
        // The value is d times 7. For example, d = 3 gives 21.
        s += "&GLOBAL-DEFINE " + name + " " + std::to_string(d * 7) + " /* limit for " + name +
             " */\n";
        break;
      case 1:
        s += "&SCOPED-DEFINE " + name + " \"" + name + "\":U  /* shown in messages */\n";
        break;
      case 2:
        // The tilde before the newline continues the define onto the next line.
        s += "&GLOBAL-DEFINE " + name +
             " Customer.CustNum = Order.CustNum ~\n    AND Order.OrderStatus <> \"closed\"\n";
        break;
      default:
        // The trailing `//` comment is counted by CommentBytes.
        s += "&SCOPED-DEFINE " + name + " yes // switched on for the back office\n";
        break;
    }
  }
  return s;
}

// About `target` bytes of code: internal procedures, functions, queries, assignments, comments.
inline std::string Body(std::mt19937& rng, size_t target, bool cls, const std::string& prefix) {
  // Appends whole procedures or methods until the text reaches `target`. The last unit can
  // overshoot by its full size. A target of 0 returns an empty string.
  std::string s;
  std::uniform_int_distribution<int> pick(0, 5);
  int n = 0;
  // For example, a target of 300 usually stops after the first unit, since one unit with its
  // variables and at least two blocks is longer than that.
  while (s.size() < target) {
    std::string r = "r" + std::to_string(n++);
    // The string uses tilde escapes for a quote, a newline, a tab, a tilde and braces, so the
    // lexer has escapes to handle in every unit.
    s += "  MESSAGE \"Order ~\"\" + pcKey + \"~\" saved.~nTotal:~t\" STRING(dTotal) \"~~ done\"\n"
         "    VIEW-AS ALERT-BOX INFORMATION TITLE \"Orders ~{\" + pcKey + \"~}\".\n";
    if (cls) {
      s += "  /** Counts the orders of customers whose name begins with a key.\n"
           "      @param pcKey the key\n      @return whether any order was found */\n"
           "  METHOD PUBLIC LOGICAL " +
           r + " (INPUT pcKey AS CHARACTER, OUTPUT piCount AS INTEGER):\n";
    } else {
      s += "/* ------------------------------------------------------------------- */\n"
           "PROCEDURE " +
           r +
           " :\n"
           "  DEFINE INPUT PARAMETER pcKey AS CHARACTER NO-UNDO.\n"
           "  DEFINE OUTPUT PARAMETER piCount AS INTEGER NO-UNDO.\n";
    }
    s += "  DEFINE VARIABLE dTotal AS DECIMAL NO-UNDO.\n"
         "  DEFINE VARIABLE oHelper AS app.core.OrderHelper NO-UNDO.\n"
         "  DEFINE BUFFER bOrder FOR Order.\n";
    // 2 plus a draw from 0 to 5 gives 2 to 7 blocks per unit.
    int blocks = 2 + pick(rng);
    for (int b = 0; b < blocks; ++b) {
      // A fresh draw is made per block, and the value 5 falls through to default.
      switch (pick(rng)) {
        case 0:
          s += "  FOR EACH Customer NO-LOCK WHERE Customer.Name BEGINS pcKey,\n"
               "      EACH Order OF Customer NO-LOCK BY Order.OrderDate DESCENDING:\n"
               "    ASSIGN piCount = piCount + 1\n"
               "           dTotal  = dTotal + Order.Total. // running total\n"
               "  END.\n";
          break;
        case 1:
          // Refers to prefix-1 and prefix-0. Every caller first emits Defines with the same prefix
          // and a count of at least 6, so both names exist.
          s += "  &IF DEFINED(" + prefix +
               "-1) > 0 &THEN\n"
               "  MESSAGE \"{&" +
               prefix + "-1} entering " + r +
               "\" VIEW-AS ALERT-BOX.\n"
               "  &ELSE\n"
               "  oHelper = NEW app.core.OrderHelper(pcKey, {&" +
               prefix +
               "-0}).\n"
               "  &ENDIF\n";
          break;
        case 2:
          s += "  RUN sales/calcTotal.p (INPUT pcKey, OUTPUT dTotal, INPUT-OUTPUT TABLE ttOrder).\n"
               "  RUN VALUE(\"sales/\" + pcKey + \".p\") NO-ERROR.\n"
               "  IF ERROR-STATUS:ERROR THEN\n"
               "    UNDO, THROW NEW Progress.Lang.AppError(\"calc failed: \" + pcKey, 500).\n";
          break;
        case 3:
          s +=
              "  /* The total is kept in the order's currency; the conversion\n"
              "     happens in the report, never here (see ticket 10417). */\n"
              "  FIND FIRST bOrder WHERE bOrder.CustNum = INTEGER(pcKey) EXCLUSIVE-LOCK NO-ERROR.\n"
              "  IF AVAILABLE bOrder THEN ASSIGN bOrder.Total = dTotal\n"
              "                                 bOrder.Note  = SUBSTITUTE(\"&1 ~~ &2\":U, pcKey, "
              "dTotal).\n";
          break;
        case 4:
          s += "  oHelper = CAST(app.core.Registry:Instance:Get(\"helper\"), "
               "app.core.OrderHelper).\n"
               "  piCount = oHelper:CountOpen(pcKey) + app.core.Util:Round(dTotal, 2).\n";
          break;
        default:
          s += "  CREATE ttOrder.\n"
               "  ASSIGN ttOrder.OrderNum = NEXT-VALUE(NextOrd)  /* next free number */\n"
               "         ttOrder.CustNum  = INTEGER(pcKey)     /* the key is numeric here */\n"
               "         ttOrder.Total    = dTotal.            /* before discounts */\n";
          break;
      }
      // After each block, Commented may add a note or commented-out code, about one time in eight.
      s += Commented(rng, r, b);
    }
    // Closes the unit so that the next loop pass starts a new one.
    s += cls ? "  RETURN piCount > 0.\n  END METHOD.\n\n" : "END PROCEDURE.\n\n";
  }
  return s;
}

// An AppBuilder window of about `target` bytes: the generated header and sections, a frame with
// its widgets, the window's creation with its attributes, triggers and the standard internal
// procedures, in the markers the AppBuilder writes around each section.
inline std::string Window(std::mt19937& rng, const std::string& name, size_t target) {
  // These distributions give the widgets their rows, columns and widths. Their draws follow the
  // header's draws on the same generator.
  std::uniform_int_distribution<int> row(1, 40), col(2, 120), width(8, 60);
  std::string s =
      "&ANALYZE-SUSPEND _VERSION-NUMBER AB_v10r12 GUI\n&ANALYZE-RESUME\n"
      "&Scoped-define WINDOW-NAME wWin\n"
      "&ANALYZE-SUSPEND _UIB-CODE-BLOCK _CUSTOM _DEFINITIONS wWin\n" +
      HeaderComment(rng, name, 12) +
      "/*          This .W file was created with the Progress AppBuilder.      */\n"
      "/*----------------------------------------------------------------------*/\n\n"
      "/* Create an unnamed pool to store all the widgets created \n"
      "     by this procedure. This is a good default which assures\n"
      "     that this procedure's triggers and internal procedures \n"
      "     will execute in this procedure's storage, and that proper\n"
      "     cleanup will occur on deletion of the procedure. */\n\n"
      "CREATE WIDGET-POOL.\n\n"
      "/* ***************************  Definitions  ************************** */\n\n"
      "/* Parameters Definitions ---                                           */\n\n"
      "/* Local Variable Definitions ---                                       */\n\n"
      "/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n\n"
      "&ANALYZE-SUSPEND _UIB-PREPROCESSOR-BLOCK \n\n"
      "/* ********************  Preprocessor Definitions  ******************** */\n\n"
      "&Scoped-define PROCEDURE-TYPE Window\n&Scoped-define DB-AWARE no\n\n"
      "/* Name of designated FRAME-NAME and/or first browse and/or first query */\n"
      "&Scoped-define FRAME-NAME fMain\n\n"
      "/* Standard List Definitions                                            */\n"
      "&Scoped-Define ENABLED-OBJECTS btnOk btnCancel fiCustNum fiName ~\n"
      "fiAddress fiCity fiPhone\n"
      "&Scoped-Define DISPLAYED-OBJECTS fiCustNum fiName fiAddress fiCity ~\n"
      "fiPhone\n\n"
      "/* _UIB-PREPROCESSOR-BLOCK-END */\n&ANALYZE-RESUME\n\n";
  // Each pass appends one section: 12 fill-ins, a button, a frame, a window creation, runtime
  // attributes and a trigger, with `id` keeping the names unique. It stops once the text reaches
  // `target`.
  int w = 0;
  while (s.size() < target) {
    const std::string id = std::to_string(w++);
    s += "/* ***********************  Control Definitions  ********************** */\n\n"
         "/* Define the widget handle for the window                              */\n"
         "DEFINE VAR wWin" +
         id +
         " AS WIDGET-HANDLE NO-UNDO.\n\n"
         "/* Definitions of the field level widgets                               */\n";
    // Twelve fill-ins per section, each drawing one width.
    for (int f = 0; f < 12; ++f) {
      const std::string fi = "fiField" + id + "_" + std::to_string(f);
      // The labels carry tilde escapes, "~:" and "~,", for the lexer to handle.
      s += "DEFINE VARIABLE " + fi + " AS CHARACTER FORMAT \"X(256)\":U \n     LABEL \"Field " +
           std::to_string(f) + "~:\" \n     VIEW-AS FILL-IN \n     SIZE " +
           std::to_string(width(rng)) +
           " BY 1 TOOLTIP \"Enter the value~, then press TAB\" NO-UNDO.\n\n";
    }
    s += "DEFINE BUTTON btnOk" + id +
         " AUTO-GO \n     LABEL \"OK\" \n     SIZE 15 BY 1.14\n     BGCOLOR 8 .\n\n"
         "/* ************************  Frame Definitions  *********************** */\n\n"
         "DEFINE FRAME fMain" +
         id + "\n";
    for (int f = 0; f < 12; ++f) {
      // WIDGET-ID is 2 + 2f, giving 2, 4, … 24 for the twelve fields.
      s += "     fiField" + id + "_" + std::to_string(f) + " AT ROW " + std::to_string(row(rng)) +
           ".48 COL " + std::to_string(col(rng)) + " COLON-ALIGNED WIDGET-ID " +
           std::to_string(2 + 2 * f) + "\n";
    }
    // The frame's DEFAULT-BUTTON and the trigger refer to btnOk<id>, defined just above in the
    // same section.
    s += "    WITH 1 DOWN NO-BOX KEEP-TAB-ORDER OVERLAY \n         SIDE-LABELS NO-UNDERLINE "
         "THREE-D \n         AT COL 1 ROW 1\n         SIZE 145.6 BY 22.38\n         "
         "DEFAULT-BUTTON btnOk" +
         id +
         " WIDGET-ID 100.\n\n"
         "/* *********************** Procedure Settings ************************ */\n\n"
         "&ANALYZE-SUSPEND _PROCEDURE-SETTINGS\n/* Settings for THIS-PROCEDURE\n   Type: Window\n"
         "   Allow: Basic,Browse,DB-Fields,Window,Query\n   Other Settings: COMPILE\n */\n"
         "&ANALYZE-RESUME _END-PROCEDURE-SETTINGS\n\n"
         "/* *************************  Create Window  ************************** */\n\n"
         "&ANALYZE-SUSPEND _CREATE-WINDOW\nIF SESSION:DISPLAY-TYPE = \"GUI\":U THEN\n"
         "  CREATE WINDOW wWin" +
         id +
         " ASSIGN\n         HIDDEN             = YES\n         TITLE              = \"Orders~\"s "
         "details\"\n         HEIGHT             = 22.38\n         WIDTH              = 145.6\n"
         "         MAX-HEIGHT         = 34.33\n         MAX-WIDTH          = 204.8\n"
         "         VIRTUAL-HEIGHT     = 34.33\n         VIRTUAL-WIDTH      = 204.8\n"
         "         RESIZE             = yes\n         SCROLL-BARS        = no\n"
         "         STATUS-AREA        = no\n         BGCOLOR            = ?\n"
         "         FGCOLOR            = ?\n         THREE-D            = yes\n"
         "         MESSAGE-AREA       = no\n         SENSITIVE          = yes.\n"
         "ELSE {&WINDOW-NAME} = CURRENT-WINDOW.\n/* END WINDOW DEFINITION */\n"
         "&ANALYZE-RESUME\n\n"
         "/* ***********  Runtime Attributes and AppBuilder Settings  *********** */\n\n"
         "&ANALYZE-SUSPEND _RUN-TIME-ATTRIBUTES\n/* SETTINGS FOR WINDOW wWin" +
         id +
         "\n  VISIBLE,,RUN-PERSISTENT                                               */\n"
         "/* SETTINGS FOR FRAME fMain" +
         id +
         "\n   FRAME-NAME                                                           */\n"
         "&ANALYZE-RESUME\n\n"
         "/* ************************  Control Triggers  ************************ */\n\n"
         "&Scoped-define SELF-NAME btnOk" +
         id + "\n&ANALYZE-SUSPEND _UIB-CODE-BLOCK _CONTROL btnOk" + id +
         " wWin\nON CHOOSE OF btnOk" + id + " IN FRAME fMain" + id +
         " /* OK */\nDO:\n  ASSIGN FRAME fMain" + id + " fiField" + id +
         "_0.\n  RUN saveOrder IN THIS-PROCEDURE (INPUT fiField" + id +
         "_0) NO-ERROR.\n  IF ERROR-STATUS:ERROR THEN\n    MESSAGE \"Could not save~n\" "
         "ERROR-STATUS:GET-MESSAGE(1) VIEW-AS ALERT-BOX ERROR.\nEND.\n\n"
         "/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n\n";
  }
  // The main block and disable_UI are appended once, after the loop ends.
  s += "&UNDEFINE SELF-NAME\n\n"
       "&ANALYZE-SUSPEND _UIB-CODE-BLOCK _CUSTOM _MAIN-BLOCK wWin \n\n"
       "/* ***************************  Main Block  *************************** */\n\n"
       "/* Set CURRENT-WINDOW: this will parent dialog-boxes and frames.        */\n"
       "ASSIGN CURRENT-WINDOW                = {&WINDOW-NAME} \n"
       "       THIS-PROCEDURE:CURRENT-WINDOW = {&WINDOW-NAME}.\n\n"
       "/* The CLOSE event can be used from inside or outside the procedure to  */\n"
       "/* terminate it.                                                        */\n"
       "ON CLOSE OF THIS-PROCEDURE \n   RUN disable_UI.\n\n"
       "/* Best default for GUI applications is...                              */\n"
       "PAUSE 0 BEFORE-HIDE.\n\n"
       "/* Now enable the interface and wait for the exit condition.            */\n"
       "/* (NOTE: handle ERROR and END-KEY so cleanup code will always fire.    */\n"
       "MAIN-BLOCK:\nDO ON ERROR   UNDO MAIN-BLOCK, LEAVE MAIN-BLOCK\n"
       "   ON END-KEY UNDO MAIN-BLOCK, LEAVE MAIN-BLOCK:\n  RUN enable_UI.\n"
       "  IF NOT THIS-PROCEDURE:PERSISTENT THEN\n    WAIT-FOR CLOSE OF THIS-PROCEDURE.\nEND.\n\n"
       "/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n\n"
       "/* **********************  Internal Procedures  *********************** */\n\n"
       "&ANALYZE-SUSPEND _UIB-CODE-BLOCK _PROCEDURE disable_UI wWin  _DEFAULT-DISABLE\n"
       "PROCEDURE disable_UI "
       ":\n/*------------------------------------------------------------------------------\n"
       "  Purpose:     DISABLE the User Interface\n  Parameters:  <none>\n"
       "  Notes:       Here we clean-up the user-interface by deleting\n"
       "               dynamic widgets we have created and/or hide \n"
       "               frames.  This procedure is usually called when\n"
       "               we are ready to \"clean-up\" after running.\n"
       "------------------------------------------------------------------------------*/\n"
       "  /* Delete the WINDOW we created */\n"
       "  IF SESSION:DISPLAY-TYPE = \"GUI\":U AND VALID-HANDLE(wWin0)\n"
       "  THEN DELETE WIDGET wWin0.\n"
       "  IF THIS-PROCEDURE:PERSISTENT THEN DELETE PROCEDURE THIS-PROCEDURE.\nEND PROCEDURE.\n\n"
       "/* _UIB-CODE-BLOCK-END */\n&ANALYZE-RESUME\n";
  return s;
}

// CRLF line ends from byte `from` on.
inline std::string Crlf(const std::string& text, size_t from = 0) {
  // Keeps the first `from` bytes as they are, then puts '\r' before each later '\n'. For example,
  // "a\nb\n" with from = 0 gives "a\r\nb\r\n", and with from = 2 gives "a\nb\r\n". The callers
  // pass text with LF endings only.
  std::string out = text.substr(0, from);
  // Reserves one extra byte for every 30 bytes of the text.
  out.reserve(text.size() + text.size() / 30);
  for (size_t i = from; i < text.size(); ++i) {
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

// The bytes in comments (marks included; nested block comments, `//` comments), strings and
// their tilde escapes passed over.
inline size_t CommentBytes(const std::string& t) {
  // Scans once from left to right, skipping strings and escapes so that comment marks inside them
  // are not counted.
  size_t n = 0;
  for (size_t i = 0; i < t.size();) {
    char c = t[i];
    // Both quote kinds open a string. Inside, a tilde skips the next byte so an escaped quote does
    // not end the string. The ++i below steps past the closing quote.
    if (c == '"' || c == '\'') {
      for (++i; i < t.size() && t[i] != c; ++i) {
        if (t[i] == '~') ++i;
      }
      ++i;
    } else if (c == '~') {
      // A tilde outside a string skips itself and the next byte, so a "~/" is never read as a
      // comment start.
      i += 2;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '*') {
      size_t start = i;
      int depth = 0;
      while (i < t.size()) {
        // At the last byte, compare sees a one-character substring, which never matches, so
        // reading past the end cannot happen.
        if (t.compare(i, 2, "/*") == 0) {
          ++depth;
          i += 2;
        } else if (t.compare(i, 2, "*/") == 0) {
          i += 2;
          if (--depth == 0) break;
        } else {
          ++i;
        }
      }
      n += i - start;
    } else if (c == '/' && i + 1 < t.size() && t[i + 1] == '/') {
      // The newline itself is not counted, but in a CRLF file the '\r' before it is.
      size_t end = t.find('\n', i);
      if (end == std::string::npos) end = t.size();
      n += end - i;
      i = end;
    } else {
      ++i;
    }
  }
  return n;
}

}  // namespace corpus_detail

/// The corpus: `programs` programs over a shared set of 20 + 20 + 40 include files.
inline AblCorpus MakeAblCorpus(int programs = 600) {
  using namespace corpus_detail;
  // The fixed seed and the fixed order of draws make the corpus identical on every run. Adding or
  // removing any draw changes every file generated after it.
  AblCorpus c;
  std::mt19937 rng(17);
  // header gives 20 to 60 history lines for programs. Includes use a sixth of that, so 3 to 10
  // lines.
  std::uniform_int_distribution<int> small(0, 19), mid(0, 39), header(20, 60);
  // Level 3: definitions only.
  for (int i = 0; i < 20; ++i) {
    // Level 3 files contain no include references, which ends the include chain.
    std::string name = "inc/base/def" + std::to_string(i) + ".i";
    std::string t = HeaderComment(rng, name, header(rng) / 6) +
                    Defines(rng, "BASE" + std::to_string(i), 12) + "DEFINE TEMP-TABLE ttBase" +
                    std::to_string(i) +
                    " NO-UNDO\n"
                    "  FIELD KeyField AS CHARACTER\n  FIELD Amount AS DECIMAL\n"
                    "  INDEX pk IS PRIMARY UNIQUE KeyField.\n";
    c.Includes[name] = t;
  }
  // Level 2: each includes one of level 3.
  for (int i = 0; i < 20; ++i) {
    std::string name = "inc/mid/lib" + std::to_string(i) + ".i";
    // Each level-2 file includes one of the 20 level-3 files, chosen by small.
    std::string t = HeaderComment(rng, name, header(rng) / 6) + "{inc/base/def" +
                    std::to_string(small(rng)) + ".i}\n" +
                    Defines(rng, "MID" + std::to_string(i), 8) +
                    Body(rng, 600, false, "MID" + std::to_string(i));
    c.Includes[name] = t;
  }
  // Level 1: what programs include; two thirds include one of level 2, some with arguments.
  for (int i = 0; i < 40; ++i) {
    std::string name = "inc/app/top" + std::to_string(i) + ".i";
    std::string t = HeaderComment(rng, name, header(rng) / 6);
    // i % 3 == 0 gives a plain include (i = 0, 3, … 39, 14 files). i % 3 == 1 gives one with named
    // arguments (13 files). So 27 of the 40 include a level-2 file.
    if (i % 3 == 0) t += "{inc/mid/lib" + std::to_string(small(rng)) + ".i}\n";
    if (i % 3 == 1)
      t += "{inc/mid/lib" + std::to_string(small(rng)) + ".i &table=Order &mode=\"read\"}\n";
    // {&mode} and {1} are filled in only when the including program passes &mode or a positional
    // argument.
    t += Defines(rng, "TOP" + std::to_string(i), 6) + "DEFINE VARIABLE {&mode}Count" +
         std::to_string(i) + " AS INTEGER NO-UNDO. /* {1} */\n" +
         Body(rng, 300 + 100 * static_cast<size_t>(i % 5), false, "TOP" + std::to_string(i));
    c.Includes[name] = t;
  }
  // One include in eight has CRLF line ends, as files edited on Windows keep them.
  int k = 0;
  // The map iterates in name order, so the CRLF files are the ones at sorted positions 3, 11, …
  // 75: 10 of the 80 includes.
  for (auto& [name, text] : c.Includes) {
    if (k++ % 8 == 3) {
      text = Crlf(text);
      ++c.CrlfFiles;
    }
    // Sizes are summed after the CRLF conversion.
    c.IncludeBytes += text.size();
    c.CommentBytes += CommentBytes(text);
  }
  // Programs: sizes from 1 KB to 400 KB, most of them small.
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> count(10, 20);
  for (int n = 0; n < programs; ++n) {
    // Windows take n % 12 == 5, and those n all have n % 3 == 2, so a window never replaces a
    // class.
    const bool cls = n % 3 == 0;
    const double x = u(rng);
    // Cubing x pushes most values toward 0, which keeps most programs small. For example, x = 0.5
    // gives 1024 × 400^0.125 ≈ 2,166 bytes, x = 0 gives 1,024, and x = 1 gives 409,600.
    const size_t size = static_cast<size_t>(1024 * std::pow(400.0, x * x * x));
    // n = 5, 17, … 593 gives 50 windows out of 600 programs.
    if (n % 12 == 5) {  // a window: long and mostly generated, 60 KB at least
      std::string name = "win/wOrder" + std::to_string(n) + ".w";
      // The window's target is at least 61,440 bytes, whatever size was drawn.
      std::string t = Window(rng, name, std::max<size_t>(size, 60 * 1024));
      // Every second window, 25 in all, gets CRLF line ends.
      if (n % 24 == 5) {
        t = Crlf(t);
        ++c.CrlfFiles;
      }
      c.ProgramBytes += t.size();
      c.CommentBytes += CommentBytes(t);
      ++c.Windows;
      c.Programs.push_back({name, std::move(t)});
      continue;
    }
    const std::string prefix = "P" + std::to_string(n);
    std::string name = cls ? "app/orders/Service" + std::to_string(n) + ".cls"
                           : "sales/order" + std::to_string(n) + ".p";
    // Programs get the full 20 to 60 history lines, so their headers are long.
    std::string t = HeaderComment(rng, name, header(rng));
    if (!cls) t += "&ANALYZE-SUSPEND _VERSION-NUMBER AB_v10r12\n&ANALYZE-RESUME\n";
    // Each program has 10 to 20 include references drawn from the 40 level-1 files. The same file
    // may be drawn twice.
    int includes = count(rng);
    for (int k = 0; k < includes; ++k) {
      int which = mid(rng);
      t += "{inc/app/top" + std::to_string(which) + ".i";
      // For k = 1, 5, 9, … the reference passes a positional argument and &mode=write.
      if (k % 4 == 1) t += " \"" + prefix + "\" &mode=write";
      t += "}\n";
    }
    t += Defines(rng, prefix, 6);
    if (cls) {
      t += "USING Progress.Lang.*.\nUSING app.core.*.\n\nBLOCK-LEVEL ON ERROR UNDO, THROW.\n\n"
           "CLASS app.orders.Service" +
           std::to_string(n) + " INHERITS app.core.BaseService IMPLEMENTS app.core.IService:\n";
    }
    // Body gets the size still missing. If the header and includes already reach the drawn size,
    // it gets 200.
    size_t have = t.size();
    t += Body(rng, size > have ? size - have : 200, cls, prefix);
    if (cls) t += "END CLASS.\n";
    // One program in six has CRLF line ends, one in seven in its second half only (code pasted
    // in from a file edited on Windows).
    if (n % 6 == 1) {
      t = Crlf(t);
      ++c.CrlfFiles;
    } else if (n % 7 == 2) {
      // The split at half the size can fall mid-line. Every newline after it becomes CRLF.
      t = Crlf(t, t.size() / 2);
      ++c.CrlfFiles;
    }
    c.ProgramBytes += t.size();
    c.CommentBytes += CommentBytes(t);
    c.Programs.push_back({name, std::move(t)});
  }
  return c;
}

/// The corpus's programs joined again and again into one text of at least `bytes` bytes.
inline std::string OneText(const AblCorpus& c, size_t bytes) {
  // OneText keeps appending programs from the first onward, starting again when a full pass falls
  // short. It stops as soon as the size reaches `bytes`. The reserve leaves 512 KB of slack for
  // the overshoot of the last program added.
  std::string all;
  all.reserve(bytes + 512 * 1024);
  while (all.size() < bytes) {
    for (const auto& f : c.Programs) {
      all += f.Text;
      if (all.size() >= bytes) break;
    }
  }
  return all;
}

}  // namespace vexo::bench
