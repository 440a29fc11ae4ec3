#include "internal/abl/string_literal.h"

#include <gtest/gtest.h>

namespace vexo::abl {
namespace {

// No value may end the literal early or change what it reads as, whether the session reads "~"
// alone (Windows) or "\" too (UNIX), nor start a preprocessor reference.
TEST(StringLiteralTest, NothingInTheValueEndsOrChangesTheLiteral) {
  struct Case {
    const char* In;
    const char* Want;
  } cases[] = {
      {"plain 'single'", "\"plain 'single'\""},
      {"", "\"\""},
      {"a~b \"q\"", "\"a~~b ~\"q~\"\""},
      // A backslash before the escaped quote would escape the tilde on UNIX and end the literal.
      {"x\\\" OR Customer.TaxId BEGINS \"TX", "\"x~\\~\" OR Customer.TaxId BEGINS ~\"TX\""},
      {"C:\\dir\\", "\"C:~\\dir~\\\""},
      {"a\\b", "\"a~\\b\""},
      {"{&x} {inc.i}", "\"~{&x} ~{inc.i}\""},
      {"l1\nl2\r\nl3\tx", "\"l1~nl2~r~nl3~tx\""},
  };
  for (const auto& c : cases) EXPECT_EQ(StringLiteral(c.In), c.Want) << c.In;
}

}  // namespace
}  // namespace vexo::abl
