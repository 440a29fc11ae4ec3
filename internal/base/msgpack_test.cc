/*
 * Tests the MessagePack writer and reader. Values must come back intact at each width boundary,
 * and truncated, trailing, mistyped or out-of-range bytes must be refused. Put and Take must
 * encode declared records exactly as hand-written Writer calls do, then read them back. The two
 * record types cover both layouts: a row of member pointers, and a keyed map holding rows, texts,
 * a time point and a text map.
 */
#include "internal/base/msgpack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace vexo::base::msgpack {
namespace {

TEST(MsgpackTest, ValuesComeBackAtEveryWidthBoundary) {
  // Pairs straddle the forms of Writer::Int: 127/128 leaves positive fixint, -32/-33 leaves
  // negative fixint, and 0xffffffff/1<<32 leaves uint32.
  const int64_t ints[] = {
      0,         1,  127, 128, 255,  256,  65535,  65536,     0xffffffff,         1LL << 32,
      INT64_MAX, -1, -32, -33, -128, -129, -32768, INT64_MIN, 1700000000123456789};
  // Lengths straddle the fixstr, str8 and str16 limits: 31/32, 255/256 and 65535/65536.
  const size_t lengths[] = {0, 31, 32, 255, 256, 65535, 65536};
  Writer w;
  // The count includes the bool and the trailing map header, so it matches the items that follow.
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
  // 300 needs the uint32 form and the text is longer than 31 bytes, so the good bytes contain
  // multi-byte headers that a cut can split.
  const std::string good = w.bytes();
  auto read_all = [](std::string_view bytes) {
    Reader r(bytes);
    size_t n;
    std::string key, text;
    uint16_t small;
    // Reading into uint16_t makes Int range-check 300, which fits. Done then rejects any trailing
    // bytes.
    return r.Map(&n) && n == 1 && r.Str(&key) && r.Record(2) && r.Int(&small) && r.Str(&text) &&
           r.Done();
  };
  ASSERT_TRUE(read_all(good));
  // Every proper prefix, including the empty one, must fail somewhere in the chain.
  for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(read_all(good.substr(0, cut))) << cut;
  EXPECT_FALSE(read_all(good + "x"));  // trailing bytes

  struct Case {
    const char* name;
    std::string bytes;
    bool (*read)(Reader&);
  };
  // Each case holds one value of the wrong kind or size for the read that follows.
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

// Records for the declared layouts: a row, and a map holding rows, texts and a time.
struct Point {
  int32_t X = 0;
  uint8_t Y = 0;
  bool Flag = false;
  // Plain member pointers make Point a three-item array row: X, Y, then Flag.
  static auto MsgpackFields() { return std::tuple{&Point::X, &Point::Y, &Point::Flag}; }
};

struct Shape {
  int64_t Version = 0;
  std::string Name;
  std::chrono::system_clock::time_point Made;
  std::vector<Point> Points;
  std::map<std::string, std::vector<std::string>> Tags;
  // Key entries make Shape a five-entry map, written in this order.
  static auto MsgpackFields() {
    return std::tuple{Key("Version", &Shape::Version), Key("Name", &Shape::Name),
                      Key("Made", &Shape::Made), Key("Points", &Shape::Points),
                      Key("Tags", &Shape::Tags)};
  }
};

TEST(MsgpackTest, DeclaredRecordsAreWrittenAsTheirLayoutSaysAndReadBack) {
  Shape s;
  s.Version = 2;
  s.Name = "square";
  s.Made = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789));
  // -70000 needs the int64 form, and 255 is exactly the top of Y's byte range.
  s.Points = {{1, 2, true}, {-70000, 255, false}};
  s.Tags = {{"a", {"x", "y"}}, {"b", {}}};
  Writer w;
  Put(w, s);

  // The bytes are what a hand-written encoder of this layout gives.
  Writer hand;
  hand.Map(5);
  hand.Str("Version");
  hand.Int(2);
  hand.Str("Name");
  hand.Str("square");
  hand.Str("Made");
  // A time point is written as its nanoseconds since the epoch.
  hand.Int(1700000000123456789);
  hand.Str("Points");
  hand.Array(2);
  for (const Point& p : s.Points) {
    hand.Array(3);
    hand.Int(p.X);
    hand.Int(p.Y);
    hand.Bool(p.Flag);
  }
  hand.Str("Tags");
  hand.Map(2);
  hand.Str("a");
  hand.Array(2);
  hand.Str("x");
  hand.Str("y");
  hand.Str("b");
  hand.Array(0);
  EXPECT_EQ(w.bytes(), hand.bytes());

  Shape back;
  Reader r(w.bytes());
  // Done confirms that Take consumed exactly the bytes Put wrote.
  ASSERT_TRUE(Take(r, back) && r.Done());
  EXPECT_EQ(back.Version, 2);
  EXPECT_EQ(back.Name, "square");
  EXPECT_EQ(back.Made, s.Made);
  ASSERT_EQ(back.Points.size(), 2u);
  EXPECT_EQ(back.Points[1].X, -70000);
  EXPECT_EQ(back.Points[1].Y, 255);
  EXPECT_TRUE(back.Points[0].Flag);
  EXPECT_EQ(back.Tags, s.Tags);

  // A map's keys may come in any order; a key it lacks, a row of another width or a value out
  // of its member's range is refused.
  Writer reordered;
  // Only two of the five keys, in another order. Take leaves the members it isn't given untouched.
  reordered.Map(2);
  reordered.Str("Name");
  reordered.Str("n");
  reordered.Str("Version");
  reordered.Int(3);
  Shape other;
  Reader r2(reordered.bytes());
  ASSERT_TRUE(Take(r2, other) && r2.Done());
  EXPECT_EQ(other.Version, 3);
  EXPECT_EQ(other.Name, "n");

  auto refused = [](void (*write)(Writer&)) {
    Writer bad;
    write(bad);
    Shape x;
    Reader in(bad.bytes());
    return !Take(in, x);
  };
  // A key that isn't in the layout leaves ok false, so Take fails.
  EXPECT_TRUE(refused([](Writer& b) {
    b.Map(1);
    b.Str("Colour");
    b.Str("red");
  }));
  // A two-item row where Point needs three fails Record(3).
  EXPECT_TRUE(refused([](Writer& b) {
    b.Map(1);
    b.Str("Points");
    b.Array(1);
    b.Array(2);
    b.Int(1);
    b.Int(2);
  }));
  EXPECT_TRUE(refused([](Writer& b) {
    b.Map(1);
    b.Str("Points");
    b.Array(1);
    b.Array(3);
    b.Int(1);
    b.Int(256);  // Y is a byte
    b.Bool(false);
  }));
}

}  // namespace
}  // namespace vexo::base::msgpack
