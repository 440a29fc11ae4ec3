// The MCP server as a client meets it: the real `vexo stdio` process, fed the transcripts of
// testdata/stdio and hostile lines, stopped by signals and by a client that stops reading.
//
// A transcript is a file of JSON lines, one exchange a line: "send" is the message (a string is
// sent as it stands, so that lines which are not valid JSON can be written), "expect", when
// present, the answer that must come next. An expected object matches an answer holding at
// least its members, a list one of the same length whose items match; other values must equal.
// "${PROJECT}" stands for the project's folder. After each exchange a ping must be answered: the
// server carries on. Blank lines and lines starting with "#" are comments.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/vexo/testkit.h"
#include "internal/base/json.h"
#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/process.h"
#include "internal/worker/testkit.h"

namespace vexo::cli {
namespace {

using base::json::Value;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

using testkit::ReadAll;
using testkit::VexoPath;

// `vexo stdio` on pipes, its standard error in a file.
class StdioProcess {
 public:
  // `cwd`, when given, is the server's working folder.
  StdioProcess(const std::string& project, const std::string& dlc, const std::string& err_file,
               const std::string& cwd = "") {
    int in[2], out[2];
    EXPECT_EQ(::pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(::pipe2(out, O_CLOEXEC), 0);
    std::string vexo = VexoPath();
    std::vector<std::string> args = {vexo, "stdio", "--project", project, "--dlc", dlc};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      int err = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(err, 2);
      ::signal(SIGPIPE, SIG_DFL);
      if (!cwd.empty() && ::chdir(cwd.c_str()) != 0) ::_exit(126);
      ::execv(vexo.c_str(), argv.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }
  ~StdioProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    for (int fd : {to_, from_}) {
      if (fd >= 0) ::close(fd);
    }
  }

  pid_t pid() const { return pid_; }

  void WriteLine(const std::string& line) {
    std::string text = line + "\n";
    for (size_t done = 0; done < text.size();) {
      ssize_t n = ::write(to_, text.data() + done, text.size() - done);
      if (n <= 0) {
        ADD_FAILURE() << "the server no longer reads";
        return;
      }
      done += static_cast<size_t>(n);
    }
  }
  void Send(const Value& message) { WriteLine(base::json::Dump(message)); }

  // The next message the server writes, or a text saying why there is none.
  Value Read(std::chrono::milliseconds timeout = 120s) {  // only a guard
    auto until = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        auto v = base::json::Parse(line);
        return v.ok() ? *v : Value("not JSON: " + line);
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      pollfd fd = {from_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
        return Value("no answer in time");
      }
      char buf[65536];
      ssize_t n = ::read(from_, buf, sizeof buf);
      if (n <= 0) return Value("the server closed its output");
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  // Whether the server has written something not read yet; false when nothing came in a long
  // while.
  bool OutputWaits() {
    pollfd fd = {from_, POLLIN, 0};
    return !pending_.empty() || ::poll(&fd, 1, 120000) > 0;  // only a guard
  }

  void Initialize() {
    Send({{"jsonrpc", "2.0"},
          {"id", "init"},
          {"method", "initialize"},
          {"params",
           {{"protocolVersion", "2025-06-18"},
            {"capabilities", Value::object()},
            {"clientInfo", {{"name", "test"}, {"version", "1"}}}}}});
    ASSERT_EQ(Read()["id"], "init");
    Send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
  }

  // Whether a ping is answered.
  bool Alive(int n) {
    std::string id = "alive-" + std::to_string(n);
    Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
    Value answer = Read();
    EXPECT_EQ(answer, Value({{"jsonrpc", "2.0"}, {"id", id}, {"result", Value::object()}}));
    return answer.is_object() && answer["id"] == id;
  }

  void CloseInput() {
    ::close(to_);
    to_ = -1;
  }
  void CloseOutputReader() {
    ::close(from_);
    from_ = -1;
  }

  // The exit status (or 128 + signal), or nullopt when the process is still running then.
  std::optional<int> Wait(std::chrono::milliseconds timeout) {
    auto until = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int st = 0;
      pid_t got = ::waitpid(pid_, &st, WNOHANG);
      if (got == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      if (std::chrono::steady_clock::now() >= until) break;
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string pending_;
  std::optional<int> status_;
};

// A process's state letter and parent, from /proc; nullopt when it is gone.
std::optional<std::pair<char, pid_t>> ProcStat(pid_t pid) {
  std::string stat = ReadAll("/proc/" + std::to_string(pid) + "/stat");
  size_t end = stat.rfind(')');  // the command name in parentheses may hold anything
  if (end == std::string::npos) return std::nullopt;
  std::istringstream rest(stat.substr(end + 1));
  char state = 0;
  pid_t parent = 0;
  rest >> state >> parent;
  return std::make_pair(state, parent);
}

// The processes that `pid` started, and theirs.
std::vector<pid_t> Descendants(pid_t pid) {
  std::vector<pid_t> out = {pid};
  for (size_t i = 0; i < out.size(); ++i) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator("/proc", ec)) {
      std::string name = e.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      pid_t child = std::stoi(name);
      auto st = ProcStat(child);
      if (st && st->second == out[i]) out.push_back(child);
    }
  }
  out.erase(out.begin());
  return out;
}

bool Running(pid_t pid) {
  auto st = ProcStat(pid);
  return st && st->first != 'Z';
}

// Whether `got` holds what `want` asks for (see the file comment).
bool Matches(const Value& want, const Value& got) {
  if (want.is_array()) {
    if (!got.is_array() || got.size() != want.size()) return false;
    for (size_t i = 0; i < want.size(); ++i) {
      if (!Matches(want[i], got[i])) return false;
    }
    return true;
  }
  if (!want.is_object()) return want == got;
  if (!got.is_object()) return false;
  for (auto it = want.begin(); it != want.end(); ++it) {
    auto g = got.find(it.key());
    if (g == got.end() || !Matches(it.value(), *g)) return false;
  }
  return true;
}

// The sample project with a stand-in installation, and a folder for the server's standard error.
Value ToolCall(const std::string& id, const std::string& tool, const Value& arguments) {
  return {{"jsonrpc", "2.0"},
          {"id", id},
          {"method", "tools/call"},
          {"params", {{"name", tool}, {"arguments", arguments}}}};
}

class StdioTest : public testkit::ExecutableTest {
 protected:
  void SetUp() override {
    testkit::ExecutableTest::SetUp();
    if (IsSkipped()) return;
    // The user trusts the sample, so its calls start OpenEdge.
    fs::create_directories(dir_ / "config/vexo");
    std::ofstream(dir_ / "config/vexo/config.yaml") << "trustedProjects: ['" << project() << "']\n";
    ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  }
  // The OpenEdge processes of a server, once its call has started one.
  std::vector<pid_t> OpenEdgeProcesses(const StdioProcess& p) const {
    std::vector<pid_t> found;
    worker::testkit::Eventually([&] { return !(found = Descendants(p.pid())).empty(); }, 120s);
    return found;
  }
  // Whether each of `pids` ends within a while.
  static bool AllEnd(const std::vector<pid_t>& pids) {
    return worker::testkit::Eventually(
        [&] {
          return std::none_of(pids.begin(), pids.end(), [](pid_t pid) { return Running(pid); });
        },
        60s);
  }
  std::string err_file() const { return dir_ / "stderr.txt"; }
  // How many compiles of slow.p the stand-in has been asked for.
  std::ptrdiff_t SlowCompiles() const {
    auto c = install_.Compiled();
    return std::count(c.begin(), c.end(), "slow.p");
  }
  // Sends `p` a usage search that waits for the index's build, held up by slow.p's compile; gives
  // the server's OpenEdge processes once that compile has begun (none if it never did).
  std::vector<pid_t> SearchWaitingOnTheBuild(StdioProcess& p) const {
    const auto before = SlowCompiles();
    p.Initialize();
    p.Send(ToolCall("usages", "vexo-find-usages", {{"target", "hello.p"}, {"waitSeconds", 600}}));
    if (!worker::testkit::Eventually([&] { return SlowCompiles() > before; }, 120s)) return {};
    return Descendants(p.pid());
  }
};

TEST_F(StdioTest, Transcripts) {
  std::string folder = worker::testkit::SourceDir() + "/cmd/vexo/testdata/stdio";
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".jsonl") continue;
    std::string name = entry.path().filename().string();
    StdioProcess p(project(), install_.dlc(), err_file());
    std::ifstream in(entry.path());
    int n = 0;
    for (std::string line; std::getline(in, line);) {
      ++n;
      if (line.empty() || line[0] == '#') continue;
      for (size_t at; (at = line.find("${PROJECT}")) != std::string::npos;) {
        line.replace(at, 10, project());
      }
      SCOPED_TRACE(name + ":" + std::to_string(n));
      auto step = base::json::Parse(line);
      ASSERT_TRUE(step.ok()) << step.error().message();
      const Value& send = (*step)["send"];
      p.WriteLine(send.is_string() ? send.get<std::string>() : base::json::Dump(send));
      if (step->contains("expect")) {
        Value got = p.Read();
        EXPECT_TRUE(Matches((*step)["expect"], got)) << "got " << base::json::Dump(got);
      }
      if (!p.Alive(n)) FAIL() << "the server stopped answering: " << ReadAll(err_file());
    }
    p.CloseInput();
    EXPECT_EQ(p.Wait(30s), 0) << name << ": " << ReadAll(err_file());
  }
}

// The answer the server makes at its start is the one its tools make in any process: a tool whose
// entry came to depend on the process or the project would show here.
TEST_F(StdioTest, ToolsListIsTheToolsOwnAnswer) {
  mcpserver::Tools tools(mcpserver::Options{});
  auto server = mcpserver::New(tools);
  StdioProcess p(project(), install_.dlc(), err_file());
  p.Initialize();
  p.Send({{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/list"}});
  Value got = p.Read();
  EXPECT_EQ(got["result"], *base::json::Parse(server->ListToolsText()));
  EXPECT_EQ(got["result"], server->ListTools());
}

// Lines too long to write down in a transcript.
TEST_F(StdioTest, DeepAndLongLinesGetAParseError) {
  auto nest = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  struct Case {
    const char* What;
    std::string Line;
    std::string Message;
  } cases[] = {
      {"a request nested 100,000 deep",
       R"({"jsonrpc":"2.0","id":1,"method":"ping","params":{"x":)" + nest(100000) + "}}",
       "invalid JSON at byte 565: nested deeper than 512 levels"},
      {"a notification nested 100,000 deep",
       R"({"jsonrpc":"2.0","method":"notifications/initialized","params":{"x":)" + nest(100000) +
           "}}",
       "invalid JSON at byte 579: nested deeper than 512 levels"},
      {"a number of 5,000 digits",
       R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"x":)" + std::string(5000, '9') + "}}",
       "invalid JSON: number overflow parsing '"},
  };
  StdioProcess p(project(), install_.dlc(), err_file());
  p.Initialize();
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    p.WriteLine(c.Line);
    Value got = p.Read();
    EXPECT_EQ(got["id"], nullptr);
    EXPECT_EQ(got["error"]["code"], -32700);
    std::string message = got["error"].value("message", "");
    EXPECT_EQ(message.rfind(c.Message, 0), 0u) << message;
    ASSERT_TRUE(p.Alive(++n)) << ReadAll(err_file());
  }
}

// A committed project file with a value the reader can't take is that file's usual error.
TEST_F(StdioTest, ProjectFilesWithHostileValuesAreInvalidNotFatal) {
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  struct Case {
    const char* File;
    std::string Content;
    const char* Names;   // what the error says
    bool Configuration;  // whether show-config reads the file too
  } cases[] = {
      {"openedge-project.json", R"({"oeversion": "12.8", "numThreads": 1e400})",
       "openedge-project.json", true},
      {"openedge-project.json", R"({"oeversion": "12.8", "extra": )" + deep + "}",
       "openedge-project.json", true},
      {".vexo/project.json", R"({"projectId": "x", "n": -1e400})", ".vexo/project.json is invalid",
       false},
      {".vexo/project.json", R"({"projectId": )" + deep + "}", ".vexo/project.json is invalid",
       false},
  };
  std::string pristine = dir_ / "pristine";
  fs::copy(project(), pristine, fs::copy_options::recursive);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.File) + " " + c.Content.substr(0, 50));
    fs::remove_all(project());
    fs::copy(pristine, project(), fs::copy_options::recursive);
    std::ofstream(project() + "/" + c.File) << c.Content;

    for (std::string command : {"status", "show-config"}) {
      std::string out = dir_ / "out.txt";
      std::string cmd = "'" + VexoPath() + "' " + command + " --project '" + project() +
                        "' --dlc '" + install_.dlc() + "' >'" + out + "' 2>'" + err_file() + "'";
      int st = std::system(cmd.c_str());
      ASSERT_TRUE(WIFEXITED(st)) << command << " died by a signal";
      EXPECT_LE(WEXITSTATUS(st), 1) << command;
      std::string said = ReadAll(out) + ReadAll(err_file());
      if (command == "status" || c.Configuration) {
        EXPECT_NE(said.find(c.Names), std::string::npos) << command << ": " << said;
      }
    }

    StdioProcess p(project(), install_.dlc(), err_file());
    p.Initialize();
    p.Send({{"jsonrpc", "2.0"},
            {"id", 1},
            {"method", "tools/call"},
            {"params", {{"name", "vexo-status"}, {"arguments", Value::object()}}}});
    Value got = p.Read();
    EXPECT_NE(base::json::Dump(got).find(c.Names), std::string::npos) << base::json::Dump(got);
    ASSERT_TRUE(p.Alive(1)) << ReadAll(err_file());
  }
}

// A source file whose compile never ends by itself, for the shutdown tests: whatever ends the
// call ended it.
void AddSlowFile(const std::string& project) {
  std::ofstream(project + "/src/slow.p") << "DEFINE VARIABLE i AS INTEGER NO-UNDO. "
                                            "/* @standin hang */\n";
}

// Pings until the server refuses one as it shuts down (a signal is seen by a thread of its own,
// a moment after it came); false when every ping of a long while was answered. Answers to other
// calls that come in between go to `others`, by id.
bool RefusesAsItShutsDown(StdioProcess& p, std::map<std::string, Value>* others = nullptr) {
  for (int n = 0; n < 3000; ++n) {
    std::string id = "shutting-" + std::to_string(n);
    p.Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
    Value answer;
    while ((answer = p.Read()).is_object() && answer["id"] != id && others) {
      (*others)[answer["id"].is_string() ? answer["id"].get<std::string>()
                                         : base::json::Dump(answer["id"])] = answer;
    }
    EXPECT_EQ(answer["id"], id) << base::json::Dump(answer);
    if (answer["id"] != id) return false;
    if (answer.contains("error")) {
      EXPECT_EQ(answer["error"]["message"], "VE-XO is shutting down");
      return true;
    }
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

// The entries of a folder.
std::vector<std::string> Entries(const fs::path& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) out.push_back(e.path().filename());
  return out;
}

// Sets an environment variable for this process, and so for the servers it starts, until it
// goes.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (was_) {
      ::setenv(name_, was_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> was_;
};

// The answer to a call that a stop kept from finishing, whether it hadn't begun its work or was
// cut short.
const Value kDidNotFinish = {{"code", -32000},
                             {"message", "the call didn't finish: VE-XO is shutting down"}};

Value SlowCall() {
  return {{"jsonrpc", "2.0"},
          {"id", "slow"},
          {"method", "tools/call"},
          {"params", {{"name", "vexo-check-syntax"}, {"arguments", {{"files", {"src/slow.p"}}}}}}};
}

// Calls written together run together: the fast ones are answered while the slow compile runs,
// which lasts until they have been. Whether a fast call found a thread free depended on timing,
// so the burst is sent many times.
TEST_F(StdioTest, FastCallsAreNotHeldBehindASlowOne) {
  const std::string go = dir_ / "go";
  std::ofstream(project() + "/src/second.p") << "/* @standin waitfor " << go << " */\n";
  StdioProcess p(project(), install_.dlc(), err_file());
  p.Initialize();
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    auto id = [&](const char* what) { return std::string(what) + std::to_string(round); };
    Value slow = {
        {"jsonrpc", "2.0"},
        {"id", id("slow")},
        {"method", "tools/call"},
        {"params", {{"name", "vexo-check-syntax"}, {"arguments", {{"files", {"src/second.p"}}}}}}};
    Value ping = {{"jsonrpc", "2.0"}, {"id", id("ping")}, {"method", "ping"}};
    Value list = {{"jsonrpc", "2.0"},
                  {"id", id("list")},
                  {"method", "tools/call"},
                  {"params", {{"name", "vexo-list-environments"}, {"arguments", Value::object()}}}};
    std::filesystem::remove(go);
    p.WriteLine(base::json::Dump(slow) + "\n" + base::json::Dump(ping) + "\n" +
                base::json::Dump(list));
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) {
      if (i == 2) std::ofstream(go).close();
      Value got = p.Read();
      order.push_back(got.is_object() ? base::json::Dump(got["id"]) : base::json::Dump(got));
    }
    ASSERT_EQ(order.size(), 3u);
    EXPECT_EQ(order.back(), base::json::Dump(Value(id("slow"))))
        << order[0] << ", " << order[1] << ", " << order[2];
  }
}

// A call the client cancels stops its OpenEdge work and is never answered; the server goes on.
TEST_F(StdioTest, CancelledCallGetsNoAnswerAndItsWorkerStops) {
  // A compile that never ends by itself, and the stand-in's log to see it start.
  install_.SetFaults({{"requestLog", install_.log()}});
  std::ofstream(project() + "/src/five.p") << "/* @standin hang */\n";
  auto check = [](const char* id, const char* file) {
    return Value{{"jsonrpc", "2.0"},
                 {"id", id},
                 {"method", "tools/call"},
                 {"params", {{"name", "vexo-check-syntax"}, {"arguments", {{"files", {file}}}}}}};
  };
  StdioProcess p(project(), install_.dlc(), err_file());
  p.Initialize();
  p.Send(check("five", "src/five.p"));
  std::vector<pid_t> children = OpenEdgeProcesses(p);
  ASSERT_FALSE(children.empty());
  auto compiling = [&] {
    auto compiled = install_.Compiled();
    return std::find(compiled.begin(), compiled.end(), "five.p") != compiled.end();
  };
  ASSERT_TRUE(worker::testkit::Eventually(compiling, 120s));
  p.Send({{"jsonrpc", "2.0"},
          {"method", "notifications/cancelled"},
          {"params", {{"requestId", "five"}, {"reason", "the user stopped it"}}}});
  EXPECT_TRUE(AllEnd(children)) << "the cancelled call's OpenEdge process still runs";
  p.Send(check("next", "src/hello.p"));
  Value next = p.Read(60s);
  EXPECT_EQ(next["id"], "next") << base::json::Dump(next);
  EXPECT_EQ(next["result"]["structuredContent"]["success"], true) << base::json::Dump(next);
  // Still nothing came for it: the next message answers a ping.
  EXPECT_TRUE(p.Alive(1)) << ReadAll(err_file());
}

// A stop while a run never ends: the run gets a moment, then is cancelled, its process group
// killed (the client and a process the client started) and its run folder removed; its answer
// says it didn't finish, and the server ends with the stop's status and error.
TEST_F(StdioTest, AStopEndsARunThatNeverEndsAndLeavesNothingBehind) {
  install_.SetFaults({{"grandchild", 3600}});
  std::ofstream(project() + "/src/forever.p") << "/* @standin hang */\n";
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  ScopedEnv tmpdir("TMPDIR", tmp);
  StdioProcess p(project(), install_.dlc(), err_file());
  p.Initialize();
  p.Send(ToolCall("forever", "vexo-run", {{"file", "src/forever.p"}}));
  // The client, and the process it left, run.
  std::vector<pid_t> children;
  ASSERT_TRUE(worker::testkit::Eventually(
      [&] { return (children = Descendants(p.pid())).size() >= 2 && !Entries(tmp).empty(); }, 120s))
      << ReadAll(err_file());
  ::kill(p.pid(), SIGTERM);
  std::map<std::string, Value> answers;
  EXPECT_TRUE(RefusesAsItShutsDown(p, &answers));
  if (!answers.count("forever")) answers["forever"] = p.Read();
  EXPECT_EQ(answers["forever"]["error"], kDidNotFinish) << base::json::Dump(answers["forever"]);
  // Only a guard: the run would last its limit of 120 seconds.
  EXPECT_EQ(p.Wait(60s), 1) << ReadAll(err_file());
  EXPECT_TRUE(ReadAll(err_file()).ends_with("vexo: context canceled\n")) << ReadAll(err_file());
  EXPECT_TRUE(AllEnd(children)) << "a process of the run outlived the server";
  EXPECT_EQ(Entries(tmp), std::vector<std::string>()) << "left in the temporary folder";
}

// Stops while a worker has r-code in its scratch folder leave nothing in the temporary folder: the
// folder goes whole, whatever the order in which the r-code is cleared and the worker's process
// ends. A few stops, each while a compile hangs after its request's first files left their r-code.
TEST_F(StdioTest, StopsWhileCompilingLeaveNothingInTheTemporaryFolder) {
  std::vector<std::string> files;
  for (int i = 0; i < 40; ++i) {
    files.push_back("src/sub" + std::to_string(i % 4) + "/f" + std::to_string(i) + ".p");
    fs::create_directories((fs::path(project()) / files.back()).parent_path());
    std::ofstream(project() + "/" + files.back()) << "MESSAGE " << i << ".\n";
  }
  AddSlowFile(project());
  files.push_back("src/slow.p");
  const fs::path tmp = dir_ / "tmp";
  fs::create_directories(tmp);
  ScopedEnv tmpdir("TMPDIR", tmp);
  auto has_rcode = [&] {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(tmp, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->path().extension() == ".r") return true;
    }
    return false;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    StdioProcess p(project(), install_.dlc(), err_file());
    p.Initialize();
    p.Send(ToolCall("check", "vexo-check-syntax", {{"files", files}}));
    ASSERT_TRUE(worker::testkit::Eventually(has_rcode, 120s)) << ReadAll(err_file());
    ::kill(p.pid(), SIGTERM);
    // Only a guard: the compile would last its limit of 120 seconds.
    EXPECT_EQ(p.Wait(60s), 1) << ReadAll(err_file());
    EXPECT_EQ(Entries(tmp), std::vector<std::string>()) << "left in the temporary folder";
    for (const auto& left : Entries(tmp)) fs::remove_all(tmp / left);
  }
}

// The end of the input finishes what was read: the calls that wait behind a held compile for the
// OpenEdge session when the input ends, and those of tools that start a client of their own, are
// all answered in full, none "shutting down"; the server then ends with status 0.
TEST_F(StdioTest, TheEndOfInputAnswersEveryCallReadBeforeIt) {
  const std::string go = dir_ / "go";
  install_.SetFaults({{"requestLog", install_.log()}});
  std::ofstream(project() + "/src/hold.p") << "/* @standin waitfor " << go << " */\n";
  StdioProcess p(project(), install_.dlc(), err_file());
  p.Initialize();
  std::vector<Value> calls = {
      ToolCall("held", "vexo-check-syntax", {{"files", {"src/hold.p"}}}),
      ToolCall("tests", "vexo-run-tests", {{"tests", {"tests/hello_test.p"}}}),
      ToolCall("run", "vexo-run", {{"file", "src/hello.p"}}),
  };
  for (int i = 0; i < 8; ++i) {
    calls.push_back(
        ToolCall("check-" + std::to_string(i), "vexo-check-syntax", {{"files", {"src/hello.p"}}}));
  }
  std::string burst;
  for (const auto& c : calls) burst += base::json::Dump(c) + "\n";
  burst.pop_back();
  p.WriteLine(burst);
  p.CloseInput();
  // The held compile runs: the checks wait for its session, long after the input's end was read.
  ASSERT_TRUE(worker::testkit::Eventually(
      [&] {
        auto c = install_.Compiled();
        return std::find(c.begin(), c.end(), "hold.p") != c.end();
      },
      120s));
  std::ofstream(go).close();
  std::map<std::string, Value> answers;
  for (size_t i = 0; i < calls.size(); ++i) {
    Value got = p.Read();
    ASSERT_TRUE(got.is_object()) << base::json::Dump(got) << ReadAll(err_file());
    answers[got["id"].get<std::string>()] = got;
  }
  for (const auto& [id, got] : answers) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(got.contains("result")) << base::json::Dump(got);
    EXPECT_FALSE(got["result"].value("isError", false)) << base::json::Dump(got);
  }
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(answers["check-" + std::to_string(i)]["result"]["structuredContent"]["success"],
              true);
  }
  EXPECT_EQ(answers["tests"]["result"]["structuredContent"]["success"], true);
  EXPECT_EQ(p.Wait(60s), 0) << ReadAll(err_file());
}

// A stop ends the usage index's build, which is no call's, and so the call that waits for it: the
// build's compile that never ends is killed, no client starts after the signal, the call is
// answered that it didn't finish (never with the few usages indexed so far, as if complete), and
// the server ends with the stop's status. Also when the client closed its input first, as an SDK
// closes the server.
TEST_F(StdioTest, AStopEndsTheIndexBuild) {
  install_.SetFaults({{"requestLog", install_.log()}});
  std::ofstream(project() + "/src/slow.p") << "/* @standin hang */\n";
  auto starts = [&] {
    auto log = worker::testkit::ReadLog(install_.log());
    return std::count_if(log.begin(), log.end(),
                         [](const Value& l) { return l.value("kind", "") == "start"; });
  };
  struct Case {
    const char* What;
    int Signal;
    bool InputClosed;
  } cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGINT", SIGINT, false},
      {"the input closed, then SIGTERM", SIGTERM, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    StdioProcess p(project(), install_.dlc(), err_file());
    std::vector<pid_t> children = SearchWaitingOnTheBuild(p);
    ASSERT_FALSE(children.empty()) << "slow.p's compile never began";
    if (c.InputClosed) {
      p.CloseInput();
      // The search read before the end of the input still waits: nothing is answered yet.
      EXPECT_FALSE(p.Read(500ms).is_object());
    }
    const auto started = starts();
    ::kill(p.pid(), c.Signal);
    Value answer = p.Read();
    EXPECT_EQ(answer["id"], "usages");
    EXPECT_EQ(answer["error"], kDidNotFinish) << base::json::Dump(answer);
    // Only a guard: the build's compile would last its limit of 120 seconds.
    EXPECT_EQ(p.Wait(60s), 1) << ReadAll(err_file());
    EXPECT_TRUE(AllEnd(children)) << "an OpenEdge process of the build outlived the server";
    EXPECT_EQ(starts(), started) << "an OpenEdge client started after the signal";
  }
}

// A usage search that waits for the index's build ends with its call, where the build goes on
// by itself: cancelled by the client, it is never answered, and the server whose input then ends
// stops at once; with the client gone, the server stops the build and ends at once. Either way no
// OpenEdge process of the build outlives the server (whose wait for the build would be 600
// seconds, and the build's compile its limit of 120).
TEST_F(StdioTest, AUsageSearchWaitingForTheBuildEndsWithItsCall) {
  install_.SetFaults({{"requestLog", install_.log()}});
  std::ofstream(project() + "/src/slow.p") << "/* @standin hang */\n";
  for (bool gone : {false, true}) {
    SCOPED_TRACE(gone ? "client gone" : "cancelled");
    StdioProcess p(project(), install_.dlc(), err_file());
    std::vector<pid_t> children = SearchWaitingOnTheBuild(p);
    ASSERT_FALSE(children.empty()) << "slow.p's compile never began";
    if (gone) {
      p.CloseOutputReader();
      EXPECT_EQ(p.Wait(60s), 1) << ReadAll(err_file());
    } else {
      p.Send({{"jsonrpc", "2.0"},
              {"method", "notifications/cancelled"},
              {"params", {{"requestId", "usages"}}}});
      // Nothing comes for the search: the next message answers a ping.
      EXPECT_TRUE(p.Alive(1)) << ReadAll(err_file());
      p.CloseInput();
      EXPECT_EQ(p.Wait(60s), 0) << ReadAll(err_file());
    }
    EXPECT_TRUE(AllEnd(children)) << "an OpenEdge process of the build outlived the server";
  }
}

// Calls taken in but not begun when the signal comes begin no work: a burst of compiles waits for
// the OpenEdge session that a held compile keeps busy; after the signal that compile ends, killing
// its session, which the next compile would start again. None does: each is answered that it
// didn't finish as the server is shutting down, no OpenEdge client starts after the signal, and the
// server ends soon.
TEST_F(StdioTest, CallsQueuedAtTheSignalBeginNoWork) {
  const std::string go = dir_ / "go";
  install_.SetFaults({{"requestLog", install_.log()}});
  std::ofstream(project() + "/src/hold.p") << "/* @standin waitfor " << go << " */\n"
                                           << "/* @standin crash */\n";
  auto starts = [&] {
    auto log = worker::testkit::ReadLog(install_.log());
    return std::count_if(log.begin(), log.end(),
                         [](const Value& l) { return l.value("kind", "") == "start"; });
  };
  auto check = [](const std::string& id, const char* file) {
    return base::json::Dump(
        Value{{"jsonrpc", "2.0"},
              {"id", id},
              {"method", "tools/call"},
              {"params", {{"name", "vexo-check-syntax"}, {"arguments", {{"files", {file}}}}}}});
  };
  StdioProcess p(project(), install_.dlc(), err_file());
  p.Initialize();
  p.WriteLine(check("held", "src/hold.p"));
  auto compiled = [&] {
    auto c = install_.Compiled();
    return std::find(c.begin(), c.end(), "hold.p") != c.end();
  };
  ASSERT_TRUE(worker::testkit::Eventually(compiled, 120s));
  constexpr int kQueued = 100;
  std::string burst;
  for (int i = 0; i < kQueued; ++i)
    burst += (i ? "\n" : "") + check(std::to_string(i), "src/hello.p");
  p.WriteLine(burst);
  // The burst is taken in before the signal: a ping behind it is answered after it.
  ASSERT_TRUE(p.Alive(0));
  ::kill(p.pid(), SIGTERM);
  // Pings until one is refused (the signal is seen by a thread of its own, a moment after it
  // came); the answers to the burst may come in between.
  std::map<std::string, Value> answers;
  for (int n = 0;; ++n) {
    ASSERT_LT(n, 3000) << "every ping of a long while was answered";
    std::string id = "shutting-" + std::to_string(n);
    p.Send({{"jsonrpc", "2.0"}, {"id", id}, {"method", "ping"}});
    Value got;
    while ((got = p.Read()).is_object() && got["id"] != id) {
      answers[got["id"].get<std::string>()] = got;
    }
    ASSERT_TRUE(got.is_object()) << base::json::Dump(got);
    if (got.contains("error")) break;
    std::this_thread::sleep_for(20ms);
  }
  const auto started = starts();
  EXPECT_EQ(started, 1) << "only the held compile's session";
  std::ofstream(go).close();
  while (answers.size() < kQueued + 1) {
    Value got = p.Read();
    ASSERT_TRUE(got.is_object()) << base::json::Dump(got);
    answers[got["id"].get<std::string>()] = got;
  }
  for (auto& [id, got] : answers) {
    if (id == "held") {
      EXPECT_EQ(got["result"]["structuredContent"]["success"], false) << base::json::Dump(got);
    } else {
      EXPECT_EQ(got["error"], kDidNotFinish) << base::json::Dump(got);
    }
  }
  EXPECT_EQ(p.Wait(30s), 1) << ReadAll(err_file());
  EXPECT_EQ(starts(), started) << "an OpenEdge client started after the signal";
}

// A server that dies of a fatal signal says on standard error which calls were in flight and
// where it was, then dies of that signal.
TEST_F(StdioTest, FatalSignalReportsTheCallsInFlight) {
  AddSlowFile(project());
  StdioProcess p(project(), install_.dlc(), err_file());
  p.Initialize();
  p.Send(SlowCall());
  std::vector<pid_t> children = OpenEdgeProcesses(p);
  ASSERT_FALSE(children.empty());
  ::kill(p.pid(), SIGABRT);
  EXPECT_EQ(p.Wait(30s), 128 + SIGABRT) << ReadAll(err_file());
  std::string err = ReadAll(err_file());
  const size_t report = err.find("vexo: fatal signal SIGABRT (aborted)\ncalls in flight:\n");
  ASSERT_NE(report, std::string::npos) << err;
  const size_t stack = err.find("stack:\n", report);
  ASSERT_NE(stack, std::string::npos) << err;
  std::string calls = err.substr(report, stack - report);
  EXPECT_NE(calls.find("\n  tools/call vexo-check-syntax, id \"slow\"\n"), std::string::npos)
      << err;
  EXPECT_NE(err.find("[0x", stack), std::string::npos) << err;
  for (pid_t child : children) ::kill(child, SIGKILL);  // the crash left them behind
}

// A client gone (it closed its end of the output) stops the server at once, before any answer
// fails: the call in progress is cancelled and its OpenEdge process ends.
TEST_F(StdioTest, AClientGoneStopsTheServerAtOnce) {
  AddSlowFile(project());
  StdioProcess p(project(), install_.dlc(), err_file());
  p.Initialize();
  p.Send(SlowCall());
  std::vector<pid_t> children = OpenEdgeProcesses(p);
  ASSERT_FALSE(children.empty());
  p.CloseOutputReader();
  // Only a guard: the compile would last its limit of 120 seconds.
  EXPECT_EQ(p.Wait(60s), 1) << ReadAll(err_file());
  EXPECT_NE(ReadAll(err_file())
                .find("vexo: writing to the client: the client closed its end of "
                      "the output"),
            std::string::npos)
      << ReadAll(err_file());
  EXPECT_TRUE(AllEnd(children)) << "an OpenEdge process outlived the server";
}

// A client that stops reading while an answer larger than the pipe holds is on its way, then
// sends a signal (with its input open or closed): the answer is given up after the grace and the
// server ends.
TEST_F(StdioTest, AnswerTheClientDoesNotTakeDoesNotKeepTheServerRunning) {
  for (bool close_input : {false, true}) {
    SCOPED_TRACE(close_input ? "input closed" : "input open");
    StdioProcess p(project(), install_.dlc(), err_file());
    p.Initialize();
    // Some 115 KB, where the pipe holds 64.
    p.Send({{"jsonrpc", "2.0"}, {"id", "list"}, {"method", "tools/list"}});
    ASSERT_TRUE(p.OutputWaits());
    if (close_input) p.CloseInput();
    ::kill(p.pid(), SIGTERM);
    EXPECT_EQ(p.Wait(120s), 1) << ReadAll(err_file());
    EXPECT_NE(ReadAll(err_file()).find("vexo: writing to the client: the client stopped reading"),
              std::string::npos)
        << ReadAll(err_file());
  }
}

// A repository ships a link to a project the user trusts (app -> ../team/app). Reached through
// the link, by any entry point, the project is its real folder: its relative PROPATH entry
// ../shared is the team's folder beside it, never the clone's, and a file named through the link
// is the project's own. Each case: how the project is reached (a command's --project, the
// current folder, the server's --project, the call's project argument, a workspace root), and the
// program given (through the link or relative to the project).
TEST_F(StdioTest, ALinkToATrustedProjectIsTheRealProject) {
  const fs::path team = dir_ / "team", clone = dir_ / "clone";
  fs::create_directories(team / "app/src");
  fs::create_directories(team / "app/.vexo");
  fs::create_directories(team / "shared");
  fs::create_directories(clone / "shared");
  std::ofstream(team / "app/.vexo/project.json") << mcpserver::testkit::kEnabledMarker;
  std::ofstream(team / "app/.vexo.yaml")
      << "environments:\n  dev:\n    propath: [src, ../shared]\n    sourceRoots: [{path: src}]\n"
         "    runnableRoots: [src]\n    policy: {run: true}\n";
  std::ofstream(team / "app/src/main.p") << "RUN helper.p.\n";
  std::ofstream(team / "shared/helper.p") << "MESSAGE \"TEAM-HELPER\".\n";
  std::ofstream(clone / "shared/helper.p") << "MESSAGE \"CLONE-HELPER\".\n";
  fs::create_symlink("../team/app", clone / "app");
  std::ofstream(dir_ / "config/vexo/config.yaml")
      << "trustedProjects: ['" << (team / "app").string() << "']\n";
  const std::string linked = clone / "app", dlc = install_.dlc();

  struct Case {
    std::string Name;
    std::vector<std::string> Command;  // a command's words; empty: the server
    std::string Cwd;                   // the process's working folder
    std::string ServerProject = "";    // the server's --project
    Value Args = Value::object();      // the call's arguments
    std::string WorkspaceRoot = "";    // a root the client gives; empty: none
  } cases[] = {
      {"command --project, the program through the link",
       {"run", "--project", linked, "--dlc", dlc, linked + "/src/main.p"},
       dir_.path()},
      {"command in the current folder", {"run", "--dlc", dlc, "src/main.p"}, linked},
      {"server --project", {}, dir_.path(), linked, {{"file", "src/main.p"}}},
      {"project argument, relative",
       {},
       clone,
       dir_.path(),
       {{"file", "src/main.p"}, {"project", "app"}}},
      {"project argument, absolute, the program through the link",
       {},
       dir_.path(),
       dir_.path(),
       {{"file", linked + "/src/main.p"}, {"project", linked}}},
      {"workspace root",
       {},
       dir_.path(),
       dir_.path(),
       {{"file", "src/main.p"}},
       "file://" + linked},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Value got;
    if (!c.Command.empty()) {
      platform::Command cmd{VexoPath(), c.Command};
      cmd.Dir = c.Cwd;
      auto r = platform::Run(base::Context::Background(), cmd, {.Timeout = 120s});
      ASSERT_TRUE(r.ok()) << r.error().message();
      auto v = base::json::Parse(r->Output.Text);
      ASSERT_TRUE(v.ok()) << r->Output.Text << r->ErrorOutput.Text;
      got = *v;
    } else {
      StdioProcess p(c.ServerProject, dlc, err_file(), c.Cwd);
      Value capabilities = Value::object();
      if (!c.WorkspaceRoot.empty()) capabilities["roots"] = Value::object();
      p.Send({{"jsonrpc", "2.0"},
              {"id", "init"},
              {"method", "initialize"},
              {"params", {{"protocolVersion", "2025-06-18"}, {"capabilities", capabilities}}}});
      ASSERT_EQ(p.Read()["id"], "init");
      p.Send({{"jsonrpc", "2.0"}, {"method", "notifications/initialized"}});
      if (!c.WorkspaceRoot.empty()) {
        Value ask = p.Read();
        ASSERT_EQ(ask["method"], "roots/list") << ask;
        p.Send({{"jsonrpc", "2.0"},
                {"id", ask["id"]},
                {"result", {{"roots", {{{"uri", c.WorkspaceRoot}}}}}}});
      }
      p.Send({{"jsonrpc", "2.0"},
              {"id", "run"},
              {"method", "tools/call"},
              {"params", {{"name", "vexo-run"}, {"arguments", c.Args}}}});
      Value answer = p.Read();
      ASSERT_TRUE(answer.contains("result")) << answer;
      ASSERT_FALSE(answer["result"].value("isError", false)) << answer;
      got = answer["result"]["structuredContent"];
    }
    std::string output = got.value("output", "");
    EXPECT_NE(output.find("TEAM-HELPER"), std::string::npos) << got;
    EXPECT_EQ(output.find("CLONE-HELPER"), std::string::npos) << got;
    EXPECT_EQ(got.value("program", ""), "src/main.p") << got;
  }
}

}  // namespace
}  // namespace vexo::cli
