#include "internal/worker/session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "internal/config/testkit.h"
#include "internal/oe/testkit.h"
#include "internal/worker/compile.h"
#include "internal/worker/run.h"
#include "internal/worker/test_run.h"
#include "internal/worker/testkit.h"
#include "internal/worker/timing.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
using base::json::Value;
using Words = std::vector<std::string>;

// A session made by hand: project /p, source roots src and lib/abl, installation /dlc.
Session Plain() {
  Session s;
  s.Root = "/p";
  s.Environment = "dev";
  s.Settings.SourceRoots = {{"src", {}, {}}, {"lib/abl", {}, {}}};
  s.Installation.DLC = "/dlc";
  s.Installation.Version = "12.8.3";
  return s;
}

// The server sweeps what killed one-shot runs, workers and test runs left, whatever their kind.
TEST(SessionTest, SweepTemporaryFoldersTakesEveryKindOfStaleFolder) {
  testkit::TempDir tmp;
  platform::MapEnviron env;
  env.Set("TMPDIR", tmp.path());
  pid_t child = fork();
  if (child == 0) _exit(0);
  ASSERT_GT(child, 0);
  waitpid(child, nullptr, 0);
  std::string dead = std::to_string(child), live = std::to_string(getpid());
  struct Case {
    std::string Name;
    bool Old;
    bool Kept;
  } cases[] = {
      {"vexo-" + dead + "-abc123", false, false},
      {"vexo-worker-" + dead + "-abc123", false, false},
      {"vexo-tests-" + dead + "-abc123", false, false},
      {"vexo-tests-" + live + "-abc123", true, true},
      {"vexo-tests-abc123", true, false},  // an older version's, untouched for two days
      {"vexo-tests-abc124", false, true},
  };
  for (const auto& c : cases) {
    std::filesystem::create_directories(tmp / c.Name);
    std::ofstream(tmp / (c.Name + "/request.json")) << "{\"connect\":\"-P secret\"}";
    if (c.Old) {
      std::filesystem::last_write_time(
          tmp / c.Name, std::filesystem::file_time_type::clock::now() - std::chrono::hours(48));
    }
  }
  SweepTemporaryFolders(env);
  for (const auto& c : cases) {
    EXPECT_EQ(std::filesystem::exists(tmp / c.Name), c.Kept) << c.Name;
  }
}

TEST(SessionTest, NewSessionRefusesRuntimesOtherThanLocal) {
  struct Case {
    const char* Runtime;
    const char* Error;
  } cases[] = {
      {"docker", "environment \"dev\": runtime \"docker\" is not supported (local or ssh)"},
      {"SSH", "environment \"dev\": runtime \"SSH\" is not supported (local or ssh)"},
      {"", "environment \"dev\": runtime \"\" is not supported (local or ssh)"},
  };
  for (const auto& c : cases) {
    config::Environment env;
    env.Name = "dev";
    env.Settings.Runtime = c.Runtime;
    auto s = NewSession("/p", env, "");
    ASSERT_FALSE(s.ok()) << c.Runtime;
    EXPECT_EQ(s.error().message(), c.Error);
  }
}

TEST(SessionTest, NewSessionReadsTheInstallation) {
  testkit::SessionFixture f("    charset: UTF8\n");
  ASSERT_TRUE(f.Session);
  EXPECT_EQ(f.Session->Installation.Version, "12.8.3");
  EXPECT_EQ(f.Session->Installation.DLC, f.Install.dlc());
  EXPECT_EQ(f.Session->Client(), f.Install.dlc() + "/bin/_progres");
  struct Case {
    const char* StartupPF;  // nullptr: no startup.pf
    const char* CodePage;
    Words Parameters;
  } cases[] = {
      {"-cpinternal utf-8\n", "UTF-8", {"-cpinternal", "UTF-8", "-cpstream", "UTF-8"}},
      {"-cpinternal 1252 # -cpinternal UTF-8\n-d dmy\n",
       "1252",
       {"-cpinternal", "UTF-8", "-cpstream", "UTF-8", "-cpcase", "Basic", "-cpcoll", "Basic"}},
      {nullptr,
       "",
       {"-cpinternal", "UTF-8", "-cpstream", "UTF-8", "-cpcase", "Basic", "-cpcoll", "Basic"}},
  };
  std::string pf = f.Install.dlc() + "/startup.pf";
  for (const auto& c : cases) {
    std::filesystem::remove(pf);
    if (c.StartupPF) std::ofstream(pf) << c.StartupPF;
    auto env = f.Project.Load().Resolve("dev");
    ASSERT_TRUE(env.ok());
    auto s = NewSession(f.Project.Root, *env, "");
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ((*s)->InstallationCodePage, c.CodePage) << (c.StartupPF ? c.StartupPF : "none");
    EXPECT_EQ((*s)->SessionParameters(), c.Parameters) << (c.StartupPF ? c.StartupPF : "none");
  }

  // An installation that can't be used names the environment.
  config::Environment env;
  env.Name = "dev";
  env.Settings.Runtime = "local";
  auto missing = NewSession("/p", env, f.Install.dir() / "no-such-dlc");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("environment \"dev\": ", 0), 0u)
      << missing.error().message();
}

TEST(SessionTest, PathRules) {
  Session s = Plain();
  struct Case {
    std::string Path;
    std::string Source, Project, Display;  // the path or the error
  } cases[] = {
      {"src/app/x.p", "/p/src/app/x.p", "/p/src/app/x.p", "src/app/x.p"},
      {"/p/lib/abl/y.p", "/p/lib/abl/y.p", "/p/lib/abl/y.p", "lib/abl/y.p"},
      {"src", "/p/src", "/p/src", "src"},  // the folder itself
      {".", ". is outside the project's source roots", "/p", "."},
      {"src/../docs/x.p", "src/../docs/x.p is outside the project's source roots", "/p/docs/x.p",
       "docs/x.p"},
      {"srcx/a.p", "srcx/a.p is outside the project's source roots", "/p/srcx/a.p", "srcx/a.p"},
      {"lib/ablx/a.p", "lib/ablx/a.p is outside the project's source roots", "/p/lib/ablx/a.p",
       "lib/ablx/a.p"},
      {"../q/x.p", "../q/x.p is outside the project's source roots",
       "../q/x.p is outside the project", "/q/x.p"},
      {"/px/a.p", "/px/a.p is outside the project's source roots", "/px/a.p is outside the project",
       "/px/a.p"},
      {"C:\\data\\x.p", "C:\\data\\x.p is outside the project's source roots",
       "C:\\data\\x.p is outside the project", "C:/data/x.p"},
  };
  for (const auto& c : cases) {
    auto source = s.SourcePath(c.Path);
    EXPECT_EQ(source.ok() ? *source : source.error().message(), c.Source) << c.Path;
    auto project = s.ProjectPath(c.Path);
    EXPECT_EQ(project.ok() ? *project : project.error().message(), c.Project) << c.Path;
    EXPECT_EQ(s.Display(c.Path), c.Display) << c.Path;
  }

  struct WithinCase {
    std::string Path, Want;
  } within[] = {
      {"tests/a.p", "/p/tests/a.p"},
      {"/t/unit/b.p", "/t/unit/b.p"},
      {"tests", "/p/tests"},
      {"testsuite/a.p", "testsuite/a.p is outside tests, /t/unit"},
      {"tests/../a.p", "tests/../a.p is outside tests, /t/unit"},
  };
  s.Settings.UserPaths = {"/t/unit"};  // a folder outside the project, from the user's own file
  for (const auto& c : within) {
    auto got = s.Within(c.Path, {"tests", "/t/unit"});
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.Want) << c.Path;
  }
  s.Settings.UserPaths.clear();

  // Without source roots the project is the one source root.
  s.Settings.SourceRoots.clear();
  EXPECT_EQ(*s.SourcePath("any/x.p"), "/p/any/x.p");
}

TEST(SessionTest, PathRulesFollowLinks) {
  // A project reached through a link, with links in its source root to files and folders
  // elsewhere: only what the links lead to decides.
  config::testkit::Project p;
  p.File("src/a.p", "");
  p.File("other/b.p", "");
  std::string outside = p.Dir.Write("outside/secret.p", "");
  namespace fs = std::filesystem;
  fs::create_symlink(outside, p.Root + "/src/secret.p");
  fs::create_symlink(fs::path(outside).parent_path(), p.Root + "/src/ext");
  fs::create_symlink("a.p", p.Root + "/src/same.p");
  fs::create_symlink("../other/b.p", p.Root + "/src/other.p");
  fs::create_symlink(p.Root, p.Dir.At("via-link"));
  Session s = Plain();
  s.Root = p.Dir.At("via-link");
  s.Settings.SourceRoots = {{"src", {}, {}}};
  struct Case {
    std::string Path;
    std::string Source, Project;  // the path or the error
  } cases[] = {
      {"src/a.p", s.Root + "/src/a.p", s.Root + "/src/a.p"},
      {p.Root + "/src/a.p", p.Root + "/src/a.p", p.Root + "/src/a.p"},
      {"src/same.p", s.Root + "/src/same.p", s.Root + "/src/same.p"},
      {"src/new/x.p", s.Root + "/src/new/x.p", s.Root + "/src/new/x.p"},
      {"src/other.p", "src/other.p is outside the project's source roots", s.Root + "/src/other.p"},
      {"src/secret.p", "src/secret.p is outside the project's source roots",
       "src/secret.p is outside the project"},
      {"src/ext/new.p", "src/ext/new.p is outside the project's source roots",
       "src/ext/new.p is outside the project"},
      {outside, outside + " is outside the project's source roots",
       outside + " is outside the project"},
  };
  for (const auto& c : cases) {
    auto source = s.SourcePath(c.Path);
    EXPECT_EQ(source.ok() ? *source : source.error().message(), c.Source) << c.Path;
    auto project = s.ProjectPath(c.Path);
    EXPECT_EQ(project.ok() ? *project : project.error().message(), c.Project) << c.Path;
  }
  auto within = s.Within("src/ext/x.p", {"src"});
  ASSERT_FALSE(within.ok());
  EXPECT_EQ(within.error().message(), "src/ext/x.p is outside src");
}

TEST(SessionTest, RootsOutsideTheProjectCountOnlyFromTheUsersFile) {
  // A committed link src -> elsewhere, and a root that an alias of a project file turned into /.
  config::testkit::Project p;
  std::string secret = p.Dir.Write("elsewhere/secret.p", "");
  p.Dir.Write("elsewhere/tests/t.p", "");
  p.File("lib/a.p", "");
  namespace fs = std::filesystem;
  fs::create_symlink(p.Dir.At("elsewhere"), p.Root + "/src");
  std::string remedy = config::TrustRemedy(config::UserConfigPath());
  struct Case {
    const char* Name;
    std::vector<std::string> Roots;
    std::set<std::string> UserPaths;
    std::string Path;
    std::string Want;  // the path or the error
    bool MayName;
  } cases[] = {
      {"a linked root of the project's file",
       {"src"},
       {},
       "src/secret.p",
       "src/secret.p is outside the project's source roots (src lies outside the project, which "
       "isn't trusted: a folder outside it counts only when a file that speaks for you sets it; " +
           remedy + ")",
       false},
      {"the same root from the user's file",
       {"src"},
       {"src"},
       "src/secret.p",
       p.Root + "/src/secret.p",
       true},
      {"a root / of the project's file",
       {"/"},
       {},
       secret,
       secret +
           " is outside the project's source roots (/ lies outside the project, which isn't "
           "trusted: a folder outside it counts only when a file that speaks for you sets it; " +
           remedy + ")",
       false},
      {"a root / from the user's file", {"/"}, {"/"}, secret, secret, true},
      {"a file elsewhere, under no root",
       {"lib", "src"},
       {},
       "../other/x.p",
       "../other/x.p is outside the project's source roots",
       false},
      {"the project's own root beside an outside one",
       {"lib", "src"},
       {},
       "lib/a.p",
       p.Root + "/lib/a.p",
       true},
  };
  for (const auto& c : cases) {
    Session s = Plain();
    s.Root = p.Root;
    s.Settings.SourceRoots.clear();
    for (const auto& r : c.Roots) s.Settings.SourceRoots.push_back({r, {}, {}});
    s.Settings.UserPaths = c.UserPaths;
    auto got = s.SourcePath(c.Path);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.Want) << c.Name;
    EXPECT_EQ(s.MayName(c.Path), c.MayName) << c.Name;
  }

  // Test and runnable roots follow the same rule.
  Session s = Plain();
  s.Root = p.Root;
  auto refused = s.Within("src/tests/t.p", {"src/tests"});
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().message().starts_with(
      "src/tests/t.p is outside src/tests (src/tests lies outside the project"))
      << refused.error().message();
  s.Settings.UserPaths = {"src/tests"};
  EXPECT_TRUE(s.Within("src/tests/t.p", {"src/tests"}).ok());
  s.Settings.TestRoots = {"src/tests"};
  EXPECT_TRUE(s.MayName("src/tests/t.p"));
  EXPECT_FALSE(s.MayName("src/secret.p"));
}

TEST(SessionTest, PropathEntries) {
  // A folder is listed once, at its first place; names differing in case are two folders here.
  struct Case {
    std::vector<std::string> Propath;
    std::vector<std::string> SourceRoots;
    std::string WorkingDir;
    Words Want;
  } cases[] = {
      {{}, {}, "", {"/p/src", "/p/lib/abl", "/p"}},
      {{}, {}, ".", {"/p/src", "/p/lib/abl", "/p"}},
      {{"lib", "/opt/abl"}, {}, "", {"/p/lib", "/opt/abl", "/p"}},
      {{".", "src"}, {}, "", {"/p", "/p/src"}},
      {{}, {"."}, "", {"/p"}},
      {{}, {".", "src"}, "run", {"/p", "/p/src", "/p/run"}},
      {{"src", "./src/", "/p/src", "lib/../src"}, {}, "src", {"/p/src"}},
      {{"src", "SRC"}, {}, "", {"/p/src", "/p/SRC", "/p"}},
      {{"src"}, {}, "run", {"/p/src", "/p/run"}},
  };
  for (const auto& c : cases) {
    Session s = Plain();
    s.Settings.Propath = c.Propath;
    if (!c.SourceRoots.empty()) {
      s.Settings.SourceRoots.clear();
      for (const auto& r : c.SourceRoots) s.Settings.SourceRoots.push_back({r, {}, {}});
    }
    s.Settings.WorkingDirectory = c.WorkingDir;
    EXPECT_EQ(s.PropathEntries(), c.Want) << c.WorkingDir;
    EXPECT_EQ(LocalPropath(s.Root, s.Settings), c.Want);
    EXPECT_NE(std::find(c.Want.begin(), c.Want.end(), s.WorkingDir()), c.Want.end());
  }
  EXPECT_EQ(Plain().Propath(), "/p/src,/p/lib/abl,/p");
}

TEST(SessionTest, WorkerKeyFollowsWhatTheProcessIsStartedWith) {
  Session base = Plain();
  base.Settings.StartupParameters = "-d dmy";
  base.Settings.Databases.List = {{"sports", "-db sports -1", {"s"}, ""}};
  std::string key = base.WorkerKey();
  EXPECT_EQ(key.size(), 64u);
  EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
  struct Case {
    const char* Change;
    std::function<void(Session&)> Apply;
    bool Same;
  } cases[] = {
      {"nothing", [](Session&) {}, true},
      {"a database without connect",
       [](Session& s) {
         s.Settings.Databases.List.push_back({"x", "", {}, ""});
       },
       true},
      {"source roots", [](Session& s) { s.Settings.SourceRoots.pop_back(); }, true},
      {"startup parameters", [](Session& s) { s.Settings.StartupParameters = "-d mdy"; }, false},
      {"charset", [](Session& s) { s.Settings.Charset = "UTF-8"; }, false},
      {"working folder", [](Session& s) { s.Settings.WorkingDirectory = "run"; }, false},
      {"installation", [](Session& s) { s.Installation.DLC = "/dlc2"; }, false},
      {"connect", [](Session& s) { s.Settings.Databases.List[0].Connect = "-db sports -RO"; },
       false},
      {"aliases",
       [](Session& s) {
         s.Settings.Databases.List[0].Aliases = {"s", "t"};
       },
       false},
      {"database name", [](Session& s) { s.Settings.Databases.List[0].Name = "sports2"; }, false},
  };
  for (const auto& c : cases) {
    Session s = base;
    c.Apply(s);
    EXPECT_EQ(s.WorkerKey() == key, c.Same) << c.Change;
  }
}

// A session on a stand-in installation with programs under src.
struct RunFixture : testkit::SessionFixture {
  explicit RunFixture(const Value& faults = Value::object()) : SessionFixture("", faults) {
    Project.File("src/hello.p", "MESSAGE \"hello\".\n");
    Project.File("src/hang.p", "/* @standin hang */\n");
    Project.File("src/crash.p", "MESSAGE \"going\".\n/* @standin crash */\n");
  }
  Value Request(const std::string& program) const {
    return {{"program", Project.Root + "/src/" + program}, {"propath", Session->Propath()}};
  }
};

TEST(SessionTest, RunOnceReadsTheAnswerFile) {
  RunFixture f;
  std::string out_folder = f.Project.Root + "/out";
  std::filesystem::create_directories(out_folder);
  Value request = f.Request("hello.p");
  request["trace"] = "4GLTrace";
  auto [ctx, timing] = WithTiming(base::Context::Background());
  Session::OneShot got;
  base::Error err = f.Session->RunOnce(ctx, "vexo_run.r", request, out_folder, &got);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(got.Output, "hello\n");
  EXPECT_EQ(got.Answer["outcome"], "completed");
  EXPECT_TRUE(std::filesystem::exists(out_folder + "/trace.log"));  // `output` reached the program
  EXPECT_GT(Done(timing)->OpenEdgeMs, 0);
}

TEST(SessionTest, RunOnceWithoutAnAnswer) {
  struct Case {
    Value Faults;
    const char* Program;
    std::string Error;  // the whole message, or its beginning when `prefix`
    bool Prefix;
  } cases[] = {
      {{{"noAnswerFile", true}}, "hello.p", "OpenEdge session produced no result: hello", false},
      {{{"exitAtStart", {{"code", 2}, {"output", "** boom (1)"}}}},
       "hello.p",
       "OpenEdge session produced no result: exit status 2\n** boom (1)",
       false},
      {{},
       "crash.p",
       "OpenEdge session produced no result: exit status 134\ngoing\n\nSYSTEM ERROR: Memory "
       "violation. (49)",
       true},
  };
  for (const auto& c : cases) {
    RunFixture f(c.Faults);
    auto [ctx, timing] = WithTiming(base::Context::Background());
    Session::OneShot got;
    base::Error err = f.Session->RunOnce(ctx, "vexo_run.r", f.Request(c.Program), "", &got);
    ASSERT_TRUE(err) << c.Program;
    EXPECT_TRUE(err.Is(base::ErrNoResult()));
    if (c.Prefix) {
      EXPECT_EQ(err.message().rfind(c.Error, 0), 0u) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.Error);
    }
    EXPECT_NE(got.Output, "");  // the output comes back beside the error
    EXPECT_GT(Done(timing)->OpenEdgeMs, 0);
  }
}

TEST(SessionTest, RunOncePastItsTimeLimit) {
  RunFixture f;
  // While the program hangs, the request file is there, for its owner only. It is written before
  // the client starts, so the client's command line names it as soon as this process has started
  // the client. The limit counts from before that start, which a loaded machine can take most of:
  // a run in which the client was never seen alive is run again with twice the limit.
  const struct {
    std::chrono::milliseconds Limit;
    std::string Shown;
  } limits[] = {{1500ms, "1.5s"}, {3s, "3s"}, {6s, "6s"}, {12s, "12s"}, {24s, "24s"}, {48s, "48s"}};
  for (const auto& limit : limits) {
    SCOPED_TRACE(limit.Shown);
    f.Session->Timeout = limit.Limit;
    std::string request_file;
    uint32_t mode = 0;
    std::atomic<bool> ended = false;
    std::thread watcher([&] {
      testkit::Eventually(
          [&] {
            if (ended) return true;
            std::string named;
            for (const auto& p : testkit::LiveProcesses()) {
              if (p.Parent != ::getpid()) continue;
              for (size_t i = 0; i + 1 < p.Args.size(); ++i) {
                if (p.Args[i] == "-param") named = p.Args[i + 1];
              }
            }
            struct stat st;
            if (named.empty() || ::stat(named.c_str(), &st) != 0) return false;
            request_file = named;
            mode = st.st_mode & 0777;
            return true;
          },
          120s);
    });
    auto [ctx, timing] = WithTiming(base::Context::Background());
    Session::OneShot got;
    base::Error err = f.Session->RunOnce(ctx, "vexo_run.r", f.Request("hang.p"), "", &got);
    ended = true;
    watcher.join();
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Is(base::ErrNoResult()));
    EXPECT_EQ(err.message(),
              "OpenEdge session produced no result: timed out after " + limit.Shown + "\n");
    EXPECT_GE(Done(timing)->OpenEdgeMs, limit.Limit.count());
    if (request_file.empty() && &limit != &std::end(limits)[-1]) continue;
    ASSERT_NE(request_file, "") << "no client seen while the program hung";
    EXPECT_EQ(mode, 0600u);
    EXPECT_EQ(std::filesystem::path(request_file).filename(), "request.json");
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(request_file).parent_path()));
    break;
  }
}

// A password among the startup parameters never shows in the process list: the client reads
// the parameters from a file in the run's private folder, for its owner only, gone with the run.
TEST(SessionTest, StartupParametersStayOutOfTheProcessList) {
  const std::string secret = "s3cretKA42";
  testkit::SessionFixture f("    startupParameters: \"-d dmy -keyaliaspasswd '" + secret + "'\"\n");
  f.Install.SetFaults({{"requestLog", f.Install.log()}});
  f.Project.File("src/hang.p", "/* @standin hang */\n");
  // The run ends when the test has looked at it; the limit only guards against a test that hangs.
  f.Session->Timeout = 10min;

  // The parameter file named on the client's last command line, once that client runs.
  auto live_parameter_file = [&] {
    std::string pf;
    for (const auto& r : testkit::ReadLog(f.Install.log())) {
      if (r["kind"] != "start") continue;
      const auto& argv = r["argv"];
      for (size_t i = 0; i + 1 < argv.size(); ++i) {
        if (argv[i] == "-pf") pf = argv[i + 1];
      }
    }
    return pf;
  };
  auto check_live = [&](const std::string& pf) {
    EXPECT_GE(testkit::ProcessesMentioning(pf), 1);  // the client runs
    EXPECT_EQ(testkit::ProcessesMentioning(secret), 0);
    struct stat st;
    ASSERT_EQ(::stat(pf.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::stringstream text;
    text << std::ifstream(pf).rdbuf();
    EXPECT_NE(text.str().find("-keyaliaspasswd " + secret), std::string::npos);
  };

  std::string one_shot;
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread watcher([&, cancel = cancel] {
    if (testkit::Eventually([&] { return !(one_shot = live_parameter_file()).empty(); }, 120s)) {
      check_live(one_shot);
    }
    cancel();
  });
  Session::OneShot got;
  base::Error err = f.Session->RunOnce(
      ctx, "vexo_run.r", Value{{"program", f.Project.Root + "/src/hang.p"}}, "", &got);
  watcher.join();
  EXPECT_TRUE(err.Is(base::ErrNoResult())) << err.message();
  ASSERT_NE(one_shot, "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(one_shot).parent_path()));

  auto started = f.Session->Workers->Start(base::Context::Background(), f.Session->Target(), 120s);
  ASSERT_TRUE(started.ok()) << started.error().message();
  std::string worker = live_parameter_file();
  ASSERT_NE(worker, one_shot);
  check_live(worker);
  f.Session->Workers->Close();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(worker).parent_path()));
}

TEST(SessionTest, RunOnceOutputIsBounded) {
  // A flood is kept head and tail, with what was cut said between them.
  RunFixture flood(Value{{"flood", 3000000}});
  Session::OneShot got;
  base::Error err = flood.Session->RunOnce(base::Context::Background(), "vexo_run.r",
                                           flood.Request("hello.p"), "", &got);
  ASSERT_FALSE(err) << err.message();
  EXPECT_NE(got.Output.find("\n... 1951430 bytes cut ...\n"), std::string::npos);
  EXPECT_TRUE(got.Output.starts_with("stand-in flood output "));
  EXPECT_TRUE(got.Output.ends_with("hello\n"));
  EXPECT_LT(got.Output.size(), 1100000u);

  // A process the client leaves behind, holding the output, can't hold the run up: the run ends
  // by itself, well within a limit that falls long before that process would let go. (Its time
  // is one no other test uses: the process list is the whole machine's.)
  RunFixture lingering(Value{{"grandchild", 601.5}});
  lingering.Session->Timeout = 120s;
  err = lingering.Session->RunOnce(base::Context::Background(), "vexo_run.r",
                                   lingering.Request("hello.p"), "", &got);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(got.Answer["outcome"], "completed");
  EXPECT_TRUE(testkit::Eventually(
      [&] { return testkit::ProcessesMentioning("import time; time.sleep(601.5") == 0; }, 60s));
}

// No OpenEdge client starts for a project the user hasn't trusted, even with the user's own
// installation: the pool's worker, a run and a test run are refused before a process starts,
// with the remedy. Trusted, the same calls start the client, which keeps the server's whole
// environment (the user's own programs may read it).
TEST(SessionTest, OnlyATrustedProjectStartsAClient) {
  testkit::StandinInstall install;
  // The client writes down its environment, then starts as it would.
  std::string bin = install.dlc() + "/bin/";
  ASSERT_EQ(std::rename((bin + "_progres").c_str(), (bin + "_progres.real").c_str()), 0);
  std::string dump = install.dir() / "environ";
  std::ofstream(bin + "_progres") << "#!/bin/sh\nexport -p > '" << dump << "'\nexec '" << bin
                                  << "_progres.real' \"$@\"\n";
  ASSERT_EQ(::chmod((bin + "_progres").c_str(), 0755), 0);
  ::setenv("AGENT_API_KEY_OF_THE_HOST", "sk-host-secret", 1);
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "not trusted");
    std::filesystem::remove(dump);
    config::testkit::Project project;
    project.User("common:\n  dlc: " + install.dlc() +
                 "\n  policy: {run: true, tests: true}\n  runnableRoots: [src]\n"
                 "  testRoots: [src]\n");
    if (trusted) project.Trust();
    project.Shared("environments:\n  dev:\n    sourceRoots: [{path: src}]\n");
    project.File("src/x.p", "MESSAGE 1.\n");
    auto env = project.Load().Resolve("dev");
    ASSERT_TRUE(env.ok()) << env.error().message();
    auto s = NewSession(project.Root, *env, "");
    ASSERT_TRUE(s.ok()) << s.error().message();
    (*s)->Workers = NewPool();
    std::vector<base::Error> errors = {
        CheckSyntax(base::Context::Background(), **s, {"src/x.p"}).error(),
        worker::Run(base::Context::Background(), **s, "src/x.p", 60s, {}).error(),
        RunTests(base::Context::Background(), **s, {}, false, 60s).error()};
    (*s)->Workers->Close();
    if (!trusted) {
      for (const base::Error& err : errors) {
        EXPECT_TRUE(err.Is(ErrUntrusted())) << err.message();
        EXPECT_EQ(err.message(),
                  "the project isn't trusted, so VE-XO starts no OpenEdge session for it: " +
                      project.Remedy());
      }
      EXPECT_FALSE(std::filesystem::exists(dump)) << "a client started";
      continue;
    }
    EXPECT_FALSE(errors[0]) << errors[0].message();
    EXPECT_FALSE(errors[1]) << errors[1].message();
    std::ifstream in(dump);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("sk-host-secret"), std::string::npos) << text.str();
  }
  ::unsetenv("AGENT_API_KEY_OF_THE_HOST");
}

// Trust is asked at every hand-out of a worker, not once when it starts. The user takes the
// project off trustedProjects while two pools serve it (the tools' and a usage index build's,
// whose session was made before and lives on), the build's worker busy: the next call is refused
// at once, both workers stop (the busy one once its request, handed out while trusted, is done),
// no request reaches them and none starts, and the build's older session is refused too. Trusted
// again, the next call starts a worker.
TEST(SessionTest, TrustTakenBackRefusesTheNextHandOutAndStopsTheLiveWorkers) {
  testkit::StandinInstall install;
  install.SetFaults({{"requestLog", install.log()}, {"delays", {{"compile", 1.0}}}});
  config::testkit::Project project;
  project.User("common: {dlc: '" + install.dlc() + "'}\n");
  project.Trust();
  project.Shared("environments:\n  dev:\n    sourceRoots: [{path: src}]\n");
  project.File("src/x.p", "MESSAGE 1.\n");
  auto session = [&](const std::shared_ptr<Pool>& pool) {
    auto env = project.Load().Resolve("dev");
    EXPECT_TRUE(env.ok()) << env.error().message();
    auto s = NewSession(project.Root, *env, "");
    EXPECT_TRUE(s.ok()) << s.error().message();
    (*s)->Workers = pool;
    return *s;
  };
  auto check = [](const std::shared_ptr<Session>& s) {
    return CheckSyntax(base::Context::Background(), *s, {"src/x.p"});
  };
  auto counted = [&](const char* kind) {
    auto log = testkit::ReadLog(install.log());
    return std::count_if(log.begin(), log.end(), [&](const Value& l) { return l["kind"] == kind; });
  };
  // The stand-in clients working in the project.
  auto workers = [&] {
    int n = 0;
    std::error_code ec;
    // Processes come and go during the walk: an entry gone is passed, not thrown.
    for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code link_ec;
      auto cwd = std::filesystem::read_symlink(it->path() / "cwd", link_ec);
      std::ifstream in(it->path() / "cmdline");
      std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      n += !link_ec && cwd == project.Root && cmdline.find("oestandin") != std::string::npos;
    }
    return n;
  };
  auto tools = NewPool(), index = NewPool();
  std::shared_ptr<Session> build = session(index);
  ASSERT_TRUE(check(session(tools)).ok());
  ASSERT_TRUE(check(build).ok());
  ASSERT_EQ(workers(), 2);
  // The build's next request holds its worker while the user edits the file.
  auto busy = std::async(std::launch::async, [&] { return check(build); });
  ASSERT_TRUE(testkit::Eventually([&] { return counted("request") == 3; }));

  project.Trusted = false;
  project.WriteUser();
  auto refused = check(session(tools));
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().Is(ErrUntrusted())) << refused.error().message();
  EXPECT_EQ(
      refused.error().message(),
      "the project isn't trusted, so VE-XO starts no OpenEdge session for it: " + project.Remedy());
  EXPECT_TRUE(busy.get().ok());
  EXPECT_TRUE(testkit::Eventually([&] { return workers() == 0; }))
      << "a worker of the project lives on";
  auto stale = check(build);
  ASSERT_FALSE(stale.ok());
  EXPECT_EQ(stale.error().message(), refused.error().message());
  EXPECT_EQ(counted("request"), 3);
  EXPECT_EQ(counted("start"), 2);

  project.Trust();
  EXPECT_TRUE(check(session(tools)).ok());
  EXPECT_EQ(counted("start"), 3);
  tools->Close();
  index->Close();
}

// The files of a project the user hasn't trusted choose no installation and no SSH host: its
// session, made for vexo's own readers, gets the user's installation or none, never an error,
// and dials no host. Once trusted, the project's files choose as the user's own.
TEST(SessionTest, OnlyATrustedProjectsFilesChooseTheInstallationAndTheHost) {
  struct Want {
    std::string DLC;      // "INSIDE", "OUTSIDE" or "": the session's installation
    std::string Refused;  // a part of the refusal; empty when the session is made
  };
  struct Case {
    const char* Name;
    std::string User, Shared;
    Want Untrusted, Trusted;
  } cases[] = {
      {"an installation in the project, named by the project's file",
       "",
       "common: {dlc: '${vexo:root}/tools/dlc'}\n",
       {"", ""},
       {"INSIDE", ""}},
      {"an installation in the project, named by the user: the project decides what is there",
       "common: {dlc: '${vexo:root}/tools/dlc'}\n",
       "",
       {"", ""},
       {"INSIDE", ""}},
      {"a relative one, from the project root",
       "common: {dlc: tools/dlc}\n",
       "",
       {"", ""},
       {"INSIDE", ""}},
      {"the user's installation beside the project's",
       "common: {dlc: '/OUTSIDE'}\n",
       "environments: {default: {dlc: tools/dlc}}\n",
       {"OUTSIDE", ""},
       {"INSIDE", ""}},
      {"the user's installation, another release asked for by the project's file",
       "common: {dlc: '/OUTSIDE'}\n",
       "common: {oeVersion: '11.7'}\n",
       {"OUTSIDE", ""},
       {"",
        "environment \"default\": dlc setting /OUTSIDE is OpenEdge 12.8, but the "
        "environment requires 11.7"}},
      {"the SSH host, from the project's file",
       "",
       "common: {runtime: ssh, dlc: /opt/dlc, ssh: {host: 127.0.0.1, port: 1, knownHosts: kh}}\n",
       {"", ""},
       {"", "environment \"default\": "}},
  };
  for (const Case& c : cases) {
    for (bool trusted : {false, true}) {
      SCOPED_TRACE(std::string(c.Name) + (trusted ? ", trusted" : ""));
      config::testkit::Project p;
      std::string inside = oe::testkit::MakeInstallation(p.Dir, "proj/tools/dlc", "12.8");
      std::string outside = oe::testkit::MakeInstallation(p.Dir, "dlc", "12.8");
      p.File("src/a.p", "MESSAGE 1.\n");
      auto fill = [&](std::string text) {
        if (size_t at = text.find("/OUTSIDE"); at != std::string::npos) {
          text.replace(at, 8, outside);
        }
        return text;
      };
      if (!c.User.empty()) p.User(fill(c.User));
      if (trusted) p.Trust();
      if (!c.Shared.empty()) p.Shared(fill(c.Shared));
      auto env = p.Load().Resolve("");
      ASSERT_TRUE(env.ok()) << env.error().message();
      // Nothing is found on the machine: the installation is the one the settings choose.
      oe::Places nowhere{.Env = &p.Env, .Standard = {}};
      auto s = NewSession(p.Root, *env, "", nowhere);
      const Want& want = trusted ? c.Trusted : c.Untrusted;
      if (!want.Refused.empty()) {
        ASSERT_FALSE(s.ok());
        EXPECT_THAT(s.error().message(), ::testing::StartsWith(fill(want.Refused)));
        continue;
      }
      ASSERT_TRUE(s.ok()) << s.error().message();
      EXPECT_FALSE((*s)->Host);
      EXPECT_EQ((*s)->Installation.DLC, want.DLC.empty()       ? ""
                                        : want.DLC == "INSIDE" ? inside
                                                               : outside);
    }
  }
}

}  // namespace
}  // namespace vexo::worker
