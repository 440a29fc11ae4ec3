/*
 * Tests the tool registry and the steps that resolve a call's project: the README's tool count
 * against ListTools, each tool's exact annotations, Model's refusals, DefaultProject's handling of
 * absent, null and given project arguments, and that an answer carries only the restrictions of
 * the settings its tool reads. Each test builds Tools over a scratch folder with config options
 * {"-"} and no worker pools. Most then make a server with New from it. The last test drives that
 * server through a testkit client after Initialize.
 */
#include "internal/mcpserver/tools.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <cstdlib>
#include <map>

#include "internal/mcpserver/testkit.h"
#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"

namespace vexo::mcpserver {
namespace {

// The registry is the one list of the tools: the README's count of them must be its size.
TEST(ToolsTest, ReadmeCountsTheRegisteredTools) {
  // When the source directory isn't set in the environment, the test is skipped, not failed.
  const char* dir = std::getenv("VEXO_SOURCE_DIR");
  if (dir == nullptr) GTEST_SKIP() << "VEXO_SOURCE_DIR is not set";
  auto readme = platform::ReadFile(std::string(dir) + "/README.md");
  ASSERT_TRUE(readme.ok()) << readme.error().message();
  size_t said = 0;
  // PartialMatch puts the number from the first "all N tools" in the README into said, so the
  // README must keep that phrase.
  ASSERT_TRUE(re2::RE2::PartialMatch(*readme, R"(all (\d+) tools)", &said))
      << "the README no longer says \"all N tools\"";
  platform::testkit::ScratchDir root;
  // The options left out take their defaults: no usage index and RootGiven false.
  Tools tools(Options{root.path(), {"-"}, "", nullptr, nullptr});
  auto server = New(tools);
  // Adding or removing a tool without changing the README's count fails here.
  EXPECT_EQ(said, server->ListTools()["tools"].size());
}

// Each tool sends the hints it is known by and no other member: its title stands beside its
// name, not among them.
TEST(ToolsTest, EachToolSendsItsAnnotationsAndNoOthers) {
  // These are shared annotation sets. A tool with another mix of hints gives its own object
  // inline.
  const Value read_only = {
      {"readOnlyHint", true}, {"idempotentHint", true}, {"openWorldHint", false}};
  const Value read_only_open = {
      {"readOnlyHint", true}, {"idempotentHint", true}, {"openWorldHint", true}};
  const Value runs = {{"destructiveHint", true}, {"openWorldHint", false}};
  // The comparison is of whole maps. A registered tool missing here, a tool here that isn't
  // registered, or any extra or missing hint in an object fails the test.
  const std::map<std::string, Value> want = {
      {"vexo-status", {{"readOnlyHint", true}, {"openWorldHint", false}}},
      {"vexo-init", {{"idempotentHint", true}, {"openWorldHint", false}}},
      {"vexo-show-config", read_only},
      {"vexo-check-syntax", read_only},
      {"vexo-preprocess", read_only},
      {"vexo-xref", read_only},
      {"vexo-listing", read_only},
      {"vexo-db-query", read_only},
      {"vexo-list-environments", read_only},
      {"vexo-db-list", read_only},
      {"vexo-db-list-tables", read_only},
      {"vexo-db-get-table", read_only},
      {"vexo-db-search", read_only},
      {"vexo-db-find-relations", read_only},
      {"vexo-db-compare", read_only},
      {"vexo-db-delta-df",
       {{"destructiveHint", false}, {"idempotentHint", true}, {"openWorldHint", false}}},
      {"vexo-db-refresh-schema", {{"idempotentHint", true}, {"openWorldHint", false}}},
      {"vexo-list-tests", read_only},
      {"vexo-run-tests", runs},
      {"vexo-find-dependents", read_only},
      {"vexo-check-impact", read_only},
      {"vexo-web-routes", read_only},
      {"vexo-find-usages", read_only},
      {"vexo-lint", read_only},
      {"vexo-ref-search", read_only},
      {"vexo-ref-show", read_only},
      {"vexo-ref-message", read_only},
      {"vexo-class-describe", read_only_open},
      {"vexo-class-search", read_only_open},
      {"vexo-procedure-describe", read_only},
      {"vexo-refresh-class-docs", {{"idempotentHint", true}, {"openWorldHint", true}}},
      {"vexo-generate", {{"readOnlyHint", true}, {"openWorldHint", false}}},
      {"vexo-run", runs},
  };
  platform::testkit::ScratchDir root;
  Tools tools(Options{root.path(), {"-"}, "", nullptr, nullptr});
  auto server = New(tools);
  std::map<std::string, Value> got;
  const Value list = server->ListTools();
  // Only each tool's name and annotations are kept, so other members of a tool's entry, such as
  // its title, don't take part in the comparison.
  for (const auto& t : list["tools"]) got[t["name"]] = t["annotations"];
  EXPECT_EQ(got, want);
}

TEST(ToolsTest, ModelRefusesProjectsNotEnabledAndConfigurationErrors) {
  platform::testkit::ScratchDir dir;
  // This folder has a source file but no enabled marker, so Model must refuse it as not
  // initialized.
  dir.Write("plain/x.p", "");
  dir.Write("warned/.vexo/project.json", testkit::kEnabledMarker);
  // An unknown key in an environment is only a warning line, so the model loads and carries the
  // warning in Problems.
  dir.Write("warned/.vexo.yaml", "environments:\n  dev:\n    bogusKey: 1\n");
  dir.Write("broken/.vexo/project.json", testkit::kEnabledMarker);
  // The unclosed flow sequence makes the YAML unparseable, which gives an error line that Model
  // refuses.
  dir.Write("broken/.vexo.yaml", "environments: [\n");
  dir.Write("broken/sub/folder/x.p", "");
  Tools tools(Options{dir.At("plain"), {"-"}, "", nullptr, nullptr});

  // An empty project falls back to the server's root, which is the plain folder.
  auto plain = tools.Model(base::Context::Background(), "");  // the server's root
  ASSERT_FALSE(plain.ok());
  EXPECT_TRUE(plain.error().Is(base::ErrNotInitialized()));
  // rfind(prefix, 0) == 0 checks that the message begins with the prefix. More text may follow it.
  EXPECT_EQ(
      plain.error().message().rfind(
          "not_initialized: VE-XO isn't enabled in " + dir.At("plain") + " (not configured)", 0),
      0u);

  auto warned = tools.Model(base::Context::Background(), dir.At("warned"));
  ASSERT_TRUE(warned.ok()) << warned.error().message();
  ASSERT_FALSE(warned->Problems.empty());
  EXPECT_EQ(warned->Problems[0].rfind("warning: ", 0), 0u);

  // The configuration is two folders above the given path, so Model must walk up to find it.
  auto broken = tools.Model(base::Context::Background(),
                            dir.At("broken") + "/sub/folder");  // found walking up
  ASSERT_FALSE(broken.ok());
  EXPECT_EQ(broken.error().message().rfind("configuration problems:\nerror: .vexo.yaml", 0), 0u)
      << broken.error().message();
}

TEST(ToolsTest, DefaultProjectFillsInTheServersRootAsFallback) {
  platform::testkit::ScratchDir dir;
  Tools tools(Options{dir.At("root"), {"-"}, "", nullptr, nullptr});
  struct Case {
    Value Arguments;
    Value After;       // the arguments passed on (no roots here: never filled in)
    std::string From;  // the recorded source, or "" for none
  } cases[] = {
      {{{"project", "/p"}}, {{"project", "/p"}}, "the call's project argument"},
      {{{"project", " "}}, {{"project", " "}}, "the call's project argument"},
      {{{"project", ""}}, {{"project", ""}}, FallbackSource(dir.At("root"))},
      // Null counts as absent: left out, so that validation doesn't refuse it.
      {{{"project", nullptr}, {"env", "e"}}, {{"env", "e"}}, FallbackSource(dir.At("root"))},
      {Value(), Value(), FallbackSource(dir.At("root"))},
      {Value::array(), Value::array(), ""},
  };
  // No client roots are known here, so the arguments are never filled in. Only the removal of a
  // null project and the recorded source change. A blank " " counts as a given project, but ""
  // keeps its key and still records the fallback. Arguments that are an array record no source at
  // all.
  for (const auto& c : cases) {
    Request req{base::Context::Background(), "tools/call",
                Value{{"name", "x"}, {"arguments", c.Arguments}}, nullptr};
    tools.DefaultProject(req);
    EXPECT_EQ(req.Params["arguments"], c.After) << base::json::Dump(c.Arguments);
    auto source = req.Ctx.Value<ProjectSource>();
    EXPECT_EQ(source ? source->Text : "", c.From) << base::json::Dump(c.Arguments);
  }
  // A request that isn't tools/call gets no ProjectSource.
  Request other{base::Context::Background(), "tools/list", Value::object(), nullptr};
  tools.DefaultProject(other);
  EXPECT_EQ(other.Ctx.Value<ProjectSource>(), nullptr);

  // A root that --project named is said to be that, not the folder the server started in.
  Options given{dir.At("root"), {"-"}, "", nullptr, nullptr};
  // With RootGiven set, the fallback text names --project instead of the folder the server started
  // in.
  given.RootGiven = true;
  Tools named(given);
  Request req{base::Context::Background(), "tools/call", Value{{"name", "x"}}, nullptr};
  named.DefaultProject(req);
  auto source = req.Ctx.Value<ProjectSource>();
  ASSERT_NE(source, nullptr);
  // The whole fallback text is pinned here, so any change to FallbackSource's wording must be
  // matched in this test.
  EXPECT_EQ(source->Text, "fallback: the folder the VE-XO server was given with --project " +
                              dir.At("root") +
                              ", as the call has no project argument and the client gave no "
                              "workspace roots. If it isn't the project you work on, pass "
                              "'project' with its root folder (C:/path/to/project or "
                              "/mnt/c/path/to/project)");
}

// An untrusted project's answer carries the lines of what trust took from the settings that
// tool reads, each once, and nothing of the others.
TEST(ToolsTest, AnAnswerCarriesOnlyTheRestrictionsOfWhatTheToolReads) {
  platform::testkit::ScratchDir dir;
  dir.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
  // Here dlc is set in common, and the PROPATH and a source root point outside the project to
  // ../out. These are the settings whose restriction lines the cases below count.
  dir.Write("proj/.vexo.yaml",
            "common:\n  dlc: /opt/project-dlc\n  propath: [src, ../out, ../out/lib]\n"
            "  sourceRoots: [{path: src}, {path: ../out}]\n");
  dir.Write("proj/src/a/C.cls", "CLASS a.C:\nEND CLASS.\n");
  dir.Write("out/lib/.keep", "");
  Tools tools(Options{dir.At("proj"), {"-"}, "", nullptr, nullptr});
  auto server = New(tools);
  testkit::Client client(*server);
  client.Initialize();
  // Each expected restriction line is matched as a substring of the dumped JSON answer.
  const std::string dlc = "common.dlc /opt/project-dlc,";
  const std::vector<std::string> propath = {"propath ../out,", "propath ../out/lib,",
                                            "sourceRoots[../out].path ../out,"};
  struct Case {
    std::string Tool;
    Value Args;
    bool Dlc, Propath;  // whether the tool reads the installation, the PROPATH
  } cases[] = {
      {"vexo-class-search", {{"query", "C"}}, true, true},
      {"vexo-find-dependents", {{"target", "a.C"}}, false, true},
      {"vexo-ref-search", {{"query", "DISPLAY"}}, true, false},
      {"vexo-db-list", Value::object(), false, false},
  };
  // The cases follow the Reads lists. Class search reads both the installation and the PROPATH
  // (kClassReads), find-dependents reads the PROPATH only, reference search reads the installation
  // only (kReferenceReads), and db-list reads neither.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tool);
    Value args = c.Args;
    args["project"] = dir.At("proj");
    std::string text = base::json::Dump(client.Tool(c.Tool, args));
    // Counts every occurrence of a line, resuming one character past each match.
    auto count = [&](const std::string& line) {
      size_t n = 0;
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
      return n;
    };
    // Exactly one is expected, not merely some: each restriction line appears once even when the
    // call resolves the environment more than once.
    EXPECT_EQ(count(dlc), c.Dlc ? 1u : 0u) << text;
    for (const std::string& line : propath) EXPECT_EQ(count(line), c.Propath ? 1u : 0u) << text;
  }
}

}  // namespace
}  // namespace vexo::mcpserver
