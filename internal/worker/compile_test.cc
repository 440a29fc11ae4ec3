#include "internal/worker/compile.h"

#include <gtest/gtest.h>

#include "internal/config/testkit.h"
#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using testkit::StandinInstall;

// A project with environment "dev" on a stand-in installation, sources under src.
struct Fixture {
  StandinInstall install;
  config::testkit::Project project;
  std::shared_ptr<Session> session;

  explicit Fixture(const std::string& extra = "") {
    project.Shared("environments:\n  dev:\n    dlc: " + install.dlc() +
                   "\n    sourceRoots: [{path: src}]\n" + extra);
    project.File("src/good.p", "MESSAGE \"hello\".\n");
    project.File("src/bad.p",
                 "DEFINE VARIABLE x AS INTEGER NO-UNDO.\n"
                 "x = . /* @standin error 196 Could not understand line 2. */\n"
                 "/* @standin warning 2965 Invalid use of a keyword. */\n");
    config::Model m = project.Load();
    auto env = m.Resolve("dev");
    EXPECT_TRUE(env.ok()) << (env.ok() ? "" : env.error().message());
    auto s = NewSession(project.root, *env, "");
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error().message());
    session = *s;
    session->Workers = NewPool();
  }
  ~Fixture() { session->Workers->Close(); }
};

TEST(CompileTest, ChecksSyntaxWithDiagnosticsAndSourceLines) {
  Fixture f;
  auto r = CheckSyntax(base::Context::Background(), *f.session, {"src/good.p", "src/bad.p"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->environment, "dev");
  ASSERT_EQ(r->results.size(), 2u);
  EXPECT_EQ(r->results[0].file, "src/good.p");
  EXPECT_TRUE(r->results[0].success);
  EXPECT_EQ(base::json::Dump(base::json::Encode(r->results[0].diagnostics)), "[]");
  const FileResult& bad = r->results[1];
  EXPECT_EQ(bad.file, "src/bad.p");
  EXPECT_FALSE(bad.success);
  EXPECT_EQ(bad.errors, 1);
  EXPECT_EQ(bad.warnings, 1);
  ASSERT_EQ(bad.diagnostics.size(), 2u);
  const Diagnostic& d = bad.diagnostics[0];
  EXPECT_EQ(d.severity, "error");
  EXPECT_EQ(d.number, 196);
  EXPECT_EQ(d.file, "src/bad.p");
  EXPECT_EQ(d.line, 2);
  EXPECT_EQ(d.message, "Could not understand line 2. (196)");
  EXPECT_EQ(d.source, "x = . /* @standin error 196 Could not understand line 2. */");
  EXPECT_EQ(bad.diagnostics[1].severity, "warning");
}

TEST(CompileTest, PathAndNameErrorsStopBeforeAnythingIsSent) {
  Fixture f;
  f.project.File("other/x.p", "");
  struct Case {
    std::vector<std::string> files;
    std::string error;
  } cases[] = {
      {{}, "no files given"},
      {{"other/x.p"}, "other/x.p is outside the project's source roots"},
      {{"/elsewhere/y.p"}, "/elsewhere/y.p is outside the project's source roots"},
  };
  for (const auto& c : cases) {
    auto r = CheckSyntax(base::Context::Background(), *f.session, c.files);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(CompileTest, ClassNamesComeFromThePropathEntryThatHoldsThem) {
  Fixture f("    propath: [lib, src, src/app]\n");
  f.project.File("src/app/Thing.cls", "CLASS app.Thing: END CLASS.");
  f.project.File("src/app/Upper.CLS", "");
  f.project.File("lib/app/Thing.cls", "");
  std::string root = f.project.root;
  // src is a source root and wins over the longer src/app; lib comes first and holds the name.
  auto shadowed = CompileName(*f.session, root + "/src/app/Thing.cls");
  ASSERT_FALSE(shadowed.ok());
  EXPECT_EQ(shadowed.error().message(),
            "src/app/Thing.cls: lib/app/Thing.cls comes first on PROPATH, so the compiler would "
            "use it instead");
  auto upper = CompileName(*f.session, root + "/src/app/Upper.CLS");
  ASSERT_TRUE(upper.ok()) << upper.error().message();
  EXPECT_EQ(*upper, "app/Upper.CLS");
  auto procedure = CompileName(*f.session, root + "/src/app/run.p");
  EXPECT_EQ(*procedure, root + "/src/app/run.p");
}

TEST(CompileTest, SourceLinesAreCut) {
  SourceLines lines;
  lines.Put("/x", std::string(300, 'a') + "\n" + std::string(301, 'b') + " \t\r\nlast");
  EXPECT_EQ(lines.Line("/x", 1), std::string(300, 'a'));
  EXPECT_EQ(lines.Line("/x", 2), std::string(300, 'b') + "\xe2\x80\xa6");
  EXPECT_EQ(lines.Line("/x", 3), "last");
  EXPECT_EQ(lines.Line("/x", 4), "");
  EXPECT_EQ(lines.Line("/x", 0), "");
  EXPECT_EQ(lines.Line("/missing", 1), "");
}

}  // namespace
}  // namespace vexo::worker
