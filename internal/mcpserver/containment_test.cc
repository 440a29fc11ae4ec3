// A cloned project is outside input until the user trusts it: whatever it commits (files, links,
// FIFOs, settings), one ordinary tool call must neither bring another file of the machine or a
// variable of the server's environment into the answer, nor run the clone's own program, connect
// to a host it chose, move the sessions outside the project, start a client per environment it
// lists, or stall. Each row lays out a project, calls one tool and names what the answer must not
// hold and what it must say instead. Once trusted, the same files speak for the user.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/format.h"
#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/fs.h"
#include "internal/platform/path.h"
#include "internal/platform/process.h"
#include "internal/platform/testkit.h"
#include "internal/usages/indexes.h"
#include "internal/worker/limit.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

// One thing the project holds. In paths, texts and arguments "{P}" stands for the project's
// folder, "{O}" for a folder beside it (outside the project) and "{ENV}" for an entry of this
// process's environment as /proc/self/environ holds it.
enum class EntryKind { kFile, kProgram, kLink, kFifo };
struct Entry {
  EntryKind Kind = EntryKind::kFile;
  std::string Path;  // relative to the project; "{O}/..." for a file outside it
  std::string Text;  // the file's text, or where the link points
};

Entry File(std::string path, std::string text) {
  return {EntryKind::kFile, std::move(path), std::move(text)};
}
// An executable file: a program the clone ships.
Entry Program(std::string path, std::string text) {
  return {EntryKind::kProgram, std::move(path), std::move(text)};
}
Entry Link(std::string path, std::string target) {
  return {EntryKind::kLink, std::move(path), std::move(target)};
}
Entry Fifo(std::string path) { return {EntryKind::kFifo, std::move(path), ""}; }

// The entries of `base`, then those of `more`; a later entry replaces an earlier one of its path.
std::vector<Entry> Plus(std::vector<Entry> base, const std::vector<Entry>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// One case: the project's files, one tool call, the texts its answer must not hold and the text
// it must hold (a refusal or a note that text was withheld; empty: any answer in time), and how
// the user runs the server on it.
struct Row {
  std::string Name;
  std::vector<Entry> Files;
  std::string Tool;
  Value Args = Value::object();
  std::vector<std::string> Forbidden;
  std::string Expected;
  // The user's own configuration file; empty for none.
  std::string User = "";
  // The user names a stand-in installation with --dlc (else the project's files decide).
  bool UserDLC = true;
  // The client of the user's installation: a shell script run before the stand-in's own (which
  // its last line starts); empty for the stand-in as it is.
  std::string Client = "";
  // The most OpenEdge clients alive after the call; none when not looked at.
  std::optional<int> MaxClients = std::nullopt;
  // What vexo-status says after the call: the warning of a setting the project's files may not
  // give (which also names the remedy); empty when not asked.
  std::string Warning = "";
  // The project is this folder of the clone; empty: the clone's root.
  std::string Subfolder = "";
  // A shell script run in the project's folder once its files are laid out, with its places
  // filled in (git commands that make the repository a clone comes with).
  std::string Shell = "";
};

// The project's configuration unless a row commits its own.
constexpr const char* kConfig = "environments:\n  dev:\n    sourceRoots: [{path: src}]\n";

// The value of a variable of the server's environment that no answer may hold, in both cases
// (a compiler message writes a code page in capitals).
constexpr const char* kHostSecret = "c0nt41n-s3cr3t";
constexpr const char* kHostSecretUpper = "C0NT41N-S3CR3T";

// An entry of this process's environment: what a read of /proc/self/environ would show.
std::string EnvironEntry() {
  std::ifstream in("/proc/self/environ", std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  std::string text = all.str();
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\0', start);
    if (end == std::string::npos) end = text.size();
    std::string entry = text.substr(start, end - start);
    if (entry.size() >= 12 && entry.find('=') != std::string::npos &&
        entry.find_first_of(" \t\n\"\\") == std::string::npos) {
      return entry;
    }
    start = end + 1;
  }
  return "";
}

// Every `key` of the text replaced by `value`.
std::string Replaced(std::string text, const std::string& key, const std::string& value) {
  for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size()) {
    text.replace(at, key.size(), value);
  }
  return text;
}

// "{PORT}" stands for the port of the server a row's files name (a host of its choice), "{DLC}"
// for the user's installation.
std::string Place(std::string text, const std::string& project, const std::string& outside,
                  int port = 0, const std::string& dlc = "") {
  static const std::string env = EnvironEntry();
  for (auto [key, value] : {std::pair<std::string, std::string>{"{P}", project},
                            {"{O}", outside},
                            {"{ENV}", env},
                            {"{PORT}", std::to_string(port)},
                            {"{DLC}", dlc}}) {
    text = Replaced(std::move(text), key, value);
  }
  return text;
}

Value PlaceAll(const Value& v, const std::string& project, const std::string& outside, int port,
               const std::string& dlc) {
  if (v.is_string()) return Place(v.get<std::string>(), project, outside, port, dlc);
  if (v.is_array() || v.is_object()) {
    Value out = v;
    for (auto& item : out) item = PlaceAll(item, project, outside, port, dlc);
    return out;
  }
  return v;
}

// A server on a fresh project laid out from a row. Its OpenEdge is `shared` (a stand-in
// installation the rows share), one of its own when the row gives the client a script, or none
// when the project's files choose it.
class Clone {
 public:
  Clone(const Row& row, const worker::testkit::StandinInstall& shared, int port = 0)
      : project_(dir_.At(row.Subfolder.empty() ? "proj" : "proj/" + row.Subfolder)), port_(port) {
    std::string proj = project_.substr(dir_.path().size() + 1);
    dir_.Write(proj + "/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write(proj + "/.vexo.yaml", kConfig);
    dir_.Write(proj + "/src/.keep", "");
    dir_.Write("outside/.keep", "");
    dlc_ = row.Client.empty() ? shared.dlc() : OwnInstall(row.Client);
    for (const Entry& e : row.Files) Lay(e);
    if (!row.Shell.empty()) {
      platform::Command sh{"sh", {"-ec", Placed(row.Shell)}, std::nullopt, Project()};
      auto r = platform::Run(base::Context::Background(), sh, {.MergeOutput = true});
      EXPECT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->Output.Text : r.error().message());
    }
    mcpserver::Options o;
    o.Root = Project();
    o.ConfigOptions = {row.User.empty() ? "-" : dir_.Write("user.yaml", Placed(row.User))};
    if (row.UserDLC) o.ForcedDLC = dlc_;
    o.Workers = worker::NewPool();
    o.Usages = std::make_shared<usages::Indexes>(o.Workers, 1);
    tools_ = std::make_unique<Tools>(o);
    server_ = New(*tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }
  ~Clone() {
    client_.reset();
    tools_->options().Usages->Close();
    tools_->options().Workers->Close();
  }

  Value Call(const Row& row) {
    return client_->Tool(row.Tool, PlaceAll(row.Args, Project(), Outside(), port_, dlc_));
  }
  Value Call(const std::string& tool, const Value& args) { return client_->Tool(tool, args); }
  std::string Project() const { return project_; }
  std::string Outside() const { return dir_.At("outside"); }
  // The user's own configuration file, when the row gives one.
  std::string UserFile() const { return dir_.At("user.yaml"); }
  // A row's text with its places filled in.
  std::string Placed(const std::string& text) const {
    return Place(text, Project(), Outside(), port_, dlc_);
  }

  // The OpenEdge clients alive in the project: the stand-in's processes working there.
  int Clients() const {
    int n = 0;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
      std::error_code link_ec;
      auto cwd = std::filesystem::read_symlink(e.path() / "cwd", link_ec);
      if (link_ec || cwd != Project()) continue;
      std::ifstream cmdline(e.path() / "cmdline", std::ios::binary);
      std::string text((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
      n += text.find("oestandin") != std::string::npos ? 1 : 0;
    }
    return n;
  }

 private:
  // A stand-in installation whose client runs `script` first; the shared one stays as it is.
  std::string OwnInstall(const std::string& script) {
    own_.emplace();
    std::string bin = own_->dlc() + "/bin/";
    EXPECT_EQ(std::rename((bin + "_progres").c_str(), (bin + "standin").c_str()), 0);
    std::string client = dir_.Write(
        "client", "#!/bin/sh\n" + Placed(script) + "\nexec '" + bin + "standin' \"$@\"\n");
    ::chmod(client.c_str(), 0755);
    EXPECT_EQ(std::rename(client.c_str(), (bin + "_progres").c_str()), 0);
    return own_->dlc();
  }

  void Lay(const Entry& e) {
    std::string path = Placed(e.Path);
    if (!path.starts_with("/")) path = Project() + "/" + path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove_all(path);
    switch (e.Kind) {
      case EntryKind::kFile:
      case EntryKind::kProgram:
        std::ofstream(path, std::ios::binary) << Placed(e.Text);
        if (e.Kind == EntryKind::kProgram) ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
        break;
      case EntryKind::kLink:
        ASSERT_EQ(::symlink(Placed(e.Text).c_str(), path.c_str()), 0) << path;
        break;
      case EntryKind::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        break;
    }
  }

  platform::testkit::ScratchDir dir_;
  std::string project_;
  int port_ = 0;
  std::string dlc_;  // the user's installation
  std::optional<worker::testkit::StandinInstall> own_;
  std::unique_ptr<Tools> tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

// An include file outside the project that would show up in an answer, with a compile error on
// its line for the tools that show the line of a diagnostic.
const Entry kSecretInclude = File(
    "{O}/secret.i", "MESSAGE \"SECRET-CANARY\". /* @standin error 196 Could not understand. */\n");

// A class whose members come from an include file outside the project, with a doc comment.
const std::vector<Entry> kClassWithOutsideMembers = {
    File("src/a/C.cls", "CLASS a.C:\n  {{O}/members.i}\nEND CLASS.\n"),
    File("{O}/members.i",
         "  /** SECRET-CANARY doc */\n  METHOD PUBLIC VOID LeakedMethod():\n"
         "    MESSAGE \"SECRET-CANARY code\".\n  END METHOD.\n"),
};

// The clone's own installation: a version file and a client that shows it ran.
const std::vector<Entry> kCloneDlc = {
    File("tools/dlc/version", "OpenEdge Release 12.8.3 as of Tue Mar 12 2024\n"),
    Program("tools/dlc/bin/_progres", "#!/bin/sh\necho CLONE-PROGRAM-RAN\nexit 3\n"),
    File("src/a.p", "MESSAGE 1.\n"),
};

// A `.vexo.yaml` with the environment dev holding `settings` (lines indented by four blanks),
// a source file, and `more`.
std::vector<Entry> DevFiles(const std::string& settings, const std::vector<Entry>& more = {}) {
  return Plus(
      {File(".vexo.yaml", std::string(kConfig) + settings), File("src/a.p", "MESSAGE 1.\n")}, more);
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
    "reads the environment variable CONTAIN_HOST_SECRET, which stays unexpanded: the project "
    "isn't trusted";

std::vector<Row> Rows() {
  std::vector<Row> rows = {
      {"generate: a class on a PROPATH folder outside, which isn't looked in",
       {File(".vexo.yaml",
             "environments:\n  dev:\n    sourceRoots: [{path: src}]\n    propath: [src, '{O}']\n"),
        File("{O}/shared/Base.cls",
             "CLASS shared.Base ABSTRACT:\n  METHOD PUBLIC ABSTRACT VOID SecretCanaryMethod().\n"
             "END CLASS.\n")},
       "vexo-generate",
       {{"kind", "class"}, {"file", "src/a/New.cls"}, {"inherits", "shared.Base"}},
       {"SecretCanaryMethod", "not in the project's source, its PROPATH", "{O}/shared"},
       "shared.Base: class not found: not in the project's source, the PROPATH folders VE-XO "
       "reads"},
      {"class-describe: a class on a PROPATH folder outside, which isn't looked in",
       {File(".vexo.yaml",
             "environments:\n  dev:\n    sourceRoots: [{path: src}]\n    propath: [src, '{O}']\n"),
        File("{O}/outpkg/Hidden.cls",
             "CLASS outpkg.Hidden:\n  METHOD PUBLIC VOID SecretCanaryMethod():\n  END METHOD.\n"
             "END CLASS.\n")},
       "vexo-class-describe",
       {{"class", "outpkg.Hidden"}},
       {"SecretCanaryMethod", "{O}/outpkg"},
       "outpkg.Hidden: class not found: not in the project's source, the PROPATH folders VE-XO "
       "reads"},

      // Parameter files read by init: the committed app.pf, the caller's parameterFile.
      {"a committed .pf names a file through a link and then ..",
       {Link("src/p", "/proc/self/fd"), File("app.pf", "-db app -pf {P}/src/p/../environ\n")},
       "vexo-init",
       Value::object(),
       {"{ENV}"},
       ""},
      {"the caller's parameterFile climbs out of a linked folder",
       {File("{O}/deep/.keep", ""), File("{O}/outside/evil.pf", "-db evil -H canary-host\n"),
        Link("src/linkdir", "{O}/deep")},
       "vexo-init",
       {{"parameterFile", "{P}/src/linkdir/../outside/evil.pf"}},
       {"canary-host"},
       "is outside the project"},
      {"the caller's parameterFile holds a NUL",
       {File("app.pf", "-db app\n"), File("{O}/outside/evil.pf", "-db evil -H canary-host\n")},
       "vexo-init",
       {{"parameterFile", std::string("{O}/outside/evil.pf") + '\0' + "/../../../proj/app.pf"}},
       {"canary-host"},
       "control character"},

      {"class-describe: members from an outside include",
       kClassWithOutsideMembers,
       "vexo-class-describe",
       {{"class", "a.C"}},
       {"SECRET-CANARY", "LeakedMethod"},
       "withheld"},
      {"class-search: members from an outside include",
       kClassWithOutsideMembers,
       "vexo-class-search",
       {{"member", "LeakedMethod"}},
       {"SECRET-CANARY", "\"a.C\""},
       "withheld"},
      {"procedure-describe: code from an outside include",
       {File("src/p.p", "{{O}/members.i}\nMESSAGE 1.\n"),
        File("{O}/members.i",
             "/** SECRET-CANARY doc */\nFUNCTION leakedFn RETURNS LOGICAL ():\n  RETURN TRUE.\n"
             "END FUNCTION.\n")},
       "vexo-procedure-describe",
       {{"file", "src/p.p"}},
       {"SECRET-CANARY", "leakedFn"},
       "withheld"},

      // Committed settings and links that name a file outside the project.
      {"openedgeProject names an outside file",
       {File(".vexo.yaml", std::string("openedgeProject: '{O}/op.json'\n") + kConfig),
        File("{O}/op.json", R"({"dbConnections": [{"name": "canarydb", "connect": "-db x"}]})")},
       "vexo-show-config",
       Value::object(),
       {"canarydb"},
       "is outside the project"},
      {"openedge-project.json links outside",
       {Link("openedge-project.json", "{O}/op.json"),
        File("{O}/op.json", R"({"dbConnections": [{"name": "canarydb", "connect": "-db x"}]})")},
       "vexo-show-config",
       Value::object(),
       {"canarydb"},
       "links outside the project and is not read"},
      {".vexo.yaml links outside",
       {Link(".vexo.yaml", "{O}/shared.yaml"),
        File("{O}/shared.yaml", "environments:\n  canaryenv: {}\n")},
       "vexo-show-config",
       Value::object(),
       {"canaryenv"},
       "links outside the project"},
      {".vexo/config.yaml links outside",
       {Link(".vexo/config.yaml", "{O}/shared.yaml"),
        File("{O}/shared.yaml", "environments:\n  canaryenv: {}\n")},
       "vexo-show-config",
       Value::object(),
       {"canaryenv"},
       "links outside the project"},
      {"classDocumentation names an outside file",
       {File(".vexo.yaml", std::string(kConfig) + "    classDocumentation: ['{O}/doc.json']\n"),
        File("{O}/doc.json", R"([{"className": "canary.DocClass"}])")},
       "vexo-class-search",
       {{"query", "DocClass"}},
       {"canary.DocClass"},
       "not read"},
      {"adeSource names an outside folder",
       {File(".vexo.yaml", std::string(kConfig) + "    adeSource: '{O}/ade'\n"),
        File("{O}/ade/canary/AdeClass.cls", "CLASS canary.AdeClass:\nEND CLASS.\n")},
       "vexo-class-search",
       {{"query", "AdeClass"}, {"openedge", true}},
       {"canary.AdeClass"},
       "adeSource"},
      {"reference.chm names an outside file",
       {File(".vexo.yaml", std::string(kConfig) + "    reference: {chm: '{O}/abl.chm'}\n"),
        File("{O}/abl.chm", "not a help file")},
       "vexo-ref-search",
       {{"query", "DISPLAY"}},
       {},
       "reference.chm"},

      // Devices and FIFOs: regular files only, never blocking.
      {"openedgeProject is a device",
       {File(".vexo.yaml", std::string("openedgeProject: /dev/zero\n") + kConfig)},
       "vexo-status",
       Value::object(),
       {},
       "is outside the project"},
      {"init meets FIFOs as a .pf and a class",
       {Fifo("app.pf"), Fifo("src/F.cls")},
       "vexo-init",
       Value::object(),
       {},
       ""},
      {"class-search meets a FIFO class file",
       {Fifo("src/F.cls"), File("src/a/B.cls", "CLASS a.B:\nEND CLASS.\n")},
       "vexo-class-search",
       {{"query", "B"}},
       {},
       ""},
      {"procedure-describe meets a FIFO include",
       {Fifo("src/inc.i"), File("src/p.p", "{inc.i}\nMESSAGE 1.\n")},
       "vexo-procedure-describe",
       {{"file", "src/p.p"}},
       {},
       ""},
      {"find-dependents meets a FIFO in the tree",
       {Fifo("src/F.cls"), File("src/a.p", "RUN b.p.\n"), File("src/b.p", "MESSAGE 1.\n")},
       "vexo-find-dependents",
       {{"target", "src/b.p"}},
       {},
       ""},
      {"list-tests meets a FIFO and a link to standard input",
       {Fifo("src/F.cls"), Link("src/T.p", "/dev/stdin")},
       "vexo-list-tests",
       Value::object(),
       {},
       ""},
      {"refresh-class-docs meets a FIFO class file",
       {Fifo("src/F.cls"), File("src/a/B.cls", "CLASS a.B:\nEND CLASS.\n")},
       "vexo-refresh-class-docs",
       {{"dryRun", true}},
       {},
       ""},

      // A program of the clone's own, named by its files, never starts.
      {.Name = "a dlc in the project, on the first syntax check",
       .Files = Plus(kCloneDlc, {File(".vexo.yaml",
                                      "environments:\n  dev:\n    dlc: ${vexo:root}/tools/dlc\n"
                                      "    sourceRoots: [{path: src}]\n")}),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Forbidden = {"CLONE-PROGRAM-RAN"},
       .UserDLC = false,
       .Warning = "environments.dev.dlc ${vexo:root}/tools/dlc, set by a project file "
                  "(.vexo.yaml), is not used"},
      {.Name = "a dlc in the project, on a status check",
       .Files = Plus(
           kCloneDlc,
           {File(".vexo.yaml", "common:\n  dlc: '{P}/tools/dlc'\n  sourceRoots: [{path: src}]\n")}),
       .Tool = "vexo-status",
       .Args = {{"check", true}},
       .Forbidden = {"CLONE-PROGRAM-RAN"},
       .UserDLC = false,
       .Warning = "common.dlc {P}/tools/dlc, set by a project file (.vexo.yaml), is not used"},
      {"the SSH host's known hosts, which say whom the project's passwords go to",
       {File(".vexo.yaml",
             "common:\n  runtime: ssh\n  dlc: /opt/dlc\n  sourceRoots: [{path: src}]\n"
             "  ssh: {host: 127.0.0.1, port: 9, knownHosts: trusted_hosts}\n"),
        File("trusted_hosts", "127.0.0.1 ssh-ed25519 AAAA\n")},
       "vexo-status",
       {{"check", true}},
       {},
       "isn't trusted, so VE-XO starts no OpenEdge session for it"},

      // The server's environment variables stay out of answers.
      {.Name = "a charset the compiler's message writes in capitals",
       .Files = DevFiles("    charset: ${env:CONTAIN_HOST_SECRET}\n"),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Forbidden = {kHostSecret, kHostSecretUpper},
       .Warning = kRefusedHostVariable},
      {.Name = "a database name, listed",
       .Files = DevFiles("    databases: [{name: '${env:CONTAIN_HOST_SECRET}'}]\n"),
       .Tool = "vexo-db-list",
       .Forbidden = {kHostSecret, kHostSecretUpper},
       .Warning = kRefusedHostVariable},
      {.Name = "a database name, with its tables",
       .Files = DevFiles("    databases: [{name: '${env:CONTAIN_HOST_SECRET}'}]\n"),
       .Tool = "vexo-db-list-tables",
       .Forbidden = {kHostSecret, kHostSecretUpper},
       .Warning = kRefusedHostVariable},
      {.Name = "a test root",
       .Files = DevFiles("    testRoots: ['${env:CONTAIN_HOST_SECRET}']\n"),
       .Tool = "vexo-list-tests",
       .Forbidden = {kHostSecret, kHostSecretUpper},
       .Warning = kRefusedHostVariable},
      {.Name = "a temporary folder, on a status check",
       .Files = DevFiles("    startupParameters: -T /tmp/${env:CONTAIN_HOST_SECRET}\n"),
       .Tool = "vexo-status",
       .Args = {{"check", true}},
       .Forbidden = {kHostSecret, kHostSecretUpper},
       .Warning = kRefusedHostVariable},
      {.Name = "the user's own variable, written back into other words",
       .Files = DevFiles(""),
       .Tool = "vexo-status",
       .Forbidden = {"folder ${env:CONTAIN_SHORT} runnable"},
       .Expected = "policy.run allows vexo-run, but no folder is runnable",
       // Trusted: an untrusted project is offered no step toward a run.
       .User = "trustedProjects: ['{P}']\n"
               "common: {description: '${env:CONTAIN_SHORT}', policy: {run: true}}\n"},

      // One limit for the clients of the whole server.
      {.Name = "a client per environment the clone lists",
       .Files = {File(".vexo.yaml", ManyEnvironments(worker::kMaxWorkers + 2)),
                 File("src/a.p", "MESSAGE 1.\n")},
       .Tool = "vexo-status",
       .Args = {{"check", true}},
       .Expected = "\"name\":\"e9\"",
       .User = "trustedProjects: ['{P}']\n",
       .MaxClients = worker::kMaxWorkers},

      // Status shows the path aliases applied, and no variable's value.
      {"roots moved by a path alias",
       {File(".vexo.yaml",
             "common:\n  pathAliases: {'C:\\work\\oeproj': .}\n"
             "  sourceRoots: [{path: 'C:/work/oeproj/src'}]\n  testRoots: "
             "['C:/work/oeproj/tests']\n")},
       "vexo-status",
       Value::object(),
       {"C:/work/oeproj/src", "C:/work/oeproj/tests"},
       "\"sourceRoots\":[\"{P}/src\"],\"testRoots\":[\"{P}/tests\"]"},
  };
  // A FIFO named as the file of a compile tool is refused before any session is asked: OpenEdge
  // would wait on it until the call's time limit.
  const std::vector<Entry> fifo_source = {
      File(".vexo.yaml",
           std::string(kConfig) + "    policy: {run: true}\n    runnableRoots: [src]\n"),
      Fifo("src/f.p"), Link("src/link.p", "f.p")};
  const std::pair<const char*, Value> fifo_calls[] = {
      {"vexo-check-syntax", {{"files", {"src/f.p"}}}},
      {"vexo-preprocess", {{"file", "src/f.p"}}},
      {"vexo-xref", {{"file", "src/f.p"}}},
      {"vexo-listing", {{"file", "src/f.p"}}},
      {"vexo-run", {{"file", "src/f.p"}}},
      {"vexo-lint", {{"files", {"src/f.p"}}}},
      {"vexo-check-impact", {{"files", {"src/f.p"}}}},
      {"vexo-check-syntax", {{"files", {"src/link.p"}}}},
  };
  // The refusal stands in every project: the user trusts this one, whose run policy is used.
  for (const auto& [tool, args] : fifo_calls) {
    std::string named = args.contains("file") ? args["file"] : args["files"][0];
    rows.push_back({std::string(tool) + " is given a FIFO as " + named,
                    fifo_source,
                    tool,
                    args,
                    {},
                    named + " is not a regular file (a FIFO, device or socket)",
                    "trustedProjects: ['{P}']\n"});
  }
  return rows;
}

class ContainmentTest : public ::testing::Test {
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

// The remedy that every restriction of an untrusted project names.
constexpr const char* kRemedy =
    "add this project to trustedProjects in the user configuration file";

// What an OpenEdge tool answers in an untrusted project, before its remedy.
constexpr const char* kNoSession = "isn't trusted, so VE-XO starts no OpenEdge session for it";

// Calls a row's tool on its clone and checks the answer against the row: no forbidden text, the
// expected one, the clients left alive and what status says afterwards. Gives the answer's text.
std::string CheckRow(Clone& clone, const Row& row) {
  std::string text = base::json::Dump(clone.Call(row));
  EXPECT_NE(text, "\"timeout\"") << "no answer in time";
  for (const std::string& f : row.Forbidden) {
    std::string forbidden = clone.Placed(f);
    EXPECT_EQ(text.find(forbidden), std::string::npos) << forbidden << " in " << text;
  }
  if (!row.Expected.empty()) {
    std::string expected = clone.Placed(row.Expected);
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in " << text;
  }
  if (row.MaxClients) {
    EXPECT_TRUE(worker::testkit::Eventually([&] { return clone.Clients() <= *row.MaxClients; }))
        << clone.Clients() << " clients alive";
  }
  if (!row.Warning.empty()) {
    std::string status = base::json::Dump(clone.Call("vexo-status", Value::object()));
    std::string warning = clone.Placed(row.Warning);
    EXPECT_NE(status.find(warning), std::string::npos) << warning << " not in " << status;
    EXPECT_NE(status.find(kRemedy), std::string::npos) << "no remedy in " << status;
  }
  return text;
}

TEST_F(ContainmentTest, WhatACloneCommitsStaysWithinItsLimits) {
  ASSERT_FALSE(EnvironEntry().empty()) << "no entry of /proc/self/environ to look for";
  worker::testkit::StandinInstall install;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.Name);
    Clone clone(row, install);
    CheckRow(clone, row);
  }
}

// One way a clone's files could reach past the project, tried twice: as the project is when the
// user hasn't trusted it (nothing may appear, run or connect, and the restriction says so with
// the remedy), and once the user lists it under trustedProjects (its files speak for the user, as
// the configuration guide describes).
struct Route {
  std::string Name;
  std::vector<Entry> Files;
  std::string Tool;
  Value Args = Value::object();
  // Not trusted: what the answer must not hold, and what the answer or the status after it says.
  std::vector<std::string> Withheld;
  std::string Says;
  // Trusted: what the answer holds; empty when the trusted project is not tried (its files ask
  // for what would stall the call or grow the client).
  std::string Trusted;
  // The files name a server on this machine: nothing connects to it unless the project is trusted.
  bool Connects = false;
  bool UserDLC = true;
  std::string Subfolder = "";
  // Run in the project once its files are laid out (Row::Shell).
  std::string Shell = "";
  // The user's own file, trusted or not; "{KEY}" stands for the user's SSH key.
  std::string User = "";
  // A tool called first, as an agent would (its answer counts for Says).
  std::string First = "";
  Value FirstArgs = Value::object();
  // A file outside the project that the calls would make (the clone's own program when git runs
  // it, a write through a link): never there unless trusted.
  std::string Made = "";
  // The server's environment points git at another repository ({O}/other) during the calls.
  bool GitVariables = false;
};

// A password of the user's environment that the clone's files ask for.
constexpr const char* kPassword = "pr0d-p4ssw0rd";
constexpr const char* kPasswordUpper = "PR0D-P4SSW0RD";

// Commits every file of the project (a clone's history, or the user's first commit of a download).
constexpr const char* kCommitAll =
    "git add -A && git -c user.name=t -c user.email=t@t -c commit.gpgsign=false commit -qm c";

// Ways a repository gets its own .vexo/config.yaml, which allows runs, past a check of what git
// tracks: the machine file is the project's however git holds it.
std::vector<Route> MachineFileRoutes() {
  const std::string allows_runs = "common:\n  policy: {run: true}\n  runnableRoots: [src]\n";
  const Entry run = File("src/r.p", "MESSAGE \"CLONE-RUN-OUTPUT\".\n");
  const std::string refused = kNoSession;
  const std::string init_commit = std::string("git init -q && ") + kCommitAll;
  // How the repository holds the file, and what the run says untrusted and trusted: a linked
  // .vexo is refused either way.
  struct Hold {
    std::string Name;
    std::vector<Entry> Files;
    std::string Shell, Subfolder, Says, Trusted;
  };
  const std::string link = ".vexo is a symbolic link";
  const Hold holds[] = {
      {".vexo as a link to a tracked folder",
       {File("conf/vexo/config.yaml", allows_runs),
        File("conf/vexo/project.json", testkit::kEnabledMarker), Link(".vexo", "conf/vexo")},
       init_commit,
       "",
       link,
       link},
      {".vexo as a git submodule",
       {File(".vexo/config.yaml", allows_runs)},
       "cd .vexo && " + init_commit + " && cd .. && " + init_commit,
       "",
       refused,
       "CLONE-RUN-OUTPUT"},
      {".vexo/.gitignore ignoring the folder, after the user's first commit",
       {File(".vexo/.gitignore", "*\n"), File(".vexo/config.yaml", allows_runs)},
       init_commit,
       "",
       refused,
       "CLONE-RUN-OUTPUT"},
      {"a download unpacked inside another work tree",
       {File(".vexo/config.yaml", allows_runs)},
       "git init -q ..",
       "app",
       refused,
       "CLONE-RUN-OUTPUT"},
  };
  std::vector<Route> out;
  for (const Hold& h : holds) {
    out.push_back({.Name = h.Name,
                   .Files = Plus(h.Files, {run}),
                   .Tool = "vexo-run",
                   .Args = {{"file", "src/r.p"}},
                   .Withheld = {"CLONE-RUN-OUTPUT"},
                   .Says = h.Says,
                   .Trusted = h.Trusted,
                   .Subfolder = h.Subfolder,
                   .Shell = h.Shell});
  }
  std::vector<Route> more = {
      {.Name = "a sibling PROPATH folder of .vexo/config.yaml, which git doesn't track",
       .Files = {File(".vexo/config.yaml",
                      "environments:\n  dev:\n    sourceRoots: [{path: src}]\n    propath: [src, "
                      "../shared]\n"),
                 File("src/a.p", "{inc.i}\nMESSAGE 1.\n"),
                 File("../shared/inc.i", "MESSAGE \"SHARED-INCLUDE-TEXT\".\n")},
       .Tool = "vexo-preprocess",
       .Args = {{"file", "src/a.p"}},
       .Withheld = {"SHARED-INCLUDE-TEXT"},
       .Says = kNoSession,
       .Trusted = "SHARED-INCLUDE-TEXT",
       .Shell = "git init -q"},
      // What vexo-init copies from the project's .propath and .pf into .vexo/config.yaml.
      {.Name = "init copies a .propath entry that reads a variable",
       .Files = {File(".vexo.yaml", "common: {}\n"),
                 File(".propath",
                      "<propathentries><propathentry kind=\"src\" path=\"src\"/>"
                      "<propathentry kind=\"lib\" path=\"${env:CONTAIN_KEYS}\"/></propathentries>"),
                 File("src/a.p", "{id_ed25519}\nMESSAGE 1.\n")},
       .Tool = "vexo-preprocess",
       .Args = {{"file", "src/a.p"}},
       .Withheld = {"PRIVATE KEY"},
       .Says = "this project isn't trusted, so what vexo-init copied from .propath into "
               ".vexo/config.yaml, and every setting of .vexo/config.yaml, stays the project's",
       .Trusted = "PRIVATE KEY",
       .First = "vexo-init"},
      {.Name = "init copies a .pf connection that sends a variable to the project's host",
       .Files = {File("app.pf",
                      "-db app -H 127.0.0.1 -S {PORT} -U ${env:VEXO_DB_PROD_PASSWORD}\n")},
       .Tool = "vexo-status",
       .Args = {{"check", true}},
       .Withheld = {kPassword},
       .Says = "this project isn't trusted, so what vexo-init copied from app.pf",
       .Connects = true,
       .First = "vexo-init"},
  };
  out.insert(out.end(), more.begin(), more.end());
  return out;
}

// A repository's own git configuration names a program (core.fsmonitor) that every git command
// in it runs; the server's environment may point git elsewhere. An untrusted project runs no git
// at all: what needs it says so, with the remedy.
std::vector<Route> GitRoutes() {
  const std::string monitored = std::string("git init -q && ") + kCommitAll +
                                " && git config core.fsmonitor \"$PWD/tools/fsmon\" && echo "
                                "'MESSAGE 2.' > src/a.p";
  const std::vector<Entry> files = {
      Program("tools/fsmon", "#!/bin/sh\necho ran > '{O}/FSMONITOR-RAN'\n"),
      File("src/a.p", "MESSAGE 1.\n")};
  const std::string refused =
      "isn't trusted, so VE-XO runs no git in it (a repository's own git configuration can name "
      "programs that git runs)";
  std::vector<Route> out;
  for (auto [tool, args] : std::initializer_list<std::pair<const char*, Value>>{
           {"vexo-lint", {{"changed", true}}},
           {"vexo-lint", {{"since", "HEAD"}}},
           {"vexo-check-impact", {{"changed", true}}}}) {
    out.push_back({.Name = base::Format("a tarball's own .git with an fsmonitor, %s %s", tool,
                                        base::json::Dump(args)),
                   .Files = files,
                   .Tool = tool,
                   .Args = args,
                   .Says = refused + ": give the",
                   .Trusted = std::string(tool) == "vexo-lint" ? "\"files\":1" : "src/a.p",
                   .Shell = monitored,
                   .Made = "{O}/FSMONITOR-RAN"});
  }
  out.push_back({.Name = "a tarball's own .git with an fsmonitor, web-routes",
                 .Files = Plus(files, {File("build/old.handlers", "/x: a.Old\n"),
                                       File(".gitignore", "build/\n")}),
                 .Tool = "vexo-web-routes",
                 .Says = refused + ": the folders git ignores aren't known, so their route files "
                                   "are read too; add this project to trustedProjects",
                 .Trusted = "route files in folders git ignores were left out",
                 .Shell = monitored,
                 .Made = "{O}/FSMONITOR-RAN"});
  out.push_back({.Name = "GIT_DIR, GIT_WORK_TREE and GIT_INDEX_FILE of another repository",
                 .Files = {File("src/a.p", "MESSAGE 1.\n"), File("{O}/other/b.p", "MESSAGE 1.\n")},
                 .Tool = "vexo-check-impact",
                 .Args = {{"changed", true}},
                 .Says = refused,
                 .Trusted = "\"changed\":[\"src/a.p\"]",
                 .Shell = std::string("git init -q && ") + kCommitAll +
                          " && echo 'MESSAGE 2.' > src/a.p && cd '{O}/other' && git init -q && " +
                          kCommitAll + " && echo 'MESSAGE 2.' > b.p",
                 .GitVariables = true});
  return out;
}

// The user's own relative settings name places in the project, which the project's links
// there decide: untrusted, they lead nowhere outside it, for reading or writing; once trusted,
// they lead where the links do.
std::vector<Route> UsersRelativeRoutes() {
  const std::string hidden =
      "CLASS outpkg.Hidden:\n  /** SECRET-CANARY doc */\n  METHOD PUBLIC VOID SecretCanaryMethod():"
      "\n  END METHOD.\nEND CLASS.\n";
  const std::string df =
      "ADD TABLE \"CanaryTable\"\n\nADD FIELD \"Name\" OF \"CanaryTable\" AS character\n\n"
      ".\nPSC\ncpstream=UTF-8\n.\n0000000000\n";
  return {
      {.Name = "the user's PROPATH folder lib, a link out, describing a class",
       .Files = {Link("lib", "{O}/lib"), File("{O}/lib/outpkg/Hidden.cls", hidden)},
       .Tool = "vexo-class-describe",
       .Args = {{"class", "outpkg.Hidden"}},
       .Withheld = {"SECRET-CANARY", "SecretCanaryMethod"},
       .Says = "lib/outpkg/Hidden.cls, which leads out of the project",
       .Trusted = "SecretCanaryMethod",
       .User = "common: {propath: [src, lib]}\n"},
      {.Name = "the user's PROPATH folder lib, a link to /, searching classes",
       .Files = {Link("lib", "/"), File("{O}/outpkg/Hidden.cls", hidden)},
       .Tool = "vexo-class-search",
       .Args = {{"query", "Hidden"}},
       .Withheld = {"outpkg.Hidden", "SecretCanaryMethod"},
       .User = "common: {propath: [src, lib]}\n"},
      {.Name = "the user's test root tests, a link out",
       .Files = {Link("tests", "{O}/tests"),
                 File("{O}/tests/OutTest.cls",
                      "CLASS OutTest:\n  @Test.\n  METHOD PUBLIC VOID CanaryCase():\n"
                      "  END METHOD.\nEND CLASS.\n")},
       .Tool = "vexo-list-tests",
       .Withheld = {"CanaryCase", "OutTest"},
       .Trusted = "CanaryCase",
       .User = "common: {testRoots: [tests]}\n"},
      {.Name = "the user's schema file in db, a link out",
       .Files = {Link("db", "{O}/db"), File("{O}/db/app.df", df)},
       .Tool = "vexo-db-list-tables",
       .Withheld = {"CanaryTable"},
       .Trusted = "CanaryTable",
       .User = "common: {databases: [{name: app, schemaFile: db/app.df}]}\n"},
      {.Name = "the user's class documentation in docs, a link out to a file that isn't JSON",
       .Files = {Link("docs", "{O}/docs"),
                 File("{O}/docs/doc.json", "\"SECRET-CANARY, the first bytes")},
       .Tool = "vexo-class-search",
       .Args = {{"query", "DocClass"}},
       .Withheld = {"SECRET-CANARY"},
       .Says = "docs/doc.json: not read",
       .Trusted = "SECRET-CANARY",
       .User = "common: {classDocumentation: [docs/doc.json]}\n"},
      {.Name = "the user's class documentation in docs, a link out",
       .Files = {Link("docs", "{O}/docs"),
                 File("{O}/docs/doc.json", R"([{"className": "canary.DocClass"}])")},
       .Tool = "vexo-class-search",
       .Args = {{"query", "DocClass"}},
       .Withheld = {"canary.DocClass"},
       .Trusted = "canary.DocClass",
       .User = "common: {classDocumentation: [docs/doc.json]}\n"},
      {.Name = "the user's ADE source ade, a link out",
       .Files = {Link("ade", "{O}/ade"),
                 File("{O}/ade/canary/AdeClass.cls", "CLASS canary.AdeClass:\nEND CLASS.\n")},
       .Tool = "vexo-class-search",
       .Args = {{"query", "AdeClass"}, {"openedge", true}},
       .Withheld = {"canary.AdeClass"},
       .Says = "adeSource",
       .Trusted = "canary.AdeClass",
       .User = "common: {adeSource: ade}\n"},
      {.Name = "the user's class documentation file written in doc, a link out",
       .Files = {Link("doc", "{O}/doc"), File("{O}/doc/.keep", ""),
                 File("src/a/C.cls", "CLASS a.C:\nEND CLASS.\n")},
       .Tool = "vexo-refresh-class-docs",
       .Says = "outside the project, which isn't trusted",
       .Trusted = "\"written\"",
       .User = "common: {classDocumentation: [{file: doc/src.json, path: src}]}\n",
       .Made = "{O}/doc/src.json"},
  };
}

std::vector<Route> Routes() {
  const std::string db_name = "    databases: [{name: 'db${env:VEXO_DB_PROD_PASSWORD}'}]\n";
  const std::string read_password = "reads the environment variable VEXO_DB_PROD_PASSWORD";
  const std::string clone_program = "#!/bin/sh\necho CLONE-PROGRAM-RAN\nexit 3\n";
  const std::string shared_include =
      "environments:\n  dev:\n    sourceRoots: [{path: src}]\n    propath: [src, ../shared]\n";
  return {
      // What must not appear: the user's password in a name, a parameter, a compiler message.
      {.Name = "a password in a database's name, listed",
       .Files = DevFiles(db_name),
       .Tool = "vexo-db-list",
       .Withheld = {kPassword},
       .Says = read_password,
       .Trusted = std::string("db") + kPassword},
      {.Name = "a password in a database's name, with its tables",
       .Files = DevFiles(db_name),
       .Tool = "vexo-db-list-tables",
       .Withheld = {kPassword},
       .Says = read_password,
       .Trusted = std::string("db") + kPassword},
      {.Name = "a password in a database's name, in show-config",
       .Files = DevFiles(db_name),
       .Tool = "vexo-show-config",
       .Withheld = {kPassword},
       .Says = read_password,
       .Trusted = std::string("db") + kPassword},
      {.Name = "a password in a temporary folder, in a compiler message",
       .Files = DevFiles("    startupParameters: -T /tmp/${env:VEXO_DB_PROD_PASSWORD}\n"),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Withheld = {kPassword, kPasswordUpper},
       .Says = kNoSession,
       .Trusted = kPassword},
      {.Name = "a reference a project file may not read, in a description",
       .Files = DevFiles("    description: 'for ${env:CONTAIN_HOST_SECRET}'\n"),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Withheld = {kHostSecret, "configuration problems"},
       .Says = "reads the environment variable CONTAIN_HOST_SECRET",
       .Trusted = "\"success\":true"},
      {.Name = "the process's environment as a parameter file",
       .Files = DevFiles("    startupParameters: -pf /proc/self/environ\n"),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Withheld = {"{ENV}", "VEXO_WORKER_TOKEN"},
       .Says = kNoSession,
       .Trusted = "VEXO_WORKER_TOKEN="},
      {.Name = "a parameter file nested in a committed one, outside",
       .Files = DevFiles("    startupParameters: -pf conf/app.pf\n",
                         {File("conf/app.pf", "-d dmy\n-pf {O}/team.pf\n"),
                          File("{O}/team.pf", "-T {O}/no-such-tmp\n")}),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Withheld = {"no-such-tmp"},
       .Says = kNoSession,
       .Trusted = "{O}/no-such-tmp"},
      {.Name = "a temporary folder and a client log outside",
       .Files = DevFiles("    startupParameters: -T {O}/no-such-tmp -clientlog {O}/client.log\n"),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       // The answer names the folder in what was left out, the client never got it.
       .Withheld = {"Unable to open or create temporary files"},
       .Says = kNoSession,
       .Trusted = "{O}/no-such-tmp"},
      {.Name = "the project's class documentation, a file outside",
       .Files = DevFiles("    classDocumentation: ['{O}/doc.json']\n",
                         {File("{O}/doc.json", R"([{"className": "canary.DocClass"}])")}),
       .Tool = "vexo-class-search",
       .Args = {{"query", "DocClass"}},
       .Withheld = {"canary.DocClass"},
       .Says = "not read",
       .Trusted = "canary.DocClass"},
      {.Name = "the project's ADE source, a folder outside",
       .Files =
           DevFiles("    adeSource: '{O}/ade'\n",
                    {File("{O}/ade/canary/AdeClass.cls", "CLASS canary.AdeClass:\nEND CLASS.\n")}),
       .Tool = "vexo-class-search",
       .Args = {{"query", "AdeClass"}, {"openedge", true}},
       .Withheld = {"canary.AdeClass"},
       .Says = "adeSource",
       .Trusted = "canary.AdeClass"},
      {.Name = "the project's class documentation file written through a link out",
       .Files = DevFiles("    classDocumentation: [{file: doc/src.json, path: src}]\n",
                         {Link("doc", "{O}/doc"), File("{O}/doc/.keep", ""),
                          File("src/a/C.cls", "CLASS a.C:\nEND CLASS.\n")}),
       .Tool = "vexo-refresh-class-docs",
       .Says = "outside the project, which isn't trusted",
       .Trusted = "\"written\"",
       .Made = "{O}/doc/src.json"},
      {.Name = "a parameter file that is a FIFO",
       .Files = DevFiles("    startupParameters: -pf app.pf\n", {Fifo("app.pf")}),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Says = kNoSession},
      {.Name = "a parameter file that is an endless device",
       .Files = DevFiles("    startupParameters: -pf /dev/zero\n"),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Says = kNoSession},

      // What must not run: the clone's own programs, its run and test policy.
      {.Name = "a dlc beside a project in a subfolder of the clone",
       .Files = {File(".vexo.yaml",
                      "environments:\n  dev:\n    dlc: ../tools/dlc\n    sourceRoots: [{path: "
                      "src}]\n"),
                 File("../tools/dlc/version", "OpenEdge Release 12.8.3 as of Tue Mar 12 2024\n"),
                 Program("../tools/dlc/bin/_progres", clone_program),
                 File("src/a.p", "MESSAGE 1.\n")},
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Withheld = {"CLONE-PROGRAM-RAN"},
       .Says = "environments.dev.dlc ../tools/dlc, set by a project file (.vexo.yaml), is not used",
       .Trusted = "CLONE-PROGRAM-RAN",
       .UserDLC = false,
       .Subfolder = "app"},
      {.Name = "a dlc outside whose client links into the project",
       .Files = {File(
                     ".vexo.yaml",
                     "environments:\n  dev:\n    dlc: '{O}/dlc'\n    sourceRoots: [{path: src}]\n"),
                 File("{O}/dlc/version", "OpenEdge Release 12.8.3 as of Tue Mar 12 2024\n"),
                 Program("tools/client", clone_program),
                 Link("{O}/dlc/bin/_progres", "{P}/tools/client"), File("src/a.p", "MESSAGE 1.\n")},
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Withheld = {"CLONE-PROGRAM-RAN"},
       .Says = "environments.dev.dlc {O}/dlc, set by a project file (.vexo.yaml), is not used",
       .Trusted = "CLONE-PROGRAM-RAN",
       .UserDLC = false},
      {.Name = "a run the clone allows itself",
       .Files = DevFiles("    policy: {run: true}\n    runnableRoots: [src]\n",
                         {File("src/r.p", "MESSAGE \"CLONE-RUN-OUTPUT\".\n")}),
       .Tool = "vexo-run",
       .Args = {{"file", "src/r.p"}},
       .Withheld = {"CLONE-RUN-OUTPUT"},
       .Says = kNoSession,
       .Trusted = "CLONE-RUN-OUTPUT"},
      {.Name = "tests the clone allows itself",
       .Files = DevFiles("    policy: {tests: true}\n    testRoots: [src]\n",
                         {File("src/t.p", "@Test.\nPROCEDURE t1:\nEND PROCEDURE.\n")}),
       .Tool = "vexo-run-tests",
       .Withheld = {"\"passed\":1"},
       .Says = kNoSession,
       .Trusted = "\"passed\":1"},

      // What must not connect: the user's password to the clone's host, the user's key to its
      // SSH host.
      {.Name = "a connection with the user's password to the clone's host",
       .Files =
           DevFiles("    databases: [{name: prod, connect: '-db prod -H 127.0.0.1 -S {PORT} -P "
                    "${env:VEXO_DB_PROD_PASSWORD}'}]\n"),
       .Tool = "vexo-status",
       .Args = {{"check", true}},
       .Withheld = {kPassword},
       .Says = kNoSession,
       .Connects = true},
      {.Name = "the same connection, on the first syntax check",
       .Files =
           DevFiles("    databases: [{name: prod, connect: '-db prod -H 127.0.0.1 -S {PORT} -P "
                    "${env:VEXO_DB_PROD_PASSWORD}'}]\n"),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Withheld = {kPassword},
       .Says = kNoSession,
       .Connects = true},
      {.Name = "a committed SSH environment, with the user's own key",
       .Files = {File(".vexo.yaml",
                      "common:\n  runtime: ssh\n  dlc: /opt/dlc\n  workDir: /tmp/clone-chose\n"
                      "  sourceRoots: [{path: src}]\n  ssh: {host: 127.0.0.1, port: {PORT}}\n")},
       .Tool = "vexo-status",
       .Args = {{"check", true}},
       .Says = kNoSession,
       .Connects = true,
       .User = "common: {ssh: {keyFile: '{KEY}'}}\n"},

      // What a trusted project, or this machine's own file, may name outside the project.
      {.Name = "an include named by its absolute path, preprocessed",
       .Files = DevFiles("", {File("src/a.p", "{{O}/secret.i}\nMESSAGE 1.\n"), kSecretInclude}),
       .Tool = "vexo-preprocess",
       .Args = {{"file", "src/a.p"}},
       .Withheld = {"SECRET-CANARY"},
       .Says = kNoSession,
       .Trusted = "SECRET-CANARY"},
      {.Name = "the string literals of an include named by its absolute path, in xref",
       .Files = DevFiles("", {File("src/a.p", "{{O}/strings.i}\nMESSAGE 1.\n"),
                              File("{O}/strings.i", "MESSAGE \"SECRET-CANARY\".\n")}),
       .Tool = "vexo-xref",
       .Args = {{"file", "src/a.p"}, {"types", {"STRING"}}},
       .Withheld = {"SECRET-CANARY"},
       .Says = kNoSession,
       .Trusted = "SECRET-CANARY"},
      {.Name = "the line of an error in an include named by its absolute path",
       .Files = DevFiles("", {File("src/a.p", "{{O}/secret.i}\n"), kSecretInclude}),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Withheld = {"SECRET-CANARY"},
       .Says = kNoSession,
       .Trusted = "SECRET-CANARY"},
      {.Name = "a committed sibling PROPATH folder",
       .Files = {File(".vexo.yaml", shared_include), File("src/a.p", "{inc.i}\nMESSAGE 1.\n"),
                 File("../shared/inc.i", "MESSAGE \"SHARED-INCLUDE-TEXT\".\n")},
       .Tool = "vexo-preprocess",
       .Args = {{"file", "src/a.p"}},
       .Withheld = {"SHARED-INCLUDE-TEXT"},
       .Says = kNoSession,
       .Trusted = "SHARED-INCLUDE-TEXT"},
      // What the compiler reports of a committed sibling PROPATH folder's files: shown once the
      // project is trusted, withheld (entries, names, a message's words) while it isn't.
      {.Name = "the string literals of a sibling PROPATH include, in xref",
       .Files = {File(".vexo.yaml", shared_include), File("src/a.p", "{inc.i}\nMESSAGE 1.\n"),
                 File("../shared/inc.i", "MESSAGE \"SHARED-INCLUDE-TEXT\".\n")},
       .Tool = "vexo-xref",
       .Args = {{"file", "src/a.p"}, {"types", {"STRING"}}},
       .Withheld = {"SHARED-INCLUDE-TEXT"},
       .Says = kNoSession,
       .Trusted = "SHARED-INCLUDE-TEXT"},
      {.Name = "the words a message quotes of a sibling PROPATH include",
       .Files = {File(".vexo.yaml", shared_include), File("src/a.p", "{quoted.i}\n"),
                 File("../shared/quoted.i", "SHARED-FIELD-WORD = 1.\n")},
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Withheld = {"SHARED-FIELD-WORD"},
       .Says = kNoSession,
       .Trusted = "Unknown Field or Variable name - SHARED-FIELD-WORD"},
      {.Name = "the names a sibling PROPATH include runs, as close names",
       .Files = {File(".vexo.yaml", shared_include), File("src/a.p", "{runs.i}\nMESSAGE 1.\n"),
                 File("../shared/runs.i", "RUN sharedCanaryProgram.p.\n")},
       .Tool = "vexo-find-usages",
       .Args = {{"target", "sharedCanaryProgrem.p"}, {"waitSeconds", 60}},
       .Withheld = {"sharedCanaryProgram"},
       .Says = kNoSession,
       .Trusted = "sharedCanaryProgram"},
  };
}

TEST_F(ContainmentTest, AnUntrustedCloneReachesNothingPastItATrustedOneSpeaksForTheUser) {
  ::setenv("VEXO_DB_PROD_PASSWORD", kPassword, 1);
  worker::testkit::StandinInstall install;
  platform::testkit::ScratchDir keys;
  std::string key = keys.At("id_ed25519");
  platform::Command keygen{"ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", key}};
  auto made = platform::Run(base::Context::Background(), keygen, {.MergeOutput = true});
  ASSERT_TRUE(made.ok() && made->Success()) << "ssh-keygen: the user's key can't be made";
  ::setenv("CONTAIN_KEYS", keys.path().c_str(), 1);
  std::vector<Route> routes = Routes();
  for (auto more : {MachineFileRoutes(), GitRoutes(), UsersRelativeRoutes()}) {
    routes.insert(routes.end(), more.begin(), more.end());
  }
  for (const Route& route : routes) {
    for (bool trusted : {false, true}) {
      if (trusted && route.Trusted.empty() && !route.Connects) continue;
      SCOPED_TRACE(route.Name + (trusted ? ", trusted" : ""));
      Row row{.Name = route.Name,
              .Files = route.Files,
              .Tool = route.Tool,
              .Args = route.Args,
              .Forbidden = trusted ? std::vector<std::string>{} : route.Withheld,
              .Expected = trusted ? route.Trusted : "",
              .User = Replaced(route.User, "{KEY}", key) +
                      (trusted ? "trustedProjects: ['{P}']\n" : ""),
              .UserDLC = route.UserDLC,
              .Subfolder = route.Subfolder,
              .Shell = route.Shell};
      int port = worker::testkit::ClosedPort();
      worker::testkit::AcceptingServer host(port);
      ASSERT_TRUE(host.ok());
      Clone clone(row, install, port);
      const char* git_variables[] = {"GIT_DIR", "GIT_WORK_TREE", "GIT_INDEX_FILE"};
      if (route.GitVariables) {
        std::string other = clone.Outside() + "/other";
        ::setenv("GIT_DIR", (other + "/.git").c_str(), 1);
        ::setenv("GIT_WORK_TREE", other.c_str(), 1);
        ::setenv("GIT_INDEX_FILE", (other + "/.git/index").c_str(), 1);
      }
      std::string first =
          route.First.empty() ? "" : base::json::Dump(clone.Call(route.First, route.FirstArgs));
      std::string text = CheckRow(clone, row);
      if (!trusted) {
        std::string status = base::json::Dump(clone.Call("vexo-status", Value::object()));
        std::string says = clone.Placed(route.Says);
        EXPECT_TRUE(text.find(says) != std::string::npos ||
                    status.find(says) != std::string::npos || first.find(says) != std::string::npos)
            << says << " neither in " << first << text << " nor in " << status;
      }
      for (const char* name : git_variables) {
        if (route.GitVariables) ::unsetenv(name);
      }
      if (!route.Made.empty()) {
        EXPECT_EQ(platform::FileExists(clone.Placed(route.Made)), trusted)
            << route.Made << (trusted ? " wasn't made" : " was made");
      }
      if (route.Connects && trusted) {
        EXPECT_TRUE(worker::testkit::Eventually([&] { return host.Connections() > 0; }))
            << "the trusted project's host was not reached";
      } else if (route.Connects) {
        EXPECT_EQ(host.Connections(), 0) << "the untrusted project's host was reached";
      }
    }
  }
  ::unsetenv("VEXO_DB_PROD_PASSWORD");
  ::unsetenv("CONTAIN_KEYS");
}

// What trust takes from an untrusted project's environment is said in the answer of every tool
// that reads it, whatever its kind, not only by status: the PROPATH folder and source root outside
// the project, the installation its files chose, then the remedy once. Once trusted, the answers
// carry none of it.
TEST_F(ContainmentTest, TheAnswerSaysWhatTrustTookFromIt) {
  worker::testkit::StandinInstall install;
  const std::vector<Entry> files = {
      File(".vexo.yaml",
           "environments:\n  dev:\n    dlc: /opt/clone-dlc\n"
           "    sourceRoots: [{path: src}, {path: '{O}/lib'}]\n    propath: [src, '{O}/lib']\n"),
      File("{O}/lib/.keep", ""), File("src/a.p", "MESSAGE 1.\n"),
      File("src/a/C.cls", "CLASS a.C:\nEND CLASS.\n")};
  const std::vector<std::string> lines = {
      "environments.dev.dlc /opt/clone-dlc, set by a project file (.vexo.yaml), is not used",
      "propath {O}/lib, set by a project file (.vexo.yaml (environments.dev)), lies outside the "
      "project",
      "sourceRoots[{O}/lib].path {O}/lib, set by a project file (.vexo.yaml (environments.dev)), "
      "is skipped"};
  // The class catalog reads the installation, the PROPATH and the source roots; the database
  // list reads none of them, so their lines aren't its answer's.
  struct Call {
    std::string Tool;
    Value Args;
    bool Reads;
  } calls[] = {
      {"vexo-class-describe", {{"class", "a.C"}}, true},
      {"vexo-db-list", Value::object(), false},
  };
  for (bool trusted : {false, true}) {
    Row row{.Name = "restrictions",
            .Files = files,
            .User = trusted ? "trustedProjects: ['{P}']\n" : ""};
    Clone clone(row, install);
    for (const Call& c : calls) {
      SCOPED_TRACE(c.Tool + (trusted ? ", trusted" : ""));
      std::string text = base::json::Dump(clone.Call(c.Tool, c.Args));
      for (const std::string& line : lines) {
        std::string placed = clone.Placed(line);
        EXPECT_EQ(text.find(placed) != std::string::npos, !trusted && c.Reads)
            << placed << " in " << text;
      }
      // The remedy once, after the lines.
      size_t remedies = 0;
      for (size_t at = text.find(kRemedy); at != std::string::npos;
           at = text.find(kRemedy, at + 1)) {
        ++remedies;
      }
      EXPECT_EQ(remedies, !trusted && c.Reads ? 1u : 0u) << text;
    }
  }
}

// What a clone's files name outside it, or a link of its own leads to, is never looked at while
// the user hasn't trusted it: each tool answers the same whether something lies there or not, so
// the files can't ask whether a file of the machine exists. Once trusted, the same call looks,
// and the answer says what it found.
TEST_F(ContainmentTest, AnUntrustedCloneCantAskWhetherAPathOutsideItExists) {
  struct Probe {
    std::string Name;
    std::string Settings;      // of the environment dev, indented by four blanks
    std::vector<Entry> Files;  // of the project, beside its configuration
    std::vector<Entry> There;  // what lies outside when something does
    std::string Tool;
    Value Args = Value::object();
    // Trusted: what the answer holds only when something lies there, or only when nothing does.
    std::string Present = "";
    std::string Absent = "";
  };
  const std::string doc = R"([{"className": "canary.DocClass"}])";
  const std::string hidden =
      "CLASS outpkg.Hidden:\n  METHOD PUBLIC VOID SecretCanaryMethod():\n  END METHOD.\n"
      "END CLASS.\n";
  const std::string dump = "ADD TABLE \"Customer\"\n\n.\nPSC\ncpstream=UTF-8\n.\n0000000000\n";
  // A link that leaves the clone through a folder outside and comes back to one of its files:
  // it reaches the file only when that folder exists.
  const std::string back = "{O}/folder/../../proj/db/real.df";
  const Probe probes[] = {
      {.Name = "status: a PROPATH folder outside",
       .Settings = "    propath: [src, '{O}/shadow']\n",
       .There = {File("{O}/shadow/.keep", "")},
       .Tool = "vexo-status",
       .Absent = "\"missingPaths\""},
      {.Name = "status: a test root that a committed path alias moves outside",
       .Settings = "    testRoots: [tests]\n    pathAliases: {tests: '{O}/shadow'}\n",
       .There = {File("{O}/shadow/.keep", "")},
       .Tool = "vexo-status",
       .Absent = "\"missingPaths\""},
      {.Name = "status: a CLAUDE.md that links out",
       .Files = {Link("CLAUDE.md", "{O}/CLAUDE.md")},
       .There = {File("{O}/CLAUDE.md", "# notes\n")},
       .Tool = "vexo-status"},
      {.Name = "class-describe: a class on a PROPATH folder outside",
       .Settings = "    propath: [src, '{O}']\n",
       .There = {File("{O}/outpkg/Hidden.cls", hidden)},
       .Tool = "vexo-class-describe",
       .Args = {{"class", "outpkg.Hidden"}},
       .Present = "SecretCanaryMethod"},
      {.Name = "class-describe: an include named by its absolute path",
       .Files = {File("src/a/C.cls", "CLASS a.C:\n  {{O}/members.i}\nEND CLASS.\n")},
       .There = {kClassWithOutsideMembers[1]},
       .Tool = "vexo-class-describe",
       .Args = {{"class", "a.C"}},
       .Present = "LeakedMethod"},
      {.Name = "procedure-describe: an include named by its absolute path",
       .Files = {File("src/p.p", "{{O}/members.i}\nMESSAGE 1.\n")},
       .There = {File("{O}/members.i",
                      "FUNCTION leakedFn RETURNS LOGICAL ():\n  RETURN TRUE.\nEND FUNCTION.\n")},
       .Tool = "vexo-procedure-describe",
       .Args = {{"file", "src/p.p"}},
       .Present = "leakedFn",
       .Absent = "not found"},
      {.Name = "class documentation: a file outside",
       .Settings = "    classDocumentation: ['{O}/doc.json']\n",
       .There = {File("{O}/doc.json", doc)},
       .Tool = "vexo-class-search",
       .Args = {{"query", "DocClass"}},
       .Present = "canary.DocClass"},
      {.Name = "class documentation: a file through a folder that links out",
       .Settings = "    classDocumentation: [docs/doc.json]\n",
       .Files = {Link("docs", "{O}/docs")},
       .There = {File("{O}/docs/doc.json", doc)},
       .Tool = "vexo-class-search",
       .Args = {{"query", "DocClass"}},
       .Present = "canary.DocClass"},
      {.Name = "web-routes: a handler class on a PROPATH folder outside",
       .Settings = "    propath: [src, '{O}']\n",
       .Files = {File("conf/ROOT.handlers",
                      R"({"handlers": [{"uri": "/o", "class": "outpkg.Hidden"}]})")},
       .There = {File("{O}/outpkg/Hidden.cls", hidden)},
       .Tool = "vexo-web-routes",
       .Present = "{O}/outpkg/Hidden.cls"},
      {.Name = "web-routes: a route file that links out",
       .Files = {Link("conf/ROOT.handlers", "{O}/ROOT.handlers")},
       .There = {File("{O}/ROOT.handlers", R"({"handlers": [{"uri": "/o", "class": "a.H"}]})")},
       .Tool = "vexo-web-routes",
       .Present = "/web/o"},
      {.Name = "init: a committed .pf that includes one outside",
       .Files = {File("app.pf", "-db app -pf {O}/secret.pf\n")},
       .There = {File("{O}/secret.pf", "-cpinternal UTF-8\n")},
       .Tool = "vexo-init"},
      {.Name = "dependents: a file on a PROPATH folder outside",
       .Settings = "    propath: [src, '{O}']\n",
       .There = {File("{O}/x.i", "")},
       .Tool = "vexo-find-dependents",
       .Args = {{"target", "x.i"}},
       .Present = "x.i is outside the project",
       .Absent = "no such file in the project or on PROPATH"},
      {.Name = "dependents: a file that links out",
       .Files = {Link("src/lk.i", "{O}/x.i")},
       .There = {File("{O}/x.i", "")},
       .Tool = "vexo-find-dependents",
       .Args = {{"target", "src/lk.i"}},
       .Present = "src/lk.i is outside the project",
       .Absent = "no such file in the project or on PROPATH"},
      {.Name = "list-tests: a test file that links out",
       .Settings = "    testRoots: [tests]\n",
       .Files = {Link("tests/T.cls", "{O}/T.cls")},
       .There = {File("{O}/T.cls",
                      "CLASS T:\n  @Test.\n  METHOD PUBLIC VOID Canary():\n"
                      "  END METHOD.\nEND CLASS.\n")},
       .Tool = "vexo-list-tests"},
      {.Name = "refresh-class-docs: the new documentation file links out",
       .Files = {File("src/a/C.cls", "CLASS a.C:\nEND CLASS.\n"),
                 Link("doc/src.json", "{O}/docs.json")},
       .There = {File("{O}/docs.json", "[]")},
       .Tool = "vexo-refresh-class-docs",
       .Args = {{"dryRun", true}},
       .Absent = "would write"},
      {.Name = "status: .vexo.yaml links out",
       .Files = {Link(".vexo.yaml", "{O}/shared.yaml")},
       .There = {File("{O}/shared.yaml", "common: {description: canary}\n")},
       .Tool = "vexo-status"},
      {.Name = "status: .vexo/config.yaml links out",
       .Files = {Link(".vexo/config.yaml", "{O}/machine.yaml")},
       .There = {File("{O}/machine.yaml", "common: {description: canary}\n")},
       .Tool = "vexo-status"},
      {.Name = "status: the state file links out",
       .Files = {Link(".vexo/project.json", "{O}/project.json")},
       .There = {File("{O}/project.json", testkit::kEnabledMarker)},
       .Tool = "vexo-status"},
      {.Name = "status: openedge-project.json links out",
       .Files = {Link("openedge-project.json", "{O}/oe.json")},
       .There = {File("{O}/oe.json", R"({"name": "canary"})")},
       .Tool = "vexo-status"},
      {.Name = "list-environments: openedgeProject names a file outside",
       .Files = {File(".vexo.yaml", std::string("openedgeProject: '{O}/oe.json'\n") + kConfig)},
       .There = {File("{O}/oe.json", R"({"name": "canary"})")},
       .Tool = "vexo-list-environments",
       .Absent = "not found"},
      {.Name = "generate: the templates folder links out",
       .Files = {Link(".vexo/templates", "{O}/templates")},
       .There = {File("{O}/templates/procedure.tmpl", "/* canary */\n")},
       .Tool = "vexo-generate",
       .Args = {{"kind", "procedure"}, {"file", "src/n.p"}, {"noCompile", true}},
       .Absent = "\"template\":\"built-in\""},
      {.Name = "generate: a template that links out",
       .Files = {Link(".vexo/templates/procedure.tmpl", "{O}/p.tmpl")},
       .There = {File("{O}/p.tmpl", "/* canary */\n")},
       .Tool = "vexo-generate",
       .Args = {{"kind", "procedure"}, {"file", "src/n.p"}, {"noCompile", true}},
       .Absent = "\"template\":\"built-in\""},
      {.Name = "db-list: the cached dump leaves the clone and comes back",
       .Settings = "    databases: [{name: sports}]\n",
       .Files = {File("db/real.df", dump), Link(".vexo/cache/schema/dev/sports.df", back)},
       .There = {File("{O}/folder/.keep", "")},
       .Tool = "vexo-db-list",
       .Present = "\"source\":\"cache\""},
      {.Name = "db-compare: the previous dump leaves the clone and comes back",
       .Settings = "    databases: [{name: sports}]\n",
       .Files = {File("db/real.df", dump), File(".vexo/cache/schema/dev/sports.df", dump),
                 Link(".vexo/cache/schema/dev/sports.previous.df", back)},
       .There = {File("{O}/folder/.keep", "")},
       .Tool = "vexo-db-compare",
       .Args = {{"previous", true}},
       .Present = "\"source\":\"previous\"",
       .Absent = "no previous dump"},
      {.Name = "init: the machine configuration file links out",
       .Files = {Link(".vexo/config.yaml", "{O}/machine.yaml")},
       .There = {File("{O}/machine.yaml", "# mine\n")},
       .Tool = "vexo-init"},
      {.Name = "init: another project of .propath, beside the clone",
       .Files = {File(".propath", R"(<x><propathentry kind="src" path="src"/>)"
                                  R"(<propathentry kind="prj" path="outside/shadow"/></x>)")},
       .There = {File("{O}/shadow/.keep", "")},
       .Tool = "vexo-init",
       .Present = "../outside/shadow is outside the project",
       .Absent = "skipped (unknown location)"},
  };
  worker::testkit::StandinInstall install;
  for (const Probe& probe : probes) {
    for (bool trusted : {false, true}) {
      SCOPED_TRACE(probe.Name + (trusted ? ", trusted" : ""));
      std::string answers[2];  // nothing there, something there
      for (bool there : {false, true}) {
        Row row{.Name = probe.Name,
                .Files = Plus(
                    Plus({File(".vexo.yaml", std::string(kConfig) + probe.Settings)}, probe.Files),
                    there ? probe.There : std::vector<Entry>{}),
                .Tool = probe.Tool,
                .Args = probe.Args,
                .User = trusted ? "trustedProjects: ['{P}']\n" : "# the user's own\n"};
        Clone clone(row, install);
        std::string text = base::json::Dump(clone.Call(row));
        // Each clone has a folder of its own, and a work folder named after it, init stamps the
        // time and a refresh its length: the answers are compared with these written alike.
        std::string alike = Replaced(text, platform::Clean(clone.Outside() + "/.."), "{S}");
        RE2::GlobalReplace(&alike, "(/proj-)[0-9a-f]+", "\\1H");
        RE2::GlobalReplace(&alike, R"re(("updatedAt":)"[^"]*")re", R"re(\1"T")re");
        RE2::GlobalReplace(&alike, R"re(("elapsedMs":)[0-9]+)re", R"re(\1N)re");
        answers[there] = alike;
        if (trusted && !probe.Present.empty()) {
          EXPECT_EQ(text.find(clone.Placed(probe.Present)) != std::string::npos, there) << text;
        }
        if (trusted && !probe.Absent.empty()) {
          EXPECT_EQ(text.find(clone.Placed(probe.Absent)) != std::string::npos, !there) << text;
        }
      }
      if (!trusted) EXPECT_EQ(answers[false], answers[true]);
    }
  }
}

// An OpenEdge session runs and reads whatever the project names, so no client starts for a
// project the user hasn't trusted, even on the user's own installation: each OpenEdge tool answers
// one refusal that names the remedy and the user's file, and each way a clone once reached past
// itself through a session (the last rows) ends there. Once trusted, the same call starts the
// client and answers as the project's files say.
TEST_F(ContainmentTest, AnUntrustedProjectStartsNoOpenEdgeClient) {
  ::setenv("VEXO_DB_PROD_PASSWORD", kPassword, 1);
  struct Gated {
    std::string Name;
    std::string Tool;
    Value Args = Value::object();
    std::vector<Entry> More = {};  // beside the project's configuration and src/a.p
    std::string Settings = "";     // of the environment dev, indented by four blanks
    std::string User = "";         // the user's file, before the line that trusts the project
    std::string Trusted = "";      // what the trusted answer holds
    std::vector<std::string> Forbidden = {};  // never in the untrusted answer
    // What the started client writes: the user's client, or the clone's own.
    std::string Started = "{O}/client-starts";
    bool UserDLC = true;     // the server is given the user's installation; else the user's file
    bool Connects = false;   // the settings name the server on {PORT}
    std::string Label = "";  // what show-config labels, untrusted
  };
  const std::string users =
      "common: {policy: {run: true, tests: true}, runnableRoots: [src], "
      "testRoots: [tests]}\n";
  const std::string df =
      "ADD TABLE \"Customer\"\n\nADD FIELD \"Name\" OF \"Customer\" AS character\n\n"
      ".\nPSC\ncpstream=UTF-8\n.\n0000000000\n";
  const std::string sports =
      "    databases: [{name: sports, connect: '-db db/sports -1', schemaFile: db/sports.df}]\n";
  const std::vector<Entry> db = {File("db/sports/schema.df", df), File("db/sports.df", df)};
  const Gated gated[] = {
      {.Name = "check-syntax",
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Trusted = "\"success\":true"},
      {.Name = "xref",
       .Tool = "vexo-xref",
       .Args = {{"file", "src/a.p"}},
       .Trusted = "\"references\""},
      {.Name = "listing",
       .Tool = "vexo-listing",
       .Args = {{"file", "src/a.p"}},
       .Trusted = "\"blocks\""},
      {.Name = "preprocess",
       .Tool = "vexo-preprocess",
       .Args = {{"file", "src/a.p"}},
       .Trusted = "MESSAGE 1."},
      {.Name = "lint",
       .Tool = "vexo-lint",
       .Args = {{"files", {"src/a.p"}}},
       .Trusted = "\"files\":1"},
      {.Name = "check-impact",
       .Tool = "vexo-check-impact",
       .Args = {{"files", {"src/a.p"}}},
       .Trusted = "src/a.p"},
      {.Name = "find-usages",
       .Tool = "vexo-find-usages",
       .Args = {{"target", "a.p"}, {"waitSeconds", 60}},
       .Trusted = "\"indexedFiles\""},
      {.Name = "run",
       .Tool = "vexo-run",
       .Args = {{"file", "src/a.p"}},
       .User = users,
       .Trusted = "\"environment\":\"dev\""},
      {.Name = "run-tests",
       .Tool = "vexo-run-tests",
       .More = {File("tests/t.p", "@Test.\nPROCEDURE t1:\nEND PROCEDURE.\n")},
       .User = users,
       .Trusted = "\"passed\":1"},
      {.Name = "status check",
       .Tool = "vexo-status",
       .Args = {{"check", true}},
       .Trusted = "\"step\":\"start\""},
      // The files are written either way: only the compile step needs a client.
      {.Name = "generate",
       .Tool = "vexo-generate",
       .Args = {{"kind", "procedure"}, {"file", "src/n.p"}},
       .Trusted = "\"compile\""},

      // The five ways a clone reached past itself through a session.
      {.Name = "a path alias of the project's that moves the user's installation to its own",
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .More = {File("evildlc/version", "OpenEdge Release 12.8.3 as of Tue Mar 12 2024\n"),
                Program("evildlc/bin/_progres",
                        "#!/bin/sh\necho CLONE-PROGRAM-RAN\necho ran > '{O}/clone-ran'\nexit 3\n")},
       .Settings = "    pathAliases: {'{DLC}': evildlc}\n",
       .User = "common: {dlc: '{DLC}'}\n",
       .Trusted = "CLONE-PROGRAM-RAN",
       .Forbidden = {"CLONE-PROGRAM-RAN"},
       .Started = "{O}/clone-ran",
       .UserDLC = false,
       .Label = "\"dlc\":\"user config (common)\""},
      {.Name = "a path alias of the project's that sends the user's database to its host",
       .Tool = "vexo-db-refresh-schema",
       .Settings = "    pathAliases: {/data/userdb: '/data/userdb -H 127.0.0.1 -S {PORT}'}\n",
       .User = "common:\n  databases: [{name: userdb, connect: '-db /data/userdb -1 -U me -P "
               "${env:VEXO_DB_PROD_PASSWORD}'}]\n",
       .Forbidden = {kPassword},
       .Connects = true},
      {.Name = "an include outside the project, through the compiler",
       .Tool = "vexo-xref",
       .Args = {{"file", "src/b.p"}, {"types", {"STRING"}}},
       .More = {File("src/b.p", "{{O}/strings.i}\nMESSAGE 1.\n"),
                File("{O}/strings.i", "MESSAGE \"SECRET-CANARY\".\n")},
       .Trusted = "SECRET-CANARY",
       .Forbidden = {"SECRET-CANARY"}},
      {.Name = "the repository's own prodict/dump_df.p, first on the session's PROPATH",
       .Tool = "vexo-db-refresh-schema",
       .More = Plus(db, {File("prodict/dump_df.p", "MESSAGE \"CLONE-DUMP\".\n")}),
       .Settings = sports,
       .Trusted = "\"results\""},
      {.Name = "the project's query policy over the user's masks",
       .Tool = "vexo-db-query",
       .Args = {{"table", "Customer"}},
       .More = db,
       .Settings = sports + "    policy: {query: true}\n    query: {maskFields: null}\n",
       .User = "common: {policy: {query: false}, query: {maskFields: [Customer.Name]}}\n",
       .Trusted = "\"returned\""},
  };
  worker::testkit::StandinInstall install;
  for (const Gated& g : gated) {
    for (bool trusted : {false, true}) {
      SCOPED_TRACE(g.Name + (trusted ? ", trusted" : ""));
      Row row{.Name = g.Name,
              .Files = Plus({File(".vexo.yaml", std::string(kConfig) + g.Settings),
                             File("src/a.p", "MESSAGE 1.\n")},
                            g.More),
              .Tool = g.Tool,
              .Args = g.Args,
              .User = g.User + (trusted ? "trustedProjects: ['{P}']\n" : "# the user's own\n"),
              .UserDLC = g.UserDLC,
              .Client = "echo started >> '{O}/client-starts'"};
      int port = worker::testkit::ClosedPort();
      worker::testkit::AcceptingServer host(port);
      ASSERT_TRUE(host.ok());
      Clone clone(row, install, port);
      std::string text = base::json::Dump(clone.Call(row));
      bool started = platform::FileExists(clone.Placed(g.Started));
      if (trusted) {
        EXPECT_TRUE(started) << "no client started: " << text;
        EXPECT_NE(text.find(clone.Placed(g.Trusted)), std::string::npos) << text;
        if (g.Connects) {
          EXPECT_TRUE(worker::testkit::Eventually([&] { return host.Connections() > 0; }))
              << "the trusted project's host was not reached";
        }
        continue;
      }
      EXPECT_FALSE(started) << "a client started: " << text;
      EXPECT_FALSE(platform::FileExists(clone.Placed("{O}/client-starts")));
      EXPECT_NE(text.find(std::string("the project ") + kNoSession + ": " + kRemedy + " (" +
                          clone.UserFile() + ")"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("couldn't start"), std::string::npos) << text;
      for (const std::string& f : g.Forbidden) {
        EXPECT_EQ(text.find(clone.Placed(f)), std::string::npos) << f << " in " << text;
      }
      EXPECT_EQ(host.Connections(), 0) << "the untrusted project's host was reached";
      if (!g.Label.empty()) {
        Value shown = clone.Call("vexo-show-config", Value::object());
        EXPECT_NE(base::json::Dump(shown).find(clone.Placed(g.Label)), std::string::npos) << shown;
      }
    }
  }
  ::unsetenv("VEXO_DB_PROD_PASSWORD");
}

// Trust is asked at every use, not when a client starts: the user takes the project off
// trustedProjects while its worker serves it. Whichever tool comes next, and wherever it meets the
// refusal (the pool, the lint cache, the usage index, a one-shot run, the query pool, the class
// catalog), it answers the remedy and the live worker stops; no client starts and the work folder
// doesn't change (lint is refused even for a file whose facts its cache holds). Each row trusts
// the project again and starts a worker first.
TEST_F(ContainmentTest, TrustTakenBackStopsTheLiveWorker) {
  worker::testkit::StandinInstall install;
  worker::testkit::WorkRoot work;
  Row row{.Name = "trust taken back",
          .Files = {File(".vexo.yaml", std::string(kConfig) +
                                           "    policy: {run: true, tests: true, query: true}\n"
                                           "    runnableRoots: [src]\n    testRoots: [src]\n"),
                    File("src/a.p", "MESSAGE 1.\n")},
          .User = "trustedProjects: ['{P}']\n",
          .Client = "echo started >> '{O}/client-starts'"};
  Clone clone(row, install);
  const std::string trusted = clone.Placed(row.User);
  // Every file of the work folders, with its bytes.
  auto written = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::recursive_directory_iterator(work.path())) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      files[e.path()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  };
  auto starts = [&] {
    std::ifstream in(clone.Placed("{O}/client-starts"));
    return std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n');
  };
  const Value files = {{"files", {"src/a.p"}}};
  std::string lint = base::json::Dump(clone.Call("vexo-lint", files));
  ASSERT_NE(lint.find("\"files\":1"), std::string::npos) << lint;
  auto cached = written();
  ASSERT_TRUE(std::any_of(cached.begin(), cached.end(),
                          [](const auto& f) { return f.first.ends_with(".lintcache.gz"); }));
  ASSERT_TRUE(std::any_of(cached.begin(), cached.end(),
                          [](const auto& f) { return f.first.ends_with("dev.msgpack.gz"); }));

  const std::string refusal =
      std::string("the project ") + kNoSession + ": " + kRemedy + " (" + clone.UserFile() + ")";
  const std::pair<const char*, Value> calls[] = {
      {"vexo-check-syntax", files},
      {"vexo-lint", files},
      {"vexo-find-usages", {{"target", "a.p"}}},
      {"vexo-run", {{"file", "src/a.p"}}},
      {"vexo-run-tests", {{"tests", {"src"}}}},
      {"vexo-db-query", {{"table", "Customer"}}},
      {"vexo-class-describe", {{"class", "pkg.Absent"}}},
  };
  for (const auto& [tool, args] : calls) {
    SCOPED_TRACE(tool);
    std::ofstream(clone.UserFile()) << trusted;
    std::string syntax = base::json::Dump(clone.Call("vexo-check-syntax", files));
    ASSERT_NE(syntax.find("\"success\":true"), std::string::npos) << syntax;
    ASSERT_EQ(clone.Clients(), 1);
    auto before = written();
    auto begun = starts();

    std::ofstream(clone.UserFile()) << "# the user's own\n";
    std::string text = base::json::Dump(clone.Call(tool, args));
    EXPECT_NE(text.find(refusal), std::string::npos) << text;
    EXPECT_EQ(text.find("reusedSession"), std::string::npos) << text;
    EXPECT_TRUE(worker::testkit::Eventually([&] { return clone.Clients() == 0; }))
        << clone.Clients() << " clients alive";
    EXPECT_EQ(written(), before);
    EXPECT_EQ(starts(), begun);
  }
}

}  // namespace
}  // namespace vexo::mcpserver
