/*
 * Tests Check's list of steps and its outcome through session fixtures: worker reuse between
 * checks, a failing database, a failing start, the licence hint and the shared time limit.
 */
#include "internal/worker/health.h"

#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

using namespace std::chrono_literals;

// Step names in the order they ran.
std::vector<std::string> StepNames(const HealthCheck& h) {
  std::vector<std::string> out;
  for (const auto& s : h.Steps) out.push_back(s.Step);
  return out;
}

TEST(HealthTest, StartsThenCompilesAndReusesTheWorkerNextTime) {
  testkit::WorkRoot work;
  testkit::SessionFixture f;
  HealthCheck first = Check(base::Context::Background(), *f.Session);
  EXPECT_TRUE(first.OK) << base::json::Dump(base::json::Encode(first));
  EXPECT_EQ(StepNames(first), (std::vector<std::string>{"start", "compile"}));
  // An empty detail means the first check started a worker itself.
  EXPECT_EQ(first.Steps[0].Detail, "");
  HealthCheck second = Check(base::Context::Background(), *f.Session);
  EXPECT_TRUE(second.OK);
  EXPECT_EQ(second.Steps[0].Detail, "worker already running");
  auto json = base::json::Encode(second);
  // databases is omitted from the JSON when empty, and no database is configured here.
  EXPECT_FALSE(json.contains("databases"));
  EXPECT_TRUE(json["steps"][1]["durationMs"].is_number_integer());
}

TEST(HealthTest, AMissingDatabaseFailsItsStepAndTheCompileStillRuns) {
  testkit::WorkRoot work;
  testkit::SessionFixture f(
      "    databases:\n      - name: sports\n        connect: -db db/none -1\n");
  HealthCheck h = Check(base::Context::Background(), *f.Session);
  EXPECT_FALSE(h.OK);
  ASSERT_EQ(StepNames(h), (std::vector<std::string>{"start", "databases", "compile"}));
  EXPECT_FALSE(h.Steps[1].OK);
  ASSERT_EQ(h.Databases.size(), 1u);
  // The detail is the database name and its message, in the format the step uses.
  EXPECT_EQ(h.Steps[1].Detail, "sports: " + h.Databases[0].Message);
  EXPECT_FALSE(h.Databases[0].Message.empty());
  EXPECT_TRUE(h.Steps[2].OK);
}

TEST(HealthTest, AFailedStartEndsTheCheck) {
  testkit::WorkRoot work;
  // The fixture option makes the start fail, so the check must stop after that step.
  testkit::SessionFixture f("", {{"exitAtStart", true}});
  HealthCheck h = Check(base::Context::Background(), *f.Session);
  EXPECT_FALSE(h.OK);
  ASSERT_EQ(StepNames(h), (std::vector<std::string>{"start"}));
  EXPECT_NE(h.Steps[0].Detail.find("Startup failure requested"), std::string::npos)
      << h.Steps[0].Detail;
}

TEST(HealthTest, ACompileThatNeedsALicenceGetsTheHint) {
  struct Case {
    std::string Error;
    bool Hint;
  } cases[] = {
      {"** Your LICENSE doesn't allow compiling. (1234)", true},
      {"no compiler tools (4405)", true},
      {"** Could not understand line 1. (196)", false},
  };
  // The first case matches through its lowercased LICENSE, the second through the literal code,
  // and the third has neither.
  for (const auto& c : cases) EXPECT_EQ(!CompileHint(c.Error).empty(), c.Hint) << c.Error;
}

TEST(HealthTest, TheSharedTimeLimitFailsTheStepsLeft) {
  testkit::WorkRoot work;
  // The compile never ends. The limit counts from before the stand-in starts, which a loaded
  // machine can take most of: a check whose limit fell during the start is run again with twice
  // the limit.
  testkit::SessionFixture f("", {{"hangOn", "compile"}});
  // The limits tried are 6, 12, 24 and 48 seconds. A failed start retries only below 48, so the
  // last try always reaches the assertions.
  for (std::chrono::seconds limit = 6s;; limit *= 2) {
    SCOPED_TRACE(base::Format("limit %s", limit));
    f.Session->Timeout = limit;
    HealthCheck h = Check(base::Context::Background(), *f.Session);
    EXPECT_FALSE(h.OK);
    ASSERT_FALSE(h.Steps.empty());
    if (!h.Steps[0].OK && limit < 48s) continue;
    ASSERT_EQ(StepNames(h), (std::vector<std::string>{"start", "compile"}));
    EXPECT_TRUE(h.Steps[0].OK);
    // The compile fails with the limit message, not with an error of its own.
    EXPECT_EQ(h.Steps[1].Detail,
              base::Format("the check ran past its time limit of %s", f.Session->Timeout));
    break;
  }
}

}  // namespace
}  // namespace vexo::worker
