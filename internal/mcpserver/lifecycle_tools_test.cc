#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/testkit.h"

namespace vexo::mcpserver {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The server started in a folder that is no project, driven in-process; the user's folders
// lie in the scratch folder.
class LifecycleToolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_CACHE_HOME", dir_.At("cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", dir_.At("config").c_str(), 1);
    ::setenv("VEXO_WORK_ROOT", dir_.At("work").c_str(), 1);
    dir_.Write("plain/notes.txt", "");
    dir_.Write("app/src/a.p", "");
    Options opts;
    opts.Root = dir_.At("plain");
    opts.ConfigOptions = {"-"};
    tools_ = std::make_unique<Tools>(opts);
    server_ = New(*tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }
  void TearDown() override { client_.reset(); }

  // Calls a tool and gives its structured result, or {"error": text}.
  base::json::Value Call(const std::string& tool, base::json::Value args) {
    return client_->Tool(tool, args);
  }

  platform::testkit::ScratchDir dir_;
  std::unique_ptr<Tools> tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

TEST_F(LifecycleToolsTest, StatusNamesWhereTheProjectCameFrom) {
  auto fallback = Call("vexo-status", base::json::Value::object());
  ASSERT_TRUE(fallback.contains("projectFrom")) << fallback.dump();
  std::string from = fallback["projectFrom"];
  EXPECT_THAT(
      from, StartsWith("fallback: the folder the VE-XO server was started in " + dir_.At("plain")));
  EXPECT_EQ(fallback["state"], "not configured");
  EXPECT_EQ(fallback["nextSteps"][0],
            "This folder isn't an OpenEdge project, and it is only the " + from + ".");

  auto named = Call("vexo-status", {{"project", dir_.At("app")}});
  EXPECT_EQ(named["projectFrom"], "the call's project argument");
  EXPECT_THAT(named["nextSteps"][0].get<std::string>(), HasSubstr("VE-XO isn't enabled"));
}

TEST_F(LifecycleToolsTest, InitEnablesTheOtherTools) {
  EXPECT_THAT(
      Call("vexo-list-environments", {{"project", dir_.At("app")}})["error"].get<std::string>(),
      StartsWith("not_initialized: "));
  auto init = Call("vexo-init", {{"project", dir_.At("app")}, {"agentRules", true}});
  ASSERT_FALSE(init.contains("error")) << init.dump();
  EXPECT_EQ(init["stateBefore"], "not configured");
  EXPECT_EQ(init["status"]["state"], "enabled");
  EXPECT_EQ(init["agentRules"]["state"], "current");
  EXPECT_FALSE(Call("vexo-list-environments", {{"project", dir_.At("app")}}).contains("error"));

  auto config = Call("vexo-show-config", {{"project", dir_.At("app")}});
  ASSERT_FALSE(config.contains("error")) << config.dump();
  EXPECT_EQ(config["settings"]["sourceRoots"][0]["path"], "src");
  EXPECT_THAT(Call("vexo-show-config", {{"project", dir_.At("app")}, {"env", "nope"}})["error"]
                  .get<std::string>(),
              HasSubstr("nope"));
  EXPECT_THAT(Call("vexo-init", {{"agentRules", "yes"}})["error"].get<std::string>(),
              StartsWith("validating \"arguments\""));
}

// A folder that isn't there is named in every tool's error: the tools that need an enabled
// project don't send the agent to vexo-init, and vexo-init doesn't make the folder.
TEST_F(LifecycleToolsTest, AMissingProjectFolderIsAnErrorNamingIt) {
  const std::string typo = dir_.At("typo");
  const std::string want = "project folder \"" + typo + "\" does not exist";
  const std::pair<const char*, base::json::Value> calls[] = {
      {"vexo-status", base::json::Value::object()},
      {"vexo-init", base::json::Value::object()},
      {"vexo-show-config", base::json::Value::object()},
      {"vexo-list-environments", base::json::Value::object()},
      {"vexo-check-syntax", {{"files", {"src/a.p"}}}},
      {"vexo-find-dependents", {{"target", "src/a.p"}}},
  };
  for (const auto& [tool, args] : calls) {
    base::json::Value with = args;
    with["project"] = typo;
    EXPECT_EQ(Call(tool, with), base::json::Value({{"error", want}})) << tool;
  }
  EXPECT_FALSE(std::filesystem::exists(typo));
}

// A closed input ends every call once its grace is over, those that never wait for OpenEdge too:
// a call whose context has ended stops with the context's error, be it loading the configuration
// or going through the environments.
TEST_F(LifecycleToolsTest, CallsStopWhenTheirContextEnds) {
  dir_.Write("app/.vexo/project.json", testkit::kEnabledMarker);
  dir_.Write("app/.vexo.yaml",
             "defaultEnvironment: dev\nenvironments: {dev: {sourceRoots: [{path: src}]}, test: "
             "{}}\n");
  server_->SetReceiver([this](Request& req) {
    tools_->DefaultProject(req);
    auto ended = base::WithCancel(req.Ctx);
    ended.second();
    req.Ctx = ended.first;
  });
  for (const char* tool :
       {"vexo-status", "vexo-show-config", "vexo-list-environments", "vexo-db-list"}) {
    EXPECT_EQ(Call(tool, {{"project", dir_.At("app")}}),
              base::json::Value({{"error", "context canceled"}}))
        << tool;
  }
}

}  // namespace
}  // namespace vexo::mcpserver
