// A generated ABL code base shaped like real projects, shared by the lexer, preprocessor and
// dependency-scan benchmarks: programs from 1 KB to 400 KB (most of them small), long header
// comments, 10-20 includes per program from a shared set, includes of includes three deep, and
// global and scoped defines with trailing comments. Deterministic; written to a temporary folder
// on request so that readers can take their files from disk.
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

struct CorpusFile {
  std::string Name;  // relative path, "/" separated
  std::string Text;
};

struct AblCorpus {
  std::vector<CorpusFile> Programs;             // .p and .cls
  std::map<std::string, std::string> Includes;  // name -> text, three levels deep
  size_t ProgramBytes = 0;
  size_t IncludeBytes = 0;
  std::string Root;  // the folder the corpus was written to ("" until written)

  ~AblCorpus() {
    if (!Root.empty()) std::filesystem::remove_all(Root);
  }

  /// Writes every file under a new temporary folder (once) and returns it.
  const std::string& Written() {
    if (!Root.empty()) return Root;
    std::string tmpl = (std::filesystem::temp_directory_path() / "vexo-abl-corpus-XXXXXX").string();
    Root = mkdtemp(tmpl.data()) ? tmpl : "";
    auto write = [&](const std::string& rel, const std::string& text) {
      std::filesystem::path p = Root + "/" + rel;
      std::filesystem::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text;
    };
    for (const auto& f : Programs) write(f.Name, f.Text);
    for (const auto& [name, text] : Includes) write(name, text);
    return Root;
  }
};

namespace corpus_detail {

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
  std::uniform_int_distribution<int> day(1, 28), month(1, 12), year(2003, 2024);
  for (int l = 0; l < lines; ++l) {
    s += "    " + std::to_string(day(rng)) + "/" + std::to_string(month(rng)) + "/" +
         std::to_string(year(rng)) + "  jdoe   ticket " + std::to_string(10000 + l * 37) +
         ": changed the credit check so that a blocked customer's orders stay open\n";
  }
  s += "  ----------------------------------------------------------------------*/\n";
  return s;
}

inline std::string Defines(std::mt19937& rng, const std::string& prefix, int count) {
  std::string s;
  std::uniform_int_distribution<int> pick(0, 3);
  for (int d = 0; d < count; ++d) {
    std::string name = prefix + "-" + std::to_string(d);
    switch (pick(rng)) {
      case 0:
        s += "&GLOBAL-DEFINE " + name + " " + std::to_string(d * 7) + " /* limit for " + name +
             " */\n";
        break;
      case 1:
        s += "&SCOPED-DEFINE " + name + " \"" + name + "\":U  /* shown in messages */\n";
        break;
      case 2:
        s += "&GLOBAL-DEFINE " + name +
             " Customer.CustNum = Order.CustNum ~\n    AND Order.OrderStatus <> \"closed\"\n";
        break;
      default:
        s += "&SCOPED-DEFINE " + name + " yes // switched on for the back office\n";
        break;
    }
  }
  return s;
}

// About `target` bytes of code: internal procedures, functions, queries, assignments, comments.
inline std::string Body(std::mt19937& rng, size_t target, bool cls, const std::string& prefix) {
  std::string s;
  std::uniform_int_distribution<int> pick(0, 5);
  int n = 0;
  while (s.size() < target) {
    std::string r = "r" + std::to_string(n++);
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
    int blocks = 2 + pick(rng);
    for (int b = 0; b < blocks; ++b) {
      switch (pick(rng)) {
        case 0:
          s += "  FOR EACH Customer NO-LOCK WHERE Customer.Name BEGINS pcKey,\n"
               "      EACH Order OF Customer NO-LOCK BY Order.OrderDate DESCENDING:\n"
               "    ASSIGN piCount = piCount + 1\n"
               "           dTotal  = dTotal + Order.Total. // running total\n"
               "  END.\n";
          break;
        case 1:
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
               "  ASSIGN ttOrder.OrderNum = NEXT-VALUE(NextOrd)\n"
               "         ttOrder.CustNum  = INTEGER(pcKey)\n"
               "         ttOrder.Total    = dTotal.\n";
          break;
      }
    }
    s += cls ? "  RETURN piCount > 0.\n  END METHOD.\n\n" : "END PROCEDURE.\n\n";
  }
  return s;
}

}  // namespace corpus_detail

/// The corpus: `programs` programs over a shared set of 20 + 20 + 40 include files.
inline AblCorpus MakeAblCorpus(int programs = 600) {
  using namespace corpus_detail;
  AblCorpus c;
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> small(0, 19), mid(0, 39), header(20, 60);
  // Level 3: definitions only.
  for (int i = 0; i < 20; ++i) {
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
    if (i % 3 == 0) t += "{inc/mid/lib" + std::to_string(small(rng)) + ".i}\n";
    if (i % 3 == 1)
      t += "{inc/mid/lib" + std::to_string(small(rng)) + ".i &table=Order &mode=\"read\"}\n";
    t += Defines(rng, "TOP" + std::to_string(i), 6) + "DEFINE VARIABLE {&mode}Count" +
         std::to_string(i) + " AS INTEGER NO-UNDO. /* {1} */\n" +
         Body(rng, 300 + 100 * static_cast<size_t>(i % 5), false, "TOP" + std::to_string(i));
    c.Includes[name] = t;
  }
  for (const auto& [name, text] : c.Includes) c.IncludeBytes += text.size();
  // Programs: sizes from 1 KB to 400 KB, most of them small.
  std::uniform_real_distribution<double> u(0, 1);
  std::uniform_int_distribution<int> count(10, 20);
  for (int n = 0; n < programs; ++n) {
    const bool cls = n % 3 == 0;
    const std::string prefix = "P" + std::to_string(n);
    std::string name = cls ? "app/orders/Service" + std::to_string(n) + ".cls"
                           : "sales/order" + std::to_string(n) + ".p";
    const double x = u(rng);
    const size_t size = static_cast<size_t>(1024 * std::pow(400.0, x * x * x));
    std::string t = HeaderComment(rng, name, header(rng));
    if (!cls) t += "&ANALYZE-SUSPEND _VERSION-NUMBER AB_v10r12\n&ANALYZE-RESUME\n";
    int includes = count(rng);
    for (int k = 0; k < includes; ++k) {
      int which = mid(rng);
      t += "{inc/app/top" + std::to_string(which) + ".i";
      if (k % 4 == 1) t += " \"" + prefix + "\" &mode=write";
      t += "}\n";
    }
    t += Defines(rng, prefix, 6);
    if (cls) {
      t += "USING Progress.Lang.*.\nUSING app.core.*.\n\nBLOCK-LEVEL ON ERROR UNDO, THROW.\n\n"
           "CLASS app.orders.Service" +
           std::to_string(n) + " INHERITS app.core.BaseService IMPLEMENTS app.core.IService:\n";
    }
    size_t have = t.size();
    t += Body(rng, size > have ? size - have : 200, cls, prefix);
    if (cls) t += "END CLASS.\n";
    c.ProgramBytes += t.size();
    c.Programs.push_back({name, std::move(t)});
  }
  return c;
}

/// The corpus's programs joined again and again into one text of at least `bytes` bytes.
inline std::string OneText(const AblCorpus& c, size_t bytes) {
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
