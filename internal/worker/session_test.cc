#include "internal/worker/session.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/config/testkit.h"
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

TEST(SessionTest, NewSessionRefusesRuntimesOtherThanLocal) {
  struct Case {
    const char* runtime;
    const char* error;
  } cases[] = {
      {"docker", "environment \"dev\": runtime \"docker\" is not supported (local or ssh)"},
      {"SSH", "environment \"dev\": runtime \"SSH\" is not supported (local or ssh)"},
      {"", "environment \"dev\": runtime \"\" is not supported (local or ssh)"},
  };
  for (const auto& c : cases) {
    config::Environment env;
    env.Name = "dev";
    env.Settings.Runtime = c.runtime;
    auto s = NewSession("/p", env, "");
    ASSERT_FALSE(s.ok()) << c.runtime;
    EXPECT_EQ(s.error().message(), c.error);
  }
}

TEST(SessionTest, NewSessionReadsTheInstallation) {
  testkit::SessionFixture f("    charset: UTF8\n");
  ASSERT_TRUE(f.session);
  EXPECT_EQ(f.session->Installation.Version, "12.8.3");
  EXPECT_EQ(f.session->Installation.DLC, f.install.dlc());
  EXPECT_EQ(f.session->Client(), f.install.dlc() + "/bin/_progres");
  struct Case {
    const char* startup_pf;  // nullptr: no startup.pf
    const char* code_page;
    Words parameters;
  } cases[] = {
      {"-cpinternal utf-8\n", "UTF-8", {"-cpinternal", "UTF-8", "-cpstream", "UTF-8"}},
      {"-cpinternal 1252 # -cpinternal UTF-8\n-d dmy\n",
       "1252",
       {"-cpinternal", "UTF-8", "-cpstream", "UTF-8", "-cpcase", "Basic", "-cpcoll", "Basic"}},
      {nullptr,
       "",
       {"-cpinternal", "UTF-8", "-cpstream", "UTF-8", "-cpcase", "Basic", "-cpcoll", "Basic"}},
  };
  std::string pf = f.install.dlc() + "/startup.pf";
  for (const auto& c : cases) {
    std::filesystem::remove(pf);
    if (c.startup_pf) std::ofstream(pf) << c.startup_pf;
    auto env = f.project.Load().Resolve("dev");
    ASSERT_TRUE(env.ok());
    auto s = NewSession(f.project.root, *env, "");
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_EQ((*s)->InstallationCodePage, c.code_page) << (c.startup_pf ? c.startup_pf : "none");
    EXPECT_EQ((*s)->SessionParameters(), c.parameters) << (c.startup_pf ? c.startup_pf : "none");
  }

  // An installation that can't be used names the environment.
  config::Environment env;
  env.Name = "dev";
  env.Settings.Runtime = "local";
  auto missing = NewSession("/p", env, f.install.dir() / "no-such-dlc");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message().rfind("environment \"dev\": ", 0), 0u)
      << missing.error().message();
}

TEST(SessionTest, PathRules) {
  Session s = Plain();
  struct Case {
    std::string path;
    std::string source, project, display;  // the path or the error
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
    auto source = s.SourcePath(c.path);
    EXPECT_EQ(source.ok() ? *source : source.error().message(), c.source) << c.path;
    auto project = s.ProjectPath(c.path);
    EXPECT_EQ(project.ok() ? *project : project.error().message(), c.project) << c.path;
    EXPECT_EQ(s.Display(c.path), c.display) << c.path;
  }

  struct WithinCase {
    std::string path, want;
  } within[] = {
      {"tests/a.p", "/p/tests/a.p"},
      {"/t/unit/b.p", "/t/unit/b.p"},
      {"tests", "/p/tests"},
      {"testsuite/a.p", "testsuite/a.p is outside tests, /t/unit"},
      {"tests/../a.p", "tests/../a.p is outside tests, /t/unit"},
  };
  for (const auto& c : within) {
    auto got = s.Within(c.path, {"tests", "/t/unit"});
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.path;
  }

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
  std::string outside = p.dir.Write("outside/secret.p", "");
  namespace fs = std::filesystem;
  fs::create_symlink(outside, p.root + "/src/secret.p");
  fs::create_symlink(fs::path(outside).parent_path(), p.root + "/src/ext");
  fs::create_symlink("a.p", p.root + "/src/same.p");
  fs::create_symlink("../other/b.p", p.root + "/src/other.p");
  fs::create_symlink(p.root, p.dir.At("via-link"));
  Session s = Plain();
  s.Root = p.dir.At("via-link");
  s.Settings.SourceRoots = {{"src", {}, {}}};
  struct Case {
    std::string path;
    std::string source, project;  // the path or the error
  } cases[] = {
      {"src/a.p", s.Root + "/src/a.p", s.Root + "/src/a.p"},
      {p.root + "/src/a.p", p.root + "/src/a.p", p.root + "/src/a.p"},
      {"src/same.p", s.Root + "/src/same.p", s.Root + "/src/same.p"},
      {"src/new/x.p", s.Root + "/src/new/x.p", s.Root + "/src/new/x.p"},
      {"src/other.p", "src/other.p is outside the project's source roots",
       s.Root + "/src/other.p"},
      {"src/secret.p", "src/secret.p is outside the project's source roots",
       "src/secret.p is outside the project"},
      {"src/ext/new.p", "src/ext/new.p is outside the project's source roots",
       "src/ext/new.p is outside the project"},
      {outside, outside + " is outside the project's source roots",
       outside + " is outside the project"},
  };
  for (const auto& c : cases) {
    auto source = s.SourcePath(c.path);
    EXPECT_EQ(source.ok() ? *source : source.error().message(), c.source) << c.path;
    auto project = s.ProjectPath(c.path);
    EXPECT_EQ(project.ok() ? *project : project.error().message(), c.project) << c.path;
  }
  auto within = s.Within("src/ext/x.p", {"src"});
  ASSERT_FALSE(within.ok());
  EXPECT_EQ(within.error().message(), "src/ext/x.p is outside src");
}

TEST(SessionTest, PropathEntries) {
  struct Case {
    std::vector<std::string> propath;
    std::string working_dir;
    Words want;
  } cases[] = {
      {{}, "", {"/p/src", "/p/lib/abl", "/p"}},
      {{}, ".", {"/p/src", "/p/lib/abl", "/p"}},
      {{"lib", "/opt/abl"}, "", {"/p/lib", "/opt/abl", "/p"}},
      {{".", "src"}, "", {"/p", "/p/src", "/p"}},  // the working folder stays last
      {{"src"}, "run", {"/p/src", "/p/run"}},
  };
  for (const auto& c : cases) {
    Session s = Plain();
    s.Settings.Propath = c.propath;
    s.Settings.WorkingDirectory = c.working_dir;
    EXPECT_EQ(s.PropathEntries(), c.want) << c.working_dir;
    EXPECT_EQ(LocalPropath(s.Root, s.Settings), c.want);
    EXPECT_EQ(s.WorkingDir(), c.want.back());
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
    const char* change;
    std::function<void(Session&)> apply;
    bool same;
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
    c.apply(s);
    EXPECT_EQ(s.WorkerKey() == key, c.same) << c.change;
  }
}

// A session on a stand-in installation with programs under src.
struct RunFixture : testkit::SessionFixture {
  explicit RunFixture(const Value& faults = Value::object()) : SessionFixture("", faults) {
    project.File("src/hello.p", "MESSAGE \"hello\".\n");
    project.File("src/hang.p", "/* @standin hang */\n");
    project.File("src/crash.p", "MESSAGE \"going\".\n/* @standin crash */\n");
  }
  Value Request(const std::string& program) const {
    return {{"program", project.root + "/src/" + program}, {"propath", session->Propath()}};
  }
};

TEST(SessionTest, RunOnceReadsTheAnswerFile) {
  RunFixture f;
  std::string out_folder = f.project.root + "/out";
  std::filesystem::create_directories(out_folder);
  Value request = f.Request("hello.p");
  request["trace"] = "4GLTrace";
  auto [ctx, timing] = WithTiming(base::Context::Background());
  Session::OneShot got;
  base::Error err = f.session->RunOnce(ctx, "vexo_run.r", request, out_folder, &got);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(got.output, "hello\n");
  EXPECT_EQ(got.answer["outcome"], "completed");
  EXPECT_TRUE(std::filesystem::exists(out_folder + "/trace.log"));  // `output` reached the program
  EXPECT_GT(Done(timing)->open_edge_ms, 0);
}

TEST(SessionTest, RunOnceWithoutAnAnswer) {
  struct Case {
    Value faults;
    const char* program;
    std::string error;  // the whole message, or its beginning when `prefix`
    bool prefix;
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
    RunFixture f(c.faults);
    auto [ctx, timing] = WithTiming(base::Context::Background());
    Session::OneShot got;
    base::Error err = f.session->RunOnce(ctx, "vexo_run.r", f.Request(c.program), "", &got);
    ASSERT_TRUE(err) << c.program;
    EXPECT_TRUE(err.Is(base::ErrNoResult()));
    if (c.prefix) {
      EXPECT_EQ(err.message().rfind(c.error, 0), 0u) << err.message();
    } else {
      EXPECT_EQ(err.message(), c.error);
    }
    EXPECT_NE(got.output, "");  // the output comes back beside the error
    EXPECT_GT(Done(timing)->open_edge_ms, 0);
  }
}

TEST(SessionTest, RunOncePastItsTimeLimit) {
  RunFixture f;
  f.install.SetFaults({{"requestLog", f.install.log()}});
  f.session->Timeout = 1500ms;
  // While the program hangs, the request file is there, for its owner only.
  std::string request_file;
  uint32_t mode = 0;
  std::thread watcher([&] {
    testkit::Eventually([&] {
      for (const auto& r : testkit::ReadLog(f.install.log())) {
        if (r["kind"] != "start") continue;
        const auto& argv = r["argv"];
        for (size_t i = 0; i + 1 < argv.size(); ++i) {
          if (argv[i] == "-param") request_file = argv[i + 1];
        }
      }
      struct stat st;
      if (request_file.empty() || ::stat(request_file.c_str(), &st) != 0) return false;
      mode = st.st_mode & 0777;
      return true;
    });
  });
  auto [ctx, timing] = WithTiming(base::Context::Background());
  Session::OneShot got;
  base::Error err = f.session->RunOnce(ctx, "vexo_run.r", f.Request("hang.p"), "", &got);
  watcher.join();
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.Is(base::ErrNoResult()));
  EXPECT_EQ(err.message(), "OpenEdge session produced no result: timed out after 1.5s\n");
  EXPECT_GE(Done(timing)->open_edge_ms, 1500);
  ASSERT_NE(request_file, "");
  EXPECT_EQ(mode, 0600u);
  EXPECT_EQ(std::filesystem::path(request_file).filename(), "request.json");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(request_file).parent_path()));
}

// A password among the startup parameters never shows in the process list: the client reads
// the parameters from a file in the run's private folder, for its owner only, gone with the run.
TEST(SessionTest, StartupParametersStayOutOfTheProcessList) {
  const std::string secret = "s3cretKA42";
  testkit::SessionFixture f("    startupParameters: \"-d dmy -keyaliaspasswd '" + secret + "'\"\n");
  f.install.SetFaults({{"requestLog", f.install.log()}});
  f.project.File("src/hang.p", "/* @standin hang */\n");
  f.session->Timeout = 3s;

  // The parameter file named on the client's last command line, once that client runs.
  auto live_parameter_file = [&] {
    std::string pf;
    for (const auto& r : testkit::ReadLog(f.install.log())) {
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
  std::thread watcher([&] {
    ASSERT_TRUE(testkit::Eventually([&] { return !(one_shot = live_parameter_file()).empty(); }));
    check_live(one_shot);
  });
  Session::OneShot got;
  base::Error err =
      f.session->RunOnce(base::Context::Background(), "vexo_run.r",
                         Value{{"program", f.project.root + "/src/hang.p"}}, "", &got);
  watcher.join();
  EXPECT_TRUE(err.Is(base::ErrNoResult()));
  ASSERT_NE(one_shot, "");
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(one_shot).parent_path()));

  auto started = f.session->Workers->Start(base::Context::Background(), f.session->Target(), 30s);
  ASSERT_TRUE(started.ok()) << started.error().message();
  std::string worker = live_parameter_file();
  ASSERT_NE(worker, one_shot);
  check_live(worker);
  f.session->Workers->Close();
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(worker).parent_path()));
}

TEST(SessionTest, RunOnceOutputIsBounded) {
  // A flood is kept head and tail, with what was cut said between them.
  RunFixture flood(Value{{"flood", 3000000}});
  Session::OneShot got;
  base::Error err = flood.session->RunOnce(base::Context::Background(), "vexo_run.r",
                                           flood.Request("hello.p"), "", &got);
  ASSERT_FALSE(err) << err.message();
  EXPECT_NE(got.output.find("\n... 1951430 bytes cut ...\n"), std::string::npos);
  EXPECT_TRUE(got.output.starts_with("stand-in flood output "));
  EXPECT_TRUE(got.output.ends_with("hello\n"));
  EXPECT_LT(got.output.size(), 1100000u);

  // A process the client leaves behind, holding the output, can't hold the run up.
  RunFixture lingering(Value{{"grandchild", 60}});
  lingering.session->Timeout = 5s;
  auto start = base::Clock::now();
  err = lingering.session->RunOnce(base::Context::Background(), "vexo_run.r",
                                   lingering.Request("hello.p"), "", &got);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(got.answer["outcome"], "completed");
  EXPECT_LT(base::Clock::now() - start, 5s);
  EXPECT_TRUE(testkit::Eventually(
      [&] { return testkit::ProcessesMentioning("import time; time.sleep(60") == 0; }));
}

}  // namespace
}  // namespace vexo::worker
