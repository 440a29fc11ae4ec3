#include "internal/mcpserver/tools.h"

#include <gtest/gtest.h>

#include "internal/platform/testkit.h"

namespace vexo::mcpserver {
namespace {

constexpr const char* kMarker =
    R"({"projectId":"p1","initializedAt":"2026-01-01T00:00:00Z","vexoVersion":"1.3.0"})";

TEST(ToolsTest, ModelRefusesProjectsNotEnabledAndConfigurationErrors) {
  platform::testkit::ScratchDir dir;
  dir.Write("plain/x.p", "");
  dir.Write("warned/.vexo/project.json", kMarker);
  dir.Write("warned/.vexo.yaml", "environments:\n  dev:\n    bogusKey: 1\n");
  dir.Write("broken/.vexo/project.json", kMarker);
  dir.Write("broken/.vexo.yaml", "environments: [\n");
  Tools tools(Options{dir.At("plain"), {"-"}, "", nullptr, nullptr});

  auto plain = tools.Model("");  // the server's root
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(plain.error().Is(base::ErrNotInitialized()));
  EXPECT_EQ(plain.error().message().rfind("not_initialized: VE-XO isn't enabled in " +
                                          dir.At("plain") + " (not configured)", 0),
            0u);

  auto warned = tools.Model(dir.At("warned"));
  ASSERT_TRUE(warned.ok()) << warned.error().message();
  ASSERT_FALSE(warned->Problems.empty());
  EXPECT_EQ(warned->Problems[0].rfind("warning: ", 0), 0u);

  auto broken = tools.Model(dir.At("broken") + "/sub/folder");  // found walking up
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("configuration problems:\nerror: .vexo.yaml", 0), 0u)
      << broken.error().message();
}

TEST(ToolsTest, DefaultProjectFillsInTheServersRootAsFallback) {
  platform::testkit::ScratchDir dir;
  Tools tools(Options{dir.At("root"), {"-"}, "", nullptr, nullptr});
  struct Case {
    Value arguments;
    bool changed;       // project filled in from roots (never here: no roots)
    std::string from;  // the recorded source, or "" for none
  } cases[] = {
      {{{"project", "/p"}}, false, "the call's project argument"},
      {{{"project", " "}}, false, "the call's project argument"},
      {{{"project", ""}}, false, FallbackSource(dir.At("root"))},
      {{{"project", nullptr}}, false, FallbackSource(dir.At("root"))},
      {Value(), false, FallbackSource(dir.At("root"))},
      {Value::array(), false, ""},
  };
  for (const auto& c : cases) {
    Request req{base::Context::Background(), "tools/call",
                Value{{"name", "x"}, {"arguments", c.arguments}}, nullptr};
    Value before = req.params;
    tools.DefaultProject(req);
    EXPECT_EQ(req.params, before);
    auto source = req.ctx.Value<ProjectSource>();
    EXPECT_EQ(source ? source->text : "", c.from) << base::json::Dump(c.arguments);
  }
  Request other{base::Context::Background(), "tools/list", Value::object(), nullptr};
  tools.DefaultProject(other);
  EXPECT_EQ(other.ctx.Value<ProjectSource>(), nullptr);
}

}  // namespace
}  // namespace vexo::mcpserver
