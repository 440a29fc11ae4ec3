#include "internal/classes/procedure.h"

#include <gtest/gtest.h>

#include "internal/platform/testkit.h"

namespace vexo::classes {
namespace {

std::vector<std::string> Signatures(const std::vector<Member>& members) {
  std::vector<std::string> out;
  for (const auto& m : members) out.push_back(m.Signature);
  return out;
}

TEST(ParseProcedureTest, ParametersRoutinesAndDefinitions) {
  Procedure p = ParseProcedure(R"(/* Customer maintenance.
   Purpose: keeps customers */
DEFINE INPUT PARAMETER piNum AS INTEGER NO-UNDO.
DEF OUTPUT PARAM pcName AS CHARACTER NO-UNDO.
DEFINE PARAMETER BUFFER bCust FOR Customer.
DEFINE NEW SHARED VARIABLE x AS INTEGER.
DEFINE VARIABLE y AS INTEGER.
DEFINE BUFFER b FOR Customer.
DEFINE TEMP-TABLE tt FIELD a AS CHARACTER.
FUNCTION f RETURNS INTEGER (INPUT a AS INTEGER) FORWARD.
FUNCTION g RETURNS CHARACTER IN hLib.
DO:
  DEFINE INPUT PARAMETER notMine AS INTEGER.
END.
PROCEDURE calc:
  /* Computes it. */
  DEFINE INPUT PARAMETER piX AS INTEGER.
  DO:
    y = 1.
  END.
END PROCEDURE.
PROCEDURE p EXTERNAL "user32.dll":
  DEFINE INPUT PARAMETER h AS LONG.
END PROCEDURE.
PROCEDURE sup IN SUPER.
FUNCTION f RETURNS INTEGER:
  RETURN 1.
END FUNCTION.
FUNCTION g RETURNS CHARACTER:
END FUNCTION.
PROCEDURE PRIVATE-ish PRIVATE:
END PROCEDURE.
)", {});
  EXPECT_EQ(p.Doc, "Customer maintenance.\nPurpose: keeps customers");
  EXPECT_EQ(ParamsText(p.Parameters),
            "(INPUT piNum AS INTEGER, OUTPUT pcName AS CHARACTER, BUFFER bCust FOR Customer)");
  EXPECT_EQ(Signatures(p.Members),
            (std::vector<std::string>{
                "DEFINE NEW SHARED VARIABLE x AS INTEGER",
                "DEFINE TEMP-TABLE tt",
                "FUNCTION f RETURNS INTEGER (INPUT a AS INTEGER)",
                "FUNCTION g RETURNS CHARACTER () IN hLib",
                "PROCEDURE calc (INPUT piX AS INTEGER)",
                "PROCEDURE p EXTERNAL \"user32.dll\" (INPUT h AS LONG)",
                "PROCEDURE sup IN SUPER ()",
                "PROCEDURE PRIVATE-ish PRIVATE ()",
            }));
  for (const auto& m : p.Members) {
    if (m.Name == "calc") {
      EXPECT_EQ(m.Doc, "Computes it.");
    }
    if (m.Name == "x") {
      EXPECT_EQ(m.Access, "");
    }
  }
}

class DescribeProcedureTest : public ::testing::Test {
 protected:
  DescribeProcedureTest() {
    dir_.Write("src/app/cust.p",
               "DEFINE INPUT PARAMETER piNum AS INTEGER NO-UNDO.\n"
               "DEFINE OUTPUT PARAMETER pcName AS CHARACTER NO-UNDO.\n"
               "{inc/common.i}\n"
               "PROCEDURE calc:\nEND PROCEDURE.\nPROCEDURE calcTotal:\nEND PROCEDURE.\n");
    dir_.Write("src/app/none.p", "MESSAGE 'hi'.\n");
    dir_.Write("src/inc/common.i", "FUNCTION fromInclude RETURNS LOGICAL ():\nEND FUNCTION.\n");
    dir_.Write("src/app/Thing.cls", "CLASS app.Thing:\nEND CLASS.\n");
    opts_.Root = dir_.path();
    opts_.Propath = {dir_.At("src")};
  }
  platform::testkit::ScratchDir dir_;
  Options opts_;
};

TEST_F(DescribeProcedureTest, RunNameSignatureAndIncludes) {
  auto p = DescribeProcedure("src/app/cust.p", "", {}, opts_);
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_EQ(p->File, "src/app/cust.p");
  EXPECT_EQ(p->RunName, "app/cust.p");
  EXPECT_EQ(p->Signature, "RUN app/cust.p (INPUT piNum AS INTEGER, OUTPUT pcName AS CHARACTER).");
  ASSERT_EQ(p->Members.size(), 3u);
  EXPECT_EQ(p->Members[0].File, "src/inc/common.i");
  auto none = DescribeProcedure("app/none.p", "", {}, opts_);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(none->Signature, "RUN app/none.p.");
  auto json = base::json::Dump(base::json::Encode(*none));
  EXPECT_EQ(json, R"({"file":"src/app/none.p","runName":"app/none.p","signature":"RUN app/none.p.","parameters":[],"members":[]})");
}

TEST_F(DescribeProcedureTest, MemberFilterAndErrors) {
  auto exact = DescribeProcedure("app/cust.p", "CALC", {}, opts_);
  ASSERT_TRUE(exact.ok());
  ASSERT_EQ(exact->Members.size(), 1u);
  EXPECT_EQ(exact->Members[0].Name, "calc");
  auto contained = DescribeProcedure("app/cust.p", "tot", {}, opts_);
  ASSERT_EQ(contained->Members.size(), 1u);
  EXPECT_EQ(contained->Members[0].Name, "calcTotal");
  EXPECT_TRUE(DescribeProcedure("app/cust.p", "", {"function"}, opts_)->Members.size() == 1);
  struct Case {
    std::string file, member, want;
  } cases[] = {
      {"inc/common.i", "",
       "inc/common.i is an include file: describe the procedures or classes including it"},
      {"app/Thing.cls", "", "app/Thing.cls is a class: use vexo-class-describe"},
      {"app/gone.p", "", "app/gone.p: no such file in the project or on PROPATH"},
      {"src", "", "src: no such file in the project or on PROPATH"},
      {"app/cust.p", "calx",
       "src/app/cust.p has no internal procedure, function or definition \"calx\"; did you mean "
       "calc?"},
  };
  for (const auto& c : cases) {
    auto r = DescribeProcedure(c.file, c.member, {}, opts_);
    ASSERT_FALSE(r.ok()) << c.file;
    EXPECT_EQ(r.error().message(), c.want);
  }
}

}  // namespace
}  // namespace vexo::classes
