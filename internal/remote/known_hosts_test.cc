/*
 * Tests the known_hosts helpers with hand-built keys and, in one test, against a key and
 * fingerprint from the OpenSSH tools. Key builds a wire encoding from two length-prefixed strings,
 * and Line wraps it as a known_hosts line with a trailing comment, so each parse also shows extra
 * fields are ignored. The tests cover pattern matching, verdicts over a mixed file, skipped bad
 * lines, printed key texts, algorithm order and the rights of appended files.
 */
#include "internal/remote/known_hosts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "internal/base/base64.h"
#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"
#include "internal/remote/testkit.h"

namespace vexo::remote {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A key in wire encoding: the algorithm and a payload, each as an SSH string.
PublicKey Key(const std::string& algorithm, const std::string& payload) {
  auto str = [](const std::string& s) {
    // Each string is a four-byte big-endian length and then its bytes, as Algorithm reads it:
    // "ssh-rsa" becomes length 7 and the seven letters.
    std::string out(4, '\0');
    out[0] = static_cast<char>(s.size() >> 24);
    out[1] = static_cast<char>(s.size() >> 16);
    out[2] = static_cast<char>(s.size() >> 8);
    out[3] = static_cast<char>(s.size());
    return out + s;
  };
  return PublicKey{str(algorithm) + str(payload)};
}

std::string Line(const std::string& hosts, const PublicKey& key) {
  return hosts + " " + key.Algorithm() + " " + key.Base64() + " comment";
}

TEST(KnownHostsTest, HostPatterns) {
  struct Case {
    std::string Patterns, Name;
    bool Match;
  };
  // Case never matters; the dot after "*" must be present; "?" needs exactly one character; a
  // bracketed port is part of the name, so the bare host doesn't match it; an undecodable hashed
  // entry matches nothing.
  const Case cases[] = {
      {"build.example.com", "build.example.com", true},
      {"Build.Example.COM", "build.example.com", true},
      {"build.example.com", "build.example.co", false},
      {"a.example.com,build.example.com", "build.example.com", true},
      {"*.example.com", "build.example.com", true},
      {"*.example.com", "example.com", false},
      {"build?.example.com", "build7.example.com", true},
      {"build?.example.com", "build.example.com", false},
      {"*.example.com,!secret.example.com", "secret.example.com", false},
      {"!secret.example.com,*", "other.example.com", true},
      {"!other.example.com", "other.example.com", false},
      {"[build.example.com]:2222", "[build.example.com]:2222", true},
      {"build.example.com", "[build.example.com]:2222", false},
      {"[build.example.com]:*", "[build.example.com]:2222", true},
      {"|1|not base64|x", "build.example.com", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MatchHostPatterns(c.Patterns, c.Name), c.Match) << c.Patterns << " / " << c.Name;
  }
}

TEST(KnownHostsTest, ChecksKeysByHostAndAddress) {
  PublicKey ed = Key("ssh-ed25519", "ed-key");
  PublicKey rsa = Key("ssh-rsa", "rsa-key");
  PublicKey other = Key("ssh-ed25519", "other-key");
  PublicKey bad = Key("ssh-ed25519", "revoked-key");
  // The text mixes a comment, a blank line, a CRLF line, a key revoked for every host and a
  // certificate authority, so each case also shows these are passed over or set aside.
  std::string text = "# comment\n\n" + Line("[build]:2222", ed) + "\r\n" +
                     Line("[10.0.0.5]:2222", rsa) + "\n" + Line("old", other) + "\n" +
                     "@revoked * " + bad.Algorithm() + " " + bad.Base64() + "\n" +
                     "@cert-authority *.corp " + other.Algorithm() + " " + other.Base64() + "\n";
  auto kh = KnownHosts::Parse("/kh", text);
  ASSERT_TRUE(kh.ok()) << kh.error().message();

  using V = KnownHosts::Verdict;
  struct Case {
    std::vector<std::string> Names;
    PublicKey Key;
    V Want;
  };
  // "other" is held only under "old", so for names whose line holds ed it is a mismatch;
  // "[build]:22" matches no ":2222" line and "" is skipped, so that case is unknown.
  const Case cases[] = {
      {{"[build]:2222", "[10.0.0.5]:2222"}, ed, V::kKnown},
      {{"[build]:2222", "[10.0.0.5]:2222"}, rsa, V::kKnown},  // known by its address
      {{"[build]:2222", "[10.0.0.9]:2222"}, other, V::kMismatch},
      {{"[build]:22", ""}, ed, V::kUnknown},
      {{"new", "10.0.0.7"}, ed, V::kUnknown},
      {{"x.corp"}, other, V::kUnknown},  // a certificate authority is no host key
  };
  for (const auto& c : cases) {
    auto got = kh->Check(c.Names, c.Key);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, c.Want) << c.Names[0];
  }
  // Both names' lines are merged in file order.
  EXPECT_THAT(kh->KeysFor({"[build]:2222", "[10.0.0.5]:2222"}), ElementsAre(ed, rsa));
  // Revocation holds for a name no line mentions, since Check looks at revoked lines before any
  // names.
  auto revoked = kh->Check({"anything"}, bad);
  ASSERT_FALSE(revoked.ok());
  EXPECT_EQ(revoked.error().message(), "host key " + bad.Fingerprint() + " is revoked in /kh");
}

// One bad line is passed over with a warning naming it; the other lines still count.
TEST(KnownHostsTest, MalformedLinesAreSkippedWithTheirNumber) {
  PublicKey ed = Key("ssh-ed25519", "ed-key");
  struct Case {
    std::string Text, Want;
  };
  const Case cases[] = {
      {"host ssh-ed25519\n", "/kh: line 1: missing key"},
      {"# fine\nhost ssh-ed25519 !!!notbase64\n", "/kh: line 2: illegal base64 data"},
      {"@bogus host ssh-ed25519 AAAA\n", "/kh: line 1: unknown marker \"@bogus\""},
      {"host ssh-ed25519 AA==\n", "/kh: line 1: malformed key"},
      // A key whose line declares another type than its own counts for nothing.
      {"host ssh-rsa " + Key("ssh-ed25519", "other").Base64() + "\n",
       "/kh: line 1: the key type \"ssh-rsa\" isn't the key's own (ssh-ed25519)"},
      {"host ssh-ed25519 " + Key("ssh-rsa", "other").Base64() + "\n",
       "/kh: line 1: the key type \"ssh-ed25519\" isn't the key's own (ssh-rsa)"},
  };
  for (const auto& c : cases) {
    auto kh = KnownHosts::Parse("/kh", c.Text + Line("host", ed) + "\n");
    ASSERT_TRUE(kh.ok()) << c.Text;
    ASSERT_EQ(kh->Warnings().size(), 1u) << c.Text;
    EXPECT_THAT(kh->Warnings()[0], ::testing::StartsWith(c.Want)) << c.Text;
    auto verdict = kh->Check({"host"}, ed);
    ASSERT_TRUE(verdict.ok()) << c.Text;
    EXPECT_EQ(*verdict, KnownHosts::Verdict::kKnown) << c.Text;
  }
  // The names of an RSA key's signature algorithms declare the RSA type, as OpenSSH reads them.
  PublicKey rsa = Key("ssh-rsa", "rsa-key");
  auto sha2 = KnownHosts::Parse("/kh", "host rsa-sha2-512 " + rsa.Base64() + "\n");
  ASSERT_TRUE(sha2.ok());
  // The message is streamed only when the expectation fails, that is when a warning exists, so [0]
  // is valid then.
  EXPECT_TRUE(sha2->Warnings().empty()) << sha2->Warnings()[0];
  EXPECT_THAT(sha2->KeysFor({"host"}), ElementsAre(rsa));

  platform::testkit::ScratchDir dir;
  // A missing file reads as knowing no host; a folder fails to read, with the path leading the
  // error.
  auto missing = KnownHosts::Read(dir.At("none"));
  ASSERT_TRUE(missing.ok());
  EXPECT_TRUE(missing->KeysFor({"any"}).empty());
  auto folder = KnownHosts::Read(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_THAT(folder.error().message(), ::testing::StartsWith(dir.path() + ": "));
}

TEST(KnownHostsTest, KeyTextsMatchOpenSsh) {
  platform::testkit::ScratchDir dir;
  testkit::KeyGen(dir.At("k"));
  std::string pub = testkit::FirstLine(dir.At("k.pub"));  // "ssh-ed25519 AAAA... comment"
  // A .pub line is "type base64 comment"; the blob is the middle field.
  size_t b = pub.find(' ') + 1;
  auto blob = base::Base64Decode(pub.substr(b, pub.find(' ', b) - b));
  ASSERT_TRUE(blob.ok());
  PublicKey key{*blob};
  EXPECT_EQ(key.Algorithm(), "ssh-ed25519");
  // The fingerprint must appear as a whole field of ssh-keygen's listing.
  std::string printed = testkit::Sh("ssh-keygen -l -E sha256 -f '" + dir.At("k.pub") + "'");
  EXPECT_THAT(printed, HasSubstr(" " + key.Fingerprint() + " "));
  EXPECT_EQ(key.Fingerprint().find('='), std::string::npos);
  // The line for port 22 equals the .pub line without its comment, behind the bare host.
  EXPECT_EQ(KnownHostsLine(KnownHostsName("h", 22), key), "h " + pub.substr(0, pub.rfind(' ')));
  EXPECT_EQ(KnownHostsName("h", 2222), "[h]:2222");
  // An IPv6 address is bracketed too, its colons kept inside.
  EXPECT_EQ(KnownHostsName("::1", 2222), "[::1]:2222");
}

TEST(KnownHostsTest, PreferredAlgorithms) {
  PublicKey ed = Key("ssh-ed25519", "a");
  PublicKey rsa = Key("ssh-rsa", "b");
  PublicKey ec = Key("ecdsa-sha2-nistp256", "c");
  EXPECT_THAT(PreferredAlgorithms({rsa}), ElementsAre("rsa-sha2-512", "rsa-sha2-256", "ssh-rsa"));
  // The second ssh-ed25519 key adds no name; order follows first appearance, with the SHA-2 names
  // placed before "ssh-rsa".
  EXPECT_THAT(
      PreferredAlgorithms({ec, rsa, Key("ssh-ed25519", "d"), ed}),
      ElementsAre("ecdsa-sha2-nistp256", "rsa-sha2-512", "rsa-sha2-256", "ssh-rsa", "ssh-ed25519"));
  EXPECT_TRUE(PreferredAlgorithms({}).empty());
}

TEST(KnownHostsTest, AppendCreatesPrivateFolderAndFile) {
  platform::testkit::ScratchDir dir;
  // Both appends go to a path two folders below the scratch folder; the second must add to the
  // file, not replace it.
  std::string path = dir.At("home/.ssh/known_hosts");
  ASSERT_FALSE(AppendKnownHostsLine(path, "a ssh-ed25519 AAAA"));
  ASSERT_FALSE(AppendKnownHostsLine(path, "b ssh-ed25519 BBBB"));
  EXPECT_EQ(*platform::ReadFile(path), "a ssh-ed25519 AAAA\nb ssh-ed25519 BBBB\n");
  struct stat st;
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: 0600 for the file, 0700 for its folder.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(dir.At("home/.ssh").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vexo::remote
