#include "internal/remote/host.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "internal/base/format.h"
#include "internal/platform/fs.h"
#include "internal/remote/errors.h"
#include "internal/remote/known_hosts.h"
#include "internal/remote/testkit.h"

#if defined(__SANITIZE_ADDRESS__)
#define VEXO_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VEXO_TEST_ASAN 1
#endif
#endif
#ifdef VEXO_TEST_ASAN
#include <sanitizer/allocator_interface.h>
#endif

namespace vexo::remote {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testkit::Server;
using testkit::Sh;

base::Context Bg() { return base::Context::Background(); }

// A home folder of its own per test, so that every test has its own known_hosts and, through
// it, its own connection.
struct Home {
  platform::testkit::ScratchDir Dir;
  std::string Path = Dir.At("home");
  Home() { EXPECT_FALSE(platform::MakeDirs(Path + "/.ssh", 0700)); }
  std::string KnownHosts() const { return Path + "/.ssh/known_hosts"; }
  void Know(const std::string& line) {
    EXPECT_FALSE(platform::MakeDirs(Path + "/.ssh", 0700));
    Sh("printf '%s\\n' '" + line + "' >> '" + KnownHosts() + "'");
  }
  // Trusts the server's Ed25519 key.
  void KnowServer() {
    std::string key = Server()->Ed25519Line();
    Know(Server()->Name() + " " + key.substr(0, key.rfind(' ')));
  }
};

// The SHA-256 fingerprint that OpenSSH itself prints for a public key file.
std::string KeygenFingerprint(const std::string& pub) {
  std::string out = Sh("ssh-keygen -l -E sha256 -f '" + pub + "'");
  // "256 SHA256:xxxx comment (ED25519)"
  size_t b = out.find(' ') + 1;
  return out.substr(b, out.find(' ', b) - b);
}

std::shared_ptr<Host> MustDial(const Home& home, DialOptions opts = {}) {
  if (opts.Who.Home.empty()) opts = testkit::SshServer::In(home.Path);
  auto host = Dial(Bg(), Server()->ConfigIn(home.Path), opts);
  EXPECT_TRUE(host.ok()) << host.error().message();
  return host.ok() ? *host : nullptr;
}

TEST(HostKeyTest, UnknownHostIsRefusedUntilTrusted) {
  VEXO_REQUIRE_SSHD();
  Home home;
  Config cfg = Server()->ConfigIn(home.Path);
  auto opts = testkit::SshServer::In(home.Path);
  std::string fingerprint = KeygenFingerprint(Server()->dir() + "/host_ed25519.pub");

  auto first = Dial(Bg(), cfg, opts);
  ASSERT_FALSE(first.ok());
  auto unknown = UnknownHostError::From(first.error());
  ASSERT_TRUE(unknown) << first.error().message();
  EXPECT_FALSE(unknown->Mismatch);
  EXPECT_EQ(unknown->Fingerprint, fingerprint);
  EXPECT_EQ(first.error().message(),
            base::Format("ssh %s: unknown host key %s. Check the fingerprint with the host's "
                         "administrator, then trust it with: vexo ssh-trust --env <environment> "
                         "--fingerprint %s",
                         cfg.WithDefaults(opts.Who).String(), fingerprint, fingerprint));

  auto probe = HostKey(Bg(), cfg, opts);
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  EXPECT_FALSE(probe->Known);
  EXPECT_FALSE(probe->Mismatch);
  EXPECT_EQ(probe->Fingerprint, fingerprint);
  EXPECT_EQ(probe->KeyLine, unknown->KeyLine);
  EXPECT_THAT(probe->KeyLine, StartsWith(Server()->Name() + " ssh-ed25519 AAAA"));

  ASSERT_FALSE(Trust(cfg, unknown->KeyLine, opts));
  struct stat st;
  ASSERT_EQ(stat(home.KnownHosts().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // OpenSSH's own client reads the line that was written.
  Sh("ssh-keygen -F '" + Server()->Name() + "' -f '" + home.KnownHosts() +
     "' | grep -q ssh-ed25519");

  auto host = Dial(Bg(), cfg, opts);
  ASSERT_TRUE(host.ok()) << host.error().message();
  EXPECT_TRUE((*host)->Alive());
  auto again = HostKey(Bg(), cfg, opts);
  ASSERT_TRUE(again.ok());
  EXPECT_TRUE(again->Known);
  EXPECT_FALSE(again->Mismatch);
}

TEST(HostKeyTest, ChangedKeyIsRefusedNamingKnownHosts) {
  VEXO_REQUIRE_SSHD();
  Home home;
  platform::testkit::ScratchDir keys;
  testkit::KeyGen(keys.At("other"));
  std::string other = testkit::FirstLine(keys.At("other.pub"));
  home.Know(Server()->Name() + " " + other.substr(0, other.rfind(' ')));
  Config cfg = Server()->ConfigIn(home.Path);
  auto opts = testkit::SshServer::In(home.Path);

  auto dialed = Dial(Bg(), cfg, opts);
  ASSERT_FALSE(dialed.ok());
  auto unknown = UnknownHostError::From(dialed.error());
  ASSERT_TRUE(unknown) << dialed.error().message();
  EXPECT_TRUE(unknown->Mismatch);
  EXPECT_THAT(dialed.error().message(), HasSubstr("doesn't match the one in " + home.KnownHosts() +
                                                  ": the host was reinstalled"));

  auto probe = HostKey(Bg(), cfg, opts);
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  EXPECT_FALSE(probe->Known);
  EXPECT_TRUE(probe->Mismatch);
}

TEST(HostKeyTest, KnownRsaKeyMakesTheHostOfferIt) {
  VEXO_REQUIRE_SSHD();
  // The server has an Ed25519 key too, which a client asks for first by default.
  Home home;
  std::string rsa = Server()->RsaLine();
  home.Know(Server()->Name() + " " + rsa.substr(0, rsa.rfind(' ')));
  auto opts = testkit::SshServer::In(home.Path);
  auto probe = HostKey(Bg(), Server()->ConfigIn(home.Path), opts);
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  EXPECT_TRUE(probe->Known);
  EXPECT_EQ(probe->Fingerprint, KeygenFingerprint(Server()->dir() + "/host_rsa.pub"));
  EXPECT_NE(MustDial(home, opts), nullptr);
}

TEST(HostKeyTest, HashedKnownHostsLineIsKnown) {
  VEXO_REQUIRE_SSHD();
  Home home;
  home.KnowServer();
  Sh("ssh-keygen -q -H -f '" + home.KnownHosts() + "' 2>/dev/null; rm -f '" + home.KnownHosts() +
     ".old'");
  ASSERT_THAT(testkit::FirstLine(home.KnownHosts()), StartsWith("|1|"));
  auto probe = HostKey(Bg(), Server()->ConfigIn(home.Path), testkit::SshServer::In(home.Path));
  ASSERT_TRUE(probe.ok()) << probe.error().message();
  EXPECT_TRUE(probe->Known);
}

// As OpenSSH does, a malformed known_hosts line is passed over: the lines after it still let
// the host in.
TEST(HostKeyTest, MalformedKnownHostsLineIsSkipped) {
  VEXO_REQUIRE_SSHD();
  Home home;
  home.Know("[127.0.0.1]:1 ssh-ed25519");
  home.Know("@bogus * ssh-ed25519 AAAA");
  home.KnowServer();
  EXPECT_NE(MustDial(home), nullptr);
}

TEST(DialTest, AuthenticationFailures) {
  platform::testkit::ScratchDir dir;
  testkit::KeyGen(dir.At("plain"));
  Sh("cp '" + dir.At("plain") + "' '" + dir.At("locked") +
     "' && ssh-keygen -q -p -P '' -N secret -f '" + dir.At("locked") + "'");
  dir.Write("garbage", "this is no key\n");
  std::string home_locked = dir.At("home-locked");
  ASSERT_FALSE(platform::MakeDirs(home_locked + "/.ssh", 0700));
  Sh("cp '" + dir.At("locked") + "' '" + home_locked + "/.ssh/id_ed25519'");
  std::string home_empty = dir.At("home-empty");

  struct Case {
    const char* Name;
    std::string KeyFile;
    std::string Home;
    std::string Want;
  };
  const Case cases[] = {
      {"missing key file", dir.At("nope"), home_empty, "ssh.keyFile: open "},
      {"not a key", dir.At("garbage"), home_empty, dir.At("garbage") + ": "},
      {"passphrase only", "", home_locked,
       home_locked + "/.ssh/id_ed25519 is protected by a passphrase, which VE-XO can't ask for: "
                     "load it into the SSH agent (ssh-add)"},
      {"explicit passphrase key", dir.At("locked"), home_empty,
       dir.At("locked") + " is protected by a passphrase"},
      {"nothing at all", "", home_empty,
       "no SSH key: set ssh.keyFile, or load a key into the SSH agent"},
  };
  for (const auto& c : cases) {
    Config cfg;
    cfg.Host = "127.0.0.1";
    cfg.Port = 1;  // the keys are checked before any connection
    cfg.KeyFile = c.KeyFile;
    auto got = Dial(Bg(), cfg, testkit::SshServer::In(c.Home));
    ASSERT_FALSE(got.ok()) << c.Name;
    EXPECT_THAT(got.error().message(), StartsWith(c.Want)) << c.Name;
  }
  Config none;
  EXPECT_EQ(Dial(Bg(), none, testkit::SshServer::In(home_empty)).error().message(),
            "ssh.host is not set");
}

TEST(DialTest, KeysFromFilesAndTheAgent) {
  VEXO_REQUIRE_SSHD();
  Home home;
  home.KnowServer();
  // The authorised key, passphrase-protected, as the home folder's only default key.
  Sh("cp '" + Server()->ClientKey() + "' '" + home.Path +
     "/.ssh/id_ed25519' && ssh-keygen -q -p -P '' -N secret -f '" + home.Path +
     "/.ssh/id_ed25519'");
  Config cfg = Server()->ConfigIn(home.Path);
  cfg.KeyFile.clear();

  auto without = Dial(Bg(), cfg, testkit::SshServer::In(home.Path));
  ASSERT_FALSE(without.ok());
  EXPECT_THAT(without.error().message(), HasSubstr("is protected by a passphrase"));

  testkit::Agent agent;
  agent.Add(Server()->ClientKey());
  auto with = Dial(Bg(), cfg, testkit::SshServer::In(home.Path, agent.socket()));
  ASSERT_TRUE(with.ok()) << with.error().message();
  EXPECT_EQ((*with)->Run(Bg(), "echo in").Stdout, "in\n");

  // A key the host doesn't accept.
  Home stranger;
  stranger.KnowServer();
  testkit::KeyGen(stranger.Path + "/stranger");
  Config other = Server()->ConfigIn(stranger.Path);
  other.KeyFile = stranger.Path + "/stranger";
  auto refused = Dial(Bg(), other, testkit::SshServer::In(stranger.Path));
  ASSERT_FALSE(refused.ok());
  EXPECT_THAT(
      refused.error().message(),
      StartsWith("ssh " + other.WithDefaults(testkit::SshServer::In("").Who).String() + ": "));
}

TEST(DialTest, EqualConfigurationsShareAHostUntilItEnds) {
  VEXO_REQUIRE_SSHD();
  Home home;
  home.KnowServer();
  auto first = MustDial(home);
  auto second = MustDial(home);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);

  // End the connection from the server's side: the shell's parent serves it.
  first->Run(Bg(), "kill -9 $PPID");
  EXPECT_TRUE(first->Done().WaitFor(std::chrono::seconds(10)));
  EXPECT_FALSE(first->Alive());
  RunOutput late = first->Run(Bg(), "true");
  EXPECT_THAT(late.Err.message(), StartsWith("ssh "));

  auto third = MustDial(home);
  ASSERT_NE(third, nullptr);
  EXPECT_NE(third, first);
  EXPECT_TRUE(third->Alive());
  EXPECT_EQ(third->Run(Bg(), "echo back").Stdout, "back\n");
}

TEST(DialTest, CanceledContextStopsTheDial) {
  VEXO_REQUIRE_SSHD();
  Home home;
  home.KnowServer();
  auto [ctx, cancel] = base::WithCancel(Bg());
  cancel();
  auto got = Dial(ctx, Server()->ConfigIn(home.Path), testkit::SshServer::In(home.Path));
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(base::ErrCanceled())) << got.error().message();
}

class RunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VEXO_REQUIRE_SSHD();
    home_.KnowServer();
    host_ = MustDial(home_);
    ASSERT_NE(host_, nullptr);
  }
  Home home_;
  std::shared_ptr<Host> host_;
};

TEST_F(RunTest, ExitStatusesAndStandardError) {
  struct Case {
    std::string Command;
    std::string WantOut;
    std::string WantErr;  // empty: success
    int Status;
  };
  const Case cases[] = {
      {"echo hello", "hello\n", "", 0},
      {"exit 3", "", "remote command failed (exit status 3)", 3},
      {"echo partial; echo '  broken pipe ' >&2; exit 7", "partial\n",
       "remote command failed (exit status 7): broken pipe", 7},
      {"kill -TERM $$", "", "remote command failed (exit status 143)", 143},
  };
  for (const auto& c : cases) {
    RunOutput r = host_->Run(Bg(), c.Command);
    EXPECT_EQ(r.Stdout, c.WantOut) << c.Command;
    EXPECT_EQ(r.Err.message(), c.WantErr) << c.Command;
    if (c.Status == 0) continue;
    auto exit = ExitError::From(base::Errorf("wrapped: %w", r.Err));
    ASSERT_TRUE(exit) << c.Command;
    EXPECT_EQ(exit->Status, c.Status);
    EXPECT_EQ(exit->Command, c.Command);
  }
}

// A host may print without end: what is kept of a command's output is bounded, says how much was
// dropped, and an error quotes only a little of it.
TEST_F(RunTest, OutputsAreBoundedAndErrorsQuoteLittle) {
  const std::string flood = "{ printf A; head -c 1000000 /dev/zero | tr '\\0' x; printf Z; }";
  struct Case {
    std::string Name;
    std::function<RunOutput(const std::string&)> Do;
  } cases[] = {
      {"run", [&](const std::string& c) { return host_->Run(Bg(), c); }},
      {"quick", [&](const std::string& c) { return host_->RunQuick(Bg(), c); }},
  };
  for (const auto& c : cases) {
    RunOutput out = c.Do(flood);
    ASSERT_FALSE(out.Err) << c.Name << ": " << out.Err.message();
    // Kept as a local run keeps a child's output: head, what was cut, tail.
    const size_t half = kKeptOutput / 2;
    const std::string kept = "A" + std::string(half - 1, 'x') + "\n... " +
                             std::to_string(1000002 - kKeptOutput) + " bytes cut ...\n" +
                             std::string(half - 1, 'x') + "Z";
    EXPECT_TRUE(out.Stdout == kept) << c.Name << ": " << out.Stdout.substr(half - 10, 60);
    EXPECT_EQ(out.Cut, static_cast<int64_t>(1000002 - kKeptOutput)) << c.Name;

    RunOutput failed = c.Do(flood + " >&2; exit 3");
    auto exit = ExitError::From(failed.Err);
    ASSERT_TRUE(exit) << c.Name << ": " << failed.Err.message();
    EXPECT_EQ(exit->Status, 3) << c.Name;
    EXPECT_LT(exit->Stderr.size(), kKeptStderr + 64) << c.Name;
    EXPECT_THAT(exit->Stderr, HasSubstr(" bytes cut ...")) << c.Name;
    EXPECT_EQ(exit->Stderr.back(), 'Z') << c.Name;
    EXPECT_LT(failed.Err.message().size(), kExcerptBytes + 100) << c.Name;
    EXPECT_THAT(failed.Err.message(), HasSubstr("more bytes)")) << c.Name;
  }
  // The kept shell still answers after a flood.
  EXPECT_EQ(host_->RunQuick(Bg(), "echo after").Stdout, "after\n");
}

// The bytes the program has allocated and not freed.
size_t AllocatedBytes() {
#ifdef VEXO_TEST_ASAN
  return __sanitizer_get_current_allocated_bytes();
#else
  return mallinfo2().uordblks;
#endif
}

// A kept shell holds no more of a command's output than its caller keeps, whatever the command
// prints: what the process holds allocated, sampled while the output streams in, stays far below
// the output's size.
TEST_F(RunTest, AQuickCommandPrintingWithoutEndCostsWhatItsCallerKeeps) {
  constexpr int64_t kPrinted = 300 * 1000 * 1000;
  ASSERT_EQ(host_->RunQuick(Bg(), "echo warm").Stdout, "warm\n");
  const size_t before = AllocatedBytes();
  std::atomic<bool> done{false};
  std::atomic<size_t> most{before};
  std::thread sampler([&] {
    while (!done) {
      size_t now = AllocatedBytes();
      if (now > most) most = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  RunOutput out = host_->RunQuick(Bg(), "head -c " + std::to_string(kPrinted) + " /dev/zero");
  done = true;
  sampler.join();
  ASSERT_FALSE(out.Err) << out.Err.message();
  EXPECT_EQ(out.Cut, kPrinted - static_cast<int64_t>(kKeptOutput));
  EXPECT_LT(most - before, size_t{32} << 20) << "bytes more held at the most";
}

TEST_F(RunTest, StandardInputArrivesWhole) {
  std::string big(3 * 1024 * 1024 + 17, 'x');
  for (size_t i = 0; i < big.size(); i += 4093) big[i] = static_cast<char>('a' + i % 26);
  RunOutput r = host_->Run(Bg(), "cat", big, kMaxTransfer);
  ASSERT_FALSE(r.Err) << r.Err.message();
  EXPECT_EQ(r.Stdout.size(), big.size());
  EXPECT_TRUE(r.Stdout == big);
  EXPECT_EQ(r.Cut, 0);
  // No input given: the command reads an empty one rather than waiting.
  EXPECT_EQ(host_->Run(Bg(), "wc -c").Stdout, "0\n");
}

TEST_F(RunTest, ContextEndClosesTheCommand) {
  // The command would write the marker at its own end: missing, the run did not wait for it.
  platform::testkit::ScratchDir dir;
  const std::string marker = dir.At("ended");
  auto [ctx, cancel] = base::WithTimeout(Bg(), std::chrono::milliseconds(300));
  RunOutput r = host_->Run(ctx, "echo started; sleep 30; touch '" + marker + "'");
  cancel();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(r.Err, base::ErrDeadlineExceeded()) << r.Err.message();
  // The connection serves on.
  EXPECT_EQ(host_->Run(Bg(), "echo still").Stdout, "still\n");
}

TEST_F(RunTest, FilesWithAwkwardNames) {
  platform::testkit::ScratchDir local;
  std::string dir = local.At("it's a \"dir\" $HOME");
  host_->Run(Bg(), "mkdir -p " + Quote(dir));
  std::string path = dir + "/`x` ; rm -rf x.txt";
  std::string content("line one\n\0binary\xff", 17);
  ASSERT_FALSE(host_->WriteFile(Bg(), path, content));
  auto back = host_->ReadFile(Bg(), path);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(*back, content);
  EXPECT_EQ(testkit::Sh("cat " + Quote(path)), content);

  auto missing = host_->ReadFile(Bg(), dir + "/missing");
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.error().Is(platform::ErrNotExist()));
  EXPECT_EQ(missing.error().message(), dir + "/missing: file does not exist");
  EXPECT_TRUE(host_->ReadFile(Bg(), dir).error().Is(platform::ErrNotExist()));
}

// Six threads each run `rounds` commands that print a word of their own; how many answers
// were wrong.
int FailuresSideBySide(int rounds, const std::function<RunOutput(const std::string&)>& run) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < rounds; ++i) {
        std::string word = "w" + std::to_string(t) + "-" + std::to_string(i);
        RunOutput r = run("printf %s " + Quote(word));
        if (r.Err || r.Stdout != word) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  return failures;
}

TEST_F(RunTest, CommandsRunSideBySide) {
  EXPECT_EQ(FailuresSideBySide(3, [&](const std::string& c) { return host_->Run(Bg(), c); }), 0);
}

TEST_F(RunTest, QuickCommandsAnswerAsRunDoes) {
  struct Case {
    std::string Command;
    std::string WantOut;
    std::string WantErr;  // empty: success
  };
  // "$$" would name the kept shell, so the signal case starts a shell of its own.
  const Case cases[] = {
      {"echo hello", "hello\n", ""},
      {"printf 'no line end'", "no line end", ""},
      {"exit 3", "", "remote command failed (exit status 3)"},
      {"echo partial; echo '  broken pipe ' >&2; exit 7", "partial\n",
       "remote command failed (exit status 7): broken pipe"},
      {"sh -c 'kill -TERM $$'", "", "remote command failed (exit status 143)"},
      {"cd / && pwd", "/\n", ""},
      // A command ran in a subshell: it changes nothing for the next one.
      {"pwd | grep -qx / && echo still-in-root || echo home", "home\n", ""},
      // The command's input is empty, never the requests that follow.
      {"printf '%s\\n' a 'b c' && cat", "a\nb c\n", ""},
      // Several lines go the usual way.
      {"echo one\necho two", "one\ntwo\n", ""},
  };
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      RunOutput r = host_->RunQuick(Bg(), c.Command);
      EXPECT_EQ(r.Stdout, c.WantOut) << c.Command;
      if (c.WantErr.empty()) {
        EXPECT_FALSE(r.Err) << c.Command << ": " << r.Err.message();
        continue;
      }
      // The subshell may add its own word on a signal ("Terminated").
      EXPECT_THAT(r.Err.message(), StartsWith(c.WantErr)) << c.Command;
      auto exit = ExitError::From(r.Err);
      ASSERT_TRUE(exit) << c.Command;
      EXPECT_EQ(exit->Command, c.Command);
    }
  }
  std::string big =
      host_->RunQuick(Bg(), "head -c 300000 /dev/zero | tr '\\0' x", kMaxTransfer).Stdout;
  EXPECT_EQ(big, std::string(300000, 'x'));

  // A command that ends the kept shell itself fails, and the next one gets a new shell.
  RunOutput killed = host_->RunQuick(Bg(), "kill -KILL $$");
  EXPECT_THAT(killed.Err.message(), StartsWith("ssh "));
  EXPECT_EQ(host_->RunQuick(Bg(), "echo again").Stdout, "again\n");

  // The command would write the marker at its own end: missing, the run did not wait for it.
  platform::testkit::ScratchDir dir;
  const std::string marker = dir.At("ended");
  auto [ctx, cancel] = base::WithTimeout(Bg(), std::chrono::milliseconds(300));
  RunOutput slow = host_->RunQuick(ctx, "echo started; sleep 30; touch '" + marker + "'");
  cancel();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_EQ(slow.Err, base::ErrDeadlineExceeded()) << slow.Err.message();
  EXPECT_EQ(host_->RunQuick(Bg(), "echo still").Stdout, "still\n");

  EXPECT_EQ(FailuresSideBySide(5, [&](const std::string& c) { return host_->RunQuick(Bg(), c); }),
            0);
}

TEST_F(RunTest, ReadLineGivesTheFirstLine) {
  platform::testkit::ScratchDir local;
  std::string dir = local.At("it's a \"dir\" $HOME");
  Sh("mkdir -p " + Quote(dir));
  struct Case {
    std::string Name;
    std::string Content;
    std::string Want;
  };
  const Case cases[] = {
      {"marker", "0123456789abcdef01234567\n", "0123456789abcdef01234567"},
      {"`x` ; rm -rf x", "  two words \\n \nsecond\n", "  two words \\n "},
      {"no-end", "no line end", "no line end"},
      {"empty", "", ""},
      {"line\nbreak", "first\nsecond\n", "first"},
  };
  for (const auto& c : cases) {
    std::string path = dir + "/" + c.Name;
    ASSERT_FALSE(host_->WriteFile(Bg(), path, c.Content)) << c.Name;
    auto got = host_->ReadLine(Bg(), path);
    ASSERT_TRUE(got.ok()) << c.Name << ": " << got.error().message();
    EXPECT_EQ(*got, c.Want) << c.Name;
  }
  for (const std::string& path : {dir + "/missing", dir}) {
    auto missing = host_->ReadLine(Bg(), path);
    ASSERT_FALSE(missing.ok()) << path;
    EXPECT_TRUE(missing.error().Is(platform::ErrNotExist())) << missing.error().message();
    EXPECT_EQ(missing.error().message(), path + ": file does not exist");
  }
}

TEST_F(RunTest, StartedCommandReadsItsInputAndCanBeClosed) {
  std::mutex mu;
  std::string output;
  auto sink = [&](std::string_view b) {
    std::lock_guard lk(mu);
    output.append(b);
  };
  auto started = host_->Start("echo $$; IFS= read -r token; echo \"got $token\" >&2", sink, sink);
  ASSERT_TRUE(started.ok()) << started.error().message();
  ASSERT_FALSE(started->Input->Write("s3cret\n"));
  EXPECT_FALSE(started->Session->Wait());
  {
    std::lock_guard lk(mu);
    EXPECT_THAT(output, HasSubstr("got s3cret\n"));
  }

  // The command would write the marker at its own end: missing, the wait did not last until then.
  platform::testkit::ScratchDir dir;
  const std::string marker = dir.At("ended");
  auto sleeping = host_->Start("sleep 30; touch '" + marker + "'", nullptr, nullptr);
  ASSERT_TRUE(sleeping.ok());
  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    sleeping->Session->Close();
  });
  // Closed while it runs, the wait may report the close or not; what counts is that it ends.
  (void)sleeping->Session->Wait();
  closer.join();
  EXPECT_FALSE(std::filesystem::exists(marker));
  EXPECT_TRUE(sleeping->Input->Write("late"));
}

TEST_F(RunTest, ForwardedPortReachesALocalListener) {
  auto listener = host_->Listen();
  ASSERT_TRUE(listener.ok()) << listener.error().message();
  int port = (*listener)->Port();
  ASSERT_GT(port, 0);

  // A client on the host: bash connects to the port on its loopback interface.
  RunOutput client;
  std::thread remote([&] {
    client =
        host_->Run(Bg(), "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) +
                             " && echo hello >&3 && IFS= read -r reply <&3 && echo \"$reply\"");
  });
  // Generous: on a loaded machine the host's shell may take a while to start.
  auto [ctx, cancel] = base::WithTimeout(Bg(), std::chrono::seconds(60));
  auto conn = (*listener)->Accept(ctx);
  cancel();
  if (!conn.ok()) {
    (*listener)->Close();
    remote.join();  // a failed assertion must not leave the thread joinable
  }
  ASSERT_TRUE(conn.ok()) << conn.error().message();
  char buf[6];
  ASSERT_FALSE((*conn)->ReadFull(buf, sizeof buf));
  EXPECT_EQ(std::string(buf, sizeof buf), "hello\n");
  ASSERT_FALSE((*conn)->WriteAll("world\n"));
  remote.join();
  EXPECT_FALSE(client.Err) << client.Err.message();
  EXPECT_EQ(client.Stdout, "world\n");

  // A closed listener accepts nothing more, and the host refuses the port.
  (*listener)->Close();
  EXPECT_EQ((*listener)->Accept(Bg()).error().message(), "listener closed");
  RunOutput refused = host_->Run(Bg(), "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port));
  EXPECT_TRUE(refused.Err);
  // The accepted connection stays usable.
  EXPECT_FALSE((*conn)->WriteAll("x"));
}

TEST_F(RunTest, ForwardingsOpenWhileAnotherCommandStreamsOutput) {
  // The host's answer to a forwarding request often arrives together with other channels'
  // data: each listener must still get the port that the host really forwards.
  auto noisy = host_->Start(
      "while :; do echo 0123456789abcdefghij; done", [](std::string_view) {},
      [](std::string_view) {});
  ASSERT_TRUE(noisy.ok()) << noisy.error().message();
  for (int i = 0; i < 40; ++i) {
    auto listener = host_->Listen();
    ASSERT_TRUE(listener.ok()) << i << ": " << listener.error().message();
    auto [ctx, cancel] = base::WithTimeout(Bg(), std::chrono::seconds(20));
    auto local = platform::Dial(ctx, "127.0.0.1", (*listener)->Port(), std::chrono::seconds(20));
    ASSERT_TRUE(local.ok()) << i << ": port " << (*listener)->Port() << ": "
                            << local.error().message();
    auto conn = (*listener)->Accept(ctx);
    cancel();
    ASSERT_TRUE(conn.ok()) << i << ": port " << (*listener)->Port() << ": "
                           << conn.error().message();
  }
  noisy->Session->Close();
}

// Empties a folder of awkward names, a nested package folder, a hidden file, an empty
// folder and a link to a folder outside, through `host`, then a folder of many files; checks
// what is left: the folders themselves and, outside, the link's target untouched.
void ExpectEmptyFolderWorks(Host& host) {
  platform::testkit::ScratchDir local;
  std::string dir = local.At("run dir/rcode");
  std::string outside = local.At("outside");
  Sh("mkdir -p " + Quote(dir + "/com/acme/deep") + " " + Quote(dir + "/empty") + " " +
     Quote(outside) + " && cd " + Quote(dir) + " && touch a.r " + Quote("it's \"x\" $HOME.r") +
     " .hidden com/acme/deep/C.r " + Quote(outside + "/keep") + " && ln -s " + Quote(outside) +
     " link && ln -s " + Quote(outside + "/keep") + " file-link");
  ASSERT_EQ(Sh("ls -A " + Quote(dir) + " | wc -l"), "7\n");
  base::Error err = host.EmptyFolder(Bg(), dir);
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Sh("ls -A " + Quote(dir)), "");
  EXPECT_EQ(Sh("ls -A " + Quote(outside)), "keep\n");

  Sh("cd " + Quote(dir) + " && i=0; while [ $i -lt 300 ]; do : > f$i.r; i=$((i+1)); done");
  err = host.EmptyFolder(Bg(), dir + "/");
  ASSERT_FALSE(err) << err.message();
  EXPECT_EQ(Sh("ls -A " + Quote(dir)), "");
  // Nothing to do is no failure.
  EXPECT_FALSE(host.EmptyFolder(Bg(), dir));

  EXPECT_TRUE(host.EmptyFolder(Bg(), local.At("missing")));
  for (const char* bad : {"", "relative/rcode", "/", "//", "/tmp/.."}) {
    EXPECT_THAT(host.EmptyFolder(Bg(), bad).message(), HasSubstr("refusing to empty")) << bad;
  }
}

TEST(EmptyFolderTest, EmptiesAFolderThroughTheKeptShell) {
  VEXO_REQUIRE_SSHD();
  Home home;
  home.KnowServer();
  auto host = MustDial(home);
  ASSERT_NE(host, nullptr);
  ExpectEmptyFolderWorks(*host);
}

TEST(KeepAliveTest, FrequentKeepAlivesDontDisturbForwardingRequests) {
  VEXO_REQUIRE_SSHD();
  Home home;
  home.KnowServer();
  auto opts = testkit::SshServer::In(home.Path);
  opts.KeepAlive = std::chrono::milliseconds(5);
  auto host = MustDial(home, opts);
  ASSERT_NE(host, nullptr);
  for (int i = 0; i < 30; ++i) {
    auto listener = host->Listen();
    ASSERT_TRUE(listener.ok()) << i << ": " << listener.error().message();
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  EXPECT_TRUE(host->Alive());
  EXPECT_EQ(host->Run(Bg(), "echo alive").Stdout, "alive\n");
}

}  // namespace
}  // namespace vexo::remote
