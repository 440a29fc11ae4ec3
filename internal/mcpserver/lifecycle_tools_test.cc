#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <future>

#include "internal/mcpserver/tools.h"
#include "internal/platform/testkit.h"

namespace vexo::mcpserver {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// The server started in a folder that is no project, served on two pipes; the user's folders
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
    int in[2], out[2];
    ASSERT_EQ(::pipe2(in, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
    to_server_ = in[1];
    server_in_ = in[0];
    from_server_ = out[0];
    server_out_ = out[1];
    serving_ = std::async(std::launch::async, [this] {
      return server_->Serve(base::Context::Background(), server_in_, server_out_);
    });
  }
  void TearDown() override {
    ::close(to_server_);
    serving_.wait();
    for (int fd : {from_server_, server_in_, server_out_}) ::close(fd);
  }

  // Calls a tool and gives its structured result, or {"error": text}.
  base::json::Value Call(const std::string& tool, base::json::Value args) {
    const std::string line = base::json::Dump({{"jsonrpc", "2.0"},
                                               {"id", ++id_},
                                               {"method", "tools/call"},
                                               {"params", {{"name", tool}, {"arguments", args}}}}) +
                             "\n";
    EXPECT_EQ(::write(to_server_, line.data(), line.size()), static_cast<ssize_t>(line.size()));
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        auto answer = *base::json::Parse(pending_.substr(0, nl));
        pending_.erase(0, nl + 1);
        const auto& result = answer["result"];
        if (result.value("isError", false)) return {{"error", result["content"][0]["text"]}};
        return result["structuredContent"];
      }
      pollfd fd = {from_server_, POLLIN, 0};
      if (::poll(&fd, 1, 30000) <= 0) return "timeout";
      char buf[1 << 16];
      const ssize_t n = ::read(from_server_, buf, sizeof buf);
      if (n <= 0) return "closed";
      pending_.append(buf, static_cast<size_t>(n));
    }
  }

  platform::testkit::ScratchDir dir_;
  std::unique_ptr<Tools> tools_;
  std::unique_ptr<Server> server_;
  std::future<base::Error> serving_;
  int to_server_ = -1, from_server_ = -1, server_in_ = -1, server_out_ = -1;
  int id_ = 0;
  std::string pending_;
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

}  // namespace
}  // namespace vexo::mcpserver
