/*
 * Tests that drive Init and ShowConfig against throwaway projects built with testkit::Project,
 * then check the files left on disk, the result fields and the exact wording of the next steps.
 * RunInit wraps Init for the common case and Application seeds a typical project with classes and
 * a parameter file. Several tests loop over untrusted then trusted, or over table cases, giving
 * each its own project so nothing carries over, except where a test deliberately reuses one.
 * Options.Words switches the steps between the agent's wording (the default here) and the command
 * line's (base::kCommandWords).
 */
#include "internal/setup/init.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "internal/setup/testkit.h"

namespace vexo::setup {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Runs Init with a background context and the project's own options; a failed Init is recorded as
// a non-fatal failure carrying the error message.
InitResult RunInit(testkit::Project& p, const InitOptions& init = {}) {
  auto r = Init(base::Context::Background(), p.Root, p.Opts(), init);
  EXPECT_TRUE(r.ok()) << r.error().message();
  // On failure an empty InitResult is returned instead of dereferencing the failed Result, so the
  // caller's later expectations report mismatches rather than crash.
  return r.ok() ? *r : InitResult{};
}

// A project with classes under src and a parameter file that connects a database with a
// password.
void Application(testkit::Project& p) {
  p.File("src/com/acme/Order.cls", "CLASS com.acme.Order: END CLASS.");
  // The first line is one database connection whose -P password detection must keep out of files;
  // -cpinternal UTF-8 becomes the charset and -inp 4000 is left as startup parameters, as
  // FreshProjectGetsDetectedSettings checks.
  p.File("app.pf", "-db sports -H dbhost -S 5000 -U app -P s3cret\n-cpinternal UTF-8 -inp 4000\n");
}

TEST(InitTest, FreshProjectGetsDetectedSettings) {
  testkit::Project p;
  // Trusted, so everything detected, the password reference included, reaches the machine file.
  p.Trust();
  Application(p);
  InitResult r = RunInit(p);
  EXPECT_EQ(r.StateBefore, "not configured");
  // ElementsAre also checks order: the configuration file is reported before the state file.
  EXPECT_THAT(r.Written, ElementsAre(".vexo/config.yaml", ".vexo/project.json"));
  ASSERT_TRUE(r.Detected);
  EXPECT_EQ(r.Project.VexoVersion, "1.3.0");
  EXPECT_EQ(r.Project.ProjectID.size(), 32u);
  std::string machine = p.Read(".vexo/config.yaml");
  // rfind with position 0 is a starts-with test: the file must open with the header followed at
  // once by the common: key.
  EXPECT_EQ(machine.rfind(std::string(kMachineHeader) + "common:\n", 0), 0u) << machine;
  // The password from app.pf must not appear anywhere in the written file.
  EXPECT_EQ(machine.find("s3cret"), std::string::npos);
  EXPECT_EQ(p.Read(".vexo/.gitignore"), "*\n");

  // What was written reads back as the environment's settings.
  config::Model m = p.Load();
  // The streamed Problems[0] is evaluated only when the expectation fails, that is, when Problems
  // is not empty.
  EXPECT_TRUE(m.Problems.empty()) << m.Problems[0];
  auto env = m.Resolve("");
  ASSERT_TRUE(env.ok());
  ASSERT_EQ(env->Settings.SourceRoots.size(), 1u);
  EXPECT_EQ(env->Settings.SourceRoots[0].Path, "src");
  ASSERT_EQ(env->Settings.Databases.List.size(), 1u);
  // Unexpanded keeps the connect string as written, so the password shows as the ${env:...}
  // reference; for database sports the variable is VEXO_DB_SPORTS_PASSWORD.
  EXPECT_EQ(env->Unexpanded["databases"][0]["connect"],
            "-db sports -H dbhost -S 5000 -U app -P ${env:VEXO_DB_SPORTS_PASSWORD}");
  // Charset came from -cpinternal UTF-8, leaving only -inp 4000 in StartupParameters.
  EXPECT_EQ(env->Settings.Charset, "UTF-8");
  EXPECT_EQ(env->Settings.StartupParameters, "-inp 4000");

  EXPECT_EQ(r.Status.State, "enabled");
  EXPECT_THAT(r.NextSteps,
              Contains("database passwords aren't written to config files: the user sets the "
                       "environment variables VEXO_DB_SPORTS_PASSWORD (for the MCP server too) "
                       "before VE-XO connects"));
  EXPECT_THAT(r.NextSteps, Contains(HasSubstr("only the implicit environment 'default' is "
                                              "configured")));
  EXPECT_THAT(r.NextSteps, Contains(HasSubstr("offer the user to add VE-XO's guidance")));
  EXPECT_THAT(r.NextSteps, Contains("environment default: vexo-db-refresh-schema can dump "
                                    "database sports's current schema (slow on big databases)"));
}

// Init fills this machine's file from the project's files: for a project the user hasn't trusted
// it writes only what those files may say themselves (no password to the host they name, no
// folder or file outside the project), says what it left out and that the file stays the
// project's; trusted, everything.
TEST(InitTest, AnUntrustedProjectsFilesGiveOnlyWhatTheyMaySay) {
  // Untrusted runs first, then trusted, each on a fresh project.
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    testkit::Project p;
    if (trusted) p.Trust();
    p.File("src/com/acme/Order.cls", "CLASS com.acme.Order: END CLASS.");
    // Mixes what an untrusted project may say with what it may not: a password to a named host,
    // -trig /etc and -convmap /etc/passwd outside the project, and -pf ../team.pf above the root.
    p.File("app.pf",
           "-db sports -H dbhost -S 5000 -U app -P s3cret\n"
           "-db other -1 -trig /etc\n"
           "-inp 4000 -convmap /etc/passwd\n"
           "-pf ../team.pf\n");
    // p.Dir is the parent of p.Root, so team.pf lies just outside the project, where ../team.pf
    // reaches it.
    p.Dir.Write("team.pf", "-inp 9\n");
    // One PROPATH entry inside the project and one, ../shared, outside it.
    p.File(
        ".propath",
        R"(<x><propathentry kind="src" path="src"/><propathentry kind="lib" path="../shared"/></x>)");
    InitResult r = RunInit(p);
    ASSERT_TRUE(r.Detected);
    auto env = p.Load().Resolve("");
    ASSERT_TRUE(env.ok()) << env.error().message();
    const config::Settings& s = env->Written();
    // Both databases are kept either way; only their connect strings differ.
    ASSERT_EQ(s.Databases.List.size(), 2u);
    if (trusted) {
      EXPECT_EQ(s.Databases.List[0].Connect,
                "-db sports -H dbhost -S 5000 -U app -P ${env:VEXO_DB_SPORTS_PASSWORD}");
      EXPECT_EQ(s.Databases.List[1].Connect, "-db other -1 -trig /etc");
      // EndsWith because the outside entry is written as a path whose prefix depends on the
      // temporary folder.
      EXPECT_THAT(s.Propath, ElementsAre("src", EndsWith("/shared")));
      // The parameter file it includes from outside is read too.
      EXPECT_EQ(s.StartupParameters, "-inp 4000 -convmap /etc/passwd -inp 9");
      EXPECT_THAT(r.Detected->Notes, Not(Contains(HasSubstr("-pf"))));
      EXPECT_THAT(r.NextSteps, Not(Contains(HasSubstr("isn't trusted"))));
      // The untrusted checks and the command-line run below apply to the untrusted project only.
      continue;
    }
    // Untrusted, the password is dropped and the rest of the sports connection kept.
    EXPECT_EQ(s.Databases.List[0].Connect, "-db sports -H dbhost -S 5000 -U app");
    // A connection is written whole or not at all: never cut to "-db other -1".
    EXPECT_EQ(s.Databases.List[1].Connect, "");
    EXPECT_THAT(s.Propath, ElementsAre("src"));
    EXPECT_EQ(s.StartupParameters, "-inp 4000");
    // A parameter file outside the project is not read: the rest is.
    EXPECT_THAT(r.Detected->Notes,
                Contains("app.pf: -pf ../team.pf is left out: it lies outside the project, which "
                         "isn't trusted, so only the project's own files are read"));
    EXPECT_THAT(r.Detected->Notes,
                Contains("-P ${env:VEXO_DB_SPORTS_PASSWORD} of database sports is not written to "
                         ".vexo/config.yaml: the project's files, which you haven't trusted, say "
                         "it, and it would send your password to the host the project's files "
                         "name; check it and add it yourself if it is right"));
    EXPECT_THAT(r.Detected->Notes,
                Contains(AllOf(HasSubstr("propath entry /"), HasSubstr("/shared is not written"))));
    EXPECT_THAT(r.Detected->Notes,
                Contains(HasSubstr("startupParameters -convmap /etc/passwd is not written")));
    EXPECT_THAT(r.Detected->Notes,
                Contains(AllOf(HasSubstr("connect of database other is not written"),
                               HasSubstr("-trig /etc (/etc is outside the project)"))));
    // No password step, since no password reference was written.
    EXPECT_THAT(r.NextSteps, Not(Contains(HasSubstr("VEXO_DB_SPORTS_PASSWORD"))));
    EXPECT_THAT(r.NextSteps,
                Contains(AllOf(HasSubstr("this project isn't trusted, so what vexo-init copied "
                                         "from .propath, app.pf into .vexo/config.yaml"),
                               EndsWith(p.Remedy()))));

    // On the command line the output says how to trust the project once, to the person at it:
    // the status's steps are listed once, in the output's own.
    Options o = p.Opts();
    // Command-line wording instead of the agent's.
    o.Words = base::kCommandWords;
    auto cli = Init(base::Context::Background(), p.Root, o, {});
    ASSERT_TRUE(cli.ok()) << cli.error().message();
    const std::string out = base::json::Dump(base::json::Encode(*cli));
    // Counted over the whole encoded result, nested status included: trust is explained once.
    EXPECT_EQ(testkit::Occurrences(out, "trustedProjects"), 1u) << out;
    // The status's own steps are empty because Init's list carries them.
    EXPECT_TRUE(cli->Status.NextSteps.empty());
    EXPECT_THAT(cli->NextSteps, Contains(StartsWith("this project isn't trusted")));
    EXPECT_THAT(cli->NextSteps,
                Contains("until you trust this project, every setting of .vexo/config.yaml (what "
                         "vexo init copied there from .propath, app.pf among them) stays the "
                         "project's: it reads no environment variable other than DLC, chooses no "
                         "OpenEdge installation, names nothing outside the project and allows no "
                         "runs or tests"));
    // Phrases aimed at an agent must be absent from the whole output, not only from the steps.
    for (const char* agent : {"tell the user", "Don't edit"}) {
      EXPECT_THAT(out, Not(HasSubstr(agent)));
    }
  }
}

TEST(InitTest, SharedFileThenMachineHeaderAlone) {
  testkit::Project p;
  Application(p);
  // With Share the detected settings go to .vexo.yaml, written before the machine file, which is
  // still created.
  InitResult r = RunInit(p, {.Share = true});
  EXPECT_THAT(r.Written, ElementsAre(".vexo.yaml", ".vexo/config.yaml", ".vexo/project.json"));
  EXPECT_EQ(p.Read(".vexo.yaml").rfind(std::string(kSharedHeader) + "common:\n", 0), 0u);
  // The machine file holds its header and nothing else, not even common:.
  EXPECT_EQ(p.Read(".vexo/config.yaml"), kMachineHeader);
  // Read by people at a terminal and by agents: it names the command and the tool.
  EXPECT_THAT(std::string(kMachineHeader),
              AllOf(HasSubstr(" vexo show-config "), HasSubstr(" vexo-show-config)")));
  // Pins the shared header's exact length, so any edit to its text must update this number.
  EXPECT_EQ(kSharedHeader.size(), 155u);
}

TEST(InitTest, SecondRunRepairsWithoutOverwriting) {
  testkit::Project p;
  Application(p);
  InitResult first = RunInit(p);
  std::string machine = p.Read(".vexo/config.yaml");

  // A path written on another machine is detected now, but the machine file is never rewritten.
  p.File(".vexo.yaml", "common: {testRoots: [/old/box/proj/test]}\n");
  p.File("test/unit/.keep", "");
  InitResult second = RunInit(p);
  EXPECT_EQ(second.StateBefore, "enabled");
  // Identity and first-run time are kept from the state file, which is renewed on every run, so it
  // alone is listed as written.
  EXPECT_EQ(second.Project.ProjectID, first.Project.ProjectID);
  EXPECT_EQ(second.Project.InitializedAt, first.Project.InitializedAt);
  EXPECT_THAT(second.Written, ElementsAre(".vexo/project.json"));
  EXPECT_EQ(second.NotWritten,
            ".vexo/config.yaml already exists and is never overwritten: add the detected "
            "settings to it yourself if they're right");
  EXPECT_EQ(p.Read(".vexo/config.yaml"), machine);

  // A state file that no longer reads is replaced with a new identity.
  p.File(".vexo/project.json", "{broken");
  InitResult third = RunInit(p);
  EXPECT_NE(third.Project.ProjectID, first.Project.ProjectID);
}

TEST(InitTest, ConfiguredProjectIsNotDetected) {
  testkit::Project p;
  Application(p);
  // Source roots, test roots and a database already configured make detection unnecessary, so
  // Detected stays empty and the machine file gets only its header.
  p.Shared("common: {sourceRoots: [{path: src}], testRoots: [src], databases: [{name: db}]}\n");
  InitResult r = RunInit(p);
  EXPECT_FALSE(r.Detected);
  EXPECT_THAT(r.Written, ElementsAre(".vexo/config.yaml", ".vexo/project.json"));
  EXPECT_EQ(p.Read(".vexo/config.yaml"), kMachineHeader);
  EXPECT_THAT(r.NextSteps, Not(Contains(HasSubstr("database passwords"))));

  // The parameter file the caller names is checked though nothing is read from it.
  std::string long_name = std::string(256, 'n') + ".pf";
  // An empty Error means Init must succeed for that name.
  struct Case {
    std::string Named, Error;
  } cases[] = {
      {"app.pf", ""},
      {"x.pf", "parameterFile x.pf: not found in the project"},
      {"../app.pf", "../app.pf is outside the project"},
      {"a\x01.pf", "\"a\\x01.pf\" holds a control character: name the file without one"},
      {long_name, base::QuoteBounded(long_name) +
                      " has a file or folder name of 259 bytes, longer than the 255 the system "
                      "allows: shorten it"},
  };
  for (const auto& c : cases) {
    // All cases run on the already enabled project: nothing is read from the named file, yet its
    // name is still validated.
    auto named = Init(base::Context::Background(), p.Root, p.Opts(), {.ParameterFile = c.Named});
    // Mapping success to "" lets one comparison cover both outcomes.
    EXPECT_EQ(named.ok() ? "" : named.error().message(), c.Error) << c.Named;
  }
}

// Databases under common: join those every environment configures: beside a team's environment
// that configures its own, the detected ones would be the same schema under other names there.
TEST(InitTest, DetectedDatabasesAreNotWrittenBesideAnEnvironmentsOwn) {
  struct Case {
    std::string Shared;
    // Other cases give the exact message that Init reports in NotWritten.
    std::string NotWritten;  // empty: the detected database is written
  } cases[] = {
      {"environments: {dev: {default: true}, test: {databases: [{name: sports, schemaFile: "
       "db/sports.df}]}}\n",
       "the databases detected, sports (db/sports.df), aren't written: environment test "
       "configures its own, and databases under common: would join them there; add those an "
       "environment needs to its databases yourself"},
      {"environments: {dev: {default: true}, test: {databases: [{name: a}]}, prod: {databases: "
       "[{name: b}]}}\n",
       "the databases detected, sports (db/sports.df), aren't written: environments prod, test "
       "configure their own, and databases under common: would join them there; add those an "
       "environment needs to its databases yourself"},
      {"environments: {dev: {default: true}, test: {}}\n", ""},
  };
  // db/sports.df gives detection one database; the second case shows that environments with their
  // own databases are listed in name order (prod before test), and the third that an environment
  // without databases lets it be written.
  for (const auto& c : cases) {
    testkit::Project p;
    p.Shared(c.Shared);
    p.File("src/a.p", "MESSAGE 1.\n");
    p.File("db/sports.df", "ADD TABLE \"Customer\"\n");
    InitResult r = RunInit(p);
    ASSERT_TRUE(r.Detected) << c.Shared;
    ASSERT_EQ(r.Detected->Databases.size(), 1u) << c.Shared;
    EXPECT_EQ(r.NotWritten, c.NotWritten) << c.Shared;
    std::string machine = p.Read(".vexo/config.yaml");
    // "sports" appears in the machine file exactly when the database was written.
    EXPECT_EQ(machine.find("sports") != std::string::npos, c.NotWritten.empty()) << machine;
  }
}

TEST(InitTest, DetectedTestRootMapsToConfiguredRoot) {
  testkit::Project p;
  // test is already a configured source root, so the detected test root must be written in its
  // configured form.
  p.Shared("common: {sourceRoots: [{path: src}, {path: test}], databases: [{name: db}]}\n");
  p.File("src/a.p", "");
  p.File("test/unit/OrderTest.cls", "CLASS OrderTest: END.");  // class root test/unit
  p.File("test/unit/unit/.keep", "");  // the counter finds tests in test/unit
  InitResult r = RunInit(p);
  ASSERT_TRUE(r.Detected);
  EXPECT_THAT(r.Detected->TestRoots, ElementsAre("test/unit"));
  std::string machine = p.Read(".vexo/config.yaml");
  // The written testRoots entry is test, the configured root, not the detected test/unit.
  EXPECT_NE(machine.find("testRoots:\n    - test\n"), std::string::npos) << machine;
}

TEST(InitTest, SeveralParameterFilesAreAskedAbout) {
  testkit::Project p;
  p.File("a.p", "");
  p.File("one.pf", "-db one\n");
  // Both files connect a database, so without a choice init writes none and asks.
  p.File("two.pf", "-db two -P x\n");
  InitResult r = RunInit(p);
  EXPECT_THAT(r.NextSteps, Contains("several parameter files connect databases (one.pf, two.pf): "
                                    "ask the user which one the application starts with, then "
                                    "run vexo-init again with parameterFile"));
  EXPECT_EQ(p.Read(".vexo/config.yaml").find("databases"), std::string::npos);

  // A second project, because init never overwrites an existing machine file and p already has
  // one.
  testkit::Project q;
  q.File("a.p", "");
  q.File("one.pf", "-db one\n");
  q.File("two.pf", "-db two -P x\n");
  InitResult chosen = RunInit(q, {.ParameterFile = "two.pf"});
  // two.pf's -P x is written as a reference to VEXO_DB_TWO_PASSWORD, the variable for database
  // two.
  EXPECT_NE(q.Read(".vexo/config.yaml").find("VEXO_DB_TWO_PASSWORD"), std::string::npos);
  EXPECT_THAT(chosen.NextSteps, Not(Contains(HasSubstr("several parameter files"))));

  // A missing parameter file fails even on an enabled project.
  auto missing = Init(base::Context::Background(), q.Root, q.Opts(), {.ParameterFile = "x.pf"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "parameterFile x.pf: not found in the project");
}

// On the command line the steps speak to the person at the terminal, in its words: none asks
// to offer something to the user, or to ask them.
TEST(InitTest, TheCommandLinesStepsSpeakToThePerson) {
  testkit::Project p;
  p.Trust();
  p.File("a.p", "");
  p.File("one.pf", "-db one\n");
  p.File("two.pf", "-db two -P x\n");
  // A CLAUDE.md inside the project triggers the import step once AGENTS.md is managed.
  p.File("CLAUDE.md", "# mine\n");
  Options o = p.Opts();
  o.Words = base::kCommandWords;
  struct Case {
    InitOptions Init;
    std::vector<std::string> Steps;
  } cases[] = {
      {{},
       {"several parameter files connect databases (one.pf, two.pf): choose the one the "
        "application starts with, then run vexo init again with --pf",
        "only the implicit environment 'default' is configured: if the project runs against "
        "several servers or databases (development, test, production...), define them under "
        "environments: in .vexo.yaml (shared) or .vexo/config.yaml (this machine), each with its "
        "databases and policy, and one with default: true; otherwise nothing is needed",
        "VE-XO's guidance for coding agents can be added to AGENTS.md (vexo init --agent-rules "
        "true)"}},
      {{.AgentRules = true, .ParameterFile = "two.pf"},
       {"database passwords aren't written to config files: set the environment variables "
        "VEXO_DB_TWO_PASSWORD (for the MCP server too) before VE-XO connects",
        "Claude Code reads CLAUDE.md instead of AGENTS.md: you may add an @AGENTS.md import line "
        "to it (vexo init --claude-import)"}},
  };
  for (const auto& c : cases) {
    // A fresh configuration each time, so that detection runs.
    std::filesystem::remove(p.Root + "/.vexo/config.yaml");
    auto r = Init(base::Context::Background(), p.Root, o, c.Init);
    ASSERT_TRUE(r.ok()) << r.error().message();
    for (const auto& step : c.Steps) EXPECT_THAT(r->NextSteps, Contains(step));
    // Checked against every step: none may use wording aimed at an agent.
    for (const char* agent : {"offer", "ask the user", "the user sets", "tell the user"}) {
      EXPECT_THAT(r->NextSteps, Not(Contains(HasSubstr(agent))));
    }
  }
}

TEST(InitTest, AgentRulesClaudeImportsAndOldWorkFolder) {
  testkit::Project p;
  // Configured already, so detection is skipped; .vexo/work holds a file so that its removal is
  // observable.
  p.Shared("common: {sourceRoots: [{path: .}], testRoots: [.], databases: [{name: db}]}\n");
  p.File("CLAUDE.md", "# mine\n");
  p.File(".vexo/work/usages/x.db", "");
  InitResult r = RunInit(p, {.AgentRules = true});
  // AGENTS.md is reported after the state file.
  EXPECT_THAT(r.Written, ElementsAre(".vexo/config.yaml", ".vexo/project.json", "AGENTS.md"));
  EXPECT_EQ(r.AgentRules.State, "current");
  EXPECT_THAT(r.NextSteps,
              Contains("Claude Code reads CLAUDE.md instead of AGENTS.md: offer to add "
                       "an @AGENTS.md import line to it (vexo-init with "
                       "claudeImport: true)"));
  ASSERT_EQ(r.Removed.size(), 1u);
  EXPECT_EQ(r.Removed[0], ".vexo/work (work files now go to " + p.Dir.At("work") + "/proj-" +
                              r.Status.WorkFolder.substr(r.Status.WorkFolder.size() - 8) + ")");
  EXPECT_FALSE(p.Exists(".vexo/work"));

  // AGENTS.md is already current and not rewritten; CLAUDE.md gains the import line and a blank
  // line before its own text.
  InitResult again = RunInit(p, {.AgentRules = true, .ClaudeImport = true});
  EXPECT_THAT(again.Written, ElementsAre(".vexo/project.json", "CLAUDE.md"));
  EXPECT_EQ(p.Read("CLAUDE.md"), "@AGENTS.md\n\n# mine\n");
  EXPECT_THAT(again.NextSteps, Not(Contains(HasSubstr("Claude Code reads"))));

  // AGENTS.md held only the VE-XO block, so removing it leaves the file empty.
  InitResult removed = RunInit(p, {.AgentRules = false});
  EXPECT_EQ(removed.AgentRules.State, "absent");
  EXPECT_EQ(removed.AgentRules.Change, "removed the VE-XO block from AGENTS.md");
  EXPECT_EQ(p.Read("AGENTS.md"), "");
}

// In a trusted project init manages the rule files through links that leave the project and
// come back, as the files they lead to, and its status reads them there; an untrusted project's
// such link is refused without a look past it.
TEST(InitTest, ATrustedProjectsRuleFilesAreManagedThroughLinksOutAndBack) {
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    testkit::Project p;
    if (trusted) p.Trust();
    p.Shared("common: {sourceRoots: [{path: .}], testRoots: [.], databases: [{name: db}]}\n");
    p.File("docs/agents.md", "# ours\n");
    p.File("docs/claude.md", "# claude\n");
    p.Dir.Write("elsewhere/.keep", "");
    // The link target leaves the project through the sibling folder elsewhere and returns to
    // proj/docs through "..".
    const std::string back = p.Dir.path() + "/elsewhere/../proj/docs/";
    std::filesystem::create_symlink(back + "agents.md", p.Root + "/AGENTS.md");
    std::filesystem::create_symlink(back + "claude.md", p.Root + "/CLAUDE.md");
    auto r = Init(base::Context::Background(), p.Root, p.Opts(),
                  {.AgentRules = true, .ClaudeImport = true});
    // Untrusted, Init fails before writing, so the linked file keeps its text.
    if (!trusted) {
      ASSERT_FALSE(r.ok());
      EXPECT_THAT(r.error().message(), HasSubstr("AGENTS.md is outside the project"));
      EXPECT_EQ(p.Read("docs/agents.md"), "# ours\n");
      continue;
    }
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_THAT(r->Written, AllOf(Contains("AGENTS.md"), Contains("CLAUDE.md")));
    // The import is written into the file the link leads to.
    EXPECT_EQ(p.Read("docs/claude.md"), "@AGENTS.md\n\n# claude\n");
    EXPECT_EQ(r->Status.AgentRules.State, "current");
    ASSERT_FALSE(r->Status.AgentRules.Claude.empty());
    EXPECT_EQ(r->Status.AgentRules.Claude[0].File, "CLAUDE.md");
    // Status reads the rule files through the same links and finds the import in place.
    EXPECT_TRUE(r->Status.AgentRules.Claude[0].Imports);
  }
}

// Class roots that a root folder absorbs stay on the PROPATH that init writes, so that class
// names resolve right after init.
TEST(InitTest, AbsorbedClassRootsStayOnThePropath) {
  testkit::Project p;
  p.File("src/com/acme/Order.cls", "CLASS com.acme.Order: END CLASS.");
  // main.p runs src/util/run.p relative to the root, so the root "." absorbs the class root src.
  p.File("main.p", "RUN src/util/run.p.");
  InitResult r = RunInit(p);
  ASSERT_TRUE(r.Detected);
  EXPECT_THAT(r.Detected->SourceRoots, ElementsAre("."));
  auto env = p.Load().Resolve("");
  ASSERT_TRUE(env.ok()) << env.error().message();
  ASSERT_EQ(env->Settings.SourceRoots.size(), 1u);
  EXPECT_EQ(env->Settings.SourceRoots[0].Path, ".");
  // src stays on the PROPATH after ".", so com.acme.Order still resolves under src.
  EXPECT_THAT(env->Settings.Propath, ElementsAre(".", "src"));
}

// claudeImport never touches a CLAUDE.md above the project, so init doesn't offer it there.
TEST(InitTest, ClaudeImportIsOfferedOnlyForFilesInsideTheProject) {
  testkit::Project p;
  p.Shared("common: {sourceRoots: [{path: .}], testRoots: [.], databases: [{name: db}]}\n");
  // Written to p.Dir, so this CLAUDE.md lies above the project, while CLAUDE.local.md lies inside
  // it.
  p.Dir.Write("CLAUDE.md", "# above the project\n");
  p.File("CLAUDE.local.md", "# mine\n");
  InitResult r = RunInit(p, {.AgentRules = true});
  EXPECT_THAT(r.NextSteps, Contains(HasSubstr("Claude Code reads CLAUDE.local.md instead")));
  // No step may name the file above the project.
  EXPECT_THAT(r.NextSteps, Not(Contains(HasSubstr(p.Dir.At("CLAUDE.md")))));
}

// Init enables a folder that is there: a mistyped one is an error, and nothing is made.
TEST(InitTest, AMissingFolderIsRefusedAndNotMade) {
  testkit::Project p;
  std::string typo = p.Root + "/typo";
  auto r = Init(base::Context::Background(), typo, p.Opts(), {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "project folder \"" + typo + "\" does not exist");
  // The mistyped folder must not be created as a side effect.
  EXPECT_FALSE(std::filesystem::exists(typo));
}

TEST(ShowConfigTest, MasksPasswordsAndNamesSources) {
  testkit::Project p;
  p.Shared("environments: {dev: {default: true, sourceRoots: [{path: src}]}, prod: {}}\n");
  p.Machine(
      "environments:\n"
      "  dev:\n"
      "    databases: [{name: sports, connect: '-db sports -P secret -keyaliaspasswd \"k w\"'}]\n"
      "    startupParameters: -P other\n");
  auto r = ShowConfig(base::Context::Background(), p.Root, "", p.Opts());
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->Environment, "dev");
  EXPECT_TRUE(r->Default);
  // The quoted value "k w" is masked whole, as one ****.
  EXPECT_EQ(r->Settings["databases"][0]["connect"], "-db sports -P **** -keyaliaspasswd ****");
  EXPECT_EQ(r->Settings["startupParameters"], "-P ****");
  // No trace of the password anywhere in the encoded result.
  EXPECT_EQ(base::json::Dump(base::json::Encode(*r)).find("secret"), std::string::npos);
  // A list entry's key names the entry by its path in brackets, and the source names the file and
  // its environment section.
  EXPECT_EQ(r->Sources.SourceOf("sourceRoots[src].path"), ".vexo.yaml (environments.dev)");
  EXPECT_EQ(r->Sources.SourceOf("startupParameters"), ".vexo/config.yaml (environments.dev)");
  EXPECT_THAT(r->ConfigFiles, ElementsAre(".vexo.yaml", ".vexo/config.yaml"));
  EXPECT_TRUE(r->Unset.count("dlc"));
  ASSERT_EQ(r->SchemaInUse.size(), 1u);
  // The one configured database has no schema file, so its schema kind is none.
  EXPECT_EQ(r->SchemaInUse[0].Kind, "none");

  auto prod = ShowConfig(base::Context::Background(), p.Root, "prod", p.Opts());
  ASSERT_TRUE(prod.ok());
  EXPECT_FALSE(prod->Default);
  // prod configures no databases, so no schema is listed.
  EXPECT_TRUE(prod->SchemaInUse.empty());
  // An environment that isn't defined is an error.
  EXPECT_FALSE(ShowConfig(base::Context::Background(), p.Root, "nope", p.Opts()).ok());
}

}  // namespace
}  // namespace vexo::setup
