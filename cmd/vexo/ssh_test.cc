// The commands and the MCP server on an environment whose OpenEdge runs on an SSH host: the
// real executable, the test's own sshd on a loopback port, and a stand-in installation in a
// folder of its own playing the host's.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/vexo/testkit.h"
#include "internal/base/json.h"
#include "internal/remote/testkit.h"
#include "internal/worker/testkit.h"

namespace vexo::cli {
namespace {

using base::json::Value;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testkit::ReadAll;
using testkit::VexoPath;

// The live processes whose command line holds `text`.
int ProcessesMentioning(const std::string& text) {
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::string stat = ReadAll(e.path() / "stat");
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] == 'Z') continue;
    if (ReadAll(e.path() / "cmdline").find(text) != std::string::npos) ++n;
  }
  return n;
}

constexpr const char* kSchema =
    "ADD TABLE \"Customer\"\n\nADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
    "ADD FIELD \"Name\" OF \"Customer\" AS character\n  FORMAT \"x(30)\"\n\n"
    "ADD INDEX \"CustNum\" ON \"Customer\"\n  PRIMARY\n  UNIQUE\n  INDEX-FIELD \"CustNum\" "
    "ASCENDING\n\n";

// The sample project with its environment "remote" on the test's sshd; the host's work folder
// and its database lie in a folder of their own.
class SshTest : public testkit::ExecutableTest {
 protected:
  void SetUp() override {
    ExecutableTest::SetUp();
    if (IsSkipped()) return;
    VEXO_REQUIRE_SSHD();
    auto* server = remote::testkit::Server();
    fs::create_directories(host_ / "db/sports");
    std::ofstream(host_ / "db/sports/schema.df") << kSchema;
    std::ofstream(host_ / "db/sports/Customer.jsonl")
        << "{\"CustNum\": 1, \"Name\": \"Lift Tours\"}\n{\"CustNum\": 2, \"Name\": \"Urpon\"}\n";
    std::ofstream(dir_ / "known_hosts") << server->Name() << " " << server->Ed25519Line() << "\n";
    std::ofstream(project() + "/.vexo.yaml")
        << "defaultEnvironment: remote\n"
           "environments:\n"
           "  remote:\n"
           "    runtime: ssh\n"
           "    dlc: "
        << install_.dlc()
        << "\n"
           "    workDir: "
        << host_.path()
        << "/work\n"
           "    ssh: {host: 127.0.0.1, port: "
        << server->port()
        << "}\n"
           "    sourceRoots: [{path: src}, {path: tests}]\n"
           "    propath: [src, tests]\n"
           "    testRoots: [tests]\n"
           "    runnableRoots: [src]\n"
           "    policy: {run: true, tests: true, query: true}\n"
           "    databases:\n"
           "      - name: sports\n"
           "        connect: -db "
        << host_.path()
        << "/db/sports -1\n"
           "        schemaFile: db/sports.df\n";
    // The key and known-hosts files are the user's to name: in the user's own file, which
    // trusts the project whose file sets the host up.
    fs::create_directories(dir_ / "config/vexo");
    std::ofstream(dir_ / "config/vexo/config.yaml")
        << "environments:\n  remote:\n    ssh: {keyFile: " << server->ClientKey()
        << ", knownHosts: " << (dir_ / "known_hosts") << "}\n"
        << "trustedProjects: ['" << project() << "']\n";
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
    fs::create_directories(project() + "/db");
    std::ofstream(project() + "/db/sports.df") << kSchema;
  }

  std::string host_work() const { return host_ / "work"; }

  // Runs a command of the executable in the project and gives its JSON document.
  Value Vexo(const std::vector<std::string>& args, int want_status = 0) {
    platform::Command cmd{VexoPath(), args};
    cmd.Dir = project();
    auto r = platform::Run(base::Context::Background(), cmd, {.Timeout = 120s});
    EXPECT_TRUE(r.ok());
    if (!r.ok()) return Value();
    EXPECT_EQ(r->ExitCode, want_status) << args[0] << ": " << r->Output.Text << r->ErrorOutput.Text;
    auto v = base::json::Parse(r->Output.Text);
    EXPECT_TRUE(v.ok()) << r->Output.Text << r->ErrorOutput.Text;
    return v.ok() ? *v : Value();
  }

  // The run folders on the host and the host-side processes that mention the work folder.
  int RunFolders() const {
    int n = 0;
    std::error_code ec;
    for (auto it = fs::directory_iterator(host_work() + "/run", ec);
         !ec && it != fs::directory_iterator(); ++it) {
      ++n;
    }
    return n;
  }
  bool HostIsClean() const {
    return worker::testkit::Eventually(
        [&] { return RunFolders() == 0 && ProcessesMentioning(host_work()) == 0; });
  }

  worker::testkit::TempDir host_;
};

TEST_F(SshTest, CommandsRunOnTheHostAndAnswerWithLocalPaths) {
  Value v = Vexo({"check-syntax", "src/broken.p", "src/hello.p"}, 1);
  ASSERT_EQ(v["results"].size(), 2u) << v.dump(2);
  EXPECT_EQ(v["results"][0]["file"], "src/broken.p");
  ASSERT_EQ(v["results"][0]["diagnostics"].size(), 1u);
  EXPECT_EQ(v["results"][0]["diagnostics"][0]["file"], "src/broken.p");
  EXPECT_EQ(v["results"][0]["diagnostics"][0]["line"], 4);
  EXPECT_EQ(v["results"][1]["success"], true);
  EXPECT_EQ(v["openEdge"]["dlc"], install_.dlc());
  EXPECT_EQ(v.dump().find(host_work()), std::string::npos) << "a host path in " << v.dump(2);

  v = Vexo({"xref", "src/app/Greeter.cls"});
  EXPECT_EQ(v.dump().find(host_work()), std::string::npos) << v.dump(2);
  EXPECT_FALSE(v["references"].empty()) << v.dump(2);
  v = Vexo({"listing", "src/hello.p"});
  EXPECT_EQ(v["file"], "src/hello.p") << v.dump(2);
  v = Vexo({"preprocess", "src/hello.p"});
  EXPECT_EQ(v["success"], true) << v.dump(2);
  EXPECT_NE(v["content"].get<std::string>().find("MESSAGE \"Hello,\" cName."), std::string::npos);

  v = Vexo({"run", "src/hello.p"});
  EXPECT_EQ(v["outcome"], "completed") << v.dump(2);
  EXPECT_NE(v["output"].get<std::string>().find("Hello,"), std::string::npos) << v.dump(2);

  v = Vexo({"test", "--list"});
  EXPECT_NE(v.dump().find("tests/hello_test.p"), std::string::npos) << v.dump(2);
  v = Vexo({"test", "tests/hello_test.p"});
  EXPECT_EQ(v["success"], true) << v.dump(2);
  EXPECT_EQ(v.dump().find(host_work()), std::string::npos) << v.dump(2);

  v = Vexo({"query", "--where", "CustNum = 2", "Customer"});
  EXPECT_EQ(v["returned"], 1) << v.dump(2);
  EXPECT_NE(v["rows"].dump().find("Urpon"), std::string::npos) << v.dump(2);
  EXPECT_TRUE(v["host"].get<std::string>().ends_with(
      "@127.0.0.1:" + std::to_string(remote::testkit::Server()->port())))
      << v.dump(2);

  // The project copy is current: a second check sends nothing, an edit sends one file.
  v = Vexo({"status", "--check"});
  std::string text = v.dump();
  EXPECT_NE(text.find("\"step\":\"ssh\""), std::string::npos) << v.dump(2);
  EXPECT_NE(text.find(": 0 files sent"), std::string::npos) << v.dump(2);
  std::this_thread::sleep_for(20ms);
  std::ofstream(project() + "/src/hello.p", std::ios::app) << "MESSAGE \"again\".\n";
  v = Vexo({"status", "--check"});
  EXPECT_NE(v.dump().find(": 1 files sent"), std::string::npos) << v.dump(2);

  EXPECT_TRUE(HostIsClean()) << RunFolders() << " run folders left";
}

TEST_F(SshTest, TheServerWorksOnTheHostAndLeavesNothingThere) {
  auto call = [](int id, const std::string& tool, const Value& args) {
    return Value{{"jsonrpc", "2.0"},
                 {"id", id},
                 {"method", "tools/call"},
                 {"params", {{"name", tool}, {"arguments", args}}}};
  };
  std::vector<Value> lines = {
      {{"jsonrpc", "2.0"},
       {"id", 0},
       {"method", "initialize"},
       {"params",
        {{"protocolVersion", "2025-06-18"},
         {"capabilities", Value::object()},
         {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}},
      {{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}},
      call(1, "vexo-check-syntax", {{"files", {"src/broken.p"}}}),
      call(2, "vexo-generate", {{"kind", "procedure"}, {"file", "src/made.p"}, {"name", "made"}}),
      call(3, "vexo-db-query", {{"table", "Customer"}, {"where", "CustNum = 1"}}),
      call(4, "vexo-run-tests", {{"tests", {"tests/hello_test.p"}}}),
  };
  std::string input;
  for (const auto& l : lines) input += l.dump() + "\n";
  platform::Command cmd{VexoPath(), {"stdio", "--project", project()}};
  auto r = platform::Run(base::Context::Background(), cmd, {.StdinData = input, .Timeout = 180s});
  ASSERT_TRUE(r.ok());
  std::map<int, Value> answers;
  std::istringstream out(r->Output.Text);
  for (std::string line; std::getline(out, line);) {
    auto v = base::json::Parse(line);
    if (v.ok() && v->contains("id") && (*v)["id"].is_number()) answers[(*v)["id"]] = *v;
  }
  auto result = [&](int id) { return answers[id]["result"]["structuredContent"]; };
  ASSERT_EQ(answers.size(), 5u) << r->Output.Text << r->ErrorOutput.Text;
  Value checked = result(1);
  EXPECT_EQ(checked["results"][0]["diagnostics"][0]["file"], "src/broken.p") << answers[1].dump(2);
  EXPECT_EQ(checked["results"][0]["diagnostics"][0]["line"], 4);
  Value generated = result(2);
  EXPECT_EQ(generated.dump().find(host_work()), std::string::npos) << generated.dump(2);
  EXPECT_NE(generated.dump().find("\"success\":true"), std::string::npos) << answers[2].dump(2);
  Value rows = result(3);
  EXPECT_EQ(rows["returned"], 1) << answers[3].dump(2);
  EXPECT_NE(rows["rows"].dump().find("Lift Tours"), std::string::npos) << answers[3].dump(2);
  EXPECT_EQ(result(4)["success"], true) << answers[4].dump(2);

  // The server has ended: its workers and their run folders on the host are gone.
  EXPECT_TRUE(HostIsClean()) << RunFolders() << " run folders left";
}

TEST_F(SshTest, ATerminatedServerLeavesNothingOnTheHost) {
  std::ofstream(project() + "/src/slow.p") << "/* @standin delay 30 */\n";
  int in[2];
  ASSERT_EQ(::pipe(in), 0);
  std::string vexo = VexoPath();
  std::string proj = project();
  std::string log = dir_ / "stdio-errors.log";
  pid_t pid = ::fork();
  if (pid == 0) {
    // A group of its own, as a client would start it: a signal that reaches its group must not
    // reach the test runner.
    ::setpgid(0, 0);
    ::dup2(in[0], 0);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644), 2);
    ::close(in[1]);
    ::execl(vexo.c_str(), vexo.c_str(), "stdio", "--project", proj.c_str(), nullptr);
    ::_exit(127);
  }
  ::close(in[0]);
  std::string input =
      Value{{"jsonrpc", "2.0"},
            {"id", 0},
            {"method", "initialize"},
            {"params",
             {{"protocolVersion", "2025-06-18"},
              {"capabilities", Value::object()},
              {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}}
          .dump() +
      "\n" + Value{{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}}.dump() + "\n" +
      Value{{"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "tools/call"},
            {"params", {{"name", "vexo-check-syntax"}, {"arguments", {{"files", {"src/slow.p"}}}}}}}
          .dump() +
      "\n";
  ASSERT_EQ(::write(in[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  // The compile runs in a worker on the host, once the connection, the host's preparation, the
  // first sync and the worker's start are done: on a loaded machine that takes a while.
  ASSERT_TRUE(
      worker::testkit::Eventually([&] { return ProcessesMentioning(host_work()) > 0; }, 60s))
      << "no worker on the host; the server's log:\n"
      << std::ifstream(log).rdbuf();
  std::this_thread::sleep_for(500ms);
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ::close(in[1]);
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_TRUE(HostIsClean()) << RunFolders() << " run folders left";
}

}  // namespace
}  // namespace vexo::cli
