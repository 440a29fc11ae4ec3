#include "internal/platform/signals.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <thread>

#include "internal/platform/process.h"

namespace vexo::platform {
namespace {

using namespace std::chrono_literals;

// Starts the probe program in `mode` (with `arg` after it, when given).
std::unique_ptr<Child> StartProbe(const std::string& mode, const std::string& arg = "") {
  std::vector<std::string> args = {mode};
  if (!arg.empty()) args.push_back(arg);
  auto child = Child::Start({.Path = VEXO_SIGNAL_PROBE, .Args = args});
  EXPECT_TRUE(child.ok()) << child.error().message();
  if (!child.ok()) return nullptr;
  return std::move(*child);
}

bool WaitForOutput(const Child& child, std::string_view text) {
  auto until = std::chrono::steady_clock::now() + 60s;  // only a guard
  while (child.Output().find(text) == std::string::npos) {
    if (std::chrono::steady_clock::now() > until || child.Exited()) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool Gone(int pid) {
  for (int i = 0; i < 1500; ++i) {  // half a minute at most: only a guard
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    if (!stat || paren == std::string::npos || text[paren + 2] == 'Z') return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(SignalsTest, FirstSignalCancelsSecondEndsProcessAndChildren) {
  for (int first : {SIGINT, SIGTERM}) {
    std::unique_ptr<Child> probe = StartProbe("cancel");
    ASSERT_TRUE(probe);
    ASSERT_TRUE(WaitForOutput(*probe, "ready\n")) << probe->Output();
    int sleeper = 0;
    ASSERT_EQ(std::sscanf(probe->Output().c_str(), "child %d", &sleeper), 1);

    kill(probe->pid(), first);
    ASSERT_TRUE(WaitForOutput(*probe, "canceled\n")) << probe->Output();
    EXPECT_FALSE(probe->Exited());

    kill(probe->pid(), first == SIGINT ? SIGTERM : SIGINT);
    ASSERT_TRUE(probe->WaitFor(10s));
    EXPECT_EQ(probe->ExitStatus()->Code, 1);
    EXPECT_TRUE(Gone(sleeper));
  }
}

// Work held up in a system call never sees its context end: past the grace of EndAfterSignal,
// the first signal alone ends the program, its last words said and its children gone. A program
// that releases the signals within the grace ends its own way.
TEST(SignalsTest, TheGraceEndsAProgramHeldUpWhateverItWaitsOn) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    std::unique_ptr<Child> held = StartProbe("held", "100");
    ASSERT_TRUE(held);
    ASSERT_TRUE(WaitForOutput(*held, "ready\n")) << held->Output();
    int sleeper = 0;
    ASSERT_EQ(std::sscanf(held->Output().c_str(), "child %d", &sleeper), 1);
    kill(held->pid(), sig);
    ASSERT_TRUE(held->WaitFor(60s)) << "only a guard: held up for good otherwise";
    EXPECT_EQ(held->ExitStatus()->Code, 1);
    EXPECT_THAT(held->Output(), ::testing::EndsWith("probe: ended after the grace\n"));
    EXPECT_TRUE(Gone(sleeper));
  }
  std::unique_ptr<Child> prompt = StartProbe("prompt");
  ASSERT_TRUE(prompt);
  ASSERT_TRUE(WaitForOutput(*prompt, "ready\n")) << prompt->Output();
  kill(prompt->pid(), SIGTERM);
  ASSERT_TRUE(prompt->WaitFor(60s));
  EXPECT_EQ(prompt->ExitStatus()->Code, 0);
  EXPECT_EQ(prompt->Output(), "ready\nreleased\n");
}

TEST(SignalsTest, ChildrenDieWithAKilledProgram) {
  std::unique_ptr<Child> probe = StartProbe("orphan");
  ASSERT_TRUE(probe);
  ASSERT_TRUE(WaitForOutput(*probe, "ready\n")) << probe->Output();
  int sleeper = 0;
  ASSERT_EQ(std::sscanf(probe->Output().c_str(), "child %d", &sleeper), 1);
  kill(probe->pid(), SIGKILL);  // the program only, not the child's group
  ASSERT_TRUE(probe->WaitFor(10s));
  EXPECT_TRUE(Gone(sleeper));
}

TEST(SignalsTest, ReleasedSignalsEndTheProcessTheDefaultWay) {
  std::unique_ptr<Child> probe = StartProbe("release");
  ASSERT_TRUE(probe);
  ASSERT_TRUE(WaitForOutput(*probe, "ready\n")) << probe->Output();
  kill(probe->pid(), SIGINT);
  ASSERT_TRUE(probe->WaitFor(10s));
  EXPECT_EQ(probe->ExitStatus()->Signal, SIGINT);
}

TEST(SignalsTest, IgnoredSigpipeGivesEpipeButChildrenGetTheDefault) {
  auto run =
      platform::Run(base::Context::Background(), {.Path = VEXO_SIGNAL_PROBE, .Args = {"sigpipe"}});
  ASSERT_TRUE(run.ok()) << run.error().message();
  EXPECT_EQ(run->ExitCode, 0) << run->Output.Text << run->ErrorOutput.Text;
  EXPECT_EQ(run->Output.Text, "epipe\nchild signal 13\n");
}

// A fatal signal is reported on standard error, with what the program was doing and the stack,
// and the program still dies of it; a stack overflow is reported from the alternate stack.
TEST(CrashReportTest, SaysWhatAndWhereThenDiesOfTheSignal) {
  struct Case {
    const char* Kind;
    int Signal;
    const char* Name;
  } cases[] = {
      {"abort", SIGABRT, "SIGABRT (aborted)"},
      {"bus", SIGBUS, "SIGBUS (bus error)"},
      {"overflow", SIGSEGV, "SIGSEGV (invalid memory access)"},
  };
  for (const auto& c : cases) {
    // AddressSanitizer's own handlers are kept out of the way: this is the program's report.
    Command probe{.Path = VEXO_SIGNAL_PROBE, .Args = {"crash", c.Kind}};
    probe.Env =
        std::vector<std::string>{"ASAN_OPTIONS=handle_segv=0:handle_sigbus=0:handle_abort=0"};
    auto run = platform::Run(base::Context::Background(), probe);
    ASSERT_TRUE(run.ok()) << run.error().message();
    EXPECT_EQ(run->Signal, c.Signal) << c.Kind << ": " << run->ErrorOutput.Text;
    std::string want =
        std::string("vexo: fatal signal ") + c.Name + "\ndoing: the probe's work\nstack:\n";
    const std::string& err = run->ErrorOutput.Text;
    ASSERT_NE(err.find(want), std::string::npos) << c.Kind << ": " << err;
    std::string stack = err.substr(err.find(want) + want.size());
    EXPECT_THAT(stack, ::testing::ContainsRegex("\\[0x[0-9a-f]+\\]\n")) << c.Kind << ": " << err;
  }
}

}  // namespace
}  // namespace vexo::platform
