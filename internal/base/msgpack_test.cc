#include "internal/base/msgpack.h"

#include <gtest/gtest.h>

#include <string>

namespace vexo::base::msgpack {
namespace {

TEST(MsgpackTest, ValuesComeBackAtEveryWidthBoundary) {
  const int64_t ints[] = {
      0,         1,  127, 128, 255,  256,  65535,  65536,     0xffffffff,         1LL << 32,
      INT64_MAX, -1, -32, -33, -128, -129, -32768, INT64_MIN, 1700000000123456789};
  const size_t lengths[] = {0, 31, 32, 255, 256, 65535, 65536};
  Writer w;
  w.Array(std::size(ints) + std::size(lengths) + 2);
  for (int64_t v : ints) w.Int(v);
  for (size_t n : lengths) w.Str(std::string(n, 'x'));
  w.Bool(true);
  w.Map(70000);  // a header wider than 16 bits: refused, there aren't enough bytes for it
  Reader r(w.bytes());
  size_t n;
  ASSERT_TRUE(r.Array(&n));
  EXPECT_EQ(n, std::size(ints) + std::size(lengths) + 2);
  for (int64_t v : ints) {
    int64_t got;
    ASSERT_TRUE(r.Int(&got)) << v;
    EXPECT_EQ(got, v);
  }
  for (size_t len : lengths) {
    std::string got;
    ASSERT_TRUE(r.Str(&got)) << len;
    EXPECT_EQ(got.size(), len);
  }
  bool b = false;
  ASSERT_TRUE(r.Bool(&b));
  EXPECT_TRUE(b);
  EXPECT_FALSE(r.Map(&n));
}

TEST(MsgpackTest, DamagedOrMistypedBytesAreRefused) {
  Writer w;
  w.Map(1);
  w.Str("Refs");
  w.Array(2);
  w.Int(300);
  w.Str("a longer text of more than thirty-one bytes");
  const std::string good = w.bytes();
  auto read_all = [](std::string_view bytes) {
    Reader r(bytes);
    size_t n;
    std::string key, text;
    uint16_t small;
    return r.Map(&n) && n == 1 && r.Str(&key) && r.Record(2) && r.Int(&small) && r.Str(&text) &&
           r.Done();
  };
  ASSERT_TRUE(read_all(good));
  for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(read_all(good.substr(0, cut))) << cut;
  EXPECT_FALSE(read_all(good + "x"));  // trailing bytes

  struct Case {
    const char* name;
    std::string bytes;
    bool (*read)(Reader&);
  };
  const Case cases[] = {
      {"text read as integer", "\xa1x",
       [](Reader& r) {
         int64_t v;
         return r.Int(&v);
       }},
      {"integer read as text", "\x05",
       [](Reader& r) {
         std::string s;
         return r.Str(&s);
       }},
      {"integer read as boolean", "\x01",
       [](Reader& r) {
         bool b;
         return r.Bool(&b);
       }},
      {"array read as map", "\x90",
       [](Reader& r) {
         size_t n;
         return r.Map(&n);
       }},
      {"record of another width", "\x92\x01\x02", [](Reader& r) { return r.Record(3); }},
      {"negative into unsigned", "\xff",
       [](Reader& r) {
         uint32_t v;
         return r.Int(&v);
       }},
      {"300 into a byte", std::string("\xce\x00\x00\x01\x2c", 5),
       [](Reader& r) {
         uint8_t v;
         return r.Int(&v);
       }},
      {"unsigned 64-bit past the signed range", "\xcf\xff\xff\xff\xff\xff\xff\xff\xff",
       [](Reader& r) {
         int64_t v;
         return r.Int(&v);
       }},
      {"text longer than the bytes left", "\xdb\x7f\xff\xff\xff",
       [](Reader& r) {
         std::string s;
         return r.Str(&s);
       }},
      {"count larger than the bytes left", "\xdd\x7f\xff\xff\xff",
       [](Reader& r) {
         size_t n;
         return r.Array(&n);
       }},
  };
  for (const Case& c : cases) {
    Reader r(c.bytes);
    EXPECT_FALSE(c.read(r)) << c.name;
  }
}

}  // namespace
}  // namespace vexo::base::msgpack
