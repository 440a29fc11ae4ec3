/*
 * Compares Sha256Hex with fixed expected digests. Also checks that a stream fed in pieces, an
 * empty one among them, matches the digest of the whole.
 */
#include "internal/base/sha256.h"

#include <gtest/gtest.h>

namespace vexo::base {
namespace {

TEST(Sha256Test, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Test, PiecesDigestAsTheWhole) {
  const std::string whole(100000, 'x');
  Sha256Stream s;
  s.Add(std::string_view(whole).substr(0, 3));
  s.Add("");
  s.Add(std::string_view(whole).substr(3));
  EXPECT_EQ(s.Hex(), Sha256Hex(whole));
  // A stream with nothing added gives the digest of empty text.
  EXPECT_EQ(Sha256Stream().Hex(), Sha256Hex(""));
}

}  // namespace
}  // namespace vexo::base
