/*
 * Tests for impact::Check, run against a throwaway project and a session on a test install that
 * Fixture builds. Each test writes source files, calls Check with changed paths, and asserts on
 * the Result: the dependency chain given for each failure, which files are compiled, how RUN
 * statements are compared with the called procedure's parameters (including &IF branches and
 * include files), how deleted, unused and over-limit files are reported, what happens when a
 * compile crashes the session, and which inputs are refused. The install's compile log, read
 * through Install.Compiled(), shows what actually reached the compiler.
 */
#include "internal/impact/check.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>

#include "internal/worker/testkit.h"

namespace vexo::impact {
namespace {

using V = std::vector<std::string>;

// Reason text for a RUN whose argument list depends on an &IF that can't be decided. It must match
// Check's text exactly and is shared by two tests.
constexpr const char* kArgumentsUndecided =
    "its arguments depend on &IF branches whose conditions can't be evaluated without compiling "
    "(they test what only the compiler knows, or a name defined in such a branch), so either "
    "branch's arguments may be passed";

// Gives each test its own Project, Install and Session from SessionFixture; the helpers below
// depend on all three.
struct Fixture : worker::testkit::SessionFixture {
  Fixture() {
    ::setenv("VEXO_WORK_ROOT", Project.Dir.At("work").c_str(), 1);
    // SetFaults takes the whole fault map, which is why the crash test further down repeats
    // requestLog when it adds crashOnCompile.
    Install.SetFaults({{"requestLog", Install.log()}});
  }
  ~Fixture() { ::unsetenv("VEXO_WORK_ROOT"); }
  // Runs Check with a background context and no git input. A max_files of 0 means the default of
  // 500. On error it records a failed expectation and returns an empty Result, so the test's own
  // assertions then fail instead of crashing.
  Result Check(const V& files, int max_files = 0, usages::Indexes* set = nullptr) {
    auto r = impact::Check(base::Context::Background(), *Session, set, files, false, "", max_files);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Result{};
  }
};

TEST(CheckTest, NestedIncludesReachTheProcedureAndExplainItsFailure) {
  Fixture f;
  f.Project.File("src/a.i", "/* @standin error 196 Could not understand line 1. */\n");
  f.Project.File("src/b.i", "{a.i}\n");
  f.Project.File("src/p.p", "{b.i}\nMESSAGE 1.\n");
  // The index is asserted to return false from Record, meaning it recorded p.p as failing without
  // error.
  usages::Indexes set(f.Session->Workers, 1);
  // The usage index knew the procedure as failing long before the change.
  ASSERT_FALSE(set.Record(*f.Session, {{"src/p.p", "doesn't compile", {}, {}}},
                          std::chrono::system_clock::now()));
  // Moves a.i's modification time 5 seconds ahead, so the change is newer than the failure the
  // index recorded. That is how the failure comes to be reported with FailedBefore.
  std::filesystem::last_write_time(
      f.Project.Root + "/src/a.i",
      std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));

  Result r = f.Check({"src/a.i"}, 0, &set);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Changed, V{"src/a.i"});
  EXPECT_EQ(r.Summary.Dependents, 2);
  EXPECT_EQ(r.Summary.Compiled, 1);
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].File, "src/p.p");
  EXPECT_EQ(r.Failures[0].Because, "includes src/b.i, which includes src/a.i (changed)");
  EXPECT_TRUE(r.Failures[0].FailedBefore);
  EXPECT_TRUE(r.Unchecked.empty());
}

// The same class is named three times, twice relative and once absolute, and must collapse to one
// Changed entry. Base, Sub and both users are compiled, giving 4. Dependents is 3 because Base
// itself is not counted. caller.p only RUNs userOfBase.p, and a RUN target's change can't break
// its caller's compile, so caller.p is never compiled.
TEST(CheckTest, AChangedClassCompilesItsSubclassesUsersAndTheirUsersOnlyOnce) {
  Fixture f;
  f.Project.File("src/Base.cls", "CLASS Base:\nEND CLASS.\n");
  f.Project.File("src/Sub.cls", "CLASS Sub INHERITS Base:\nEND CLASS.\n");
  f.Project.File("src/userOfSub.p", "DEFINE VARIABLE o AS Sub NO-UNDO.\n");
  f.Project.File("src/userOfBase.p", "DEFINE VARIABLE o AS Base NO-UNDO.\n");
  f.Project.File("src/caller.p", "RUN userOfBase.p.\n");
  Result r = f.Check({"src/Base.cls", "src/Base.cls", f.Project.Root + "/src/Base.cls"});
  EXPECT_EQ(r.Changed, V{"src/Base.cls"});
  V compiled = f.Install.Compiled();
  std::sort(compiled.begin(), compiled.end());
  EXPECT_EQ(compiled, (V{"Base.cls", "Sub.cls", "userOfBase.p", "userOfSub.p"}));
  EXPECT_EQ(r.Summary.Compiled, 4);
  EXPECT_EQ(r.Summary.Dependents, 3);
  EXPECT_TRUE(r.Success) << base::json::Dump(base::json::Encode(r));
}

// calc.p takes INPUT, INPUT, OUTPUT. c1 passes 2 arguments. c2's first RUN puts OUTPUT where pcA
// is INPUT, and its RUN ... IN h isn't counted. c3's BUFFER and TABLE-HANDLE arguments match
// tables.p. In c4, {&args} leaves the first RUN unchecked, while RUN gone.p is checked and fails
// because the file is deleted. That makes 4 checked calls and 3 mismatches.
TEST(CheckTest, RunStatementsOfAChangedProcedureAreCheckedAgainstItsParameters) {
  Fixture f;
  f.Project.File("src/calc.p",
                 "DEFINE INPUT PARAMETER pcA AS CHARACTER NO-UNDO.\n"
                 "DEFINE INPUT PARAMETER piB AS INTEGER NO-UNDO.\n"
                 "DEFINE OUTPUT PARAMETER plC AS LOGICAL NO-UNDO.\n");
  f.Project.File("src/tables.p",
                 "DEFINE TEMP-TABLE tt NO-UNDO FIELD x AS INTEGER.\n"
                 "DEFINE PARAMETER BUFFER bOrder FOR tt.\n"
                 "DEFINE INPUT PARAMETER TABLE FOR tt.\n");
  f.Project.File("src/c1.p", "RUN calc.p (INPUT 'a', 2).\n");
  f.Project.File("src/c2.p", "\nRUN calc.p (OUTPUT x, 2, OUTPUT y).\nRUN calc.p IN h ('a').\n");
  f.Project.File("src/c3.p", "RUN tables.p (BUFFER tt, INPUT TABLE-HANDLE h).\n");
  f.Project.File("src/c4.p", "RUN calc.p ({&args}).\nRUN gone.p (1).\n");
  Result r = f.Check({"src/calc.p", "src/tables.p", "src/gone.p"});
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Deleted, V{"src/gone.p"});
  ASSERT_EQ(r.RunMismatches.size(), 3u) << base::json::Dump(base::json::Encode(r));
  EXPECT_EQ(r.RunMismatches[0].File, "src/c1.p");
  EXPECT_EQ(r.RunMismatches[0].Problems, V{"2 arguments, src/calc.p takes 3 parameters"});
  EXPECT_EQ(r.RunMismatches[0].Because, "runs src/calc.p (changed)");
  EXPECT_EQ(r.RunMismatches[1].File, "src/c2.p");
  EXPECT_EQ(r.RunMismatches[1].Line, 2);
  EXPECT_EQ(r.RunMismatches[1].Problems,
            V{"argument 1 (OUTPUT x) is OUTPUT, parameter pcA is INPUT"});
  EXPECT_EQ(r.RunMismatches[2].Problems, V{"src/gone.p no longer exists"});
  ASSERT_EQ(r.RunsNotChecked.size(), 1u);
  EXPECT_EQ(r.RunsNotChecked[0].Reason,
            "a preprocessor reference or include file in the RUN statement may add arguments");
  EXPECT_EQ(r.Summary.RunCallsChecked, 4);  // c1, c2 (not IN h), c3, gone.p
  EXPECT_EQ(r.Summary.RunMismatches, 3);
}

// The compiler passes the arguments of the &IF branch it takes: the one the procedure model
// takes, with the defines of the file and of its include files; a condition only the compiler
// can evaluate leaves the statement unchecked.
TEST(CheckTest, RunArgumentsInIfBranchesAreThoseOfTheBranchTaken) {
  Fixture f;
  f.Project.File("src/calc.p",
                 "DEFINE INPUT PARAMETER pcA AS CHARACTER NO-UNDO.\n"
                 "DEFINE INPUT PARAMETER piB AS INTEGER NO-UNDO.\n"
                 "DEFINE OUTPUT PARAMETER plC AS LOGICAL NO-UNDO.\n");
  f.Project.File("src/defs.i", "&GLOBAL-DEFINE WITH-LOG YES\n");
  // With WITH-LOG set to YES the call passes 3 arguments, which matches calc.p. Otherwise it
  // passes 4.
  const std::string branches =
      "RUN calc.p (INPUT 'a', 2,\n"
      "&IF \"{&WITH-LOG}\" = \"YES\" &THEN\n"
      "            OUTPUT lOk\n"
      "&ELSE\n"
      "            OUTPUT lOk, OUTPUT cLog\n"
      "&ENDIF\n"
      "           ).\n";
  // The define comes from the included defs.i, so the model must read include files' defines to
  // take the THEN branch.
  f.Project.File("src/taken.p", "{defs.i}\n" + branches);
  f.Project.File("src/other.p", branches);  // WITH-LOG undefined: the ELSE branch
  // PROVERSION is known only to the compiler, so the trailing argument may or may not be passed.
  f.Project.File("src/unknown.p",
                 "RUN calc.p (INPUT 'a', 2, OUTPUT lOk\n"
                 "&IF PROVERSION >= \"12\" &THEN , OUTPUT cLog &ENDIF ).\n");
  // The RUN sits inside a branch the model leaves out, so it is neither compared nor counted, even
  // though its own &IF is decidable.
  f.Project.File("src/leftout.p",
                 "&IF DEFINED(NEVER) &THEN\n"
                 "RUN calc.p (1 &IF 1 &THEN , 2 &ENDIF).\n"
                 "&ENDIF\n");
  Result r = f.Check({"src/calc.p"});
  ASSERT_EQ(r.RunMismatches.size(), 1u) << base::json::Dump(base::json::Encode(r));
  EXPECT_EQ(r.RunMismatches[0].File, "src/other.p");
  EXPECT_EQ(r.RunMismatches[0].Problems, V{"4 arguments, src/calc.p takes 3 parameters"});
  ASSERT_EQ(r.RunsNotChecked.size(), 1u);
  EXPECT_EQ(r.RunsNotChecked[0].File, "src/unknown.p");
  EXPECT_EQ(r.RunsNotChecked[0].Reason, kArgumentsUndecided);
  // unknown.p and leftout.p are excluded from the count: one is undecided, the other is left out.
  EXPECT_EQ(r.Summary.RunCallsChecked, 2);  // taken.p and other.p
}

// A RUN statement inside an &IF branch is compared when the model takes the branch, passed over
// when it leaves it out, and not checked when the branch can't be decided without compiling:
// its condition tests what only the compiler knows, or a name defined in such a branch.
TEST(CheckTest, RunStatementsInIfBranchesFollowTheBranchesTheModelTakes) {
  Fixture f;
  f.Project.File("src/calc.p",
                 "DEFINE INPUT PARAMETER pcA AS CHARACTER NO-UNDO.\n"
                 "DEFINE INPUT PARAMETER piB AS INTEGER NO-UNDO.\n"
                 "DEFINE OUTPUT PARAMETER plC AS LOGICAL NO-UNDO.\n");
  // Reason for a RUN that sits inside an undecidable branch, as opposed to kArgumentsUndecided,
  // which covers a RUN whose arguments vary.
  const std::string undecided_run =
      "it is in an &IF branch whose condition can't be evaluated without compiling (it tests what "
      "only the compiler knows, or a name defined in such a branch), so the compiler may leave "
      "it out";
  // Defines NEW-API only under a PROVERSION test, so any later DEFINED(NEW-API) or use of
  // {&NEW-API} becomes undecidable too.
  const std::string maybe_new =
      "&IF PROVERSION >= \"12\" &THEN\n&SCOPED-DEFINE NEW-API YES\n&ENDIF\n";
  struct Case {
    std::string Source;
    V Outcomes;  // per RUN statement kept: "passed", a problem, or "not checked: " + reason
  };
  // Case 2, with &IF TRUE and one argument, is the only real mismatch. Case 3 reports both of its
  // OPSYS branches as not checked. In the last case, the plain define after maybe_new settles
  // NEW-API to NO, so the RUN is left out and nothing is reported.
  const Case cases[] = {
      {"&IF FALSE &THEN RUN calc.p. &ENDIF\n", {}},
      {"&IF DEFINED(NEVER) = 0 &THEN\n  RUN calc.p ('a', 2, OUTPUT l).\n&ELSE\n  RUN calc.p.\n"
       "&ENDIF\n",
       {"passed"}},
      {"&IF TRUE &THEN\n  RUN calc.p (1).\n&ENDIF\n",
       {"1 argument, src/calc.p takes 3 parameters"}},
      {"&IF OPSYS = \"WIN32\" &THEN\n  RUN calc.p (\"x\").\n&ELSE\n  RUN calc.p (\"x\", 1).\n"
       "&ENDIF\n",
       {"not checked: " + undecided_run, "not checked: " + undecided_run}},
      {"&IF PROVERSION < \"10\" &THEN\n  RUN calc.p (1).\n&ENDIF\n",
       {"not checked: " + undecided_run}},
      // Passed before: the define counted as made, so the condition as true.
      {maybe_new + "RUN calc.p ('a', 2\n&IF DEFINED(NEW-API) &THEN , OUTPUT l &ENDIF ).\n",
       {"not checked: " + std::string(kArgumentsUndecided)}},
      {maybe_new + "&IF DEFINED(NEW-API) &THEN\n  RUN calc.p ('a', 2, OUTPUT l).\n&ENDIF\n",
       {"not checked: " + undecided_run}},
      {maybe_new + "&SCOPED-DEFINE NEW-API NO\n&IF {&NEW-API} &THEN RUN calc.p. &ENDIF\n", {}},
  };
  V callers;
  // Caller i is written to src/c<i>.p, which lets results be matched back to their case by file
  // name.
  for (size_t i = 0; i < std::size(cases); ++i) {
    callers.push_back("src/c" + std::to_string(i) + ".p");
    f.Project.File(callers.back(), cases[i].Source);
  }
  Result r = f.Check({"src/calc.p"});
  int checked = 0;
  // For each case, mismatches are gathered before not-checked entries, and the expected list is
  // built in the same two passes. Within a file, order matters. Every outcome that isn't "not
  // checked", "passed" included, adds to the expected checked count.
  for (size_t i = 0; i < std::size(cases); ++i) {
    V got;
    for (const auto& m : r.RunMismatches) {
      if (m.File == callers[i]) got.push_back(m.Problems.at(0));
    }
    for (const auto& n : r.RunsNotChecked) {
      if (n.File == callers[i]) got.push_back("not checked: " + n.Reason);
    }
    V want;
    for (const auto& o : cases[i].Outcomes) {
      if (o.starts_with("not checked: ")) continue;
      ++checked;
      if (o != "passed") want.push_back(o);
    }
    for (const auto& o : cases[i].Outcomes) {
      if (o.starts_with("not checked: ")) want.push_back(o);
    }
    EXPECT_EQ(got, want) << cases[i].Source;
  }
  EXPECT_EQ(r.Summary.RunCallsChecked, checked);
  EXPECT_FALSE(r.Success);

  // Without the real mismatch, the statements the model can't decide don't fail the check.
  std::filesystem::remove(f.Project.Root + "/src/c2.p");
  Result again = f.Check({"src/calc.p"});
  EXPECT_TRUE(again.RunMismatches.empty()) << base::json::Dump(base::json::Encode(again));
  EXPECT_TRUE(again.Success);
}

// A procedure whose parameters may come from an include file VE-XO can't read (encrypted, or
// not found) has its RUN statements listed as not checked, not compared with what was read.
TEST(CheckTest, RunsOfAProcedureWithUnreadableIncludesAreNotChecked) {
  // The content of enc.i is treated as an include file the model can't read. locked.p has no
  // parameters outside enc.i. lost.p includes a missing file ahead of its parameter, so its
  // parameter list can't be trusted either.
  Fixture f;
  f.Project.File("src/enc.i", std::string("\x8F\x13\x02\xD1 \x7F\x05q\x1E\x88 \"\x03"));
  f.Project.File("src/locked.p", "{enc.i}\nMESSAGE 1.\n");
  f.Project.File("src/lost.p", "{gone.i}\nDEFINE INPUT PARAMETER a AS CHARACTER NO-UNDO.\n");
  // The unreadable include comes after the parameter here, so after.p's one parameter is compared,
  // and its caller's 2 arguments mismatch.
  f.Project.File("src/after.p", "DEFINE INPUT PARAMETER a AS CHARACTER NO-UNDO.\n{enc.i}\n");
  f.Project.File("src/caller.p", "RUN locked.p (1).\nRUN lost.p ('a', 2).\nRUN after.p (1, 2).\n");
  Result r = f.Check({"src/locked.p", "src/lost.p", "src/after.p"});
  ASSERT_EQ(r.RunsNotChecked.size(), 2u) << base::json::Dump(base::json::Encode(r));
  for (const auto& n : r.RunsNotChecked) {
    EXPECT_EQ(n.Reason, "its parameters may come from include files VE-XO can't read") << n.Runs;
  }
  // The not-checked entries come in the order of the caller's RUN statements: locked.p, then
  // lost.p.
  EXPECT_EQ(r.RunsNotChecked[0].Runs, "src/locked.p");
  EXPECT_EQ(r.RunsNotChecked[1].Runs, "src/lost.p");
  // An include file after the parameters isn't read as holding some.
  ASSERT_EQ(r.RunMismatches.size(), 1u);
  EXPECT_EQ(r.RunMismatches[0].Problems, V{"2 arguments, src/after.p takes 1 parameter"});
}

// The parameters of a procedure of a trusted project are read from its include files wherever
// their links lead, as the compiler reads them, and its RUN statements checked against them.
TEST(CheckTest, ParametersFromAnIncludeFileElsewhereAreChecked) {
  // params.i under src is a symlink to a file outside the source tree. The parameter is read
  // through the link, so the 2-argument RUN mismatches instead of being left unchecked.
  Fixture f;
  f.Project.Dir.Write("elsewhere/params.i", "DEFINE INPUT PARAMETER a AS CHARACTER NO-UNDO.\n");
  f.Project.File("src/callee.p", "{params.i}\nMESSAGE 1.\n");
  std::filesystem::create_symlink(f.Project.Dir.At("elsewhere/params.i"),
                                  f.Project.Root + "/src/params.i");
  f.Project.File("src/caller.p", "RUN callee.p ('a', 2).\n");
  Result r = f.Check({"src/callee.p"});
  EXPECT_TRUE(r.RunsNotChecked.empty()) << base::json::Dump(base::json::Encode(r));
  ASSERT_EQ(r.RunMismatches.size(), 1u) << base::json::Dump(base::json::Encode(r));
  EXPECT_EQ(r.RunMismatches[0].Problems, V{"2 arguments, src/callee.p takes 1 parameter"});
}

// The compiler keeps one branch of an &IF it alone can decide: RUN statements of a procedure
// whose parameters stand in such branches can't be compared; those of decided branches can.
TEST(CheckTest, RunsOfAProcedureWithParametersInUndecidedBranchesAreNotChecked) {
  // Both parameter names sit in PROVERSION branches and are listed together in the reason.
  // decided.p's condition is true because NEVER is undefined, so it takes only pcNew, and 2
  // arguments mismatch.
  Fixture f;
  f.Project.File("src/callee.p",
                 "&IF PROVERSION >= \"12\" &THEN\n"
                 "DEFINE INPUT PARAMETER pcNew AS CHARACTER NO-UNDO.\n"
                 "&ELSE\n"
                 "DEFINE INPUT PARAMETER pcOld AS CHARACTER NO-UNDO.\n"
                 "&ENDIF\n");
  f.Project.File("src/decided.p",
                 "&IF DEFINED(NEVER) = 0 &THEN\n"
                 "DEFINE INPUT PARAMETER pcNew AS CHARACTER NO-UNDO.\n"
                 "&ELSE\n"
                 "DEFINE INPUT PARAMETER pcOld AS CHARACTER NO-UNDO.\n"
                 "&ENDIF\n");
  f.Project.File("src/caller.p", "RUN callee.p ('a').\nRUN decided.p ('a', 1).\n");
  Result r = f.Check({"src/callee.p", "src/decided.p"});
  ASSERT_EQ(r.RunsNotChecked.size(), 1u) << base::json::Dump(base::json::Encode(r));
  EXPECT_EQ(r.RunsNotChecked[0].Runs, "src/callee.p");
  EXPECT_EQ(r.RunsNotChecked[0].Reason,
            "parameters pcNew, pcOld depend on &IF branches whose conditions can't be evaluated "
            "without compiling (they test what only the compiler knows, or a name defined in such "
            "a branch), so the compiler may leave them out or define them otherwise");
  ASSERT_EQ(r.RunMismatches.size(), 1u);
  EXPECT_EQ(r.RunMismatches[0].Problems, V{"2 arguments, src/decided.p takes 1 parameter"});
}

// src/old.p doesn't exist, so it is taken as deleted but still listed in Changed. mentions.p names
// it only in a comment, which makes 1 mentioning file. notes.txt goes to Ignored and doesn't stop
// Success.
TEST(CheckTest, DeletedUnreferencedAndUnreachableFilesAreReportedApart) {
  Fixture f;
  f.Project.File("src/lonely.i", "MESSAGE 1.\n");
  f.Project.File("src/mentions.p", "/* old.p was replaced */\n");
  f.Project.File("notes.txt", "x");
  Result r = f.Check({"src/old.p", "notes.txt"});
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Ignored, V{"notes.txt"});
  EXPECT_EQ(r.Changed, V{"src/old.p"});
  ASSERT_EQ(r.Removed.size(), 1u);
  EXPECT_EQ(r.Removed[0].Verified,
            "no file references it by name (include, RUN, class use, inheritance), so removing it "
            "breaks no compile; 1 file still names it otherwise, in a comment, a string or a "
            "built include name (see 'mentions'): check that none uses it at run time");
  EXPECT_TRUE(
      r.Note.starts_with("1 file deleted and referenced by no file, so no compile can "
                         "break: see 'removed'. Compiled: "));

  // lonely.i exists, but nothing includes or mentions it. It goes to Unchecked and fails the
  // check, because nothing verified the change.
  Result u = f.Check({"src/lonely.i"});
  EXPECT_FALSE(u.Success);
  ASSERT_EQ(u.Unchecked.size(), 1u);
  EXPECT_EQ(u.Unchecked[0].Reason,
            "No file references it by name, and no other file mentions its name anywhere (code, "
            "strings, comments, preprocessor definitions): it looks unused.");
  EXPECT_TRUE(
      u.Note.starts_with("1 changed file reached nothing to compile, so the change isn't "
                         "verified there: see 'unchecked', each with the reason. Nothing "
                         "failed: "))
      << u.Note;
  // The encoded JSON keeps failures, runMismatches and dynamicReferences even when they are empty
  // or zero, because those fields aren't OmitEmpty. It drops removed when empty.
  std::string json = base::json::Dump(base::json::Encode(u));
  for (const char* key : {"\"failures\":[]", "\"runMismatches\":[]", "\"dynamicReferences\":0"}) {
    EXPECT_NE(json.find(key), std::string::npos) << key;
  }
  EXPECT_EQ(json.find("\"removed\""), std::string::npos);
}

// With max_files at 1, a.p, a changed file itself, takes the one slot. x.i's dependents b.p and
// c.p are farther away, so they are cut: NotCompiled is 2, Truncated is set, and x.i is unchecked.
TEST(CheckTest, MaxFilesCutsTheFarthestAndSaysWhatWasNotVerified) {
  Fixture f;
  f.Project.File("src/x.i", "MESSAGE 1.\n");
  f.Project.File("src/a.p", "MESSAGE 1.\n");
  f.Project.File("src/b.p", "{x.i}\n");
  f.Project.File("src/c.p", "{x.i}\n");
  Result r = f.Check({"src/a.p", "src/x.i"}, 1);
  EXPECT_EQ(r.Summary.Compiled, 1);
  EXPECT_EQ(r.NotCompiled, 2);
  EXPECT_TRUE(r.Truncated);
  ASSERT_EQ(r.Unchecked.size(), 1u);
  EXPECT_EQ(r.Unchecked[0].File, "src/x.i");
  EXPECT_EQ(r.Unchecked[0].Reason,
            "the procedures and classes it reaches weren't compiled: outside the source roots "
            "(see 'skipped'), or beyond maxFiles");

  // Both files are at the same distance. The slot goes to b.p, named first, rather than a.p, which
  // sorts first, so a.p is the one reported beyond maxFiles.
  Result first = f.Check({"src/b.p", "src/a.p"}, 1);
  ASSERT_EQ(first.Unchecked.size(), 1u);
  EXPECT_EQ(first.Unchecked[0].File, "src/a.p");
  EXPECT_EQ(first.Unchecked[0].Reason,
            "not compiled: beyond maxFiles (raise maxFiles, or check fewer files at once)");
}

// Four procedures include common.i, and the compile of killer.p crashes the session. All four are
// still counted as compiled. Only killer.p fails, with a single diagnostic explaining that the
// session stopped.
TEST(CheckTest, AFileThatKillsTheCompilerIsAFailureAndTheOthersAreChecked) {
  Fixture f;
  f.Project.File("src/common.i", "DEFINE VARIABLE cShared AS CHARACTER NO-UNDO.\n");
  for (const char* name : {"a.p", "b.p", "killer.p", "c.p"}) {
    f.Project.File(std::string("src/") + name, "{common.i}\nMESSAGE cShared.\n");
  }
  f.Install.SetFaults({{"requestLog", f.Install.log()}, {"crashOnCompile", "killer.p"}});
  Result r = f.Check({"src/common.i"});
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Summary.Compiled, 4);
  EXPECT_EQ(r.Summary.Failed, 1);
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].File, "src/killer.p");
  EXPECT_EQ(r.Failures[0].Because, "includes src/common.i (changed)");
  ASSERT_EQ(r.Failures[0].Diagnostics.size(), 1u);
  EXPECT_TRUE(r.Failures[0].Diagnostics[0].Message.starts_with(
      "the OpenEdge session stopped while compiling it: "))
      << r.Failures[0].Diagnostics[0].Message;
  EXPECT_TRUE(r.Unchecked.empty());
}

// Each refusal happens before anything compiles, which is why the compile log must stay empty at
// the end.
TEST(CheckTest, RefusesNothingToCheckAndPathsOutsideTheProject) {
  Fixture f;
  auto none = impact::Check(base::Context::Background(), *f.Session, nullptr, {}, false, "", 0);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "give the changed files ('files'), or ask for the git working tree ('changed') or the "
            "changes since a git ref ('since')");
  // Covers escaping with a leading .., escaping through a .. in the middle of the path, and an
  // absolute path outside the root. Each error echoes the path exactly as given.
  for (const std::string bad : {"../outside.p", "src/../../x.p", "/etc/passwd"}) {
    auto r = impact::Check(base::Context::Background(), *f.Session, nullptr, {bad}, false, "", 0);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_EQ(r.error().message(), bad + " is outside the project");
  }
  EXPECT_TRUE(f.Install.Compiled().empty());
}

}  // namespace
}  // namespace vexo::impact
