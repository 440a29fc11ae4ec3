/*
 * Tests the release-check code and the HTTP transport under it: version parsing and order, the
 * base address, the on/off switch, when Refresh fetches and what it records, the notice, the
 * record's JSON and time format, FetchLatest's refusals, and curl's limits against servers that
 * never answer. Most tests build a User whose environment points the cache and configuration
 * folders into a scratch folder and whose transport is a FakeTransport, so no request leaves the
 * process. The FetchLatest and curl tests use a real loopback server instead. Loops build a fresh
 * User per case, so records and asked-for addresses never carry over.
 */
#include "internal/update/release.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"
#include "internal/update/testkit.h"

namespace vexo::update {
namespace {

using std::chrono::hours;
using Clock = std::chrono::system_clock;

// A user whose cache and configuration folders lie in a scratch folder.
struct User {
  platform::testkit::ScratchDir Dir;
  platform::MapEnviron Env;
  testkit::FakeTransport HTTP;
  // A fixed clock, so the CheckedAt that Refresh writes can be compared exactly.
  Clock::time_point Now = Clock::from_time_t(1767225600);  // 2026-01-01 00:00 UTC
  // These variables send CacheFile and the user configuration into the scratch folder. Tests that
  // write "config/..." or "cache/..." through Dir depend on this mapping.
  User() {
    Env.Set("HOME", Dir.At("home"));
    Env.Set("XDG_CACHE_HOME", Dir.At("cache"));
    Env.Set("XDG_CONFIG_HOME", Dir.At("config"));
  }
  // The default version is a release, so checks are on. Passing a non-release version turns them
  // off, as Enabled requires. The clock lambda captures this, so the User must outlive the Deps it
  // returns.
  Deps deps(std::string version = "1.3.0") {
    Deps d;
    d.Env = &Env;
    d.Http = &HTTP;
    d.Now = [this] { return Now; };
    d.Version = std::move(version);
    return d;
  }
  // Writes the record through WriteCache, the same path Refresh uses, so a test can set the age of
  // the last check directly.
  void Record(Clock::time_point at, std::optional<Info> latest) {
    WriteCache(Env, Cache{at, std::move(latest)});
  }
};

// The cases pin Parse's edges: exactly three parts, no leading zero, no prefix or suffix. The
// largest 64-bit value is accepted, and one more overflows and is refused.
TEST(VersionTest, ReleaseVersionsAndOrder) {
  struct Case {
    const char* Text;
    bool Release;
  } cases[] = {{"1.3.0", true},
               {"0.0.0", true},
               {"10.20.30", true},
               {"1.3", false},
               {"1.03.0", false},
               {"v1.3.0", false},
               {"1.3.0-rc1", false},
               {"1.3.0.1", false},
               {"1..0", false},
               {"18446744073709551615.0.0", true},
               {"18446744073709551616.0.0", false},
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(IsRelease(c.Text), c.Release) << c.Text;

  // As text, "1.10.0" sorts before "1.9.9". As numbers, 10 > 9, so it is newer.
  EXPECT_TRUE(Newer("1.10.0", "1.9.9"));  // numbers, not texts
  EXPECT_TRUE(Newer("2.0.0", "1.99.99"));
  EXPECT_FALSE(Newer("1.3.0", "1.3.0"));
  EXPECT_FALSE(Newer("1.2.9", "1.3.0"));
  // A side that is not a release makes Newer false, even when that side would compare as larger.
  EXPECT_FALSE(Newer("1.4", "1.3.0"));
  EXPECT_FALSE(Newer("1.4.0", "dev"));
}

TEST(ReleaseCheckTest, BaseAddressDropsTrailingSlashes) {
  platform::MapEnviron env;
  // An unset variable and an empty one both fall back to the built-in address.
  EXPECT_EQ(Base(env), kBuiltinBase);
  env.Set("VEXO_UPDATE_URL", "");
  EXPECT_EQ(Base(env), kBuiltinBase);
  // Any number of trailing slashes is removed, not just one.
  for (const char* url :
       {"https://mirror.test/vexo", "https://mirror.test/vexo/", "https://mirror.test/vexo///"}) {
    env.Set("VEXO_UPDATE_URL", url);
    EXPECT_EQ(Base(env), "https://mirror.test/vexo");
  }
}

TEST(ReleaseCheckTest, SwitchedByVariableThenUserConfiguration) {
  struct Case {
    const char* Variable;  // null: unset
    const char* UserMode;  // null: no user configuration
    bool On;
  } cases[] = {
      {nullptr, nullptr, true}, {"off", nullptr, false}, {"OFF", nullptr, true},
      {"off", "on", false},     {"on", "off", true},     {nullptr, "off", false},
      {"", "off", false},       {nullptr, "OFF", true},
  };
  for (const auto& c : cases) {
    User u;
    if (c.Variable) u.Env.Set("VEXO_UPDATES", c.Variable);
    if (c.UserMode) {
      u.Dir.Write("config/vexo/config.yaml", std::string("updates:\n  mode: ") + c.UserMode + "\n");
    }
    EXPECT_EQ(Enabled(u.deps()), c.On)
        << (c.Variable ? c.Variable : "-") << " " << (c.UserMode ? c.UserMode : "-");
  }
  // A version that is not a release switches checks off whatever the variable and configuration
  // say.
  User dev;
  EXPECT_FALSE(Enabled(dev.deps("1.3.0-dev")));
}

TEST(ReleaseCheckTest, RefreshOnlyWhenDue) {
  struct Case {
    const char* Name;
    hours Age;  // how long ago the recorded check was
    bool Fetches;
  } cases[] = {{"23 hours old", hours(23), false},
               {"24 hours old", hours(24), true},
               {"in the future", hours(-1), true}};
  for (const auto& c : cases) {
    User u;
    // Serving 1.4.0 against a recorded 1.3.0 shows in the record whether a fetch happened.
    u.HTTP.Serve(std::string(kBuiltinBase) + "/latest.json", R"({"version":"1.4.0"})");
    u.Record(u.Now - c.Age, Info{"1.3.0", ""});
    Refresh(base::Context::Background(), u.deps());
    EXPECT_EQ(u.HTTP.Asked().size(), c.Fetches ? 1u : 0u) << c.Name;
    Cache got = ReadCache(u.Env);
    ASSERT_TRUE(got.Latest) << c.Name;
    EXPECT_EQ(got.Latest->Version, c.Fetches ? "1.4.0" : "1.3.0") << c.Name;
  }

  // With no record, CheckedAt is zero, so a check is due. The unknown "extra" field is ignored,
  // and the date is kept.
  User fresh;  // no record at all
  fresh.HTTP.Serve(std::string(kBuiltinBase) + "/latest.json",
                   R"({"version":"1.4.0","date":"2026-01-01","extra":1})");
  Refresh(base::Context::Background(), fresh.deps());
  Cache got = ReadCache(fresh.Env);
  // The stored time is the deps' clock, which is the moment the check started.
  EXPECT_EQ(got.CheckedAt, fresh.Now);
  ASSERT_TRUE(got.Latest);
  EXPECT_EQ(got.Latest->Date, "2026-01-01");
}

TEST(ReleaseCheckTest, FailedCheckRenewsTimeAndKeepsRelease) {
  // Because nothing is served, the fetch fails. The record still gets the new time, so a failing
  // server is asked at most once per 24 hours while the old release stays in the record.
  User u;  // the transport serves nothing: 404
  u.Record(u.Now - hours(48), Info{"1.3.5", "2025-12-01"});
  Refresh(base::Context::Background(), u.deps());
  Cache got = ReadCache(u.Env);
  EXPECT_EQ(got.CheckedAt, u.Now);
  ASSERT_TRUE(got.Latest);
  EXPECT_EQ(got.Latest->Version, "1.3.5");
}

TEST(ReleaseCheckTest, NothingWhenSwitchedOffOrDevelopmentBuild) {
  User u;
  u.Env.Set("VEXO_UPDATES", "off");
  u.Record(u.Now - hours(48), Info{"1.4.0", ""});
  Refresh(base::Context::Background(), u.deps());
  EXPECT_TRUE(u.HTTP.Asked().empty());
  // With the variable "off", no notice is given even though the record names a newer release.
  // Unsetting the variable brings the notice back. A development version hides it again.
  EXPECT_FALSE(Available(u.deps()));
  u.Env.Unset("VEXO_UPDATES");
  EXPECT_TRUE(Available(u.deps()));
  EXPECT_FALSE(Available(u.deps("dev")));
  // The record is 48 hours old, so it is due, but a development build still makes no request.
  Refresh(base::Context::Background(), u.deps("dev"));
  EXPECT_TRUE(u.HTTP.Asked().empty());
}

TEST(ReleaseCheckTest, NoticeOnlyForNewerRelease) {
  User u;
  EXPECT_FALSE(Available(u.deps()));  // no record
  u.Record(u.Now, Info{"1.3.0", ""});
  EXPECT_FALSE(Available(u.deps()));
  // 1.10.0 is newer than 1.3.0 only when compared as numbers, so this also checks that Available
  // uses Newer.
  u.Record(u.Now, Info{"1.10.0", "2026-02-01"});
  auto n = Available(u.deps());
  ASSERT_TRUE(n);
  // The key order follows Notice::JsonFields. "upgrade" and "releaseNotes" come from the field
  // defaults.
  EXPECT_EQ(base::json::Dump(base::json::Encode(*n)),
            R"({"current":"1.3.0","latest":"1.10.0","date":"2026-02-01","upgrade":"vexo upgrade",)"
            R"("releaseNotes":"https://vexo.example/en/releases/"})");
}

TEST(ReleaseCheckTest, RecordIsCompactJsonWithEscapedMarkup) {
  User u;
  u.Record(Clock::from_time_t(1767225600) + std::chrono::milliseconds(250),
           Info{"1.4.0", "<soon> & later"});
  auto text = platform::ReadFile(CacheFile(u.Env));
  ASSERT_TRUE(text.ok());
  EXPECT_NE(text->find(R"("latest":{"version":"1.4.0","date":"\u003csoon\u003e \u0026 later"}})"),
            std::string::npos)
      << *text;
  // rfind(..., 0) == 0 is a prefix test: checkedAt is the first key of the object.
  EXPECT_EQ(text->rfind(R"({"checkedAt":"20)", 0), 0u) << *text;
  // 250 ms is written as ".25", with the trailing zeros dropped.
  EXPECT_NE(text->find(".25"), std::string::npos) << *text;  // fraction without trailing zeros
  EXPECT_EQ(ReadCache(u.Env).CheckedAt,
            Clock::from_time_t(1767225600) + std::chrono::milliseconds(250));

  // A corrupt record reads as zero time and no release, so the next Refresh counts as due.
  u.Dir.Write("cache/vexo/update.json", "not json");
  Cache broken = ReadCache(u.Env);
  EXPECT_EQ(broken.CheckedAt, Clock::time_point{});
  EXPECT_FALSE(broken.Latest);
}

TEST(ReleaseCheckTest, TimesRoundTrip) {
  struct Case {
    const char* Text;
    int64_t UnixNs;
  } cases[] = {{"2026-01-01T00:00:00Z", 1767225600000000000},
               {"2026-01-01T01:30:00+01:30", 1767225600000000000},
               {"2025-12-31T19:00:00.5-05:00", 1767225600500000000},
               {"2026-01-01T00:00:00.000000001Z", 1767225600000000001}};
  for (const auto& c : cases) {
    auto t = ParseTime(c.Text);
    ASSERT_TRUE(t) << c.Text;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::nanoseconds>(t->time_since_epoch()).count(),
              c.UnixNs)
        << c.Text;
    // FormatTime writes local time, so this round trip also shows that ParseTime honours the
    // offset.
    EXPECT_EQ(ParseTime(FormatTime(*t)), t) << c.Text;
  }
  // Refused forms: no time, no offset, an offset without a colon, month 13, and a dot with no
  // digits.
  for (const char* bad : {"", "2026-01-01", "2026-01-01T00:00:00", "2026-01-01T00:00:00+0100",
                          "2026-13-01T00:00:00Z", "2026-01-01T00:00:00.Z"}) {
    EXPECT_FALSE(ParseTime(bad)) << bad;
  }
}

TEST(FetchLatestTest, RefusesBadAnswers) {
  testkit::HttpServer server;
  // FetchLatest is tested against the real CurlTransport and a loopback HttpServer, not the fake.
  server.Answer("/ok/latest.json", 200, "OK", R"({"version":"1.4.0","date":"2026-01-02"})");
  server.Answer("/two/latest.json", 200, "OK", R"({"version":"1.4"})");
  // 65,537 bytes is one byte over FetchLatest's limit.
  server.Answer("/big/latest.json", 200, "OK", std::string(65537, ' '));
  server.Answer("/junk/latest.json", 200, "OK", "<html>");
  httpclient::CurlTransport http;
  auto ctx = base::Context::Background();

  auto ok = FetchLatest(ctx, http, server.Url("/ok"));
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  EXPECT_EQ(ok->Version, "1.4.0");
  EXPECT_EQ(server.UserAgent(), "vexo");

  struct Case {
    const char* Base;
    std::string Want;
  } cases[] = {
      {"/two", R"(latest.json: "1.4" is not a release version)"},
      {"/big", server.Url("/big/latest.json") + ": larger than 65536 bytes"},
      {"/gone", server.Url("/gone/latest.json") + ": 404 Not Found"},
      {"/junk", "latest.json: "},
  };
  for (const auto& c : cases) {
    auto r = FetchLatest(ctx, http, server.Url(c.Base));
    ASSERT_FALSE(r.ok()) << c.Base;
    EXPECT_EQ(r.error().message().rfind(c.Want, 0), 0u) << r.error().message();
  }
}

TEST(CurlTransportTest, ExactLimitPassesAndCancelledContextStops) {
  testkit::HttpServer server;
  server.Answer("/four", 200, "OK", "abcd");
  httpclient::CurlTransport http;
  // The byte limit is inclusive: a body of exactly 4 bytes passes.
  auto r = http.Get(base::Context::Background(), server.Url("/four"), 4);
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(*r, "abcd");
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The context is cancelled before the request starts, and the error must match ErrCanceled.
  cancel();
  auto stopped = http.Get(ctx, server.Url("/four"), 4);
  ASSERT_FALSE(stopped.ok());
  EXPECT_TRUE(stopped.error().Is(base::ErrCanceled()));
}

// A loopback listener that never sends a byte. With `accepting`, each connection is accepted
// (and held); without, the accept queue is full, so a new connection never completes.
class SilentServer {
 public:
  explicit SilentServer(bool accepting) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    // sin_port stays zero, so the kernel picks a free port. getsockname then reads that port back.
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(::listen(fd_, 0), 0);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    if (accepting) {
      // Accepted connections are held open and never read or written, so the client connects and
      // then waits for bytes that never come.
      acceptor_ = std::thread([this] {
        int c;
        while ((c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0) held_.push_back(c);
      });
    } else {
      for (int i = 0; i < 4; ++i) {  // fills the queue; later connections hang
        // Non-blocking sockets let connect return at once instead of waiting on the listener this
        // loop is filling.
        int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(c, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        held_.push_back(c);
      }
    }
  }
  ~SilentServer() {
    ::shutdown(fd_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(fd_);
    for (int c : held_) ::close(c);
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/latest.json"; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread acceptor_;
  std::vector<int> held_;
};

// Each silent server is given up by the limit of its kind, which the error names; the whole
// request's limit is only a guard against a test that hangs.
TEST(CurlTransportTest, ServersThatNeverAnswerEndWithinTheirLimits) {
  // Connect (500 ms) is the limit that ends the non-accepting case. Silence (1 s) ends the
  // accepting case, whose connection is open but sends nothing.
  httpclient::CurlTransport http(httpclient::Limits{.Whole = std::chrono::minutes(10),
                                                    .Connect = std::chrono::milliseconds(500),
                                                    .Silence = std::chrono::seconds(1)});
  for (bool accepting : {true, false}) {
    SilentServer server(accepting);
    auto r = http.Get(base::Context::Background(), server.Url(), 1024);
    ASSERT_FALSE(r.ok()) << accepting;
    const std::string message = r.error().message();
    // Every transport error starts with Get "<url>": .
    EXPECT_EQ(message.rfind("Get \"" + server.Url() + "\": ", 0), 0u) << message;
    // curl words the connect limit two ways, by where its timer found the attempt.
    const std::vector<std::string> whys =
        accepting ? std::vector<std::string>{"Operation too slow. Less than 1 bytes/sec "
                                             "transferred the last 1 seconds"}
                  : std::vector<std::string>{"Timeout was reached", "Connection timeout after 500 ms"};
    EXPECT_TRUE(std::any_of(whys.begin(), whys.end(), [&](const std::string& why) {
      return message.find(why) != std::string::npos;
    })) << message;
  }
}

}  // namespace
}  // namespace vexo::update
