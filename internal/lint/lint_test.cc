/*
 * Exercises Lint end to end through LintFixture, which configures a session with the sports
 * database, writes its schema into the project and runs Lint over a Request. Each test writes
 * source files into the project, lints them, then checks the Result's findings, failures, skipped
 * files, summary counts and note. Install records every file handed to the compiler, so repeated
 * runs show what the lint cache spared. Some tests drive git to pick changed files, make sessions
 * die on marked files, or call Note directly on hand-built results.
 */
#include "internal/lint/lint.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "internal/platform/process.h"
#include "internal/worker/testkit.h"

namespace vexo::lint {
namespace {

using V = std::vector<std::string>;

// Written to db/sports/schema.df: Customer has a unique primary index on CustNum and a non-unique
// one on Name, and Balance has no index. The rule cases rely on this: a WHERE on Balance reads the
// whole index, and a FIND on Name fires find-ambiguous where one on CustNum doesn't.
constexpr const char* kLintSchema =
    "ADD TABLE \"Customer\"\n\n"
    "ADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
    "ADD FIELD \"Name\" OF \"Customer\" AS character\n\n"
    "ADD FIELD \"Balance\" OF \"Customer\" AS decimal\n\n"
    "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  PRIMARY\n  INDEX-FIELD \"CustNum\" "
    "ASCENDING\n\n"
    "ADD INDEX \"Name\" ON \"Customer\"\n  INDEX-FIELD \"Name\" ASCENDING\n\n";

// A project on a stand-in installation with the database sports, its lint cache in a work
// root of its own.
struct LintFixture : worker::testkit::SessionFixture {
  // `schema_file` false leaves vexo without the database's schema (none cached, no schemaFile);
  // `more` configures further databases.
  explicit LintFixture(bool schema_file = true, const std::string& more = "")
      : SessionFixture(
            std::string(
                "    databases:\n      - name: sports\n        connect: -db db/sports -1\n") +
            (schema_file ? "        schemaFile: db/sports/schema.df\n" : "") + more) {
    Install.SetFaults({{"requestLog", Install.log()}});
    // The schema file is written even when schema_file is false; it is then only left out of the
    // configuration.
    Project.File("db/sports/schema.df", kLintSchema);
  }
  // Gives back the error itself, so tests of refused requests call this rather than Lint1.
  base::Result<Result> Run(Request req) {
    return Lint(base::Context::Background(), *Session, nullptr, req);
  }
  // Lints files or folders at an optional minimum severity; a failed run is recorded as a test
  // failure and yields an empty Result, so later expectations fail instead of dereferencing an
  // error.
  Result Lint1(const V& files, const std::string& min = "") {
    Request req;
    req.Files = files;
    req.MinSeverity = min;
    auto r = Run(req);
    EXPECT_TRUE(r.ok()) << r.error().message();
    return r.ok() ? *r : Result{};
  }
  worker::testkit::WorkRoot Work;
};

// Rule names in the order the Result holds its findings, duplicates kept, so tests can compare
// whole lists such as three lock-missing for three files.
V Rules(const Result& r) {
  V out;
  for (const auto& f : r.Findings) out.push_back(f.Rule);
  return out;
}

bool HasRule(const Result& r, const std::string& rule) {
  V rules = Rules(r);
  return std::find(rules.begin(), rules.end(), rule) != rules.end();
}

// Each rule has a snippet that fires it and a near miss differing by one lock word, index field,
// check or statement that must not.
TEST(LintTest, EachRuleFiresAndItsNearMissDoesNot) {
  struct Case {
    std::string Rule;
    std::string Src;
    bool Fires;
  };
  const Case cases[] = {
      {"lock-missing", "FIND FIRST Customer WHERE Customer.CustNum = 1.\n", true},
      {"lock-missing", "FIND FIRST Customer WHERE Customer.CustNum = 1 NO-LOCK.\n", false},
      {"whole-index", "FOR EACH Customer NO-LOCK WHERE Customer.Balance > 0:\nEND.\n", true},
      {"whole-index", "FOR EACH Customer NO-LOCK WHERE Customer.CustNum = 3:\nEND.\n", false},
      {"find-ambiguous", "FIND Customer NO-LOCK WHERE Customer.Name = 'x'.\n", true},
      {"find-ambiguous", "FIND Customer NO-LOCK WHERE Customer.CustNum = 1.\n", false},
      {"update-no-lock",
       "DO TRANSACTION:\n  FIND FIRST Customer NO-LOCK WHERE Customer.CustNum = 1.\n"
       "  Customer.Name = 'x'.\nEND.\n",
       true},
      {"update-no-lock",
       "DO TRANSACTION:\n  FIND FIRST Customer NO-LOCK WHERE Customer.CustNum = 1.\n"
       "  FIND CURRENT Customer EXCLUSIVE-LOCK.\n  Customer.Name = 'x'.\nEND.\n",
       false},
      {"transaction-scope",
       "PROCEDURE save:\n  FIND FIRST Customer EXCLUSIVE-LOCK WHERE Customer.CustNum = 1.\n"
       "  Customer.Name = 'x'.\nEND PROCEDURE.\n",
       true},
      {"transaction-scope",
       "PROCEDURE save:\n  DEFINE BUFFER b FOR Customer.\n  DO FOR b TRANSACTION:\n"
       "    FIND FIRST b EXCLUSIVE-LOCK WHERE b.CustNum = 1.\n    b.Name = 'x'.\n  END.\n"
       "END PROCEDURE.\n",
       false},
      // A block header may end with a period.
      {"transaction-scope",
       "PROCEDURE save:\n  DEFINE BUFFER b FOR Customer.\n  DO FOR b TRANSACTION.\n"
       "    FIND FIRST b EXCLUSIVE-LOCK WHERE b.CustNum = 1.\n    b.Name = 'x'.\n  END.\n"
       "END PROCEDURE.\n",
       false},
      {"buffer-scope",
       "DO TRANSACTION:\n  FIND FIRST Customer EXCLUSIVE-LOCK WHERE Customer.CustNum = 1.\n"
       "  Customer.Name = 'x'.\nEND.\n",
       true},
      {"buffer-scope",
       "DO TRANSACTION.\n  FIND FIRST Customer EXCLUSIVE-LOCK WHERE Customer.CustNum = 1.\n"
       "  Customer.Name = 'x'.\nEND.\n",
       true},
      {"buffer-scope",
       "DO TRANSACTION:\n  FIND FIRST Customer EXCLUSIVE-LOCK WHERE Customer.CustNum = 1.\n"
       "  Customer.Name = 'x'.\nEND.\nRELEASE Customer.\n",
       false},
      {"find-unchecked",
       "FIND FIRST Customer NO-LOCK WHERE Customer.CustNum = 1 NO-ERROR.\nDISPLAY Customer.Name.\n",
       true},
      {"find-unchecked",
       "FIND FIRST Customer NO-LOCK WHERE Customer.CustNum = 1 NO-ERROR.\n"
       "IF AVAILABLE Customer THEN DISPLAY Customer.Name.\n",
       false},
      {"empty-catch",
       "DO ON ERROR UNDO, LEAVE:\n  MESSAGE 1.\n  CATCH e AS Progress.Lang.Error:\n  END "
       "CATCH.\nEND.\n",
       true},
      {"empty-catch",
       "DO ON ERROR UNDO, LEAVE:\n  MESSAGE 1.\n  CATCH e AS Progress.Lang.Error:\n    UNDO, THROW "
       "e.\n"
       "  END CATCH.\nEND.\n",
       false},
  };
  // Every rule of the table has its case here.
  for (const RuleInfo& rule : RuleTable()) {
    // A rule added to RuleTable without a firing case here makes this test fail.
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                            [&](const Case& c) { return c.Fires && c.Rule == rule.Name; }))
        << rule.Name << " has no case that fires";
  }
  // One fixture serves every case; each snippet gets its own name (src/case1.p, src/case2.p, ...)
  // so files and cache entries don't collide.
  LintFixture f;
  int n = 0;
  for (const Case& c : cases) {
    std::string name = "src/case" + std::to_string(++n) + ".p";
    f.Project.File(name, c.Src);
    Result r = f.Lint1({name});
    // A snippet that failed to compile would have no findings and pass its near-miss check
    // falsely, so compile failures are checked first.
    EXPECT_EQ(r.Summary.Failed, 0)
        << name << ": " << base::json::Dump(base::json::Encode(r.Failures));
    EXPECT_EQ(HasRule(r, c.Rule), c.Fires)
        << c.Rule << " in\n"
        << c.Src << base::json::Dump(base::json::Encode(r.Findings));
  }
}

TEST(LintTest, SuppressionsIncludesFailuresAndTheNote) {
  LintFixture f;
  // shared.i holds one lock-missing read and is included by both a.p and b.p.
  f.Project.File("src/shared.i", "FIND FIRST Customer WHERE Customer.CustNum = 2.\n");
  // In a.p the find-unchecked mark matches nothing and is reported as stale; the lock-missing mark
  // covers the FIND on the next line, which gives Suppressed 1.
  f.Project.File("src/a.p",
                 "/* vexo-lint-ignore find-unchecked: nothing here */\n"
                 "{shared.i}\n"
                 "/* vexo-lint-ignore lock-missing: a report */\n"
                 "FIND FIRST Customer WHERE Customer.CustNum = 1.\n");
  f.Project.File("src/b.p", "{shared.i}\n");
  // bad.p is made to fail its compile with a diagnostic, so it is the one failure.
  f.Project.File("src/bad.p", "/* @standin error 196 Could not understand line 1. */\n");
  Result r = f.Lint1({"src"});
  EXPECT_FALSE(r.Success);
  // Four files are found; the three programs are compiled and shared.i is reached through its
  // includers.
  EXPECT_EQ(r.Summary.Files, 4);
  EXPECT_EQ(r.Summary.Compiled, 3);
  EXPECT_EQ(r.Summary.Failed, 1);
  ASSERT_EQ(r.Failures.size(), 1u);
  EXPECT_EQ(r.Failures[0].File, "src/bad.p");
  EXPECT_FALSE(r.Failures[0].Diagnostics.empty());
  // The include's finding, reached through two programs, is reported once.
  V got;
  for (const auto& x : r.Findings)
    got.push_back(x.File + ":" + std::to_string(x.Line) + " " + x.Rule);
  EXPECT_EQ(got, V{"src/shared.i:1 lock-missing"});
  EXPECT_EQ(r.Summary.Suppressed, 1);
  ASSERT_EQ(r.StaleSuppressions.size(), 1u);
  EXPECT_EQ(r.StaleSuppressions[0].Rule, "find-unchecked");
  EXPECT_EQ(r.StaleSuppressions[0].Reason, "no find-unchecked finding here any more: remove it");
  // Two reads are counted: the include's, once despite two includers, and a.p's own even though
  // its finding is suppressed.
  EXPECT_EQ(r.Note,
            "2 database reads checked. 1 file doesn't compile, so wasn't linted (see failures).");

  // Below the minimum severity nothing is kept, and success only waits on the failure.
  r = f.Lint1({"src/a.p"}, "error");
  EXPECT_TRUE(r.Findings.empty());
  EXPECT_EQ(r.Total, 0);
  EXPECT_TRUE(r.Summary.BySeverity.empty());
  EXPECT_TRUE(r.Success);
}

TEST(LintTest, TargetsAndTheirErrors) {
  LintFixture f;
  f.Project.File("src/only.i", "MESSAGE 1.\n");
  f.Project.File("src/inc/used.i", "MESSAGE 2.\n");
  f.Project.File("src/p.p", "{inc/used.i}\n");
  f.Project.File("src/node_modules/x.p", "MESSAGE 3.\n");
  f.Project.File("outside/o.p", "MESSAGE 4.\n");
  Request req;
  // An empty request names no target and is refused with a message listing the three ways to pick
  // files.
  auto none = f.Run(req);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "give the files or folders to lint ('files'), or ask for the git working tree "
            "('changed') or the changes since a git ref ('since')");
  req.Files = {"src/missing.p"};
  EXPECT_EQ(f.Run(req).error().message(), "src/missing.p: no such file or folder");
  // A relative path climbing out of the project root is refused.
  req.Files = {"../elsewhere"};
  EXPECT_FALSE(f.Run(req).ok());
  // A link in the project to a file beside it is outside it too.
  std::string beside = f.Project.Dir.Write("beside.p", "MESSAGE 5.\n");
  std::filesystem::create_symlink(beside, f.Project.Root + "/src/beside.p");
  req.Files = {"src/beside.p"};
  auto linked = f.Run(req);
  ASSERT_FALSE(linked.ok());
  EXPECT_EQ(linked.error().message(), "src/beside.p is outside the project");
  // Duplicates are merged, so four files remain: an include nothing includes, an include p.p uses,
  // a file outside the source roots, and p.p, the only one compiled.
  req.Files = {"src/only.i", "src/inc/used.i", "outside/o.p", "src/p.p", "src/p.p"};
  auto r = f.Run(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  V skipped;
  for (const auto& s : r->Skipped) skipped.push_back(s.File + ": " + s.Reason);
  EXPECT_EQ(skipped, (V{"outside/o.p: outside the source roots",
                        "src/only.i: no procedure or class in the source roots includes it by name "
                        "(include names built from preprocessor names can't be followed)"}));
  EXPECT_EQ(f.Install.Compiled(), V{"p.p"});
  EXPECT_EQ(r->Summary.Files, 4);
  // p.p and used.i only hold MESSAGE statements, so no read was found.
  EXPECT_EQ(r->Note,
            "The files compiled read no records: there was nothing for the rules to check.");

  // A walk leaves node_modules out, and an include file nothing includes without a word.
  req.Files = {"src"};
  // The walk finds only.i, inc/used.i and p.p, since node_modules is left out and outside/ isn't
  // under src; p.p's compile from the run before is reused, giving Cached 1.
  r = f.Run(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Summary.Files, 3);
  EXPECT_TRUE(r->Skipped.empty());
  EXPECT_EQ(r->Summary.Cached, 1);
}

TEST(LintTest, TheCacheSparesCompilesUntilASourceChanges) {
  LintFixture f;
  f.Project.File("src/x.i", "FIND FIRST Customer NO-LOCK WHERE Customer.CustNum = 2.\n");
  f.Project.File("src/a.p", "{x.i}\n");
  f.Project.File("src/b.p", "MESSAGE 1.\n");
  // The first run compiles a.p and b.p; x.i's read is linted through a.p.
  Result r = f.Lint1({"src"});
  EXPECT_EQ(r.Summary.Compiled, 2);
  // The second run compiles nothing: both programs come from the cache and x.i's read is still
  // counted, while Databases stays empty.
  r = f.Lint1({"src"});
  EXPECT_EQ(r.Summary.Compiled, 0);
  EXPECT_EQ(r.Summary.Cached, 2);
  EXPECT_TRUE(r.Databases.empty());
  EXPECT_EQ(r.Summary.Checked.DatabaseReads, 1);
  EXPECT_EQ(f.Install.Compiled(), (V{"a.p", "b.p"}));

  // Moving x.i's modification time five seconds ahead makes a.p, which reads it, stale while b.p
  // stays cached.
  std::filesystem::last_write_time(
      f.Project.Root + "/src/x.i",
      std::filesystem::file_time_type::clock::now() + std::chrono::seconds(5));
  r = f.Lint1({"src"});
  EXPECT_EQ(r.Summary.Compiled, 1);
  EXPECT_EQ(f.Install.Compiled(), (V{"a.p", "b.p", "a.p"}));

  // Fresh bypasses the cache, so both programs are compiled again: five compiles in all.
  Request fresh;
  fresh.Files = {"src"};
  fresh.Fresh = true;
  ASSERT_TRUE(f.Run(fresh).ok());
  EXPECT_EQ(f.Install.Compiled().size(), 5u);

  // Another PROPATH makes another fingerprint: everything is compiled again.
  f.Session->Settings.Propath = {"src", "."};
  r = f.Lint1({"src"});
  EXPECT_EQ(r.Summary.Compiled, 2);
}

// A file that didn't compile is served from the cache like one that did, until a place its
// compile read or looked at on the PROPATH changes; a file the session stopped on says nothing
// of the file and is compiled again.
TEST(LintTest, TheCacheKeepsAFailedCompileUntilWhatItLookedForChanges) {
  struct Case {
    std::string Name;
    std::map<std::string, std::string> Files;  // src/a.p and what it reads
    std::function<void(LintFixture&)> Change;  // after which a.p compiles
  } cases[] = {
      {"include made in the first PROPATH folder",
       {{"src/a.p", "{missing.i}\nMESSAGE 1.\n"}},
       [](LintFixture& f) { f.Project.File("src/missing.i", "MESSAGE 2.\n"); }},
      {"include made in a later PROPATH folder",
       {{"src/a.p", "{missing.i}\nMESSAGE 1.\n"}},
       [](LintFixture& f) { f.Project.File("missing.i", "MESSAGE 2.\n"); }},
      {"include read changed",
       {{"src/a.p", "{inc/x.i}\n"}, {"src/inc/x.i", "/* @standin error 196 Bad line. */\n"}},
       [](LintFixture& f) { f.Project.File("src/inc/x.i", "MESSAGE 2. /* fixed */\n"); }},
  };
  // Each case gets a new fixture so cache entries from one case can't serve another.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LintFixture f;
    for (const auto& [file, text] : c.Files) f.Project.File(file, text);
    f.Project.File("src/b.p", "MESSAGE 1.\n");
    Result first = f.Lint1({"src"});
    ASSERT_EQ(first.Failures.size(), 1u);
    EXPECT_EQ(first.Failures[0].File, "src/a.p");
    Result again = f.Lint1({"src"});
    EXPECT_EQ(again.Summary.Compiled, 0);
    EXPECT_EQ(again.Summary.Cached, 2);
    EXPECT_EQ(again.Summary.Failed, 1);
    ASSERT_EQ(again.Failures.size(), 1u);
    EXPECT_EQ(again.Failures[0].File, "src/a.p");
    // The cached failure must carry the same diagnostics and note as the compile that made it.
    EXPECT_EQ(again.Failures[0].Diagnostics.size(), first.Failures[0].Diagnostics.size());
    EXPECT_EQ(again.Failures[0].Diagnostics[0].Message, first.Failures[0].Diagnostics[0].Message);
    EXPECT_EQ(again.Note, first.Note);
    EXPECT_EQ(f.Install.Compiled(), (V{"a.p", "b.p"}));

    // Change alters what a.p looked for or read, so only a.p is compiled again and now succeeds.
    c.Change(f);
    Result after = f.Lint1({"src"});
    EXPECT_EQ(after.Summary.Compiled, 1);
    EXPECT_EQ(after.Summary.Failed, 0);
    EXPECT_EQ(f.Install.Compiled(), (V{"a.p", "b.p", "a.p"}));
  }

  // Neither a file the session stopped on nor one whose includes are built from preprocessor
  // names is kept, nor a failure while a database wasn't connected.
  LintFixture f;
  // crash.p is marked to end the session; built.p's include name comes from a preprocessor name,
  // so it can't be followed and its failure isn't kept.
  f.Project.File("src/crash.p", "MESSAGE 1.\n/* @standin crash */\n");
  f.Project.File("src/built.p", "&SCOPED-DEFINE n missing\n{{&n}.i}\n");
  // down adds a database named gone that isn't connected, so a.p's failure there isn't cached
  // either.
  LintFixture down(true, "      - name: gone\n        connect: -db db/gone -1\n");
  down.Project.File("src/a.p", "{missing.i}\n");
  for (LintFixture* run : {&f, &down}) {
    Result r = run->Lint1({"src"});
    // Every file fails on both runs and none is served from the cache.
    EXPECT_EQ(r.Summary.Failed, r.Summary.Files);
    r = run->Lint1({"src"});
    EXPECT_EQ(r.Summary.Failed, r.Summary.Files);
    EXPECT_EQ(r.Summary.Cached, 0);
  }
  // The unconnected database is listed in Databases as not connected.
  Result again = down.Lint1({"src"});
  EXPECT_TRUE(std::any_of(again.Databases.begin(), again.Databases.end(),
                          [](const auto& d) { return d.Name == "gone" && !d.Connected; }));
}

TEST(LintTest, ChangedFilesComeFromGit) {
  LintFixture f;
  // Runs git in the project with a fixed user name and email so commits work without any global
  // configuration; on failure git's merged output is printed.
  auto git = [&](const V& args) {
    V all = {"-C", f.Project.Root, "-c", "user.name=t", "-c", "user.email=t@t"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = platform::Run(base::Context::Background(), platform::Command{"git", all},
                           {.MergeOutput = true});
    ASSERT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->Output.Text : r.error().message());
  };
  f.Project.File("src/old.p", "MESSAGE 1.\n");
  f.Project.File("src/same.p", "MESSAGE 1.\n");
  // main holds old.p and same.p; topic then commits a change to old.p, and new.p and notes.md are
  // left uncommitted.
  git({"init", "-q", "-b", "main"});
  git({"add", "."});
  git({"commit", "-qm", "one"});
  git({"checkout", "-qb", "topic"});
  f.Project.File("src/old.p", "MESSAGE 2.\n");
  git({"commit", "-qam", "two"});
  f.Project.File("src/new.p", "FIND FIRST Customer WHERE Customer.CustNum = 1.\n");
  f.Project.File("notes.md", "text\n");
  Request req;
  // Changed takes the working tree: only new.p is compiled, and its read without a lock fires
  // lock-missing.
  req.Changed = true;
  auto r = f.Run(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(f.Install.Compiled(), V{"new.p"});
  EXPECT_TRUE(HasRule(*r, "lock-missing"));
  req.Changed = false;
  // Since main gives old.p, committed on topic, and new.p, uncommitted; new.p comes from the
  // cache, so only old.p is compiled.
  req.Since = "main";
  r = f.Run(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Summary.Files, 2);
  EXPECT_EQ(r->Summary.Cached, 1);
  EXPECT_EQ(f.Install.Compiled(), (V{"new.p", "old.p"}));
}

TEST(LintTest, FilesThatKillTheSessionAreFailuresAndTheOthersAreLinted) {
  LintFixture f;
  f.Project.File("src/good.p", "FIND FIRST Customer WHERE Customer.CustNum = 1.\n");
  V killers;
  // i % 3 != 2 makes k0, k1, k3, k4 and k6 killers and k2, k5 plain files: five killers.
  for (int i = 0; i < 7; ++i) {
    std::string file = "src/k" + std::to_string(i) + ".p";
    // Never three killers in a row: a session that survives files between them can compile.
    bool killer = i % 3 != 2;
    f.Project.File(file, killer ? "MESSAGE 1.\n/* @standin crash */\n" : "MESSAGE 1.\n");
    if (killer) killers.push_back(file);
  }
  Result r = f.Lint1({"src"});
  V failed;
  // Each killer is a failure in file order with one diagnostic carrying the session's SYSTEM
  // ERROR.
  for (const auto& x : r.Failures) {
    failed.push_back(x.File);
    ASSERT_EQ(x.Diagnostics.size(), 1u);
    EXPECT_NE(x.Diagnostics[0].Message.find("SYSTEM ERROR"), std::string::npos)
        << x.Diagnostics[0].Message;
  }
  EXPECT_EQ(failed, killers);
  EXPECT_EQ(r.Summary.Failed, 5);
  // good.p is still linted despite the crashes around it.
  EXPECT_EQ(Rules(r), V{"lock-missing"});
  EXPECT_FALSE(r.Success);
}

// Three good files, then a session that dies on every file: the good files are linted, and the
// files the session died on, and those VE-XO then gave up on, are failures with their reasons.
// Only the files the compiler got count as compiled; the note tells the others apart.
TEST(LintTest, ASessionThatDiesOnEveryFileKeepsTheFilesLintedBefore) {
  LintFixture f;
  for (int i = 0; i < 3; ++i) {
    f.Project.File("src/a" + std::to_string(i) + ".p",
                   "FIND FIRST Customer WHERE Customer.CustNum = 1.\n");
  }
  V crashers;
  // Six files end the session; after three of them fail one file at a time, the other three aren't
  // tried.
  for (int i = 0; i < 6; ++i) {
    crashers.push_back("src/crash" + std::to_string(i) + ".p");
    f.Project.File(crashers.back(), "MESSAGE 1.\n/* @standin crash */\n");
  }
  Result r = f.Lint1({"src"});
  EXPECT_EQ(Rules(r), (V{"lock-missing", "lock-missing", "lock-missing"}));
  // Compiled 6 counts the three good files and the three crashers the compiler got; Failed 3
  // counts those three, while the untried three are failures told apart in the note.
  EXPECT_EQ(r.Summary.Compiled, 6);
  EXPECT_EQ(r.Summary.Failed, 3);
  EXPECT_FALSE(r.Success);
  const std::string untried =
      " 3 files weren't tried, so weren't linted (see failures): the OpenEdge session stopped "
      "while compiling each of src/crash0.p, src/crash1.p, src/crash2.p, one file at a time, so "
      "VE-XO stopped compiling: ";
  EXPECT_NE(r.Note.find(" 3 files don't compile, so weren't linted (see failures)." + untried),
            std::string::npos)
      << r.Note;
  V failed;
  for (const auto& x : r.Failures) failed.push_back(x.File);
  ASSERT_EQ(failed, crashers);
  // The first three failures say the session stopped on that file; the last three name the three
  // files that stopped it.
  for (size_t i = 0; i < r.Failures.size(); ++i) {
    ASSERT_EQ(r.Failures[i].Diagnostics.size(), 1u);
    const std::string& why = r.Failures[i].Diagnostics[0].Message;
    EXPECT_TRUE(why.starts_with(i < 3 ? "the OpenEdge session stopped while compiling it: "
                                      : "the OpenEdge session stopped while compiling each of "
                                        "src/crash0.p, src/crash1.p, src/crash2.p, one file at a "
                                        "time, so VE-XO stopped compiling: "))
        << why;
    EXPECT_NE(why.find("SYSTEM ERROR"), std::string::npos) << why;
  }
}

// Names that differ in case only are two files on a case-sensitive file system: each is linted,
// cached and reported under its own name.
TEST(LintTest, NamesDifferingInCaseAreTwoFiles) {
  LintFixture f;
  f.Project.File("src/A.p", "FIND FIRST Customer WHERE Customer.CustNum = 1.\n");
  f.Project.File("src/a.p", "MESSAGE 1.\n");
  Result r = f.Lint1({"src"});
  EXPECT_EQ(r.Summary.Files, 2);
  EXPECT_EQ(r.Summary.Compiled, 2);
  ASSERT_EQ(r.Findings.size(), 1u);
  EXPECT_EQ(r.Findings[0].File, "src/A.p");
  // Linting each name alone serves it from its own cache entry with its own findings.
  struct Case {
    const char* File;
    size_t Findings;
  } cases[] = {{"src/a.p", 0}, {"src/A.p", 1}};
  for (const auto& c : cases) {
    r = f.Lint1({c.File});
    EXPECT_EQ(r.Summary.Cached, 1) << c.File;
    EXPECT_EQ(r.Findings.size(), c.Findings) << c.File;
  }
}

TEST(LintTest, TheNoteSaysWhatWasntChecked) {
  // none has a schema problem; fine has none.
  schema::DatabaseInfo none;
  none.Name = "sports";
  none.Problem = "no schema yet: run vexo-db-refresh-schema";
  schema::DatabaseInfo fine;
  fine.Name = "crm";
  const std::string gap =
      " find-ambiguous couldn't check the reads of database sports: no schema yet: run "
      "vexo-db-refresh-schema, then lint again.";
  struct Case {
    const char* Name;
    int64_t Reads;
    int64_t NotChecked;
    bool Ambiguous;  // the rule is on
    std::vector<schema::DatabaseInfo> Databases;
    std::string Want;
  } cases[] = {
      {"all known", 2, 0, true, {fine}, "2 database reads checked."},
      {"not checked",
       1,
       2,
       true,
       {fine},
       "1 database read checked; 2 reads not checked: no SEARCH entry of the compiler's "
       "cross-reference matched their record phrase on its lines, so which table and index they "
       "read is unknown (the first are in notChecked)."},
      {"no schema", 1, 0, true, {fine, none}, "1 database read checked." + gap},
      {"no schema, rule off", 1, 0, false, {none}, "1 database read checked."},
      {"no schema, no database read",
       0,
       0,
       true,
       {none},
       "The files compiled read no records: there was nothing for the rules to check."},
  };
  // Note is called directly on a Result with one compiled file and hand-set counts: a database's
  // problem is named only when find-ambiguous is on and some read was checked.
  for (const auto& c : cases) {
    Result r;
    r.Summary.Compiled = 1;
    r.Summary.Checked.DatabaseReads = c.Reads;
    r.Summary.Checked.NotChecked = c.NotChecked;
    if (c.Ambiguous) r.Rules["find-ambiguous"] = "warning";
    EXPECT_EQ(Note(r, c.Databases), c.Want) << c.Name;
  }

  // A run against a database vexo has no schema of yet says so; a database it didn't read, also
  // without a schema, goes unnamed.
  LintFixture f(false, "      - name: crm\n");
  // With a schema this FIND on Name would fire find-ambiguous; without one it can't be checked,
  // and the note names sports but not crm.
  f.Project.File("src/a.p", "FIND Customer NO-LOCK WHERE Customer.Name = 'x'.\n");
  Result r = f.Lint1({"src/a.p"});
  EXPECT_FALSE(HasRule(r, "find-ambiguous"));
  EXPECT_EQ(r.Note, "1 database read checked." + gap);
}

TEST(LintTest, PagesSortedFindings) {
  LintFixture f;
  std::string src;
  for (int i = 0; i < 5; ++i)
    src += "FIND FIRST Customer WHERE Customer.CustNum = " + std::to_string(i) + ".\n";
  f.Project.File("src/many.p", src);
  Request req;
  req.Files = {"src/many.p"};
  req.Limit = 2;
  req.Offset = 3;
  auto r = f.Run(req);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Total, 5);
  ASSERT_EQ(r->Findings.size(), 2u);
  EXPECT_EQ(r->Findings[0].Line, 4);
  EXPECT_EQ(r->NextOffset, 0);
  // A negative offset is taken as 0, and NextOffset 2 points at the next page.
  req.Offset = -3;
  r = f.Run(req);
  EXPECT_EQ(r->Offset, 0);
  EXPECT_EQ(r->NextOffset, 2);
  // An offset past the end gives no findings, while the severity counts still cover all five.
  req.Offset = 9;
  r = f.Run(req);
  EXPECT_TRUE(r->Findings.empty());
  EXPECT_EQ(r->Summary.BySeverity["warning"], 5);
}

}  // namespace
}  // namespace vexo::lint
