/*
 * Tests of Run, Child, KillAllChildren and LookPath, driven by small "sh -c" scripts. Lingering
 * leaves a grandchild that holds the output pipe, and a missing marker file shows that a call
 * returned without waiting for it. GoneWithin reads /proc to confirm that a killed process has
 * really ended. Several tests poll with generous limits, or retry with doubled times, so that a
 * slow machine does not turn a timing race into a failure.
 */
#include "internal/platform/process.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/platform/env.h"
#include "internal/platform/fs.h"
#include "internal/platform/look_path.h"
#include "internal/platform/testkit.h"

namespace vexo::platform {
namespace {

using namespace std::chrono_literals;
using base::Context;
using ::testing::HasSubstr;

Command Sh(std::string script) { return {.Path = "sh", .Args = {"-c", std::move(script)}}; }

// On a start error this records a non-fatal failure and returns a default RunResult (ExitCode -1),
// so the caller's checks fail instead of reading an error as a result.
RunResult MustRun(const Command& cmd, const RunOptions& opts = {},
                  const Context& ctx = Context::Background()) {
  base::Result<RunResult> r = platform::Run(ctx, cmd, opts);
  EXPECT_TRUE(r.ok()) << r.error().message();
  return r.ok() ? *r : RunResult{};
}

// Whether the process is gone (or a zombie nobody reaped yet) within the time.
bool GoneWithin(int pid, std::chrono::milliseconds limit) {
  // /proc/PID/stat reads "pid (comm) state ...". The last ")" is searched because the name may
  // hold one, and the state letter sits two characters after it. A missing or short file means the
  // process is gone. This polls every 20 ms until the limit.
  auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    size_t paren = text.rfind(')');
    if (!stat || paren == std::string::npos || paren + 2 >= text.size()) return true;
    char state = text[paren + 2];
    if (state == 'Z' || state == 'X') return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
}

// A shell line that leaves a grandchild holding the output, which would write `marker` at its own
// end half a minute on, and prints its process id: when the marker is missing after a return, the
// return did not wait for that end, however slow the machine.
std::string Lingering(const std::string& marker) {
  return "(sleep 30; touch '" + marker + "') & echo $!";
}

// Returns -1 when the text does not start with a number, for example when the shell was killed
// before its echo.
int FirstNumber(const std::string& text) {
  std::istringstream in(text);
  int n = -1;
  in >> n;
  return n;
}

// g++ 12 at -O2 and above reports the optional in RunOptions as maybe uninitialized in the
// clean-up of the case table below: a false positive (every case is fully initialised).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
TEST(RunTest, ExitCodesSignalsAndCapture) {
  struct Case {
    std::string Name;
    Command Cmd;
    RunOptions Opts;
    int Code;
    int Signal;
    std::string Out;
    std::string Err;
  };
  testkit::ScratchDir dir;
  // "signal": the shell sends SIGTERM to itself, giving ExitCode -1. "child ignores stdin": 1 MiB
  // of input is never read, yet the run must still end with code 0 and no error. With Env set,
  // that list is the child's whole environment, and Dir becomes the working folder that pwd
  // prints.
  std::vector<Case> cases = {
      {"success", Sh("true"), {}, 0, 0, "", ""},
      {"exit code", Sh("echo out; echo err >&2; exit 3"), {}, 3, 0, "out\n", "err\n"},
      {"signal", Sh("kill -TERM $$"), {}, -1, SIGTERM, "", ""},
      {"merged in order",
       Sh("echo 1; echo 2 >&2; echo 3"),
       {.MergeOutput = true},
       0,
       0,
       "1\n2\n3\n",
       ""},
      {"stdin bytes", {.Path = "cat"}, {.StdinData = "hello\n"}, 0, 0, "hello\n", ""},
      {"stdin is /dev/null", {.Path = "cat"}, {}, 0, 0, "", ""},
      {"child ignores stdin", Sh("exit 0"), {.StdinData = std::string(1 << 20, 'x')}, 0, 0, "", ""},
      {"environment and folder",
       {.Path = "/bin/sh",
        .Args = {"-c", "echo \"$FOO\"; pwd"},
        .Env = std::vector<std::string>{"FOO=bar"},
        .Dir = dir.path()},
       {},
       0,
       0,
       "bar\n" + dir.path() + "\n",
       ""},
  };
  for (const Case& c : cases) {
    RunResult r = MustRun(c.Cmd, c.Opts);
    EXPECT_EQ(r.ExitCode, c.Code) << c.Name;
    EXPECT_EQ(r.Signal, c.Signal) << c.Name;
    EXPECT_EQ(r.Output.Text, c.Out) << c.Name;
    EXPECT_EQ(r.ErrorOutput.Text, c.Err) << c.Name;
    EXPECT_EQ(r.Success(), c.Code == 0) << c.Name;
    EXPECT_FALSE(r.TimedOut || r.Canceled) << c.Name;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(RunTest, StartFailuresNameThePath) {
  testkit::ScratchDir dir;
  std::string plain = dir.Write("plain", "echo hi\n");
  struct Case {
    Command Cmd;
    std::string Message;
    bool NotExist;
  };
  // A file without the execute bit gives "Permission denied", which is not ErrNotExist. A missing
  // working folder is reported with both names, and Child::Start refuses every one of these
  // commands too.
  for (const Case& c : std::vector<Case>{
           {{.Path = "/no/such/prog"}, "start \"/no/such/prog\": No such file or directory", true},
           {{.Path = "no-such-prog-vexo"},
            "start \"no-such-prog-vexo\": No such file or directory",
            true},
           {{.Path = plain}, "start \"" + plain + "\": Permission denied", false},
           {{.Path = "true", .Dir = dir.At("gone")},
            "start \"true\": working folder \"" + dir.At("gone") + "\": No such file or directory",
            false},
       }) {
    base::Result<RunResult> r = platform::Run(Context::Background(), c.Cmd);
    ASSERT_FALSE(r.ok()) << c.Cmd.Path;
    EXPECT_EQ(r.error().message(), c.Message);
    EXPECT_EQ(r.error().Is(ErrNotExist()), c.NotExist) << c.Message;
    EXPECT_FALSE(Child::Start(c.Cmd).ok()) << c.Message;
  }
  // A context that is already canceled fails the call itself instead of giving a result with
  // Canceled set.
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  cancel();
  base::Result<RunResult> r = platform::Run(ctx, Sh("true"));
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().Is(base::ErrCanceled()));
}

TEST(RunTest, TimeLimitAndCancellationKillTheGroup) {
  // A shell whose background grandchild holds the output pipe: the whole group goes, and Run
  // returns after the limit without waiting for the grandchild. A run that ended before the shell
  // had started the grandchild, as a loaded machine may make it, is run again with twice the time.
  testkit::ScratchDir dir;
  const std::string marker = dir.At("ended");
  const std::string script = Lingering(marker) + "; wait";
  for (bool by_limit : {true, false}) {
    const char* name = by_limit ? "time limit" : "cancel";
    // "after" starts at 300 ms and doubles. With by_limit it is the Timeout; otherwise a thread
    // cancels the context after it and Timeout 0 sets no limit.
    for (std::chrono::milliseconds after = 300ms;; after *= 2) {
      auto [ctx, cancel] = base::WithCancel(Context::Background());
      std::thread canceller;
      if (!by_limit) {
        canceller = std::thread([&, cancel = cancel] {
          std::this_thread::sleep_for(after);
          cancel();
        });
      }
      RunResult r = MustRun(Sh(script), {.Timeout = by_limit ? after : 0ms}, ctx);
      if (canceller.joinable()) canceller.join();
      cancel();
      EXPECT_FALSE(std::filesystem::exists(marker)) << name;
      EXPECT_EQ(r.TimedOut, by_limit) << name;
      EXPECT_EQ(r.Canceled, !by_limit) << name;
      // The group is killed with SIGKILL, so the shell reports that signal in either branch.
      EXPECT_EQ(r.Signal, SIGKILL) << name;
      EXPECT_FALSE(r.Success());
      int grandchild = FirstNumber(r.Output.Text);
      // No process id in the output means the shell died before its echo, so the round runs again
      // with twice the time, up to 20 s.
      if (grandchild <= 0 && after < 20s) continue;
      ASSERT_GT(grandchild, 0) << r.Output.Text;
      // The grandchild holding the pipe was in the group, so the kill reaches it as well.
      EXPECT_TRUE(GoneWithin(grandchild, 30s)) << name;
      break;
    }
  }
}

TEST(RunTest, LingeringGrandchildCannotHoldRunAfterTheExit) {
  testkit::ScratchDir dir;
  const std::string marker = dir.At("ended");
  // The shell itself exits 0 at once. Run waits a second for the grandchild to close the pipe,
  // kills the group and returns; it is not TimedOut, because the 60 s limit never passed.
  RunResult r = MustRun(Sh(Lingering(marker)), {.Timeout = 60s});
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(r.ExitCode, 0);
  EXPECT_FALSE(r.TimedOut);
  int grandchild = FirstNumber(r.Output.Text);
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(GoneWithin(grandchild, 30s));
}

TEST(RunTest, OutputIsBoundedHeadAndTail) {
  const std::string script =
      "echo START; head -c 10000000 /dev/zero | tr '\\0' x; echo; echo END >&2; echo END";
  RunResult r = MustRun(Sh(script), {.OutputLimit = 1024});
  // "START\n" is 6 bytes, the x's are 10000000, echo adds 1 and "END\n" is 4, for 10000011 in all.
  // A limit of 1024 keeps 512 bytes of head and 512 of tail, so 10000011 - 1024 = 9998987 bytes
  // are cut.
  const int64_t total = 6 + 10000000 + 1 + 4;
  EXPECT_EQ(r.Output.Cut, total - 1024);
  EXPECT_TRUE(r.Output.Text.starts_with("START\nxxx")) << r.Output.Text.substr(0, 20);
  EXPECT_THAT(r.Output.Text, HasSubstr("x\n... 9998987 bytes cut ...\nxxx"));
  EXPECT_TRUE(r.Output.Text.ends_with("xxx\nEND\n"));
  EXPECT_EQ(r.ErrorOutput.Text, "END\n");
  EXPECT_EQ(r.ErrorOutput.Cut, 0);
}

TEST(RunTest, NoDescriptorLeaksIntoChildren) {
  // A descriptor opened without close-on-exec (as a library might) must not reach the child.
  int stray = open("/dev/null", O_RDONLY);
  ASSERT_GE(stray, 0);
  // $$ is the shell's own id, so ls lists the shell's descriptors. Each of the three ways of
  // starting a child (plain Run, Run with stdin bytes and merged output, and Child with a stdin
  // pipe) must leave only 0, 1 and 2.
  const std::string script = "ls /proc/$$/fd";
  RunResult r = MustRun(Sh(script));
  EXPECT_EQ(r.Output.Text, "0\n1\n2\n");
  RunResult merged = MustRun(Sh(script), {.StdinData = "x", .MergeOutput = true});
  EXPECT_EQ(merged.Output.Text, "0\n1\n2\n");
  auto child = Child::Start(Sh(script), {.StdinPipe = true});
  ASSERT_TRUE(child.ok());
  ASSERT_TRUE((*child)->WaitFor(10s));
  EXPECT_EQ((*child)->Output(), "0\n1\n2\n");
  close(stray);
}

TEST(ChildTest, KillTerminateAndWait) {
  struct Case {
    bool Terminate;
    int Signal;
  };
  // "exec" makes sleep the signalled process, so the exit status carries the signal itself.
  for (const Case& c : {Case{false, SIGKILL}, Case{true, SIGTERM}}) {
    auto child = Child::Start(Sh("echo ready; exec sleep 30"));
    ASSERT_TRUE(child.ok()) << child.error().message();
    Child& ch = **child;
    // The signal comes once the shell has written its line.
    for (int i = 0; i < 3000 && ch.Output().empty(); ++i) std::this_thread::sleep_for(20ms);
    EXPECT_GT(ch.pid(), 0);
    EXPECT_FALSE(ch.Exited());
    EXPECT_EQ(ch.ExitStatus(), std::nullopt);
    // The context ends after 100 ms while sleep still runs, so Wait returns false.
    auto [short_ctx, cancel] = base::WithTimeout(Context::Background(), 100ms);
    EXPECT_FALSE(ch.Wait(short_ctx));
    cancel();
    c.Terminate ? ch.Terminate() : ch.Kill();
    EXPECT_TRUE(ch.Wait(Context::Background()));
    EXPECT_TRUE(ch.Exited());
    ASSERT_TRUE(ch.ExitStatus().has_value());
    EXPECT_EQ(ch.ExitStatus()->Signal, c.Signal);
    EXPECT_EQ(ch.ExitStatus()->Code, -1);
    EXPECT_EQ(ch.Output(), "ready\n");
    ch.Kill();  // after the reap: nothing is signalled
  }
}

TEST(ChildTest, StdinPipeAndOutputTail) {
  auto child = Child::Start(Sh("read line; echo \"got $line\"; echo oops >&2; exit 4"),
                            {.StdinPipe = true, .OutputLimit = 16});
  ASSERT_TRUE(child.ok());
  Child& ch = **child;
  // The output is "got 0123456789token\n" (20 bytes) plus "oops\n" (5), 25 in all. A limit of 16
  // keeps a head of 8 ("got 0123") and a tail of 8 ("en\noops\n"), and 25 - 16 = 9 bytes are cut.
  // The empty Error converts to false.
  EXPECT_FALSE(ch.WriteStdin("0123456789token\n"));
  ASSERT_TRUE(ch.WaitFor(10s));
  EXPECT_EQ(ch.ExitStatus()->Code, 4);
  EXPECT_EQ(ch.OutputTail(5), "oops\n");
  EXPECT_EQ(ch.Output(), "got 0123\n... 9 bytes cut ...\nen\noops\n");
  // The child has exited, so a further write reports an error.
  base::Error closed = ch.WriteStdin("more");
  EXPECT_TRUE(closed);
  ch.CloseStdin();

  auto no_pipe = Child::Start(Sh("cat"));
  ASSERT_TRUE(no_pipe.ok());
  // A child started without StdinPipe has no pipe, so the write errors.
  EXPECT_TRUE((*no_pipe)->WriteStdin("x"));
  EXPECT_TRUE((*no_pipe)->WaitFor(10s));  // stdin is /dev/null: cat ends at once
}

TEST(ChildTest, GrandchildHoldingOutputDoesNotKeepItAlive) {
  testkit::ScratchDir dir;
  const std::string marker = dir.At("ended");
  auto child = Child::Start(Sh(Lingering(marker) + "; exit 0"));
  ASSERT_TRUE(child.ok());
  // The reader waits a second for the grandchild, then kills the group; WaitFor therefore returns
  // long before the marker's 30 s.
  ASSERT_TRUE((*child)->WaitFor(60s));
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ((*child)->ExitStatus()->Code, 0);
  int grandchild = FirstNumber((*child)->Output());
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(GoneWithin(grandchild, 30s));
}

TEST(ChildTest, DestroyingOrKillAllEndsRunningChildren) {
  int pid = 0;
  {
    auto child = Child::Start({.Path = "sleep", .Args = {"30"}});
    ASSERT_TRUE(child.ok());
    pid = (*child)->pid();
  }
  // The destructor of a still-running Child kills its group and waits for it.
  EXPECT_TRUE(GoneWithin(pid, 30s));

  auto a = Child::Start({.Path = "sleep", .Args = {"30"}});
  auto b = Child::Start(Sh("sleep 30 & wait"));
  ASSERT_TRUE(a.ok() && b.ok());
  // Both groups end, including b's background sleep, and each reports SIGKILL.
  KillAllChildren();
  for (auto* ch : {a->get(), b->get()}) {
    ASSERT_TRUE(ch->WaitFor(5s));
    EXPECT_EQ(ch->ExitStatus()->Signal, SIGKILL);
  }
}

// The search passes over a file without an execute bit and a folder of the name, as the shell
// does, and a name with "/" is taken only when it is such a file itself.
TEST(LookPathTest, FindsTheFirstExecutableFileOnPath) {
  testkit::ScratchDir d;
  std::string plain = d.Write("a/tool", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(plain.c_str(), 0644), 0);
  std::string runnable = d.Write("c/tool", "#!/bin/sh\n");
  ASSERT_EQ(::chmod(runnable.c_str(), 0755), 0);
  // A folder named "tool" on PATH is passed over, like the file without the execute bit.
  ASSERT_FALSE(MakeDirs(d.At("b/tool")));
  MapEnviron env;
  env.Set("PATH", d.At("a") + ":" + d.At("b") + ":" + d.At("c"));
  EXPECT_EQ(LookPath("tool", env), runnable);
  EXPECT_EQ(LookPath("missing", env), "");
  // A name holding "/" is not searched on PATH: it is returned only when that file itself is
  // executable.
  EXPECT_EQ(LookPath(plain, env), "");
  EXPECT_EQ(LookPath(runnable, env), runnable);
  env.Set("PATH", d.At("a"));
  EXPECT_EQ(LookPath("tool", env), "");
}

}  // namespace
}  // namespace vexo::platform
