/*
 * Tests for the usage index: how cross-reference entries become uses, how Add stores entries with
 * their sources and failure runs, when an entry counts as fresh, how the index file round-trips
 * and refuses foreign or damaged bytes, and which settings move the fingerprint. The index tests
 * share a fixture whose scratch project holds src/a.p (4 bytes) and src/a.i (2 bytes), and each
 * test builds its own Index.
 */
#include "internal/usages/index.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "internal/platform/testkit.h"

namespace vexo::usages {
namespace {

using worker::XrefReference;

XrefReference X(std::string type, std::string object, std::string context = "",
                std::string detail = "", std::string temp = "") {
  XrefReference r;
  r.Type = std::move(type);
  r.Object = std::move(object);
  r.Context = std::move(context);
  r.Detail = std::move(detail);
  r.TempRef = std::move(temp);
  r.File = "a.p";
  r.Line = 1;
  return r;
}

// Each case pairs one entry with the uses Convert must give, in order. A SEARCH joins context and
// detail with a space; a table name without a dot (ttOrder) or an entry with a temp-table
// reference gives nothing; ACCESS and UPDATE of a field become table.field reads and writes marked
// Field, while a member access (a colon in the object) keeps its object and drops its context; a
// CLASS gives its inherits before its implements.
TEST(ConvertTest, TurnsCrossReferenceEntriesIntoUses) {
  XrefReference cls = X("CLASS", "acme.Order");
  cls.Inherits = {"acme.Base", "Progress.Lang.Object"};
  cls.Implements = {"acme.IOrder"};
  struct Case {
    XrefReference In;
    std::vector<Use> Out;
  } cases[] = {
      {X("NEW", "acme.Order", "ctx"), {{"new", "acme.Order", "ctx", false}}},
      // The context of a RUN entry: PERSISTENT, or SUPER for the routine holding a RUN SUPER.
      {X("RUN", "sub/x.p", "PERSISTENT"), {{"run", "sub/x.p", "PERSISTENT", false}}},
      {X("RUN", "p1", "SUPER"), {{"run", "p1", "SUPER", false}}},
      {X("RUN", ""), {}},
      // RUN VALUE(...) names its expression, no program.
      {X("RUN", "VALUE(cHook)"), {}},
      {X("RUN", "value ('x' + c)", "PERSISTENT"), {}},
      {X("RUN", "value.p"), {{"run", "value.p", "", false}}},
      {X("RUN", "valuex(1)"), {{"run", "valuex(1)", "", false}}},
      {X("INVOKE", "acme.Order:Save", "ctx"), {{"invoke", "acme.Order:Save", "ctx", false}}},
      {X("SEARCH", "sports.Customer", "CustNum"),
       {{"search", "sports.Customer", "CustNum", false}}},
      {X("SEARCH", "sports.Customer", "Name", "WHOLE-INDEX"),
       {{"search", "sports.Customer", "Name WHOLE-INDEX", false}}},
      {X("SEARCH", "sports.Customer", "", "WHOLE-INDEX"),
       {{"search", "sports.Customer", "WHOLE-INDEX", false}}},
      {X("SEARCH", "ttOrder", "idx"), {}},
      {X("SEARCH", "db.tt", "idx", "", "T1"), {}},
      {X("CREATE", "sports.Order"), {{"create", "sports.Order", "", false}}},
      {X("DELETE", "sports.Order"), {{"delete", "sports.Order", "", false}}},
      {X("CREATE", "ttOrder"), {}},
      {X("ACCESS", "Name", "sports.Customer"), {{"read", "sports.Customer.Name", "", true}}},
      {X("UPDATE", "Name", "sports.Customer"), {{"write", "sports.Customer.Name", "", true}}},
      {X("ACCESS", "Name", "sports.Customer", "", "T2"), {}},
      {X("ACCESS", "acme.Order:Total", "whatever here"), {{"read", "acme.Order:Total", "", false}}},
      {X("ACCESS", "x", "a b.c"), {}},
      {X("ACCESS", "x", "Customer"), {}},
      {cls,
       {{"inherits", "acme.Base", "", false},
        {"inherits", "Progress.Lang.Object", "", false},
        {"implements", "acme.IOrder", "", false}}},
      {X("STRING", "x"), {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Convert(c.In), c.Out) << c.In.Type << " " << c.In.Object;
  }
}

// A scratch project at proj with environment dev, whose a.p and a.i have sizes 4 and 2 so that
// stored sizes can be checked.
struct IndexFixture {
  platform::testkit::ScratchDir Dir;
  worker::Session S;
  IndexFixture() {
    S.Root = Dir.At("proj");
    S.Environment = "dev";
    Dir.Write("proj/src/a.p", "1234");
    Dir.Write("proj/src/a.i", "12");
  }
  // A compile result for src/a.p: when it succeeds it read both files, named by absolute paths
  // under the root; when an error is given it read none, like a compile that failed early.
  worker::XrefFile File(std::vector<XrefReference> refs, std::string error = "") {
    worker::XrefFile x;
    x.File = "src/a.p";
    x.Error = std::move(error);
    if (x.Error.empty()) x.Sources = {S.Root + "/src/a.p", S.Root + "/src/a.i"};
    x.References = std::move(refs);
    return x;
  }
};

TEST(IndexTest, AddKeepsEachDistinctUseOnceWithItsSources) {
  IndexFixture f;
  Index ix;
  XrefReference r = X("RUN", "b.p");
  r.File = "src/a.i";
  r.Line = 3;
  ix.Add("src/a.p", f.S, f.File({r, r, X("RUN", "b.p")}), std::chrono::system_clock::now());
  const Entry& e = ix.Files.at("src/a.p");
  ASSERT_EQ(e.Sources.size(), 2u);
  EXPECT_EQ(ix.Strings[e.Sources[1].Path], "src/a.i");
  EXPECT_EQ(e.Sources[1].Size, 2);
  EXPECT_NE(e.Sources[1].Mod, 0);
  ASSERT_EQ(e.Refs.size(), 2u);
  EXPECT_EQ(ix.Strings[e.Refs[0].Where], "src/a.i");
  EXPECT_EQ(e.Refs[0].Line, 3);
  EXPECT_EQ(ix.Strings[e.Refs[1].Where], "a.p");

  // A file that failed before the compiler wrote anything is known by itself.
  ix.Add("src/gone.p", f.S, worker::XrefFile{"src/gone.p", "doesn't compile", {}, {}},
         std::chrono::system_clock::now());
  // The key names no file on disk, so its one source is stored with Mod 0.
  const Entry& g = ix.Files.at("src/gone.p");
  ASSERT_EQ(g.Sources.size(), 1u);
  EXPECT_EQ(ix.Strings[g.Sources[0].Path], "src/gone.p");
  EXPECT_EQ(g.Sources[0].Mod, 0);
}

// Three failures at 1000, 1010 and 1020 seconds: FailingSince keeps the first in nanoseconds,
// Failed follows the latest in seconds (1020). A success at 1030 seconds clears both.
TEST(IndexTest, AFailureRunKeepsItsStartUntilASuccess) {
  IndexFixture f;
  Index ix;
  using namespace std::chrono;
  auto t0 = system_clock::time_point(seconds(1000));
  for (int i = 0; i < 3; ++i)
    ix.Add("src/a.p", f.S, f.File({}, "x.p:1: bad"), t0 + seconds(i * 10));
  const Entry& e = ix.Files.at("src/a.p");
  EXPECT_EQ(e.FailingSince, duration_cast<nanoseconds>(seconds(1000)).count());
  EXPECT_EQ(e.Failed, 1020);
  ix.Add("src/a.p", f.S, f.File({}), t0 + seconds(30));
  EXPECT_EQ(ix.Files.at("src/a.p").FailingSince, 0);
  EXPECT_EQ(ix.Files.at("src/a.p").Failed, 0);
}

// Rewriting a.i from 2 to 3 bytes changes its size, and removing it makes it unreadable; each
// alone makes the entry stale. A failed entry whose source is unchanged stays fresh through 600
// seconds after its compile and not at 601.
TEST(IndexTest, FreshWhileTheSourcesAreUnchangedAndAFailureIsRecent) {
  IndexFixture f;
  Index ix;
  auto now = std::chrono::system_clock::now();
  ix.Add("src/a.p", f.S, f.File({}), now);
  EXPECT_TRUE(ix.Fresh(ix.Files.at("src/a.p"), f.S.Root, StatFile, now));
  f.Dir.Write("proj/src/a.i", "123");
  EXPECT_FALSE(ix.Fresh(ix.Files.at("src/a.p"), f.S.Root, StatFile, now));
  // Re-adding records a.i at its new size, so that the removal below is what makes the entry
  // stale.
  ix.Add("src/a.p", f.S, f.File({}), now);
  std::filesystem::remove(f.S.Root + "/src/a.i");
  EXPECT_FALSE(ix.Fresh(ix.Files.at("src/a.p"), f.S.Root, StatFile, now));

  worker::XrefFile failed = f.File({}, "doesn't compile");
  failed.Sources = {f.S.Root + "/src/a.p"};
  ix.Add("src/a.p", f.S, failed, now);
  EXPECT_TRUE(
      ix.Fresh(ix.Files.at("src/a.p"), f.S.Root, StatFile, now + std::chrono::seconds(600)));
  EXPECT_FALSE(
      ix.Fresh(ix.Files.at("src/a.p"), f.S.Root, StatFile, now + std::chrono::seconds(601)));
}

TEST(IndexTest, SavedIndexLoadsUnchangedAndKeepsItsStrings) {
  IndexFixture f;
  Index ix;
  ix.Fingerprint = "0123456789abcdef";
  // An exact nanosecond value, so that a round trip that rounded Built would fail the comparison
  // below.
  ix.Built = std::chrono::system_clock::time_point(std::chrono::nanoseconds(1700000000123456789));
  XrefReference r = X("SEARCH", "db.T", "ix", "WHOLE-INDEX");
  ix.Add("src/a.p", f.S, f.File({r, X("ACCESS", "F", "db.T")}), std::chrono::system_clock::now());
  ix.Add("src/b.p", f.S, worker::XrefFile{"src/b.p", "bad", {}, {}},
         std::chrono::system_clock::now());
  // The environment has a slash and a space, so the index goes under a name that had to change;
  // Save makes the missing folders on the way.
  std::string path = f.Dir.At("work/usages/" + IndexFileName("dev/x y"));
  EXPECT_EQ(IndexFileName("dev"), "dev.msgpack.gz");
  // A name that had to change keeps a hash of itself, so "dev/x y" and "dev_x_y" stay apart.
  EXPECT_TRUE(IndexFileName("dev/x y").starts_with("dev_x_y-"));
  EXPECT_NE(IndexFileName("dev/x y"), IndexFileName("dev_x_y"));
  ASSERT_FALSE(ix.Save(path));
  auto back = Index::Load(path);
  ASSERT_TRUE(back.ok()) << back.error().message();
  EXPECT_EQ(back->Fingerprint, ix.Fingerprint);
  EXPECT_EQ(back->Built, ix.Built);
  EXPECT_EQ(back->Strings, ix.Strings);
  ASSERT_EQ(back->Files.size(), 2u);
  EXPECT_EQ(back->Files.at("src/a.p").Refs, ix.Files.at("src/a.p").Refs);
  EXPECT_EQ(back->Files.at("src/b.p").FailingSince, ix.Files.at("src/b.p").FailingSince);
  EXPECT_EQ(back->Files.at("src/a.p").Sources[1].Mod, ix.Files.at("src/a.p").Sources[1].Mod);

  // Interning after a load reuses the stored positions.
  size_t n = back->Strings.size();
  EXPECT_EQ(back->Intern("db.T"), ix.Intern("db.T"));
  EXPECT_EQ(back->Strings.size(), n);
  std::vector<std::filesystem::path> left;
  for (const auto& e : std::filesystem::directory_iterator(f.Dir.At("work/usages")))
    left.push_back(e.path());
  EXPECT_EQ(left.size(), 1u);  // no temporary file stays behind
}

// A version-1 file is refused with the exact stale-index message; truncated gzip, bytes that
// aren't gzip and a missing file are refused too, and the damage messages name the file.
TEST(IndexTest, ForeignOrDamagedFilesDoNotLoad) {
  IndexFixture f;
  Index old;
  old.Version = 1;
  std::string v1 = f.Dir.At("v1.gz");
  ASSERT_FALSE(old.Save(v1));
  auto r1 = Index::Load(v1);
  ASSERT_FALSE(r1.ok());
  EXPECT_EQ(r1.error().message(), "index written by another version");

  Index good;
  std::string p = f.Dir.At("good.gz");
  ASSERT_FALSE(good.Save(p));
  std::string bytes;
  {
    std::ifstream in(p, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  // Half of the compressed bytes, so the gzip stream ends early.
  f.Dir.Write("damaged.gz", bytes.substr(0, bytes.size() / 2));
  auto damaged = Index::Load(f.Dir.At("damaged.gz"));
  ASSERT_FALSE(damaged.ok());
  // Damage names the file and is never taken for a stale index.
  EXPECT_NE(damaged.error().message().find("damaged.gz"), std::string::npos)
      << damaged.error().message();
  EXPECT_NE(damaged.error().message(), "index written by another version");
  f.Dir.Write("plain.gz", "not gzip at all");
  auto plain = Index::Load(f.Dir.At("plain.gz"));
  ASSERT_FALSE(plain.ok());
  EXPECT_NE(plain.error().message().find("plain.gz"), std::string::npos);
  EXPECT_FALSE(Index::Load(f.Dir.At("missing.gz")).ok());

  // Every cut of a good record's bytes is refused, never read past its end.
  Index full;
  full.Add("src/a.p", f.S, f.File({X("RUN", "b.p"), X("ACCESS", "F", "db.T")}),
           std::chrono::system_clock::now());
  ASSERT_FALSE(full.Save(p));
  // The decompressed MessagePack of a full index, so that each cut below is valid gzip holding a
  // truncated record.
  std::string raw;
  {
    gzFile gz = gzopen(p.c_str(), "rb");
    char buf[4096];
    for (int n; (n = gzread(gz, buf, sizeof buf)) > 0;) raw.append(buf, static_cast<size_t>(n));
    gzclose(gz);
  }
  ASSERT_TRUE(Index::Load(p).ok());
  // Every seventh prefix, from the empty one up, is recompressed under the same name and must fail
  // to load with the file named.
  for (size_t cut = 0; cut < raw.size(); cut += 7) {
    std::string path = f.Dir.At("cut.gz");
    gzFile gz = gzopen(path.c_str(), "wb");
    gzwrite(gz, raw.data(), static_cast<unsigned>(cut));
    gzclose(gz);
    auto cut_back = Index::Load(path);
    ASSERT_FALSE(cut_back.ok()) << cut;
    EXPECT_NE(cut_back.error().message().find("cut.gz"), std::string::npos) << cut;
  }
}

// The fingerprint is 16 characters and repeats for the same session; each listed setting changes
// it alone, while the description leaves it unchanged.
TEST(IndexTest, FingerprintFollowsTheSettingsThatShapeCompiles) {
  worker::Session base;
  base.Settings.Propath = {"src"};
  base.Installation.Version = "12.8";
  std::string fp = Fingerprint(base);
  EXPECT_EQ(fp.size(), 16u);
  EXPECT_EQ(Fingerprint(base), fp);
  // Applies one change to a copy of base and tells whether the fingerprint moved.
  auto changed = [&](auto change) {
    worker::Session s = base;
    change(s);
    return Fingerprint(s) != fp;
  };
  EXPECT_TRUE(changed([](worker::Session& s) { s.Settings.Propath = {"src", "lib"}; }));
  EXPECT_TRUE(changed([](worker::Session& s) { s.Settings.SourceRoots = {{"src", {"*.p"}, {}}}; }));
  EXPECT_TRUE(changed([](worker::Session& s) {
    s.Settings.Databases.List = {{"db", "-db x", {}, ""}};
  }));
  EXPECT_TRUE(changed([](worker::Session& s) { s.Settings.Charset = "UTF-8"; }));
  EXPECT_TRUE(changed([](worker::Session& s) { s.Installation.Version = "12.2"; }));
  EXPECT_FALSE(changed([](worker::Session& s) { s.Settings.Description = "x"; }));
}

}  // namespace
}  // namespace vexo::usages
