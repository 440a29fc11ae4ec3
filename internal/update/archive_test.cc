/*
 * Builds archives in memory with the testkit and checks which entry Extract picks and which errors
 * it passes through. ReadMax is tested on its own, with a scripted source.
 */
#include "internal/update/archive.h"

#include <gtest/gtest.h>

#include "internal/update/testkit.h"

namespace vexo::update {
namespace {

// Runs for both formats. Entries under a folder never stand in for the top-level one, and an
// archive holding the name only in a folder is reported as having no such entry.
TEST(ExtractTest, TakesOnlyTheTopLevelEntry) {
  for (bool zip : {false, true}) {
    std::string name = zip ? "vexo.exe" : "vexo";
    std::string archive = testkit::MakeArchive(
        {{"README.md", "read me"}, {"bin/" + name, "nested"}, {name, "the program"}}, zip);
    auto got = Extract(archive, zip, name);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(*got, "the program");

    std::string nested = testkit::MakeArchive({{"vexo-1.4.0/" + name, "nested"}}, zip);
    auto missing = Extract(nested, zip, name);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "the archive has no " + name);
  }
}

// The link comes first with the same name, so getting "the real one" shows that non-regular tar
// entries are skipped. A link alone leaves nothing to extract.
TEST(ExtractTest, TarLinkIsNotTheExecutable) {
  std::string archive =
      testkit::MakeArchive({{"vexo", "/bin/sh", true}, {"vexo", "the real one"}}, false);
  auto got = Extract(archive, false, "vexo");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "the real one");
  std::string only_link = testkit::MakeArchive({{"vexo", "/bin/sh", true}}, false);
  EXPECT_FALSE(Extract(only_link, false, "vexo").ok());
}

// Text that is no archive must fail in the reader, before the entry search could report a missing
// name.
TEST(ExtractTest, GarbageIsTheReadersError) {
  for (bool zip : {false, true}) {
    auto r = Extract("this is no archive", zip, "vexo");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message().find("the archive has no"), std::string::npos)
        << r.error().message();
  }
}

// The source serves its string in whatever slices ReadMax asks for, sharing its position through a
// pointer so that copies of the callback agree. Exactly the limit passes, one byte more fails, and
// a failing read's error comes back unchanged.
TEST(ReadMaxTest, BoundsWhatIsRead) {
  auto source = [](std::string data) {
    auto pos = std::make_shared<size_t>(0);
    return [data, pos](char* buf, size_t n) -> base::Result<size_t> {
      size_t k = std::min(n, data.size() - *pos);
      std::copy_n(data.data() + *pos, k, buf);
      *pos += k;
      return k;
    };
  };
  auto exact = ReadMax(source("12345"), 5);
  ASSERT_TRUE(exact.ok());
  EXPECT_EQ(*exact, "12345");
  auto over = ReadMax(source("123456"), 5);
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().message(), "the executable in the archive is too large");
  auto failing = ReadMax(
      [](char*, size_t) -> base::Result<size_t> {
        return base::Error::New("truncated gzip input");
      },
      5);
  ASSERT_FALSE(failing.ok());
  EXPECT_EQ(failing.error().message(), "truncated gzip input");
}

}  // namespace
}  // namespace vexo::update
