/*
 * Tests CheckWhere and Tokenize against a two-table schema parsed once from definition text. The
 * cases cover the normal form of accepted WHEREs, how string constants are escaped again, and the
 * refusal of everything else with its exact message and position. They also cover fields of an
 * earlier table through a qualifier, the length limit, and token kinds and positions. Most tests
 * are tables of input and expected text compared as strings.
 */
#include "internal/dbquery/where.h"

#include <gtest/gtest.h>

#include "internal/schema/parse.h"

namespace vexo::dbquery {
namespace {

// Customer(Name, Balance, Date) and Order(OrderNum, CustNum, Note).
const schema::Database& Sports() {
  // Parsed once and shared by all tests. Customer also gets a CustNum field, which the case
  // joining Order to Customer uses.
  static const schema::Database db = *schema::Parse(
      "ADD TABLE \"Customer\"\n\n"
      "ADD FIELD \"Name\" OF \"Customer\" AS character\n\n"
      "ADD FIELD \"Balance\" OF \"Customer\" AS decimal\n\n"
      "ADD FIELD \"Date\" OF \"Customer\" AS date\n\n"
      "ADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
      "ADD TABLE \"Order\"\n\n"
      "ADD FIELD \"OrderNum\" OF \"Order\" AS integer\n\n"
      "ADD FIELD \"CustNum\" OF \"Order\" AS integer\n\n"
      "ADD FIELD \"Note\" OF \"Order\" AS character\n\n");
  return db;
}

const schema::Table& Customer() { return *Sports().Table("Customer"); }
const schema::Table& Order() { return *Sports().Table("Order"); }

// Checks against Customer alone, with database "sports" and alias "sp". So "Sp.Customer.Name"
// resolves and "other.Customer.Name" doesn't; there is no qualifier and no field check.
base::Result<std::string> OnCustomer(std::string_view where) {
  return CheckWhere(where, "sports", {"sp"}, Customer(), nullptr, {});
}

// Rebuilds the whole refusal message, including FunctionList, so expectations follow the function
// set; `tables` is the list CheckWhere reports as usable.
std::string Refusal(const std::string& word, int pos, const std::string& tables = "Customer") {
  return base::Format(
      "%q at position %d isn't allowed: a WHERE may use the fields of %s, constants, operators "
      "and side-effect-free built-in functions (%s)",
      word, pos, tables, FunctionList());
}

TEST(CheckWhereTest, WritesTheNormalForm) {
  struct Case {
    std::string Where, Want;
  } cases[] = {
      {"name begins 'A' and (balance>100)",
       "Customer.Name BEGINS \"A\" AND ( Customer.Balance > 100 )"},
      {"customer.NAME = \"x\" or SPORTS.customer.name = 'y' or Sp.Customer.Name <> \"\"",
       "Customer.Name = \"x\" OR Customer.Name = \"y\" OR Customer.Name <> \"\""},
      {"date = today and date(1, 2, 2020) <= date",
       "Customer.Date = TODAY AND DATE ( 1 , 2 , 2020 ) <= Customer.Date"},
      {"not(balance ge 1.5) and Balance modulo 2 = 0",
       "NOT ( Customer.Balance GE 1.5 ) AND Customer.Balance MODULO 2 = 0"},
      {"date = 12/31/2020 and name = ?", "Customer.Date = 12/31/2020 AND Customer.Name = ?"},
      {"substring(name,1,2) matches \"*a*\" and lookup(name, 'a,b') > 0 and now <> ?",
       "SUBSTRING ( Customer.Name , 1 , 2 ) MATCHES \"*a*\" AND LOOKUP ( Customer.Name , \"a,b\" ) "
       "> 0 AND NOW <> ?"},
  };
  for (const auto& c : cases) {
    auto got = OnCustomer(c.Where);
    // On error the message is compared instead, so a failing case prints why it was refused.
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.Want) << c.Where;
  }
}

// The inputs use the tokenizer's tilde escapes and raw control characters. The outputs are what
// abl::StringLiteral writes for the resolved values: for example, "~q~~" resolves to q~ and comes
// back as "q~~".
TEST(CheckWhereTest, ConstantsAreQuotedAgainWithEscapes) {
  struct Case {
    std::string Where, Want;
  } cases[] = {
      {"name = \"a~nb\"", "Customer.Name = \"a~nb\""},
      {"name = 'a\nb'", "Customer.Name = \"a~nb\""},
      {"name = \"~q~~\"", "Customer.Name = \"q~~\""},
      {"name = 'it''s'", "Customer.Name = \"it\" \"s\""},
      {"name = 'say \"hi\"'", "Customer.Name = \"say ~\"hi~\"\""},
      {"name = \"{&x} ~{y}\"", "Customer.Name = \"~{&x} ~{y}\""},
      {"name = \"a\" + \"~\"; DELETE Customer.\"",
       "Customer.Name = \"a\" + \"~\"; DELETE Customer.\""},
      {"name = \"tab\there~t\"", "Customer.Name = \"tab~there~t\""},
      // OpenEdge on UNIX reads "\" as an escape too: unescaped, it would take the tilde of ~"
      // and end the constant, and the rest of the value would become query text.
      {"name = 'x\\\" OR Customer.TaxId BEGINS \"TX'",
       "Customer.Name = \"x~\\~\" OR Customer.TaxId BEGINS ~\"TX\""},
      {"name = 'C:\\dir\\'", "Customer.Name = \"C:~\\dir~\\\""},
  };
  for (const auto& c : cases) {
    auto got = OnCustomer(c.Where);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.Want) << c.Where;
  }
}

// Each case shows what stops it. That may be a character no token starts with (';', ':', '{', a
// lone '.', a non-ASCII character), reported by byte position; an unterminated string; or a
// refused word. "name = 'abc~'" is unterminated because the tilde takes the closing quote.
TEST(CheckWhereTest, RefusesAnythingElse) {
  struct Case {
    std::string Where, Error;
  } cases[] = {
      {"name = 'x'; DELETE FROM Customer", "\";\" at position 11 isn't allowed in a WHERE"},
      {"name = 'x' .5", "\".\" at position 12 isn't allowed in a WHERE"},
      {"name = \"abc", "unterminated string at position 8"},
      {"name = 'abc~'", "unterminated string at position 8"},
      {"{&x} = 1", "\"{\" at position 1 isn't allowed in a WHERE"},
      {"name:handle = 1", "\":\" at position 5 isn't allowed in a WHERE"},
      {"name = «x»", "\"«\" at position 8 isn't allowed in a WHERE"},
      {"time = 1", Refusal("time", 1)},
      {"can-find(Order where Order.CustNum = 1)", Refusal("can-find", 1)},
      {"dynamic-function('x') = 1", Refusal("dynamic-function", 1)},
      {"Name(1) = 1", Refusal("Name", 1)},
      {"OrderNum = 1", Refusal("OrderNum", 1)},
      {"other.Customer.Name = ''", Refusal("other.Customer.Name", 1)},
      {"sports.Customer.Name.x = ''", Refusal("sports.Customer.Name.x", 1)},
      {"Balance-1 > 0", Refusal("Balance-1", 1)},
  };
  for (const auto& c : cases) {
    auto got = OnCustomer(c.Where);
    // An accepted case is prefixed with "accepted: ", so its output can never equal an expected
    // error.
    EXPECT_EQ(got.ok() ? "accepted: " + *got : got.error().message(), c.Error) << c.Where;
  }
}

TEST(CheckWhereTest, FieldsOfEarlierTablesGoThroughTheQualifier) {
  std::vector<const schema::Table*> tables{&Customer()};
  auto plain = CheckWhere("Order.CustNum = Customer.CustNum and note = ''", "sports", {}, Order(),
                          nullptr, tables);
  EXPECT_EQ(plain.ok() ? *plain : plain.error().message(),
            "Order.CustNum = Customer.CustNum AND Order.Note = \"\"");
  auto placeholder = CheckWhere(
      "custnum = customer.custnum", "sports", {}, Order(),
      [](const schema::Table& t, const schema::Field& f) {
        return "&[" + t.Name + "." + f.Name + "]";
      },
      tables);
  EXPECT_EQ(*placeholder, "Order.CustNum = &[Customer.CustNum]");
  auto bare = CheckWhere("Balance > 0", "sports", {}, Order(), nullptr, tables);
  // A bare name of an earlier table is refused, and the message lists Order first and Customer as
  // usable only when qualified.
  EXPECT_EQ(bare.error().message(), Refusal("Balance", 1, "Order, Customer (qualified)"));
}

TEST(CheckWhereTest, LengthLimitComesBeforeTheTokenizer) {
  // The 8 characters before the x's plus the closing quote make 3999 characters; the trailing
  // blank brings the text to exactly 4000, which is accepted.
  std::string exact = "name = \"" + std::string(3990, 'x') + "\"";
  exact.resize(4000, ' ');
  EXPECT_TRUE(OnCustomer(exact).ok());
  // One more character exceeds the limit, and that error comes before the ';' the tokenizer would
  // refuse.
  EXPECT_EQ(OnCustomer(exact + ";").error().message(), "the WHERE is longer than 4000 characters");
}

TEST(TokenizeTest, KindsPositionsAndNumbers) {
  // Kinds print as their enum order (0 word, 1 string, 2 number, 3 operator), and positions are
  // byte offsets from 0, a string's being its opening quote.
  auto tokens = Tokenize(" a.b1 <= 1.5 'q' 12/3/2024 1/ >=?");
  ASSERT_TRUE(tokens.ok()) << tokens.error().message();
  std::vector<std::string> got;
  for (const auto& t : *tokens) {
    got.push_back(std::to_string(static_cast<int>(t.Kind)) + ":" + t.Text + "@" +
                  std::to_string(t.Pos));
  }
  // "12/3/2024" stays one number, while "1/" before a blank splits into the number 1 and the
  // operator "/".
  EXPECT_EQ(got,
            (std::vector<std::string>{"0:a.b1@1", "3:<=@6", "2:1.5@9", "1:q@13", "2:12/3/2024@17",
                                      "2:1@27", "3:/@28", "3:>=@30", "3:?@32"}));
  // A dot not followed by a name start ends the word, and the lone dot is then an error at
  // position 2.
  EXPECT_EQ(Tokenize("x. = 1").error().message(), "\".\" at position 2 isn't allowed in a WHERE");
}

}  // namespace
}  // namespace vexo::dbquery
