#include "internal/worker/xref.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

// A cross-reference in the compiler's layout: a default namespace, Windows separators, a
// control character copied from a string literal, an include file, a class with its lists and a
// method whose parameters are listed out of order.
constexpr const char* kXref = R"(<?xml version="1.0" encoding="windows-1252"?>
<Cross-reference xmlns="uri:schemas-progress-com:XREFD:0005">
  <Source File-name="src\app\Thing.cls">
    <File-num>1</File-num>
    <Reference Reference-type="STRING" Object-identifier="bell)"
                              "\x07"
                              R"(here">
      <File-num>1</File-num><Line-num>3</Line-num><Object-context/><Detail/>
      <Is-static>false</Is-static><Is-abstract>false</Is-abstract>
    </Reference>
    <Reference Reference-type="CLASS" Object-identifier="app.Thing">
      <File-num>1</File-num><Line-num>1</Line-num><Object-context/>
      <Is-static>false</Is-static><Is-abstract>TRUE</Is-abstract>
      <Class-ref>
        <Inherited-list>app.Base
Progress.Lang.Object</Inherited-list>
        <Implements-list>app.IOne, app.ITwo	app.IThree</Implements-list>
        <Is-final>false</Is-final><Is-serializable>true</Is-serializable>
      </Class-ref>
    </Reference>
    <Reference Reference-type="METHOD" Object-identifier="Add">
      <File-num>1</File-num><Line-num>5</Line-num><Access-mode>PUBLIC</Access-mode>
      <Is-static>true</Is-static><Is-abstract>false</Is-abstract>
      <Parameter-ref Order="2" Parameter-mode="OUTPUT" Parameter-name="b" Parameter-type="CHARACTER"><Dimension>0</Dimension></Parameter-ref>
      <Parameter-ref Order="1" Parameter-mode="INPUT" Parameter-name="a" Parameter-type="INTEGER"><Dimension>3</Dimension></Parameter-ref>
    </Reference>
  </Source>
  <Source File-name="src\inc\defs.i">
    <File-num>2</File-num>
    <Reference Reference-type="SEARCH" Object-identifier="sports.Customer">
      <File-num>2</File-num><Line-num>7</Line-num><Object-context>CustNum</Object-context>
      <Detail>WHOLE-INDEX</Detail><Temp-ref/><Is-static>false</Is-static>
    </Reference>
    <Reference Reference-type="INTERFACE" Object-identifier="app.IOne">
      <File-num>9</File-num><Line-num>2</Line-num>
      <Interface-ref><Inherited-list>app.IZero,app.IBase</Inherited-list></Interface-ref>
    </Reference>
  </Source>
</Cross-reference>
)";

TEST(XrefTest, ReadsEntriesWithTheirFilesListsAndParameters) {
  testkit::SessionFixture f;
  f.project.File("src/app/Thing.cls", "");
  f.project.File("src/inc/defs.i", "");
  auto refs = ParseXref(*f.session, kXref);
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  ASSERT_EQ(refs->size(), 5u);
  const auto& r = *refs;
  EXPECT_EQ(r[0].object, "bellhere");
  EXPECT_EQ(r[0].file, "src/app/Thing.cls");
  EXPECT_EQ(r[0].line, 3);
  EXPECT_TRUE(r[1].isAbstract);
  EXPECT_EQ(r[1].inherits, (std::vector<std::string>{"app.Base", "Progress.Lang.Object"}));
  EXPECT_EQ(r[1].implements, (std::vector<std::string>{"app.IOne", "app.ITwo", "app.IThree"}));
  EXPECT_TRUE(r[1].isSerializable);
  EXPECT_FALSE(r[1].isFinal);
  EXPECT_TRUE(r[2].isStatic);
  EXPECT_EQ(r[2].accessMode, "PUBLIC");
  EXPECT_EQ(base::json::Dump(base::json::Encode(r[2].parameters)),
            R"([{"name":"a","mode":"INPUT","type":"INTEGER","dimension":3},)"
            R"({"name":"b","mode":"OUTPUT","type":"CHARACTER"}])");
  EXPECT_EQ(r[3].file, "src/inc/defs.i");
  EXPECT_EQ(r[3].context, "CustNum");
  EXPECT_EQ(r[3].detail, "WHOLE-INDEX");
  EXPECT_EQ(r[4].file, "");  // a file number no Source declares
  EXPECT_EQ(r[4].inherits, (std::vector<std::string>{"app.IZero", "app.IBase"}));
  EXPECT_EQ(base::json::Dump(base::json::Encode(r[3])),
            R"({"type":"SEARCH","object":"sports.Customer","context":"CustNum",)"
            R"("file":"src/inc/defs.i","line":7,"detail":"WHOLE-INDEX"})");

  auto files = XrefFiles(*f.session, kXref);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, (std::vector<std::string>{f.project.root + "/src/app/Thing.cls",
                                              f.project.root + "/src/inc/defs.i"}));
  EXPECT_FALSE(ParseXref(*f.session, "<Cross-reference><Source>").ok());
}

XrefReference Ref(std::string type, std::string object, std::string context, std::string file) {
  XrefReference r;
  r.type = std::move(type);
  r.object = std::move(object);
  r.context = std::move(context);
  r.file = std::move(file);
  return r;
}

XrefFilter Filter(std::vector<std::string> types, std::string text = "", std::string file = "",
                  int64_t offset = 0, int64_t limit = 0) {
  XrefFilter f;
  f.types = std::move(types);
  f.text = std::move(text);
  f.file = std::move(file);
  f.offset = offset;
  f.limit = limit;
  return f;
}

TEST(XrefTest, FilterHidesNoiseUnlessAskedAndMatchesTextsWithoutCase) {
  XrefReference string = Ref("STRING", "Hello", "", "src/a.p");
  XrefReference search = Ref("SEARCH", "sports.Customer", "CustNum", "src/inc/defs.i");
  XrefReference lower = Ref("string", "x", "", "src/a.p");
  struct Case {
    XrefFilter filter;
    std::vector<bool> want;  // string, search, lower
  } cases[] = {
      {Filter({}), {false, true, true}},  // only the exact upper-case names are noise
      {Filter({"string"}), {true, false, true}},
      {Filter({"Search", "STRING"}), {true, true, true}},
      {Filter({}, "custnum"), {false, true, false}},  // the context counts
      {Filter({}, "CUSTOMER"), {false, true, false}},
      {Filter({}, "", "DEFS"), {false, true, false}},
      {Filter({"STRING"}, "hell", "a.p"), {true, false, false}},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.filter.Matches(string), c.want[0]) << i;
    EXPECT_EQ(c.filter.Matches(search), c.want[1]) << i;
    EXPECT_EQ(c.filter.Matches(lower), c.want[2]) << i;
  }
}

TEST(XrefTest, PagesCountEveryTypeAndCapTheLimit) {
  testkit::SessionFixture f;
  std::string source = "FIND FIRST Customer NO-LOCK NO-ERROR.\n";
  for (int i = 0; i < 1100; ++i) source += "MESSAGE \"m" + std::to_string(i) + "\".\n";
  f.project.File("src/many.p",
                 "DEFINE TEMP-TABLE Customer NO-UNDO FIELD CustNum AS INTEGER.\n" + source);
  auto all = Xref(base::Context::Background(), *f.session, "src/many.p", {});
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_TRUE(all->success);
  EXPECT_EQ(all->file, "src/many.p");
  EXPECT_GE(all->counts["STRING"], 1100);
  EXPECT_EQ(all->counts["COMPILE"], 1);
  for (const auto& r : all->references) EXPECT_NE(r.type, "STRING");
  int64_t strings = all->counts["STRING"];

  struct Case {
    int64_t offset, limit;
    size_t page;
    int64_t next;
  } cases[] = {
      {0, 0, 100, 100},        {-10, 0, 100, 100},
      {0, 5000, 1000, 1000},   {1000, 5000, static_cast<size_t>(strings - 1000), 0},
      {strings + 5, 10, 0, 0},
  };
  for (const auto& c : cases) {
    auto r = Xref(base::Context::Background(), *f.session, "src/many.p",
                  Filter({"string"}, "", "", c.offset, c.limit));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->total, strings);
    EXPECT_EQ(r->references.size(), c.page) << c.offset << " " << c.limit;
    EXPECT_EQ(r->nextOffset, c.next) << c.offset << " " << c.limit;
    if (!r->references.empty()) {
      EXPECT_EQ(r->references[0].type, "STRING");
    }
  }
}

// The real OpenEdge output kept beside the project, when it is there.
std::string ReferenceFile(const std::string& name) {
  for (const std::string& dir : {testkit::SourceDir() + "/../shared/reference/openedge",
                                 std::string("/work/shared/reference/openedge")}) {
    std::ifstream in(dir + "/" + name, std::ios::binary);
    if (in) return std::string(std::istreambuf_iterator<char>(in), {});
  }
  return "";
}

std::string Entry(const XrefReference& r) {
  return r.type + " " + r.object + " " + std::to_string(r.line) + " " + r.context + " " + r.detail;
}

TEST(XrefTest, ReadsARealOpenEdgeCrossReference) {
  std::string text = ReferenceFile("xref01.p.xref");
  if (text.empty()) GTEST_SKIP() << "the real OpenEdge samples are not present";
  testkit::SessionFixture f;
  auto refs = ParseXref(*f.session, text);
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  ASSERT_EQ(refs->size(), 45u);
  const auto& r = *refs;
  EXPECT_EQ(Entry(r[0]), "COMPILE sample\\xref.p 1  ");
  EXPECT_EQ(Entry(r[3]), "BLOCK-LEVEL  1 ON ERROR UNDO, THROW ");
  EXPECT_EQ(Entry(r[6]), "SEARCH sports2000.Warehouse 3 warehousenum WHOLE-INDEX");
  EXPECT_EQ(Entry(r[11]), "SEARCH sports2000.Customer 4 CountryPost ");
  EXPECT_EQ(Entry(r[12]), "SORT-ACCESS sports2000.Customer 4 Address ");
  EXPECT_EQ(Entry(r[26]), "FUNCTION f1 20  character");
  EXPECT_EQ(base::json::Dump(base::json::Encode(r[26].parameters)),
            R"([{"name":"x1","mode":"INPUT","type":"PROGRESS.LANG.OBJECT"}])");
  EXPECT_EQ(Entry(r[35]), "SUBSCRIBE World  31  ");  // the event name keeps its trailing blank
  EXPECT_EQ(Entry(r[42]), "NEW Progress.Lang.Object 11  ");
  EXPECT_EQ(Entry(r[44]), "RUN foobar.p 33  ");
}

// The stand-in writes what OpenEdge writes: entries on the statement's first line, the index that
// brackets the WHERE, SORT-ACCESS for the order the index does not give, routines at their END,
// RUN of a path written without quotes after the other entries.
TEST(XrefTest, ReadsTheStandinCrossReference) {
  testkit::SessionFixture f("    databases:\n      - name: sports\n        connect: -db db/sports -1\n");
  f.project.File("db/sports/schema.df",
                 "ADD TABLE \"Customer\"\n\nADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
                 "ADD FIELD \"Country\" OF \"Customer\" AS character\n\n"
                 "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  PRIMARY\n"
                 "  INDEX-FIELD \"CustNum\" ASCENDING\n\n"
                 "ADD INDEX \"Country\" ON \"Customer\"\n  INDEX-FIELD \"Country\" ASCENDING\n\n");
  f.project.File("src/rules.p",
                 "FOR EACH Customer\n"
                 "    WHERE Customer.Country = \"France\" NO-LOCK\n"
                 "    BY Customer.CustNum DESCENDING:\n"
                 "END.\n"
                 "RUN adecomm/_setcurs.p (\"WAIT\").\n"
                 "PROCEDURE p:\n"
                 "  FIND FIRST Customer NO-LOCK.\n"
                 "END PROCEDURE.\n");
  auto r = Xref(base::Context::Background(), *f.session, "src/rules.p", {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->success) << base::json::Dump(base::json::Encode(*r));
  std::vector<std::string> got;
  for (const auto& ref : r->references) got.push_back(Entry(ref));
  EXPECT_EQ(got, (std::vector<std::string>{
                     "ACCESS Country 1 sports.Customer ",
                     "ACCESS CustNum 1 sports.Customer ",
                     "SEARCH sports.Customer 1 Country ",
                     "SORT-ACCESS sports.Customer 1 CustNum ",
                     "SEARCH sports.Customer 7 CustNum WHOLE-INDEX",
                     "PROCEDURE p 8  ",
                     "RUN adecomm/_setcurs.p 5  ",
                 }));
  EXPECT_EQ(r->counts["STRING"], 5);  // Customer twice, France, WAIT and P
}

TEST(XrefTest, AFileThatDoesNotCompileIsAResult) {
  testkit::SessionFixture f;
  f.project.File("src/bad.p", "/* @standin error 196 Could not understand line 1. */\n");
  auto r = Xref(base::Context::Background(), *f.session, "src/bad.p", {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->success);
  EXPECT_EQ(r->errors, 1);
  auto json = base::json::Encode(*r);
  EXPECT_EQ(json["references"], base::json::Value::array());
  EXPECT_TRUE(json["counts"].is_object());
  EXPECT_FALSE(json.contains("nextOffset"));
}

}  // namespace
}  // namespace vexo::worker
