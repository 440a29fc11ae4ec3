/*
 * Checks the ablunit readers against small inline inputs: annotated sources through Parse, a
 * scratch folder through Discover, an XML results document through ParseReport and a progress text
 * through ParseUpdates. Names flattens a parsed file's tests into one string, so each parse case
 * compares with a single expectation.
 */
#include "internal/ablunit/ablunit.h"

#include <gtest/gtest.h>

#include "internal/platform/testkit.h"

namespace vexo::ablunit {
namespace {

std::string Names(const TestFile& f) {
  std::string out;
  for (const auto& t : f.Tests) {
    out += (out.empty() ? "" : " ") + t.Name + "@" + std::to_string(t.Line) +
           (t.Ignored ? "!ignored" : "") + (t.Expected.empty() ? "" : "=" + t.Expected);
  }
  return out;
}

TEST(ParseTest, FindsAnnotatedTests) {
  // The path's extension picks class or procedure rules; an empty Tests string means no test is
  // found.
  struct Case {
    const char* Path;
    std::string Text;
    std::string Tests;
  } cases[] = {
      {"t/A.cls", "CLASS t.A:\n@Test.\nMETHOD PUBLIC VOID testAdd():\n", "testAdd@3"},
      {"t/A.cls", "@Test.\n@Ignore.\nMETHOD PUBLIC VOID testAdd():", "testAdd@3!ignored"},
      {"t/A.cls", "@Test.\nDEFINE VARIABLE x AS INTEGER.\nMETHOD PUBLIC VOID testAdd():", ""},
      {"t/A.cls", "@Test (expected=\"Progress.Lang.AppError\").\nMETHOD PUBLIC VOID t1 ():",
       "t1@2=Progress.Lang.AppError"},
      {"t/A.cls", "@Test(expected='Progress.Lang.AppError').\n\n\n  METHOD PUBLIC VOID t2():",
       "t2@4=Progress.Lang.AppError"},
      {"t/A.cls", "/* @Test. */\nMETHOD PUBLIC VOID hidden():", ""},
      {"t/A.cls", "/* outer /* inner */ @Test. */\nMETHOD PUBLIC VOID hidden():", ""},
      {"t/A.cls", "x = 1. // @Test.\nMETHOD PUBLIC VOID hidden():", ""},
      // Right after a number's period or a word, "/*" opens a comment too.
      {"t/A.cls", "x = 1./* it's\n@Test.\nMETHOD PUBLIC VOID hidden():\n*/", ""},
      {"t/p.p", "RUN a.p/*\n@Test.\nPROCEDURE hidden:\n*/.", ""},
      {"t/A.cls", "s = \"// not a comment\".\n@Test.\nMETHOD PUBLIC VOID seen():", "seen@3"},
      {"t/A.cls", "s = \"a~\"/*b\".\n@Test.\nMETHOD PUBLIC VOID seen():", "seen@3"},
      {"t/A.cls", "@Test.\nPROCEDURE asProcedure:", "asProcedure@2"},
      // A quote in a directive line or an include's arguments opens no string past them.
      {"t/p.p", "&SCOPED-DEFINE NOTE it's\n/*\n@Test.\nPROCEDURE hidden:\n*/\n", ""},
      {"t/p.p", "{t/inc.i 'x}\n/*\n@Test.\nPROCEDURE hidden:\n*/\n", ""},
      {"t/p.p", "@Test.\nMETHOD PUBLIC VOID notInAProcedureFile():", ""},
      {"t/p.p", "@Test.\nPROCEDURE testOne:\nEND.\n@Before.\nPROCEDURE setUp:\n", "testOne@2"},
      // Invalid bytes become one blank, which may stand before an annotation.
      {"t/A.CLS", "\xff\xfe@Test.\nMETHOD PUBLIC VOID afterBadBytes():", "afterBadBytes@2"},
      {"t/A.cls", "\xff\n@Test.\nMETHOD PUBLIC VOID afterBadLine():", "afterBadLine@3"},
  };
  for (const auto& c : cases) EXPECT_EQ(Names(Parse(c.Path, c.Text)), c.Tests) << c.Text;
}

TEST(ParseTest, SuitesClassesAndErrorHandling) {
  TestFile suite = Parse(
      "s/AllTests.cls", "@TestSuite(classes=\"a.B, c.D\", procedures=\"x.p\").\nCLASS s.AllTests:");
  // The suite annotation alone sets IsSuite; the classes and procedures lists are split on commas
  // and trimmed into one list.
  EXPECT_TRUE(suite.IsSuite);
  EXPECT_EQ(suite.Suite, (std::vector<std::string>{"a.B", "c.D", "x.p"}));
  EXPECT_TRUE(suite.Tests.empty());
  EXPECT_EQ(suite.ClassName, "s.AllTests");
  EXPECT_EQ(suite.Kind, "class");
  // Comments are blanked before the search, so the commented ROUTINE-LEVEL statement on the next
  // line does not set Throws.
  EXPECT_TRUE(Parse("p.p", "BLOCK-LEVEL ON ERROR UNDO, THROW.").Throws);
  EXPECT_FALSE(Parse("p.p", "/* ROUTINE-LEVEL ON ERROR UNDO, THROW. */").Throws);
  // Tests and Warnings are empty and omitted, and Throws and IsSuite have no field, leaving four
  // keys.
  EXPECT_EQ(
      base::json::Dump(base::json::Encode(suite)),
      R"({"file":"s/AllTests.cls","kind":"class","class":"s.AllTests","suite":["a.B","c.D","x.p"]})");
  TestFile f = Parse("t/A.cls", "@Test.\nMETHOD PUBLIC VOID TestAdd():");
  // The test is declared as TestAdd, and the lowercase lookup still finds it.
  EXPECT_TRUE(f.HasTest("testadd"));
  EXPECT_FALSE(f.HasTest("other"));
}

// a.p sorts before b/B.cls by bytes. c.p has no test, .hidden and skip are left out, and w.w is no
// test file, leaving two files.
TEST(DiscoverTest, WalksInNameOrderAndLeavesOutHiddenAndGivenFolders) {
  platform::testkit::ScratchDir dir;
  dir.Write("t/b/B.cls", "@Test.\nMETHOD PUBLIC VOID one():");
  dir.Write("t/a.p", "@Test.\nPROCEDURE two:");
  dir.Write("t/c.p", "PROCEDURE notATest:");
  dir.Write("t/.hidden/H.cls", "@Test.\nMETHOD PUBLIC VOID h():");
  dir.Write("t/skip/S.cls", "@Test.\nMETHOD PUBLIC VOID s():");
  dir.Write("t/w.w", "@Test.\nPROCEDURE w:");
  auto found = Discover(dir.At("t"), {dir.At("t/skip")}, {dir.path()});
  ASSERT_TRUE(found.ok()) << found.error().message();
  ASSERT_EQ(found->size(), 2u);
  EXPECT_EQ((*found)[0].File, dir.At("t/a.p"));
  EXPECT_EQ((*found)[1].File, dir.At("t/b/B.cls"));
  // A missing folder fails the walk instead of giving an empty list.
  EXPECT_FALSE(Discover(dir.At("missing"), {}, {dir.path()}).ok());
}

TEST(ReportTest, ReadsCasesDepthFirstWithTheirStatus) {
  // Case a has both failure and error and counts as failed with the failure's message. Its time
  // "1,234.5" is 1234500 ms, "0,25" is 250 ms and "x" gives 0.
  const char* xml = R"(<?xml version="1.0"?>
<testsuites name="all">
  <testsuite name="outer">
    <testcase name="a" classname="t.A" time="1,234.5"><failure message="boom" type="Progress.Lang.AppError">runTest t.A at line 12  (t/A.cls)
other noise
main.p at line -1  (main.p)</failure><error message="ignored"/></testcase>
    <testcase name="b" classname="t.A" status="FAILURE" time="0,25"/>
    <testcase name="c" classname="t.A" ignored="TRUE" time="x"/>
    <testcase name="d" classname="t.A"><skipped/></testcase>
    <testsuite name="inner"><testcase name="e" status="Error"/><testcase name="f"/></testsuite>
  </testsuite>
</testsuites>)";
  auto cases = ParseReport(xml);
  ASSERT_TRUE(cases.ok()) << cases.error().message();
  ASSERT_EQ(cases->size(), 6u);
  struct Want {
    const char *Name, *Suite, *Status;
    int64_t Ms;
  } want[] = {{"a", "outer", "failed", 1234500}, {"b", "outer", "failed", 250},
              {"c", "outer", "skipped", 0},      {"d", "outer", "skipped", 0},
              {"e", "inner", "error", 0},        {"f", "inner", "passed", 0}};
  for (size_t i = 0; i < 6; ++i) {
    EXPECT_EQ((*cases)[i].Name, want[i].Name);
    EXPECT_EQ((*cases)[i].Suite, want[i].Suite);
    EXPECT_EQ((*cases)[i].Status, want[i].Status) << want[i].Name;
    EXPECT_EQ((*cases)[i].DurationMs, want[i].Ms) << want[i].Name;
  }
  const Case& a = (*cases)[0];
  EXPECT_EQ(a.Message, "boom");
  EXPECT_EQ(a.ErrorType, "Progress.Lang.AppError");
  // "other noise" is no frame, so two of the three lines remain.
  ASSERT_EQ(a.Stack.size(), 2u);
  EXPECT_EQ(a.Stack[0].Routine, "runTest t.A");
  EXPECT_EQ(a.Stack[0].Line, 12);
  EXPECT_EQ(a.Stack[0].File, "t/A.cls");
  EXPECT_EQ(a.Stack[1].Line, -1);
  // b fails only by its status attribute, so it carries no message.
  EXPECT_EQ((*cases)[1].Message, "");

  auto single = ParseReport(R"(<testsuite name="only"><testcase name="x"/></testsuite>)");
  ASSERT_TRUE(single.ok());
  // A lone testsuite root is itself the suite of its case.
  EXPECT_EQ((*single)[0].Suite, "only");
  // Empty and unclosed documents both fail as XML.
  EXPECT_FALSE(ParseReport("").ok());
  EXPECT_FALSE(ParseReport("<testsuite>").ok());
}

TEST(UpdatesTest, FollowsTheRunAsItGoes) {
  // suite holds t/A.cls, with testOne and testTwo, and the childless t/Empty.cls. The CRLF ending
  // is folded to LF.
  std::string tree =
      "TEST_TREE suite?1?1*t/A.cls?2?2*testOne?3?3*\\NULL*testTwo?4?4*\\NULL*\\NULL*"
      "t/Empty.cls?5?5*\\NULL*\\NULL\r\n";
  Progress running = ParseUpdates(tree + "TEST_START 1\nTEST_START 2\nTEST_START 3\n");
  // Nodes 1, 2 and 3 are open, and the latest that is a test, node 3, is running.
  EXPECT_EQ(running.Running, "t/A.cls:testOne");
  EXPECT_FALSE(running.Complete);

  // testTwo's first message is kept, while the frame line, the second message and the NOISE line
  // are passed over.
  Progress p = ParseUpdates(tree +
                            "TEST_START 1\nTEST_START 2\nTEST_START 3\nTEST_END 3 0.1\n"
                            "TEST_START 4\nTEST_FAIL 4\nSTACK_TRACE 4 expected 1 got 2\n"
                            "STACK_TRACE 4 runTest t.A at line 3  (t/A.cls)\n"
                            "STACK_TRACE 4 second message\nTEST_END 4\n"
                            "TEST_START 5\nTEST_END 5\nTEST_END 2\nCOMPLETE\nNOISE here\n");
  ASSERT_EQ(p.Finished.size(), 3u);
  EXPECT_EQ(p.Finished[0].Name, "t/A.cls:testOne");
  EXPECT_EQ(p.Finished[0].Status, "passed");
  EXPECT_EQ(p.Finished[1].Name, "t/A.cls:testTwo");
  EXPECT_EQ(p.Finished[1].Status, "failed");
  EXPECT_EQ(p.Finished[2].Name, "suite:t/Empty.cls");  // a file node without test children
  EXPECT_EQ(p.Messages.at("t/A.cls:testTwo"), "expected 1 got 2");
  EXPECT_TRUE(p.Complete);
  EXPECT_EQ(p.Running, "suite");  // started, never ended, not a test
  // With no input, no node has started and Running stays empty.
  EXPECT_EQ(ParseUpdates("").Running, "");
}

}  // namespace
}  // namespace vexo::ablunit
