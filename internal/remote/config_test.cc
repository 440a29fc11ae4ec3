/*
 * Tests an SSH configuration's defaults and names, shell quoting, and the messages of the exit and
 * unknown-host errors, and recovers both errors from wrapped ones. The table cases trace each
 * configuration and identity through WithDefaults to its address, its string and its known_hosts
 * path, and check that filling in the defaults a second time changes nothing.
 */
#include "internal/remote/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/base/format.h"
#include "internal/remote/errors.h"

namespace vexo::remote {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;

TEST(ConfigTest, DefaultsAddressAndString) {
  struct Case {
    Config Cfg;
    Identity Who;
    std::string Address;
    std::string String;
    std::string KnownHosts;
  };
  // The cases cover a bare host, a domain prefix cut from the user, an explicit user and
  // known_hosts with an IPv6 host, and an identity with nothing to fill in.
  const Case cases[] = {
      {{"example.com", 0, "", "", ""},
       {"alice", "/home/alice", ""},
       "example.com:22",
       "alice@example.com:22",
       "/home/alice/.ssh/known_hosts"},
      {{"example.com", 2222, "", "", ""},
       {"CORP\\alice", "/home/alice", ""},
       "example.com:2222",
       "alice@example.com:2222",
       "/home/alice/.ssh/known_hosts"},
      {{"::1", 0, "bob", "", "/kh"},
       {"alice", "/home/alice", ""},
       "[::1]:22",
       "bob@[::1]:22",
       "/kh"},
      // No user and no home known: both stay empty.
      {{"fe80::1", 2200, "", "", ""}, {"", "", ""}, "[fe80::1]:2200", "", ""},
  };
  for (const auto& c : cases) {
    Config d = c.Cfg.WithDefaults(c.Who);
    EXPECT_EQ(d.Address(), c.Address) << c.Cfg.Host;
    // An empty expected String marks the case with no user known, so only the empty user is
    // checked.
    if (c.String.empty()) {
      EXPECT_EQ(d.User, "");
    } else {
      EXPECT_EQ(d.String(), c.String) << c.Cfg.Host;
    }
    EXPECT_EQ(d.KnownHosts, c.KnownHosts) << c.Cfg.Host;
    EXPECT_EQ(d.KeyFile, c.Cfg.KeyFile);
    // Filling in the defaults twice changes nothing.
    EXPECT_EQ(d.WithDefaults(c.Who), d);
  }
  Identity who{"alice", "/home/alice", ""};
  // After defaults, a bare configuration equals one with the same values spelled out, while a
  // different KeyFile keeps two apart, because the comparison covers every field.
  EXPECT_EQ((Config{"h", 0, "", "", ""}.WithDefaults(who)),
            (Config{"h", 22, "alice", "", "/home/alice/.ssh/known_hosts"}.WithDefaults(who)));
  EXPECT_NE((Config{"h", 0, "", "k", ""}.WithDefaults(who)),
            (Config{"h", 0, "", "", ""}.WithDefaults(who)));
}

TEST(QuoteTest, SingleQuotesForTheShell) {
  struct Case {
    std::string In, Out;
  };
  // Each quote becomes '\'' (close, escaped quote, reopen); two quotes in a row give that sequence
  // twice, between empty quoted parts.
  const Case cases[] = {
      {"", "''"},
      {"plain", "'plain'"},
      {"it's", "'it'\\''s'"},
      {"$HOME `id` \"x\" ; rm -rf /", "'$HOME `id` \"x\" ; rm -rf /'"},
      {"''", "''\\'''\\'''"},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.In), c.Out) << c.In;
}

TEST(ExitErrorTest, MessageAndFieldsSurviveWrapping) {
  // Empty stderr gives the message with the status alone; otherwise the stderr, trimmed of
  // surrounding white space, follows a colon.
  ExitError quiet{"false", 3, ""};
  EXPECT_EQ(quiet.Message(), "remote command failed (exit status 3)");
  ExitError loud{"cat x", 1, "\n  cat: x: No such file or directory\n"};
  EXPECT_EQ(loud.Message(),
            "remote command failed (exit status 1): cat: x: No such file or directory");

  base::Error wrapped = base::Errorf("preparing %s: %w", "u@h:22", loud.ToError());
  EXPECT_EQ(wrapped.message(),
            "preparing u@h:22: remote command failed (exit status 1): cat: x: No such file or "
            "directory");
  // From finds the typed error through %w wrapping.
  auto back = ExitError::From(wrapped);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Command, "cat x");
  EXPECT_EQ(back->Status, 1);
  EXPECT_EQ(back->Stderr, loud.Stderr);
  // A plain error with the same text isn't taken for an exit error, so recognition does not rest
  // on the message text.
  EXPECT_FALSE(ExitError::From(base::Error::New("remote command failed (exit status 1)")));
  // An exit error isn't taken for an unknown-host error.
  EXPECT_FALSE(UnknownHostError::From(wrapped));
}

TEST(UnknownHostErrorTest, MessagesNameTheHostAndWhatToDo) {
  // Mismatch false gives the unknown-key message with the trust command; true gives the
  // changed-key message, which names the known_hosts file.
  UnknownHostError unknown{{"h.example", 2222, "ann", "", "/kh"}, "SHA256:abc", "line", false};
  EXPECT_EQ(unknown.Message(),
            "ssh ann@h.example:2222: unknown host key SHA256:abc. Check the fingerprint with the "
            "host's administrator, then trust it with: vexo ssh-trust --env <environment> "
            "--fingerprint SHA256:abc");
  UnknownHostError changed = unknown;
  changed.Mismatch = true;
  EXPECT_EQ(changed.Message(),
            "ssh ann@h.example:2222: the host key (SHA256:abc) doesn't match the one in /kh: the "
            "host was reinstalled, or this is not the host you expect. Check with its "
            "administrator before changing known_hosts");

  // A bare configuration names the default file.
  UnknownHostError bare{{"h.example", 0, "", "", ""}, "SHA256:abc", "line", true};
  // With no port and no KnownHosts set, the message uses port 22 and the default file in the
  // running user's home, so only the parts that don't depend on the user are matched.
  EXPECT_THAT(bare.Message(), HasSubstr("doesn't match the one in "));
  EXPECT_THAT(bare.Message(), HasSubstr("/.ssh/known_hosts: the host was reinstalled"));
  EXPECT_THAT(bare.Message(), HasSubstr("@h.example:22: the host key"));

  // Every field, the whole Config included, survives wrapping through %w.
  auto back = UnknownHostError::From(base::Errorf("environment %q: %w", "dev", changed.ToError()));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->Config, changed.Config);
  EXPECT_EQ(back->Fingerprint, "SHA256:abc");
  EXPECT_EQ(back->KeyLine, "line");
  EXPECT_TRUE(back->Mismatch);
}

}  // namespace
}  // namespace vexo::remote
