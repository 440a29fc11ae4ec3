#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Schema of database sports: Customer, with a unique primary index on CustNum, and Order, with a
// unique primary index on OrderNum. Both tables carry a CustNum field, and the dataset test
// expects a relation between them.
constexpr const char* kSchema = R"df(ADD TABLE "Customer"
  AREA "Data"

ADD FIELD "CustNum" OF "Customer" AS integer
  FORMAT ">>>>9"
  LABEL "Cust Num"
  ORDER 10

ADD FIELD "Name" OF "Customer" AS character
  FORMAT "x(30)"
  ORDER 20

ADD INDEX "CustNum" ON "Customer"
  UNIQUE
  PRIMARY
  INDEX-FIELD "CustNum" ASCENDING

ADD TABLE "Order"
  AREA "Data"

ADD FIELD "OrderNum" OF "Order" AS integer
  ORDER 10

ADD FIELD "CustNum" OF "Order" AS integer
  ORDER 20

ADD INDEX "OrderNum" ON "Order"
  UNIQUE
  PRIMARY
  INDEX-FIELD "OrderNum" ASCENDING

.
)df";

// The server of an enabled project whose environment "dev" runs on a stand-in installation,
// with sources in src, tests in tests and one database described by a .df file.
class GenerateToolTest : public ::testing::Test {
 protected:
  // Files written here are read by the tool on each call, so later writes in a test (links,
  // templates) still count as long as they come before the Generate call.
  void SetUp() override {
    ::setenv("XDG_CACHE_HOME", dir_.At("cache").c_str(), 1);
    // The marker makes the project enabled; without it the tools answer not_initialized.
    dir_.Write("project/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write("project/db/sports.df", kSchema);
    // The empty file only creates the ade folder that adeSource names.
    dir_.Write("project/ade/.keep", "");
    // The interface that the class test implements and whose Greet signature it expects stubbed.
    dir_.Write("project/src/acme/IGreeter.cls",
               "INTERFACE acme.IGreeter:\n"
               "  METHOD PUBLIC CHARACTER Greet(INPUT pcName AS CHARACTER).\n"
               "END INTERFACE.\n");
    // The class that the test-generation test targets and that the misspelled "Greetr" must be
    // matched to.
    dir_.Write("project/src/acme/Greeter.cls",
               "CLASS acme.Greeter IMPLEMENTS acme.IGreeter:\n"
               "  METHOD PUBLIC CHARACTER Greet(INPUT pcName AS CHARACTER):\n"
               "    RETURN \"Hello \" + pcName.\n"
               "  END METHOD.\n"
               "END CLASS.\n");
    Configure(install_.dlc());
    // The pool must exist before Start, which copies the shared pointer into the options.
    pool_ = worker::NewPool();
  }
  // Rewrites .vexo.yaml completely, so a second call replaces the first. It sets environment dev
  // with source root src, PROPATH src and tests, test root tests, and database sports read from
  // db/sports.df.
  void Configure(const std::string& dlc) {
    dir_.Write("project/.vexo.yaml",
               "environments:\n  dev:\n    dlc: " + dlc +
                   "\n    sourceRoots: [{path: src}]\n    propath: [src, tests]\n"
                   "    testRoots: [tests]\n    adeSource: ade\n"
                   "    databases:\n      - name: sports\n        schemaFile: db/sports.df\n");
  }
  void TearDown() override {
    client_.reset();
    // Close is called explicitly: tools_ still holds its own shared_ptr to the pool through its
    // options, so releasing pool_ would not drop the last reference.
    pool_->Close();
  }

  // The server is built over *tools_ and the client over *server_. Because members are destroyed
  // in reverse order of declaration, the client goes first, then the server, then the Tools they
  // refer to.
  void Start() {
    Options opts;
    opts.Root = dir_.At("project");
    // A user configuration that trusts the project folder; only the user's own file can grant that
    // trust.
    opts.ConfigOptions = {testkit::TrustingUserFile(dir_, dir_.At("project"))};
    opts.Workers = pool_;
    tools_ = std::make_unique<Tools>(std::move(opts));
    server_ = New(*tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }

  // Calls the tool and gives its result: the structured content, or {"error": text}.
  Value Generate(Value args) { return client_->Tool("vexo-generate", args); }

  // Keeps the order of the reply's files; the paths are relative to the project root, e.g.
  // "src/ds/ttOrder.i".
  static std::vector<std::string> Paths(const Value& out) {
    std::vector<std::string> paths;
    for (const auto& f : out["files"]) paths.push_back(f["file"]);
    return paths;
  }

  worker::testkit::StandinInstall install_;
  worker::testkit::WorkRoot work_root_;
  platform::testkit::ScratchDir dir_;
  std::shared_ptr<worker::Pool> pool_;
  std::unique_ptr<Tools> tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

// The project argument points at a folder without the marker, and the template is still shown.
TEST_F(GenerateToolTest, ShowsABuiltInTemplateOutsideAnyProject) {
  Start();
  dir_.Write("plain/.keep", "");
  auto out = Generate({{"showTemplate", "class"}, {"project", dir_.At("plain")}});
  ASSERT_TRUE(out.contains("template")) << out.dump();
  EXPECT_THAT(out["template"].get<std::string>(), HasSubstr("CLASS {{.Name}}"));
  // Exactly two notes: where to copy the template, then which data it receives.
  ASSERT_EQ(out["notes"].size(), 2u);
  EXPECT_THAT(out["notes"][0].get<std::string>(),
              StartsWith("copy it to .vexo/templates/class.tmpl in the project and adapt it ("));
  EXPECT_THAT(out["notes"][0].get<std::string>(),
              HasSubstr("; functions: join, comment text indent, quote)"));
  EXPECT_THAT(out["notes"][1].get<std::string>(), StartsWith("its data: .File, .Name (qualified)"));

  // This call passes no project, and the error lists all six template names in this order.
  EXPECT_EQ(Generate({{"showTemplate", "form"}})["error"],
            "no template \"form\": expected one of procedure, class, test-class, "
            "test-procedure, temp-table, dataset");
}

// These argument errors come back before any file is looked at.
TEST_F(GenerateToolTest, ChecksItsArguments) {
  Start();
  struct Case {
    Value Args;
    std::string Want;
  };
  // An empty object reports the kind as "" rather than a missing field.
  const std::vector<Case> cases = {
      {{{"kind", "form"}, {"file", "src/x.p"}},
       "kind \"form\": expected procedure, class, test or dataset"},
      {Value::object(), "kind \"\": expected procedure, class, test or dataset"},
      {{{"kind", "class"}}, "give the file to create"},
      {{{"kind", "test"}}, "give the target: the class or procedure to test"},
  };
  for (const auto& c : cases) {
    auto out = Generate(c.Args);
    EXPECT_EQ(out["error"], c.Want) << c.Args.dump();
  }
  // A folder of the project that is a link to another place takes no new file.
  dir_.Write("elsewhere/.keep", "");
  // src/out leads to elsewhere, so the resolved path leaves the project; the error names the
  // absolute path as given under project.
  ASSERT_EQ(::symlink(dir_.At("elsewhere").c_str(), dir_.At("project/src/out").c_str()), 0);
  EXPECT_EQ(Generate({{"kind", "procedure"}, {"file", "src/out/x.p"}})["error"],
            dir_.At("project/src/out/x.p") + " is outside the project");
  // One that leaves the project and comes back is the folder it leads to.
  dir_.Write("project/src/app/hello.p", "/* there already */\n");
  // The link goes to elsewhere and back up into project/src/app, so src/back/hello.p is the
  // existing src/app/hello.p and reports exists true.
  const std::string back = dir_.path() + "/elsewhere/../project/src/app";
  ASSERT_EQ(::symlink(back.c_str(), dir_.At("project/src/back").c_str()), 0);
  // noCompile keeps this check to path resolution alone.
  auto through =
      Generate({{"kind", "procedure"}, {"file", "src/back/hello.p"}, {"noCompile", true}});
  ASSERT_TRUE(through.contains("files")) << through.dump();
  EXPECT_EQ(through["files"][0]["exists"], true);
  // A parameter needs its type.
  auto untyped =
      Generate({{"kind", "procedure"}, {"file", "src/x.p"}, {"parameters", {{{"name", "a"}}}}});
  // A parameter without a type fails validation of the input, before the tool runs.
  EXPECT_THAT(untyped["error"].get<std::string>(), StartsWith("validating \"arguments\": "));
}

// An existing target gets generated content, a note and a compile, but the file on disk stays as
// it was.
TEST_F(GenerateToolTest, ProcedureIsCompiledAndAnExistingFileNoted) {
  dir_.Write("project/src/app/hello.p", "/* there already */\n");
  Start();
  auto out = Generate({{"kind", "procedure"},
                       {"file", "src/app/hello.p"},
                       {"description", "Says hello."},
                       {"parameters", {{{"name", "pcName"}, {"type", "CHARACTER"}}}}});
  ASSERT_TRUE(out.contains("files")) << out.dump();
  EXPECT_THAT(Paths(out), ElementsAre("src/app/hello.p"));
  EXPECT_EQ(out["files"][0]["exists"], true);
  EXPECT_EQ(out["files"][0]["template"], "built-in");
  // The header's File is relative to the source root src (app/hello.p), while "file" is relative
  // to the project.
  EXPECT_THAT(out["files"][0]["content"].get<std::string>(),
              HasSubstr("    File    : app/hello.p\n    Purpose : Says hello.\n"));
  EXPECT_EQ(out["success"], true) << out.dump();
  EXPECT_EQ(out["compile"]["results"][0]["file"], "src/app/hello.p");
  EXPECT_TRUE(out["compile"].contains("timing"));
  EXPECT_EQ(out["notes"], Value({"src/app/hello.p already exists: read it before replacing it"}));
  // Nothing was written into the project.
  EXPECT_EQ(*platform::ReadFile(dir_.At("project/src/app/hello.p")), "/* there already */\n");
}

// The class gets a stub of every method of the interface it implements, with FINAL after the
// IMPLEMENTS clause; a new file that compiles gets no notes.
TEST_F(GenerateToolTest, ClassStubsTheInterfaceAndCompiles) {
  Start();
  auto out = Generate({{"kind", "class"},
                       {"file", "src/acme/Polite.cls"},
                       {"implements", {"acme.IGreeter"}},
                       {"final", true}});
  ASSERT_TRUE(out.contains("files")) << out.dump();
  const std::string text = out["files"][0]["content"];
  EXPECT_THAT(text, HasSubstr("CLASS acme.Polite IMPLEMENTS acme.IGreeter FINAL:\n"));
  EXPECT_THAT(text, HasSubstr("    METHOD PUBLIC CHARACTER Greet(INPUT pcName AS CHARACTER):\n"));
  EXPECT_EQ(out["success"], true) << out.dump();
  EXPECT_FALSE(out.contains("notes")) << out.dump();

  // A misspelled parent class is an error that suggests the closest project class.
  auto unknown = Generate({{"kind", "class"}, {"file", "src/acme/X.cls"}, {"inherits", "Greetr"}});
  EXPECT_THAT(unknown["error"].get<std::string>(), StartsWith("inherits Greetr: "));
  EXPECT_THAT(unknown["error"].get<std::string>(), HasSubstr("did you mean acme.Greeter"));
}

// The test goes under the test root tests, with the target's package path and the name Greeter
// plus Test.
TEST_F(GenerateToolTest, TestOfAProjectClassGoesToTheTestRoot) {
  Start();
  auto out = Generate({{"kind", "test"}, {"target", "acme.Greeter"}});
  ASSERT_TRUE(out.contains("files")) << out.dump();
  EXPECT_THAT(Paths(out), ElementsAre("tests/acme/GreeterTest.cls"));
  EXPECT_THAT(out["files"][0]["content"].get<std::string>(),
              HasSubstr("CLASS acme.GreeterTest:\n"));
  EXPECT_THAT(out["files"][0]["content"].get<std::string>(),
              HasSubstr("subject = NEW acme.Greeter()."));
  EXPECT_EQ(out["success"], true) << out.dump();
}

// Customer is given bare and Order qualified by its database. The reply holds the dataset include
// first, then one tt<Table>.i per table in the same folder, and only the dataset include is
// compiled.
TEST_F(GenerateToolTest, DatasetIsCompiledThroughItsInclude) {
  Start();
  auto out = Generate({{"kind", "dataset"},
                       {"file", "src/ds/dsOrders.i"},
                       {"tables", {{{"table", "Customer"}}, {{"table", "sports.Order"}}}}});
  ASSERT_TRUE(out.contains("files")) << out.dump();
  EXPECT_THAT(Paths(out),
              ElementsAre("src/ds/dsOrders.i", "src/ds/ttCustomer.i", "src/ds/ttOrder.i"));
  EXPECT_EQ(out["success"], true) << out.dump();
  ASSERT_EQ(out["compile"]["results"].size(), 1u) << out.dump();
  EXPECT_EQ(out["compile"]["results"][0]["file"], "src/ds/dsOrders.i");
  EXPECT_THAT(out["files"][0]["content"].get<std::string>(),
              HasSubstr("DATA-RELATION relCustomerOrder FOR ttCustomer, ttOrder\n"));

  auto unknown =
      Generate({{"kind", "dataset"}, {"file", "src/ds/x.i"}, {"tables", {{{"table", "Custmer"}}}}});
  // An unknown table is reported by name, before anything is generated.
  EXPECT_THAT(unknown["error"].get<std::string>(), StartsWith("no table \"Custmer\""));
}

TEST_F(GenerateToolTest, CodeThatDoesNotCompileIsReportedLast) {
  dir_.Write("project/src/app/old.p", "");
  dir_.Write("project/.vexo/templates/procedure.tmpl",
             "/* {{.RunName}} */\nx = . /* @standin error 196 Could not understand line 2. */\n");
  Start();
  auto out = Generate({{"kind", "procedure"}, {"file", "src/app/old.p"}});
  ASSERT_TRUE(out.contains("files")) << out.dump();
  EXPECT_EQ(out["files"][0]["template"], ".vexo/templates/procedure.tmpl");
  EXPECT_EQ(out["success"], false) << out.dump();
  const auto& diag = out["compile"]["results"][0]["diagnostics"][0];
  EXPECT_EQ(diag["file"], "src/app/old.p");
  EXPECT_EQ(diag["line"], 2);
  // The existing-file note comes first and the compile note last.
  EXPECT_EQ(out["notes"],
            Value({"src/app/old.p already exists: read it before replacing it",
                   "the generated code doesn't compile: see compile's diagnostics (often a class "
                   "or table the project's PROPATH or databases don't provide)"}));

  // With noCompile the compile, success and notes keys are absent, and new.p does not exist, so no
  // existing-file note is added either.
  auto skipped = Generate({{"kind", "procedure"}, {"file", "src/app/new.p"}, {"noCompile", true}});
  ASSERT_TRUE(skipped.contains("files")) << skipped.dump();
  EXPECT_FALSE(skipped.contains("compile"));
  EXPECT_FALSE(skipped.contains("success"));
  EXPECT_FALSE(skipped.contains("notes"));
}

// The environment's dlc points at a folder that doesn't exist. Generation still succeeds, without
// success, and with one note that names the environment.
TEST_F(GenerateToolTest, WithoutOpenEdgeTheFilesComeBackUncompiled) {
  Configure(dir_.At("no-dlc"));
  Start();
  auto out = Generate({{"kind", "procedure"}, {"file", "src/app/new.p"}});
  ASSERT_TRUE(out.contains("files")) << out.dump();
  EXPECT_FALSE(out.contains("success"));
  ASSERT_EQ(out["notes"].size(), 1u) << out.dump();
  EXPECT_THAT(out["notes"][0].get<std::string>(),
              StartsWith("not compiled: environment \"dev\": "));
}

}  // namespace
}  // namespace vexo::mcpserver
