#include <gtest/gtest.h>

#include <memory>

#include "internal/base/format.h"
#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/process.h"
#include "internal/platform/testkit.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

// A procedure with `n` empty CATCH blocks: n empty-catch findings, all warnings.
std::string EmptyCatches(int n) {
  std::string text;
  for (int i = 0; i < n; ++i) {
    text +=
        "DO ON ERROR UNDO, LEAVE:\n  MESSAGE 1.\n  CATCH e AS Progress.Lang.Error:\n  END "
        "CATCH.\nEND.\n";
  }
  return text;
}

// An enabled project on a stand-in installation, in git: a.p (one finding) is on main, b.p (two)
// was committed on the branch topic, c.p (three) is not committed. The user trusts it, as git runs
// only in a trusted project. Driven in-process.
class LintHarness {
 public:
  LintHarness() {
    ::setenv("VEXO_WORK_ROOT", dir_.At("work").c_str(), 1);
    dir_.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write("proj/.vexo.yaml",
               "environments:\n  dev:\n    sourceRoots: [{path: src}]\n    propath: [src]\n");
    dir_.Write("proj/src/a.p", EmptyCatches(1));
    Git({"init", "-q", "-b", "main"});
    Git({"add", "."});
    Git({"commit", "-qm", "one"});
    Git({"checkout", "-qb", "topic"});
    dir_.Write("proj/src/b.p", EmptyCatches(2));
    Git({"add", "."});
    Git({"commit", "-qm", "two"});
    dir_.Write("proj/src/c.p", EmptyCatches(3));
    Options o;
    o.Root = dir_.At("proj");
    o.ConfigOptions = {dir_.Write("user.yaml", "trustedProjects: ['" + o.Root + "']\n")};
    o.ForcedDLC = install_.dlc();
    o.Workers = worker::NewPool();
    tools_ = std::make_unique<Tools>(o);
    server_ = New(*tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }
  ~LintHarness() {
    client_.reset();
    tools_->options().Workers->Close();
  }

  Value Tool(const std::string& name, const Value& arguments) {
    return client_->Tool(name, arguments);
  }

 private:
  void Git(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-C", dir_.At("proj"), "-c", "user.name=t",
                                    "-c", "user.email=t@t"};
    all.insert(all.end(), args.begin(), args.end());
    auto r = platform::Run(base::Context::Background(), platform::Command{"git", all},
                           {.MergeOutput = true});
    ASSERT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->Output.Text : r.error().message());
  }

  worker::testkit::StandinInstall install_;
  platform::testkit::ScratchDir dir_;
  std::unique_ptr<Tools> tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

// Each argument of vexo-lint reaches the run: every case answers differently from a run of the
// same files without it. The cases run in order on one project, so the lint cache carries over.
TEST(LintToolsTest, EachArgumentReachesTheRun) {
  struct Case {
    Value Args;
    int Total;     // findings in all
    int Shown;     // findings on the page
    int Compiled;  // files compiled, not taken from the cache
    int Cached;
    int NotCompiled;
  } cases[] = {
      {{{"files", {"src/a.p"}}}, 1, 1, 1, 0, 0},
      {{{"changed", true}}, 3, 3, 1, 0, 0},
      {{{"since", "main"}}, 5, 5, 1, 1, 0},
      {{{"files", {"src"}}}, 6, 6, 0, 3, 0},
      {{{"files", {"src"}}, {"rules", {"lock-missing"}}}, 0, 0, 0, 3, 0},
      {{{"files", {"src"}}, {"minSeverity", "error"}}, 0, 0, 0, 3, 0},
      {{{"files", {"src"}}, {"limit", 2}}, 6, 2, 0, 3, 0},
      {{{"files", {"src"}}, {"offset", 5}}, 6, 1, 0, 3, 0},
      {{{"files", {"src"}}, {"fresh", true}}, 6, 6, 3, 0, 0},
      {{{"files", {"src"}}, {"fresh", true}, {"maxFiles", 1}}, 1, 1, 1, 0, 2},
  };
  LintHarness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.dump());
    Value r = h.Tool("vexo-lint", c.Args);
    if (!r.contains("summary")) {
      ADD_FAILURE() << r.dump();
      continue;
    }
    EXPECT_EQ(r["total"], c.Total);
    EXPECT_EQ(r["findings"].size(), static_cast<size_t>(c.Shown));
    EXPECT_EQ(r["summary"]["compiled"], c.Compiled);
    EXPECT_EQ(r["summary"]["cached"], c.Cached);
    EXPECT_EQ(r.value("notCompiled", 0), c.NotCompiled) << r.dump();
  }
}

}  // namespace
}  // namespace vexo::mcpserver
