/*
 * Tests the usage query end to end: each test fills an index through Fixture, which records
 * hand-made XREF results for files it writes into a scratch project, then calls Find and checks
 * the usages, totals, matched names, paging and notes in the answer. Every recorded file exists
 * and is fresh, so the index is "ready" with no wait, and no answer depends on a background build.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "internal/base/format.h"
#include "internal/platform/testkit.h"
#include "internal/usages/indexes.h"

namespace vexo::usages {
namespace {

using V = std::vector<std::string>;
using worker::XrefReference;

// Builds one XREF entry. `file` and `line` give where the reference stands, which may be an
// include file rather than the compiled one. The tests expect ACCESS to show as read and UPDATE as
// write, and a field's `context` table to be joined before it, as in sports.Customer.Name.
XrefReference R(std::string type, std::string object, std::string context, std::string file,
                int line) {
  XrefReference r;
  r.Type = std::move(type);
  r.Object = std::move(object);
  r.Context = std::move(context);
  r.File = std::move(file);
  r.Line = line;
  return r;
}

// An index filled through Record with files that exist, so that nothing is stale and no build
// (which would need OpenEdge) starts.
struct Fixture {
  platform::testkit::ScratchDir Dir;
  worker::Session S;
  Indexes Set{nullptr, 1};
  // The work root points into the scratch folder so the index lands there; the variable is
  // process-wide, so the destructor unsets it.
  Fixture() {
    ::setenv("VEXO_WORK_ROOT", Dir.At("work").c_str(), 1);
    S.Root = Dir.At("proj");
    S.Environment = "dev";
    S.Settings.SourceRoots = {{"src", {}, {}}};
    Dir.Write("proj/src/.keep", "");
  }
  ~Fixture() { ::unsetenv("VEXO_WORK_ROOT"); }
  // Writes the compiled file and any include that is still missing, so an include shared by
  // several calls keeps its first content. It then records one XREF result whose sources are the
  // compiled file followed by the includes. Record's result is falsy on success, and a failure
  // stops the test.
  void Compiled(const std::string& file, std::vector<XrefReference> refs, V includes = {}) {
    Dir.Write("proj/" + file, "x");
    worker::XrefFile x{file, "", {S.Root + "/" + file}, std::move(refs)};
    for (const auto& i : includes) {
      if (!std::filesystem::exists(S.Root + "/" + i)) Dir.Write("proj/" + i, "i");
      x.Sources.push_back(S.Root + "/" + i);
    }
    ASSERT_FALSE(Set.Record(S, {x}, std::chrono::system_clock::now()));
  }
  // Find with zero wait. The EXPECTs fail the test without stopping it, and a failed call returns
  // an empty Result, so the caller's checks still run.
  Result Find(const std::string& target, V uses = {}, const std::string& in = "", int offset = 0,
              int limit = 0) {
    auto r = Set.Find(base::Context::Background(), S, target, uses, in, offset, limit,
                      std::chrono::seconds(0));
    EXPECT_TRUE(r.ok()) << r.error().message();
    EXPECT_TRUE(r.ok() && r->Index.State == "ready");
    return r.ok() ? *r : Result{};
  }
};

// The usages as "use target file:line".
V List(const Result& r) {
  V out;
  for (const auto& u : r.Usages)
    out.push_back(u.Use + " " + u.Target + " " + u.File + ":" + std::to_string(u.Line));
  return out;
}

// An all-blank target is refused after trimming. Among the uses, "read" is accepted, and the first
// unknown name is the one reported.
TEST(UsageQueryTest, RefusesAnEmptyTargetAndUnknownUses) {
  Fixture f;
  auto blank =
      f.Set.Find(base::Context::Background(), f.S, "  ", {}, "", 0, 0, std::chrono::seconds(0));
  ASSERT_FALSE(blank.ok());
  EXPECT_EQ(blank.error().message(), "give a target: a table, field, program, class or member");
  auto bad = f.Set.Find(base::Context::Background(), f.S, "x", {"read", "raed"}, "", 0, 0,
                        std::chrono::seconds(0));
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "unknown use \"raed\": expected one of read, write, create, delete, search, run, new, "
            "invoke, inherits, implements");
}

// Targets match whole trailing segments split at '.', '/' or ':', without regard to case, and a
// trailing .p, .w or .r is dropped on both sides. A field matches through its table, so "CUSTOMER"
// finds sports.Customer.Name but not sports.Salesrep.Name.
TEST(UsageQueryTest, MatchesWholeNameSegmentsWithoutRegardToCase) {
  Fixture f;
  f.Compiled(
      "src/a.p",
      {R("SEARCH", "sports.Customer", "CustNum", "src/a.p", 3),
       R("ACCESS", "Name", "sports.Customer", "src/a.p", 4),
       R("UPDATE", "Name", "sports.Customer", "src/a.p", 5),
       R("CREATE", "sports.Customer", "", "src/a.p", 6),
       R("ACCESS", "Name", "sports.Salesrep", "src/a.p", 7),
       R("RUN", "lib/calc.w", "", "src/a.p", 8), R("RUN", "calc.r", "", "src/a.p", 9),
       R("RUN", "other/calc", "", "src/a.p", 10), R("RUN", "calculator.p", "", "src/a.p", 11),
       R("INVOKE", "acme.Order:Save", "", "src/a.p", 12)});
  Result table = f.Find("CUSTOMER");
  EXPECT_EQ(List(table),
            (V{"search sports.Customer src/a.p:3", "read sports.Customer.Name src/a.p:4",
               "write sports.Customer.Name src/a.p:5", "create sports.Customer src/a.p:6"}));
  // Both names have 2 usages, so the tie goes by name, and "sports.Customer" sorts before
  // "sports.Customer.Name".
  ASSERT_EQ(table.Matched.size(), 2u);
  EXPECT_EQ(table.Matched[0].Name, "sports.Customer");
  EXPECT_EQ(table.Matched[0].Usages, 2);
  EXPECT_EQ(table.Matched[1].Name, "sports.Customer.Name");
  EXPECT_EQ(table.ByUse,
            (std::map<std::string, int>{{"create", 1}, {"read", 1}, {"search", 1}, {"write", 1}}));
  EXPECT_EQ(table.Target, "CUSTOMER");

  EXPECT_EQ(List(f.Find("customer.name", {"read"})), (V{"read sports.Customer.Name src/a.p:4"}));
  EXPECT_EQ(f.Find("Name").Total, 3);
  // "calc" after the cut matches lib/calc.w, calc.r and other/calc at a segment start, but not
  // calculator.p.
  EXPECT_EQ(List(f.Find("calc.p")),
            (V{"run lib/calc.w src/a.p:8", "run calc.r src/a.p:9", "run other/calc src/a.p:10"}));
  // The backslash becomes "/" before matching, so only lib/calc.w qualifies.
  EXPECT_EQ(f.Find("lib\\calc").Total, 1);
  EXPECT_EQ(f.Find("Save").Total, 1);
  EXPECT_EQ(f.Find("order:save").Total, 1);
}

// Three files include src/inc.i with the same reference, so they merge into one usage at
// src/inc.i:7 whose Files counts them. Its Via is src/a.p, the first includer by name, though
// src/c.p was recorded first.
TEST(UsageQueryTest, UsesOfAnIncludeFileAreMergedAcrossItsIncluders) {
  Fixture f;
  for (const char* file : {"src/c.p", "src/a.p", "src/b.p"}) {
    f.Compiled(file, {R("DELETE", "db.Order", "", "src/inc.i", 7)}, {"src/inc.i"});
  }
  f.Compiled("src/d.p", {R("DELETE", "db.Order", "", "src/inc2.i", 2)}, {"src/inc2.i"});
  Result r = f.Find("Order");
  ASSERT_EQ(r.Usages.size(), 2u);
  EXPECT_EQ(r.Usages[0].File, "src/inc.i");
  EXPECT_EQ(r.Usages[0].Via, "src/a.p");
  EXPECT_EQ(r.Usages[0].Files, 3);
  EXPECT_EQ(r.Usages[1].Via, "src/d.p");
  // A usage seen through a single includer reports Files as 0, so includedBy is left out of its
  // JSON, while Via stays set.
  EXPECT_EQ(r.Usages[1].Files, 0);
  EXPECT_EQ(base::json::Encode(r.Usages[1]).contains("includedBy"), false);
  EXPECT_EQ(r.Total, 2);
}

// With 1200 usages, a limit below 1 means 100 and one above 1000 means 1000, and the offset is
// clamped into 0..Total. NextOffset stays 0 once the page reaches the end: offset 1190 with limit
// 100 gives 10 usages and no next offset.
TEST(UsageQueryTest, PagesAreClampedAndEndWithoutANextOffset) {
  Fixture f;
  std::vector<XrefReference> refs;
  for (int i = 1; i <= 1200; ++i) refs.push_back(R("RUN", "x.p", "", "src/a.p", i));
  f.Compiled("src/a.p", refs);
  struct Case {
    int Offset, Limit;
    size_t Page;
    int Next;
  } cases[] = {{0, 0, 100, 100}, {0, 5000, 1000, 1000}, {1100, 100, 100, 0},
               {1500, 10, 0, 0}, {-5, 10, 10, 10},      {1190, 100, 10, 0}};
  for (const auto& c : cases) {
    Result r = f.Find("x", {}, "", c.Offset, c.Limit);
    EXPECT_EQ(r.Usages.size(), c.Page) << c.Offset << "/" << c.Limit;
    EXPECT_EQ(r.NextOffset, c.Next) << c.Offset << "/" << c.Limit;
    EXPECT_EQ(r.Total, 1200);
  }
}

// The reason for an empty answer goes before the standard note: no matching name at all, names
// whose usages the filters drop, or a member whose leading part is used.
TEST(UsageQueryTest, ExplainsAnEmptyAnswer) {
  Fixture f;
  Result empty = f.Find("Customer");
  EXPECT_TRUE(
      empty.Note.starts_with("\"Customer\" matches no name used in the 0 indexed files. From"))
      << empty.Note;
  EXPECT_TRUE(empty.DidYouMean.empty());

  f.Compiled("src/a.p", {R("INVOKE", "acme.Order:Save", "", "src/a.p", 1),
                         R("NEW", "acme.Order", "", "src/a.p", 2),
                         R("SEARCH", "db.Customer", "ix", "src/a.p", 3)});
  // db.Customer matches, but the in-file filter keeps none of its usages. So the note gives the
  // filter text, and no close names.
  Result filtered = f.Find("Customer", {}, "other.p");
  EXPECT_TRUE(filtered.Note.starts_with(
      "\"Customer\" matches names in the index, but none of their usages passes the filters "
      "('uses', 'inFile'): try without them. From"))
      << filtered.Note;
  EXPECT_TRUE(filtered.DidYouMean.empty());
  EXPECT_TRUE(f.Find("Customer", {"write"}).Note.starts_with("\"Customer\" matches names"));

  // A file that didn't compile is in the index but not one of its indexed files.
  f.Dir.Write("proj/src/bad.p", "x");
  // A record with a compiler message and no references stands for a file that failed to compile.
  ASSERT_FALSE(f.Set.Record(f.S, {{"src/bad.p", "** bad (1)", {f.S.Root + "/src/bad.p"}, {}}},
                            std::chrono::system_clock::now()));
  Result member = f.Find("acme.Order:Savee");
  EXPECT_EQ(member.Index.Files, 1);
  EXPECT_EQ(member.Index.NotCompiled, 1);
  // Cutting "acme.Order:Savee" at its last ':' gives "acme.Order", which the NEW uses, so the note
  // points to it; close names are still offered.
  EXPECT_TRUE(member.Note.starts_with(
      "\"acme.Order:Savee\" matches no name used in the 1 indexed files. \"acme.Order\" is used "
      "(search it alone for its usages), but not with the rest of the name. See 'didYouMean' for "
      "close names. From"))
      << member.Note;
  EXPECT_FALSE(member.DidYouMean.empty());
  EXPECT_EQ(member.Total, 0);
  // An empty page encodes as an empty JSON array, not null.
  EXPECT_EQ(base::json::Dump(base::json::Encode(member.Usages)), "[]");
}

}  // namespace
}  // namespace vexo::usages
