/*
 * Tests Reader on tar archives built by hand with AddEntry, either compressed by Gzip or left
 * plain. One test walks the entries but reads only one of them, checking each entry's kind and
 * that unread data is passed over. Another checks that OpenFile over a temporary file gives the
 * same walk as Open over the same bytes, and that a stream cut in half fails both ways. The last
 * checks that plain text fails at Open or at the first Next.
 */
#include "internal/archives/reader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "internal/archives/gzip.h"

namespace vexo::archives {
namespace {

// One ustar header and its data, padded to whole blocks.
void AddEntry(std::string& tar, const std::string& name, char type, const std::string& data,
              const std::string& link = "") {
  // A header is one 512-byte block, zeroed so that fields left unwritten and their terminators are
  // NUL.
  char h[512] = {};
  std::snprintf(h, 100, "%s", name.c_str());
  // The mode is 0755 for a directory entry ('5') and 0644 otherwise; "%07o" writes seven digits
  // plus a NUL into the 8-byte field.
  std::snprintf(h + 100, 8, "%07o", type == '5' ? 0755 : 0644);
  std::snprintf(h + 108, 8, "%07o", 0);
  std::snprintf(h + 116, 8, "%07o", 0);
  // The size takes eleven octal digits; for example, 70000 bytes is written as "00000210560".
  std::snprintf(h + 124, 12, "%011o", static_cast<unsigned>(data.size()));
  std::snprintf(h + 136, 12, "%011o", 0);
  h[156] = type;
  std::snprintf(h + 157, 100, "%s", link.c_str());
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  // The checksum is summed with its own field set to eight spaces.
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  // "%06o" writes six digits and a NUL, so the field's eighth byte stays a space from the memset.
  std::snprintf(h + 148, 8, "%06o", sum);
  tar.append(h, sizeof h);
  tar += data;
  // Pads the data to whole blocks: 70000 bytes leave 368 over and get 144 NULs, while empty data
  // gets (512 - 0) % 512 = 0.
  tar.append((512 - data.size() % 512) % 512, '\0');
}

TEST(ReaderTest, WalksTheEntriesOfACompressedTar) {
  std::string tar;
  AddEntry(tar, "top/", '5', "");
  AddEntry(tar, "top/skipped.txt", '0', std::string(70000, 's'));
  AddEntry(tar, "top/link", '2', "", "skipped.txt");
  AddEntry(tar, "top/read.txt", '0', "the content");
  // Two zero blocks end the archive.
  tar.append(1024, '\0');
  auto gz = Gzip(tar);
  ASSERT_TRUE(gz.ok());

  auto r = Reader::Open(*gz, Format::kTarGz);
  ASSERT_TRUE(r.ok()) << r.error().message();
  struct Seen {
    std::string Name;
    bool Regular, Dir;
  };
  std::vector<Seen> seen;
  std::string content;
  Entry e;
  for (;;) {
    auto more = r->Next(&e);
    ASSERT_TRUE(more.ok()) << more.error().message();
    if (!*more) break;
    seen.push_back({e.Name, e.Regular, e.Dir});
    if (e.Name != "top/read.txt") continue;  // the others' data is passed over
    // The 4-byte buffer forces several reads: the 11 bytes of "the content" come as 4, 4, 3, then
    // 0.
    char buf[4];
    for (;;) {
      auto n = r->Read(buf, sizeof buf);
      ASSERT_TRUE(n.ok()) << n.error().message();
      if (*n == 0) break;
      content.append(buf, *n);
    }
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].Name, "top/");
  EXPECT_TRUE(seen[0].Dir);
  EXPECT_TRUE(seen[1].Regular);
  // Type '2' is a symbolic link.
  EXPECT_FALSE(seen[2].Regular || seen[2].Dir);  // a link is neither
  EXPECT_EQ(seen[3].Name, "top/read.txt");
  EXPECT_EQ(content, "the content");

  // The same archive uncompressed reads too.
  auto plain = Reader::Open(tar, Format::kTarGz);
  ASSERT_TRUE(plain.ok());
  auto first = plain->Next(&e);
  ASSERT_TRUE(first.ok() && *first);
  EXPECT_EQ(e.Name, "top/");
}

// Every entry's name, kind and data, or the first error.
base::Result<std::string> Walk(Reader& r) {
  std::string out;
  Entry e;
  for (;;) {
    auto more = r.Next(&e);
    if (!more.ok()) return more.error();
    if (!*more) return out;
    out += e.Name + (e.Regular ? " file:" : e.Dir ? " dir:" : " other:");
    char buf[1000];
    for (;;) {
      auto n = r.Read(buf, sizeof buf);
      if (!n.ok()) return n.error();
      if (*n == 0) break;
      out.append(buf, *n);
    }
    out += "\n";
  }
}

TEST(ReaderTest, AnArchiveInAFileReadsAsTheSameArchiveInMemory) {
  std::string tar;
  AddEntry(tar, "top/", '5', "");
  // 300003 bytes span several 64 KiB blocks, so the descriptor path must carry one entry's data
  // across block reads.
  AddEntry(tar, "top/big.bin", '0', std::string(300000, 'x') + "end");
  AddEntry(tar, "top/empty.txt", '0', "");
  AddEntry(tar, "top/link", '2', "", "big.bin");
  tar.append(1024, '\0');
  auto gz = Gzip(tar);
  ASSERT_TRUE(gz.ok());
  struct Case {
    std::string Name, Bytes;
    bool Fails;
  } cases[] = {
      {"compressed", *gz, false},
      {"plain", tar, false},
      {"cut in half", gz->substr(0, gz->size() / 2), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(c.Bytes.data(), 1, c.Bytes.size(), f), c.Bytes.size());
    ASSERT_EQ(std::fflush(f), 0);
    // OpenFile reads from the descriptor's current offset, so the flushed bytes are read back from
    // the start.
    std::rewind(f);
    auto from_file = Reader::OpenFile(fileno(f), Format::kTarGz);
    auto in_memory = Reader::Open(c.Bytes, Format::kTarGz);
    ASSERT_TRUE(from_file.ok()) << from_file.error().message();
    ASSERT_TRUE(in_memory.ok());
    auto got = Walk(*from_file);
    auto want = Walk(*in_memory);
    // The file is closed only after both walks, since the descriptor must outlive its reader.
    std::fclose(f);
    // The cut stream still opens; its failure shows up during Walk.
    ASSERT_EQ(got.ok(), !c.Fails);
    ASSERT_EQ(want.ok(), !c.Fails);
    if (c.Fails) continue;
    EXPECT_EQ(*got, *want);
    EXPECT_NE(got->find("top/empty.txt file:\n"), std::string::npos);
  }
}

TEST(ReaderTest, DataThatIsNoArchiveIsAnError) {
  for (Format f : {Format::kTarGz, Format::kZip}) {
    auto r = Reader::Open("this is no archive, only a line of text", f);
    // Depending on the format, the failure comes either at Open or at the first Next.
    if (!r.ok()) {
      EXPECT_FALSE(r.error().message().empty());
      continue;
    }
    Entry e;
    auto next = r->Next(&e);
    ASSERT_FALSE(next.ok());
    EXPECT_FALSE(next.error().message().empty());
  }
}

}  // namespace
}  // namespace vexo::archives
