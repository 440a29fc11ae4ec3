#include "internal/worker/health.h"

#include <gtest/gtest.h>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

std::vector<std::string> StepNames(const HealthCheck& h) {
  std::vector<std::string> out;
  for (const auto& s : h.steps) out.push_back(s.step);
  return out;
}

TEST(HealthTest, StartsThenCompilesAndReusesTheWorkerNextTime) {
  testkit::WorkRoot work;
  testkit::SessionFixture f;
  HealthCheck first = Check(base::Context::Background(), *f.session);
  EXPECT_TRUE(first.ok) << base::json::Dump(base::json::Encode(first));
  EXPECT_EQ(StepNames(first), (std::vector<std::string>{"start", "compile"}));
  EXPECT_EQ(first.steps[0].detail, "");
  HealthCheck second = Check(base::Context::Background(), *f.session);
  EXPECT_TRUE(second.ok);
  EXPECT_EQ(second.steps[0].detail, "worker already running");
  auto json = base::json::Encode(second);
  EXPECT_FALSE(json.contains("databases"));
  EXPECT_TRUE(json["steps"][1]["durationMs"].is_number_integer());
}

TEST(HealthTest, AMissingDatabaseFailsItsStepAndTheCompileStillRuns) {
  testkit::WorkRoot work;
  testkit::SessionFixture f(
      "    databases:\n      - name: sports\n        connect: -db db/none -1\n");
  HealthCheck h = Check(base::Context::Background(), *f.session);
  EXPECT_FALSE(h.ok);
  ASSERT_EQ(StepNames(h), (std::vector<std::string>{"start", "databases", "compile"}));
  EXPECT_FALSE(h.steps[1].ok);
  ASSERT_EQ(h.databases.size(), 1u);
  EXPECT_EQ(h.steps[1].detail, "sports: " + h.databases[0].message);
  EXPECT_FALSE(h.databases[0].message.empty());
  EXPECT_TRUE(h.steps[2].ok);
}

TEST(HealthTest, AFailedStartEndsTheCheck) {
  testkit::WorkRoot work;
  testkit::SessionFixture f("", {{"exitAtStart", true}});
  HealthCheck h = Check(base::Context::Background(), *f.session);
  EXPECT_FALSE(h.ok);
  ASSERT_EQ(StepNames(h), (std::vector<std::string>{"start"}));
  EXPECT_NE(h.steps[0].detail.find("Startup failure requested"), std::string::npos)
      << h.steps[0].detail;
}

TEST(HealthTest, ACompileThatNeedsALicenceGetsTheHint) {
  struct Case {
    std::string error;
    bool hint;
  } cases[] = {
      {"** Your LICENSE doesn't allow compiling. (1234)", true},
      {"no compiler tools (4405)", true},
      {"** Could not understand line 1. (196)", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!CompileHint(c.error).empty(), c.hint) << c.error;
}

TEST(HealthTest, TheSharedTimeLimitFailsTheStepsLeft) {
  testkit::WorkRoot work;
  testkit::SessionFixture f("", {{"delays", {{"compile", 3}}}});
  f.session->Timeout = std::chrono::seconds(1);
  HealthCheck h = Check(base::Context::Background(), *f.session);
  EXPECT_FALSE(h.ok);
  ASSERT_EQ(StepNames(h), (std::vector<std::string>{"start", "compile"}));
  EXPECT_TRUE(h.steps[0].ok);
  EXPECT_EQ(h.steps[1].detail, "the check ran past its time limit of 1s");
}

}  // namespace
}  // namespace vexo::worker
