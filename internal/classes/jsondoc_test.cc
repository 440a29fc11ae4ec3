/*
 * Tests ParseJSONDoc and ReadJSONDoc on inline JSON, checking which inputs are rejected and how
 * each object maps to a Class and its member signatures, plus the two extent conversions.
 */
#include "internal/classes/jsondoc.h"

#include <gtest/gtest.h>

#include "internal/platform/testkit.h"

namespace vexo::classes {
namespace {

TEST(ReadJSONDocTest, ListsOnly) {
  auto empty = ParseJSONDoc("[]");
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
  // A lone object is not a list, and a string where a bool is expected fails decoding too.
  EXPECT_FALSE(ParseJSONDoc(R"({"className": "a.B"})").ok());
  EXPECT_FALSE(ParseJSONDoc(R"([{"className": "a.B", "abstract": "yes"}])").ok());
  platform::testkit::ScratchDir dir;
  // A missing file inside the allowed root still fails at the read.
  EXPECT_FALSE(ReadJSONDoc(dir.At("missing.json"), {dir.path()}).ok());
}

TEST(ReadJSONDocTest, ClassesAndMembers) {
  // The first object has an empty name and is dropped, so three classes remain; keys such as
  // "classname" and "INHERITS" match regardless of case.
  auto classes = ParseJSONDoc(R"([
    {"className": ""},
    {"classname": "a.Thing", "INHERITS": "a.Base", "interfaces": ["a.IThing"], "final": true,
     "comments": ["Line one", "", "", "Line two"],
     "constructors": [{"name": "Thing", "returnType": "C", "extent": 3, "modifier": "public",
                       "parameters": []}],
     "methods": [{"name": "Add", "signature": "ignored", "returnType": "LC", "extent": -1,
                  "static": true, "abstract": true, "modifier": "protected",
                  "parameters": [{"name": "a", "modifier": "input_output", "type": "I", "extent": 5},
                                 {"name": "b", "modifier": "Buffer", "type": "C"},
                                 {"name": "c", "modifier": "input", "type": "lc"},
                                 {"name": "d", "modifier": "output", "type": "Progress.Lang.Object",
                                  "extent": -32767}]}],
     "properties": [{"name": "Color", "type": "a.thing", "modifier": "public"}],
     "tables": [{"name": "ttA", "modifier": "private", "noundo": true}]},
    {"className": "a.IThing", "interface": true, "enum": true, "inherits": "Progress.Lang.Object",
     "interfaces": ["a.IBase"]},
    {"className": "a.Color", "enum": true, "final": true, "serializable": true,
     "properties": [{"name": "Red", "type": "A.COLOR", "modifier": "public"}],
     "methods": [{"name": "GetValue", "returnType": "64", "modifier": "public", "parameters": []}]}
  ])");
  ASSERT_TRUE(classes.ok()) << classes.error().message();
  ASSERT_EQ(classes->size(), 3u);
  const Class& t = (*classes)[0];
  EXPECT_EQ(t.Kind, "class");
  EXPECT_EQ(t.Source, "jsondoc");
  EXPECT_EQ(t.Inherits, std::vector<std::string>{"a.Base"});
  EXPECT_EQ(t.Implements, std::vector<std::string>{"a.IThing"});
  EXPECT_EQ(t.Modifiers, std::vector<std::string>{"FINAL"});
  // Two empty comment lines in a row yield only one blank line between the paragraphs.
  EXPECT_EQ(t.Doc, "Line one\n\nLine two");
  std::vector<std::string> sigs;
  for (const auto& m : t.Members) sigs.push_back(m.Signature);
  // The constructor's return type and extent vanish. The method's signature field is unused, and
  // its -1 extent and LC code give LONGCHAR EXTENT. Lower-case "lc" stays as written, and the
  // buffer parameter loses both its mode and its type C.
  EXPECT_EQ(
      sigs,
      (std::vector<std::string>{
          "CONSTRUCTOR PUBLIC Thing()",
          "METHOD PROTECTED STATIC ABSTRACT LONGCHAR EXTENT Add(INPUT-OUTPUT a AS INTEGER "
          "EXTENT 5, BUFFER b FOR , INPUT c AS lc, OUTPUT d AS Progress.Lang.Object EXTENT)",
          "DEFINE PUBLIC PROPERTY Color AS a.thing", "DEFINE PRIVATE TEMP-TABLE ttA NO-UNDO"}));
  const Class& i = (*classes)[1];
  // Both interface and enum are set, and interface wins; its inherits key is dropped in favour of
  // its interfaces list.
  EXPECT_EQ(i.Kind, "interface");
  EXPECT_EQ(i.Inherits, std::vector<std::string>{"a.IBase"});
  EXPECT_TRUE(i.Implements.empty());
  const Class& e = (*classes)[2];
  EXPECT_EQ(e.Kind, "enum");
  EXPECT_EQ(e.Modifiers, (std::vector<std::string>{"FINAL", "SERIALIZABLE"}));
  // Methods come before properties whatever order the JSON gives; Red is an enum member because
  // its type A.COLOR matches a.Color ignoring case.
  EXPECT_EQ(e.Members[0].Kind, "method");
  EXPECT_EQ(e.Members[1].Kind, "enum-member");
  EXPECT_EQ(e.Members[1].Signature, "Red");
}

// Both -1 and -32767 write as indeterminate, which reads back as -32767.
TEST(JsonDocExtentTest, Encoding) {
  EXPECT_EQ(JsonDocExtent(0), "");
  EXPECT_EQ(JsonDocExtent(-1), "indeterminate");
  EXPECT_EQ(JsonDocExtent(-32767), "indeterminate");
  EXPECT_EQ(JsonDocExtent(5), "5");
  EXPECT_EQ(JsonDocExtentValue("indeterminate"), -32767);
  EXPECT_EQ(JsonDocExtentValue("x"), 0);
  EXPECT_EQ(JsonDocExtentValue("12"), 12);
}

}  // namespace
}  // namespace vexo::classes
