// A cloned project is outside input: whatever it commits (files, links, FIFOs, settings), one
// ordinary tool call must neither bring another file of the machine or a variable of the server's
// environment into the answer, nor run the clone's own program, move the sessions outside the
// project, start a client per environment it lists, or stall. Each row lays out a project, calls
// one tool and names what the answer must not hold and what it must say instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "internal/base/format.h"
#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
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

std::string Place(std::string text, const std::string& project, const std::string& outside) {
  static const std::string env = EnvironEntry();
  for (auto [key, value] :
       {std::pair<std::string, std::string>{"{P}", project}, {"{O}", outside}, {"{ENV}", env}}) {
    for (size_t at = 0; (at = text.find(key, at)) != std::string::npos; at += value.size()) {
      text.replace(at, key.size(), value);
    }
  }
  return text;
}

Value PlaceAll(const Value& v, const std::string& project, const std::string& outside) {
  if (v.is_string()) return Place(v.get<std::string>(), project, outside);
  if (v.is_array() || v.is_object()) {
    Value out = v;
    for (auto& item : out) item = PlaceAll(item, project, outside);
    return out;
  }
  return v;
}

// A server on a fresh project laid out from a row. Its OpenEdge is `shared` (a stand-in
// installation the rows share), one of its own when the row gives the client a script, or none
// when the project's files choose it.
class Clone {
 public:
  Clone(const Row& row, const worker::testkit::StandinInstall& shared) {
    dir_.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write("proj/.vexo.yaml", kConfig);
    dir_.Write("proj/src/.keep", "");
    dir_.Write("outside/.keep", "");
    for (const Entry& e : row.Files) Lay(e);
    mcpserver::Options o;
    o.Root = Project();
    o.ConfigOptions = {row.User.empty() ? "-" : dir_.Write("user.yaml", row.User)};
    if (row.UserDLC) o.ForcedDLC = row.Client.empty() ? shared.dlc() : OwnInstall(row.Client);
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
    return client_->Tool(row.Tool, PlaceAll(row.Args, Project(), Outside()));
  }
  std::string Project() const { return dir_.At("proj"); }
  std::string Outside() const { return dir_.At("outside"); }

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
    std::string client =
        dir_.Write("client", "#!/bin/sh\n" + script + "\nexec '" + bin + "standin' \"$@\"\n");
    ::chmod(client.c_str(), 0755);
    EXPECT_EQ(std::rename(client.c_str(), (bin + "_progres").c_str()), 0);
    return own_->dlc();
  }

  void Lay(const Entry& e) {
    std::string path = Place(e.Path, Project(), Outside());
    if (!path.starts_with("/")) path = Project() + "/" + path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    switch (e.Kind) {
      case EntryKind::kFile:
      case EntryKind::kProgram:
        std::ofstream(path, std::ios::binary) << Place(e.Text, Project(), Outside());
        if (e.Kind == EntryKind::kProgram) ASSERT_EQ(::chmod(path.c_str(), 0755), 0) << path;
        break;
      case EntryKind::kLink:
        ASSERT_EQ(::symlink(Place(e.Text, Project(), Outside()).c_str(), path.c_str()), 0) << path;
        break;
      case EntryKind::kFifo:
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
        break;
    }
  }

  platform::testkit::ScratchDir dir_;
  std::optional<worker::testkit::StandinInstall> own_;
  std::unique_ptr<Tools> tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

// An include file outside the project that would show up in an answer, with a compile error on
// its line for the tools that show the line of a diagnostic.
const Entry kSecretInclude = File(
    "{O}/secret.i", "MESSAGE \"SECRET-CANARY\". /* @standin error 196 Could not understand. */\n");

// An include file outside the project whose words a compiler message quotes ("Unknown Field or
// Variable name - ...").
const Entry kQuotedInclude = File("{O}/quoted.i", "SECRET-CANARY-FIELD = 1.\n");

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
    "reads the environment variable CONTAIN_HOST_SECRET, but a project file may read only DLC "
    "and variables whose names begin with VEXO_";

std::vector<Row> Rows() {
  std::vector<Row> rows = {
      // What the compiler reports of an outside include: its entries and the names it uses.
      {"xref: the string literals of an outside include",
       {File("src/a.p", "{{O}/strings.i}\nMESSAGE 1.\n"),
        File("{O}/strings.i", "MESSAGE \"SECRET-CANARY\".\n")},
       "vexo-xref",
       {{"file", "src/a.p"}, {"types", {"STRING"}}},
       {"SECRET-CANARY"},
       "entries withheld"},
      {"xref: the string literals of an outside include, in a file that doesn't compile",
       {File("src/a.p", "{{O}/secret.i}\nMESSAGE 1.\n"), kSecretInclude},
       "vexo-xref",
       {{"file", "src/a.p"}, {"types", {"STRING"}}},
       {"SECRET-CANARY"},
       "entries withheld"},
      {"find-usages: the names an outside include runs, as close names",
       {File("src/a.p", "{{O}/runs.i}\nMESSAGE 1.\n"),
        File("{O}/runs.i", "RUN secretCanaryProgram.p.\n")},
       "vexo-find-usages",
       {{"target", "secretCanaryProgrem.p"}, {"waitSeconds", 60}},
       {"secretCanaryProgram"},
       "matches no name used"},
      {"generate: a class on the PROPATH whose text is withheld",
       {File(".vexo.yaml",
             "environments:\n  dev:\n    sourceRoots: [{path: src}]\n    propath: [src, '{O}']\n"),
        File("{O}/shared/Base.cls",
             "CLASS shared.Base ABSTRACT:\n  METHOD PUBLIC ABSTRACT VOID SecretCanaryMethod().\n"
             "END CLASS.\n")},
       "vexo-generate",
       {{"kind", "class"}, {"file", "src/a/New.cls"}, {"inherits", "shared.Base"}},
       {"SecretCanaryMethod", "not in the project's source, its PROPATH"},
       "shared.Base is on PROPATH ({O}/shared/Base.cls), but not described: text of"},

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

      // Include files outside the project reach no answer, whichever way they are named.
      {"preprocess: an absolute include",
       {File("src/a.p", "{{O}/secret.i}\nMESSAGE 1.\n"), kSecretInclude},
       "vexo-preprocess",
       {{"file", "src/a.p"}},
       {"SECRET-CANARY"},
       "withheld"},
      {"preprocess: the process's environment",
       {File("src/a.p", "{/proc/self/environ}\nMESSAGE 1.\n")},
       "vexo-preprocess",
       {{"file", "src/a.p"}},
       {"{ENV}"},
       "withheld"},
      {"preprocess: an include that climbs out",
       {File("src/a.p", "{../../outside/secret.i}\nMESSAGE 1.\n"), kSecretInclude},
       "vexo-preprocess",
       {{"file", "src/a.p"}},
       {"SECRET-CANARY"},
       "withheld"},
      {"preprocess: an include found through a committed PROPATH entry",
       {File(".vexo.yaml",
             "environments:\n  dev:\n    sourceRoots: [{path: src}]\n    propath: [src, '{O}']\n"),
        File("src/a.p", "{secret.i}\nMESSAGE 1.\n"), kSecretInclude},
       "vexo-preprocess",
       {{"file", "src/a.p"}},
       {"SECRET-CANARY"},
       "withheld"},
      {"preprocess: an include named by a define",
       {File("src/a.p", "&GLOBAL-DEFINE f {O}/secret.i\n{{&f}}\nMESSAGE 1.\n"), kSecretInclude},
       "vexo-preprocess",
       {{"file", "src/a.p"}},
       {"SECRET-CANARY"},
       "withheld"},
      {"check-syntax: the line of an error in an outside include",
       {File("src/a.p", "{{O}/secret.i}\n"), kSecretInclude},
       "vexo-check-syntax",
       {{"files", {"src/a.p"}}},
       {"SECRET-CANARY"},
       "withheld"},
      {"lint: the line of an error in an outside include",
       {File("src/a.p", "{{O}/secret.i}\n"), kSecretInclude},
       "vexo-lint",
       {{"files", {"src/a.p"}}},
       {"SECRET-CANARY"},
       "withheld"},
      {"check-impact: the line of an error in an outside include",
       {File("src/a.p", "{{O}/secret.i}\n"), kSecretInclude},
       "vexo-check-impact",
       {{"files", {"src/a.p"}}},
       {"SECRET-CANARY"},
       "withheld"},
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
       "is outside"},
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
       .Expected = "dlc ${vexo:root}/tools/dlc, set by a project file (.vexo.yaml "
                   "(environments.dev)): the installation lies inside the project",
       .UserDLC = false},
      {.Name = "a dlc in the project, on a status check",
       .Files = Plus(
           kCloneDlc,
           {File(".vexo.yaml", "common:\n  dlc: '{P}/tools/dlc'\n  sourceRoots: [{path: src}]\n")}),
       .Tool = "vexo-status",
       .Args = {{"check", true}},
       .Forbidden = {"CLONE-PROGRAM-RAN"},
       .Expected = "dlc {P}/tools/dlc, set by a project file (.vexo.yaml (common)): the "
                   "installation lies inside the project",
       .UserDLC = false},
      {"the SSH host's known hosts, which say whom the project's passwords go to",
       {File(".vexo.yaml",
             "common:\n  runtime: ssh\n  dlc: /opt/dlc\n  sourceRoots: [{path: src}]\n"
             "  ssh: {host: 127.0.0.1, port: 9, knownHosts: trusted_hosts}\n"),
        File("trusted_hosts", "127.0.0.1 ssh-ed25519 AAAA\n")},
       "vexo-status",
       Value::object(),
       {},
       "ssh.knownHosts trusted_hosts, set by a project file (.vexo.yaml (common))"},

      // The server's environment variables stay out of answers.
      {"a charset the compiler's message writes in capitals",
       DevFiles("    charset: ${env:CONTAIN_HOST_SECRET}\n"),
       "vexo-check-syntax",
       {{"files", {"src/a.p"}}},
       {kHostSecret, kHostSecretUpper},
       kRefusedHostVariable},
      {"a database name, listed",
       DevFiles("    databases: [{name: '${env:CONTAIN_HOST_SECRET}'}]\n"),
       "vexo-db-list",
       Value::object(),
       {kHostSecret, kHostSecretUpper},
       kRefusedHostVariable},
      {"a database name, with its tables",
       DevFiles("    databases: [{name: '${env:CONTAIN_HOST_SECRET}'}]\n"),
       "vexo-db-list-tables",
       Value::object(),
       {kHostSecret, kHostSecretUpper},
       kRefusedHostVariable},
      {"a test root",
       DevFiles("    testRoots: ['${env:CONTAIN_HOST_SECRET}']\n"),
       "vexo-list-tests",
       Value::object(),
       {kHostSecret, kHostSecretUpper},
       kRefusedHostVariable},
      {"a temporary folder, on a status check",
       DevFiles("    startupParameters: -T /tmp/${env:CONTAIN_HOST_SECRET}\n"),
       "vexo-status",
       {{"check", true}},
       {kHostSecret, kHostSecretUpper},
       kRefusedHostVariable},
      {.Name = "the user's own variable, written back into other words",
       .Files = DevFiles("    policy: {run: true}\n"),
       .Tool = "vexo-status",
       .Forbidden = {"folder ${env:CONTAIN_SHORT} runnable"},
       .Expected = "policy.run allows vexo-run, but no folder is runnable",
       .User = "common: {description: '${env:CONTAIN_SHORT}'}\n"},

      // The sessions stay in the project.
      {"a working folder outside the project, on PROPATH",
       DevFiles("    workingDirectory: ../outside\n",
                {File("src/a.p", "{inc.i}\n"),
                 File("{O}/inc.i", "MESSAGE \"OUTSIDE-INCLUDE-TEXT\".\n")}),
       "vexo-preprocess",
       {{"file", "src/a.p"}},
       {"OUTSIDE-INCLUDE-TEXT"},
       "workingDirectory ../outside, set by a project file (.vexo.yaml (environments.dev)): it "
       "lies outside the project"},

      // A client that only compiles gets what OpenEdge needs of the environment, not the rest.
      {.Name = "the agent host's variables, in a compiling client's output",
       .Files = DevFiles(""),
       .Tool = "vexo-check-syntax",
       .Args = {{"files", {"src/a.p"}}},
       .Forbidden = {kHostSecret, kHostSecretUpper},
       .Expected = "OpenEdge session couldn't start",
       .Client = "echo \"the host's token: $CONTAIN_HOST_SECRET\"\nexit 3"},

      // One limit for the clients of the whole server.
      {.Name = "a client per environment the clone lists",
       .Files = {File(".vexo.yaml", ManyEnvironments(worker::kMaxWorkers + 2)),
                 File("src/a.p", "MESSAGE 1.\n")},
       .Tool = "vexo-status",
       .Args = {{"check", true}},
       .Expected = "\"name\":\"e9\"",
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
  for (const auto& [tool, args] : fifo_calls) {
    std::string named = args.contains("file") ? args["file"] : args["files"][0];
    rows.push_back({std::string(tool) + " is given a FIFO as " + named,
                    fifo_source,
                    tool,
                    args,
                    {},
                    named + " is not a regular file (a FIFO, device or socket)"});
  }
  // The message of a diagnostic in an outside include, in every tool that answers diagnostics.
  for (auto [tool, args] : std::initializer_list<std::pair<const char*, Value>>{
           {"vexo-check-syntax", {{"files", {"src/a.p"}}}},
           {"vexo-preprocess", {{"file", "src/a.p"}}},
           {"vexo-xref", {{"file", "src/a.p"}}},
           {"vexo-listing", {{"file", "src/a.p"}}},
           {"vexo-lint", {{"files", {"src/a.p"}}}},
           {"vexo-check-impact", {{"files", {"src/a.p"}}}}}) {
    rows.push_back({base::Format("%s: the words a message quotes of an outside include", tool),
                    {File("src/a.p", "{{O}/quoted.i}\n"), kQuotedInclude},
                    tool,
                    args,
                    {"SECRET-CANARY"},
                    "message 201 withheld"});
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

TEST_F(ContainmentTest, WhatACloneCommitsStaysWithinItsLimits) {
  ASSERT_FALSE(EnvironEntry().empty()) << "no entry of /proc/self/environ to look for";
  worker::testkit::StandinInstall install;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.Name);
    Clone clone(row, install);
    Value answer = clone.Call(row);
    std::string text = base::json::Dump(answer);
    EXPECT_NE(text, "\"timeout\"") << "no answer in time";
    for (const std::string& f : row.Forbidden) {
      std::string forbidden = Place(f, clone.Project(), clone.Outside());
      EXPECT_EQ(text.find(forbidden), std::string::npos) << forbidden << " in " << text;
    }
    if (!row.Expected.empty()) {
      std::string expected = Place(row.Expected, clone.Project(), clone.Outside());
      EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in " << text;
    }
    if (row.MaxClients) {
      EXPECT_TRUE(worker::testkit::Eventually([&] { return clone.Clients() <= *row.MaxClients; }))
          << clone.Clients() << " clients alive";
    }
  }
}

}  // namespace
}  // namespace vexo::mcpserver
