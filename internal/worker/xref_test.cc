/*
 * Tests for the cross-reference reader, its filter and the single-file Xref operation. A
 * handwritten XREF-XML text goes through ParseXref and XrefFiles. Small documents check each XML
 * form a value may take, and a document of about nineteen megabytes is read on three threads at
 * once. Filter cases are checked on hand-built entries, and whole runs of Xref on fixture projects
 * check paging, counts, the expected entry list and a file that fails to compile. Each test builds
 * its own SessionFixture, which gives the project root that reported paths are resolved against.
 */
#include "internal/worker/xref.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <thread>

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

// The two Source elements hold three and two Reference elements, so ParseXref must return five
// entries in document order, each with the file of its File-num.
TEST(XrefTest, ReadsEntriesWithTheirFilesListsAndParameters) {
  testkit::SessionFixture f;
  f.Project.File("src/app/Thing.cls", "");
  f.Project.File("src/inc/defs.i", "");
  auto refs = ParseXref(*f.Session, kXref);
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  ASSERT_EQ(refs->size(), 5u);
  const auto& r = *refs;
  // The control character inside the attribute is removed by WithoutControls before parsing, so
  // the two halves of the identifier join into one word.
  EXPECT_EQ(r[0].Object, "bellhere");
  EXPECT_EQ(r[0].File, "src/app/Thing.cls");
  EXPECT_EQ(r[0].Line, 3);
  // The document writes "TRUE" here; Flag trims and compares without case, so it still counts as
  // set.
  EXPECT_TRUE(r[1].IsAbstract);
  EXPECT_EQ(r[1].Inherits, (std::vector<std::string>{"app.Base", "Progress.Lang.Object"}));
  // "app.IOne, app.ITwo<tab>app.IThree" splits into three names: the comma and the blank after it
  // are both separators, and TypeList drops the empty piece between them.
  EXPECT_EQ(r[1].Implements, (std::vector<std::string>{"app.IOne", "app.ITwo", "app.IThree"}));
  EXPECT_TRUE(r[1].IsSerializable);
  EXPECT_FALSE(r[1].IsFinal);
  EXPECT_TRUE(r[2].IsStatic);
  EXPECT_EQ(r[2].AccessMode, "PUBLIC");
  // Order 2 comes first in the XML; the stable sort on Order puts "a" first. The zero Dimension of
  // "b" is left out by OmitEmpty.
  EXPECT_EQ(base::json::Dump(base::json::Encode(r[2].Parameters)),
            R"([{"name":"a","mode":"INPUT","type":"INTEGER","dimension":3},)"
            R"({"name":"b","mode":"OUTPUT","type":"CHARACTER"}])");
  EXPECT_EQ(r[3].File, "src/inc/defs.i");
  EXPECT_EQ(r[3].Context, "CustNum");
  EXPECT_EQ(r[3].Detail, "WHOLE-INDEX");
  EXPECT_EQ(r[4].File, "");  // a file number no Source declares
  EXPECT_EQ(r[4].Inherits, (std::vector<std::string>{"app.IZero", "app.IBase"}));
  // Empty strings and false flags are omitted, but "file" and "line" are always written, even when
  // they are empty or 0.
  EXPECT_EQ(base::json::Dump(base::json::Encode(r[3])),
            R"({"type":"SEARCH","object":"sports.Customer","context":"CustNum",)"
            R"("file":"src/inc/defs.i","line":7,"detail":"WHOLE-INDEX"})");

  // XrefFiles gives local paths under the project root, not the shorter form that entries carry in
  // File.
  auto files = XrefFiles(*f.Session, kXref);
  ASSERT_TRUE(files.ok());
  EXPECT_EQ(*files, (std::vector<std::string>{f.Project.Root + "/src/app/Thing.cls",
                                              f.Project.Root + "/src/inc/defs.i"}));
  // An unclosed document is a reader error, not an empty list.
  EXPECT_FALSE(ParseXref(*f.Session, "<Cross-reference><Source>").ok());
}

// How an entry's values are read from the XML forms the compiler may use for them.
TEST(XrefTest, ReadsValuesInEveryXmlForm) {
  testkit::SessionFixture f;
  // Each case puts `children` inside one SEARCH entry. The cases check that CDATA and entities are
  // decoded, that the first of two Line-num elements wins in RefChildren::Take, that
  // Object-context keeps its blanks, that a missing Line-num reads as 0 and a padded one as 12,
  // and that text after an inner element is not read.
  struct Case {
    const char* children;
    std::string line, context, detail;
  } cases[] = {
      {"<Line-num>4</Line-num><Detail><![CDATA[a<b]]></Detail>", "4", "", "a<b"},
      {"<Line-num>4</Line-num><Line-num>9</Line-num><Detail>x&lt;y</Detail>", "4", "", "x<y"},
      {"<Object-context> CustNum </Object-context><Detail>x<b/>z</Detail>", "0", " CustNum ", "x"},
      {"<Object-context/><Detail></Detail><Line-num> 12 </Line-num>", "12", "", ""},
  };
  for (const Case& c : cases) {
    // The Source has File-num but no File-name, so nothing here depends on a file in the project.
    std::string xml = std::string("<Cross-reference><Source><File-num>1</File-num>") +
                      "<Reference Reference-type=\"SEARCH\" Object-identifier=\"t\">" + c.children +
                      "</Reference></Source></Cross-reference>";
    auto refs = ParseXref(*f.Session, xml);
    ASSERT_TRUE(refs.ok()) << c.children << ": " << refs.error().message();
    ASSERT_EQ(refs->size(), 1u) << c.children;
    // Line is compared as text so the table can hold it beside the string fields; "0" stands for a
    // missing or unreadable Line-num.
    EXPECT_EQ(std::to_string((*refs)[0].Line), c.line) << c.children;
    EXPECT_EQ((*refs)[0].Context, c.context) << c.children;
    EXPECT_EQ((*refs)[0].Detail, c.detail) << c.children;
  }
}

// A cross-reference of tens of megabytes, read on several threads at once and again after: no
// reading may see another's memory.
TEST(XrefTest, ReadsLargeDocumentsOnSeveralThreadsAlike) {
  testkit::SessionFixture f;
  // Each entry carries an identifier of more than 2000 bytes, so 9000 of them make about 19 MB,
  // which the assertion below checks.
  constexpr int kEntries = 9000;
  std::string xml = "<Cross-reference><Source File-name=\"a.p\"><File-num>1</File-num>";
  for (int i = 0; i < kEntries; ++i) {
    xml += "<Reference Reference-type=\"STRING\" Object-identifier=\"" + std::to_string(i) +
           std::string(2000, 'x') + "\"><File-num>1</File-num><Line-num>" + std::to_string(i) +
           "</Line-num></Reference>";
  }
  xml += "</Source></Cross-reference>";
  ASSERT_GT(xml.size(), size_t{17} << 20);
  // Each thread parses the whole text twice and compares every entry's Line and Object with its
  // index. It writes only to its own failure string, so the threads share nothing but the input.
  auto check = [&](std::string* failure) {
    for (int round = 0; round < 2; ++round) {
      auto refs = ParseXref(*f.Session, xml);
      if (!refs.ok() || refs->size() != size_t{kEntries}) {
        *failure = "not read";
        return;
      }
      for (int i = 0; i < kEntries; ++i) {
        const XrefReference& r = (*refs)[i];
        if (r.Line != i || r.Object != std::to_string(i) + std::string(2000, 'x')) {
          *failure = "entry " + std::to_string(i) + " differs";
          return;
        }
      }
    }
  };
  // One failure slot per thread; an empty slot means that thread read every entry as expected.
  std::string failures[3];
  std::vector<std::thread> threads;
  for (std::string& failure : failures) threads.emplace_back(check, &failure);
  for (std::thread& t : threads) t.join();
  for (const std::string& failure : failures) EXPECT_EQ(failure, "");
}

// Sets only the four fields Matches reads; the rest keep their defaults.
XrefReference Ref(std::string type, std::string object, std::string context, std::string file) {
  XrefReference r;
  r.Type = std::move(type);
  r.Object = std::move(object);
  r.Context = std::move(context);
  r.File = std::move(file);
  return r;
}

// With offset and limit left at 0, Xref shows the first page of 100 entries.
XrefFilter Filter(std::vector<std::string> types, std::string text = "", std::string file = "",
                  int64_t offset = 0, int64_t limit = 0) {
  XrefFilter f;
  f.Types = std::move(types);
  f.Text = std::move(text);
  f.File = std::move(file);
  f.Offset = offset;
  f.Limit = limit;
  return f;
}

TEST(XrefTest, FilterHidesNoiseUnlessAskedAndMatchesTextsWithoutCase) {
  XrefReference string = Ref("STRING", "Hello", "", "src/a.p");
  XrefReference search = Ref("SEARCH", "sports.Customer", "CustNum", "src/inc/defs.i");
  // The lower-case "string" is not treated as noise, because the default exclusion compares type
  // names exactly.
  XrefReference lower = Ref("string", "x", "", "src/a.p");
  // Each Want row gives the expected result for string, search and lower, in that order. Explicit
  // Types compare without case, so {"string"} selects both STRING and string. Text is searched in
  // both Object and Context.
  struct Case {
    XrefFilter Filter;
    std::vector<bool> Want;  // string, search, lower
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
    EXPECT_EQ(c.Filter.Matches(string), c.Want[0]) << i;
    EXPECT_EQ(c.Filter.Matches(search), c.Want[1]) << i;
    EXPECT_EQ(c.Filter.Matches(lower), c.Want[2]) << i;
  }
}

// The 1100 MESSAGE statements give at least 1100 STRING entries, enough to fill more than one page
// even at the 1000 cap.
TEST(XrefTest, PagesCountEveryTypeAndCapTheLimit) {
  testkit::SessionFixture f;
  std::string source = "FIND FIRST Customer NO-LOCK NO-ERROR.\n";
  for (int i = 0; i < 1100; ++i) source += "MESSAGE \"m" + std::to_string(i) + "\".\n";
  f.Project.File("src/many.p",
                 "DEFINE TEMP-TABLE Customer NO-UNDO FIELD CustNum AS INTEGER.\n" + source);
  // An empty filter hides STRING and COMPILE, but Counts is incremented before Matches runs, so
  // both types are still counted.
  auto all = Xref(base::Context::Background(), *f.Session, "src/many.p", {});
  ASSERT_TRUE(all.ok()) << all.error().message();
  EXPECT_TRUE(all->Success);
  EXPECT_EQ(all->File, "src/many.p");
  EXPECT_GE(all->Counts["STRING"], 1100);
  EXPECT_EQ(all->Counts["COMPILE"], 1);
  for (const auto& r : all->References) EXPECT_NE(r.Type, "STRING");
  int64_t strings = all->Counts["STRING"];

  // Worked cases: offset 0 with limit 0 gives 100 entries and next offset 100. Offset -10 is
  // raised to 0. Limit 5000 is capped at 1000, with next 1000. Offset 1000 gives the remaining
  // strings-1000 entries and no next offset, since the page reaches Total. An offset past Total
  // gives an empty page.
  struct Case {
    int64_t Offset, Limit;
    size_t Page;
    int64_t Next;
  } cases[] = {
      {0, 0, 100, 100},        {-10, 0, 100, 100},
      {0, 5000, 1000, 1000},   {1000, 5000, static_cast<size_t>(strings - 1000), 0},
      {strings + 5, 10, 0, 0},
  };
  for (const auto& c : cases) {
    // Naming "string" explicitly replaces the default exclusion, so STRING entries are paged here;
    // Total is the same for every case because it ignores offset and limit.
    auto r = Xref(base::Context::Background(), *f.Session, "src/many.p",
                  Filter({"string"}, "", "", c.Offset, c.Limit));
    ASSERT_TRUE(r.ok()) << r.error().message();
    EXPECT_EQ(r->Total, strings);
    EXPECT_EQ(r->References.size(), c.Page) << c.Offset << " " << c.Limit;
    EXPECT_EQ(r->NextOffset, c.Next) << c.Offset << " " << c.Limit;
    if (!r->References.empty()) {
      EXPECT_EQ(r->References[0].Type, "STRING");
    }
  }
}

// The five fields are joined with single blanks, so an empty Context or Detail shows as a doubled
// or trailing blank in the expected strings.
std::string Entry(const XrefReference& r) {
  return r.Type + " " + r.Object + " " + std::to_string(r.Line) + " " + r.Context + " " + r.Detail;
}

TEST(XrefTest, ReadsARealOpenEdgeCrossReference) {
  // The test is skipped when testkit finds no reference file and returns empty text.
  std::string text = testkit::OpenEdgeReferenceFile("xref01.p.xref");
  if (text.empty())
    GTEST_SKIP() << "the real OpenEdge output is not beside the project (VEXO_REFERENCE_DIR)";
  testkit::SessionFixture f;
  auto refs = ParseXref(*f.Session, text);
  ASSERT_TRUE(refs.ok()) << refs.error().message();
  ASSERT_EQ(refs->size(), 45u);
  const auto& r = *refs;
  // The two trailing blanks are the empty Context and Detail of the COMPILE entry.
  EXPECT_EQ(Entry(r[0]), "COMPILE sample\\xref.p 1  ");
  EXPECT_EQ(Entry(r[3]), "BLOCK-LEVEL  1 ON ERROR UNDO, THROW ");
  EXPECT_EQ(Entry(r[6]), "SEARCH sports2000.Warehouse 3 warehousenum WHOLE-INDEX");
  EXPECT_EQ(Entry(r[11]), "SEARCH sports2000.Customer 4 CountryPost ");
  EXPECT_EQ(Entry(r[12]), "SORT-ACCESS sports2000.Customer 4 Address ");
  EXPECT_EQ(Entry(r[26]), "FUNCTION f1 20  character");
  EXPECT_EQ(base::json::Dump(base::json::Encode(r[26].Parameters)),
            R"([{"name":"x1","mode":"INPUT","type":"PROGRESS.LANG.OBJECT"}])");
  EXPECT_EQ(Entry(r[35]), "SUBSCRIBE World  31  ");  // the event name keeps its trailing blank
  EXPECT_EQ(Entry(r[42]), "NEW Progress.Lang.Object 11  ");
  EXPECT_EQ(Entry(r[44]), "RUN foobar.p 33  ");
}

// The stand-in writes what OpenEdge writes: entries on the statement's first line, the index that
// brackets the WHERE, SORT-ACCESS for the order the index does not give, routines at their END,
// RUN of a path written without quotes after the other entries.
TEST(XrefTest, ReadsTheStandinCrossReference) {
  // The configuration connects one database, sports, whose schema below gives Customer two
  // indexes, CustNum and Country.
  testkit::SessionFixture f(
      "    databases:\n      - name: sports\n        connect: -db db/sports -1\n");
  f.Project.File("db/sports/schema.df",
                 "ADD TABLE \"Customer\"\n\nADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
                 "ADD FIELD \"Country\" OF \"Customer\" AS character\n\n"
                 "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  PRIMARY\n"
                 "  INDEX-FIELD \"CustNum\" ASCENDING\n\n"
                 "ADD INDEX \"Country\" ON \"Customer\"\n  INDEX-FIELD \"Country\" ASCENDING\n\n");
  f.Project.File("src/rules.p",
                 "FOR EACH Customer\n"
                 "    WHERE Customer.Country = \"France\" NO-LOCK\n"
                 "    BY Customer.CustNum DESCENDING:\n"
                 "END.\n"
                 "RUN adecomm/_setcurs.p (\"WAIT\").\n"
                 "PROCEDURE p:\n"
                 "  FIND FIRST Customer NO-LOCK.\n"
                 "END PROCEDURE.\n");
  auto r = Xref(base::Context::Background(), *f.Session, "src/rules.p", {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  ASSERT_TRUE(r->Success) << base::json::Dump(base::json::Encode(*r));
  std::vector<std::string> got;
  for (const auto& ref : r->References) got.push_back(Entry(ref));
  // No STRING or COMPILE entry appears, because the empty filter hides them; the count below shows
  // the STRING entries still reach Counts.
  EXPECT_EQ(got, (std::vector<std::string>{
                     "ACCESS Country 1 sports.Customer ",
                     "ACCESS CustNum 1 sports.Customer ",
                     "SEARCH sports.Customer 1 Country ",
                     "SORT-ACCESS sports.Customer 1 CustNum ",
                     "SEARCH sports.Customer 7 CustNum WHOLE-INDEX",
                     "PROCEDURE p 8  ",
                     "RUN adecomm/_setcurs.p 5  ",
                 }));
  EXPECT_EQ(r->Counts["STRING"], 5);  // Customer twice, France, WAIT and P
}

// A compile error is a successful call whose result has Success false, not a returned error.
TEST(XrefTest, AFileThatDoesNotCompileIsAResult) {
  testkit::SessionFixture f;
  f.Project.File("src/bad.p", "/* @standin error 196 Could not understand line 1. */\n");
  auto r = Xref(base::Context::Background(), *f.Session, "src/bad.p", {});
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_FALSE(r->Success);
  EXPECT_EQ(r->Errors, 1);
  // The JSON form still has an empty "references" array and a "counts" object, while "nextOffset"
  // is omitted because it stays 0.
  auto json = base::json::Encode(*r);
  EXPECT_EQ(json["references"], base::json::Value::array());
  EXPECT_TRUE(json["counts"].is_object());
  EXPECT_FALSE(json.contains("nextOffset"));
}

}  // namespace
}  // namespace vexo::worker
