#include "internal/setup/status.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>

#include "internal/oe/testkit.h"
#include "internal/setup/init.h"
#include "internal/setup/testkit.h"
#include "internal/update/release.h"

namespace vexo::setup {
namespace {

using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

StatusResult Report(testkit::Project& p, bool check = false, Options* opts = nullptr) {
  Options o = opts ? *opts : p.Opts();
  auto r = Status(base::Context::Background(), p.Root, check, o);
  EXPECT_TRUE(r.ok());
  return r.ok() ? *r : StatusResult{};
}

constexpr const char* kNotEnabled =
    "VE-XO isn't enabled in this project: offer the user to run vexo-init (the other vexo tools "
    "return not_initialized until then)";

TEST(StatusTest, FolderWithoutConfiguration) {
  testkit::Project p;
  StatusResult r = Report(p);
  EXPECT_EQ(r.State, "not configured");
  EXPECT_EQ(r.Name, "proj");
  EXPECT_EQ(r.Version, "1.3.0");
  EXPECT_FALSE(r.Marker);
  EXPECT_TRUE(r.ConfigFiles.empty());
  EXPECT_EQ(r.DefaultEnvironment.Name, "default");
  EXPECT_EQ(r.DefaultEnvironment.Source, "the only environment");
  ASSERT_EQ(r.Environments.size(), 1u);
  const EnvironmentStatus& e = r.Environments[0];
  EXPECT_TRUE(e.Default);
  EXPECT_EQ(e.Runtime, "local");
  // No OpenEdge session starts for a folder the user hasn't trusted: no installation to ask for.
  EXPECT_THAT(e.Missing, ElementsAre("sourceRoots (or propath): where the ABL source is; "
                                     "vexo-init detects them"));
  EXPECT_FALSE(e.OpenEdge);
  EXPECT_EQ(r.AgentRules.State, "absent");
  EXPECT_THAT(r.NextSteps,
              ElementsAre(kNotEnabled, HasSubstr("the user hasn't trusted this project"),
                          HasSubstr("environment default needs: ")));
  // The always-present members are written even when empty.
  base::json::Value v = base::json::Encode(r);
  EXPECT_TRUE(v["configFiles"].is_array());
  EXPECT_TRUE(v["environments"][0]["sourceRoots"].is_array());
  EXPECT_TRUE(v["environments"][0]["databases"].is_array());
  EXPECT_FALSE(v.contains("project"));
}

TEST(StatusTest, NoDefaultAmongSeveralEnvironments) {
  testkit::Project p;
  p.Shared("environments: {dev: {}, test: {}}\n");
  StatusResult r = Report(p);
  EXPECT_EQ(r.State, "configured, not initialized");
  EXPECT_EQ(r.DefaultEnvironment.Name, "");
  ASSERT_EQ(r.Environments.size(), 2u);
  EXPECT_FALSE(r.Environments[0].Default);
  EXPECT_FALSE(r.Environments[1].Default);
  EXPECT_THAT(r.NextSteps, Contains(HasSubstr("no environment is the default, so every tool call "
                                              "must pass env")));
  EXPECT_THAT(r.ConfigFiles, ElementsAre(".vexo.yaml"));
  // Its text, written environment by environment, is the report encoded.
  for (int indent : {-1, 2}) {
    EXPECT_EQ(StatusJson(r, indent), base::json::Dump(base::json::Encode(r), indent));
  }

  // The command line's report names its own commands and options.
  Options words = p.Opts();
  words.Words = base::kCommandWords;
  r = Report(p, false, &words);
  EXPECT_THAT(r.NextSteps, Contains("VE-XO isn't enabled in this project: run vexo init (the MCP "
                                    "tools return not_initialized until then)"));
  EXPECT_THAT(r.NextSteps, Contains(HasSubstr("so every command must pass --env: choose the one "
                                              "to use by default, then set defaultEnvironment")));
}

// Past the budget of a configuration no environment is resolved: the report says why once, not
// once more for each environment the files name.
TEST(StatusTest, AConfigurationPastItsBudgetIsReportedOnce) {
  testkit::Project p;
  std::string yaml = "environments:\n";
  for (int i = 0; i < 9000; ++i) yaml += "  e" + std::to_string(i) + ": {}\n";
  p.Shared(yaml);
  StatusResult r = Report(p);
  EXPECT_THAT(r.Environments, ElementsAre());
  EXPECT_THAT(r.Problems, Contains(HasSubstr("error: environments: the environments would hold "
                                             "108000 entries of settings once resolved")));
  EXPECT_THAT(r.NextSteps, Contains(HasSubstr("fix the configuration: environments: ")));
}

TEST(StatusTest, UnreadableStateFileIsAProblemToRepair) {
  testkit::Project p;
  p.Shared("common: {}\n");
  p.File(".vexo/project.json", "{oops");
  StatusResult r = Report(p);
  EXPECT_EQ(r.State, "configured, not initialized");
  EXPECT_FALSE(r.Marker);
  ASSERT_FALSE(r.Problems.empty());
  EXPECT_THAT(r.Problems.back(), HasSubstr("error: .vexo/project.json is invalid"));
  EXPECT_THAT(r.Problems.back(), HasSubstr(": run vexo-init to repair it"));
  EXPECT_THAT(r.NextSteps,
              Contains(HasSubstr("fix the configuration: .vexo/project.json is invalid")));
}

TEST(StatusTest, EnvironmentWarningsAndMissingSettings) {
  testkit::Project p;
  p.Trust();
  p.Shared(
      "environments:\n"
      "  local:\n"
      "    default: true\n"
      "    sourceRoots: [{path: src}]\n"
      "    propath: [src, lib, 'SRC/', lib, ./src]\n"
      "    ssh: {host: db.example}\n"
      "    policy: {query: true, run: true}\n"
      "    databases: [{name: sports}, {name: hr, connect: '-db hr -H h -S 1'}]\n"
      "  remote:\n"
      "    runtime: ssh\n"
      "  broken:\n"
      "    extends: nowhere\n");
  p.File("src/.keep", "");
  p.File("lib/.keep", "");
  StatusResult r = Report(p);
  ASSERT_EQ(r.Environments.size(), 3u);

  const EnvironmentStatus& broken = r.Environments[0];
  EXPECT_FALSE(broken.Problem.empty());
  EXPECT_EQ(broken.Runtime, "");
  EXPECT_TRUE(broken.Missing.empty());

  const EnvironmentStatus& local = r.Environments[1];
  EXPECT_TRUE(local.Default);
  // Paths compare as Linux compares them: "SRC/" is another folder than "src" here.
  EXPECT_THAT(local.Warnings,
              ElementsAre(HasSubstr("ssh settings are ignored: the environment's runtime is local "
                                    "(OpenEdge runs on this machine"),
                          HasSubstr("database sports has no connect setting"),
                          "PROPATH lists 2 entries more than once (lib, ./src): only the first "
                          "counts; remove the others where the PROPATH is defined (see "
                          "vexo-show-config sources.propath)"));
  EXPECT_THAT(local.Missing, Contains(HasSubstr("runnableRoots: policy.run allows vexo-run")));
  ASSERT_EQ(local.Databases.size(), 2u);
  EXPECT_EQ(local.Databases[0].Problem,
            "no schema: set schemaFile (a .df file) or connect for this database");
  EXPECT_TRUE(local.Databases[1].Refreshable);
  EXPECT_THAT(r.NextSteps, Contains("environment local, database hr: no schema yet: run "
                                    "vexo-db-refresh-schema"));

  const EnvironmentStatus& remote = r.Environments[2];
  EXPECT_EQ(remote.Runtime, "ssh");
  EXPECT_THAT(remote.Missing, Contains("ssh.host"));
  EXPECT_THAT(remote.Missing, Contains("dlc (the OpenEdge installation on the SSH host)"));
  EXPECT_FALSE(remote.OpenEdge);
  EXPECT_EQ(remote.OpenEdgeError, "");
  EXPECT_THAT(remote.Host, HasSubstr(":22"));
}

// An untrusted project's status offers no step toward what it would refuse: no schema refresh,
// nor the settings a run or a query would need; the trust step comes first, and a database without
// a schema says what gives it one. EnvironmentWarningsAndMissingSettings has such files trusted.
TEST(StatusTest, AnUntrustedProjectIsOfferedNoStepItWouldRefuse) {
  testkit::Project p;
  p.Shared(
      "environments:\n"
      "  local:\n"
      "    sourceRoots: [{path: src}]\n"
      "    policy: {query: true, run: true}\n"
      "    databases: [{name: sports}, {name: hr, connect: '-db hr -H h -S 1'},\n"
      "                {name: crm, connect: '-db crm -1', schemaFile: crm.df}]\n");
  p.File("src/.keep", "");
  StatusResult r = Report(p);
  ASSERT_EQ(r.Environments.size(), 1u);
  const EnvironmentStatus& local = r.Environments[0];
  ASSERT_EQ(local.Databases.size(), 3u);
  for (const auto& db : local.Databases) EXPECT_FALSE(db.Refreshable) << db.Name;
  EXPECT_EQ(local.Databases[1].Problem,
            "no schema: set schemaFile (a .df file) for this database (a dump needs an OpenEdge "
            "session, and the project isn't trusted, so VE-XO starts no OpenEdge session for it)");
  EXPECT_EQ(local.Databases[2].Problem,
            "schemaFile crm.df doesn't exist: correct the path in the VE-XO config");
  std::vector<std::string> offered = r.NextSteps;
  for (const auto* lines : {&local.Missing, &local.Warnings}) {
    offered.insert(offered.end(), lines->begin(), lines->end());
  }
  for (const char* refused : {"refresh-schema", "runnableRoots", "-db/-H/-S"}) {
    EXPECT_THAT(offered, Not(Contains(HasSubstr(refused)))) << refused;
  }
  EXPECT_THAT(r.NextSteps, Contains(HasSubstr("the user hasn't trusted this project")));
}

// The answer reaches the model: settings appear as written, never with a variable's value.
TEST(StatusTest, ShowsSettingsAsWrittenNotExpanded) {
  testkit::Project p;
  p.Trust();
  // A release's numbers, the only value oeVersion takes.
  p.Env.Set("VEXO_SECRET", "31337.4242");
  p.Shared(
      "environments:\n"
      "  local:\n"
      "    description: 'token ${env:VEXO_SECRET}'\n"
      "    oeVersion: ${env:VEXO_SECRET}\n"
      "    sourceRoots: [{path: 'src/${env:VEXO_SECRET}'}]\n"
      "    testRoots: ['t/${env:VEXO_SECRET}']\n"
      "    runnableRoots: ['r/${env:VEXO_SECRET}']\n"
      "  remote:\n"
      "    runtime: ssh\n"
      "    ssh: {host: '${env:VEXO_SECRET}.example'}\n");
  StatusResult r = Report(p);
  ASSERT_EQ(r.Environments.size(), 2u);
  const EnvironmentStatus& local = r.Environments[0];
  EXPECT_EQ(local.Description, "token ${env:VEXO_SECRET}");
  EXPECT_EQ(local.OEVersion, "${env:VEXO_SECRET}");
  EXPECT_THAT(local.SourceRoots, ElementsAre("src/${env:VEXO_SECRET}"));
  EXPECT_THAT(local.TestRoots, ElementsAre("t/${env:VEXO_SECRET}"));
  EXPECT_THAT(local.RunnableRoots, ElementsAre("r/${env:VEXO_SECRET}"));
  EXPECT_EQ(r.Environments[1].Runtime, "ssh");
  EXPECT_THAT(r.Environments[1].Host, HasSubstr("${env:VEXO_SECRET}.example"));
  // Messages built from used values (the installation looked for, the folders missing) carry
  // the reference in place of the value, and a path that held one proposes no alias.
  EXPECT_THAT(local.OpenEdgeError, HasSubstr("${env:VEXO_SECRET}"));
  ASSERT_FALSE(local.MissingPaths.empty());
  EXPECT_EQ(local.MissingPaths[0].Path, "src/${env:VEXO_SECRET}");
  EXPECT_FALSE(local.PathAlias);
  EXPECT_THAT(base::json::Dump(base::json::Encode(r)), Not(HasSubstr("31337")));
}

// Status says whether the user trusts the project and how to trust it, and lists what the
// environments don't use of an untrusted project's files among its problems, each line once.
TEST(StatusTest, SaysWhetherTheProjectIsTrustedAndHow) {
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    testkit::Project p;
    if (trusted) p.Trust();
    p.Shared(
        "common:\n  propath: [/elsewhere]\n"
        "  databases: [{name: sports, connect: '-db /elsewhere/sports -1'}]\n"
        "environments: {dev: {default: true}, test: {}}\n");
    StatusResult r = Report(p);
    ASSERT_EQ(r.Environments.size(), 2u);
    ASSERT_EQ(r.Environments[0].Databases.size(), 1u);
    const std::string sports = r.Environments[0].Databases[0].Problem;
    EXPECT_EQ(r.Trust.Trusted, trusted);
    EXPECT_EQ(sports, trusted ? "no schema yet: run vexo-db-refresh-schema"
                              : "no schema: set schemaFile (a .df file) for this database (a dump "
                                "needs an OpenEdge session, and the project isn't trusted, so "
                                "VE-XO starts no OpenEdge session for it)");
    if (trusted) {
      EXPECT_EQ(r.Trust.Note, "trusted: trustedProjects in the user configuration file (" +
                                  p.UserConfig + ") lists " + p.Root +
                                  ", so the project's files speak for you");
      EXPECT_THAT(r.Problems, ::testing::IsEmpty());
      EXPECT_THAT(r.NextSteps, Not(Contains(HasSubstr("trusted"))));
      continue;
    }
    EXPECT_THAT(r.Trust.Note, ::testing::StartsWith("not trusted: "));
    EXPECT_THAT(r.Trust.Note, ::testing::EndsWith(p.Remedy()));
    EXPECT_THAT(r.Problems,
                ElementsAre(::testing::StartsWith(
                    "warning: propath /elsewhere, set by a project file (.vexo.yaml (common)), "
                    "lies outside the project")));
    // The one line that trusts it, in the user's own file; and no word on an installation,
    // which no OpenEdge session of it would use.
    EXPECT_THAT(r.NextSteps,
                Contains(AllOf(HasSubstr("the user hasn't trusted this project, so VE-XO starts "
                                         "no OpenEdge session for it"),
                               HasSubstr("with the line trustedProjects: ['" + p.Root +
                                         "'] in their user configuration file " +
                                         config::UserConfigPath(p.Env)))));
    for (const auto& e : r.Environments) {
      EXPECT_THAT(e.Missing, Not(Contains(HasSubstr("dlc")))) << e.Name;
    }
    EXPECT_THAT(r.NextSteps, Not(Contains(HasSubstr("dlc"))));

    // The command line tells the person at it, once in the whole report, how to trust the
    // project: the trust step says it, and neither the trust note nor the environments' refused
    // checks repeat it.
    Options o = p.Opts();
    o.Words = base::kCommandWords;
    o.Services.Check = nullptr;  // the real check, which the trust gate refuses
    StatusResult cli = Report(p, true, &o);
    const std::string out = base::json::Dump(base::json::Encode(cli));
    EXPECT_EQ(testkit::Occurrences(out, "trustedProjects"), 1u) << out;
    EXPECT_THAT(
        cli.NextSteps,
        Contains("this project isn't trusted, so VE-XO starts no OpenEdge session for it "
                 "(no compile, run, test, query or health check) and some settings of its "
                 "files aren't used (see the warnings in problems): if you trust its "
                 "files, add the line trustedProjects: ['" +
                 p.Root + "'] to your user configuration file " + config::UserConfigPath(p.Env) +
                 " (or add the folder to that list, when the file has one already)"));
    EXPECT_EQ(cli.Trust.Note, r.Trust.Note.substr(0, r.Trust.Note.size() - p.Remedy().size() - 2));
    for (const auto& e : cli.Environments) {
      ASSERT_TRUE(e.Check) << e.Name;
      EXPECT_EQ(e.Check->Steps.at(0).Detail,
                "the project isn't trusted, so VE-XO starts no OpenEdge session for it");
    }
    for (const char* agent : {"tell the user", "Don't edit"}) {
      EXPECT_THAT(out, Not(HasSubstr(agent)));
    }
  }
}

// A root outside an untrusted project that a project file names is skipped by every tool: status
// and show-config say so in one line each, naming it as written; one that the user's own file
// sets counts, and so does every root of a trusted project.
TEST(StatusTest, SourceRootsOutsideTheProjectAreSaidToBeSkipped) {
  const std::string skipped =
      ", set by a project file (.vexo.yaml (common)), is skipped: it lies outside the project, "
      "which isn't trusted, so no tool reads a file in it";
  struct Case {
    const char* Shared;
    const char* User;  // empty: no user file
    bool Trusted;
    std::vector<std::string> Skipped;
  } cases[] = {
      {"common: {sourceRoots: [{path: src}, {path: ../shared}, {path: linked}]}\n",
       "",
       false,
       {"../shared", "linked"}},
      {"common: {sourceRoots: [{path: src}, {path: ../shared}, {path: linked}]}\n", "", true, {}},
      {"common: {sourceRoots: [{path: src}]}\n",
       "common: {sourceRoots: [{path: ../shared}]}\n",
       false,
       {}},
      {"common: {sourceRoots: [{path: src}, {path: .}]}\n", "", false, {}},
  };
  for (const auto& c : cases) {
    testkit::Project p;
    if (c.Trusted) p.Trust();
    p.File("src/a.p", "");
    p.Dir.Write("shared/b.p", "");
    std::filesystem::create_directory_symlink(p.Dir.At("shared"), p.Dir.At("proj/linked"));
    p.Shared(c.Shared);
    if (*c.User) p.User(c.User);
    StatusResult r = Report(p);
    ASSERT_EQ(r.Environments.size(), 1u);
    auto shown = ShowConfig(base::Context::Background(), p.Root, "", p.Opts());
    ASSERT_TRUE(shown.ok()) << shown.error().message();
    // Every line that names a root, in status (its problems and the environment's warnings) and
    // in show-config: one per skipped root in each.
    for (const auto* lines : {&r.Problems, &r.Environments[0].Warnings, &shown->Problems}) {
      std::vector<std::string> named;
      for (const auto& line : *lines) {
        for (const char* root : {"../shared", "linked"}) {
          if (line.find(root) != std::string::npos) named.push_back(root);
        }
        // The remedy is said once, by the trust note, not by each line.
        if (line.find(skipped) != std::string::npos) {
          EXPECT_THAT(line, Not(HasSubstr(p.Remedy())));
        }
      }
      EXPECT_EQ(named,
                lines == &r.Environments[0].Warnings ? std::vector<std::string>{} : c.Skipped)
          << c.Shared;
    }
  }
}

TEST(StatusTest, QueryPolicyOffGivesNoConnectWarning) {
  testkit::Project p;
  p.Shared("common: {sourceRoots: [{path: .}], databases: [{name: sports}]}\n");
  StatusResult r = Report(p);
  EXPECT_TRUE(r.Environments[0].Warnings.empty());
}

TEST(StatusTest, InstallationAndHealthCheck) {
  testkit::Project p;
  std::string dlc = oe::testkit::MakeInstallation(p.Dir, "dlc", "12.8");
  p.Shared("common: {sourceRoots: [{path: .}]}\n");
  Options o = p.Opts();
  o.ForcedDLC = dlc;
  StatusResult plain = Report(p, false, &o);
  ASSERT_TRUE(plain.Environments[0].OpenEdge) << plain.Environments[0].OpenEdgeError;
  EXPECT_EQ(plain.Environments[0].OpenEdge->DLC, dlc);
  EXPECT_FALSE(plain.Environments[0].Check);
  EXPECT_TRUE(p.Checked.empty());

  StatusResult checked = Report(p, true, &o);
  ASSERT_TRUE(checked.Environments[0].Check);
  EXPECT_TRUE(checked.Environments[0].Check->OK);
  EXPECT_THAT(p.Checked, ElementsAre("default"));
}

// A project whose sessions can be made, with the environments e0, e1, ... and `more` (YAML).
Options ManyEnvironments(testkit::Project& p, int n, const std::string& more = "") {
  std::string text = "common: {sourceRoots: [{path: .}]}\nenvironments:\n";
  for (int i = 0; i < n; ++i) text += base::Format("  e%d: {}\n", i);
  p.Shared(text + more);
  Options o = p.Opts();
  o.ForcedDLC = oe::testkit::MakeInstallation(p.Dir, "dlc", "12.8");
  return o;
}

// Each check may start OpenEdge: a report runs a few side by side, never more, and checks each
// environment once.
TEST(StatusTest, ChecksAFewEnvironmentsSideBySide) {
  testkit::Project p;
  Options o = ManyEnvironments(p, 3 * kChecksSideBySide);
  std::mutex mu;
  std::condition_variable cv;
  int running = 0, most = 0, started = 0;
  o.Services.Check = [&](const base::Context&, const worker::Session&) {
    std::unique_lock lock(mu);
    most = std::max(most, ++running);
    // The first ones wait for each other, so that a report that ran fewer at once is caught.
    if (++started <= kChecksSideBySide) {
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(30), [&] { return started >= kChecksSideBySide; });
    }
    --running;
    worker::HealthCheck h;
    h.OK = true;
    return h;
  };
  StatusResult r = Report(p, true, &o);
  EXPECT_EQ(most, kChecksSideBySide);
  EXPECT_EQ(started, 3 * kChecksSideBySide);
  ASSERT_EQ(r.Environments.size(), static_cast<size_t>(3 * kChecksSideBySide));
  for (const EnvironmentStatus& e : r.Environments) {
    ASSERT_TRUE(e.Check) << e.Name;
    EXPECT_TRUE(e.Check->OK) << e.Name;
  }
}

// The checks keep within the report's time limit; the environments they did not reach say so.
TEST(StatusTest, AnswersForTheEnvironmentsTheChecksDidNotReach) {
  testkit::Project p;
  Options o = ManyEnvironments(p, 2, "  far: {runtime: ssh}\n");
  o.ChecksLimit = std::chrono::seconds(0);
  StatusResult r = Report(p, true, &o);
  EXPECT_TRUE(p.Checked.empty());
  ASSERT_EQ(r.Environments.size(), 3u);
  for (const EnvironmentStatus& e : r.Environments) {
    if (e.Name == "far") {
      EXPECT_FALSE(e.Check) << "no session, no check";
      continue;
    }
    ASSERT_TRUE(e.Check) << e.Name;
    EXPECT_FALSE(e.Check->OK);
    ASSERT_EQ(e.Check->Steps.size(), 1u);
    EXPECT_EQ(e.Check->Steps[0].Step, "start");
    EXPECT_FALSE(e.Check->Steps[0].OK);
    EXPECT_EQ(e.Check->Steps[0].Detail,
              "not checked: the report's health checks, 8 at a time, ran out of their time limit "
              "of 0s before they reached this environment");
  }
}

// A report over thousands of environments ends with the call: a context already ended, or one
// that ends while the environments are reported, ends it with the context's error.
TEST(StatusTest, EndsWhenTheContextEnds) {
  struct Case {
    const char* Name;
    bool EndBefore;
    int EndAtListing;  // the listing of databases that ends it; 0: none
    int WantListed;
  } cases[] = {
      {"ended before", true, 0, 0},
      {"ended at the second environment", false, 2, 2},
  };
  for (const Case& c : cases) {
    testkit::Project p;
    Options o = ManyEnvironments(p, 12);
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    std::atomic<int> listed = 0;
    o.Services.ListDatabases = [&, cancel = cancel](const std::string&, const std::string&,
                                                    const config::Settings&) {
      if (++listed == c.EndAtListing) cancel();
      return std::vector<DatabaseInfo>{};
    };
    if (c.EndBefore) cancel();
    auto r = Status(ctx, p.Root, false, o);
    ASSERT_FALSE(r.ok()) << c.Name;
    EXPECT_TRUE(r.error().Is(base::ErrCanceled())) << c.Name << ": " << r.error().message();
    EXPECT_EQ(listed, c.WantListed) << c.Name;
  }
}

// A context that ends while checks run ends the report, and no check starts after it ended, not
// even while the end is still being passed on to what was made from the context.
TEST(StatusTest, StartsNoCheckOnceTheContextEnded) {
  testkit::Project p;
  Options o = ManyEnvironments(p, kChecksSideBySide + 4);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::mutex mu;
  std::condition_variable cv;
  int started = 0, started_after_end = 0;
  bool ended = false, returned = false;
  o.Services.Check = [&](const base::Context&, const worker::Session&) {
    std::unique_lock lock(mu);
    ++started;
    if (ended) {
      ++started_after_end;
    } else {
      cv.notify_all();
      cv.wait(lock, [&] { return ended; });
    }
    cv.notify_all();
    return worker::HealthCheck{};
  };
  // Runs first when the context ends, before the end reaches the contexts made from it, and
  // holds it there until the report returned or started a check regardless.
  base::Subscription hold = ctx.OnDone([&] {
    std::unique_lock lock(mu);
    ended = true;
    cv.notify_all();
    cv.wait(lock, [&] { return returned || started_after_end > 0; });
  });
  std::thread ender([&, cancel = cancel] {
    {
      std::unique_lock lock(mu);
      cv.wait(lock, [&] { return started == kChecksSideBySide; });
    }
    cancel();
  });
  auto r = Status(ctx, p.Root, true, o);
  {
    std::lock_guard lock(mu);
    returned = true;
    cv.notify_all();
  }
  ender.join();
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrCanceled())) << r.error().message();
  EXPECT_EQ(started_after_end, 0);
  EXPECT_EQ(started, kChecksSideBySide);
}

TEST(StatusTest, MarkerNoticeOldWorkFolderAndOutdatedRules) {
  testkit::Project p;
  p.Shared("common: {sourceRoots: [{path: .}]}\n");
  p.File(".vexo/project.json",
         R"({"projectId":"abc","initializedAt":"2025-01-01T00:00:00Z","vexoVersion":"1.2.0"})");
  p.File(".vexo/work/x", "");
  p.File("AGENTS.md", "<!-- vexo:begin v7 -->\nold\n<!-- vexo:end -->\n");
  update::WriteCache(p.Env, {std::chrono::system_clock::now(), update::Info{"1.9.0", ""}});
  StatusResult r = Report(p);
  EXPECT_EQ(r.State, "enabled");
  ASSERT_TRUE(r.Marker);
  ASSERT_TRUE(r.Update);
  EXPECT_EQ(r.Update->Latest, "1.9.0");
  ASSERT_GE(r.NextSteps.size(), 2u);
  EXPECT_EQ(r.NextSteps[0],
            "VE-XO 1.9.0 is out (this is 1.3.0): tell the user once; they install it by running "
            "vexo upgrade in a terminal, then restarting their MCP clients. Don't run it yourself");
  EXPECT_THAT(r.NextSteps[1], HasSubstr("run vexo-init to remove the old .vexo/work folder"));
  EXPECT_THAT(r.NextSteps, Not(Contains(kNotEnabled)));
  EXPECT_EQ(r.NextSteps[r.NextSteps.size() - 2],
            "the VE-XO block in AGENTS.md is outdated: run vexo-init with agentRules: true to "
            "update it");
  EXPECT_EQ(r.NextSteps.back(),
            "the project was set up by VE-XO 1.2.0: run vexo-init to bring it up to date");
  // The person at the command line installs it.
  Options cli = p.Opts();
  cli.Words = base::kCommandWords;
  EXPECT_EQ(Report(p, false, &cli).NextSteps.at(0),
            "VE-XO 1.9.0 is out (this is 1.3.0): install it by running vexo upgrade, then restart "
            "your MCP clients");

  // A file named work is no old work folder.
  std::filesystem::remove_all(p.Root + "/.vexo/work");
  p.File(".vexo/work", "");
  EXPECT_THAT(Report(p).NextSteps, Not(Contains(HasSubstr(".vexo/work"))));
}

TEST(StatusTest, MissingPathsSuggestAnAlias) {
  testkit::Project p;
  p.Shared("common: {sourceRoots: [{path: /build/agent/app/src}, {path: /build/agent/app/lib}]}\n");
  p.File("src/a.p", "");
  p.File("lib/b.p", "");
  StatusResult r = Report(p);
  const EnvironmentStatus& e = r.Environments[0];
  ASSERT_EQ(e.MissingPaths.size(), 2u);
  ASSERT_TRUE(e.PathAlias);
  EXPECT_EQ(e.PathAlias->From, "/build/agent/app");
  EXPECT_THAT(r.NextSteps,
              Contains("environment default: 2 folders and files named by the configuration don't "
                       "exist on this machine or lie outside the project, which isn't trusted "
                       "(see missingPaths): the tools won't find the code there. 2 of them are "
                       "in this project under another root: pathAliases: { "
                       "\"/build/agent/app\": \".\" } maps it; vexo-init writes it to "
                       ".vexo/config.yaml (this machine only)"));
}

TEST(DuplicatesTest, SecondOccurrencesAsWritten) {
  EXPECT_THAT(Duplicates({"src", "lib", "src/", "lib", "./src", "a\\b", "a/b"}),
              ElementsAre("src/", "lib", "a/b"));
  EXPECT_TRUE(Duplicates({"src", "Src"}).empty());
}

}  // namespace
}  // namespace vexo::setup
