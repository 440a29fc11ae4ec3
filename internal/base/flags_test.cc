/*
 * Tests FlagSet by parsing argument lists into values registered on a set, then checking those
 * values, the words left over, the outcome and the message text. Most tests build a fresh Options
 * for each case, because a parse writes through the pointers that the registration calls returned,
 * and every case must start from the defaults. Message() carries the problem line or the usage.
 * ParseDuration is checked on its own.
 */
#include "internal/base/flags.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace vexo::base {
namespace {

using namespace std::chrono_literals;

// Members are initialized in declaration order, so Set must stay first: each later member calls a
// registration method on it and keeps the pointer that the parse fills.
struct Options {
  FlagSet Set{"lint"};
  std::string* Project = Set.String("project", ".", "project directory");
  bool* Changed = Set.Bool("changed", false, "git changes");
  int64_t* MaxFiles = Set.Int("max-files", 500, "files at most");
  std::chrono::nanoseconds* Timeout = Set.Duration("timeout", 120s, "time limit");
  std::vector<std::string>* Rules = Set.List("rules", "only these rules");
};

// An option may take one or two dashes, with its value after "=" or in the next word. The first
// word that is not an option, or a lone "-", ends the options. "--" ends them too and is dropped.
// A list is split at each comma with spaces and empty items kept, while "--rules=" gives no item
// at all.
TEST(FlagsTest, ParsesOneAndTwoDashFormsAndStopsAtArguments) {
  struct Case {
    std::vector<std::string> Args;
    std::string Project;
    bool Changed;
    int64_t MaxFiles;
    std::chrono::nanoseconds Timeout;
    std::vector<std::string> Rules, Rest;
  } cases[] = {
      {{}, ".", false, 500, 120s, {}, {}},
      {{"--project", "/p", "a.p"}, "/p", false, 500, 120s, {}, {"a.p"}},
      {{"-project=/q", "-changed", "x", "-y"}, "/q", true, 500, 120s, {}, {"x", "-y"}},
      // After "--" every word is a word, options of the set included.
      {{"--", "x", "--changed"}, ".", false, 500, 120s, {}, {"x", "--changed"}},
      {{"--changed=false", "--max-files=7"}, ".", false, 7, 120s, {}, {}},
      {{"--timeout", "1m30s", "--", "-not-an-option"},
       ".",
       false,
       500,
       90s,
       {},
       {"-not-an-option"}},
      {{"--rules= a,b,,c "}, ".", false, 500, 120s, {" a", "b", "", "c "}, {}},
      {{"--rules="}, ".", false, 500, 120s, {}, {}},
      {{"-changed", "-", "y"}, ".", true, 500, 120s, {}, {"-", "y"}},
      {{"--timeout=250ms"}, ".", false, 500, 250ms, {}, {}},
  };
  for (const auto& c : cases) {
    Options o;
    // ASSERT ends the test on a failed parse, so the value checks below never run against
    // untouched defaults; the message says why the parse failed.
    ASSERT_EQ(o.Set.Parse(c.Args), FlagSet::Outcome::kOk) << o.Set.Message();
    EXPECT_EQ(*o.Project, c.Project);
    EXPECT_EQ(*o.Changed, c.Changed);
    EXPECT_EQ(*o.MaxFiles, c.MaxFiles);
    EXPECT_EQ(*o.Timeout, c.Timeout);
    EXPECT_EQ(*o.Rules, c.Rules);
    // Args() holds the words left after the options, in their order.
    EXPECT_EQ(o.Set.Args(), c.Rest);
  }
}

// Each problem's message starts with one line that names it and the option as written. Help starts
// with the usage header instead.
TEST(FlagsTest, HelpAndProblems) {
  struct Case {
    std::vector<std::string> Args;
    FlagSet::Outcome Outcome;
    std::string FirstLine;
  } cases[] = {
      {{"-h"}, FlagSet::Outcome::kHelp, "Usage of lint:"},
      {{"--help"}, FlagSet::Outcome::kHelp, "Usage of lint:"},
      {{"--nope"}, FlagSet::Outcome::kError, "flag provided but not defined: --nope"},
      {{"--project"}, FlagSet::Outcome::kError, "flag needs an argument: --project"},
      {{"--max-files=ten"},
       FlagSet::Outcome::kError,
       "invalid value \"ten\" for flag --max-files: parse error"},
      {{"--changed=maybe"},
       FlagSet::Outcome::kError,
       "invalid boolean value \"maybe\" for --changed: parse error"},
      {{"--timeout=5"},
       FlagSet::Outcome::kError,
       "invalid value \"5\" for flag --timeout: parse error"},
      {{"---x"}, FlagSet::Outcome::kError, "bad flag syntax: ---x"},
      // An option after the words would have been searched for as a word.
      {{"Http", "Client", "--max-files", "5"},
       FlagSet::Outcome::kError,
       "options go before the words: --max-files"},
      {{"--changed", "a.p", "-rules=x"},
       FlagSet::Outcome::kError,
       "options go before the words: --rules"},
  };
  for (const auto& c : cases) {
    Options o;
    EXPECT_EQ(o.Set.Parse(c.Args), c.Outcome);
    // Only the text up to the first newline is compared here; the listing that follows is checked
    // below.
    EXPECT_EQ(o.Set.Message().substr(0, o.Set.Message().find('\n')), c.FirstLine);
    // The option listing appears in every message, help and error alike, with the default of a
    // non-zero int spelled out.
    EXPECT_NE(o.Set.Message().find("  --max-files N\n    \tfiles at most (default 500)\n"),
              std::string::npos)
        << o.Set.Message();
  }
}

// The listing is sorted by name rather than by registration order. A help text that already says
// "(default" gets no second default appended.
TEST(FlagsTest, OptionsSayEachDefaultOnce) {
  FlagSet set("status");
  set.String("project", ".", "project directory (default: the current directory)");
  set.String("min-severity", "warning", "leave out findings below it");
  set.Int("depth", 0, "levels to follow (default: all)");
  EXPECT_EQ(set.Options(),
            "  --depth N\n    \tlevels to follow (default: all)\n"
            "  --min-severity TEXT\n    \tleave out findings below it (default \"warning\")\n"
            "  --project TEXT\n    \tproject directory (default: the current directory)\n");
  // Usage is exactly the header line followed by the listing.
  EXPECT_EQ(set.Usage(), "Usage of status:\n" + set.Options());
}

// The error message is the problem line followed by the whole usage, and the 120s timeout default
// is listed in FormatDuration's form, 2m0s.
TEST(FlagsTest, OptionsShowTheWordsOfTheUsageLines) {
  Options o;
  o.Set.SetPlaceholders({{"project", "DIR"}, {"rules", "RULE,RULE"}, {"changed", "X"}});
  EXPECT_EQ(o.Set.Parse({"--nope"}), FlagSet::Outcome::kError);
  // A boolean takes no value, whatever the words say; the others fall back to their kind's word.
  EXPECT_EQ(o.Set.Message(),
            "flag provided but not defined: --nope\n"
            "Usage of lint:\n"
            "  --changed\n    \tgit changes\n"
            "  --max-files N\n    \tfiles at most (default 500)\n"
            "  --project DIR\n    \tproject directory (default \".\")\n"
            "  --rules RULE,RULE\n    \tonly these rules\n"
            "  --timeout D\n    \ttime limit (default 2m0s)\n");
}

// A relative path names the place the user meant from the current folder, wherever the command
// then works; an absolute one and none stay as written.
TEST(FlagsTest, PathsAreTakenFromTheCurrentFolder) {
  // A relative value is resolved against the folder the test runs in, and "oe/../dlc" comes out as
  // here + "/dlc".
  const std::string here = std::filesystem::current_path().string();
  struct Case {
    std::vector<std::string> Args;
    std::string Want;
  } cases[] = {
      {{}, ""},
      {{"--dlc", "oe/../dlc"}, here + "/dlc"},
      {{"--dlc=/opt/dlc"}, "/opt/dlc"},
  };
  for (const auto& c : cases) {
    FlagSet set("check-syntax");
    // Path registers a text option with no default, so when the option is absent the value stays
    // empty.
    std::string* dlc = set.Path("dlc", "installation");
    ASSERT_EQ(set.Parse(c.Args), FlagSet::Outcome::kOk) << set.Message();
    EXPECT_EQ(*dlc, c.Want);
  }
}

// ParseDuration needs a unit after every number except a bare "0". Units may be chained ("1h30m"
// is 90 minutes), may carry a fraction ("1.5s" is 1500ms) and may be negative.
TEST(FlagsTest, Durations) {
  struct Case {
    const char* Text;
    bool OK;
    std::chrono::nanoseconds Want;
  } cases[] = {
      {"120s", true, 120s},   {"10m", true, 10min}, {"1h30m", true, 90min}, {"1.5s", true, 1500ms},
      {"300ms", true, 300ms}, {"0", true, 0s},      {"", false, 0s},        {"5", false, 0s},
      {"1x", false, 0s},      {"-2s", true, -2s},   {"1..5s", false, 0s},
  };
  for (const auto& c : cases) {
    std::chrono::nanoseconds got{};
    EXPECT_EQ(ParseDuration(c.Text, &got), c.OK) << c.Text;
    if (c.OK) {
      EXPECT_EQ(got, c.Want) << c.Text;
    }
  }
}

}  // namespace
}  // namespace vexo::base
