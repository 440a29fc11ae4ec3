#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "internal/base/format.h"
#include "internal/config/model.h"
#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/testkit.h"
#include "internal/usages/indexes.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

// An enabled project on a stand-in installation, with a usage index set, driven in-process.
// top.p runs runner.p, which runs calc.p; slow.p's compile lasts while builds are held.
// `project_yaml` is the project's .vexo.yaml; `user_yaml`, when given, the user's own
// configuration file ("-": none; empty: one that trusts the project, whose usage index OpenEdge
// builds).
class NavigationHarness {
 public:
  explicit NavigationHarness(
      const std::string& project_yaml =
          "environments:\n  dev:\n    sourceRoots: [{path: src}]\n    propath: [src]\n",
      const std::string& user_yaml = "") {
    ::setenv("VEXO_WORK_ROOT", dir_.At("work").c_str(), 1);
    dir_.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write("proj/.vexo.yaml", project_yaml);
    dir_.Write("proj/src/calc.p", "MESSAGE 1.\n");
    dir_.Write("proj/src/runner.p", "RUN calc.p.\n");
    dir_.Write("proj/src/top.p", "RUN runner.p.\n");
    dir_.Write("proj/src/slow.p", "/* @standin waitfor " + dir_.At("go") + " */\n");
    dir_.Write("go", "");
    Options o;
    o.Root = dir_.At("proj");
    o.ConfigOptions = {user_yaml == "-"    ? "-"
                       : user_yaml.empty() ? testkit::TrustingUserFile(dir_, dir_.At("proj"))
                                           : dir_.Write("user/config.yaml", user_yaml)};
    o.ForcedDLC = install_.dlc();
    o.Workers = worker::NewPool();
    o.Usages = std::make_shared<usages::Indexes>(o.Workers, 1);
    tools_ = std::make_unique<Tools>(o);
    server_ = New(*tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }
  ~NavigationHarness() {
    dir_.Write("go", "");
    client_.reset();
    tools_->options().Usages->Close();
    tools_->options().Workers->Close();
  }

  Value Tool(const std::string& name, const Value& arguments) {
    return client_->Tool(name, arguments);
  }
  void Write(const std::string& rel, const std::string& text) { dir_.Write("proj/" + rel, text); }
  // From here on a build lasts until the harness ends.
  void HoldBuilds() { std::filesystem::remove(dir_.At("go")); }
  platform::testkit::ScratchDir& dir() { return dir_; }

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
    NavigationHarness h;
    if (std::string(c.State) == "building") h.HoldBuilds();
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
  NavigationHarness h;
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

// A source root that a committed link leads out of the project serves the graph, but a caller
// names a file under it only when the user's own configuration file sets the folder it leads
// to (`ext` is the project's, whichever file names it); the refusal names the root and that file.
TEST(NavigationToolsTest, FindDependentsTakesALinkedRootOnlyFromTheUsersFile) {
  const std::string roots = "common:\n  sourceRoots: [{path: src}, {path: ext}]\n";
  const std::string users =
      "common:\n  sourceRoots: [{path: src}, {path: ext}, {path: ../elsewhere}]\n";
  auto refusal = [](const std::string& user_file) {
    return "ext/lib.i is outside the project (ext lies outside the project, which isn't trusted: "
           "a folder outside it counts only when a file that speaks for you sets it; " +
           config::TrustRemedy(user_file) + ")";
  };
  // What the environment lost, said after the refusal.
  const std::string skipped = testkit::SkippedExtRootWarning();
  struct Case {
    const char* What;
    std::string ProjectYAML, UserYAML;
    std::string Error;  // empty: answered
  } cases[] = {
      {"the root set by the project's file", roots, "-",
       refusal(config::UserConfigPath()) + skipped},
      {"the root set by the user's file", "common: {}\n", roots, "REFUSAL"},
      {"the folder it leads to set by the user's file", "common: {}\n", users, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    NavigationHarness h(c.ProjectYAML, c.UserYAML);
    h.dir().Write("elsewhere/lib.i", "/* lib */\n");
    h.Write("src/uses.p", "{lib.i}\n");
    std::filesystem::create_directory_symlink(h.dir().At("elsewhere"), h.dir().At("proj/ext"));
    Value r = h.Tool("vexo-find-dependents", {{"target", "ext/lib.i"}});
    if (!c.Error.empty()) {
      // REFUSAL: the refusal naming the user's file.
      std::string want = c.Error == "REFUSAL" ? refusal(h.dir().At("user/config.yaml")) : c.Error;
      EXPECT_EQ(r, Value({{"error", want}}));
      continue;
    }
    ASSERT_TRUE(r.contains("dependents")) << r.dump();
    EXPECT_EQ(r["target"], "ext/lib.i");
    ASSERT_EQ(r["dependents"].size(), 1u) << r.dump();
    EXPECT_EQ(r["dependents"][0]["file"], "src/uses.p");
  }
}

// A file that a link puts outside the untrusted project is refused with the remedy, which names
// the user's configuration file; once the project is trusted the same file is read.
TEST(NavigationToolsTest, OutsideFilesAreRefusedWithTheRemedyUntilTrusted) {
  NavigationHarness h(
      "common:\n  propath: [src, ext]\n  classDocumentation: [{file: ext/doc.json, path: ext}]\n",
      "{}\n");
  h.dir().Write("elsewhere/acme/Out.cls", "CLASS acme.Out:\nEND CLASS.\n");
  h.dir().Write("elsewhere/doc.json", "[]\n");
  std::filesystem::create_directory_symlink(h.dir().At("elsewhere"), h.dir().At("proj/ext"));
  h.Write("conf/ROOT.handlers", R"({"handlers": [{"uri": "/o", "class": "acme.Out"}]})");
  const std::string user_file = h.dir().At("user/config.yaml");
  struct Case {
    std::string Tool;
    Value Args;
    std::string Refusal;  // where the answer holds the refusal (a JSON pointer)
  } cases[] = {
      {"vexo-web-routes", Value::object(), "/handlers/acme.Out/problem"},
      {"vexo-class-search", {{"query", "Out"}}, "/problems/0"},
  };
  for (bool trusted : {false, true}) {
    h.dir().Write("user/config.yaml",
                  trusted ? "trustedProjects: ['" + h.dir().At("proj") + "']\n" : "{}\n");
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Tool + (trusted ? ", trusted" : ""));
      Value r = h.Tool(c.Tool, c.Args);
      ASSERT_FALSE(r.contains("error")) << r.dump();
      Value::json_pointer at(c.Refusal);
      if (trusted) {
        EXPECT_FALSE(r.contains(at)) << r.dump();
      } else {
        ASSERT_TRUE(r.contains(at)) << r.dump();
        EXPECT_TRUE(r[at].get<std::string>().ends_with(config::TrustRemedy(user_file))) << r[at];
      }
    }
  }
}

// follow reaches the catalog's call follower (a route's dispatch gains the programs its branch
// RUNs), and its note travels after Find's own: 25 routes get the note that 20 were followed.
TEST(NavigationToolsTest, WebRoutesFollowsTheirCodeWhenAsked) {
  NavigationHarness h;
  std::string handlers = R"({"handlers": [)";
  std::string branches;
  for (int i = 0; i < 25; ++i) {
    handlers += base::Format(R"(%s{"uri": "/r%02d", "class": "acme.H"})", i ? ", " : "", i);
    branches += base::Format("    IF x = '/r%02d' THEN RUN calc.p.\n", i);
  }
  h.Write("conf/ROOT.handlers", handlers + "]}");
  h.Write("src/acme/H.cls", "CLASS acme.H:\n  METHOD PUBLIC VOID HandleGet():\n" + branches +
                                "  END METHOD.\nEND CLASS.\n");
  constexpr std::string_view kLeft =
      " only the first 20 routes were followed: narrow them with path or handler";
  struct Case {
    Value Args;
    size_t Followed;  // routes whose dispatch got calls
    bool Left;        // the note says routes were left
  } cases[] = {
      {{{"path", "/r03"}}, 0, false},
      {{{"path", "/r03"}, {"follow", true}}, 1, false},
      {Value::object(), 0, false},
      {{{"follow", true}}, 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Args.dump());
    Value r = h.Tool("vexo-web-routes", c.Args);
    ASSERT_TRUE(r.contains("routes")) << r.dump();
    size_t followed = 0;
    for (const auto& route : r["routes"]) {
      ASSERT_EQ(route["dispatch"].size(), 1u) << route.dump();
      const Value& d = route["dispatch"][0];
      EXPECT_FALSE(d.contains("followError")) << d.dump();
      if (!d.contains("calls")) continue;
      ++followed;
      EXPECT_NE(d["calls"].dump().find("calc.p"), std::string::npos) << d.dump();
    }
    EXPECT_EQ(followed, c.Followed);
    std::string note = r["note"];
    EXPECT_EQ(note.ends_with(kLeft), c.Left) << note;
    if (c.Left) EXPECT_GT(note.size(), kLeft.size()) << "Find's own note is kept";
  }
}

}  // namespace
}  // namespace vexo::mcpserver
