/*
 * Tests Validate by comparing the exact error message it returns for each value, with an empty
 * expected message meaning the value must pass. The first test uses one schema that exercises
 * every keyword Validate reads. The second test checks that errors about unexpected keys stay
 * bounded: at most five keys are named and the rest are counted, and each named key is cut short
 * and ends in "…".
 */
#include "internal/mcpserver/validate.h"

#include <gtest/gtest.h>

namespace vexo::mcpserver {
namespace {

using base::json::Value;

TEST(ValidateTest, ReportsTheFirstProblemWithItsPlace) {
  // The cases below show that "limit", typed integer, accepts 3.0 but rejects 2.5, which is
  // reported as "number". They also show that unexpected keys are listed in the order the value
  // gives them ("zz" before "aa"), not sorted.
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
      {R"({"files":[],"a":1,"b":2,"c":3,"d":4,"e":5})",
       "unexpected additional properties [\"a\",\"b\",\"c\",\"d\",\"e\"]"},
      {R"([])", "type: got array, want object"},
  };
  // The value text goes into the failure output, so a failing case shows which input it was.
  for (const auto& c : cases) {
    base::Error err = Validate(schema, Value::parse(c.Value));
    EXPECT_EQ(err.message(), c.Problem) << c.Value;
  }
}

// A call of many unknown keys names the first few and counts the rest: 80,000 keys once made an
// answer of 709 KB.
TEST(ValidateTest, NamesTheFirstUnexpectedKeysAndCountsTheRest) {
  // Only "files" is declared and additionalProperties is false, so every generated key is
  // unexpected.
  Value schema = Value::parse(R"({"type": "object", "additionalProperties": false,
                                  "properties": {"files": {"type": "array"}}})");
  // Built as text: inserting into the ordered object one key at a time is quadratic.
  std::string text = R"({"files": [])";
  // This makes 10,000 extra keys, key100000 to key109999; five are named, leaving 10000 - 5 = 9995
  // counted as "more".
  for (int i = 0; i < 10000; ++i) text += ",\"key" + std::to_string(100000 + i) + "\": 1";
  Value many = *base::json::Parse(text + "}");
  base::Error err = Validate(schema, many);
  EXPECT_EQ(
      err.message(),
      "unexpected additional properties "
      "[\"key100000\",\"key100001\",\"key100002\",\"key100003\",\"key100004\"] and 9995 more");

  // Each key is cut too, wherever an error names it: seven keys of 200 KB once made an answer
  // of 1 MB.
  const std::string cut = std::string(99, 'k') + "é…";
  // Each key is 99 'k's, an 'é' and 200,000 copies of one letter. The expected cut keeps the 99
  // 'k's and the whole two-byte 'é', then adds '…'.
  std::string huge_keys = R"({"files": [])";
  // The letters 'a' to 'g' make seven keys: five are named and "2 more" are counted.
  for (char c = 'a'; c < 'h'; ++c) {
    huge_keys += ",\"" + std::string(99, 'k') + "é" + std::string(200000, c) + "\": 1";
  }
  err = Validate(schema, *base::json::Parse(huge_keys + "}"));
  EXPECT_EQ(err.message(), "unexpected additional properties [\"" + cut + "\",\"" + cut + "\",\"" +
                               cut + "\",\"" + cut + "\",\"" + cut + "\"] and 2 more");
  // When additionalProperties is a schema, the offending key becomes the error's place, and that
  // place is cut the same way.
  Value typed = Value::parse(R"({"type": "object",
                                 "additionalProperties": {"type": "integer"}})");
  err = Validate(typed, *base::json::Parse(R"({")" + std::string(99, 'k') + "é" +
                                           std::string(200000, 'x') + R"(": "text"})"));
  EXPECT_EQ(err.message(), cut + ": type: got string, want integer");
}

}  // namespace
}  // namespace vexo::mcpserver
