#include "internal/worker/remote_session.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/base/strings.h"
#include "internal/platform/process.h"
#include "internal/remote/testkit.h"
#include "internal/worker/compile.h"
#include "internal/worker/health.h"
#include "internal/worker/run.h"
#include "internal/worker/session.h"
#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

std::string ReadProc(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The pids of the live processes whose command line holds `text`.
std::vector<int> PidsMentioning(const std::string& text) {
  std::vector<int> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = ReadProc(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    if (ReadProc(e.path() / "cmdline").find(text) != std::string::npos) {
      out.push_back(std::stoi(name));
    }
  }
  return out;
}

// Kills the server's per-connection processes (the children of the listening sshd), which drops
// every SSH connection to it.
void DropConnections(const remote::testkit::SshServer& server) {
  std::string config = server.dir() + "/sshd_config";
  std::error_code ec;
  for (int main_pid : PidsMentioning(config)) {
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string stat = ReadProc(e.path() / "stat");
      size_t close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      if (ppid == main_pid) ::kill(std::stoi(name), SIGKILL);
    }
  }
}

// A project whose environment "dev" runs on a stand-in installation reached through the test's
// sshd, with the host's work folder in a folder of its own. The key and known-hosts files are
// the user's to name: they come from the user's own file.
struct RemoteFixture {
  testkit::StandinInstall Install;
  testkit::TempDir HostWork;
  config::testkit::Project Project;

  std::string Yaml(const std::string& extra = "") {
    auto* server = remote::testkit::Server();
    return "environments:\n  dev:\n    runtime: ssh\n    dlc: " + Install.dlc() +
           "\n    workDir: " + HostWork.path() +
           "/w\n    ssh: {host: 127.0.0.1, port: " + std::to_string(server->port()) +
           "}\n    sourceRoots: [{path: src}]\n" +
           "    policy: {run: true}\n    runnableRoots: [src]\n" + extra;
  }
  // The user's own file naming the key and `known_hosts`.
  void UserFiles(const std::string& known_hosts) {
    Project.User("environments:\n  dev:\n    ssh: {keyFile: " +
                 remote::testkit::Server()->ClientKey() + ", knownHosts: " + known_hosts + "}\n");
  }
  // The project's own files set the host up, so the user trusts it, unless told otherwise.
  explicit RemoteFixture(const std::string& extra = "", bool trusted = true) {
    auto* server = remote::testkit::Server();
    std::string known =
        Project.Dir.Write("known_hosts", server->Name() + " " + server->Ed25519Line() + "\n");
    Project.Shared(Yaml(extra));
    UserFiles(known);
    if (trusted) Project.Trust();
  }
  base::Result<std::shared_ptr<Session>> Make() {
    auto env = Project.Load().Resolve("dev");
    if (!env.ok()) return env.error();
    auto s = NewSession(Project.Root, *env, "");
    if (s.ok()) (*s)->Workers = NewPool();
    return s;
  }
  std::string RunFolder() const { return HostWork.path() + "/w/run"; }
  int RunFolders() const {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(RunFolder(), ec); !ec && it != fs::directory_iterator();
         ++it) {
      ++n;
    }
    return n;
  }
};

TEST(RemoteSessionTest, PathsMapBothWaysAndThePropathNamesHostFolders) {
  Session s;
  s.Root = "/home/me/app";
  s.Settings.Propath = {".", "src", "/opt/shared", "../outside"};
  auto env = std::make_shared<RemoteEnv>();
  env->Work = "/h/work";
  env->Project = "/h/work/project/app-0123456789ab";
  env->PathMap =
      PathMapping(s.Root, {{"/home/me/lib", "/srv/lib/"}, {"/home/me/lib/sub", "/srv/sub"}});
  s.Host = env;
  EXPECT_EQ(env->PathMap[0].first, "/home/me/lib/sub");

  struct Case {
    std::string Local, Host;
    bool Found;
  } cases[] = {
      {"/home/me/app", "/h/work/project/app-0123456789ab", true},
      {"/home/me/app/src/a b.p", "/h/work/project/app-0123456789ab/src/a b.p", true},
      {"/home/me/lib/x.i", "/srv/lib/x.i", true},
      {"/home/me/lib/sub/y.i", "/srv/sub/y.i", true},
      {"/home/me/libx/z.i", "", false},
  };
  for (const auto& c : cases) {
    auto [host, found] = s.HostPath(c.Local);
    EXPECT_EQ(found, c.Found) << c.Local;
    EXPECT_EQ(host, c.Host) << c.Local;
    if (c.Found) {
      EXPECT_EQ(s.LocalPath(c.Host), c.Local);
    }
  }
  EXPECT_EQ(s.LocalPath("/srv/elsewhere/q.p"), "/srv/elsewhere/q.p");
  EXPECT_EQ(s.WorkerPath("/home/me/libx/z.i"), "/home/me/libx/z.i");
  EXPECT_EQ(s.LocalizeText("** /h/work/project/app-0123456789ab/src/a.p could not (1)"),
            "** /home/me/app/src/a.p could not (1)");

  // The folder outside the project is neither copied nor on the host's PROPATH.
  EXPECT_EQ(MirrorDirs(s.Root, s.Settings), std::vector<std::string>{"."});
  // The project root comes first as "." and is not repeated as the working folder.
  EXPECT_EQ(s.RemotePropath(),
            "/h/work/project/app-0123456789ab,/h/work/project/app-0123456789ab/src,/opt/shared");
  config::Settings nested;
  nested.SourceRoots = {{"src", {}, {}}, {"src/sub", {}, {}}, {"lib", {}, {}}};
  nested.TestRoots = {"tests", "src"};
  EXPECT_EQ(MirrorDirs(s.Root, nested), (std::vector<std::string>{"src", "lib", "tests"}));

  EXPECT_EQ(ProjectID("/home/me/my app"), "my_app-" + ShortHash("/home/me/my app"));
}

TEST(RemoteSessionTest, TheCommandQuotesEverythingAndReadsTheTokenFromInput) {
  Session s;
  s.Root = "/home/me/it's";
  s.Installation.DLC = "/opt/dlc 12";
  s.Settings.StartupParameters = "-d dmy";
  auto env = std::make_shared<RemoteEnv>();
  env->Work = "/h/w";
  env->Project = "/h/w/project/p";
  s.Host = env;
  std::string cmd = s.RemoteCommand("/h/w/worker/abc/vexo-oe12.8.pl", "vexo_worker.r", "4321",
                                    "/h/w/run/1", true, "");
  ASSERT_TRUE(cmd.starts_with("/bin/sh -c '"));
  // The script as the shell gets it.
  auto r = platform::Run(base::Context::Background(),
                         {"/bin/sh", {"-c", "printf '%s' " + cmd.substr(11)}});
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->Output.Text,
            "echo $$\nIFS= read -r VEXO_WORKER_TOKEN\nexport VEXO_WORKER_TOKEN\n"
            "DLC='/opt/dlc 12'\nexport DLC\nTERM=vt100\nexport TERM\n"
            "cd '/h/w/project/p' || exit 1\n"
            "{ echo $$ >'/h/w/run/1/pid'; } 2>/dev/null\nexec 3<&0\n"
            "(cat <&3 >/dev/null 2>&1; kill -9 $$; : >'/h/w/run/1/ended') >/dev/null 2>&1 &\n"
            "exec '/opt/dlc 12/bin/_progres' '-b' '-T' "
            "'/h/w/run/1/tmp' '-d' 'dmy' '-p' '/h/w/worker/abc/vexo-oe12.8.pl<<vexo_worker.r>>' "
            "'-param' '4321' </dev/null 3<&-");
  std::string once = s.RemoteCommand("/l.pl", "vexo_run.r", "/h/w/run/2/request.json", "/h/w/run/2",
                                     false, "/h/w/run/2/client.pf");
  EXPECT_EQ(once.find("VEXO_WORKER_TOKEN"), std::string::npos);
  EXPECT_NE(once.find("-pf"), std::string::npos);
  EXPECT_EQ(once.find("dmy"), std::string::npos);
}

// The sweep of a new connection takes the run folders whose process is gone, but leaves a
// one-shot run's folder to its caller for an hour after the run wrote its answer there.
TEST(RemoteSessionTest, TheSweepTakesTheRunFoldersOfEndedProcesses) {
  testkit::TempDir work;
  auto ended = platform::Run(base::Context::Background(), {"/bin/sh", {"-c", "echo $$"}});
  ASSERT_TRUE(ended.ok());
  const std::string gone(base::TrimSpace(ended->Output.Text));
  const std::string alive = std::to_string(::getpid());
  struct Case {
    const char* Name;
    std::string PID;  // empty: no pid file
    bool Out;         // a one-shot run's folder
    bool Old;         // the folder unchanged for an hour and more
    bool Kept;
    bool Ended = false;  // marked by its watcher
  } cases[] = {
      {"a worker that ended", gone, false, false, false},
      {"a killed worker left a zombie", alive, false, false, false, true},
      {"a killed one-shot run", alive, true, false, true, true},
      {"a live worker", alive, false, false, true},
      {"a one-shot run that just ended", gone, true, false, true},
      {"a one-shot run that ended long ago", gone, true, true, false},
      {"a live one-shot run", alive, true, true, true},
      {"no pid yet", "", false, false, true},
      {"no number", "x1", false, false, true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    fs::path dir = fs::path(work.path()) / "run" / std::to_string(i);
    fs::create_directories(dir / "rcode");
    if (cases[i].Out) fs::create_directories(dir / "out");
    if (cases[i].Ended) std::ofstream(dir / "ended").flush();
    if (cases[i].PID.empty()) continue;
    std::ofstream(dir / "pid") << cases[i].PID << "\n";
    if (cases[i].Old) {
      fs::last_write_time(dir, fs::file_time_type::clock::now() - 2h);
    }
  }
  auto swept = platform::Run(base::Context::Background(),
                             {"/bin/sh", {"-c", SweepRunFoldersCommand(work.path())}});
  ASSERT_TRUE(swept.ok());
  EXPECT_TRUE(swept->Success()) << swept->Output.Text;
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(fs::exists(fs::path(work.path()) / "run" / std::to_string(i)), cases[i].Kept)
        << cases[i].Name;
  }
}

TEST(RemoteSessionTest, RefusesADlcThatIsNoHostPath) {
  struct Case {
    std::string DLC, Error;
  } cases[] = {
      {"", "environment \"dev\": runtime ssh needs dlc, the OpenEdge installation on the host"},
      {"C:\\\\Progress\\\\OpenEdge",
       "environment \"dev\": dlc \"C:\\\\Progress\\\\OpenEdge\" must be an absolute path on the "
       "host"},
  };
  for (const auto& c : cases) {
    config::testkit::Project p;
    p.Trust();
    p.Shared("environments:\n  dev:\n    runtime: ssh\n    dlc: \"" + c.DLC +
             "\"\n    ssh: {host: 127.0.0.1}\n");
    auto env = p.Load().Resolve("dev");
    ASSERT_TRUE(env.ok());
    auto s = NewSession(p.Root, *env, "");
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.error().message(), c.Error);
  }
}

TEST(RemoteSessionTest, ChecksRunsAndLeavesNothingOnTheHost) {
  VEXO_REQUIRE_SSHD();
  RemoteFixture f;
  f.Project.File("src/broken.p",
                 "DEFINE VARIABLE i AS INTEGER.\n\n/* @standin error 196 bad "
                 "thing */\n");
  f.Project.File("src/hello.p", "MESSAGE \"hello from the host\".\n");
  auto s = f.Make();
  ASSERT_TRUE(s.ok()) << s.error().message();
  Session& session = **s;
  EXPECT_EQ(session.Installation.Source, "dlc setting on " + session.Remote());
  EXPECT_EQ(session.Host->Work, f.HostWork.path() + "/w");

  auto checked = CheckSyntax(base::Context::Background(), session, {"src/broken.p"});
  ASSERT_TRUE(checked.ok()) << checked.error().message();
  ASSERT_EQ(checked->Results.size(), 1u);
  const FileResult& r = checked->Results[0];
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.File, "src/broken.p");
  ASSERT_EQ(r.Diagnostics.size(), 1u);
  EXPECT_EQ(r.Diagnostics[0].File, "src/broken.p");
  EXPECT_EQ(r.Diagnostics[0].Line, 3);
  EXPECT_EQ(r.Diagnostics[0].Source, "/* @standin error 196 bad thing */");
  EXPECT_EQ(r.Diagnostics[0].Message.find(session.Host->Project), std::string::npos);

  // The worker on the host got its token on its standard input: it is in its environment only.
  std::vector<int> workers = PidsMentioning(f.HostWork.path());
  ASSERT_FALSE(workers.empty());
  std::string token;
  for (int pid : workers) {
    std::string environ = ReadProc("/proc/" + std::to_string(pid) + "/environ");
    size_t at = environ.find("VEXO_WORKER_TOKEN=");
    if (at != std::string::npos) token = environ.substr(at + 18, 26);
  }
  ASSERT_EQ(token.size(), 26u);
  EXPECT_TRUE(PidsMentioning(token).empty());

  auto ran = worker::Run(base::Context::Background(), session, "src/hello.p", 0s, {});
  ASSERT_TRUE(ran.ok()) << ran.error().message();
  EXPECT_EQ(ran->Outcome, "completed");
  EXPECT_EQ(ran->Program, "src/hello.p");
  EXPECT_NE(ran->Output.find("hello from the host"), std::string::npos) << ran->Output;
  EXPECT_EQ(f.RunFolders(), 1);  // the worker's; the run's is gone already

  session.Workers->Close();
  EXPECT_TRUE(PidsMentioning(f.HostWork.path()).empty());
  EXPECT_EQ(f.RunFolders(), 0);
}

// A program on the host printing without end is kept as a local run keeps it: the first and
// the last half of 1 MiB, with what was cut said between them.
TEST(RemoteSessionTest, ARunsFloodIsKeptHeadAndTail) {
  VEXO_REQUIRE_SSHD();
  RemoteFixture f;
  f.Install.SetFaults({{"flood", 3000000}});
  std::string hello = f.Project.File("src/hello.p", "MESSAGE \"hello\".\n");
  auto s = f.Make();
  ASSERT_TRUE(s.ok()) << s.error().message();
  Session& session = **s;
  Session::OneShot got;
  base::Error err = session.RunOnce(
      base::Context::Background(), "vexo_run.r",
      {{"program", session.WorkerPath(hello)}, {"propath", session.Propath()}}, "", &got);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(got.Answer["outcome"], "completed");
  // The stand-in's flood, in lines of 80 bytes, then the program's own line.
  std::string printed;
  for (int i = 0; i < 3000000 / 80; ++i) {
    printed += "stand-in flood output " + std::string(57, 'x') + "\n";
  }
  printed += "hello\n";
  const size_t half = size_t{1} << 19;
  const std::string kept = printed.substr(0, half) + "\n... 1951430 bytes cut ...\n" +
                           printed.substr(printed.size() - half);
  EXPECT_TRUE(got.Output == kept) << got.Output.size() << " bytes kept, "
                                  << got.Output.substr(half - 20, 60);
  session.Workers->Close();
}

TEST(RemoteSessionTest, InstallsRacingForOneHostAllSucceed) {
  VEXO_REQUIRE_SSHD();
  RemoteFixture f;
  std::vector<std::shared_ptr<Session>> sessions;
  for (int i = 0; i < 4; ++i) {
    auto s = f.Make();
    ASSERT_TRUE(s.ok()) << s.error().message();
    sessions.push_back(*s);
  }
  std::vector<base::Result<std::string>> installed(sessions.size(), std::string());
  std::vector<std::thread> threads;
  for (size_t i = 0; i < sessions.size(); ++i) {
    threads.emplace_back(
        [&, i] { installed[i] = sessions[i]->InstallRemote(base::Context::Background()); });
  }
  for (auto& t : threads) t.join();
  for (const auto& r : installed) {
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(*r, *installed[0]);
  }
  EXPECT_TRUE(fs::is_regular_file(*installed[0]));
  for (const auto& e : fs::directory_iterator(fs::path(*installed[0]).parent_path())) {
    EXPECT_FALSE(e.path().string().ends_with(".tmp")) << e.path();
  }
  for (auto& s : sessions) s->Workers->Close();
}

TEST(RemoteSessionTest, HealthCheckSyncsOnlyWhatChanged) {
  VEXO_REQUIRE_SSHD();
  RemoteFixture f;
  f.Project.File("src/a.p", "MESSAGE 1.\n");
  std::string b = f.Project.File("src/b.p", "MESSAGE 2.\n");
  auto first = f.Make();
  ASSERT_TRUE(first.ok()) << first.error().message();
  HealthCheck h = Check(base::Context::Background(), **first);
  ASSERT_EQ(h.Steps.size(), 4u);
  EXPECT_TRUE(h.OK) << base::json::Dump(base::json::Encode(h));
  EXPECT_EQ(h.Steps[0].Step, "ssh");
  EXPECT_EQ(h.Steps[0].Detail, (*first)->Remote());
  EXPECT_EQ(h.Steps[1].Step, "sync");
  EXPECT_TRUE(h.Steps[1].Detail.starts_with("project copy in " + (*first)->Host->Project +
                                            ": 2 files sent"))
      << h.Steps[1].Detail;
  (*first)->Workers->Close();

  std::this_thread::sleep_for(20ms);
  std::ofstream(b, std::ios::app) << "MESSAGE 3.\n";
  auto second = f.Make();
  ASSERT_TRUE(second.ok());
  h = Check(base::Context::Background(), **second);
  EXPECT_TRUE(h.OK);
  EXPECT_TRUE(h.Steps[1].Detail.find(": 1 files sent") != std::string::npos) << h.Steps[1].Detail;
  EXPECT_EQ(ReadProc((*second)->Host->Project + "/src/b.p"), "MESSAGE 2.\nMESSAGE 3.\n");
  (*second)->Workers->Close();
}

// An SSH environment that the files of a project the user hasn't trusted set up gets no
// connection, even to a host the user's known_hosts holds with the user's own key: its session
// has no host, its calls are refused, and nothing is made on the host (the work folder the
// project's files chose stays absent). Trusted, the same files connect.
TEST(RemoteSessionTest, AnUntrustedProjectsSSHEnvironmentGetsNoConnection) {
  VEXO_REQUIRE_SSHD();
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    RemoteFixture f("", trusted);
    f.Project.File("src/a.p", "MESSAGE 1.\n");
    auto s = f.Make();
    if (trusted) {
      ASSERT_TRUE(s.ok()) << s.error().message();
      EXPECT_TRUE(fs::is_directory(f.HostWork.path() + "/w"));
      (*s)->Workers->Close();
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error().message();
    EXPECT_FALSE((*s)->Host);
    auto checked = CheckSyntax(base::Context::Background(), **s, {"src/a.p"});
    EXPECT_TRUE(checked.error().Is(ErrUntrusted())) << checked.error().message();
    EXPECT_FALSE(fs::exists(f.HostWork.path() + "/w"));
  }
}

TEST(RemoteSessionTest, RefusesAChangedHostKey) {
  VEXO_REQUIRE_SSHD();
  RemoteFixture f;
  auto* server = remote::testkit::Server();
  std::string other = f.Project.Dir.At("other");
  remote::testkit::KeyGen(other);
  std::string known = f.Project.Dir.Write(
      "changed_hosts", server->Name() + " " + remote::testkit::FirstLine(other + ".pub") + "\n");
  f.UserFiles(known);
  auto s = f.Make();
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(s.error().message().starts_with("environment \"dev\": ssh ")) << s.error().message();
  EXPECT_NE(s.error().message().find("doesn't match the one in " + known), std::string::npos)
      << s.error().message();
}

// A dropped connection fails the request under way and ends what vexo started on the host (so
// nothing there goes on writing into its folders); the next connection sweeps the folder away.
TEST(RemoteSessionTest, ADroppedConnectionFailsTheRequestAndTheNextOneReconnects) {
  VEXO_REQUIRE_SSHD();
  RemoteFixture f;
  f.Install.SetFaults({{"requestLog", f.Install.log()}});
  // A compile that never ends by itself.
  f.Project.File("src/slow.p", "/* @standin waitfor " + f.Project.Dir.At("never") + " */\n");
  f.Project.File("src/ok.p", "MESSAGE 1.\n");
  auto s = f.Make();
  ASSERT_TRUE(s.ok()) << s.error().message();
  ASSERT_TRUE(CheckSyntax(base::Context::Background(), **s, {"src/ok.p"}).ok());
  std::thread dropper([&] {
    // Once the worker on the host has the compile.
    testkit::Eventually(
        [&] {
          auto compiled = f.Install.Compiled();
          return std::find(compiled.begin(), compiled.end(), "slow.p") != compiled.end();
        },
        120s);
    DropConnections(*remote::testkit::Server());
  });
  auto slow = CheckSyntax(base::Context::Background(), **s, {"src/slow.p"});
  dropper.join();
  ASSERT_FALSE(slow.ok());
  EXPECT_NE(slow.error().message().find("ssh "), std::string::npos) << slow.error().message();
  (*s)->Workers->Close();
  // The worker on the host ends with the connection, as its compile never would.
  EXPECT_TRUE(testkit::Eventually([&] { return PidsMentioning(f.HostWork.path()).empty(); }, 60s));
  EXPECT_EQ(f.RunFolders(), 1);  // no one could remove it over the dropped connection

  auto again = f.Make();
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(f.RunFolders(), 0);
  auto ok = CheckSyntax(base::Context::Background(), **again, {"src/ok.p"});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_TRUE(ok->Success);
  (*again)->Workers->Close();
  EXPECT_EQ(f.RunFolders(), 0);
}

}  // namespace
}  // namespace vexo::worker
