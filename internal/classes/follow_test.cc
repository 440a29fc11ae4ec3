/*
 * Tests the call follower on small class files written into a scratch directory. Make loads them
 * into a Catalog, Follow walks one method's calls, and Lines flattens each Step into a string so a
 * whole chain can be compared at once. The first test covers the kinds of steps and notes and
 * following a single branch; the second covers the depth limit and Follow's errors.
 */
#include <gtest/gtest.h>

#include "internal/classes/catalog.h"
#include "internal/platform/testkit.h"

namespace vexo::classes {
namespace {

class FollowTest : public ::testing::Test {
 protected:
  // Every class file goes under src/, the only Propath entry Make sets, so rel is relative to that
  // root, e.g. acme/Orders.cls.
  void Write(std::string_view rel, std::string_view text) {
    dir_.Write("src/" + std::string(rel), text);
  }
  Catalog Make() {
    Options o;
    o.Root = dir_.path();
    o.Propath = {dir_.At("src")};
    o.Docs = {dir_.At("doc.json")};
    // The doc file is written before Load so that d.Documented exists only as a jsondoc class with
    // a Run method and no source; both tests rely on it.
    dir_.Write("doc.json", R"([{"className": "d.Documented", "methods": [{"name": "Run"}]}])");
    return Load(o);
  }
  // Prints depth, call and line, then "defined" and a bracketed note when they are set; File is
  // left out, so it is checked on its own.
  static std::vector<std::string> Lines(const std::vector<Step>& steps) {
    std::vector<std::string> out;
    for (const auto& s : steps) {
      std::string line = std::to_string(s.Depth) + " " + s.Call + " @" + std::to_string(s.Line);
      if (!s.Defined.empty()) line += " defined " + s.Defined;
      if (!s.Note.empty()) line += " [" + s.Note + "]";
      out.push_back(line);
    }
    return out;
  }
  platform::testkit::ScratchDir dir_;
};

TEST_F(FollowTest, RunsTypedCallsAndNotes) {
  Write("acme/Orders.cls",
        "CLASS acme.Orders:\n"                              // 1
        "  METHOD PUBLIC VOID Load(INPUT n AS INTEGER):\n"  // 2
        "    RUN app/orders.p (INPUT n).\n"                 // 3
        "  END METHOD.\n"                                   // 4
        "  METHOD PUBLIC VOID Util():\n"                    // 5
        "    x = 1.\n"                                      // 6
        "  END METHOD.\n"                                   // 7
        "END CLASS.\n");
  Write("acme/Svc.cls",
        "USING acme.*.\n"                                            // 1
        "CLASS acme.Svc:\n"                                          // 2
        "  DEFINE PRIVATE VARIABLE oMember AS Orders NO-UNDO.\n"     // 3
        "  METHOD PUBLIC VOID Handle(INPUT pcVerb AS CHARACTER):\n"  // 4
        "    DEFINE VARIABLE oSvc AS acme.Orders NO-UNDO.\n"         // 5
        "    DEFINE VARIABLE cName AS CHARACTER NO-UNDO.\n"          // 6
        "    oSvc:Load(1).\n"                                        // 7
        "    oSvc:Load(2).\n"                                        // 8
        "    cName:Trim().\n"                                        // 9
        "    RUN VALUE(cProg).\n"                                    // 10
        "    oMember:Util().\n"                                      // 11
        "    Helper().\n"                                            // 12
        "    IF pcVerb = 'GET' THEN DO:\n"                           // 13
        "      RUN app/get.p.\n"                                     // 14
        "    END.\n"                                                 // 15
        "    oDoc = NEW d.Documented().\n"                           // 16
        "    oDoc:Run().\n"                                          // 17
        "  END METHOD.\n"                                            // 18
        "  METHOD PRIVATE VOID Helper():\n"                          // 19
        "    Helper().\n"                                            // 20
        "    oUnknown:Go().\n"                                       // 21
        "  END METHOD.\n"                                            // 22
        "END CLASS.\n");
  Catalog c = Make();
  auto steps = c.Follow("acme.Svc", "Handle", 0);
  ASSERT_TRUE(steps.ok()) << steps.error().message();
  EXPECT_EQ(Lines(*steps),
            (std::vector<std::string>{
                "1 acme.Orders:Load @7 defined src/acme/Orders.cls:2",
                "2 RUN app/orders.p @3",
                "1 acme.Orders:Load @8 [followed above]",
                "1 cName:Trim @9 [the type of cName isn't known from its definition: not followed]",
                "1 RUN VALUE @10 [a dynamic RUN: the program is only known at run time]",
                "1 acme.Orders:Util @11 defined src/acme/Orders.cls:5",
                "1 acme.Svc:Helper @12 defined src/acme/Svc.cls:19",
                "1 RUN app/get.p @14",
                "1 d.Documented:Run @17 [a class outside the project (OpenEdge's, or compiled "
                "only): not followed]",
                "1 \xe2\x80\xa6 @0 [2 deeper calls lead to no RUN (utility methods, OpenEdge's "
                "classes, variables of unknown type): not listed]",
            }));
  // File is the file holding the call, not the file where the called method is declared.
  EXPECT_EQ((*steps)[0].File, "src/acme/Svc.cls");

  // The lower-case name still finds Handle, and 13, the line of the IF block, narrows the result
  // to the one RUN inside it, with no summary step.
  auto branch = c.Follow("acme.Svc", "handle", 13);
  ASSERT_TRUE(branch.ok());
  EXPECT_EQ(Lines(*branch), std::vector<std::string>{"1 RUN app/get.p @14"});
}

TEST_F(FollowTest, DepthLimitAndErrors) {
  // Builds C1 to C7: each Step calls the next class's Step through a typed variable, and only C7's
  // Step holds a RUN.
  for (int i = 1; i <= 7; ++i) {
    std::string next = i < 7 ? "    o:Step().\n" : "    RUN deep.p.\n";
    std::string decl =
        i < 7 ? "    DEFINE VARIABLE o AS c.C" + std::to_string(i + 1) + " NO-UNDO.\n" : "";
    Write("c/C" + std::to_string(i) + ".cls", "CLASS c.C" + std::to_string(i) +
                                                  ":\n  METHOD PUBLIC VOID Step():\n" + decl +
                                                  next + "  END METHOD.\nEND CLASS.\n");
  }
  Catalog c = Make();
  auto steps = c.Follow("c.C1", "Step", 0);
  ASSERT_TRUE(steps.ok()) << steps.error().message();
  // C1's call gives depth 1 and C6's call into C7 gives depth 6; that sixth step is not followed,
  // so RUN deep.p never appears.
  ASSERT_EQ(steps->size(), 6u);
  EXPECT_EQ(steps->back().Depth, 6);
  EXPECT_EQ(steps->back().Note, "not followed: 6 levels deep");

  // An unknown method, a class known only from jsondoc and a class absent from the catalog each
  // give a distinct error.
  EXPECT_EQ(c.Follow("c.C1", "Nope", 0).error().message(), "c.C1 has no method Nope");
  EXPECT_EQ(c.Follow("d.Documented", "Run", 0).error().message(),
            "d.Documented is described from jsondoc: no source to follow");
  EXPECT_TRUE(c.Follow("x.Gone", "Run", 0).error().Is(base::ErrClassNotFound()));
}

}  // namespace
}  // namespace vexo::classes
