/*
 * Tests CheckBatch, NotTried, AnalyzeBatch and CheckSyntax against a worker session whose install
 * can be given faults. BatchFixture writes a small project: a good file with an include, a file
 * with a compile error, a file whose cross-reference output is cut short, and a file outside the
 * source roots. It also turns on the request log. Sent reads that log back into the file lists of
 * the compile requests, so tests can check how files were grouped and how many requests went out.
 */
#include "internal/worker/batch.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "internal/base/format.h"
#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using V = std::vector<std::string>;

struct BatchFixture : testkit::SessionFixture {
  BatchFixture() {
    // Tests that set other faults list requestLog again beside them, so Sent keeps working.
    Install.SetFaults({{"requestLog", Install.log()}});
    Project.File("src/good.p", "{inc/defs.i}\nFIND FIRST Customer NO-LOCK NO-ERROR.\n");
    Project.File("src/inc/defs.i",
                 "DEFINE TEMP-TABLE Customer NO-UNDO FIELD CustNum AS INTEGER.\n");
    Project.File("src/bad.p",
                 "MESSAGE \"x\".\n/* @standin error 196 Could not understand line 2. */\n");
    Project.File("src/garbled.p", "MESSAGE \"g\".\n");
    // garbled.p compiles, but its cross-reference output is cut off, so reading it fails.
    Project.File("src/garbled.p.standin-xref", "<Cross-reference><Source>");
    // other/out.p lies outside the source roots and is refused before any request.
    Project.File("other/out.p", "MESSAGE \"o\".\n");
  }
  // The files of the compile requests the worker received.
  std::vector<std::vector<std::string>> Sent() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& l : testkit::ReadLog(Install.log())) {
      // Only log lines of kind request whose op is compile are counted.
      if (l.value("kind", "") == "request" && l["request"].value("op", "") == "compile") {
        out.push_back(l["request"]["files"].get<std::vector<std::string>>());
      }
    }
    return out;
  }
};

TEST(BatchTest, RefusedFilesStayPerFileAndTheOthersCompileInOneRequest) {
  BatchFixture f;
  std::vector<std::string> files = {"src/good.p", "other/out.p", "src/bad.p", "src/garbled.p"};
  auto r = CheckBatch(base::Context::Background(), *f.Session, files, {"xref"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Files.size(), 4u);
  // Records keep the caller's order and names, refused files included.
  for (size_t i = 0; i < files.size(); ++i) EXPECT_EQ(r->Files[i].Xref.File, files[i]);

  const CheckedFile& good = r->Files[0];
  EXPECT_TRUE(good.Result.Success);
  EXPECT_EQ(good.Xref.Error, "");
  // Sources hold absolute paths of the file and its include, while references use project-relative
  // names.
  EXPECT_EQ(good.Xref.Sources, (std::vector<std::string>{f.Project.Root + "/src/good.p",
                                                         f.Project.Root + "/src/inc/defs.i"}));
  bool search = false;
  for (const auto& ref : good.Xref.References) {
    search = search || (ref.Type == "SEARCH" && ref.File == "src/good.p" && ref.Line == 2);
  }
  EXPECT_TRUE(search);

  const CheckedFile& out = r->Files[1];
  EXPECT_EQ(out.Xref.Error, "other/out.p is outside the project's source roots");
  EXPECT_EQ(base::json::Dump(base::json::Encode(out.Result)),
            R"({"file":"other/out.p","success":false,"errors":1,"warnings":0,"diagnostics":[)"
            R"({"severity":"error","file":"other/out.p","line":0,"column":0,)"
            R"("message":"other/out.p is outside the project's source roots"}]})");
  EXPECT_FALSE(r->Compiled[1]);

  EXPECT_EQ(r->Files[2].Xref.Error, "src/bad.p:2: Could not understand line 2. (196)");
  EXPECT_TRUE(r->Files[2].Xref.References.empty());
  // garbled.p still counts as a successful compile; only its cross-reference failed.
  EXPECT_EQ(r->Files[3].Xref.Error.rfind("reading its XREF-XML output: ", 0), 0u)
      << r->Files[3].Xref.Error;
  EXPECT_TRUE(r->Files[3].Result.Success);

  auto sent = f.Sent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 3u);  // the refused file was not sent
}

TEST(BatchTest, ABatchOfRefusedFilesSendsNothing) {
  BatchFixture f;
  // /elsewhere/x.p, an absolute path outside the project, is refused the same way.
  auto r = CheckBatch(base::Context::Background(), *f.Session, {"other/out.p", "/elsewhere/x.p"},
                      {"xref"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Files.size(), 2u);
  EXPECT_EQ(r->Files[1].Xref.Error, "/elsewhere/x.p is outside the project's source roots");
  // With every file refused, no compile request is logged.
  EXPECT_TRUE(f.Sent().empty());
}

TEST(BatchTest, TheRequestsOwnErrorFailsTheBatch) {
  BatchFixture f;
  // exitAtStart makes the session fail to start, an error of the request itself.
  f.Install.SetFaults({{"exitAtStart", true}});
  auto r = CheckBatch(base::Context::Background(), *f.Session, {"src/good.p"}, {"xref"});
  EXPECT_FALSE(r.ok());
}

TEST(BatchTest, TheFileThatKillsTheProcessIsFoundAndTheOthersCompile) {
  BatchFixture f;
  std::vector<std::string> files = {"src/good.p"};
  for (int i = 0; i < 7; ++i) {
    files.push_back(base::Format("src/k%d.p", i));
    f.Project.File(files.back(), "MESSAGE 1.\n");
  }
  // crashOnCompile makes the process die on k4.p, while the other seven files must still compile.
  f.Install.SetFaults({{"requestLog", f.Install.log()}, {"crashOnCompile", "k4.p"}});
  auto r = CheckBatch(base::Context::Background(), *f.Session, files, {"xref"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Files.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const CheckedFile& c = r->Files[i];
    if (files[i] != "src/k4.p") {
      EXPECT_TRUE(c.Result.Success) << files[i];
      EXPECT_EQ(c.Xref.Error, "") << files[i];
      EXPECT_FALSE(c.Xref.References.empty()) << files[i];
      continue;
    }
    // Not compiled, like a compile error, with the reason the session gave.
    EXPECT_TRUE(c.Xref.Error.starts_with(
        "the OpenEdge session stopped while compiling it: OpenEdge worker stopped"))
        << c.Xref.Error;
    EXPECT_NE(c.Xref.Error.find("SYSTEM ERROR: Memory violation. (49)"), std::string::npos)
        << c.Xref.Error;
    // The session's output is folded onto one line.
    EXPECT_EQ(c.Xref.Error.find('\n'), std::string::npos);
    EXPECT_FALSE(c.Result.Success);
    EXPECT_EQ(c.Result.File, "src/k4.p");
    EXPECT_EQ(c.Result.Errors, 1);
    ASSERT_EQ(c.Result.Diagnostics.size(), 1u);
    EXPECT_EQ(c.Result.Diagnostics[0].Message, c.Xref.Error);
    EXPECT_FALSE(r->Compiled[i]);
  }
  // The batch was halved down to the one file: a handful of requests, not one per file.
  std::vector<std::vector<std::string>> sent = f.Sent();
  ASSERT_FALSE(sent.empty());
  // The first request carried the whole batch of eight files.
  EXPECT_EQ(sent.front().size(), files.size());
  bool alone = false;
  for (const auto& request : sent) {
    alone = alone || (request.size() == 1 && request[0].ends_with("/src/k4.p"));
  }
  EXPECT_TRUE(alone);
  // Ten requests at most: halving isolates one file of eight in a few steps.
  EXPECT_LE(sent.size(), 10u);
}

// Files that kill the session now and then are each answered: the killers fail with the
// session's output, the others compile, and past the first few the rest go one per request.
TEST(BatchTest, ABatchWithManyKillersStillAnswersForEveryFile) {
  BatchFixture f;
  std::vector<std::string> files = {"src/good.p"};
  for (int i = 0; i < 7; ++i) {
    files.push_back(base::Format("src/k%d.p", i));
    f.Project.File(files.back(), "MESSAGE 1.\n");
  }
  const V killers = {"k0.p", "k1.p", "k3.p", "k4.p", "k6.p"};  // never three in a row
  f.Install.SetFaults({{"requestLog", f.Install.log()}, {"crashOnCompile", killers}});
  auto r = CheckBatch(base::Context::Background(), *f.Session, files, {"xref"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Files.size(), files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    const CheckedFile& checked = r->Files[i];
    bool killer = std::any_of(killers.begin(), killers.end(),
                              [&](const std::string& k) { return files[i] == "src/" + k; });
    EXPECT_EQ(checked.Result.Success, !killer) << files[i];
    EXPECT_EQ(checked.Result.File, files[i]);
    if (!killer) continue;
    EXPECT_TRUE(checked.Xref.Error.starts_with("the OpenEdge session stopped while compiling it"))
        << checked.Xref.Error;
    EXPECT_NE(checked.Xref.Error.find("SYSTEM ERROR: Memory violation. (49)"), std::string::npos)
        << checked.Xref.Error;
    ASSERT_EQ(checked.Result.Diagnostics.size(), 1u);
    EXPECT_EQ(checked.Result.Diagnostics[0].Message, checked.Xref.Error);
  }
  // Each file is sent at most a few times (a request that a reused session dies on is sent
  // once more on a fresh one): never three requests per file.
  std::vector<std::vector<std::string>> sent = f.Sent();
  // Fewer than 24 requests for the eight files.
  EXPECT_LT(sent.size(), 3 * files.size());
  // The last request carries a single file, as files past the first few go one per request.
  EXPECT_EQ(sent.back().size(), 1u);
}

// A session that dies on every compile is given up after a few files, each alone on a fresh
// session, instead of starting a session for every file of the batch; the files done keep their
// answers, and the files not tried fail with the reason.
TEST(BatchTest, ASessionThatDiesOnEveryFileIsGivenUpAndTheFilesDoneKept) {
  BatchFixture f;
  std::vector<std::string> files = {"src/good.p", "src/bad.p"};
  for (int i = 0; i < 60; ++i) {
    files.push_back(base::Format("src/k%02d.p", i));
    // Every k file is made to crash its session.
    f.Project.File(files.back(), "MESSAGE 1.\n/* @standin crash */\n");
  }
  auto r = CheckBatch(base::Context::Background(), *f.Session, files, {"xref"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Broken names the three files that each crashed alone, after which compiling stops.
  EXPECT_TRUE(r->Broken.starts_with(
      "the OpenEdge session stopped while compiling each of src/k00.p, "
      "src/k01.p, src/k02.p, one file at a time, so VE-XO stopped compiling: "))
      << r->Broken;
  EXPECT_NE(r->Broken.find("SYSTEM ERROR: Memory violation. (49)"), std::string::npos) << r->Broken;
  EXPECT_EQ(r->Broken.find('\n'), std::string::npos) << r->Broken;
  ASSERT_EQ(r->Files.size(), files.size());
  EXPECT_TRUE(r->Files[0].Result.Success);
  EXPECT_FALSE(r->Files[0].Xref.References.empty());
  EXPECT_EQ(r->Files[1].Xref.Error, "src/bad.p:2: Could not understand line 2. (196)");
  for (size_t i = 2; i < files.size(); ++i) {
    const CheckedFile& c = r->Files[i];
    EXPECT_EQ(c.Result.File, files[i]);
    EXPECT_FALSE(c.Result.Success) << files[i];
    ASSERT_EQ(c.Result.Diagnostics.size(), 1u) << files[i];
    EXPECT_EQ(c.Result.Diagnostics[0].Message, c.Xref.Error) << files[i];
    // Indexes 2 to 4 (k00 to k02) failed with their own crash. From index 5 on the files were not
    // tried and carry Broken, which LeftUntried recognizes.
    if (i < 5) {
      EXPECT_TRUE(c.Xref.Error.starts_with("the OpenEdge session stopped while compiling it: "))
          << c.Xref.Error;
    } else {
      EXPECT_EQ(c.Xref.Error, r->Broken) << files[i];
      EXPECT_TRUE(LeftUntried(c.Xref, r->Broken)) << files[i];
    }
  }
  const size_t requests = f.Sent().size();
  // A small bound on requests shows no session was started for each of the 62 files.
  EXPECT_LE(requests, 15u);

  // The syntax check keeps its answers the same way.
  auto checked = CheckSyntax(base::Context::Background(), *f.Session, files);
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  ASSERT_EQ(checked->Results.size(), files.size());
  EXPECT_FALSE(checked->Success);
  EXPECT_TRUE(checked->Results[0].Success);
  EXPECT_EQ(checked->Results[1].Errors, 1);
  EXPECT_EQ(checked->Results.back().Diagnostics[0].Message, r->Broken);

  // A later batch of the same work sends nothing, and its files fail with the same reason.
  const size_t before = f.Sent().size();
  // good.p fails with Broken without being sent, while out.p keeps its outside-roots refusal.
  CheckBatchResult later = NotTried(*f.Session, {"src/good.p", "other/out.p"}, r->Broken);
  ASSERT_EQ(later.Files.size(), 2u);
  EXPECT_EQ(later.Files[0].Xref.Error, r->Broken);
  EXPECT_EQ(later.Files[0].Result.File, "src/good.p");
  EXPECT_EQ(later.Files[1].Xref.Error, "other/out.p is outside the project's source roots");
  EXPECT_EQ(f.Sent().size(), before);
}

TEST(BatchTest, AnalyzedFilesCarryBlocksAndLinesOfTheirIncludes) {
  BatchFixture f;
  f.Project.File(
      "src/upd.p",
      "{inc/defs.i}\nDO TRANSACTION:\n  CREATE Customer.\n  Customer.CustNum = 1.\nEND.\n");
  auto r = AnalyzeBatch(base::Context::Background(), *f.Session, {"src/upd.p", "src/bad.p"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_EQ(r->Files.size(), 2u);
  const AnalyzedFile& upd = r->Files[0];
  ASSERT_TRUE(upd.Checked.Result.Success);
  ASSERT_GE(upd.Lines.size(), 5u);
  EXPECT_EQ(upd.Lines[0].File, "src/upd.p");
  EXPECT_EQ(upd.Lines[0].Line, 1);
  EXPECT_EQ(upd.Lines[1].File, "src/inc/defs.i");
  EXPECT_EQ(upd.Lines[1].Text, "DEFINE TEMP-TABLE Customer NO-UNDO FIELD CustNum AS INTEGER.");
  bool transaction = false;
  for (const auto& b : upd.Blocks) {
    // Every block belongs to upd.p itself, none to the include.
    EXPECT_EQ(b.File, "src/upd.p");
    transaction = transaction || (b.Type == "Do" && b.Line == 2 && b.Transaction);
  }
  EXPECT_TRUE(transaction);
  // bad.p fails to compile, so it gets no blocks or lines.
  EXPECT_TRUE(r->Files[1].Blocks.empty());
  EXPECT_TRUE(r->Files[1].Lines.empty());
}

}  // namespace
}  // namespace vexo::worker
