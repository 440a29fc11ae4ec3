/*
 * Tests of LoadEnvironment and LoadModel. Each one builds a throwaway testkit Project and a
 * LoadPolicy whose user file is "-", which makes Load skip the user layer, or the project's own
 * user file. The policy's Report collects lines into a vector, and Env points at the project's own
 * variables. The test then compares the reported lines, the model's Problems and the error
 * message. Together they pin the order of reporting, which lines refuse which callers, the remedy
 * line for untrusted projects, and cancellation.
 */
#include "internal/config/load_environment.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/config/testkit.h"

namespace vexo::config {
namespace {

using ::testing::AllOf;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::Project;

// The line Load gives for the unknown top-level key zzz in the shared file used by several cases
// below.
constexpr const char* kWarning = "warning: .vexo.yaml: unknown setting zzz, ignored";
// The line Load gives for the shared file's default: yes. Being an error line, it refuses only a
// policy with RefuseErrors.
constexpr const char* kError = "error: .vexo.yaml: environments.dev.default must be true or false";

// Every caller turns a name into an environment through the one loader: problem lines are
// reported in order before anything fails, warnings travel with the result, and error lines
// refuse only a caller that asks for it.
TEST(LoadEnvironmentTest, OnePolicyForProblemLines) {
  // Shared is the .vexo.yaml text, and empty writes no file. Env empty asks for the default
  // environment. Reported is what Report must receive and, on success, what the model's Problems
  // must hold.
  struct Case {
    const char* Name;
    const char* Shared;
    bool Refuse;
    const char* Env;
    std::vector<std::string> Reported;
    const char* Error;  // empty: the environment resolves
  } cases[] = {
      {"a warning goes on", "zzz: 1\nenvironments: {dev: {}}\n", true, "dev", {kWarning}, ""},
      {"an error refuses the tools",
       "environments: {dev: {default: yes}}\n",
       true,
       "dev",
       {kError},
       "configuration problems:\nerror: .vexo.yaml: environments.dev.default must be "
       "true or false"},
      {"the command line goes on past an error",
       "environments: {dev: {default: yes}}\n",
       false,
       "dev",
       {kError},
       ""},
      {"an unknown name after the lines",
       "zzz: 1\nenvironments: {dev: {}}\n",
       false,
       "nosuch",
       {kWarning},
       "unknown environment \"nosuch\" (configured: dev)"},
      {"no configuration: the default environment", "", true, "", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Project p;
    // With no shared file there are no environments, so EnvironmentNames gives just "default" and
    // DefaultChoice picks it as the only one.
    if (*c.Shared) p.Shared(c.Shared);
    std::vector<std::string> reported;
    LoadPolicy policy;
    // "-" makes Load clear the user path, so no user file on the test machine adds lines.
    policy.Config.UserConfigPath = "-";
    policy.RefuseErrors = c.Refuse;
    policy.Report = [&](const std::string& line) { reported.push_back(line); };
    // The project's own variables, so the process environment reaches no case. p lives for the
    // whole iteration, outliving the model as LoadPolicy requires.
    policy.Env = &p.Env;
    auto got = LoadEnvironment(p.Root, c.Env, policy);
    // Compared before the error check: the failing cases must still have reported their lines,
    // since lines go out before anything fails.
    EXPECT_EQ(reported, c.Reported);
    if (*c.Error) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().message(), c.Error);
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().message();
    // Problems equals the reported lines here only because these projects produce no restriction
    // lines, and so no remedy line.
    EXPECT_EQ(got->Model.Problems, c.Reported);
    // An empty request resolves to "default" in the last case, as traced above.
    EXPECT_EQ(got->Env.Name, *c.Env ? c.Env : "default");
  }
}

// What an untrusted project's environment doesn't use is reported with the file's lines, each
// line once, then the remedy once, and refuses nothing.
TEST(LoadEnvironmentTest, ReportsTheEnvironmentsRestrictionsOnce) {
  // An untrusted project (no p.Trust()) whose common section sets dlc and a propath outside it.
  Project p;
  // Load takes dlc out with a warning when the file is read. Resolve then lists it among the
  // environment's restrictions as well, yet it is reported only once.
  p.Shared("common: {dlc: /opt/dlc, propath: [/elsewhere]}\nenvironments: {dev: {}}\n");
  std::vector<std::string> reported;
  LoadPolicy policy;
  policy.Config.UserConfigPath = "-";
  // Refusing errors changes nothing: every line here is a warning.
  policy.RefuseErrors = true;
  policy.Report = [&](const std::string& line) { reported.push_back(line); };
  policy.Env = &p.Env;
  auto got = LoadEnvironment(p.Root, "dev", policy);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_THAT(reported,
              ElementsAre(StartsWith("warning: common.dlc /opt/dlc, set by a project file"),
                          StartsWith("warning: propath /elsewhere, set by a project file "
                                     "(.vexo.yaml (common)), lies outside the project"),
                          "warning: the project isn't trusted: " + p.Remedy()));
  // The remedy goes to Report but not into Problems, so it is dropped before comparing.
  reported.pop_back();
  EXPECT_EQ(got->Model.Problems, reported);
}

// Each setting of an untrusted project's files that names a folder or file outside it (or a help
// file anywhere) is one line saying what is left out and why, without the remedy: that follows
// once, after the lines. The same setting in the user's own file, or in a trusted project's, is no
// line.
TEST(LoadEnvironmentTest, EachOutsideSettingIsOneLineThenTheRemedyOnce) {
  // Each setting goes under common. Line is the start of its one warning, which must not contain
  // the remedy.
  struct Case {
    const char* Setting;  // under common
    const char* Line;     // how its line begins
  } cases[] = {
      {"testRoots: [tests, ../shared-tests]",
       "warning: testRoots ../shared-tests, set by a project file (.vexo.yaml (common)), is "
       "skipped: it lies outside the project, which isn't trusted, so no tool reads a file in it"},
      {"runnableRoots: [scratch, /opt/scripts]",
       "warning: runnableRoots /opt/scripts, set by a project file (.vexo.yaml (common)), is "
       "skipped: it lies outside the project"},
      {"classDocumentation: [docs/a.json, {file: ../docs/b.json, path: src}]",
       "warning: classDocumentation ../docs/b.json, set by a project file (.vexo.yaml (common)), "
       "is not read: it lies outside the project, which isn't trusted"},
      {"adeSource: /opt/ade/src",
       "warning: adeSource /opt/ade/src, set by a project file (.vexo.yaml (common)), is not "
       "read: it lies outside the project"},
      // The help file's text is served as the ABL reference: not used, inside the project or not.
      {"reference: {chm: ../help/lgrfeng.chm}",
       "warning: reference.chm ../help/lgrfeng.chm, set by a project file (.vexo.yaml (common)), "
       "is not used: the project isn't trusted, so its files don't choose the ABL reference"},
      {"reference: {source: chm, chm: help/lgrfeng.chm}",
       "warning: reference.chm help/lgrfeng.chm, set by a project file (.vexo.yaml (common)), "
       "is not used: the project isn't trusted, so its files don't choose the ABL reference"},
      {"workingDirectory: ../run",
       "warning: workingDirectory ../run, set by a project file (.vexo.yaml (common)), is not "
       "used: it lies outside the project, which isn't trusted, so the project's own folder is "
       "the working folder"},
  };
  // The same setting in an untrusted project's file, in a trusted project's file, and in the
  // user's own file.
  enum Who { kUntrusted, kTrusted, kUsersOwn };
  for (const Case& c : cases) {
    for (Who who : {kUntrusted, kTrusted, kUsersOwn}) {
      SCOPED_TRACE(std::string(c.Setting) + (who == kTrusted    ? ", trusted"
                                             : who == kUsersOwn ? ", the user's own"
                                                                : ""));
      Project p;
      std::string setting = std::string("common:\n  ") + c.Setting + "\n";
      // A user file always exists so that its layer is read. It holds the setting only in the
      // kUsersOwn case.
      p.User(who == kUsersOwn ? setting : "# the user's own\n");
      if (who == kTrusted) p.Trust();
      p.Shared((who == kUsersOwn ? "" : setting) + "environments: {dev: {}}\n");
      std::vector<std::string> reported;
      LoadPolicy policy;
      // The project's own user file here, not "-", since two of the set-ups depend on it.
      policy.Config.UserConfigPath = p.UserConfig;
      policy.Report = [&](const std::string& line) { reported.push_back(line); };
      policy.Env = &p.Env;
      auto got = LoadEnvironment(p.Root, "dev", policy);
      ASSERT_TRUE(got.ok()) << got.error().message();
      // Trusted, or set by the user: no line at all, not even the remedy.
      if (who != kUntrusted) {
        EXPECT_THAT(reported, ElementsAre());
        continue;
      }
      // Exactly two lines: the setting's line, then the remedy once.
      EXPECT_THAT(reported, ElementsAre(AllOf(StartsWith(c.Line), Not(HasSubstr(p.Remedy()))),
                                        "warning: the project isn't trusted: " + p.Remedy()));
    }
  }
}

// Without an environment: both lines stay in Problems in order. RefuseErrorLines keeps only the
// error line, and RefuseErrors makes LoadModel fail with that same message.
TEST(LoadEnvironmentTest, ModelAloneRefusesLikeTheEnvironment) {
  Project p;
  p.Shared("zzz: 1\nenvironments: {dev: {default: yes}}\n");
  LoadPolicy policy;
  policy.Config.UserConfigPath = "-";
  policy.Env = &p.Env;
  auto kept = LoadModel(p.Root, policy);
  ASSERT_TRUE(kept.ok());
  EXPECT_THAT(kept->Problems, ElementsAre(kWarning, kError));
  EXPECT_EQ(RefuseErrorLines(*kept).message(), std::string("configuration problems:\n") + kError);
  policy.RefuseErrors = true;
  auto refused = LoadModel(p.Root, policy);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), std::string("configuration problems:\n") + kError);
}

// A context cancelled before the call: both loaders fail with ErrCanceled, and nothing is
// reported.
TEST(LoadEnvironmentTest, EndsWithTheCallsContext) {
  Project p;
  p.Shared("environments: {dev: {}}\n");
  std::vector<std::string> reported;
  LoadPolicy policy;
  policy.Config.UserConfigPath = "-";
  policy.Env = &p.Env;
  policy.Report = [&](const std::string& line) { reported.push_back(line); };
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  policy.Ctx = ctx;
  cancel();
  auto model = LoadModel(p.Root, policy);
  ASSERT_FALSE(model.ok());
  EXPECT_TRUE(model.error().Is(base::ErrCanceled())) << model.error().message();
  auto env = LoadEnvironment(p.Root, "dev", policy);
  ASSERT_FALSE(env.ok());
  EXPECT_TRUE(env.error().Is(base::ErrCanceled())) << env.error().message();
  EXPECT_THAT(reported, ElementsAre());
}

}  // namespace
}  // namespace vexo::config
