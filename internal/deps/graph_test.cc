/*
 * Tests for Graph and InputsOf, run over small projects written into a scratch folder.
 * GraphProject holds that folder, writes sources under its "proj" root and loads a Graph over a
 * PROPATH given relative to the root. Deps turns a target's dependents into "display kinds@line"
 * strings so each test compares one list. Tests that write more files load a fresh Graph before
 * checking the change.
 */
#include "internal/deps/graph.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/testkit.h"

namespace vexo::deps {
namespace {

using V = std::vector<std::string>;

// A project folder with source files, and a graph over a PROPATH of its folders.
struct GraphProject {
  platform::testkit::ScratchDir Dir;
  // Root is built from Dir in its initializer, so Dir has to be declared above it to exist by
  // then.
  std::string Root = Dir.At("proj");
  // The root is created up front, so a project with no files written still has its folder.
  GraphProject() { std::filesystem::create_directories(Root); }
  std::string File(const std::string& rel, const std::string& text) {
    return Dir.Write("proj/" + rel, text);
  }
  std::string At(const std::string& rel) const { return Root + "/" + rel; }
  Graph Load(const V& propath) const {
    V abs;
    // Absolute entries are kept, "." stands for the root and anything else is taken under the
    // root, so "lib" becomes Root + "/lib".
    for (const auto& p : propath) abs.push_back(p.starts_with("/") ? p : (p == "." ? Root : At(p)));
    return Graph::Load({Root, abs});
  }
};

// The dependents of a file as "display kinds@line".
V Deps(Graph& g, const std::string& target) {
  V out;
  for (const auto& e : g.Dependents(target)) {
    std::string kinds;
    // Kinds are joined with commas in the order Dependents gives them, for example {"type", "new"}
    // becomes "type,new".
    for (const auto& k : e.Kinds) kinds += (kinds.empty() ? "" : ",") + k;
    out.push_back(g.Display(e.File) + " " + kinds + "@" + std::to_string(e.Line));
  }
  return out;
}

TEST(GraphTest, WalksPropathFoldersInsideTheProjectAndSkipsDotFolders) {
  GraphProject p;
  p.File("a.p", "{inc/x.i}");
  p.File("b.w", "");
  p.File("c.cls", "");
  p.File("inc/x.i", "{inc/y.v}");
  p.File("inc/y.v", "{inc/z.v}");
  p.File("inc/z.v", "");
  p.File("notes.txt", "");
  // Folders under the root whose names begin with "." are not walked, so neither h.p is counted.
  p.File(".git/hooks/h.p", "");
  p.File("sub/.hidden/h.p", "");
  std::string outside = p.Dir.Write("lib/util.p", "");
  Graph g = p.Load({".", p.Dir.At("lib")});
  // a.p, b.w, c.cls, inc/x.i, and the two include files reached through includes.
  EXPECT_EQ(g.Files(), 6u);
  // A folder outside the root is not walked, but names resolve into it.
  p.File("d.p", "RUN util.p.");
  Graph g2 = p.Load({".", p.Dir.At("lib")});
  EXPECT_EQ(Deps(g2, outside), (V{"d.p run@1"}));
  // A walked PROPATH folder whose own name begins with "." is walked.
  p.File(".src/e.p", "");
  // The PROPATH here is only .src, and e.p is the only file under it.
  EXPECT_EQ(p.Load({".src"}).Files(), 1u);
}

TEST(GraphTest, ResolvesNamesThroughThePropathInOrder) {
  GraphProject p;
  p.File("src/a.p", "{inc/x.i}\nRUN calc.\nRUN calc.r.\nRUN only.p.\n");
  p.File("src/inc/x.i", "");
  p.File("lib/inc/x.i", "");
  p.File("lib/calc.w", "");
  p.File("lib/only.w", "");
  // src comes before lib, so {inc/x.i} resolves to src's copy and lib's copy gets no dependent.
  Graph g = p.Load({"src", "lib"});
  EXPECT_EQ(Deps(g, p.At("src/inc/x.i")), (V{"src/a.p include@1"}));
  EXPECT_TRUE(Deps(g, p.At("lib/inc/x.i")).empty());
  EXPECT_EQ(Deps(g, p.At("lib/calc.w")), (V{"src/a.p run@2"}));  // no calc.p anywhere
  EXPECT_TRUE(Deps(g, p.At("lib/only.w")).empty());              // only.p never tries .w

  p.File("src/calc.p", "");
  Graph g2 = p.Load({"src", "lib"});
  EXPECT_EQ(Deps(g2, p.At("src/calc.p")), (V{"src/a.p run@2"}));
  EXPECT_TRUE(Deps(g2, p.At("lib/calc.w")).empty());
}

TEST(GraphTest, ClassNamesResolveThroughUsingAlsoInIncludedFiles) {
  GraphProject p;
  p.File("acme/sales/Order.cls", "CLASS acme.sales.Order: END.");
  p.File("Order.cls", "CLASS Order: END.");
  p.File("wild.p", "USING acme.sales.*.\no = NEW Order().");
  p.File("one.p", "USING acme.sales.Order.\nDEFINE VARIABLE o AS Order.");
  p.File("plain.p", "o = NEW Order().");
  p.File("inc.p", "USING acme.sales.*.\n{uses.i}");
  p.File("uses.i", "o = NEW Order().");
  Graph g = p.Load({"."});
  EXPECT_EQ(Deps(g, p.At("acme/sales/Order.cls")),
            (V{"one.p using,type@1", "uses.i new@1", "wild.p new@2"}));
  // With no USING, plain.p's Order resolves to the class at the root.
  EXPECT_EQ(Deps(g, p.At("Order.cls")), (V{"plain.p new@1"}));
}

TEST(GraphTest, EdgesMergeKindsAndKeepTheFirstLine) {
  GraphProject p;
  p.File("Order.cls", "CLASS Order:\n  METHOD STATIC VOID Make(): Order:Make(). END.\nEND.");
  p.File("a.p", "\n\n{x.i}\n{x.i}\n");
  p.File("x.i", "");
  p.File("b.p", std::string(11, '\n') + "DEFINE VARIABLE o AS Order." + std::string(28, '\n') +
                    "o = NEW Order().");
  Graph g = p.Load({"."});
  EXPECT_EQ(Deps(g, p.At("x.i")), (V{"a.p include@3"}));
  // "new" on line 40 and "type" on line 12: kinds in scan order, the smaller line. The class's
  // own static call makes no edge to itself.
  EXPECT_EQ(Deps(g, p.At("Order.cls")), (V{"b.p type,new@12"}));
}

TEST(GraphTest, LocatesFilesClassesAndPropathNames) {
  GraphProject p;
  p.File("src/sales/Order.cls", "");
  p.File("src/calc.p", "");
  std::string outside = p.Dir.Write("lib/Ext.cls", "");
  Graph g = p.Load({"src", p.Dir.At("lib")});
  // A case with an empty Error must locate Target at Path with class name Cls. In the cases, a
  // dotted name and a backslash path reach the class, and calc.p resolves through the PROPATH.
  // Order.cls is not found because it lies only under src/sales. Ext on the outside lib folder is
  // refused.
  struct Case {
    std::string Target, Path, Cls, Error;
  } cases[] = {
      {"sales.Order", p.At("src/sales/Order.cls"), "sales.Order", ""},
      {"src/calc.p", p.At("src/calc.p"), "", ""},
      {"calc.p", p.At("src/calc.p"), "", ""},
      {"sales\\Order.cls", p.At("src/sales/Order.cls"), "", ""},
      {"Order.cls", "", "", "Order.cls: no such file in the project or on PROPATH"},
      {"Ext", "", "", "Ext is outside the project"},
      {"../lib/Ext.cls", "", "", "../lib/Ext.cls is outside the project"},
      {"nothing", "", "", "nothing: no such file in the project or on PROPATH"},
  };
  for (const auto& c : cases) {
    auto r = g.Locate(c.Target);
    if (!c.Error.empty()) {
      ASSERT_FALSE(r.ok()) << c.Target;
      EXPECT_EQ(r.error().message(), c.Error);
      continue;
    }
    // gtest evaluates the streamed message only when the assertion fails, so error() is read only
    // when r holds an error.
    ASSERT_TRUE(r.ok()) << c.Target << ": " << r.error().message();
    EXPECT_EQ(r->first, c.Path) << c.Target;
    EXPECT_EQ(r->second, c.Cls) << c.Target;
  }
  // A path in the project shows relative to the root, a path outside it shows whole, and the root
  // itself shows as ".".
  EXPECT_EQ(g.Display(p.At("src/calc.p")), "src/calc.p");
  EXPECT_EQ(g.Display(outside), outside);
  EXPECT_EQ(g.Display(p.Root), ".");
}

TEST(GraphTest, DependentsOfADeletedFileComeFromReferencesThatCouldNameIt) {
  GraphProject p;
  p.File("a.p", "RUN lib/calc.p.");
  p.File("b.p", "RUN calc.");
  p.File("c.p", "RUN calculator.p.");
  p.File("d.p", "USING acme.sales.*.\n\no = NEW Order().\nDEFINE VARIABLE x AS Order.");
  p.File("e.p", "o = NEW Order().");
  Graph g = p.Load({".", "lib"});
  // Neither target exists. a.p names lib/calc.p by its path, b.p reaches it as calc through the
  // "lib" PROPATH entry, and calculator.p never matches.
  EXPECT_EQ(Deps(g, p.At("lib/calc.p")), (V{"a.p run@1", "b.p run@1"}));
  EXPECT_EQ(Deps(g, p.At("acme/sales/Order.cls")), (V{"d.p new,type@3"}));
}

TEST(GraphTest, RunsListTheStatementsThatRunATarget) {
  GraphProject p;
  p.File("src/caller.p", "RUN x.p (INPUT 1).\nRUN other.p.\nRUN x (OUTPUT y).\nRUN x.p IN h.");
  p.File("lib/x.p", "");
  Graph g = p.Load({"src", "lib"});
  auto runs = g.Runs(p.At("src/caller.p"), p.At("lib/x.p"));
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].Line, 1);
  EXPECT_EQ(runs[0].Args, (std::vector<Arg>{{"INPUT", "", "INPUT 1"}}));
  EXPECT_EQ(runs[1].Line, 3);
  EXPECT_TRUE(runs[2].InHandle);

  // A name that resolves to another file in an earlier PROPATH folder does not run the target.
  p.File("src/x.p", "");
  Graph g2 = p.Load({"src", "lib"});
  // src/x.p now shadows lib/x.p, so caller.p's RUNs reach src/x.p instead.
  EXPECT_TRUE(g2.Runs(p.At("src/caller.p"), p.At("lib/x.p")).empty());
  // A target that was deleted is matched by name.
  EXPECT_EQ(g2.Runs(p.At("src/caller.p"), p.At("src/gone.p")).size(), 0u);
  p.File("src/c2.p", "RUN gone.p.");
  Graph g3 = p.Load({"src", "lib"});
  // The RUN in c2.p names gone.p, so it matches even though no such file was ever written.
  EXPECT_EQ(g3.Runs(p.At("src/c2.p"), p.At("src/gone.p")).size(), 1u);
}

TEST(GraphTest, ClassNameComesFromTheFirstPropathFolderHoldingTheFile) {
  GraphProject p;
  std::string order = p.File("src/acme/sales/Order.cls", "");
  // With src on the PROPATH the class name is the path below src with dots.
  EXPECT_EQ(p.Load({"src"}).ClassName(order), "acme.sales.Order");
  // src/acme comes first and holds the file, so its folder decides and the name drops "acme".
  EXPECT_EQ(p.Load({"src/acme", "src"}).ClassName(order), "sales.Order");
  EXPECT_EQ(p.Load({"src"}).ClassName(p.File("src/x.p", "")), "");
  // A file under no PROPATH folder gets no class name.
  EXPECT_EQ(p.Load({"lib"}).ClassName(order), "");
}

TEST(GraphTest, PossibleListsDynamicReferencesWhoseStringsNameTheTarget) {
  GraphProject p;
  std::string calc = p.File("calc.p", "");
  p.File("a.p", "RUN VALUE('lib/' + 'calc.p').\nRUN VALUE('calculate').\nRUN VALUE(x).");
  p.File("b.p", "o = DYNAMIC-NEW 'acme.sales.Order' ().\nRUN VALUE('acme/sales/Order.cls').");
  Graph g = p.Load({"."});
  auto [refs, count] = g.Possible(calc, "");
  // count 5 is every dynamic reference in a.p and b.p. Of them, only the first in a.p has strings
  // that name calc.p; 'calculate' does not, and VALUE(x) has no string.
  EXPECT_EQ(count, 5);
  ASSERT_EQ(refs.size(), 1u);
  // The text is rebuilt from tokens, with strings in double quotes and spaces between tokens.
  EXPECT_EQ(refs[0], (DynamicRef{"a.p", 1, "RUN VALUE ( \"lib/\" + \"calc.p\""}));

  auto [cls, _] = g.Possible(p.At("acme/sales/Order.cls"), "acme.sales.Order");
  ASSERT_EQ(cls.size(), 2u);
  EXPECT_EQ(cls[0].Line, 1);
  EXPECT_EQ(cls[1].Line, 2);
}

}  // namespace
}  // namespace vexo::deps

namespace vexo::deps {
namespace {

TEST(InputsOfTest, TheFileItsIncludesAndClassesAndThePlacesLookedAt) {
  GraphProject p;
  p.File("src/a.p",
         "USING acme.*.\n{inc/x.i}\n{gone.i}\nDEFINE VARIABLE o AS Order NO-UNDO.\nRUN r.p.\n");
  p.File("src/inc/x.i", "{inc/y.i}\n{inc/x.i}\n");
  p.File("lib/inc/y.i", "");
  p.File("lib/acme/Order.cls", "");
  p.File("src/r.p", "");
  V propath = {p.At("src"), p.At("lib")};
  CompileInputs in = InputsOf(p.At("src/a.p"), propath, {p.Root});
  EXPECT_TRUE(in.Known);
  // Files are read in the order found, breadth first: a.p, then its include x.i from src, then
  // y.i, found in lib only, then Order.cls through USING acme.*. x.i's include of itself is read
  // once.
  EXPECT_EQ(in.Read, (V{p.At("src/a.p"), p.At("src/inc/x.i"), p.At("lib/inc/y.i"),
                        p.At("lib/acme/Order.cls")}));
  // a.p's includes are looked for before x.i's, so gone.i misses in src and lib before src/inc/y.i
  // misses. Then src/acme/Order.cls misses before the lib copy is found.
  EXPECT_EQ(in.Missing, (V{p.At("src/gone.i"), p.At("lib/gone.i"), p.At("src/inc/y.i"),
                           p.At("src/acme/Order.cls")}));

  // An include name built from preprocessor names: what the compile reads is unknown.
  p.File("src/b.p", "{inc/x.i}\n");
  // x.i is rewritten so that b.p, through it, includes a name built from a preprocessor reference.
  p.File("src/inc/x.i", "{{&n}.i}\n");
  EXPECT_FALSE(InputsOf(p.At("src/b.p"), propath, {p.Root}).Known);
}

}  // namespace
}  // namespace vexo::deps
