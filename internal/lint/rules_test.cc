/*
 * Checks severity parsing and ranks, the merge of defaults, setting and request, the exact error
 * texts callers see, and that every table row has a well-formed unique name, a valid default
 * severity and non-empty texts.
 */
#include "internal/lint/rules.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <set>

namespace vexo::lint {
namespace {

TEST(SeverityTest, ParsesTrimmedWordsAndQuotesBadOnesAsGiven) {
  EXPECT_EQ(*ParseSeverity(" Warning "), "warning");
  auto bad = ParseSeverity(" WARN ");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(), "unknown severity \" WARN \": off, info, warning or error");
  EXPECT_EQ(Rank("off"), 0);
  EXPECT_EQ(Rank("error"), 3);
  EXPECT_EQ(Rank("high"), -1);
}

TEST(SeverityTest, MergesDefaultsSettingAndRequest) {
  struct Case {
    std::map<std::string, std::string> Configured;
    std::vector<std::string> Requested;
    std::string Rule;
    std::string Want;
  };
  // Each case merges one setting and one request and checks one rule: key case is ignored, a
  // padded key matches nothing, a request restores a rule the setting turned off, and rules
  // outside the request go off.
  const Case cases[] = {
      {{{"Lock-Missing", "error"}}, {}, "lock-missing", "error"},
      {{{" lock-missing", "error"}}, {}, "lock-missing", "warning"},  // not trimmed: no rule
      {{{"lock-missing", "off"}}, {}, "lock-missing", "off"},
      {{{"lock-missing", "off"}}, {"lock-missing"}, "lock-missing", "warning"},
      {{{"lock-missing", "error"}}, {"lock-missing"}, "lock-missing", "error"},
      {{{"lock-missing", "error"}}, {" EMPTY-CATCH"}, "lock-missing", "off"},
      {{{"lock-missing", "error"}}, {" EMPTY-CATCH"}, "empty-catch", "warning"},
      {{{"no-such", "high"}}, {}, "whole-index", "warning"},  // key checked first
  };
  for (const Case& c : cases) {
    auto m = Severities(c.Configured, c.Requested);
    ASSERT_TRUE(m.ok()) << m.error().message();
    // Whatever the inputs, the result has exactly one entry per table row.
    EXPECT_EQ(m->size(), RuleTable().size());
    EXPECT_EQ(m->at(c.Rule), c.Want) << c.Rule;
  }
}

TEST(SeverityTest, RefusesBadSettingsAndUnknownRules) {
  auto bad = Severities({{"lock-missing", "high"}}, {});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message(),
            "lint.rules.lock-missing: unknown severity \"high\": off, info, warning or error");
  // An underscore in place of the hyphen is enough to miss, and the message ends with the full
  // name list.
  auto unknown = Severities({}, {"empty_catch"});
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().message(),
            "unknown rule \"empty_catch\"; the rules are " + RuleNames());
  // The order is fixed: a new rule comes after these.
  EXPECT_EQ(RuleNames().rfind("lock-missing, whole-index, find-ambiguous, update-no-lock, "
                              "transaction-scope, buffer-scope, find-unchecked, empty-catch",
                              0),
            0u)
      << RuleNames();
}

// Each row is what the tool's texts, the settings and suppression comments read: a name they can
// spell, a default severity, and the texts a finding and the tool's description give.
TEST(SeverityTest, EveryRuleHasItsNameSeverityAndTexts) {
  // Lower-case words joined by single hyphens, with no leading, trailing or doubled hyphen.
  static const re2::RE2 kName("[a-z]+(-[a-z]+)*");
  std::set<std::string> names;
  for (const RuleInfo& r : RuleTable()) {
    EXPECT_TRUE(re2::RE2::FullMatch(r.Name, kName)) << r.Name;
    // insert reports false for a name already seen, which catches duplicate rows.
    EXPECT_TRUE(names.insert(r.Name).second) << r.Name << " twice";
    // RuleByName must return the row itself, not a copy, so the addresses are equal.
    EXPECT_EQ(RuleByName(r.Name), &r);
    EXPECT_GE(Rank(r.Severity), 0) << r.Name;
    for (const char* text : {r.Description, r.Fix, r.Brief}) {
      EXPECT_TRUE(text != nullptr && *text != '\0') << r.Name;
    }
  }
}

}  // namespace
}  // namespace vexo::lint
