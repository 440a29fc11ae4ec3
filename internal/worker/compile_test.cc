#include "internal/worker/compile.h"

#include <gtest/gtest.h>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using testkit::StandinInstall;

// A project with environment "dev" on a stand-in installation, sources under src.
struct Fixture : testkit::SessionFixture {
  explicit Fixture(const std::string& extra = "") : SessionFixture(extra) {
    project.File("src/good.p", "MESSAGE \"hello\".\n");
    project.File("src/bad.p",
                 "DEFINE VARIABLE x AS INTEGER NO-UNDO.\n"
                 "x = . /* @standin error 196 Could not understand line 2. */\n"
                 "/* @standin warning 2965 Invalid use of a keyword. */\n");
  }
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
  Fixture f("    propath: [lib, src]\n");
  f.install.SetFaults({{"requestLog", f.install.log()}});
  f.project.File("other/x.p", "");
  f.project.File("src/app/T.cls", "");
  f.project.File("lib/app/T.cls", "");
  f.project.File("lib/app/U.cls", "");
  struct Case {
    std::vector<std::string> files;
    std::string error;
  } cases[] = {
      {{}, "no files given"},
      {{"src/good.p", "other/x.p"}, "other/x.p is outside the project's source roots"},
      {{"/elsewhere/y.p"}, "/elsewhere/y.p is outside the project's source roots"},
      {{"src/good.p", "src/app/T.cls"},
       "src/app/T.cls: lib/app/T.cls comes first on PROPATH, so the compiler would use it instead"},
      {{"lib/app/U.cls"}, "lib/app/U.cls is outside the project's source roots"},
  };
  for (const auto& c : cases) {
    auto r = CheckSyntax(base::Context::Background(), *f.session, c.files);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.error);
  }
  EXPECT_TRUE(testkit::ReadLog(f.install.log()).empty());  // no worker was even started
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

constexpr const char* kReplacement = "\xef\xbf\xbd";

// The file result of one file compiled with the outputs asked for, and its compiled answer.
std::pair<FileResult, CompiledFile> CompileOne(const Fixture& f, const std::string& file,
                                               const std::vector<std::string>& outputs) {
  auto compiled = Compile(base::Context::Background(), *f.session, {file}, outputs);
  EXPECT_TRUE(compiled.ok()) << compiled.error().message();
  if (!compiled.ok()) return {};
  SourceLines lines;
  return {MakeFileResult(*f.session, lines, compiled->files[0]), compiled->files[0]};
}

TEST(CompileTest, OutputsThatAreNotUTF8PointAtTheBytes) {
  Fixture f;
  f.project.File("src/latin.p",
                 "/* caf\xe9 */\n"
                 "/* \xe9\xe8 x \xff */\n"
                 "MESSAGE \"ok\".\n"
                 "/* \xc3\x28 */\n"
                 "/* \x80\x81\x82 */\n"
                 "// \xe9 \xe9 \r\n");
  auto [r, compiled] = CompileOne(f, "src/latin.p", {"listing", "preprocess"});
  EXPECT_NE(compiled.preprocess.find("caf" + std::string(kReplacement)), std::string::npos);
  EXPECT_TRUE(r.success);
  EXPECT_EQ(r.errors, 0);
  EXPECT_EQ(r.warnings, 5);
  struct Want {
    int64_t line, column;
    std::string bytes, source;
  } want[] = {
      {1, 7, "byte 0xE9", "/* caf\xef\xbf\xbd */"},
      {2, 4, "bytes 0xE9 0xE8", "/* \xef\xbf\xbd\xef\xbf\xbd x \xef\xbf\xbd */"},
      {2, 9, "byte 0xFF", "/* \xef\xbf\xbd\xef\xbf\xbd x \xef\xbf\xbd */"},
      {4, 4, "byte 0xC3", "/* \xef\xbf\xbd( */"},
      {5, 4, "bytes 0x80 0x81 0x82", "/* \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd */"},
  };
  ASSERT_EQ(r.diagnostics.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const Diagnostic& d = r.diagnostics[i];
    EXPECT_EQ(d.severity, "warning");
    EXPECT_EQ(d.number, 12008);
    EXPECT_EQ(d.file, "src/latin.p");
    EXPECT_EQ(d.line, want[i].line) << i;
    EXPECT_EQ(d.column, want[i].column) << i;
    EXPECT_EQ(d.source, want[i].source) << i;
    std::string message =
        want[i].bytes +
        " here is not valid UTF-8, the session's code page: text in another code page (CP850 or "
        "Windows-1252, for example). The compiler accepts it in comments; the listing and "
        "preprocessed output shows it as \"\xef\xbf\xbd\". Convert the file to UTF-8.";
    if (i == 4) message += " 2 more invalid sequences in this file.";
    EXPECT_EQ(d.message, message) << i;
  }
}

TEST(CompileTest, TheCrossReferenceNamesTheFilesToExamine) {
  Fixture f;
  f.project.File("src/main.p", "{inc/latin.i}\nMESSAGE \"m\".\n");
  f.project.File("src/inc/latin.i", "MESSAGE \"i\".\n/* na\xefve */\n");
  auto [r, compiled] = CompileOne(f, "src/main.p", {"xref", "preprocess"});
  EXPECT_FALSE(compiled.xrefRaw);
  ASSERT_TRUE(compiled.preprocessRaw);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  const Diagnostic& d = r.diagnostics[0];
  EXPECT_EQ(d.file, "src/inc/latin.i");
  EXPECT_EQ(d.line, 2);
  EXPECT_EQ(d.column, 6);
  EXPECT_EQ(d.source, "/* na\xef\xbf\xbdve */");
  EXPECT_EQ(d.message.rfind("byte 0xEF here is not valid UTF-8, the session's code page: ", 0), 0u)
      << d.message;
  EXPECT_NE(d.message.find("the preprocessed output shows it"), std::string::npos);
}

TEST(CompileTest, BytesFromAFileNobodyKnows) {
  Fixture f;
  f.project.File("src/clean.p", "MESSAGE \"clean\".\n");
  f.project.File("src/clean.p.standin-preprocess", "MESSAGE \"cl\xe9\x61n\".\n");
  auto [r, compiled] = CompileOne(f, "src/clean.p", {"preprocess"});
  EXPECT_EQ(compiled.preprocess,
            "MESSAGE \"cl\xef\xbf\xbd"
            "an\".\n");
  ASSERT_EQ(r.diagnostics.size(), 1u);
  const Diagnostic& d = r.diagnostics[0];
  EXPECT_EQ(d.severity, "warning");
  EXPECT_EQ(d.number, 12008);
  EXPECT_EQ(d.file, "src/clean.p");
  EXPECT_EQ(d.line, 0);
  EXPECT_EQ(d.message,
            "the compiler's preprocessed output holds bytes that are not valid UTF-8, the "
            "session's code page (shown as \"\xef\xbf\xbd\"), but none of the compile's files "
            "does: the text in another code page comes from a file VE-XO doesn't know of. Worker "
            "message: " +
                compiled.preprocessRaw->error);
  EXPECT_NE(compiled.preprocessRaw->error.find("(12012)"), std::string::npos);
  EXPECT_TRUE(r.success);
}

TEST(CompileTest, AnOutputUnreadableInAnotherCodePageFailsTheFile) {
  Fixture f("    charset: \"1252\"\n");
  f.project.File("src/clean.p", "MESSAGE \"clean\".\n");
  f.project.File("src/clean.p.standin-preprocess", "MESSAGE \"\x81\".\n");
  auto [r, compiled] = CompileOne(f, "src/clean.p", {"preprocess"});
  ASSERT_TRUE(compiled.preprocessRaw);
  EXPECT_EQ(compiled.preprocessRaw->codePage, "1252");
  EXPECT_EQ(compiled.preprocess, "");
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.errors, 1);
  ASSERT_EQ(r.diagnostics.size(), 1u);
  EXPECT_EQ(r.diagnostics[0].severity, "error");
  EXPECT_EQ(r.diagnostics[0].file, "src/clean.p");
  EXPECT_EQ(r.diagnostics[0].message,
            "the compiler's preprocessed output can't be read in the session's code page 1252: " +
                compiled.preprocessRaw->error);
}

TEST(CompileTest, MessagesBecomeDiagnosticsOfTheirFiles) {
  Fixture f;
  f.project.File("src/inc/x.i", "first\nsecond line  \t\n");
  f.project.File("src/main.p", "main line\n");
  CompiledFile c;
  c.path = f.project.root + "/src/main.p";
  c.messages = {
      {1, 196, "inc/x.i", 2, 3, "** Could not understand line 2. (196)"},  // found on PROPATH
      {2, 2965, "", 1, 1, "Invalid use of a keyword. (2965)"},             // names no file
      {1, 0, f.project.root + "/src/main.p", 1, 0, "** plain"},
  };
  SourceLines lines;
  FileResult r = MakeFileResult(*f.session, lines, c);
  EXPECT_TRUE(r.success);  // the worker said no error: error messages alone don't change that
  c.failure = "the XREF file vanished";
  r = MakeFileResult(*f.session, lines, c);
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.errors, 3);
  EXPECT_EQ(r.warnings, 1);
  ASSERT_EQ(r.diagnostics.size(), 4u);
  EXPECT_EQ(r.diagnostics[0].file, "src/inc/x.i");
  EXPECT_EQ(r.diagnostics[0].source, "second line");
  EXPECT_EQ(r.diagnostics[0].message, "Could not understand line 2. (196)");
  EXPECT_EQ(r.diagnostics[1].severity, "warning");
  EXPECT_EQ(r.diagnostics[1].file, "src/main.p");  // the compiled file
  EXPECT_EQ(r.diagnostics[1].source, "");          // but no source line for it
  EXPECT_EQ(r.diagnostics[2].source, "main line");
  EXPECT_EQ(r.diagnostics[2].message, "plain");
  EXPECT_EQ(r.diagnostics[3].message,
            "the OpenEdge worker couldn't finish this file's result: the XREF file vanished");
  EXPECT_EQ(r.diagnostics[3].line, 0);
}

}  // namespace
}  // namespace vexo::worker
