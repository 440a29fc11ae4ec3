/*
 * Tests of the CHM reader. Each test builds container bytes with testkit::WriteChm, or with the
 * chmcmd compiler when it is installed, parses them with ParseCHM or OpenCHM, and reads entries
 * back to compare them with the bytes that were written. Many cases first damage one field of the
 * header, directory, control data, reset table or compressed stream in place, then check which
 * error comes back and which entries still read. The Paged fixture spreads fifty compressed pages
 * over many reset intervals, so FramesDecoded can count the decoder's work and show
 * interval-by-interval decoding and the frame cache at work.
 */
#include "internal/ref/chm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "internal/base/format.h"
#include "internal/ref/testkit.h"

namespace vexo::ref {
namespace {

using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using testkit::ChmItem;
using testkit::ChmLayout;

// The third field is the section: 1 compressed, 0 plain. The set covers the cases ReadSection1
// tells apart: a page of 150,000 bytes, which must span at least five 32,768-byte frames; an empty
// compressed entry, answered before any frame is decoded; and one entry in section 0.
std::vector<ChmItem> SampleItems() {
  return {
      {"/index.htm", "<html><head><title>Start</title></head><body>start</body></html>", 1},
      {"/Big.htm", testkit::SampleText(150000, 7), 1},
      {"/toc.hhc", "<ul><li><object type=\"text/sitemap\"></object></ul>", 1},
      {"/empty.htm", "", 1},
      {"/plain.txt", "stored without compression", 0},
  };
}

ChmFile Parse(const std::string& bytes) {
  // EXPECT rather than ASSERT: gtest's fatal assertions only work in functions that return void.
  base::Result<ChmFile> f = ParseCHM(bytes);
  EXPECT_TRUE(f.ok()) << f.error().message();
  return std::move(f).value();
}

// Items are read by their names as written, in mixed case such as "/Big.htm", so Key's
// lower-casing is exercised on every read.
void ExpectReadsBack(ChmFile& f, const std::vector<ChmItem>& items) {
  for (const ChmItem& item : items) {
    base::Result<std::string_view> got = f.Read(item.Name);
    ASSERT_TRUE(got.ok()) << item.Name << ": " << got.error().message();
    // The comparison must come before the next Read, because a compressed entry's view is only
    // valid until then.
    EXPECT_EQ(testkit::Difference(*got, item.Bytes), "") << item.Name;
  }
}

// Files made by the real CHM compiler: pages, a table of contents and an index, read back byte
// for byte.
TEST(ChmFileTest, ReadsWhatTheChmCompilerWrote) {
  // Needs an outside program, so the test is skipped rather than failed when it is absent.
  if (!testkit::HaveProgram("chmcmd")) GTEST_SKIP() << "chmcmd (fp-utils) is not installed";
  testkit::TempDir dir;
  std::vector<std::pair<std::string, std::string>> files = {
      {"a.htm",
       "<html><head><title>DEFINE BUFFER statement</title></head><body>"
       "<h1>DEFINE BUFFER statement</h1><p>Defines a <b>buffer</b>.</p></body></html>"},
      {"Sub.htm", "<html><head><title>Other</title></head><body><p>" +
                      testkit::SampleText(200000, 3) + "</p></body></html>"},
      {"toc.hhc",
       "<html><body><ul><li><object type=\"text/sitemap\"><param name=\"Name\" "
       "value=\"A\"><param name=\"Local\" value=\"a.htm\"></object></ul></body></html>"},
      {"idx.hhk",
       "<html><body><ul><li><object type=\"text/sitemap\"><param name=\"Name\" "
       "value=\"BUFFER\"><param name=\"Local\" value=\"a.htm\"></object></ul></body>"
       "</html>"},
  };
  for (const auto& [name, bytes] : files) dir.Write(name, bytes);
  dir.Write("p.hhp",
            "[OPTIONS]\nCompiled file=out.chm\nContents file=toc.hhc\nIndex file=idx.hhk\n"
            "Default topic=a.htm\nTitle=Test\n\n[FILES]\na.htm\nSub.htm\n");
  // Runs the compiler in the temporary directory on the project file above, so out.chm holds the
  // two pages named under [FILES] together with the contents and index files.
  ASSERT_EQ(testkit::Run("cd " + dir.path() + " && chmcmd p.hhp >/dev/null 2>&1"), 0);

  base::Result<ChmFile> f = OpenCHM(dir.path() + "/out.chm");
  ASSERT_TRUE(f.ok()) << f.error().message();
  // These names have no leading "/", so each lookup also checks that Key puts one in front.
  for (const auto& [name, bytes] : files) {
    base::Result<std::string_view> got = f->Read(name);
    ASSERT_TRUE(got.ok()) << name << ": " << got.error().message();
    EXPECT_EQ(testkit::Difference(*got, bytes), "") << name;
  }
  // Names are stored lower-cased with their leading "/".
  const std::vector<std::string> names = f->Names();
  EXPECT_THAT(names, ::testing::Contains("/sub.htm"));
  EXPECT_THAT(names, ::testing::Contains("::dataspace/storage/mscompressed/content"));
}

// Streams from the test writer cover what the compiler never writes. Each is checked against an
// independent reader first, so our decoder is not the only judge of the fixture.
TEST(ChmFileTest, ReadsEveryBlockKindWindowAndResetLayout) {
  // When the independent extractor is present, every fixture is checked by it as well as by
  // ChmFile.
  const bool cross_check = testkit::HaveProgram("extract_chmLib");
  struct Case {
    std::string Label;
    ChmLayout Layout;
  };
  using testkit::BlockPlan;
  // Each Plan pair gives an LZX block type (1 verbatim, 2 aligned, 3 uncompressed) and a block
  // size in bytes, as the labels show. WindowBits 15 is a 32 KiB window, and ResetFrames 0 gives a
  // single reset point at frame 0.
  std::vector<Case> cases = {
      {"verbatim, 64 KiB window, reset every 2 frames", {}},
      {"aligned offsets", {.Plan = {{2, 50000}, {1, 70001}, {2, 1 << 20}}}},
      {"uncompressed blocks of odd sizes spanning frames",
       {.Plan = {{3, 40001}, {1, 3}, {3, 33333}, {2, 1 << 20}}}},
      {"a block of size 0", {.Plan = {{1, 1000}, {1, 0}, {3, 0}, {1, 1 << 20}}}},
      {"32 KiB window, one reset point", {.WindowBits = 15, .ResetFrames = 0}},
      {"128 KiB window", {.WindowBits = 17, .ResetFrames = 4, .Plan = {{2, 1 << 20}}}},
      {"2 MiB window, one reset point",
       {.WindowBits = 21, .ResetFrames = 0, .Plan = {{3, 7}, {2, 1 << 20}}}},
      {"directory over several listing chunks", {.EntriesPerChunk = 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    const std::vector<ChmItem> items = SampleItems();
    testkit::ChmBytes chm = testkit::WriteChm(items, c.Layout);
    if (cross_check) {
      testkit::TempDir dir;
      const std::string file = dir.Write("t.chm", chm.Bytes);
      // The extractor writes each entry under out plus the entry's name, which is the path the
      // loop below compares against.
      ASSERT_EQ(testkit::Run("extract_chmLib " + file + " " + dir.path() + "/out >/dev/null"), 0);
      for (const ChmItem& item : items) {
        if (item.Bytes.empty()) continue;  // the other reader writes no file for these
        EXPECT_EQ(
            testkit::Difference(testkit::ReadAll(dir.path() + "/out" + item.Name), item.Bytes), "")
            << "independent reader disagrees on " << item.Name;
      }
    }
    ChmFile f = Parse(chm.Bytes);
    ExpectReadsBack(f, items);
  }
}

// "BIG.HTM" becomes "/big.htm" under Key: a slash is added and the case is lowered.
TEST(ChmFileTest, FindsNamesWithoutRegardToCaseOrLeadingSlash) {
  ChmFile f = Parse(testkit::WriteChm(SampleItems()).Bytes);
  base::Result<std::string_view> got = f.Read("BIG.HTM");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->size(), 150000u);
  // A name that begins with "::" gets no slash in front.
  EXPECT_TRUE(f.Read("::DataSpace/Storage/MSCompressed/ControlData").ok());

  base::Result<std::string_view> missing = f.Read("No/Such.htm");
  ASSERT_FALSE(missing.ok());
  // The error repeats the name exactly as the caller passed it, not the lower-cased key.
  EXPECT_EQ(missing.error().message(), "No/Such.htm: not in the CHM file");
}

TEST(ChmFileTest, LaterEntryWinsWhenNamesDifferOnlyInCase) {
  // Both names lower-case to "/a.htm". ReadListing stores entries with insert_or_assign, so the
  // entry listed later replaces the first.
  ChmFile f = Parse(testkit::WriteChm({{"/a.htm", "first", 0}, {"/A.htm", "second", 0}}).Bytes);
  // The writer sorts without regard to case and keeps the given order of equal names.
  EXPECT_EQ(*f.Read("/a.htm"), "second");
}

TEST(ChmFileTest, HeaderVariantsPlaceContentSection) {
  const std::vector<ChmItem> items = {{"/p.htm", "plain page", 0}, {"/c.htm", "packed page", 1}};
  struct Case {
    const char* Label;
    uint32_t Version, HeaderLength;
  };
  // With version 3 and a 96-byte header, ParseCHM takes the content offset from byte 88. In the
  // other two cases the content section starts right after the directory, because header_len is
  // below 96.
  for (const Case& c : {Case{"version 3", 3, 96}, Case{"version 2 after the directory", 2, 88},
                        Case{"short version 3 header ignores the field at 88", 3, 88}}) {
    SCOPED_TRACE(c.Label);
    ChmFile f =
        Parse(testkit::WriteChm(items, {.HeaderVersion = c.Version, .HeaderLength = c.HeaderLength})
                  .Bytes);
    ExpectReadsBack(f, items);
  }
}

TEST(ChmFileTest, SkipsIndexChunksAndReadsLaterListings) {
  std::vector<ChmItem> items;
  // Nine entries alternate between section 0 (even i) and section 1 (odd i).
  for (int i = 0; i < 9; ++i)
    items.push_back({base::Format("/page%d.htm", i), base::Format("body %d", i), i % 2});
  // Four entries per chunk gives three listing chunks. The chunk placed between them lacks the
  // "PMGL" tag, so ParseCHM skips it and still reads the listings after it.
  ChmFile f =
      Parse(testkit::WriteChm(items, {.EntriesPerChunk = 4, .IndexChunkBetween = true}).Bytes);
  ExpectReadsBack(f, items);
}

TEST(ChmFileTest, RefusesDamagedContainers) {
  const testkit::ChmBytes good = testkit::WriteChm({{"/a.htm", "page", 0}, {"/b.htm", "x", 1}});
  // The first listing chunk follows the directory's 84-byte header. Listing entries begin 20 bytes
  // into the chunk, where ReadListing starts reading.
  const uint64_t chunk = good.DirectoryOffset + 84;
  const uint64_t first_entry = chunk + 20;
  struct Case {
    const char* Label;
    std::function<void(std::string&)> Damage;
  };
  // Each case breaks one check of ParseCHM or ReadListing: 87 bytes is under the 88-byte minimum,
  // and a directory length equal to the file size cannot fit after a nonzero offset. Inside tests
  // offset <= size before it subtracts, so an offset near 2^64 is refused without wrapping around.
  const std::vector<Case> cases = {
      {"87 bytes", [](std::string& b) { b.resize(87); }},
      {"no ITSF", [](std::string& b) { b[0] = 'X'; }},
      {"directory past the end", [](std::string& b) { testkit::PutU64(b, 80, b.size()); }},
      {"directory offset overflows",
       [](std::string& b) { testkit::PutU64(b, 72, ~uint64_t{0} - 10); }},
      {"directory shorter than its header", [](std::string& b) { testkit::PutU64(b, 80, 83); }},
      {"content offset past the end", [](std::string& b) { testkit::PutU64(b, 88, b.size() + 1); }},
      {"no ITSP", [&](std::string& b) { b[good.DirectoryOffset] = 'X'; }},
      {"chunk size below 20",
       [&](std::string& b) { testkit::PutU32(b, good.DirectoryOffset + 16, 19); }},
      {"chunks past the directory",
       [&](std::string& b) { testkit::PutU32(b, good.DirectoryOffset + 44, 2); }},
      {"chunk count overflows",
       [&](std::string& b) {
         // 0xFFFFFFFF squared is just under 2^64, so the 64-bit product of chunk size and count
         // does not wrap and is rejected as exceeding the directory length.
         testkit::PutU32(b, good.DirectoryOffset + 16, 0xFFFFFFFF);
         testkit::PutU32(b, good.DirectoryOffset + 44, 0xFFFFFFFF);
       }},
      {"ENCINT of 11 bytes",
       [&](std::string& b) {
         // Every byte carries the continuation bit, so encint reaches its ten-byte limit and
         // fails.
         for (int i = 0; i < 11; ++i) b[first_entry + i] = static_cast<char>(0x80);
       }},
      {"name longer than the entry area",
       [&](std::string& b) {
         // A name length of 5000 is larger than what is left of the chunk's entry area.
         const std::string len = testkit::EncInt(5000);
         b.replace(first_entry, len.size(), len);
       }},
      {"entry cut by the free space",
       [&](std::string& b) {
         // Given the 4096-byte chunk that this value assumes, the free space moves the end of
         // entries to byte 23. That leaves 3 bytes for the first entry, which cannot hold it.
         testkit::PutU32(b, chunk + 4, static_cast<uint32_t>(4096 - 20 - 3));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string bytes = good.Bytes;
    c.Damage(bytes);
    base::Result<ChmFile> f = ParseCHM(bytes);
    ASSERT_FALSE(f.ok());
    EXPECT_EQ(f.error(), base::ErrNotCHM());
  }
}

TEST(ChmFileTest, OpenNamesThePathOfAFileThatIsNoCHM) {
  testkit::TempDir dir;
  // 87 bytes fails ParseCHM's size check, so OpenCHM wraps ErrNotCHM with the path.
  const std::string path = dir.Write("short.chm", std::string(87, 'x'));
  base::Result<ChmFile> f = OpenCHM(path);
  ASSERT_FALSE(f.ok());
  EXPECT_EQ(f.error().message(), path + ": not a valid CHM file");
  EXPECT_TRUE(f.error().Is(base::ErrNotCHM()));

  base::Result<ChmFile> none = OpenCHM(dir.path() + "/none.chm");
  ASSERT_FALSE(none.ok());
  // A failure to read the file is passed on unchanged, carrying the system's message.
  EXPECT_THAT(none.error().message(), HasSubstr("No such file"));
}

TEST(ChmFileTest, SectionZeroReadsNeverDecodeSectionOne) {
  testkit::ChmBytes chm = testkit::WriteChm(
      {{"/plain.htm", "plain", 0}, {"/packed.htm", "packed", 1}, {"/other.htm", "other", 1}});
  // A broken compressed stream only shows once a compressed entry is read.
  for (uint64_t i = 0; i < chm.CompressedLength; ++i) chm.Bytes[chm.CompressedOffset + i] = '\xFF';
  ChmFile f = Parse(chm.Bytes);
  EXPECT_EQ(*f.Read("/plain.htm"), "plain");
  base::Result<std::string_view> packed = f.Read("/packed.htm");
  ASSERT_FALSE(packed.ok());
  EXPECT_THAT(packed.error().message(), HasSubstr("CHM frame 0: "));
  // The failure is kept: later reads of compressed entries get that very error, not a new
  // decoding of the section, and plain entries stay readable.
  EXPECT_EQ(f.Read("/packed.htm").error(), packed.error());
  // /other.htm lies in the same interval at a frame no earlier than the recorded failure, so
  // Section1::Frame returns the stored error without starting a decoder.
  EXPECT_EQ(f.Read("/other.htm").error(), packed.error());
  EXPECT_EQ(*f.Read("/plain.htm"), "plain");
}

TEST(ChmFileTest, ADecodingFaultNamesTheFileOpened) {
  testkit::ChmBytes chm = testkit::WriteChm({{"/packed.htm", "packed", 1}});
  for (uint64_t i = 0; i < chm.CompressedLength; ++i) chm.Bytes[chm.CompressedOffset + i] = '\xFF';
  testkit::TempDir dir;
  const std::string path = dir.Write("lgrfeng.chm", chm.Bytes);
  base::Result<ChmFile> f = OpenCHM(path);
  ASSERT_TRUE(f.ok()) << f.error().message();
  base::Result<std::string_view> got = f->Read("/packed.htm");
  ASSERT_FALSE(got.ok());
  // OpenCHM stored the path, and Section1::Fail puts it in front of the frame error.
  EXPECT_THAT(got.error().message(), ::testing::StartsWith(path + ": CHM frame 0: "));
}

TEST(ChmFileTest, ReadsControlDataInBytesOrUnits) {
  const std::vector<ChmItem> items = SampleItems();
  // Version 2 counts 32 KiB units: a window field of 16 is 512 KiB (19 bits).
  ChmFile v2 = Parse(testkit::WriteChm(items, {.WindowBits = 19, .ResetFrames = 0}).Bytes);
  ExpectReadsBack(v2, items);
  // A version-1 control block gives the window and interval in bytes, with no multiplication by
  // 32,768.
  ChmFile v1 = Parse(testkit::WriteChm(items, {.ControlVersion = 1}).Bytes);
  ExpectReadsBack(v1, items);
}

TEST(ChmFileTest, RefusesUnsupportedLzxParameters) {
  struct Case {
    uint32_t WindowUnits, ResetUnits;
    std::string Want;
  };
  // 128 units give 4,194,304 = 2^22, beyond the 2^21 that WindowBits allows. 3 units give 98,304,
  // which is no power of two. An interval of 0 is refused outright. The errors only appear at
  // Read, because the layout is parsed lazily.
  for (const Case& c :
       {Case{128, 2, "unsupported LZX parameters (window 4194304, reset interval 65536)"},
        Case{3, 2, "unsupported LZX parameters (window 98304, reset interval 65536)"},
        Case{2, 0, "unsupported LZX parameters (window 65536, reset interval 0)"}}) {
    testkit::ChmBytes chm = testkit::WriteChm(SampleItems());
    testkit::PutU32(chm.Bytes, chm.ControlDataOffset + 16, c.WindowUnits);
    testkit::PutU32(chm.Bytes, chm.ControlDataOffset + 12, c.ResetUnits);
    ChmFile f = Parse(chm.Bytes);
    base::Result<std::string_view> got = f.Read("/index.htm");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.Want);
  }
  // A reset interval that is no multiple of 32 KiB, in a version-1 (bytes) control block.
  testkit::ChmBytes chm = testkit::WriteChm(SampleItems(), {.ControlVersion = 1});
  // 40,000 bytes is not a multiple of 32,768, so ParseLayout refuses it.
  testkit::PutU32(chm.Bytes, chm.ControlDataOffset + 12, 40000);
  EXPECT_EQ(Parse(chm.Bytes).Read("/index.htm").error().message(),
            "unsupported LZX parameters (window 65536, reset interval 40000)");
}

TEST(ChmFileTest, UsesOnlyTheResetTableEntriesOfResetPoints) {
  // 100,000 bytes with a reset every 2 frames: the decoder runs at frames 0 and 2 only.
  const std::string text = testkit::SampleText(100000, 5);
  testkit::ChmBytes chm = testkit::WriteChm({{"/t.htm", text, 1}});
  const uint64_t entries = chm.ResetTableOffset + 40;
  // The reset table's entries start 40 bytes in and take 8 bytes each. Entries 1 and 3 are never
  // read, so setting them to all ones changes nothing.
  testkit::PutU64(chm.Bytes, entries + 8 * 1, ~uint64_t{0});
  testkit::PutU64(chm.Bytes, entries + 8 * 3, ~uint64_t{0});
  ChmFile f = Parse(chm.Bytes);
  base::Result<std::string_view> got = f.Read("/t.htm");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(testkit::Difference(*got, text), "");

  // A reset point beyond the stream is a fault of the container.
  testkit::PutU64(chm.Bytes, entries + 8 * 2, chm.CompressedLength + 1);
  EXPECT_EQ(Parse(chm.Bytes).Read("/t.htm").error(), base::ErrNotCHM());
}

TEST(ChmFileTest, EmptySectionOneNeedsNoDecoding) {
  testkit::ChmBytes chm = testkit::WriteChm({{"/empty.htm", "", 1}, {"/p.htm", "p", 0}});
  // The layout still parses, because only the compressed bytes are damaged. A zero-length entry
  // then returns an empty view before Frame is called.
  for (uint64_t i = 0; i < chm.CompressedLength; ++i) chm.Bytes[chm.CompressedOffset + i] = '\xFF';
  ChmFile f = Parse(chm.Bytes);
  base::Result<std::string_view> got = f.Read("/empty.htm");
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, "");
}

TEST(ChmFileTest, RefusesResetTableFaultsAndImpossibleLengths) {
  const testkit::ChmBytes good = testkit::WriteChm(SampleItems());
  const uint64_t rt = good.ResetTableOffset;
  struct Case {
    const char* Label;
    std::function<void(std::string&)> Damage;
  };
  // All six are refused by ParseLayout with ErrNotCHM. A length near 2^64 would need about 2^49
  // frames, so it already fails the check that there are enough table entries.
  const std::vector<Case> cases = {
      {"fewer entries than frames", [&](std::string& b) { testkit::PutU32(b, rt + 4, 1); }},
      {"entry size below 8", [&](std::string& b) { testkit::PutU32(b, rt + 8, 4); }},
      {"table past its stream", [&](std::string& b) { testkit::PutU32(b, rt + 12, 4000); }},
      {"frame size not 32 KiB", [&](std::string& b) { testkit::PutU64(b, rt + 32, 65536); }},
      {"no LZXC", [&](std::string& b) { b[good.ControlDataOffset + 4] = 'X'; }},
      {"length near 2^64", [&](std::string& b) { testkit::PutU64(b, rt + 16, ~uint64_t{0}); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string bytes = good.Bytes;
    c.Damage(bytes);
    base::Result<std::string_view> got = Parse(bytes).Read("/index.htm");
    ASSERT_FALSE(got.ok());
    // Is accepts ErrNotCHM even when it is wrapped inside another error.
    EXPECT_TRUE(got.error().Is(base::ErrNotCHM())) << got.error().message();
  }
}

TEST(ChmFileTest, RefusesLengthsNoStreamCanYield) {
  // A large reset table admits a large declared length; the stream's size still bounds it.
  testkit::ChmBytes chm = testkit::WriteChm({{"/a.htm", "x", 1}}, {.ExtraResetEntries = 100});
  // 3,276,800 bytes needs 1028 × (stream size + 66) to reach it, which means a stream of at least
  // 3,122 bytes. The one-byte page gives far less than that.
  testkit::PutU64(chm.Bytes, chm.ResetTableOffset + 16, 100 * 32768);
  base::Result<std::string_view> got = Parse(chm.Bytes).Read("/a.htm");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), base::ErrNotCHM());

  // Past 1 GiB a section is refused whatever the stream's size.
  std::string noise(1100000, '\0');
  std::mt19937 rng(3);
  for (char& c : noise) c = static_cast<char>(rng());
  const uint64_t length = (uint64_t{1} << 30) + 1;
  // 2^30 + 1 bytes needs 32,769 frames, so that many extra entries keep the table large enough.
  chm = testkit::WriteChm({{"/n.htm", noise, 1}}, {.ExtraResetEntries = 32769});
  testkit::PutU64(chm.Bytes, chm.ResetTableOffset + 16, length);
  got = Parse(chm.Bytes).Read("/n.htm");
  ASSERT_FALSE(got.ok());
  EXPECT_TRUE(got.error().Is(base::ErrNotCHM()));
  EXPECT_THAT(got.error().message(), HasSubstr("over the limit"));
}

TEST(ChmFileTest, ReadsCompressedStreamsOnlyFromSectionZero) {
  // Streams listed in section 1 would need section 1 to decode section 1.
  ChmFile f = Parse(testkit::WriteChm(SampleItems(), {.StreamsInSection1 = true}).Bytes);
  base::Result<std::string_view> got = f.Read("/index.htm");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), base::ErrNotCHM());
}

TEST(ChmFileTest, ReportsEntriesOutsideTheirSection) {
  testkit::ChmBytes chm = testkit::WriteChm({{"/a.htm", "aaaa", 0}, {"/b.htm", "bbbb", 1}});
  std::string bytes = chm.Bytes;
  // Rewrite the entries' numbers in place: names are sorted, so /a.htm comes first.
  const uint64_t entry = chm.DirectoryOffset + 84 + 20;
  ASSERT_EQ(bytes.substr(entry + 1, 6), "/a.htm");
  bytes[entry + 7] = 5;  // section 5
  ChmFile f = Parse(bytes);
  // The message echoes the name as passed and the section number read from the entry.
  EXPECT_EQ(f.Read("/A.HTM").error().message(), "/A.HTM: unknown CHM section 5");
  bytes[entry + 7] = 0;
  // 0x7F has no continuation bit, so both offset and length decode to 127. Together that is 254,
  // past a section 0 that the assertion below shows is shorter.
  bytes[entry + 8] = 0x7F;  // offset 127 and length 127: past section 0
  bytes[entry + 9] = 0x7F;
  ASSERT_LT(bytes.size() - chm.ContentOffset, 254u);
  EXPECT_EQ(Parse(bytes).Read("/a.htm").error(), base::ErrNotCHM());
  // The same range checked against the compressed section's declared length fails Inside in
  // ReadSection1.
  bytes[entry + 7] = 1;  // and past section 1
  EXPECT_EQ(Parse(bytes).Read("/a.htm").error(), base::ErrNotCHM());
}

// Pages of 300 bytes to 20 KB and one of 70 KB, in section 1 in this order; with the writer's
// default layout (a reset point every 2 frames) they fill about a dozen intervals. The reset
// table has room for a few frames more than the section holds.
struct Paged {
  std::vector<ChmItem> Items;
  std::vector<uint64_t> Offsets;  // of each item in section 1
  testkit::ChmBytes CHM;
  uint64_t Frames = 0;

  Paged() {
    uint64_t at = 0;
    for (int i = 0; i < 50; ++i) {
      // Sizes vary as 300 + (i × 7919) mod 20,000: for example i = 1 gives 8,219 and i = 3 gives
      // 4,057. Page 30 has 70,000 bytes so that it spans at least three frames.
      const size_t size = i == 30 ? 70000 : 300 + (static_cast<size_t>(i) * 7919) % 20000;
      Items.push_back({base::Format("/p%02d.htm", i), testkit::SampleText(size, 100 + i), 1});
      Offsets.push_back(at);
      at += size;
    }
    // The plain entry sits at offset 0 of section 0. Its stored offset only keeps Offsets in step
    // with Items.
    Items.push_back({"/plain.htm", "plain", 0});
    Offsets.push_back(0);
    // Four spare reset-table entries let tests raise the declared length by up to four frames
    // without failing the entries >= frames check.
    CHM = testkit::WriteChm(Items, {.ExtraResetEntries = 4});
    // Rounds up to whole frames: 65,537 bytes would give 3.
    Frames = (at + 32767) / 32768;
  }
  uint64_t First(size_t i) const { return Offsets[i] / 32768; }
  uint64_t Last(size_t i) const { return (Offsets[i] + Items[i].Bytes.size() - 1) / 32768; }
  // Only compressed, non-empty entries ever decode frames.
  bool Packed(size_t i) const { return Items[i].Section == 1 && !Items[i].Bytes.empty(); }
  // The reset table's entry for frame v.
  uint64_t ResetEntry(uint64_t v) const { return CHM.ResetTableOffset + 40 + 8 * v; }
  // Reads the 8-byte little-endian reset-table entry straight from the fixture's bytes, giving the
  // frame's offset within the compressed stream.
  uint64_t ResetPoint(uint64_t v) const {
    uint64_t off = 0;
    for (int b = 0; b < 8; ++b) {
      off |= uint64_t{static_cast<uint8_t>(CHM.Bytes[ResetEntry(v) + b])} << (8 * b);
    }
    return off;
  }
};

// Reading entries in the order of Names decodes each frame once; an entry read alone decodes
// only the frames from the reset point at or before it to its own end.
TEST(ChmFileTest, DecodesOnlyTheIntervalsAnEntrySpans) {
  const Paged p;
  ChmFile all = Parse(p.CHM.Bytes);
  const std::vector<std::string> names = all.Names();
  // Names sorts by section, then offset, then name, so neighbours may tie on offset but never go
  // backwards.
  for (size_t i = 1; i < names.size(); ++i) {  // section 0 first, each section in byte order
    const ChmEntry &a = all.entries().at(names[i - 1]), &b = all.entries().at(names[i]);
    EXPECT_TRUE(a.Section < b.Section || (a.Section == b.Section && a.Offset <= b.Offset))
        << names[i];
  }
  for (const std::string& name : names) ASSERT_TRUE(all.Read(name).ok()) << name;
  // Reading in this order uses each interval's decoder from start to end, so every frame is
  // decoded exactly once.
  EXPECT_EQ(all.FramesDecoded(), p.Frames);
  ExpectReadsBack(all, p.Items);

  bool spans_intervals = false;
  for (size_t i = 0; i < p.Items.size(); ++i) {
    if (!p.Packed(i)) continue;
    SCOPED_TRACE(p.Items[i].Name);
    // With a reset point every 2 frames, frame / 2 is the interval.
    spans_intervals = spans_intervals || p.First(i) / 2 != p.Last(i) / 2;
    ChmFile one = Parse(p.CHM.Bytes);
    base::Result<std::string_view> got = one.Read(p.Items[i].Name);
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(testkit::Difference(*got, p.Items[i].Bytes), "");
    // Decoding starts at the even frame at or before the entry. An entry on frames 3 to 5 decodes
    // frames 2 through 5: 5 − 2 + 1 = 4.
    EXPECT_EQ(one.FramesDecoded(), p.Last(i) - p.First(i) / 2 * 2 + 1);
  }
  EXPECT_TRUE(spans_intervals);  // the fixture has entries across a reset point
}

// Whatever the order, every entry reads back whole; the latest intervals stay cached.
TEST(ChmFileTest, ReadsEntriesInAnyOrderAndKeepsTheLatestIntervals) {
  const Paged p;
  std::vector<size_t> order(p.Items.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  // Forward, reversed and shuffled orders each start from a fresh ChmFile.
  std::vector<std::vector<size_t>> orders = {order, {order.rbegin(), order.rend()}};
  std::shuffle(order.begin(), order.end(), std::mt19937(7));
  orders.push_back(order);
  for (const std::vector<size_t>& o : orders) {
    ChmFile f = Parse(p.CHM.Bytes);
    for (size_t i : o) {
      base::Result<std::string_view> got = f.Read(p.Items[i].Name);
      ASSERT_TRUE(got.ok()) << p.Items[i].Name << ": " << got.error().message();
      EXPECT_EQ(testkit::Difference(*got, p.Items[i].Bytes), "") << p.Items[i].Name;
    }
  }

  ChmFile f = Parse(p.CHM.Bytes);
  ASSERT_TRUE(f.Read("/p10.htm").ok());
  const uint64_t once = f.FramesDecoded();
  // The second read of p10 is served from the cache. The cache holds clamp(4 × 2, 2, 32) = 8
  // frames.
  ASSERT_TRUE(f.Read("/p10.htm").ok());
  ASSERT_TRUE(f.Read("/p00.htm").ok());
  EXPECT_EQ(*f.Read("/p10.htm"), p.Items[10].Bytes);
  // p00 begins at offset 0, so its frames 0 to Last(0) are new. p10's frames are still among the
  // eight most recent, so reading it again decodes nothing.
  EXPECT_EQ(f.FramesDecoded(), once + p.Last(0) + 1);  // only p00's frames were new
  // Once every other interval has passed through the cache, p10 is decoded again, and only its
  // own frames.
  for (const ChmItem& item : p.Items) ASSERT_TRUE(f.Read(item.Name).ok());
  const uint64_t before = f.FramesDecoded();
  EXPECT_EQ(*f.Read("/p10.htm"), p.Items[10].Bytes);
  EXPECT_EQ(f.FramesDecoded(), before + p.Last(10) - p.First(10) / 2 * 2 + 1);
}

// A damaged interval loses the entries that reach into it and no others, in any reading order;
// the failure is kept.
TEST(ChmFileTest, ADamagedIntervalLosesOnlyItsEntries) {
  const Paged p;
  std::string bytes = p.CHM.Bytes;
  // Interval 1 (frames 2 and 3): its compressed bytes zeroed, so its first block type is 0.
  for (uint64_t at = p.ResetPoint(2); at < p.ResetPoint(4); ++at) {
    bytes[p.CHM.CompressedOffset + at] = 0;
  }
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "read backwards" : "read forwards");
    ChmFile f = Parse(bytes);
    std::vector<std::string> names = f.Names();
    if (reverse) std::reverse(names.begin(), names.end());
    // The results are discarded: this pass only sets up decoder and failure state for the checks
    // below.
    for (const std::string& name : names) (void)f.Read(name);
    int lost = 0;
    for (size_t i = 0; i < p.Items.size(); ++i) {
      SCOPED_TRACE(p.Items[i].Name);
      base::Result<std::string_view> got = f.Read(p.Items[i].Name);
      // An entry is lost if it reaches frame 2 or 3. An entry that starts in interval 0 reads its
      // earlier frames and then fails at frame 2.
      if (p.Packed(i) && p.First(i) <= 3 && p.Last(i) >= 2) {
        ++lost;
        ASSERT_FALSE(got.ok());
        // The error names frame 2, the first frame of the damaged interval, in both reading
        // orders.
        EXPECT_EQ(got.error().message(), "CHM frame 2: invalid LZX data: bad block type 0");
        EXPECT_EQ(f.Read(p.Items[i].Name).error(), got.error());
      } else {
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(testkit::Difference(*got, p.Items[i].Bytes), "");
      }
    }
    // Pages of up to 20 KB put several entries, but not most of them, into the two damaged frames.
    EXPECT_GE(lost, 3);
    EXPECT_LT(lost, 10);
  }
}

// A reset table that is missing or wrong gives clear errors for the entries it misplaces, and
// the others still read.
TEST(ChmFileTest, SurvivesAResetTableThatIsMissingOrLies) {
  const Paged p;
  const uint64_t length_field = p.CHM.ResetTableOffset + 16;
  // Page 20 starts where pages 0 to 19 end, so page 19 ends exactly at the cut and still passes
  // Inside.
  const uint64_t cut = p.Offsets[20];  // where a shortened section ends
  struct Case {
    const char* Label;
    std::function<void(std::string&)> Damage;
    // The error of item i, or "" when it reads back.
    std::function<std::string(size_t)> Want;
  };
  auto in_interval1 = [&](size_t i) { return p.Packed(i) && p.First(i) <= 3 && p.Last(i) >= 2; };
  const std::string not_chm = base::ErrNotCHM().message();
  const std::vector<Case> cases = {
      {"no reset table",
       [](std::string& b) {
         const size_t at = b.find("InstanceData/ResetTable");
         ASSERT_NE(at, std::string::npos);
         // "InstanceData/" is 13 characters long, so this changes the R of "ResetTable". After
         // that, the lookup of the reset table fails, as the expected error shows.
         b[at + 13] = 'X';
       },
       [&](size_t i) {
         // Streams fails before any layout exists. section1_error_ keeps that failure for every
         // compressed read, while section 0 still reads.
         return p.Packed(i) ? "::DataSpace/Storage/MSCompressed/Transform/"
                              "{7FC28940-9D31-11D0-9B27-00A0C91E9C7C}/InstanceData/ResetTable: "
                              "not in the CHM file"
                            : "";
       }},
      {"a reset point past the stream",
       [&](std::string& b) { testkit::PutU64(b, p.ResetEntry(2), p.CHM.CompressedLength + 1); },
       [&](size_t i) { return in_interval1(i) ? not_chm : ""; }},
      {"a reset point at the stream's end",
       [&](std::string& b) { testkit::PutU64(b, p.ResetEntry(2), p.CHM.CompressedLength); },
       [&](size_t i) {
         return in_interval1(i) ? "CHM frame 2: invalid LZX data: bad block type 0" : "";
       }},
      {"a length past the data",
       [&](std::string& b) { testkit::PutU64(b, length_field, (p.Frames + 3) * 32768); },
       [&](size_t) { return ""; }},
      {"a length short of the entries",
       [&](std::string& b) { testkit::PutU64(b, length_field, cut); },
       [&](size_t i) { return p.Packed(i) && p.Offsets[i] >= cut ? not_chm : ""; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Label);
    std::string bytes = p.CHM.Bytes;
    c.Damage(bytes);
    ChmFile f = Parse(bytes);
    for (size_t i = 0; i < p.Items.size(); ++i) {
      SCOPED_TRACE(p.Items[i].Name);
      base::Result<std::string_view> got = f.Read(p.Items[i].Name);
      const std::string want = c.Want(i);
      if (want.empty()) {
        ASSERT_TRUE(got.ok()) << got.error().message();
        EXPECT_EQ(testkit::Difference(*got, p.Items[i].Bytes), "");
      } else {
        ASSERT_FALSE(got.ok());
        EXPECT_EQ(got.error().message(), want);
      }
    }
  }
}

// Damaged files give errors, never a crash or a runaway allocation.
TEST(ChmFileTest, SurvivesRandomDamage) {
  const testkit::ChmBytes good = testkit::WriteChm({{"/a.htm", testkit::SampleText(40000, 9), 1},
                                                    {"/b.htm", "short", 1},
                                                    {"/c.htm", "plain", 0}},
                                                   {.Plan = {{2, 20000}, {3, 999}, {1, 1 << 20}}});
  std::mt19937 rng(12345);
  for (int round = 0; round < 1500; ++round) {
    std::string bytes = good.Bytes;
    // Each round damages one to eight bytes. In one case of four the byte is replaced outright;
    // otherwise one bit is flipped.
    const int flips = 1 + static_cast<int>(rng() % 8);
    for (int i = 0; i < flips; ++i) {
      // Most damage goes to the directory and the compressed streams, where the parsing is.
      uint64_t at;
      switch (rng() % 3) {
        case 0:
          at = rng() % bytes.size();
          break;
        case 1:
          at = good.DirectoryOffset + rng() % 300;
          break;
        default:
          // Covers the bytes from the control data to the end of the compressed stream, where the
          // control data, reset table and LZX data lie.
          at = good.ControlDataOffset +
               rng() % (good.CompressedOffset + good.CompressedLength - good.ControlDataOffset);
          break;
      }
      if (rng() % 4 == 0) {
        bytes[at] = static_cast<char>(rng());
      } else {
        bytes[at] = static_cast<char>(bytes[at] ^ (1 << (rng() % 8)));
      }
    }
    // One round in ten also truncates the file to a random shorter length, possibly zero.
    if (rng() % 10 == 0) bytes.resize(rng() % bytes.size());
    base::Result<ChmFile> f = ParseCHM(bytes);
    if (!f.ok()) continue;
    // Reading every entry drives decoding of the damaged streams. Results are ignored, because the
    // test only requires that parsing and reading return without crashing.
    for (const std::string& name : f->Names()) (void)f->Read(name);
  }
}

}  // namespace
}  // namespace vexo::ref
