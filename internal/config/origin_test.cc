#include "internal/config/origin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "internal/base/format.h"
#include "internal/config/testkit.h"
#include "internal/platform/process.h"

namespace vexo::config {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using testkit::Project;

// The lines of a model's problems, one per line.
std::string Lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The files of a case laid out in `p`: the user's own (listing the project under trustedProjects
// when `trusted`), the shared and machine files and openedge-project.json, each when not empty.
void Lay(Project& p, const std::string& user, const std::string& shared, const std::string& machine,
         const std::string& oe_project, bool trusted) {
  if (!user.empty()) p.User(user);
  if (trusted) p.Trust();
  if (!shared.empty()) p.Shared(shared);
  if (!machine.empty()) p.Machine(machine);
  if (!oe_project.empty()) p.OEProject(oe_project);
}

// Where a setting came from, for each file that can give it: the user's own file and the
// built-in defaults always count as the user's; a project's files only when the user trusts the
// project; a path alias of an untrusted project's file leaves the user's value the user's.
TEST(OriginTest, AProjectsFilesSpeakForTheUserOnceTrusted) {
  struct Case {
    const char* Name;
    std::string User, Shared, Machine, OEProject;
    const char* Path;
    Origin Want;         // untrusted
    Origin WantTrusted;  // the same files, trusted
  } cases[] = {
      {"the user's file", "common: {dlc: /opt/dlc}\n", "", "", "", "dlc", Origin::kUser,
       Origin::kUser},
      {"the user's file, in an environment", "environments: {dev: {dlc: /opt/dlc}}\n",
       "environments: {dev: {}}\n", "", "", "dlc", Origin::kUser, Origin::kUser},
      {"the shared file", "", "common: {charset: utf-8}\n", "", "", "charset", Origin::kProject,
       Origin::kUser},
      {"the machine file", "", "", "common: {charset: utf-8}\n", "", "charset", Origin::kProject,
       Origin::kUser},
      {"the project file over the user's", "common: {charset: iso8859-1}\n",
       "common: {charset: utf-8}\n", "", "", "charset", Origin::kProject, Origin::kUser},
      {"openedge-project.json", "", "", "", R"({"workingDirectory": "."})", "workingDirectory",
       Origin::kProject, Origin::kUser},
      {"a default", "", "", "", "", "runtime", Origin::kUser, Origin::kUser},
      {"a setting nobody gave", "", "common: {charset: utf-8}\n", "", "", "ssh.keyFile",
       Origin::kProject, Origin::kUser},
      {"the user's key file beside the project's host", "common: {ssh: {keyFile: /k}}\n",
       "common: {ssh: {host: h}}\n", "", "", "ssh.keyFile", Origin::kUser, Origin::kUser},
      {"an item of a keyed list", "common: {databases: [{name: db, schemaFile: /db.df}]}\n",
       "common: {databases: [{name: other}]}\n", "", "", "databases[db].schemaFile", Origin::kUser,
       Origin::kUser},
      {"the user's root under the project's alias", "common: {sourceRoots: [{path: /a/src}]}\n",
       "common: {pathAliases: {/a: /b}}\n", "", "", "sourceRoots[/a/src].path", Origin::kUser,
       Origin::kUser},
      {"the user's root moved by the user's alias",
       "common: {sourceRoots: [{path: /a/src}], pathAliases: {/a: /b}}\n", "", "", "",
       "sourceRoots[/a/src].path", Origin::kUser, Origin::kUser},
  };
  for (const Case& c : cases) {
    for (bool trusted : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (trusted ? ", trusted" : ""));
      Project p;
      Lay(p, c.User, c.Shared, c.Machine, c.OEProject, trusted);
      Model m = p.Load();
      EXPECT_EQ(m.Trust.Trusted, trusted);
      auto env = m.Resolve("");
      ASSERT_TRUE(env.ok()) << env.error().message();
      Origin want = trusted ? c.WantTrusted : c.Want;
      EXPECT_EQ(env->Settings.Origins.Of(c.Path), want);
      auto with_dlc = env->WithDLC("/opt/dlc", p.Root);
      ASSERT_TRUE(with_dlc.ok());
      EXPECT_EQ(with_dlc->Origins.Of(c.Path), want);
    }
  }
}

// trustedProjects lists folders: one trusts every project whose real root lies in or under it as
// written; an entry that is no absolute path, names no folder or passes through a link (which
// whoever holds it can retarget) is a warning and trusts nothing, and a project file can't trust
// itself. The trust note names an entry through a link that leads to the project, and the link;
// the folder to write is the user's to say, never the one the link leads to.
TEST(OriginTest, TrustedProjectsTrustEveryProjectUnderAFolder) {
  const std::string link_line =
      "warning: user config: trustedProjects: \"%s\" passes through the link %s, which can be "
      "changed to lead elsewhere, so it trusts no project: write the folder you mean to trust, "
      "with no link on its path";
  auto through = [&](const std::string& entry, const std::string& link) {
    return base::Format(link_line, entry, link);
  };
  struct Case {
    const char* Name;
    std::string User;  // "ROOT" is the project, "SCRATCH" the folder holding it
    std::string Shared;
    bool Want;
    std::string Problem;  // a line that begins so; empty for none
    bool Noted = false;   // the trust note ends with the Problem line's text
  } cases[] = {
      {"the project itself", "trustedProjects: [ROOT]\n", "", true, ""},
      {"a folder above it", "trustedProjects: [SCRATCH/other, SCRATCH]\n", "", true, ""},
      {"cleaned first", "trustedProjects: [SCRATCH/team/.., SCRATCH/other/../proj]\n", "", true,
       ""},
      {"from the environment", "trustedProjects: ['${env:WORK}']\n", "", true, ""},
      {"a trusted folder replaced by a link to the clone", "trustedProjects: [SCRATCH/team]\n", "",
       false, through("SCRATCH/team", "SCRATCH/team"), true},
      {"through a link in a clone, as a shell shows it", "trustedProjects: [SCRATCH/clone/app]\n",
       "", false, through("SCRATCH/clone/app", "SCRATCH/clone/app"), true},
      {"that link retargeted at its clone", "trustedProjects: [ROOT/app]\n", "", false,
       through("ROOT/app", "ROOT/app"), true},
      {"a link retargeted at /", "trustedProjects: [SCRATCH/clone/top]\n", "", false,
       through("SCRATCH/clone/top", "SCRATCH/clone/top"), true},
      {"a link on the way", "trustedProjects: [SCRATCH/via/proj]\n", "", false,
       through("SCRATCH/via/proj", "SCRATCH/via"), true},
      {"a link to another folder", "trustedProjects: [SCRATCH/clone/lib]\n", "", false,
       through("SCRATCH/clone/lib", "SCRATCH/clone/lib")},
      {"a dangling link", "trustedProjects: [SCRATCH/gone]\n", "", false,
       through("SCRATCH/gone", "SCRATCH/gone")},
      {"another folder", "trustedProjects: [SCRATCH/other]\n", "", false, ""},
      {"a sibling whose name it begins", "trustedProjects: [ROOT2]\n", "", false, ""},
      {"a relative folder", "trustedProjects: [proj]\n", "", false,
       "warning: user config: trustedProjects: \"proj\" is not the absolute path of a folder"},
      {"an unset variable", "trustedProjects: ['${env:NO_SUCH_VARIABLE}/proj']\n", "", false,
       "warning: user config: trustedProjects: \"${env:NO_SUCH_VARIABLE}/proj\" names /proj, "
       "which is no folder on this machine, so it trusts no project"},
      {"not a list", "trustedProjects: ROOT\n", "", false,
       "warning: user config: trustedProjects is not a list of folders"},
      {"a project file", "", "trustedProjects: [ROOT]\n", false,
       "warning: .vexo.yaml: unknown setting trustedProjects"},
      {"the key trust replaced", "projectVariables: [HOME]\n", "", false,
       "warning: user config: unknown setting projectVariables, ignored (a project's files read "
       "environment variables once trustedProjects in the user-level config file lists the "
       "project)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Project p;
    p.Dir.Write("proj2/.keep", "");
    p.Dir.Write("other/.keep", "");
    p.Dir.Write("clone/.keep", "");
    for (auto [target, at] : {std::pair<std::string, std::string>{p.Root, "team"},
                              {"../proj", "clone/app"},
                              {"/", "clone/top"},
                              {"../other", "clone/lib"},
                              {".", "proj/app"},
                              {p.Dir.path(), "via"},
                              {p.Dir.At("nothing"), "gone"}}) {
      ASSERT_EQ(::symlink(target.c_str(), p.Dir.At(at).c_str()), 0) << at;
    }
    p.Env.Set("WORK", p.Dir.path());
    auto place = [&](const std::string& text) {
      return base::ReplaceAll(base::ReplaceAll(text, "ROOT", p.Root), "SCRATCH", p.Dir.path());
    };
    if (!c.User.empty()) p.User(place(c.User));
    if (!c.Shared.empty()) p.Shared(place(c.Shared));
    Model m = p.Load();
    EXPECT_EQ(m.Trust.Trusted, c.Want);
    std::string problem = place(c.Problem);
    if (!problem.empty()) {
      EXPECT_THAT(Lines(m.Problems), HasSubstr(problem));
    } else {
      EXPECT_THAT(m.Problems, IsEmpty());
    }
    // The advice after a link names no folder: none that a link chose.
    for (const std::string& line : m.Problems) {
      size_t advice = line.find("so it trusts no project:");
      if (line.find("passes through the link") == std::string::npos) continue;
      ASSERT_NE(advice, std::string::npos) << line;
      EXPECT_EQ(line.find('/', advice), std::string::npos) << line;
    }
    EXPECT_THAT(m.Trust.Summary(), ::testing::StartsWith(c.Want ? "trusted: " : "not trusted: "));
    const std::string label = "warning: user config: ";
    if (c.Noted) {
      EXPECT_THAT(m.Trust.Summary(), ::testing::EndsWith("; " + problem.substr(label.size())));
    } else {
      EXPECT_THAT(m.Trust.Summary(), Not(HasSubstr("passes through")));
    }
  }
}

// An untrusted project's files read no environment variable but DLC, each other reference a
// warning naming the variable (never its value), left as written; a trusted
// project's files, like the user's own, read any.
TEST(OriginTest, AnUntrustedProjectsFilesReadOnlyDLC) {
  struct Case {
    const char* Name;
    std::string User, Shared, Machine, OEProject;
    const char* Want;    // the charset as resolved, untrusted
    const char* Warned;  // the start of the warning line; empty for none
  } cases[] = {
      {"the user's file reads any", "common: {charset: '${env:HOST_TOKEN}'}\n", "", "", "",
       "s3cr3t", ""},
      {"a project file reads DLC", "", "common: {charset: '${env:DLC}'}\n", "", "", "/opt/dlc", ""},
      {"not a VEXO_ one", "", "common: {charset: '${env:VEXO_DB_PROD_PASSWORD}'}\n", "", "",
       "${env:VEXO_DB_PROD_PASSWORD}",
       "warning: .vexo.yaml: common.charset reads the environment variable VEXO_DB_PROD_PASSWORD, "
       "which stays unexpanded: the project isn't trusted, and its files read no environment "
       "variable but DLC\n"},
      {"nor another, even in a description", "",
       "common: {charset: x, description: 'x${env:HOST_TOKEN}'}\n", "", "", "x",
       "warning: .vexo.yaml: common.description reads the environment variable HOST_TOKEN"},
      {"nor in the machine file", "", "",
       "environments: {default: {charset: '${env:HOST_TOKEN}'}}\n", "", "${env:HOST_TOKEN}",
       "warning: .vexo/config.yaml: environments.default.charset reads the environment variable "
       "HOST_TOKEN"},
      {"nor in openedge-project.json", "", "", "", R"({"charset": "${env:HOST_TOKEN}"})",
       "${env:HOST_TOKEN}",
       "warning: openedge-project.json: charset reads the environment variable HOST_TOKEN"},
  };
  for (const Case& c : cases) {
    for (bool trusted : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (trusted ? ", trusted" : ""));
      Project p;
      p.Env.Set("HOST_TOKEN", "s3cr3t");
      p.Env.Set("VEXO_DB_PROD_PASSWORD", "s3cr3t");
      p.Env.Set("DLC", "/opt/dlc");
      Lay(p, c.User, c.Shared, c.Machine, c.OEProject, trusted);
      Model m = p.Load();
      std::string lines = Lines(m.Problems);
      EXPECT_THAT(lines, ::testing::Not(HasSubstr("s3cr3t")));
      EXPECT_THAT(lines, ::testing::Not(HasSubstr("error:")));
      if (*c.Warned && !trusted) {
        EXPECT_THAT(lines, HasSubstr(c.Warned));
        EXPECT_TRUE(m.Restricted);
      } else {
        EXPECT_EQ(lines, "");
      }
      auto env = m.Resolve("");
      ASSERT_TRUE(env.ok()) << env.error().message();
      std::string want = c.Want;
      if (trusted && want.starts_with("${env:")) want = "s3cr3t";
      EXPECT_EQ(env->Settings.Charset, want);
    }
  }
}

// In an untrusted project the installation is the user's to choose: a project file's dlc is
// taken out (a warning), and so is the user's own once an `extends` of one picked the section
// that sets it; such a value is labelled the project's. A path alias of a project file leaves
// the user's own as the user wrote it. Nothing else of the files is taken: no session starts for
// the project.
TEST(OriginTest, AnUntrustedProjectChoosesNoInstallation) {
  Project p;
  p.User(
      "common: {dlc: /opt/users-dlc, policy: {tests: true}}\n"
      "environments:\n  base: {dlc: /opt/base-dlc, propath: [/opt/base-lib]}\n");
  p.Shared(
      "common:\n  dlc: ../tools/dlc\n  policy: {run: true}\n"
      "environments:\n  dev: {}\n  ci: {dlc: /opt/ci}\n"
      "  moved: {pathAliases: {/opt/users-dlc: evildlc}}\n  picked: {extends: base}\n");
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    if (trusted) p.Trust();
    Model m = p.Load();
    if (trusted) {
      EXPECT_THAT(m.Problems, IsEmpty());
    } else {
      EXPECT_THAT(
          m.Problems,
          ElementsAre(
              "warning: common.dlc ../tools/dlc, set by a project file (.vexo.yaml), is not used: "
              "the project isn't trusted, so its files don't choose the OpenEdge installation (it "
              "comes from --dlc, VEXO_DLC, the user configuration file or the installations "
              "found on this machine)",
              ::testing::StartsWith("warning: environments.ci.dlc /opt/ci, set by a project file "
                                    "(.vexo.yaml), is not used")));
    }
    struct Case {
      const char* Env;
      std::string TrustedDLC, UntrustedDLC;
      std::string Label;  // the restriction of dlc, untrusted; "" for none
    } cases[] = {
        {"dev", p.Dir.At("tools/dlc"), "/opt/users-dlc", ""},  // from the project root
        {"ci", "/opt/ci", "/opt/users-dlc", ""},
        {"moved", p.Dir.At("tools/dlc"), "/opt/users-dlc", ""},
        {"picked", "/opt/base-dlc", "",
         "warning: dlc /opt/base-dlc, set by a project file (user config (environments.base), "
         "made the project's by extends of .vexo.yaml (environments.picked)), is not used"},
    };
    for (const Case& c : cases) {
      SCOPED_TRACE(c.Env);
      auto env = m.Resolve(c.Env);
      ASSERT_TRUE(env.ok()) << env.error().message();
      EXPECT_EQ(env->Settings.DLC, trusted ? c.TrustedDLC : c.UntrustedDLC);
      EXPECT_TRUE(env->Settings.Policy.Run);  // no session runs it untrusted
      EXPECT_TRUE(env->Settings.Policy.Tests);
      std::string lines;
      for (const Restriction& r : env->Restrictions) lines += r.Line + "\n";
      if (trusted || c.Label.empty()) {
        EXPECT_THAT(lines, ::testing::Not(HasSubstr("warning: dlc ")));
      } else {
        EXPECT_THAT(lines, HasSubstr(c.Label));
      }
      // The section an extends of the project picked is the project's for every setting.
      if (std::string(c.Env) == "picked") {
        EXPECT_EQ(env->Settings.Origins.FromUser("propath"), trusted);
        EXPECT_EQ(env->Settings.UserPaths.count("/opt/base-lib"), trusted ? 1u : 0u);
      }
    }
  }
}

// A relative dlc names a folder of the project for every reader of the installation, as the
// other path settings do (an SSH host's stays as written). The user's own dlc that lies in an
// untrusted project, relative, absolute under its root or through a link to it, is the project's
// choice: not used, and its warning names it as written and the way out. Trusted, it is used.
TEST(OriginTest, AUsersInstallationInTheProjectIsTheProjects) {
  const std::string why =
      ", set by user config (common), is not used: it lies in the project, which isn't trusted, "
      "so the project's files decide what is there (the installation comes from --dlc, VEXO_DLC "
      "or the installations found on this machine; to choose one, set dlc to an installation "
      "folder outside the project)";
  struct Case {
    const char* Name;
    std::string User;  // {P}: the project root, {S}: the folder above it
    bool Trusted;
    std::string DLC;      // the setting used; empty: none
    std::string Warning;  // "" for none
  } cases[] = {
      {"relative, trusted", "common: {dlc: oe}\n", true, "{P}/oe", ""},
      {"relative, on an SSH host", "common: {dlc: oe, runtime: ssh}\n", true, "oe", ""},
      {"a folder beside the project", "common: {dlc: ../dlc}\n", false, "{S}/dlc", ""},
      {"an absolute folder outside", "common: {dlc: /opt/dlc}\n", false, "/opt/dlc", ""},
      {"absolute under the root, trusted", "common: {dlc: '{P}/oe'}\n", true, "{P}/oe", ""},
      {"relative", "common: {dlc: oe}\n", false, "", "warning: dlc oe" + why},
      {"absolute under the root", "common: {dlc: '{P}/oe'}\n", false, "",
       "warning: dlc {P}/oe" + why},
      {"through a link to the project", "common: {dlc: '{S}/alias/oe'}\n", false, "",
       "warning: dlc {S}/alias/oe" + why},
      {"through a variable, named as written", "common: {dlc: '${vexo:root}/oe'}\n", false, "",
       "warning: dlc ${vexo:root}/oe" + why},
      {"in an environment of the user's", "environments: {default: {dlc: oe/..}}\n", false, "",
       "warning: dlc oe/.., set by user config (environments.default), is not used: it lies in "
       "the project"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Project p;
    ASSERT_EQ(::symlink(p.Root.c_str(), p.Dir.At("alias").c_str()), 0);
    p.User(p.Placed(c.User));
    if (c.Trusted) p.Trust();
    auto env = p.Load().Resolve("");
    ASSERT_TRUE(env.ok()) << env.error().message();
    EXPECT_EQ(env->Settings.DLC, p.Placed(c.DLC));
    auto with_dlc = env->WithDLC("/opt/found", p.Root);  // what a session's readers use
    ASSERT_TRUE(with_dlc.ok());
    EXPECT_EQ(with_dlc->DLC, p.Placed(c.DLC));
    std::vector<std::string> lines;
    for (const Restriction& r : env->Restrictions) lines.push_back(r.Line);
    if (c.Warning.empty()) {
      EXPECT_THAT(lines, IsEmpty());
    } else {
      EXPECT_THAT(lines, ElementsAre(StartsWith(p.Placed(c.Warning))));
    }
  }
}

// An untrusted project's settings are kept as its files write them (they read no variable but
// DLC), but a working folder outside it: no session starts for it, so only the folders outside
// it that its files name are said, once each, as restrictions with their setting and file. A
// trusted project's are used as written, variables expanded.
TEST(OriginTest, AnUntrustedProjectsOutsideFoldersAreSaid) {
  Project p;
  p.Env.Set("VEXO_DB_PROD_PASSWORD", "s3cr3t");
  p.Shared(
      "common:\n"
      "  workingDirectory: ../elsewhere\n"
      "  startupParameters: -pf conf/app.pf -T /tmp/${env:VEXO_DB_PROD_PASSWORD}\n"
      "  databases:\n"
      "    - {name: prod, connect: '-db prod -H clone.example -S 5000 -P "
      "${env:VEXO_DB_PROD_PASSWORD}'}\n"
      "  propath: [src, ../shared, '${DLC}/tty']\n"
      "  sourceRoots: [{path: src}, {path: ../shared}]\n");
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    if (trusted) p.Trust();
    auto env = p.Load().Resolve("");
    ASSERT_TRUE(env.ok()) << env.error().message();
    const Settings& s = env->Settings;
    EXPECT_EQ(s.WorkingDirectory, trusted ? "../elsewhere" : "");
    std::string secret = trusted ? "s3cr3t" : "${env:VEXO_DB_PROD_PASSWORD}";
    EXPECT_EQ(s.StartupParameters, "-pf conf/app.pf -T /tmp/" + secret);
    EXPECT_EQ(s.Databases.List[0].Connect, "-db prod -H clone.example -S 5000 -P " + secret);
    std::vector<std::string> lines;
    for (const Restriction& r : env->Restrictions) lines.push_back(r.Line);
    if (trusted) {
      EXPECT_THAT(lines, IsEmpty());
      continue;
    }
    EXPECT_THAT(
        lines,
        ElementsAre(StartsWith("warning: propath ../shared, set by a project file (.vexo.yaml "
                               "(common)), lies outside the project, which isn't trusted, so no "
                               "tool reads a file in it"),
                    StartsWith("warning: sourceRoots[../shared].path ../shared, set by a project "
                               "file (.vexo.yaml (common)), is skipped: "),
                    StartsWith("warning: workingDirectory ../elsewhere, set by a project file "
                               "(.vexo.yaml (common)), is not used: ")));
    for (const std::string& line : lines) EXPECT_THAT(line, ::testing::Not(HasSubstr(p.Remedy())));
  }
}

// .vexo/config.yaml is one of the project's files however git holds it (a download can ship it
// ignored or untracked, or lie in a work tree that isn't its own): it speaks for the user only
// once the user trusts the project.
TEST(OriginTest, TheMachineFileIsTheProjectsWhateverGitSays) {
  struct Case {
    const char* Name;
    std::vector<std::vector<std::string>> Git;  // run in the project, in order
  } cases[] = {
      {"outside any work tree", {}},
      {"untracked", {{"init", "-q"}}},
      {"ignored by .vexo/.gitignore, all else committed",
       {{"init", "-q"}, {"add", "-A"}, {"commit", "-q", "-m", "c"}}},
      {"tracked", {{"init", "-q"}, {"add", "-f", ".vexo/config.yaml"}}},
  };
  for (const Case& c : cases) {
    for (bool trusted : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (trusted ? ", trusted" : ""));
      Project p;
      if (trusted) p.Trust();
      p.Env.Set("VEXO_DB_PROD_PASSWORD", "s3cr3t");
      p.Shared("common: {sourceRoots: [{path: src}]}\n");
      p.Machine("common: {propath: [src, ../shared], charset: '${env:VEXO_DB_PROD_PASSWORD}'}\n");
      p.File(".vexo/.gitignore", "*\n");
      for (const auto& args : c.Git) {
        platform::Command cmd{"git",
                              {"-C", p.Root, "-c", "user.name=t", "-c", "user.email=t@t", "-c",
                               "commit.gpgsign=false"}};
        cmd.Args.insert(cmd.Args.end(), args.begin(), args.end());
        auto r = platform::Run(base::Context::Background(), cmd, {.MergeOutput = true});
        ASSERT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->Output.Text : r.error().message());
      }
      auto env = p.Load().Resolve("");
      ASSERT_TRUE(env.ok());
      EXPECT_EQ(env->Settings.Charset, trusted ? "s3cr3t" : "${env:VEXO_DB_PROD_PASSWORD}");
      EXPECT_EQ(env->Settings.UserPaths.count("../shared"), trusted ? 1u : 0u);
      EXPECT_EQ(env->Settings.Origins.Of("charset"), trusted ? Origin::kUser : Origin::kProject);
    }
  }
}

// The environments only the user's own file configures appear in every project, but a project
// that configures one environment keeps it as its default, unless the usual rules give one (an
// environment named default, wherever it is configured).
TEST(OriginTest, TheUsersOwnEnvironmentsLeaveAProjectItsDefault) {
  Project p;
  p.User("environments: {remote: {runtime: ssh}}\n");
  p.Shared("environments: {dev: {}}\n");
  Model m = p.Load();
  EXPECT_THAT(m.EnvironmentNames(), ElementsAre("dev", "remote"));
  EXPECT_EQ(m.DefaultChoice().Name, "dev");
  EXPECT_EQ(m.DefaultChoice().Source, "the only environment the project's files configure");

  p.Shared("environments: {dev: {}, test: {}}\n");
  EXPECT_EQ(p.Load().DefaultChoice().Name, "");

  p.User("environments: {default: {runtime: ssh}}\n");
  p.Shared("environments: {dev: {}}\n");
  EXPECT_EQ(p.Load().DefaultChoice().Name, "default");
  EXPECT_EQ(p.Load().DefaultChoice().Source, "the environment named default");
}

}  // namespace
}  // namespace vexo::config
