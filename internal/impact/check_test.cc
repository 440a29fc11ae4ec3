#include "internal/impact/check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "internal/worker/testkit.h"

namespace vexo::impact {
namespace {

using V = std::vector<std::string>;

struct Fixture : worker::testkit::SessionFixture {
  Fixture() {
    ::setenv("VEXO_WORK_ROOT", project.dir.At("work").c_str(), 1);
    install.SetFaults({{"requestLog", install.log()}});
  }
  ~Fixture() { ::unsetenv("VEXO_WORK_ROOT"); }
  Result Check(const V& files, int max_files = 0, usages::Indexes* set = nullptr) {
    auto r = impact::Check(base::Context::Background(), *session, set, files, false, "", max_files);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Result{};
  }
  // The files of every compile request, in order.
  V Compiled() const {
    V out;
    for (const auto& l : worker::testkit::ReadLog(install.log())) {
      if (l.value("kind", "") == "request" && l["request"].value("op", "") == "compile") {
        for (const auto& f : l["request"]["files"]) {
          std::string name = f.get<std::string>();
          out.push_back(name.substr(name.rfind('/') + 1));
        }
      }
    }
    return out;
  }
};

TEST(CheckTest, NestedIncludesReachTheProcedureAndExplainItsFailure) {
  Fixture f;
  f.project.File("src/a.i", "/* @standin error 196 Could not understand line 1. */\n");
  f.project.File("src/b.i", "{a.i}\n");
  f.project.File("src/p.p", "{b.i}\nMESSAGE 1.\n");
  usages::Indexes set(f.session->Workers, 1);
  // The usage index knew the procedure as failing long before the change.
  ASSERT_FALSE(set.Record(*f.session, {{"src/p.p", "doesn't compile", {}, {}}},
                          std::chrono::system_clock::now()));
  std::filesystem::last_write_time(f.project.root + "/src/a.i",
                                   std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));

  Result r = f.Check({"src/a.i"}, 0, &set);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.changed, V{"src/a.i"});
  EXPECT_EQ(r.summary.Dependents, 2);
  EXPECT_EQ(r.summary.Compiled, 1);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].file, "src/p.p");
  EXPECT_EQ(r.failures[0].because, "includes src/b.i, which includes src/a.i (changed)");
  EXPECT_TRUE(r.failures[0].failedBefore);
  EXPECT_TRUE(r.unchecked.empty());
}

TEST(CheckTest, AChangedClassCompilesItsSubclassesUsersAndTheirUsersOnlyOnce) {
  Fixture f;
  f.project.File("src/Base.cls", "CLASS Base:\nEND CLASS.\n");
  f.project.File("src/Sub.cls", "CLASS Sub INHERITS Base:\nEND CLASS.\n");
  f.project.File("src/userOfSub.p", "DEFINE VARIABLE o AS Sub NO-UNDO.\n");
  f.project.File("src/userOfBase.p", "DEFINE VARIABLE o AS Base NO-UNDO.\n");
  f.project.File("src/caller.p", "RUN userOfBase.p.\n");
  Result r = f.Check({"src/Base.cls", "src/Base.cls", f.project.root + "/src/Base.cls"});
  EXPECT_EQ(r.changed, V{"src/Base.cls"});
  V compiled = f.Compiled();
  std::sort(compiled.begin(), compiled.end());
  EXPECT_EQ(compiled, (V{"Base.cls", "Sub.cls", "userOfBase.p", "userOfSub.p"}));
  EXPECT_EQ(r.summary.Compiled, 4);
  EXPECT_EQ(r.summary.Dependents, 3);
  EXPECT_TRUE(r.success) << base::json::Dump(base::json::Encode(r));
}

TEST(CheckTest, RunStatementsOfAChangedProcedureAreCheckedAgainstItsParameters) {
  Fixture f;
  f.project.File("src/calc.p",
                 "DEFINE INPUT PARAMETER pcA AS CHARACTER NO-UNDO.\n"
                 "DEFINE INPUT PARAMETER piB AS INTEGER NO-UNDO.\n"
                 "DEFINE OUTPUT PARAMETER plC AS LOGICAL NO-UNDO.\n");
  f.project.File("src/tables.p",
                 "DEFINE TEMP-TABLE tt NO-UNDO FIELD x AS INTEGER.\n"
                 "DEFINE PARAMETER BUFFER bOrder FOR tt.\n"
                 "DEFINE INPUT PARAMETER TABLE FOR tt.\n");
  f.project.File("src/c1.p", "RUN calc.p (INPUT 'a', 2).\n");
  f.project.File("src/c2.p", "\nRUN calc.p (OUTPUT x, 2, OUTPUT y).\nRUN calc.p IN h ('a').\n");
  f.project.File("src/c3.p", "RUN tables.p (BUFFER tt, INPUT TABLE-HANDLE h).\n");
  f.project.File("src/c4.p", "RUN calc.p ({&args}).\nRUN gone.p (1).\n");
  Result r = f.Check({"src/calc.p", "src/tables.p", "src/gone.p"});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.deleted, V{"src/gone.p"});
  ASSERT_EQ(r.runMismatches.size(), 3u) << base::json::Dump(base::json::Encode(r));
  EXPECT_EQ(r.runMismatches[0].file, "src/c1.p");
  EXPECT_EQ(r.runMismatches[0].problems, V{"2 arguments, src/calc.p takes 3 parameters"});
  EXPECT_EQ(r.runMismatches[0].because, "runs src/calc.p (changed)");
  EXPECT_EQ(r.runMismatches[1].file, "src/c2.p");
  EXPECT_EQ(r.runMismatches[1].line, 2);
  EXPECT_EQ(r.runMismatches[1].problems,
            V{"argument 1 (OUTPUT x) is OUTPUT, parameter pcA is INPUT"});
  EXPECT_EQ(r.runMismatches[2].problems, V{"src/gone.p no longer exists"});
  ASSERT_EQ(r.runsNotChecked.size(), 1u);
  EXPECT_EQ(r.runsNotChecked[0].reason,
            "a preprocessor reference or include file in the RUN statement may add arguments");
  EXPECT_EQ(r.summary.RunCallsChecked, 4);  // c1, c2 (not IN h), c3, gone.p
  EXPECT_EQ(r.summary.RunMismatches, 3);
}

TEST(CheckTest, DeletedUnreferencedAndUnreachableFilesAreReportedApart) {
  Fixture f;
  f.project.File("src/lonely.i", "MESSAGE 1.\n");
  f.project.File("src/mentions.p", "/* old.p was replaced */\n");
  f.project.File("notes.txt", "x");
  Result r = f.Check({"src/old.p", "notes.txt"});
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.ignored, V{"notes.txt"});
  EXPECT_EQ(r.changed, V{"src/old.p"});
  ASSERT_EQ(r.removed.size(), 1u);
  EXPECT_EQ(r.removed[0].verified,
            "no file references it by name (include, RUN, class use, inheritance), so removing it "
            "breaks no compile; 1 file still names it otherwise, in a comment, a string or a "
            "built include name (see 'mentions'): check that none uses it at run time");
  EXPECT_TRUE(r.note.starts_with("1 file deleted and referenced by no file, so no compile can "
                                 "break: see 'removed'. Compiled: "));

  Result u = f.Check({"src/lonely.i"});
  EXPECT_FALSE(u.success);
  ASSERT_EQ(u.unchecked.size(), 1u);
  EXPECT_EQ(u.unchecked[0].reason,
            "No file references it by name, and no other file mentions its name anywhere (code, "
            "strings, comments, preprocessor definitions): it looks unused.");
  EXPECT_TRUE(u.note.starts_with("1 changed file reached nothing to compile, so the change isn't "
                                 "verified there: see 'unchecked', each with the reason. Nothing "
                                 "failed: "))
      << u.note;
  std::string json = base::json::Dump(base::json::Encode(u));
  for (const char* key : {"\"failures\":[]", "\"runMismatches\":[]", "\"dynamicReferences\":0"}) {
    EXPECT_NE(json.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(json.find("\"removed\""), std::string::npos);
}

TEST(CheckTest, MaxFilesCutsTheFarthestAndSaysWhatWasNotVerified) {
  Fixture f;
  f.project.File("src/x.i", "MESSAGE 1.\n");
  f.project.File("src/a.p", "MESSAGE 1.\n");
  f.project.File("src/b.p", "{x.i}\n");
  f.project.File("src/c.p", "{x.i}\n");
  Result r = f.Check({"src/a.p", "src/x.i"}, 1);
  EXPECT_EQ(r.summary.Compiled, 1);
  EXPECT_EQ(r.notCompiled, 2);
  EXPECT_TRUE(r.truncated);
  ASSERT_EQ(r.unchecked.size(), 1u);
  EXPECT_EQ(r.unchecked[0].file, "src/x.i");
  EXPECT_EQ(r.unchecked[0].reason,
            "the procedures and classes it reaches weren't compiled: outside the source roots "
            "(see 'skipped'), or beyond maxFiles");

  Result first = f.Check({"src/b.p", "src/a.p"}, 1);
  ASSERT_EQ(first.unchecked.size(), 1u);
  EXPECT_EQ(first.unchecked[0].file, "src/a.p");
  EXPECT_EQ(first.unchecked[0].reason,
            "not compiled: beyond maxFiles (raise maxFiles, or check fewer files at once)");
}

TEST(CheckTest, AFileThatKillsTheCompilerIsAFailureAndTheOthersAreChecked) {
  Fixture f;
  f.project.File("src/common.i", "DEFINE VARIABLE cShared AS CHARACTER NO-UNDO.\n");
  for (const char* name : {"a.p", "b.p", "killer.p", "c.p"}) {
    f.project.File(std::string("src/") + name, "{common.i}\nMESSAGE cShared.\n");
  }
  f.install.SetFaults({{"requestLog", f.install.log()}, {"crashOnCompile", "killer.p"}});
  Result r = f.Check({"src/common.i"});
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.summary.Compiled, 4);
  EXPECT_EQ(r.summary.Failed, 1);
  ASSERT_EQ(r.failures.size(), 1u);
  EXPECT_EQ(r.failures[0].file, "src/killer.p");
  EXPECT_EQ(r.failures[0].because, "includes src/common.i (changed)");
  ASSERT_EQ(r.failures[0].diagnostics.size(), 1u);
  EXPECT_TRUE(r.failures[0].diagnostics[0].message.starts_with(
      "the OpenEdge session stopped while compiling it: "))
      << r.failures[0].diagnostics[0].message;
  EXPECT_TRUE(r.unchecked.empty());
}

TEST(CheckTest, RefusesNothingToCheckAndPathsOutsideTheProject) {
  Fixture f;
  auto none = impact::Check(base::Context::Background(), *f.session, nullptr, {}, false, "", 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "give the changed files ('files'), or ask for the git working tree ('changed') or the "
            "changes since a git ref ('since')");
  for (const std::string bad : {"../outside.p", "src/../../x.p", "/etc/passwd"}) {
    auto r = impact::Check(base::Context::Background(), *f.session, nullptr, {bad}, false, "", 0);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), bad + " is outside the project");
  }
  EXPECT_TRUE(f.Compiled().empty());
}

TEST(CheckTest, CountsTakeThePluralForZeroAndMany) {
  EXPECT_EQ(Count(0, "file"), "0 files");
  EXPECT_EQ(Count(1, "file"), "1 file");
  EXPECT_EQ(Count(2, "changed file"), "2 changed files");
}

}  // namespace
}  // namespace vexo::impact
