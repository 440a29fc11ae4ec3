/*
 * Tests Verify against signatures made with test keys: exact bytes, trimmed signature text,
 * skipped keys and each failure message. Also checks that the built-in key decodes to 32 bytes,
 * and tests SumOf on a checksum text mixing valid, odd and malformed lines.
 */
#include "internal/update/verify.h"

#include <gtest/gtest.h>

#include "internal/base/sha256.h"
#include "internal/update/testkit.h"

namespace vexo::update {
namespace {

TEST(VerifyTest, AcceptsOnlyATrustedSignatureOfTheExactBytes) {
  testkit::SigningKey trusted, other;
  std::string sums = "abc  vexo_1.4.0_linux_amd64.tar.gz\n";
  std::string sig = trusted.Sign(sums);

  // A falsy error means the signature was accepted.
  EXPECT_FALSE(Verify(sums, sig, {trusted.Public()}));
  EXPECT_FALSE(Verify(sums, "\n " + sig + " \r\n", {trusted.Public()}));
  // Keys that are not 32 bytes are passed over, not fatal.
  EXPECT_FALSE(Verify(sums, sig, {"c2hvcnQ=", "not base64", other.Public(), trusted.Public()}));

  struct Case {
    const char* Name;
    std::string Sums, Sig;
    std::vector<std::string> Keys;
    const char* Want;
  } cases[] = {
      {"changed after signing",
       sums + " ",
       sig,
       {trusted.Public()},
       "SHA256SUMS isn't signed by a trusted release key"},
      {"another key",
       sums,
       sig,
       {other.Public()},
       "SHA256SUMS isn't signed by a trusted release key"},
      {"no usable key",
       sums,
       sig,
       {"c2hvcnQ="},
       "SHA256SUMS isn't signed by a trusted release key"},
      {"short signature",
       sums,
       base::Base64Encode(std::string(63, 'x')),
       {trusted.Public()},
       "the SHA256SUMS signature is malformed"},
      {"not base64", sums, "%%%", {trusted.Public()}, "the SHA256SUMS signature is malformed"},
  };
  for (const auto& c : cases) {
    base::Error err = Verify(c.Sums, c.Sig, c.Keys);
    ASSERT_TRUE(err) << c.Name;
    EXPECT_EQ(err.message(), c.Want) << c.Name;
  }
}

// A built-in key that did not decode to 32 bytes would be skipped by Verify, and no release could
// then be verified.
TEST(VerifyTest, BuiltInKeyDecodesToAnEd25519Key) {
  ASSERT_EQ(TrustedKeys().size(), 1u);
  auto key = base::Base64Decode(TrustedKeys()[0]);
  ASSERT_TRUE(key.ok());
  EXPECT_EQ(key->size(), 32u);
}

TEST(SumOfTest, FindsTheListedDigest) {
  std::string digest = base::Sha256Hex("archive");
  // The first vexo.tar.gz line uses the "*" form and CRLF and must win; the second has three
  // fields; "last.zip" has no final newline.
  std::string sums = "0000  other.zip\r\n" + digest + " *vexo.tar.gz\r\n" + digest +
                     " vexo.tar.gz extra\n" + "12ab  short.zip\n" + std::string(64, 'g') +
                     "  bad.zip\n" + "\n" + digest + "  last.zip";
  auto got = SumOf(sums, "vexo.tar.gz");
  ASSERT_TRUE(got.ok()) << got.error().message();
  // SumOf returns raw bytes, so its result is compared with the binary digest rather than the hex
  // form.
  EXPECT_EQ(*got, base::Sha256("archive"));
  EXPECT_TRUE(SumOf(sums, "last.zip").ok());  // no final line end

  struct Case {
    const char* Name;
    const char* Want;
  } cases[] = {{"short.zip", "SHA256SUMS: bad sum for short.zip"},
               {"bad.zip", "SHA256SUMS: bad sum for bad.zip"},
               {"missing.zip", "SHA256SUMS has no missing.zip"},
               {"extra", "SHA256SUMS has no extra"}};  // three fields never count
  for (const auto& c : cases) {
    auto r = SumOf(sums, c.Name);
    ASSERT_FALSE(r.ok()) << c.Name;
    EXPECT_EQ(r.error().message(), c.Want);
  }
}

}  // namespace
}  // namespace vexo::update
