#include "internal/base/flags.h"

#include <gtest/gtest.h>

namespace vexo::base {
namespace {

using namespace std::chrono_literals;

struct Options {
  FlagSet set{"lint"};
  std::string* project = set.String("project", ".", "project directory");
  bool* changed = set.Bool("changed", false, "git changes");
  int64_t* max_files = set.Int("max-files", 500, "files at most");
  std::chrono::nanoseconds* timeout = set.Duration("timeout", 120s, "time limit");
  std::vector<std::string>* rules = set.List("rules", "only these rules");
};

TEST(FlagsTest, ParsesOneAndTwoDashFormsAndStopsAtArguments) {
  struct Case {
    std::vector<std::string> args;
    std::string project;
    bool changed;
    int64_t max_files;
    std::chrono::nanoseconds timeout;
    std::vector<std::string> rules, rest;
  } cases[] = {
      {{}, ".", false, 500, 120s, {}, {}},
      {{"--project", "/p", "a.p"}, "/p", false, 500, 120s, {}, {"a.p"}},
      {{"-project=/q", "-changed", "x", "-y"}, "/q", true, 500, 120s, {}, {"x", "-y"}},
      // After "--" every word is a word, options of the set included.
      {{"--", "x", "--changed"}, ".", false, 500, 120s, {}, {"x", "--changed"}},
      {{"--changed=false", "--max-files=7"}, ".", false, 7, 120s, {}, {}},
      {{"--timeout", "1m30s", "--", "-not-an-option"}, ".", false, 500, 90s, {}, {"-not-an-option"}},
      {{"--rules= a,b,,c "}, ".", false, 500, 120s, {" a", "b", "", "c "}, {}},
      {{"--rules="}, ".", false, 500, 120s, {}, {}},
      {{"-changed", "-", "y"}, ".", true, 500, 120s, {}, {"-", "y"}},
      {{"--timeout=250ms"}, ".", false, 500, 250ms, {}, {}},
  };
  for (const auto& c : cases) {
    Options o;
    ASSERT_EQ(o.set.Parse(c.args), FlagSet::Outcome::kOk) << o.set.Message();
    EXPECT_EQ(*o.project, c.project);
    EXPECT_EQ(*o.changed, c.changed);
    EXPECT_EQ(*o.max_files, c.max_files);
    EXPECT_EQ(*o.timeout, c.timeout);
    EXPECT_EQ(*o.rules, c.rules);
    EXPECT_EQ(o.set.Args(), c.rest);
  }
}

TEST(FlagsTest, HelpAndProblems) {
  struct Case {
    std::vector<std::string> args;
    FlagSet::Outcome outcome;
    std::string first_line;
  } cases[] = {
      {{"-h"}, FlagSet::Outcome::kHelp, "Usage of lint:"},
      {{"--help"}, FlagSet::Outcome::kHelp, "Usage of lint:"},
      {{"--nope"}, FlagSet::Outcome::kError, "flag provided but not defined: -nope"},
      {{"--project"}, FlagSet::Outcome::kError, "flag needs an argument: -project"},
      {{"--max-files=ten"}, FlagSet::Outcome::kError,
       "invalid value \"ten\" for flag -max-files: parse error"},
      {{"--changed=maybe"}, FlagSet::Outcome::kError,
       "invalid boolean value \"maybe\" for -changed: parse error"},
      {{"--timeout=5"}, FlagSet::Outcome::kError,
       "invalid value \"5\" for flag -timeout: parse error"},
      {{"---x"}, FlagSet::Outcome::kError, "bad flag syntax: ---x"},
      // An option after the words would have been searched for as a word.
      {{"Http", "Client", "--max-files", "5"}, FlagSet::Outcome::kError,
       "options go before the words: --max-files"},
      {{"--changed", "a.p", "-rules=x"}, FlagSet::Outcome::kError,
       "options go before the words: -rules"},
  };
  for (const auto& c : cases) {
    Options o;
    EXPECT_EQ(o.set.Parse(c.args), c.outcome);
    EXPECT_EQ(o.set.Message().substr(0, o.set.Message().find('\n')), c.first_line);
    EXPECT_NE(o.set.Message().find("  -max-files int\n    \tfiles at most (default 500)\n"),
              std::string::npos)
        << o.set.Message();
  }
}

TEST(FlagsTest, Durations) {
  struct Case {
    const char* text;
    bool ok;
    std::chrono::nanoseconds want;
  } cases[] = {
      {"120s", true, 120s}, {"10m", true, 10min}, {"1h30m", true, 90min}, {"1.5s", true, 1500ms},
      {"300ms", true, 300ms}, {"0", true, 0s},    {"", false, 0s},        {"5", false, 0s},
      {"1x", false, 0s},    {"-2s", true, -2s},   {"1..5s", false, 0s},
  };
  for (const auto& c : cases) {
    std::chrono::nanoseconds got{};
    EXPECT_EQ(ParseDuration(c.text, &got), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(got, c.want) << c.text;
    }
  }
}

}  // namespace
}  // namespace vexo::base
