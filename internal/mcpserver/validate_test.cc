#include "internal/mcpserver/validate.h"

#include <gtest/gtest.h>

namespace vexo::mcpserver {
namespace {

using base::json::Value;

TEST(ValidateTest, ReportsTheFirstProblemWithItsPlace) {
  Value schema = Value::parse(R"({
    "type": "object", "additionalProperties": false, "required": ["files"],
    "properties": {
      "files": {"type": "array", "items": {"type": "string"}},
      "limit": {"type": "integer"},
      "mode": {"type": "string", "enum": ["a", "b"]},
      "nested": {"type": "object", "properties": {"on": {"type": "boolean"}}},
      "maybe": {"type": ["null", "array"]}
    }})");
  struct Case {
    const char* Value;
    const char* Problem;  // empty: valid
  } cases[] = {
      {R"({"files":["a.p"]})", ""},
      {R"({"files":[],"limit":3.0,"mode":"a","nested":{"on":true},"maybe":null})", ""},
      {R"({"files":"a.p"})", "files: type: got string, want array"},
      {R"({"files":["a",2]})", "files[1]: type: got integer, want string"},
      {R"({"files":[],"limit":2.5})", "limit: type: got number, want integer"},
      {R"({"files":[],"mode":"c"})", "mode: enum: \"c\" is not one of [\"a\",\"b\"]"},
      {R"({"files":[],"nested":{"on":1}})", "nested.on: type: got integer, want boolean"},
      {R"({"files":[],"maybe":{}})", "maybe: type: got object, want null or array"},
      {R"({"limit":1})", "required: missing properties: [\"files\"]"},
      {R"({"files":[],"zz":1,"aa":2})", "unexpected additional properties [\"zz\",\"aa\"]"},
      {R"([])", "type: got array, want object"},
  };
  for (const auto& c : cases) {
    base::Error err = Validate(schema, Value::parse(c.Value));
    EXPECT_EQ(err.message(), c.Problem) << c.Value;
  }
}

}  // namespace
}  // namespace vexo::mcpserver
