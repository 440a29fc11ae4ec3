#include "internal/worker/health.h"

#include <gtest/gtest.h>

#include "internal/worker/testkit.h"

namespace vexo::worker {
namespace {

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
  EXPECT_EQ(first.Steps[0].Detail, "");
  HealthCheck second = Check(base::Context::Background(), *f.Session);
  EXPECT_TRUE(second.OK);
  EXPECT_EQ(second.Steps[0].Detail, "worker already running");
  auto json = base::json::Encode(second);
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
  EXPECT_EQ(h.Steps[1].Detail, "sports: " + h.Databases[0].Message);
  EXPECT_FALSE(h.Databases[0].Message.empty());
  EXPECT_TRUE(h.Steps[2].OK);
}

TEST(HealthTest, AFailedStartEndsTheCheck) {
  testkit::WorkRoot work;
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
  for (const auto& c : cases) EXPECT_EQ(!CompileHint(c.Error).empty(), c.Hint) << c.Error;
}

TEST(HealthTest, TheSharedTimeLimitFailsTheStepsLeft) {
  testkit::WorkRoot work;
  // The limit leaves the stand-in's start room on a loaded machine (a second or more there);
  // the compile outlasts it by far.
  testkit::SessionFixture f("", {{"delays", {{"compile", 60}}}});
  f.Session->Timeout = std::chrono::seconds(6);
  HealthCheck h = Check(base::Context::Background(), *f.Session);
  EXPECT_FALSE(h.OK);
  ASSERT_EQ(StepNames(h), (std::vector<std::string>{"start", "compile"}));
  EXPECT_TRUE(h.Steps[0].OK);
  EXPECT_EQ(h.Steps[1].Detail, "the check ran past its time limit of 6s");
}

}  // namespace
}  // namespace vexo::worker
