/*
 * Tests FromReflection against handwritten describe-class JSON: one class with every kind of
 * member, an interface, two enums, and the failure answers. Each test parses a raw string, asserts
 * ok(), and then compares the model's fields. Member checks go through ReflectedSignatures, which
 * reduces a class to its members' Signature strings. The expectations pin down how reflection
 * values become declaration syntax, such as "PackagePrivate" becoming PACKAGE-PRIVATE.
 */
#include "internal/classes/reflection.h"

#include <gtest/gtest.h>

namespace vexo::classes {
namespace {

// Signatures are collected in the class's member order, so each comparison below checks the order
// of members as well as their text.
std::vector<std::string> ReflectedSignatures(const Class& c) {
  std::vector<std::string> out;
  for (const auto& m : c.Members) out.push_back(m.Signature);
  return out;
}

TEST(FromReflectionTest, ClassMembers) {
  auto c = FromReflection(R"({
    "name": "acme.Thing", "inherits": "Progress.Lang.Object", "interfaces": ["acme.IThing"],
    "abstract": true, "final": true, "serializable": true,
    "constructors": [{"name": "Thing", "access": "PackagePrivate", "static": true,
                      "parameters": [{"name": "t", "mode": "Output", "dataType": "Table",
                                      "dataTypeName": "ttOrder", "extent": 0},
                                     {"name": "b", "mode": "Buffer", "dataType": "Buffer",
                                      "dataTypeName": "Customer", "extent": 0}]}],
    "methods": [{"name": "Get", "access": "Public", "static": true, "override": true,
                 "returnType": "Object", "returnTypeName": "Progress.Lang.Object",
                 "returnExtent": null,
                 "parameters": [{"name": "p", "mode": "InputOutput", "dataType": "Character",
                                 "extent": null}]}],
    "properties": [{"name": "When", "access": "Public", "dataType": "DateTimeTZ", "extent": -1,
                    "get": "Public", "set": "Private"}],
    "events": [{"name": "Done", "access": "Public", "parameters": []}],
    "variables": [{"name": "v", "access": "PackageProtected", "dataType": "Object"}]
  })");
  ASSERT_TRUE(c.ok()) << c.error().message();
  EXPECT_EQ(c->Source, "reflection");
  // Progress.Lang.Object as the parent is expected to leave Inherits empty, while the enum case
  // further down keeps "a.Base".
  EXPECT_TRUE(c->Inherits.empty());
  EXPECT_EQ(c->Implements, std::vector<std::string>{"acme.IThing"});
  EXPECT_EQ(c->Modifiers, (std::vector<std::string>{"ABSTRACT", "FINAL", "SERIALIZABLE"}));
  // The constructor's "static" does not appear in its signature. A Table parameter reads OUTPUT
  // TABLE with its table name, and a Buffer parameter loses its mode and names its table after
  // FOR. An extent of 0 prints nothing, while -1 or null prints a bare EXTENT.
  EXPECT_EQ(ReflectedSignatures(*c),
            (std::vector<std::string>{
                "CONSTRUCTOR PACKAGE-PRIVATE Thing(OUTPUT TABLE ttOrder, BUFFER b FOR Customer)",
                "METHOD PUBLIC STATIC OVERRIDE Progress.Lang.Object Get(INPUT-OUTPUT p AS "
                "CHARACTER EXTENT)",
                "DEFINE PUBLIC PROPERTY When AS DATETIME-TZ EXTENT GET. PRIVATE SET.",
                "DEFINE PUBLIC EVENT Done SIGNATURE VOID()",
                "DEFINE PACKAGE-PROTECTED VARIABLE v AS OBJECT"}));
}

TEST(FromReflectionTest, InterfacesAndEnums) {
  auto i = FromReflection(
      R"({"name": "a.IAll", "interface": true, "abstract": true, "interfaces": ["a.IA", "a.IB"]})");
  ASSERT_TRUE(i.ok());
  EXPECT_EQ(i->Kind, "interface");
  // For an interface, "interfaces" fills Inherits rather than Implements, and its "abstract" flag
  // adds no modifier.
  EXPECT_EQ(i->Inherits, (std::vector<std::string>{"a.IA", "a.IB"}));
  EXPECT_TRUE(i->Implements.empty());
  EXPECT_TRUE(i->Modifiers.empty());

  auto e = FromReflection(R"({"name": "a.Perm", "enum": true, "flagsEnum": true, "final": true,
      "inherits": "Progress.Lang.FlagsEnum", "enumNames": "A,B,,C",
      "properties": [{"name": "X", "dataType": "Integer"}]})");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->Kind, "enum");
  // For a flags enum, Progress.Lang.FlagsEnum is dropped as the parent and FLAGS is the only
  // modifier even though "final" is set. The members come from enumNames with the empty item
  // skipped, and "properties" is ignored.
  EXPECT_TRUE(e->Inherits.empty());
  EXPECT_EQ(e->Modifiers, std::vector<std::string>{"FLAGS"});
  EXPECT_EQ(ReflectedSignatures(*e), (std::vector<std::string>{"A", "B", "C"}));

  auto other = FromReflection(R"({"name": "a.E", "enum": true, "inherits": "a.Base"})");
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(other->Inherits, std::vector<std::string>{"a.Base"});
}

TEST(FromReflectionTest, Failures) {
  auto err = FromReflection(R"({"name": "a.Gone", "error": "class not found"})");
  ASSERT_FALSE(err.ok());
  // A class OpenEdge could not describe fails with "name: error"; text that is not JSON fails too.
  EXPECT_EQ(err.error().message(), "a.Gone: class not found");
  EXPECT_FALSE(FromReflection("not json").ok());
}

}  // namespace
}  // namespace vexo::classes
