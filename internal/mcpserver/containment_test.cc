// A cloned project is outside input: whatever it commits (files, links, FIFOs, settings), one
// ordinary tool call must neither bring another file of the machine into the answer nor stall.
// Each row lays out a project, calls one tool and names what the answer must not hold and what
// it must say instead.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/testkit.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

// One thing the project holds. In paths, texts and arguments "{P}" stands for the project's
// folder, "{O}" for a folder beside it (outside the project) and "{ENV}" for an entry of this
// process's environment as /proc/self/environ holds it.
enum class EntryKind { kFile, kLink, kFifo };
struct Entry {
  EntryKind Kind = EntryKind::kFile;
  std::string Path;  // relative to the project; "{O}/..." for a file outside it
  std::string Text;  // the file's text, or where the link points
};

Entry File(std::string path, std::string text) {
  return {EntryKind::kFile, std::move(path), std::move(text)};
}
Entry Link(std::string path, std::string target) {
  return {EntryKind::kLink, std::move(path), std::move(target)};
}
Entry Fifo(std::string path) { return {EntryKind::kFifo, std::move(path), ""}; }

// One case: the project's files, one tool call, the texts its answer must not hold and the text
// it must hold (a refusal or a note that text was withheld; empty: any answer in time).
struct Row {
  std::string Name;
  std::vector<Entry> Files;
  std::string Tool;
  Value Args = Value::object();
  std::vector<std::string> Forbidden;
  std::string Expected;
};

// The project's configuration unless a row commits its own.
constexpr const char* kConfig = "environments:\n  dev:\n    sourceRoots: [{path: src}]\n";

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

// A server on a fresh project laid out from a row, its OpenEdge a stand-in installation.
class Clone {
 public:
  Clone(const Row& row, const std::string& dlc) : tools_(Options(dlc)) {
    dir_.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write("proj/.vexo.yaml", kConfig);
    dir_.Write("proj/src/.keep", "");
    dir_.Write("outside/.keep", "");
    for (const Entry& e : row.Files) Lay(e);
    server_ = New(tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }
  ~Clone() {
    client_.reset();
    tools_.options().Workers->Close();
  }

  Value Call(const Row& row) {
    return client_->Tool(row.Tool, PlaceAll(row.Args, Project(), Outside()));
  }
  std::string Project() const { return dir_.At("proj"); }
  std::string Outside() const { return dir_.At("outside"); }

 private:
  mcpserver::Options Options(const std::string& dlc) {
    mcpserver::Options o;
    o.Root = dir_.At("proj");
    o.ConfigOptions = {"-"};
    o.ForcedDLC = dlc;
    o.Workers = worker::NewPool();
    return o;
  }

  void Lay(const Entry& e) {
    std::string path = Place(e.Path, Project(), Outside());
    if (!path.starts_with("/")) path = Project() + "/" + path;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::filesystem::remove(path);
    switch (e.Kind) {
      case EntryKind::kFile:
        std::ofstream(path, std::ios::binary) << Place(e.Text, Project(), Outside());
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
  Tools tools_;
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

std::vector<Row> Rows() {
  std::vector<Row> rows = {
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
  };
  return rows;
}

TEST(ContainmentTest, ProjectContentReadsNothingOutsideAndNeverStalls) {
  ASSERT_FALSE(EnvironEntry().empty()) << "no entry of /proc/self/environ to look for";
  worker::testkit::StandinInstall install;
  for (const Row& row : Rows()) {
    SCOPED_TRACE(row.Name);
    Clone clone(row, install.dlc());
    Value answer = clone.Call(row);
    std::string text = base::json::Dump(answer);
    EXPECT_NE(text, "\"timeout\"") << "no answer in time";
    for (const std::string& f : row.Forbidden) {
      std::string forbidden = Place(f, clone.Project(), clone.Outside());
      EXPECT_EQ(text.find(forbidden), std::string::npos) << forbidden << " in " << text;
    }
    if (!row.Expected.empty()) {
      EXPECT_NE(text.find(row.Expected), std::string::npos) << row.Expected << " not in " << text;
    }
  }
}

}  // namespace
}  // namespace vexo::mcpserver
