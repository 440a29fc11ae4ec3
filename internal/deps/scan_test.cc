/*
 * Checks the scanner and its cache through table-driven cases. The cases cover which keyword
 * patterns give static references, how USING fills imports, RUN arguments with their completeness
 * and conditional marks, and the excerpts of dynamic references. They also check that cached scans
 * are reused while a file's modification time and size hold, and that the least recently used file
 * is dropped beyond the limit. Each case prints its source on failure, so a broken row names
 * itself.
 */
#include "internal/deps/scan.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "internal/platform/testkit.h"

namespace vexo::deps {
namespace {

// A reference as "kind name@line".
std::vector<std::string> Refs(const Scanned& s) {
  // Kinds, names and lines are flattened into strings so a whole scan compares in one assertion.
  // RUN arguments and flags are left out here and checked by their own tests.
  std::vector<std::string> out;
  for (const auto& r : s.Refs) out.push_back(r.Kind + " " + r.Name + "@" + std::to_string(r.Line));
  return out;
}

using V = std::vector<std::string>;

// "AS INTEGER" is built in and gives nothing. "AS CLASS (x)" gives nothing because punctuation
// follows CLASS, and "NEW Order." gives nothing without a parenthesis.
TEST(ScanTest, RecordsStaticReferencesByKeywordRule) {
  // In "CAST(o, Order:Sub)" the word before ")" follows a colon, not a comma, so no type is
  // recorded; "Order:Sub" instead gives a static reference. "Util :Run()" has a blank before the
  // colon, and in "x:Util:Run()" Util follows a colon, so only x is recorded.
  struct Case {
    const char* Source;
    V Refs;
  } cases[] = {
      {"DEFINE VARIABLE x AS INTEGER NO-UNDO.", {}},
      {"DEFINE VARIABLE o AS CLASS Progress.Lang.Object.\nDEFINE VARIABLE p AS Order.",
       {"type Progress.Lang.Object@1", "type Order@2"}},
      {"DEFINE VARIABLE o AS CLASS (x).", {}},
      {"o = NEW acme.Order ( ).", {"new acme.Order@1"}},
      {"o = NEW Order.", {}},
      {"CLASS a.B INHERITS Base\n IMPLEMENTS IA, IB, IC:",
       {"inherits Base@1", "implements IA@2", "implements IB@2", "implements IC@2"}},
      {"x = CAST(o, Order).", {"type Order@1"}},
      {"x = CAST(o, Order:Sub).", {"static Order@1"}},
      {"IF TYPE-OF(o, acme.IThing) THEN.", {"type acme.IThing@1"}},
      {"x = CAST(o, Order", {}},
      {"Util:Run().", {"static Util@1"}},
      {"Util :Run().", {}},
      {"x:Util:Run().", {"static x@1"}},
      {"RUN SUPER.", {}},
      {"RUN {proc.i}.", {"include proc.i@1"}},
      {"{inc/x.i}", {"include inc/x.i@1"}},
      {"/* RUN a.p. NEW B() */ MESSAGE \"RUN c.p. Util:Go()\".", {}},
      {"run\n  value.p.", {"run value.p@2"}},
      {"as class Foo. new Bar().", {"type Foo@1", "new Bar@1"}},
      {"class a inherits B implements C. using D.\nx = cast(o, E). if Type-Of(o, F) then.",
       {"inherits B@1", "implements C@1", "using D@1", "type E@2", "type F@2"}},
      {"ASK Foo. RUNS x.p. NEWS Bar(). CASTS(o, Order).", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Refs(Scan(c.Source)), c.Refs) << c.Source;
  }
}

// The wildcard import keeps its trailing dot and gives no reference, while a named import gives
// both an import and a "using" reference.
TEST(ScanTest, UsingKeepsImportsAndWildcards) {
  Scanned s = Scan("USING Progress.Lang.*.\nUSING Progress.Lang.Object.\n");
  EXPECT_EQ(s.Imports, (V{"Progress.Lang.", "Progress.Lang.Object"}));
  EXPECT_EQ(Refs(s), (V{"using Progress.Lang.Object@2"}));
}

// "OUTPUT TABLE" has no Kind, because a kind word needs a token after it. Commas inside "fn(a,b)"
// do not split arguments, and empty slots in "(,a,)" are dropped. A list cut off by a period never
// flushes its open argument and is not known to be complete.
TEST(ScanTest, RunArgumentsGiveModesKindsAndCompleteness) {
  struct Case {
    const char* Source;
    std::string Name;
    std::vector<Arg> Args;
    bool Known;
    bool InHandle;
  } cases[] = {
      {"RUN 'sub/x.p' (INPUT 1).", "sub/x.p", {{"INPUT", "", "INPUT 1"}}, true, false},
      {"RUN x.p (OUTPUT TABLE).", "x.p", {{"OUTPUT", "", "OUTPUT TABLE"}}, true, false},
      {"RUN x.p (OUTPUT TABLE ttOrder).",
       "x.p",
       {{"OUTPUT", "TABLE", "OUTPUT TABLE ttOrder"}},
       true,
       false},
      {"RUN x.p IN hProc (INPUT a, BUFFER b).",
       "x.p",
       {{"INPUT", "", "INPUT a"}, {"INPUT", "BUFFER", "BUFFER b"}},
       true,
       true},
      {"RUN x.p (fn(a,b), \"s\", INPUT-OUTPUT DATASET ds).",
       "x.p",
       {{"INPUT", "", "fn(a,b)"},
        {"INPUT", "", "\"s\""},
        {"INPUT-OUTPUT", "DATASET", "INPUT-OUTPUT DATASET ds"}},
       true,
       false},
      {"RUN x.p (,a,).", "x.p", {{"INPUT", "", "a"}}, true, false},
      {"RUN x.p (INPUT a {&args}).", "x.p", {{"INPUT", "", "INPUT a"}}, false, false},
      {"RUN x.p (INPUT a {inc.i}).", "x.p", {{"INPUT", "", "INPUT a inc.i"}}, false, false},
      {"RUN x.p (INPUT a)", "x.p", {{"INPUT", "", "INPUT a"}}, false, false},
      {"RUN x.p (INPUT a.", "x.p", {}, false, false},
      {"RUN x.p.", "x.p", {}, true, false},
  };
  for (const auto& c : cases) {
    Scanned s = Scan(c.Source);
    ASSERT_FALSE(s.Refs.empty()) << c.Source;
    const Ref& r = s.Refs[0];
    EXPECT_EQ(r.Kind, "run") << c.Source;
    EXPECT_EQ(r.Name, c.Name) << c.Source;
    EXPECT_EQ(r.Args, c.Args) << c.Source;
    EXPECT_EQ(r.ArgsKnown, c.Known) << c.Source;
    EXPECT_EQ(r.InHandle, c.InHandle) << c.Source;
  }
}

// Arguments in &IF branches are whatever branch the compiler takes: not known from the scan. A
// statement inside a branch is compiled or not as the branch is taken.
TEST(ScanTest, ConditionalsInOrAroundARunStatementAreMarked) {
  // Cases at depth 2 still count as inside a branch. An extra &ENDIF leaves the depth at zero
  // rather than below it, so the later RUN is not in a branch. A directive after the period, or
  // one inside a string or comment, does not mark the statement.
  struct Case {
    const char* Source;
    bool Conditional;
    bool InBranch;
  } cases[] = {
      {"RUN x.p (INPUT a,\n&IF DEFINED(b) &THEN\n  INPUT b,\n&ENDIF\n  INPUT c).", true, false},
      {"RUN x.p (a, &if 1 &then b &else c &endif).", true, false},
      {"RUN x.p &IF DEFINED(b) &THEN (a) &ELSE (a, b) &ENDIF.", true, false},
      {"RUN x.p (a).\n&IF DEFINED(b) &THEN MESSAGE 1. &ENDIF", false, false},
      {"RUN x.p (a, '&IF').", false, false},
      {"&IF DEFINED(b) &THEN\n  RUN x.p (a).\n&ENDIF", false, true},
      {"&if 1 &then &if 2 &then &endif &else RUN x.p. &endif", false, true},
      {"&IF 1 &THEN &ENDIF &ENDIF RUN x.p.", false, false},
      {"/* &IF */ RUN x.p.", false, false},
  };
  for (const auto& c : cases) {
    Scanned s = Scan(c.Source);
    ASSERT_FALSE(s.Refs.empty()) << c.Source;
    EXPECT_EQ(s.Refs[0].Conditional, c.Conditional) << c.Source;
    EXPECT_EQ(s.Refs[0].InBranch, c.InBranch) << c.Source;
    // Any conditional inside the statement also makes its argument list unknown.
    if (c.Conditional) EXPECT_FALSE(s.Refs[0].ArgsKnown) << c.Source;
  }
}

// The excerpt rewrites single-quoted strings in double quotes. An include name containing "{" or
// "&" becomes a dynamic reference carrying its whole name and gives no static reference.
TEST(ScanTest, DynamicReferencesKeepAnExcerptAndTheirStrings) {
  struct Case {
    const char* Source;
    std::string Text;
    V Strings;
  } cases[] = {
      {"RUN VALUE(cProc).", "RUN VALUE ( cProc ) .", {}},
      {"RUN VALUE('a/b.p').", "RUN VALUE ( \"a/b.p\" ) .", {"a/b.p"}},
      {"o = DYNAMIC-NEW 'acme.' + c + 'Order' ().",
       "DYNAMIC-NEW \"acme.\" + c + \"Order\"",
       {"acme.", "Order"}},
      {"{{&dir}/x.i}", "{&dir}/x.i", {"{&dir}/x.i"}},
      {"{inc/&n.i}", "inc/&n.i", {"inc/&n.i"}},
  };
  for (const auto& c : cases) {
    Scanned s = Scan(c.Source);
    ASSERT_EQ(s.Dynamic.size(), 1u) << c.Source;
    EXPECT_EQ(s.Dynamic[0].Text, c.Text) << c.Source;
    EXPECT_EQ(s.Dynamic[0].Strings, c.Strings) << c.Source;
    EXPECT_TRUE(s.Refs.empty()) << c.Source;
  }
  // Strings are looked for among twelve tokens only.
  Scanned far = Scan("RUN VALUE(a + b + c + d + e + 'x.p').");
  EXPECT_TRUE(far.Dynamic[0].Strings.empty());
}

TEST(ScanTest, CachedScanFollowsModificationTimeAndSize) {
  platform::testkit::ScratchDir dir;
  std::string p = dir.Write("a.p", "RUN b.p.");
  auto first = ScanFile(p, {dir.path()});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(Refs(**first), (V{"run b.p@1"}));

  // Same size, same time: the cached scan stands.
  auto mtime = std::filesystem::last_write_time(p);
  // "RUN c.p." has the same eight bytes as "RUN b.p.", and the time is restored, so the cache
  // cannot see the change.
  dir.Write("a.p", "RUN c.p.");
  std::filesystem::last_write_time(p, mtime);
  EXPECT_EQ(Refs(**ScanFile(p, {dir.path()})), (V{"run b.p@1"}));

  // Another size: scanned again.
  dir.Write("a.p", "RUN cc.p.");
  std::filesystem::last_write_time(p, mtime);
  EXPECT_EQ(Refs(**ScanFile(p, {dir.path()})), (V{"run cc.p@1"}));

  EXPECT_FALSE(ScanFile(dir.At("missing.p"), {dir.path()}).ok());
}

TEST(ScanTest, CacheDropsTheLeastRecentlyUsedBeyondItsLimit) {
  platform::testkit::ScratchDir dir;
  ScanCache cache(2);
  std::string a = dir.Write("a.p", "RUN x.p."), b = dir.Write("b.p", "RUN y.p.");
  std::string c = dir.Write("c.p", "RUN z.p.");
  auto mtime = std::filesystem::last_write_time(a);
  ASSERT_TRUE(cache.Get(a, {dir.path()}).ok());
  ASSERT_TRUE(cache.Get(b, {dir.path()}).ok());
  ASSERT_TRUE(cache.Get(a, {dir.path()}).ok());  // a is now used more recently than b
  // The use order is now c, a, b, and holding three files with a limit of 2 drops b, the least
  // recently used.
  ASSERT_TRUE(cache.Get(c, {dir.path()}).ok());  // drops b
  EXPECT_EQ(cache.size(), 2u);

  // A change that keeps size and time shows only for a file that was dropped.
  for (const std::string& p : {a, b}) {
    // "RUN w.p." matches the old files' eight bytes, and the restored time hides the rewrite from
    // any file still held.
    dir.Write(std::filesystem::path(p).filename().string(), "RUN w.p.");
    std::filesystem::last_write_time(p, mtime);
  }
  EXPECT_EQ(Refs(**cache.Get(a, {dir.path()})), (V{"run x.p@1"}));
  // Reading b again holds three files, which drops c and leaves the size at 2.
  EXPECT_EQ(Refs(**cache.Get(b, {dir.path()})), (V{"run w.p@1"}));
  EXPECT_EQ(cache.size(), 2u);
}

}  // namespace
}  // namespace vexo::deps
