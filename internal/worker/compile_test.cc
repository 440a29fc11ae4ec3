/*
 * Tests the compile path of the worker: CheckSyntax and Compile run files through a session built
 * by SessionFixture, MakeFileResult turns each CompiledFile into a FileResult with diagnostics,
 * SourceLines supplies the quoted source line, and CompileName maps a class file to the name the
 * compiler is given. The cases cover duplicate and aliased paths collapsing to one request and a
 * crashing file kept apart while the other files still get answers. They also cover path and
 * PROPATH shadowing checks that fail before anything is sent, outputs read from the worker's
 * scratch folder, non-UTF-8 bytes traced to their file, line and column, and project folders whose
 * paths hold a comma or backslash. Several tests point the installation's requestLog fault at a
 * log file and read it back to count what was really sent.
 */
#include "internal/worker/compile.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "internal/config/testkit.h"
#include "internal/worker/preprocess.h"
#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using testkit::StandinInstall;

// A project with environment "dev" on a stand-in installation, sources under src.
struct CompileFixture : testkit::SessionFixture {
  // The extra text goes straight to SessionFixture; the tests pass indented environment settings
  // through it, such as a propath or a charset.
  explicit CompileFixture(const std::string& extra = "") : SessionFixture(extra) {
    Project.File("src/good.p", "MESSAGE \"hello\".\n");
    Project.File("src/bad.p",
                 "DEFINE VARIABLE x AS INTEGER NO-UNDO.\n"
                 "x = . /* @standin error 196 Could not understand line 2. */\n"
                 "/* @standin warning 2965 Invalid use of a keyword. */\n");
  }
};

TEST(CompileTest, ChecksSyntaxWithDiagnosticsAndSourceLines) {
  CompileFixture f;
  // Files are named relative to the project root, and one result comes back per file in the order
  // given; the overall Success is false here only because bad.p fails.
  auto r = CheckSyntax(base::Context::Background(), *f.Session, {"src/good.p", "src/bad.p"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->Success);
  EXPECT_EQ(r->Environment, "dev");
  ASSERT_EQ(r->Results.size(), 2u);
  EXPECT_EQ(r->Results[0].File, "src/good.p");
  EXPECT_TRUE(r->Results[0].Success);
  // Encoding the empty Diagnostics vector checks that it is written as an empty JSON array, not
  // left out or written as null.
  EXPECT_EQ(base::json::Dump(base::json::Encode(r->Results[0].Diagnostics)), "[]");
  const FileResult& bad = r->Results[1];
  EXPECT_EQ(bad.File, "src/bad.p");
  EXPECT_FALSE(bad.Success);
  EXPECT_EQ(bad.Errors, 1);
  EXPECT_EQ(bad.Warnings, 1);
  ASSERT_EQ(bad.Diagnostics.size(), 2u);
  const Diagnostic& d = bad.Diagnostics[0];
  EXPECT_EQ(d.Severity, "error");
  EXPECT_EQ(d.Number, 196);
  EXPECT_EQ(d.File, "src/bad.p");
  EXPECT_EQ(d.Line, 2);
  EXPECT_EQ(d.Message, "Could not understand line 2. (196)");
  EXPECT_EQ(d.Source, "x = . /* @standin error 196 Could not understand line 2. */");
  EXPECT_EQ(bad.Diagnostics[1].Severity, "warning");
}

// A file named again, as written or by another path to it, is compiled once.
TEST(CompileTest, RepeatedFilesAreCheckedOnce) {
  CompileFixture f;
  // Pointing requestLog at the log records each request the worker receives, so the compile
  // requests can be counted below.
  f.Install.SetFaults({{"requestLog", f.Install.log()}});
  // good.p is written three ways, plain, with a leading "./" and absolute under the root, and the
  // 1000 extra entries alternate "src/bad.p" and "src//bad.p", so duplicates must be found by
  // normalized path, not by comparing strings.
  std::vector<std::string> files = {"src/good.p", "src/bad.p", "./src/good.p",
                                    f.Project.Root + "/src/good.p"};
  for (int i = 0; i < 1000; ++i) files.push_back(i % 2 ? "src/bad.p" : "src//bad.p");
  auto r = CheckSyntax(base::Context::Background(), *f.Session, files);
  ASSERT_TRUE(r.ok()) << r.error().message();
  // Only two results remain, each under the spelling seen first, in first-seen order.
  ASSERT_EQ(r->Results.size(), 2u);
  EXPECT_EQ(r->Results[0].File, "src/good.p");
  EXPECT_EQ(r->Results[1].File, "src/bad.p");
  std::vector<base::json::Value> sent;
  for (const auto& line : testkit::ReadLog(f.Install.log())) {
    // Only log entries of kind "request" whose op is "compile" count; any other request the
    // session makes is ignored.
    if (line.value("kind", "") == "request" && line["request"].value("op", "") == "compile") {
      sent.push_back(line["request"]["files"]);
    }
  }
  // One compile request carrying two files shows the duplicates were dropped before sending, not
  // just removed from the reported results.
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].size(), 2u) << sent[0];
}

// A file whose compile kills the session is reported with the session's output; the files before
// and after it are still answered.
TEST(CompileTest, AFileThatKillsTheSessionIsSetApart) {
  CompileFixture f;
  // The crash marker makes the worker stop partway through killer.p; the output it leaves behind
  // ends up in killer.p's only diagnostic, checked below.
  f.Project.File("src/killer.p", "MESSAGE 1.\n/* @standin crash */\n");
  auto r = CheckSyntax(base::Context::Background(), *f.Session,
                       {"src/good.p", "src/killer.p", "src/bad.p"});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->Success);
  ASSERT_EQ(r->Results.size(), 3u);
  EXPECT_TRUE(r->Results[0].Success);
  EXPECT_EQ(r->Results[2].File, "src/bad.p");
  EXPECT_EQ(r->Results[2].Errors, 1);
  const FileResult& killer = r->Results[1];
  EXPECT_EQ(killer.File, "src/killer.p");
  EXPECT_FALSE(killer.Success);
  // The crash counts as one error of killer.p, which is what turns the batch's Success false along
  // with bad.p.
  EXPECT_EQ(killer.Errors, 1);
  ASSERT_EQ(killer.Diagnostics.size(), 1u);
  EXPECT_EQ(killer.Diagnostics[0].File, "src/killer.p");
  // The message starts with a fixed sentence followed by the session's own output, so the system
  // error text is searched for anywhere in it rather than matched exactly.
  EXPECT_TRUE(killer.Diagnostics[0].Message.starts_with(
      "the OpenEdge session stopped while compiling it: OpenEdge worker stopped"))
      << killer.Diagnostics[0].Message;
  EXPECT_NE(killer.Diagnostics[0].Message.find("SYSTEM ERROR: Memory violation. (49)"),
            std::string::npos)
      << killer.Diagnostics[0].Message;
}

TEST(CompileTest, PathAndNameErrorsStopBeforeAnythingIsSent) {
  // With lib ahead of src on PROPATH, a class under src whose relative name also exists under lib
  // is shadowed; lib is not a source root, so its own files are refused as outside.
  CompileFixture f("    propath: [lib, src]\n");
  f.Install.SetFaults({{"requestLog", f.Install.log()}});
  f.Project.File("other/x.p", "");
  f.Project.File("src/app/T.cls", "");
  f.Project.File("lib/app/T.cls", "");
  f.Project.File("lib/app/U.cls", "");
  // Each case must fail with exactly this message, and a bad entry fails the whole call even when
  // a valid file such as good.p comes before it.
  struct Case {
    std::vector<std::string> Files;
    std::string Error;
  } cases[] = {
      {{}, "no files given"},
      {{"src/good.p", "other/x.p"}, "other/x.p is outside the project's source roots"},
      {{"/elsewhere/y.p"}, "/elsewhere/y.p is outside the project's source roots"},
      {{"src/good.p", "src/app/T.cls"},
       "src/app/T.cls: lib/app/T.cls comes first on PROPATH, so the compiler would use it instead"},
      {{"lib/app/U.cls"}, "lib/app/U.cls is outside the project's source roots"},
  };
  for (const auto& c : cases) {
    auto r = CheckSyntax(base::Context::Background(), *f.Session, c.Files);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), c.Error);
  }
  // The list is checked as a whole before any request, so good.p in the mixed cases was never
  // compiled either.
  EXPECT_TRUE(testkit::ReadLog(f.Install.log()).empty());  // no worker was even started
}

TEST(CompileTest, ClassNamesComeFromThePropathEntryThatHoldsThem) {
  // PROPATH lists lib, src and src/app, so src/app/Thing.cls could be named app/Thing.cls through
  // src or Thing.cls through src/app.
  CompileFixture f("    propath: [lib, src, src/app]\n");
  f.Project.File("src/app/Thing.cls", "CLASS app.Thing: END CLASS.");
  f.Project.File("src/app/Upper.CLS", "");
  f.Project.File("lib/app/Thing.cls", "");
  std::string root = f.Project.Root;
  // src is a source root and wins over the longer src/app; lib comes first and holds the name.
  auto shadowed = CompileName(*f.Session, root + "/src/app/Thing.cls");
  ASSERT_FALSE(shadowed.ok());
  EXPECT_EQ(shadowed.error().message(),
            "src/app/Thing.cls: lib/app/Thing.cls comes first on PROPATH, so the compiler would "
            "use it instead");
  // An upper-case .CLS extension is still taken as a class, and the name keeps the file's own
  // case, relative to src: app/Upper.CLS.
  auto upper = CompileName(*f.Session, root + "/src/app/Upper.CLS");
  ASSERT_TRUE(upper.ok()) << upper.error().message();
  EXPECT_EQ(*upper, "app/Upper.CLS");
  // A procedure gets no class name; run.p was never written, and its absolute path comes back
  // exactly as given.
  auto procedure = CompileName(*f.Session, root + "/src/app/run.p");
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

// kReplacement is the sequence the outputs and Source lines show in place of each invalid byte,
// and the messages quote it.
constexpr const char* kReplacement = "\xef\xbf\xbd";

// The file result of one file compiled with the outputs asked for, and its compiled answer.
std::pair<FileResult, CompiledFile> CompileOne(const CompileFixture& f, const std::string& file,
                                               const std::vector<std::string>& outputs) {
  // Compile is asked for one file with the named outputs; when the call fails the failure is
  // recorded and the helper returns an empty pair.
  auto compiled = Compile(base::Context::Background(), *f.Session, {file}, outputs);
  EXPECT_TRUE(compiled.ok()) << compiled.error().message();
  if (!compiled.ok()) return {};
  // An empty SourceLines is handed in, yet the diagnostics checked below still carry source lines,
  // so MakeFileResult fills them itself.
  SourceLines lines;
  return {MakeFileResult(*f.Session, lines, compiled->Files[0]), compiled->Files[0]};
}

// A local worker leaves the outputs in its scratch folder instead of its answer; the file the
// answer names is opened only when it is a plain name of that folder.
TEST(CompileTest, OutputsAreReadFromTheWorkersScratchFolder) {
  CompileFixture f;
  f.Install.SetFaults({{"requestLog", f.Install.log()}});
  // Both outputs come back as text in CompiledFile, while XrefFile stays empty.
  auto [r, compiled] = CompileOne(f, "src/good.p", {"xref", "listing"});
  EXPECT_TRUE(r.Success);
  EXPECT_NE(compiled.Xref.find("src/good.p"), std::string::npos);
  EXPECT_NE(compiled.Listing.find("MESSAGE \"hello\"."), std::string::npos);
  EXPECT_EQ(compiled.XrefFile, "");
  bool asked = false;
  for (const auto& line : testkit::ReadLog(f.Install.log())) {
    if (line.value("kind", "") != "request") continue;
    // A single request with leaveOutputs set is enough to show the worker was asked to leave its
    // outputs behind.
    asked = asked || line["request"].value("leaveOutputs", false);
  }
  EXPECT_TRUE(asked);

  struct Case {
    std::string Name, Why;
  } cases[] = {
      {"../../passwd",
       "the worker left its XREF-XML output as \"../../passwd\", which is no file "
       "of its scratch folder"},
      {"gone.xml", "the XREF-XML output the worker left can't be read: "},
  };
  for (const auto& c : cases) {
    CompileFixture g;  // a worker started with the fault
    // leftOutputName makes the worker report this name for its left output: "../../passwd" leaves
    // the folder and is refused without being opened, while "gone.xml" is a plain name that fails
    // when read; either way the file fails with one diagnostic.
    g.Install.SetFaults({{"leftOutputName", c.Name}});
    auto [failed, _] = CompileOne(g, "src/good.p", {"xref"});
    EXPECT_FALSE(failed.Success) << c.Name;
    ASSERT_EQ(failed.Diagnostics.size(), 1u) << c.Name;
    EXPECT_TRUE(failed.Diagnostics[0].Message.starts_with(
        "the OpenEdge worker couldn't finish this file's result: " + c.Why))
        << failed.Diagnostics[0].Message;
  }
}

TEST(CompileTest, OutputsThatAreNotUTF8PointAtTheBytes) {
  CompileFixture f;
  f.Project.File("src/latin.p",
                 "/* caf\xe9 */\n"
                 "/* \xe9\xe8 x \xff */\n"
                 "MESSAGE \"ok\".\n"
                 "/* \xc3\x28 */\n"
                 "/* \x80\x81\x82 */\n"
                 "// \xe9 \xe9 \r\n");
  auto [r, compiled] = CompileOne(f, "src/latin.p", {"listing", "preprocess"});
  EXPECT_NE(compiled.Preprocess.find("caf" + std::string(kReplacement)), std::string::npos);
  EXPECT_TRUE(r.Success);
  EXPECT_EQ(r.Errors, 0);
  // The invalid bytes give warnings, not errors, so the file still succeeds with five warnings.
  EXPECT_EQ(r.Warnings, 5);
  struct Want {
    int64_t Line, Column;
    std::string Bytes, Source;
  } want[] = {
      {1, 7, "byte 0xE9", "/* caf\xef\xbf\xbd */"},
      {2, 4, "bytes 0xE9 0xE8", "/* \xef\xbf\xbd\xef\xbf\xbd x \xef\xbf\xbd */"},
      {2, 9, "byte 0xFF", "/* \xef\xbf\xbd\xef\xbf\xbd x \xef\xbf\xbd */"},
      {4, 4, "byte 0xC3", "/* \xef\xbf\xbd( */"},
      {5, 4, "bytes 0x80 0x81 0x82", "/* \xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd */"},
  };
  ASSERT_EQ(r.Diagnostics.size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const Diagnostic& d = r.Diagnostics[i];
    EXPECT_EQ(d.Severity, "warning");
    EXPECT_EQ(d.Number, 12008);
    EXPECT_EQ(d.File, "src/latin.p");
    EXPECT_EQ(d.Line, want[i].Line) << i;
    EXPECT_EQ(d.Column, want[i].Column) << i;
    // Source shows the line with one kReplacement per invalid byte: a run of bytes is reported as
    // one sequence but each byte is replaced, and the valid "(" after 0xC3 is kept.
    EXPECT_EQ(d.Source, want[i].Source) << i;
    std::string message =
        want[i].Bytes +
        " here is not valid UTF-8, the session's code page: text in another code page (CP850 or "
        "Windows-1252, for example). The compiler accepts it in comments; the listing and "
        "preprocessed output shows it as \"\xef\xbf\xbd\". Convert the file to UTF-8.";
    if (i == 4) message += " 2 more invalid sequences in this file.";
    EXPECT_EQ(d.Message, message) << i;
  }
}

TEST(CompileTest, TheCrossReferenceNamesTheFilesToExamine) {
  CompileFixture f;
  // main.p includes inc/latin.i, which holds the invalid byte, so the diagnostic has to point into
  // the include file, not the compiled one.
  f.Project.File("src/main.p", "{inc/latin.i}\nMESSAGE \"m\".\n");
  f.Project.File("src/inc/latin.i", "MESSAGE \"i\".\n/* na\xefve */\n");
  auto [r, compiled] = CompileOne(f, "src/main.p", {"xref", "preprocess"});
  // Only the preprocessed output held the invalid byte, so only it has a raw record; the
  // cross-reference names the files searched for it.
  EXPECT_FALSE(compiled.XrefRaw);
  ASSERT_TRUE(compiled.PreprocessRaw);
  ASSERT_EQ(r.Diagnostics.size(), 1u);
  const Diagnostic& d = r.Diagnostics[0];
  EXPECT_EQ(d.File, "src/inc/latin.i");
  EXPECT_EQ(d.Line, 2);
  EXPECT_EQ(d.Column, 6);
  EXPECT_EQ(d.Source, "/* na\xef\xbf\xbdve */");
  EXPECT_EQ(d.Message.rfind("byte 0xEF here is not valid UTF-8, the session's code page: ", 0), 0u)
      << d.Message;
  // The message names the preprocessed output alone, since no listing was asked for.
  EXPECT_NE(d.Message.find("the preprocessed output shows it"), std::string::npos);
}

TEST(CompileTest, BytesFromAFileNobodyKnows) {
  CompileFixture f;
  f.Project.File("src/clean.p", "MESSAGE \"clean\".\n");
  // The file next to clean.p supplies its preprocessed output, so that output carries a byte that
  // no file of the compile holds.
  f.Project.File("src/clean.p.standin-preprocess", "MESSAGE \"cl\xe9\x61n\".\n");
  auto [r, compiled] = CompileOne(f, "src/clean.p", {"preprocess"});
  EXPECT_EQ(compiled.Preprocess,
            "MESSAGE \"cl\xef\xbf\xbd"
            "an\".\n");
  ASSERT_EQ(r.Diagnostics.size(), 1u);
  const Diagnostic& d = r.Diagnostics[0];
  EXPECT_EQ(d.Severity, "warning");
  EXPECT_EQ(d.Number, 12008);
  EXPECT_EQ(d.File, "src/clean.p");
  EXPECT_EQ(d.Line, 0);
  EXPECT_EQ(d.Message,
            "the compiler's preprocessed output holds bytes that are not valid UTF-8, the "
            "session's code page (shown as \"\xef\xbf\xbd\"), but none of the compile's files "
            "does: the text in another code page comes from a file VE-XO doesn't know of. Worker "
            "message: " +
                compiled.PreprocessRaw->Error);
  EXPECT_NE(compiled.PreprocessRaw->Error.find("(12012)"), std::string::npos);
  // This is still only a warning, so the file succeeds.
  EXPECT_TRUE(r.Success);
}

TEST(CompileTest, AnOutputUnreadableInAnotherCodePageFailsTheFile) {
  // With charset 1252 the output is read in that code page; byte 0x81 can't be read there, so the
  // output is dropped (Preprocess is empty) and the file fails with an error instead of a warning.
  CompileFixture f("    charset: \"1252\"\n");
  f.Project.File("src/clean.p", "MESSAGE \"clean\".\n");
  f.Project.File("src/clean.p.standin-preprocess", "MESSAGE \"\x81\".\n");
  auto [r, compiled] = CompileOne(f, "src/clean.p", {"preprocess"});
  ASSERT_TRUE(compiled.PreprocessRaw);
  EXPECT_EQ(compiled.PreprocessRaw->CodePage, "1252");
  EXPECT_EQ(compiled.Preprocess, "");
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Errors, 1);
  ASSERT_EQ(r.Diagnostics.size(), 1u);
  EXPECT_EQ(r.Diagnostics[0].Severity, "error");
  EXPECT_EQ(r.Diagnostics[0].File, "src/clean.p");
  EXPECT_EQ(r.Diagnostics[0].Message,
            "the compiler's preprocessed output can't be read in the session's code page 1252: " +
                compiled.PreprocessRaw->Error);
}

TEST(CompileTest, MessagesBecomeDiagnosticsOfTheirFiles) {
  CompileFixture f;
  f.Project.File("src/inc/x.i", "first\nsecond line  \t\n");
  f.Project.File("src/main.p", "main line\n");
  CompiledFile c;
  c.Path = f.Project.Root + "/src/main.p";
  // The first message names its file relative to PROPATH, the second names none, and the third
  // gives the absolute path; every one must come out relative to the project root.
  c.Messages = {
      {1, 196, "inc/x.i", 2, 3, "** Could not understand line 2. (196)"},  // found on PROPATH
      {2, 2965, "", 1, 1, "Invalid use of a keyword. (2965)"},             // names no file
      {1, 0, f.Project.Root + "/src/main.p", 1, 0, "** plain"},
  };
  SourceLines lines;
  FileResult r = MakeFileResult(*f.Session, lines, c);
  EXPECT_TRUE(r.Success);  // the worker said no error: error messages alone don't change that
  c.Failure = "the XREF file vanished";
  r = MakeFileResult(*f.Session, lines, c);
  EXPECT_FALSE(r.Success);
  EXPECT_EQ(r.Errors, 3);
  EXPECT_EQ(r.Warnings, 1);
  ASSERT_EQ(r.Diagnostics.size(), 4u);
  EXPECT_EQ(r.Diagnostics[0].File, "src/inc/x.i");
  EXPECT_EQ(r.Diagnostics[0].Source, "second line");
  // The leading "** " of the compiler's text is stripped, as it is for "plain", and Source loses
  // the line's trailing spaces and tab.
  EXPECT_EQ(r.Diagnostics[0].Message, "Could not understand line 2. (196)");
  EXPECT_EQ(r.Diagnostics[1].Severity, "warning");
  EXPECT_EQ(r.Diagnostics[1].File, "src/main.p");  // the compiled file
  EXPECT_EQ(r.Diagnostics[1].Source, "");          // but no source line for it
  EXPECT_EQ(r.Diagnostics[2].Source, "main line");
  EXPECT_EQ(r.Diagnostics[2].Message, "plain");
  EXPECT_EQ(r.Diagnostics[3].Message,
            "the OpenEdge worker couldn't finish this file's result: the XREF file vanished");
  EXPECT_EQ(r.Diagnostics[3].Line, 0);
}

// A project folder whose path holds a "," (which ends a PROPATH entry) or a "\\" (an ordinary
// character of a name here) compiles its includes and shows them as its own; an entry whose own
// part holds a "," is refused, since OpenEdge can't take it.
TEST(CompileTest, AProjectPathWithACommaOrABackslashWorks) {
  // One installation and one work root serve every case; each case builds its own project under a
  // folder whose name holds the character under test.
  StandinInstall install;
  testkit::WorkRoot work;
  struct Case {
    std::string Folder;
    std::string Propath;  // the environment's propath setting, or empty
    std::string Refusal;  // a part of NewSession's error; empty when it works
  } cases[] = {
      {"a,b/proj", "", ""},
      {"a\\b/proj", "", ""},
      {"a,b\\c/proj", "[src, .]", ""},
      {"plain/proj", "[src, 'lib,old']", "the PROPATH entry {P}/lib,old holds a \",\""},
      {"a,b/proj", "[src, ../shared]", "the PROPATH entry {O}/shared holds a \",\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Folder + " " + c.Propath);
    config::testkit::Project p;
    p.Root = p.Dir.At(c.Folder);
    p.Trust();  // its files choose the installation
    // outside is the parent of the project folder, where "../shared" leads; in the expected
    // refusals {P} stands for the project root and {O} for this parent.
    std::string outside = p.Root.substr(0, p.Root.rfind('/'));
    p.Dir.Write(c.Folder + "/.vexo.yaml",
                "environments:\n  dev:\n    dlc: " + install.dlc() +
                    "\n    sourceRoots: [{path: src}]\n" +
                    (c.Propath.empty() ? "" : "    propath: " + c.Propath + "\n"));
    p.Dir.Write(c.Folder + "/src/a.p", "{inc/a.i}\nMESSAGE 1.\n");
    p.Dir.Write(c.Folder + "/src/inc/a.i",
                "MESSAGE 2.\n/* @standin error 196 Could not understand. */\n");
    auto env = p.Load().Resolve("dev");
    ASSERT_TRUE(env.ok()) << env.error().message();
    // NewSession accepts a comma inside the project's own path but refuses a PROPATH entry that
    // holds one anywhere else, whether in the entry's own part or in the parent reached by
    // "../shared".
    auto s = NewSession(p.Root, *env, "");
    if (!c.Refusal.empty()) {
      std::string want = c.Refusal;
      for (auto [key, value] : {std::pair{"{P}", p.Root}, std::pair{"{O}", outside}}) {
        // replace(at, 3, ...) relies on both placeholders being three characters long.
        if (size_t at = want.find(key); at != std::string::npos) want.replace(at, 3, value);
      }
      ASSERT_FALSE(s.ok());
      EXPECT_NE(s.error().message().find(want), std::string::npos) << s.error().message();
      continue;
    }
    ASSERT_TRUE(s.ok()) << s.error().message();
    (*s)->Workers = NewPool();
    auto r = CheckSyntax(base::Context::Background(), **s, {"src/a.p"});
    auto pre = Preprocess(base::Context::Background(), **s, "src/a.p");
    (*s)->Workers->Close();
    ASSERT_TRUE(pre.ok()) << pre.error().message();
    EXPECT_NE(pre->Content.find("MESSAGE 2."), std::string::npos) << pre->Content;
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->Results.size(), 1u);
    EXPECT_EQ(r->Results[0].File, "src/a.p");
    ASSERT_EQ(r->Results[0].Diagnostics.size(), 1u);
    const Diagnostic& d = r->Results[0].Diagnostics[0];
    // The include is reported relative to the project even though its path runs through a folder
    // holding a comma or backslash.
    EXPECT_EQ(d.File, "src/inc/a.i");
    EXPECT_EQ(d.Message, "Could not understand. (196)");
    EXPECT_EQ(d.Source, "/* @standin error 196 Could not understand. */");
  }
}

}  // namespace
}  // namespace vexo::worker
