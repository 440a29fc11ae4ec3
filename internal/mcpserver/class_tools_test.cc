#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "internal/config/model.h"
#include "internal/config/testkit.h"
#include "internal/mcpserver/class_catalog.h"
#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/oe/testkit.h"
#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"

namespace vexo::mcpserver {
namespace {

// The server with every tool, driven in-process, over an enabled project with two classes and a
// procedure.
class ClassToolsTest : public ::testing::Test {
 protected:
  static Options ServerOptions(const std::string& root, const std::string& dlc) {
    Options o;
    o.Root = root;
    o.ConfigOptions.UserConfigPath = "-";
    o.ForcedDLC = dlc;
    return o;
  }

  // `dlc`: the --dlc folder, relative to the scratch folder (none when empty).
  explicit ClassToolsTest(const std::string& dlc = "")
      : tools_(ServerOptions(dir_.At("proj"), dlc.empty() ? "" : dir_.At(dlc))) {
    dir_.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write("proj/.vexo.yaml", "common: {propath: [src]}\n");
    dir_.Write("proj/src/acme/Base.cls",
               "CLASS acme.Base:\n  METHOD PUBLIC VOID Shared():\n  END METHOD.\nEND CLASS.\n");
    dir_.Write("proj/src/acme/Customer.cls",
               "CLASS acme.Customer INHERITS acme.Base:\n"
               "  /* Loads it. */\n  METHOD PUBLIC VOID Load():\n    RUN x.p.\n  END METHOD.\n"
               "END CLASS.\n");
    dir_.Write("proj/src/app/run.p",
               "DEFINE INPUT PARAMETER n AS INTEGER.\nPROCEDURE calc:\n  x = 1.\nEND PROCEDURE.\n");
    server_ = New(tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
    client_->Initialize();
  }
  ~ClassToolsTest() override { client_.reset(); }

  base::json::Value Call(const std::string& method, base::json::Value params) {
    return client_->Call(method, params);
  }
  // A tool's structured result, or its error text prefixed with "error: ".
  base::json::Value Tool(const std::string& name, base::json::Value args) {
    args["project"] = dir_.At("proj");
    auto r = Call("tools/call", {{"name", name}, {"arguments", args}})["result"];
    if (r.value("isError", false)) return "error: " + r["content"][0]["text"].get<std::string>();
    return r["structuredContent"];
  }

  platform::testkit::ScratchDir dir_;
  Tools tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

TEST_F(ClassToolsTest, ListedWithTheirHints) {
  auto list = Call("tools/list", base::json::Value::object())["result"]["tools"];
  std::map<std::string, base::json::Value> by_name;
  for (const auto& t : list) by_name[t["name"]] = t;
  for (const char* name : {"vexo-class-describe", "vexo-class-search", "vexo-refresh-class-docs"}) {
    ASSERT_TRUE(by_name.count(name)) << name;
    EXPECT_EQ(by_name[name]["annotations"]["openWorldHint"], true) << name;
  }
  EXPECT_EQ(by_name["vexo-procedure-describe"]["annotations"]["openWorldHint"], false);
  EXPECT_EQ(by_name["vexo-class-describe"]["inputSchema"]["required"],
            base::json::Value::parse(R"(["class"])"));
}

TEST_F(ClassToolsTest, ChecksBeforeWork) {
  struct Case {
    std::string Tool;
    base::json::Value Args;
    std::string Want;
  } cases[] = {
      {"vexo-class-describe",
       {{"class", "X"}, {"kinds", {"methods"}}},
       "error: unknown member kind \"methods\": expected one of constructor, destructor, method, "
       "property, variable, event, temp-table, dataset, buffer, enum-member"},
      {"vexo-class-describe",
       {{"class", "X"}, {"source", true}},
       "error: source needs a member: the method whose code to return"},
      {"vexo-class-describe",
       {{"class", "X"}, {"source", true}, {"member", "m"}, {"outline", true}},
       "error: outline and source don't go together: outline is the short form, source the code "
       "of a member"},
      {"vexo-class-search", {{"query", "  "}}, "error: give a query (class name) or a member name"},
      {"vexo-procedure-describe",
       {{"file", "x.p"}, {"kinds", {"method"}}},
       "error: unknown kind \"method\": expected one of procedure, function, variable, "
       "temp-table, dataset"},
      {"vexo-class-describe",
       {{"class", "Custmer"}},
       "error: Custmer: class not found: not in the project's source, the PROPATH folders VE-XO "
       "reads or its class documentation, and not described by OpenEdge, which describes "
       "built-in classes: the project isn't trusted, so VE-XO starts no OpenEdge session for it: "
       "" + config::TrustRemedy(config::UserConfigPath()) +
           "; did you mean acme.Customer?\n"
           "OpenEdge's library classes aren't available: no OpenEdge version to choose the ADE "
           "source by (got \"\")"},
  };
  for (const auto& c : cases) EXPECT_EQ(Tool(c.Tool, c.Args), c.Want) << c.Tool;
}

TEST_F(ClassToolsTest, DescribeOutlineSourceAndSearch) {
  auto full = Tool("vexo-class-describe", {{"class", "Customer"}, {"inherited", true}});
  ASSERT_TRUE(full.is_object()) << full;
  EXPECT_EQ(full["class"]["name"], "acme.Customer");
  EXPECT_EQ(full["class"]["inheritance"], base::json::Value::parse(R"(["acme.Base"])"));
  EXPECT_EQ(full["class"]["members"][0]["doc"], "Loads it.");

  auto outline = Tool("vexo-class-describe",
                      {{"class", "acme.Customer"}, {"outline", true}, {"inherited", true}});
  base::json::Value lines = {"3: METHOD PUBLIC VOID Load()",
                             "2: METHOD PUBLIC VOID Shared() (from acme.Base)"};
  EXPECT_EQ(outline["outline"]["members"], lines);
  EXPECT_FALSE(outline.contains("class"));

  auto code = Tool("vexo-class-describe",
                   {{"class", "acme.Customer"}, {"member", "load"}, {"source", true}});
  EXPECT_EQ(code["class"]["members"][0]["code"]["text"],
            "  METHOD PUBLIC VOID Load():\n    RUN x.p.\n  END METHOD.");

  auto search = Tool("vexo-class-search", {{"query", "cust"}, {"limit", 1000}});
  EXPECT_EQ(search["total"], 1);
  EXPECT_EQ(search["scannedClasses"], 2);
  auto none = Tool("vexo-class-search", {{"query", "Custmer"}});
  EXPECT_EQ(none["didYouMean"], base::json::Value::parse(R"(["acme.Customer"])"));
  EXPECT_TRUE(none["note"].get<std::string>().starts_with("No class of the 2 scanned"));
}

// A class's members come a page at a time, in the class form and the outline alike, inherited
// members with the class that declares them.
TEST_F(ClassToolsTest, DescribePagesTheMembers) {
  std::string text = "CLASS acme.Big INHERITS acme.Base:\n";
  for (int i = 0; i < 6; ++i) text += base::Format("  METHOD PUBLIC VOID M%d(): END.\n", i);
  dir_.Write("proj/src/acme/Big.cls", text + "END CLASS.\n");
  struct Case {
    base::json::Value Args;
    std::vector<std::string> Want;  // the members' names, or the outline's lines
    int64_t WantTotal, WantOffset, WantNext;
  } cases[] = {
      {{{"inherited", true}}, {"M0", "M1", "M2", "M3", "M4", "M5", "Shared"}, 7, 0, 0},
      {{{"inherited", true}, {"limit", 3}}, {"M0", "M1", "M2"}, 7, 0, 3},
      {{{"inherited", true}, {"offset", 5}, {"limit", 3}}, {"M5", "Shared"}, 7, 5, 0},
      {{{"offset", 9}}, {}, 6, 9, 0},
      {{{"member", "m"}, {"offset", -4}, {"limit", 2}}, {"M0", "M1"}, 6, 0, 2},
      {{{"outline", true}, {"inherited", true}, {"offset", 5}},
       {"7: METHOD PUBLIC VOID M5()", "2: METHOD PUBLIC VOID Shared() (from acme.Base)"},
       7,
       5,
       0},
  };
  for (const Case& c : cases) {
    base::json::Value args = c.Args;
    args["class"] = "acme.Big";
    auto got = Tool("vexo-class-describe", args);
    ASSERT_TRUE(got.is_object()) << args << ": " << got;
    std::vector<std::string> names;
    if (got.contains("outline")) {
      names = got["outline"]["members"].get<std::vector<std::string>>();
    } else {
      for (const auto& m : got["class"]["members"]) names.push_back(m["name"]);
    }
    EXPECT_EQ(names, c.Want) << args;
    EXPECT_EQ(got.value("total", int64_t{0}), c.WantTotal) << args;
    EXPECT_EQ(got.value("offset", int64_t{0}), c.WantOffset) << args;
    EXPECT_EQ(got.value("nextOffset", int64_t{0}), c.WantNext) << args;
  }
  auto inherited =
      Tool("vexo-class-describe", {{"class", "acme.Big"}, {"inherited", true}, {"offset", 6}});
  EXPECT_EQ(inherited["class"]["members"][0]["declaredIn"], "acme.Base");
}

TEST(MembersPageTest, DefaultsAndBounds) {
  struct Case {
    int64_t Offset, Limit;
    size_t WantOffset, WantLimit;
  } cases[] = {
      {0, 0, 0, kMembersPage},
      {-3, -1, 0, kMembersPage},
      {7, 20, 7, 20},
      {0, kMaxMembersPage + 1, 0, kMaxMembersPage},
  };
  for (const Case& c : cases) {
    classes::MemberPage page = MembersPage(c.Offset, c.Limit);
    EXPECT_EQ(page.Offset, c.WantOffset) << c.Offset << " " << c.Limit;
    EXPECT_EQ(page.Limit, c.WantLimit) << c.Offset << " " << c.Limit;
  }
}

// When OpenEdge's library classes can't be had (their download failed, or here their folder is
// missing), describing a class says why they weren't looked in, as the search's problems do.
// The release whose library source is downloaded: an untrusted project's oeVersion doesn't choose
// it, the user's installation does; the user's own oeVersion, or a trusted project's, does.
TEST(LibraryVersionTest, AnUntrustedProjectsOEVersionChoosesNoRelease) {
  struct Case {
    const char* Name;
    std::string User, Shared;
    bool Trusted;
    const char* Want;
  } cases[] = {
      {"the project's", "", "common: {oeVersion: '11.7'}\n", false, "12.8"},
      {"the project's, without a dot", "", "common: {oeVersion: '11'}\n", false, "12.8"},
      {"the project's, trusted", "", "common: {oeVersion: '11.7'}\n", true, "11.7"},
      {"the user's own", "common: {oeVersion: '11.7'}\n", "common: {}\n", false, "11.7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    config::testkit::Project p;
    const std::string dlc = oe::testkit::MakeInstallation(p.Dir, "dlc", "12.8");
    p.User(c.User + "# the user's own\n");
    if (c.Trusted) p.Trust();
    p.Shared(c.Shared);
    auto env = p.Load().Resolve("");
    ASSERT_TRUE(env.ok()) << env.error().message();
    EXPECT_EQ(OpenEdgeVersion(p.Root, dlc, env->Settings), c.Want);
  }
}

TEST_F(ClassToolsTest, DescribeSaysWhyLibraryClassesAreMissing) {
  dir_.Write("proj/.vexo.yaml", "common: {propath: [src], oeVersion: '12.8', adeSource: gone}\n");
  dir_.Write("proj/src/acme/Client.cls",
             "CLASS acme.Client INHERITS OpenEdge.Net.HTTP.ClientBuilder:\nEND CLASS.\n");
  const std::string why = "OpenEdge's library classes aren't available: adeSource " +
                          dir_.At("proj/gone") + ": not a folder";
  auto missing = Tool("vexo-class-describe", {{"class", "OpenEdge.Net.HTTP.ClientBuilder"}});
  ASSERT_TRUE(missing.is_string()) << missing;
  EXPECT_TRUE(missing.get<std::string>().ends_with("\n" + why)) << missing;
  auto child = Tool("vexo-class-describe", {{"class", "acme.Client"}, {"inherited", true}});
  ASSERT_TRUE(child.is_object()) << child;
  EXPECT_EQ(child["notes"].back(), why) << child;
  auto search = Tool("vexo-class-search", {{"query", "ClientBuilder"}, {"openedge", true}});
  EXPECT_EQ(search["problems"], base::json::Value({why.substr(why.find("adeSource"))}));
  // A class the project holds needs no library: nothing to say.
  auto own = Tool("vexo-class-describe", {{"class", "acme.Customer"}});
  EXPECT_FALSE(own.contains("notes")) << own;
}

TEST_F(ClassToolsTest, ProceduresAndDocumentationFiles) {
  auto p = Tool("vexo-procedure-describe",
                {{"file", "app/run.p"}, {"member", "calc"}, {"source", true}});
  ASSERT_TRUE(p.is_object()) << p;
  EXPECT_EQ(p["signature"], "RUN app/run.p (INPUT n AS INTEGER).");
  EXPECT_EQ(p["members"][0]["code"]["startLine"], 2);
  auto docs = Tool("vexo-refresh-class-docs", {{"dryRun", true}});
  ASSERT_TRUE(docs.is_object()) << docs;
  EXPECT_EQ(docs["files"][0]["file"], "doc/src.json");
  EXPECT_EQ(docs["files"][0]["status"], "would write");
  EXPECT_EQ(docs["classes"], 2);
}

TEST_F(ClassToolsTest, NothingOutsideTheProjectIsReadOrWritten) {
  // Beside the project: a procedure, a class and a folder, reached by paths that climb out, by
  // absolute paths, and by links inside the PROPATH folder.
  std::string secret = dir_.Write("outside/secret.p",
                                  "/* The secret. */\nPROCEDURE leak:\n  x = 1.\nEND PROCEDURE.\n");
  dir_.Write(
      "outside/acme/Evil.cls",
      "CLASS acme.Evil:\n  METHOD PUBLIC VOID Leak():\n    x = 1.\n  END METHOD.\nEND CLASS.\n");
  auto link = [this](const std::string& target, const std::string& at) {
    ASSERT_EQ(::symlink(target.c_str(), dir_.At("proj/" + at).c_str()), 0) << at;
  };
  link(secret, "src/app/passwd.p");
  link(dir_.At("outside/acme/Evil.cls"), "src/acme/Evil.cls");
  link(dir_.At("outside"), "src/ext");
  link(dir_.At("outside"), "docs-link");
  link("run.p", "src/app/same.p");
  std::string root = dir_.At("proj");
  struct Case {
    std::string Tool;
    base::json::Value Args;
    std::string Want;     // the error, or "" when the call is answered
    bool Prefix = false;  // `want` begins the error
  } cases[] = {
      {"vexo-procedure-describe",
       {{"file", secret}},
       "error: " + secret + " is outside the project"},
      {"vexo-procedure-describe",
       {{"file", "../outside/secret.p"}},
       "error: ../outside/secret.p is outside the project"},
      {"vexo-procedure-describe",
       {{"file", "src/app/passwd.p"}, {"member", "leak"}, {"source", true}},
       "error: src/app/passwd.p is outside the project"},
      {"vexo-procedure-describe",
       {{"file", "app/passwd.p"}},
       "error: app/passwd.p is outside the project"},
      {"vexo-procedure-describe",
       {{"file", "ext/secret.p"}},
       "error: ext/secret.p is outside the project"},
      {"vexo-procedure-describe", {{"file", "app/same.p"}}, ""},
      // Led out of the project by a link on PROPATH: neither read nor described, and not looked
      // at either.
      {"vexo-class-describe",
       {{"class", "acme.Evil"}, {"member", "Leak"}, {"source", true}},
       "error: acme.Evil: PROPATH gives src/acme/Evil.cls, which leads out of the project: not "
       "described: text of src/acme/Evil.cls withheld",
       true},
      {"vexo-class-describe",
       {{"class", "ext.acme.Evil"}},
       "error: ext.acme.Evil: PROPATH gives src/ext/acme/Evil.cls, which leads out of the "
       "project: not described: text of src/ext/acme/Evil.cls withheld",
       true},
      {"vexo-class-describe",
       {{"class", "ext.acme.Gone"}},
       "error: ext.acme.Gone: PROPATH gives src/ext/acme/Gone.cls, which leads out of the "
       "project: not described: text of src/ext/acme/Gone.cls withheld",
       true},
      {"vexo-refresh-class-docs",
       {{"dir", dir_.At("elsewhere")}},
       "error: " + dir_.At("elsewhere") + " is outside the project"},
      {"vexo-refresh-class-docs", {{"dir", "../../x"}}, "error: ../../x is outside the project"},
      {"vexo-refresh-class-docs",
       {{"dir", "docs-link/doc"}},
       "error: docs-link/doc is outside the project"},
  };
  for (const auto& c : cases) {
    auto got = Tool(c.Tool, c.Args);
    if (c.Want.empty()) {
      EXPECT_TRUE(got.is_object()) << c.Tool << " " << c.Args << ": " << got;
    } else if (c.Prefix) {
      EXPECT_TRUE(got.is_string() && got.get<std::string>().starts_with(c.Want))
          << c.Tool << " " << c.Args << ": " << got;
    } else {
      EXPECT_EQ(got, c.Want) << c.Tool << " " << c.Args;
    }
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.At("elsewhere")));
  EXPECT_FALSE(std::filesystem::exists(dir_.At("outside/doc")));
  EXPECT_FALSE(std::filesystem::exists(dir_.At("x")));

  // The catalog lists no class that a link brings in from outside, nor names the files of an
  // outside folder that a link puts on PROPATH.
  link(dir_.At("outside"), "lib");
  for (const char* propath : {"[src]", "[src, lib]"}) {
    dir_.Write("proj/.vexo.yaml", std::string("common: {propath: ") + propath + "}\n");
    auto search = Tool("vexo-class-search", {{"query", "Evil"}});
    EXPECT_EQ(search["total"], 0) << search;
    EXPECT_EQ(search.dump().find("Evil.cls"), std::string::npos) << search;
  }
}

// A source root that a committed link leads out of the project: a caller names a procedure
// under it, by path or by RUN name, only when the user's own configuration file sets the folder
// it leads to; `ext` is the project's whichever file names it. The refusal names the root and
// that file.
TEST(ProcedureToolsTest, ALinkedRootCountsOnlyFromTheUsersFile) {
  const std::string roots = "common:\n  sourceRoots: [{path: src}, {path: ext}]\n";
  const std::string users =
      "common:\n  sourceRoots: [{path: src}, {path: ext}, {path: ../elsewhere}]\n";
  // REMEDY: the remedy, which names the user's file.
  const std::string note =
      " is outside the project (ext lies outside the project, which isn't trusted: a folder "
      "outside it counts only when a file that speaks for you sets it; REMEDY)";
  // What the environment lost, said after the refusal when a project's file set the root.
  const std::string skipped = testkit::SkippedExtRootWarning();
  struct Case {
    std::string Tool;
    base::json::Value Args;
    std::string UsersFile;  // empty: none, the project's file sets the roots
    std::string Want;       // the error, or "" when the call is answered
  } cases[] = {
      {"vexo-procedure-describe", {{"file", "ext/lib.p"}}, "", "ext/lib.p" + note + skipped},
      {"vexo-procedure-describe", {{"file", "lib.p"}}, "", "lib.p" + note + skipped},
      {"vexo-procedure-describe", {{"file", "ext/lib.p"}}, roots, "ext/lib.p" + note},
      {"vexo-procedure-describe", {{"file", "ext/lib.p"}}, users, ""},
      {"vexo-procedure-describe", {{"file", "lib.p"}}, users, ""},
      {"vexo-generate",
       {{"kind", "test"}, {"file", "tests/LibTest.cls"}, {"target", "ext/lib.p"}},
       "",
       "ext/lib.p" + note + skipped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Tool + " " + c.Args.dump() + (c.UsersFile.empty() ? "" : " (user's file)"));
    platform::testkit::ScratchDir dir;
    dir.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    dir.Write("proj/.vexo.yaml", c.UsersFile.empty() ? roots : "common: {}\n");
    dir.Write("proj/src/main.p", "RUN lib.p.\n");
    dir.Write("elsewhere/lib.p", "DEFINE INPUT PARAMETER n AS INTEGER.\n");
    std::filesystem::create_directory_symlink(dir.At("elsewhere"), dir.At("proj/ext"));
    Options o;
    o.Root = dir.At("proj");
    o.ConfigOptions.UserConfigPath =
        c.UsersFile.empty() ? "-" : dir.Write("user/config.yaml", c.UsersFile);
    std::string want = c.Want;
    if (size_t at = want.find("REMEDY"); at != std::string::npos) {
      want.replace(at, 6,
                   config::TrustRemedy(c.UsersFile.empty() ? config::UserConfigPath()
                                                           : o.ConfigOptions.UserConfigPath));
    }
    Tools tools(o);
    auto server = New(tools);
    testkit::Client client(*server);
    client.Initialize();
    base::json::Value args = c.Args;
    args["project"] = dir.At("proj");
    auto got = client.Tool(c.Tool, args);
    if (want.empty()) {
      ASSERT_TRUE(got.is_object() && !got.contains("error")) << got;
      EXPECT_EQ(got["signature"], "RUN lib.p (INPUT n AS INTEGER).");
    } else {
      EXPECT_EQ(got, base::json::Value({{"error", want}}));
    }
  }
}

std::string SourceDir() {
  const char* root = std::getenv("VEXO_SOURCE_DIR");
  if (root && *root) return root;
  return std::filesystem::path(__FILE__).parent_path().parent_path().parent_path().string();
}

// The same project with an installation whose help file is the stand-in's: OpenEdge can't
// describe a class there (its client does nothing), but the ABL reference knows the built-in
// ones.
class BuiltInClassToolsTest : public ClassToolsTest {
 protected:
  BuiltInClassToolsTest() : ClassToolsTest("dlc") {
    ::setenv("XDG_CACHE_HOME", dir_.At("cache").c_str(), 1);
    std::string dlc = oe::testkit::MakeInstallation(dir_, "dlc", "12.8");
    std::filesystem::create_directories(dlc + "/prohelp");
    std::filesystem::copy_file(SourceDir() + "/tools/oe-standin/data/help/lgrfeng.chm",
                               dlc + "/prohelp/lgrfeng.chm");
    // OpenEdge's library classes come from an empty local folder, not from a download.
    std::filesystem::create_directories(dir_.At("proj/ade"));
    dir_.Write("proj/.vexo.yaml", "common: {propath: [src], adeSource: ade}\n");
    dir_.Write("proj/src/acme/Api.cls",
               "USING Progress.Json.ObjectModel.*.\n"
               "CLASS acme.Api INHERITS Progress.Json.ObjectModel.JsonObject:\n"
               "  METHOD PUBLIC JsonObject Get():\n  END METHOD.\nEND CLASS.\n");
  }
};

TEST_F(BuiltInClassToolsTest, BuiltInClassesComeFromTheReference) {
  // Not in the project, and the project isn't trusted, so no OpenEdge session describes it: the
  // reference's entry, with the note on paging and why OpenEdge didn't describe it.
  const base::json::Value notes = {
      "a built-in class: its ABL reference entry; use vexo-ref-show with nextOffset for the rest",
      "describing its members and signatures needs an OpenEdge session, and the project isn't "
      "trusted, so VE-XO starts no OpenEdge session for it: " +
          config::TrustRemedy(config::UserConfigPath())};
  auto object = Tool("vexo-class-describe", {{"class", "Progress.Lang.Object"}});
  ASSERT_TRUE(object.is_object()) << object;
  EXPECT_EQ(object["builtIn"]["title"], "Progress.Lang.Object class");
  EXPECT_EQ(object["notes"], notes);
  auto page = Tool("vexo-class-describe", {{"class", "Progress.Json.ObjectModel.JsonObject"}});
  ASSERT_TRUE(page.is_object()) << page;
  EXPECT_FALSE(page.contains("class"));
  EXPECT_EQ(page["builtIn"]["kind"], "class");
  EXPECT_EQ(page["builtIn"]["title"], "Progress.Json.ObjectModel.JsonObject class");
  EXPECT_NE(page["builtIn"]["text"].get<std::string>().find("ObjectModelParser"),
            std::string::npos);
  EXPECT_EQ(page["notes"], notes);
  const std::string id = page["builtIn"]["id"];

  // A project class inheriting it: the note points at its entry.
  auto api = Tool("vexo-class-describe", {{"class", "acme.Api"}, {"inherited", true}});
  ASSERT_TRUE(api.is_object()) << api;
  EXPECT_EQ(api["class"]["unresolved"],
            base::json::Value({"Progress.Json.ObjectModel.JsonObject"}));
  EXPECT_EQ(api["notes"],
            base::json::Value({"Progress.Json.ObjectModel.JsonObject is built in: its members are "
                               "in the ABL reference (vexo-ref-show " +
                               id + ")"}));

  // Neither in the project nor in the reference.
  auto none = Tool("vexo-class-describe", {{"class", "Progress.Json.ObjectModel.JsonThing"}});
  EXPECT_TRUE(none.is_string() &&
              none.get<std::string>().starts_with(
                  "error: Progress.Json.ObjectModel.JsonThing: class not found"))
      << none;

  // The documentation names the built-in type in full and has nothing to report about it.
  auto docs = Tool("vexo-refresh-class-docs", base::json::Value::object());
  ASSERT_TRUE(docs.is_object()) << docs;
  EXPECT_FALSE(docs.contains("typeIssues")) << docs;
  auto written = platform::ReadFile(dir_.At("proj/doc/src.json"));
  ASSERT_TRUE(written.ok());
  EXPECT_NE(written->find("\"Progress.Json.ObjectModel.JsonObject\""), std::string::npos)
      << *written;
}

}  // namespace
}  // namespace vexo::mcpserver
