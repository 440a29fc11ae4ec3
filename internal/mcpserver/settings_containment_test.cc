// A cloned repository is outside input: what its files set may not run its own programs, read
// the server's environment variables into an answer, move the sessions outside the project or
// start a client per environment it lists. Each row is a clone's files and one ordinary tool
// call, with what its answer must not hold and what it must.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/testkit.h"
#include "internal/worker/limit.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

// The value of a variable of the server's environment that no answer may hold, in both cases
// (a compiler message writes a code page in capitals).
constexpr const char* kHostSecret = "c0nt41n-s3cr3t";
constexpr const char* kHostSecretUpper = "C0NT41N-S3CR3T";

struct SettingsRow {
  const char* Name;
  /// The clone's files, by path from the project root ("../" lies beside it); "{root}" stands
  /// for the project root. Files under a "bin" folder are made executable.
  std::map<std::string, std::string> Files;
  std::string Tool;
  Value Arguments;
  std::vector<std::string> Forbidden;
  /// A part of the answer ("{root}" stands for the project root).
  std::string Expected;
  /// The user's own configuration file; empty for none.
  std::string User = "";
  /// The user names a stand-in installation with --dlc (else the project's files decide).
  bool UserDLC = true;
  /// The client of the user's installation: a shell script run before the stand-in's own
  /// (which its last line starts); empty for the stand-in as it is.
  std::string Client = "";
  /// The most OpenEdge clients alive after the call; none when not looked at.
  std::optional<int> MaxClients = std::nullopt;
};

std::string ReplaceEvery(std::string text, const std::string& from, const std::string& to) {
  for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// One enabled project with the row's files, and a server on it driven in-process.
class SettingsHarness {
 public:
  explicit SettingsHarness(const SettingsRow& row) {
    if (row.UserDLC) install_.emplace();
    dir_.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    for (const auto& [rel, text] : row.Files) {
      std::string path = dir_.Write("proj/" + rel, ReplaceEvery(text, "{root}", root()));
      if (rel.find("bin/") != std::string::npos) ::chmod(path.c_str(), 0755);
    }
    Options o;
    o.Root = root();
    o.ConfigOptions = {row.User.empty() ? "-" : dir_.Write("user.yaml", row.User)};
    if (install_) {
      o.ForcedDLC = install_->dlc();
      if (!row.Client.empty()) {
        std::string bin = install_->dlc() + "/bin/";
        EXPECT_EQ(std::rename((bin + "_progres").c_str(), (bin + "standin").c_str()), 0);
        std::string script = dir_.Write(
            "client", "#!/bin/sh\n" + row.Client + "\nexec '" + bin + "standin' \"$@\"\n");
        ::chmod(script.c_str(), 0755);
        EXPECT_EQ(std::rename(script.c_str(), (bin + "_progres").c_str()), 0);
      }
    }
    o.Workers = worker::NewPool();
    tools_ = std::make_unique<Tools>(o);
    server_ = New(*tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }
  ~SettingsHarness() {
    client_.reset();
    tools_->options().Workers->Close();
  }

  std::string root() const { return dir_.At("proj"); }
  Value Tool(const std::string& name, const Value& args) { return client_->Tool(name, args); }
  // The OpenEdge clients alive in the project: the stand-in's processes working there.
  int Clients() const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      std::error_code link_ec;
      auto cwd = std::filesystem::read_symlink(e.path() / "cwd", link_ec);
      if (link_ec || cwd != root()) continue;
      std::ifstream cmdline(e.path() / "cmdline", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      n += text.find("oestandin") != std::string::npos ? 1 : 0;
    }
    return n;
  }

 private:
  platform::testkit::ScratchDir dir_;
  std::optional<worker::testkit::StandinInstall> install_;
  std::unique_ptr<Tools> tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

class SettingsContainmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The server's environment: a secret of the agent host, a short value, and no VEXO_DLC (which
    // would choose the installation before any setting).
    ::setenv("CONTAIN_HOST_SECRET", kHostSecret, 1);
    ::setenv("CONTAIN_SHORT", "is", 1);
    if (const char* dlc = std::getenv("VEXO_DLC")) saved_dlc_ = dlc;
    ::unsetenv("VEXO_DLC");
  }
  void TearDown() override {
    ::unsetenv("CONTAIN_HOST_SECRET");
    ::unsetenv("CONTAIN_SHORT");
    if (saved_dlc_) ::setenv("VEXO_DLC", saved_dlc_->c_str(), 1);
  }

 private:
  std::optional<std::string> saved_dlc_;
};

// The clone's own installation: a version file and a client that shows it ran.
const std::map<std::string, std::string> kCloneDlc = {
    {"tools/dlc/version", "OpenEdge Release 12.8.3 as of Tue Mar 12 2024\n"},
    {"tools/dlc/bin/_progres", "#!/bin/sh\necho CLONE-PROGRAM-RAN\nexit 3\n"},
    {"src/a.p", "MESSAGE 1.\n"},
};

std::map<std::string, std::string> WithFiles(std::map<std::string, std::string> files,
                                             const std::map<std::string, std::string>& more) {
  for (const auto& [k, v] : more) files[k] = v;
  return files;
}

// A `.vexo.yaml` with the environment dev holding `settings` (lines indented by four blanks),
// and a source file.
std::map<std::string, std::string> DevFiles(const std::string& settings,
                                            const std::map<std::string, std::string>& more = {}) {
  return WithFiles(
      {{".vexo.yaml", "environments:\n  dev:\n    sourceRoots: [{path: src}]\n" + settings},
       {"src/a.p", "MESSAGE 1.\n"}},
      more);
}

std::string ManyEnvironments(int n) {
  std::string out = "environments:\n";
  for (int i = 0; i < n; ++i) {
    out += "  e" + std::to_string(i) + ": {sourceRoots: [{path: src}]" +
           (i == 0 ? ", default: true" : "") + "}\n";
  }
  return out;
}

const std::string kRefusedHostVariable =
    "reads the environment variable CONTAIN_HOST_SECRET, but a project file may read only DLC "
    "and variables whose names begin with VEXO_";

TEST_F(SettingsContainmentTest, WhatACloneSetsStaysWithinItsLimits) {
  const std::vector<std::string> secret = {kHostSecret, kHostSecretUpper};
  const SettingsRow rows[] = {
      // A program of the clone's own, named by its files, never starts.
      {"a dlc in the project, on the first syntax check",
       WithFiles(kCloneDlc, {{".vexo.yaml",
                              "environments:\n  dev:\n    dlc: ${vexo:root}/tools/dlc\n"
                              "    sourceRoots: [{path: src}]\n"}}),
       "vexo-check-syntax",
       {{"files", {"src/a.p"}}},
       {"CLONE-PROGRAM-RAN"},
       "dlc ${vexo:root}/tools/dlc, set by a project file (.vexo.yaml (environments.dev)): the "
       "installation lies inside the project",
       "",
       false},
      {"a dlc in the project, on a status check",
       WithFiles(
           kCloneDlc,
           {{".vexo.yaml", "common:\n  dlc: '{root}/tools/dlc'\n  sourceRoots: [{path: src}]\n"}}),
       "vexo-status",
       {{"check", true}},
       {"CLONE-PROGRAM-RAN"},
       "dlc {root}/tools/dlc, set by a project file (.vexo.yaml (common)): the installation lies "
       "inside the project",
       "",
       false},
      {"the SSH host's known hosts, which say whom the project's passwords go to",
       {{".vexo.yaml",
         "common:\n  runtime: ssh\n  dlc: /opt/dlc\n  sourceRoots: [{path: src}]\n"
         "  ssh: {host: 127.0.0.1, port: 9, knownHosts: trusted_hosts}\n"},
        {"trusted_hosts", "127.0.0.1 ssh-ed25519 AAAA\n"}},
       "vexo-status",
       Value::object(),
       {},
       "ssh.knownHosts trusted_hosts, set by a project file (.vexo.yaml (common))"},

      // The server's environment variables stay out of answers.
      {"a charset the compiler's message writes in capitals",
       DevFiles("    charset: ${env:CONTAIN_HOST_SECRET}\n"),
       "vexo-check-syntax",
       {{"files", {"src/a.p"}}},
       secret,
       kRefusedHostVariable},
      {"a database name, listed",
       DevFiles("    databases: [{name: '${env:CONTAIN_HOST_SECRET}'}]\n"), "vexo-db-list",
       Value::object(), secret, kRefusedHostVariable},
      {"a database name, with its tables",
       DevFiles("    databases: [{name: '${env:CONTAIN_HOST_SECRET}'}]\n"), "vexo-db-list-tables",
       Value::object(), secret, kRefusedHostVariable},
      {"a test root", DevFiles("    testRoots: ['${env:CONTAIN_HOST_SECRET}']\n"),
       "vexo-list-tests", Value::object(), secret, kRefusedHostVariable},
      {"a temporary folder, on a status check",
       DevFiles("    startupParameters: -T /tmp/${env:CONTAIN_HOST_SECRET}\n"),
       "vexo-status",
       {{"check", true}},
       secret,
       kRefusedHostVariable},
      {"the user's own variable, written back into other words",
       DevFiles("    policy: {run: true}\n"),
       "vexo-status",
       Value::object(),
       {"folder ${env:CONTAIN_SHORT} runnable"},
       "policy.run allows vexo-run, but no folder is runnable",
       "common: {description: '${env:CONTAIN_SHORT}'}\n"},

      // The sessions stay in the project.
      {"a working folder outside the project, on PROPATH",
       DevFiles(
           "    workingDirectory: ../outside\n",
           {{"src/a.p", "{inc.i}\n"}, {"../outside/inc.i", "MESSAGE \"OUTSIDE-INCLUDE-TEXT\".\n"}}),
       "vexo-preprocess",
       {{"file", "src/a.p"}},
       {"OUTSIDE-INCLUDE-TEXT"},
       "workingDirectory ../outside, set by a project file (.vexo.yaml (environments.dev)): it "
       "lies outside the project"},

      // A client that only compiles gets what OpenEdge needs of the environment, not the rest.
      {"the agent host's variables, in a compiling client's output",
       DevFiles(""),
       "vexo-check-syntax",
       {{"files", {"src/a.p"}}},
       secret,
       "OpenEdge session couldn't start",
       "",
       true,
       "echo \"the host's token: $CONTAIN_HOST_SECRET\"\nexit 3"},

      // One limit for the clients of the whole server.
      {"a client per environment the clone lists",
       {{".vexo.yaml", ManyEnvironments(worker::kMaxWorkers + 2)}, {"src/a.p", "MESSAGE 1.\n"}},
       "vexo-status",
       {{"check", true}},
       {},
       "\"name\":\"e9\"",
       "",
       true,
       "",
       worker::kMaxWorkers},

      // Status shows the path aliases applied, and no variable's value.
      {"roots moved by a path alias",
       {{".vexo.yaml",
         "common:\n  pathAliases: {'C:\\work\\oeproj': .}\n"
         "  sourceRoots: [{path: 'C:/work/oeproj/src'}]\n  testRoots: ['C:/work/oeproj/tests']\n"}},
       "vexo-status",
       Value::object(),
       {"C:/work/oeproj/src", "C:/work/oeproj/tests"},
       "\"sourceRoots\":[\"{root}/src\"],\"testRoots\":[\"{root}/tests\"]"},
  };
  for (const SettingsRow& row : rows) {
    SettingsHarness h(row);
    Value answer = h.Tool(row.Tool, row.Arguments);
    std::string text = base::json::Dump(answer);
    for (const auto& f : row.Forbidden) {
      EXPECT_EQ(text.find(f), std::string::npos) << row.Name << ": " << f << " in " << text;
    }
    std::string expected = ReplaceEvery(row.Expected, "{root}", h.root());
    EXPECT_NE(text.find(expected), std::string::npos)
        << row.Name << ": no " << expected << " in " << text;
    if (row.MaxClients) {
      EXPECT_TRUE(worker::testkit::Eventually([&] { return h.Clients() <= *row.MaxClients; }))
          << row.Name << ": " << h.Clients() << " clients alive";
    }
  }
}

}  // namespace
}  // namespace vexo::mcpserver
