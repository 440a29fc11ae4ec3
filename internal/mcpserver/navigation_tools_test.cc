#include <gtest/gtest.h>

#include <memory>

#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/testkit.h"
#include "internal/usages/indexes.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

// An enabled project on a stand-in installation, with a usage index set, driven in-process.
// top.p runs runner.p, which runs calc.p; slow.p takes a second to compile.
class Harness {
 public:
  Harness() {
    ::setenv("VEXO_WORK_ROOT", dir_.At("work").c_str(), 1);
    dir_.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write("proj/.vexo.yaml",
               "environments:\n  dev:\n    sourceRoots: [{path: src}]\n    propath: [src]\n");
    dir_.Write("proj/src/calc.p", "MESSAGE 1.\n");
    dir_.Write("proj/src/runner.p", "RUN calc.p.\n");
    dir_.Write("proj/src/top.p", "RUN runner.p.\n");
    dir_.Write("proj/src/slow.p", "/* @standin delay 1 */\n");
    Options o;
    o.Root = dir_.At("proj");
    o.ConfigOptions = {"-"};
    o.ForcedDLC = install_.dlc();
    o.Workers = worker::NewPool();
    o.Usages = std::make_shared<usages::Indexes>(o.Workers, 1);
    tools_ = std::make_unique<Tools>(o);
    server_ = New(*tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }
  ~Harness() {
    client_.reset();
    tools_->options().Usages->Close();
    tools_->options().Workers->Close();
  }

  Value Tool(const std::string& name, const Value& arguments) {
    return client_->Tool(name, arguments);
  }

 private:
  worker::testkit::StandinInstall install_;
  platform::testkit::ScratchDir dir_;
  std::unique_ptr<Tools> tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

// waitSeconds: 30 seconds when left out, and kept between 0 and 600, so that a negative wait
// answers at once and a huge one waits for the build rather than overflow.
TEST(NavigationToolsTest, FindUsagesWaitsForTheIndexAsWaitSecondsSays) {
  struct Case {
    const char* What;
    Value Args;
    const char* State;  // of the index in the answer
  } cases[] = {
      {"no wait", {{"target", "calc"}, {"waitSeconds", 0}}, "building"},
      {"a negative wait", {{"target", "calc"}, {"waitSeconds", -5}}, "building"},
      {"the default wait", {{"target", "calc"}}, "ready"},
      {"a wait past the most", {{"target", "calc"}, {"waitSeconds", int64_t{1} << 50}}, "ready"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    Harness h;
    Value r = h.Tool("vexo-find-usages", c.Args);
    ASSERT_TRUE(r.contains("index")) << r.dump();
    EXPECT_EQ(r["index"]["state"], c.State);
    if (std::string(c.State) == "ready") {
      ASSERT_EQ(r["usages"].size(), 1u) << r.dump();
      EXPECT_EQ(r["usages"][0]["file"], "src/runner.p");
    }
  }
}

TEST(NavigationToolsTest, FindDependentsFollowsDepthAndLimit) {
  struct Case {
    Value Args;
    std::vector<std::string> Files;
    bool Truncated;
  } cases[] = {
      {{{"target", "src/calc.p"}}, {"src/runner.p", "src/top.p"}, false},
      {{{"target", "src/calc.p"}, {"maxDepth", 1}}, {"src/runner.p"}, false},
      {{{"target", "src/calc.p"}, {"limit", 1}}, {"src/runner.p"}, true},
  };
  Harness h;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.dump());
    Value r = h.Tool("vexo-find-dependents", c.Args);
    ASSERT_TRUE(r.contains("dependents")) << r.dump();
    std::vector<std::string> files;
    for (const auto& d : r["dependents"]) files.push_back(d["file"]);
    EXPECT_EQ(files, c.Files) << r.dump();
    EXPECT_EQ(r.value("truncated", false), c.Truncated) << r.dump();
  }
}

}  // namespace
}  // namespace vexo::mcpserver
