/*
 * Tests how a catalog of configured databases finds each one's schema, reports problems and stores
 * dumps. A cached dump under .vexo/cache/schema/<env>/ comes first, then the configured
 * schemaFile, and otherwise there is no schema. Each test builds a scratch project with
 * CatalogProject, writes .df files into it, and makes a Catalog from Db entries. It then checks
 * Open, List, Find, Save, Previous, Load, Store, CachePath and Shorten through their results, the
 * files left on disk and the exact messages a user sees.
 */
#include "internal/schema/catalog.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>
#include <sys/resource.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "internal/platform/fs.h"
#include "internal/platform/testkit.h"
#include "internal/schema/testkit.h"

namespace vexo::schema {
namespace {

using testkit::CatalogProject;
using testkit::Db;
using testkit::MakeTable;
using testkit::RenderDf;

// Reads the whole file as bytes so that comparisons with written dumps are exact, including any
// NUL bytes.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A one-table dump used where only a readable schema is needed.
const std::string kCustomer = RenderDf({MakeTable("Customer", {"CustNum:integer", "Name"})}, {});

TEST(CatalogTest, CacheWinsOverSchemaFileWhichWinsOverNone) {
  CatalogProject p;
  p.Write("db/sports.df", kCustomer);
  Catalog c = p.Make({Db("sports", "db/sports.df", "-db sports")});

  // An empty name resolves here because only one database is configured.
  auto from_file = c.Open("");
  ASSERT_TRUE(from_file.ok()) << from_file.error().message();
  EXPECT_EQ(from_file->Source.Kind, "schemaFile");
  EXPECT_EQ(from_file->Source.File, "db/sports.df");
  EXPECT_FALSE(from_file->Source.UpdatedAt.empty());

  // Storing a dump makes the cache win over the schemaFile that is still present; Open matches
  // "SPORTS" to "sports" regardless of case.
  ASSERT_TRUE(Store(p.root(), "dev", "sports", kCustomer).ok());
  auto from_cache = c.Open("SPORTS");
  ASSERT_TRUE(from_cache.ok());
  EXPECT_EQ(from_cache->Source.Kind, "cache");
  EXPECT_EQ(from_cache->Source.File, ".vexo/cache/schema/dev/sports.df");
  // Storing also writes a .gitignore that ignores everything under .vexo.
  EXPECT_EQ(Read(p.root() + "/.vexo/.gitignore"), "*\n");

  // SourceOf looks at the disk on each call: removing the cache falls back to the schemaFile, and
  // removing that too leaves "none".
  std::filesystem::remove(CachePath(p.root(), "dev", "sports"));
  EXPECT_EQ(c.SourceOf(c.Databases[0]).Kind, "schemaFile");
  std::filesystem::remove(p.root() + "/db/sports.df");
  EXPECT_EQ(c.SourceOf(c.Databases[0]).Kind, "none");
  auto none = c.Open("");
  ASSERT_FALSE(none.ok());
  // This database has a connection, so the message ends with a hint to refresh its schema; compare
  // the "missing" database in the List test, which has none.
  EXPECT_EQ(none.error().message(),
            "no schema for database \"sports\" in environment \"dev\": schemaFile db/sports.df "
            "doesn't exist: correct the path in the VE-XO config, or run vexo-db-refresh-schema");
}

// A schemaFile that is set but can't serve says what is wrong with it, naming it; a file that
// reads as no schema at all because it isn't text is no empty schema.
TEST(CatalogTest, ASchemaFileThatCantServeSaysWhy) {
  std::string random(4096, ' ');
  uint32_t x = 12345;
  // A fixed linear congruential sequence whose top byte fills each position, giving the same
  // non-text bytes on every run.
  for (char& c : random) {
    x = x * 1103515245 + 12345;
    c = static_cast<char>(x >> 24);
  }
  std::string controls;
  // Bytes cycling through 1 to 8: control characters with no NUL among them.
  for (int i = 0; i < 512; ++i) controls += static_cast<char>(1 + i % 8);
  struct Case {
    const char* Name;
    std::string SchemaFile, Content;  // Content null: none written
    bool Folder;
    std::string Problem;  // empty: read, with no tables
  } cases[] = {
      {"missing", "db/gone.df", "", false,
       "schemaFile db/gone.df doesn't exist: correct the path in the VE-XO config"},
      {"a folder", "db", "", true,
       "schemaFile db is a folder, not a .df file: correct the path in the VE-XO config"},
      {"random bytes", "db/random.df", random, false,
       "/db/random.df: not a .df schema: it holds no definitions and its bytes aren't text (a "
       "binary or damaged file?)"},
      {"control characters", "db/controls.df", controls, false,
       "/db/controls.df: not a .df schema: it holds no definitions and its bytes aren't text (a "
       "binary or damaged file?)"},
      {"empty", "db/empty.df", "", false, ""},
      {"a dump of no tables", "db/none.df", RenderDf({}, {}), false, ""},
      {"text without definitions", "db/notes.df", "UPDATE DATABASE \"?\"\n\n.\n", false, ""},
  };
  // Each case gets a fresh project so that files from one case can't serve another.
  for (const auto& c : cases) {
    CatalogProject p;
    std::filesystem::create_directories(p.root() + "/db");
    // The "missing" case writes nothing; the folder case relies on the "db" directory created just
    // above.
    if (!c.Folder && c.Name != std::string("missing")) p.Write(c.SchemaFile, c.Content);
    Catalog cat = p.Make({Db("sports", c.SchemaFile)});
    auto open = cat.Open("sports");
    auto listed = cat.List().at(0);
    if (c.Problem.empty()) {
      ASSERT_TRUE(open.ok()) << c.Name << ": " << open.error().message();
      EXPECT_TRUE(open->Schema->Tables.empty()) << c.Name;
      EXPECT_EQ(listed.Problem, "") << c.Name;
      continue;
    }
    ASSERT_FALSE(open.ok()) << c.Name;
    // The messages for unreadable files begin with the file's absolute path under the scratch
    // root, so only the ending is compared.
    EXPECT_THAT(open.error().message(), ::testing::EndsWith(c.Problem)) << c.Name;
    EXPECT_THAT(listed.Problem, ::testing::EndsWith(c.Problem)) << c.Name;
  }
}

TEST(CatalogTest, SchemaFilesOutsideTheProjectAreReadOnlyWhenTheUserNamesThem) {
  platform::testkit::ScratchDir outside;
  std::string elsewhere = outside.Write("secret.df", kCustomer);
  CatalogProject p;
  p.Write("db/sports.df", kCustomer);
  // The link lies inside the project, but its target is outside it.
  std::filesystem::create_symlink(elsewhere, p.root() + "/db/linked.df");
  struct Case {
    const char* Name;
    std::string SchemaFile;
    bool User;
    std::string Kind;  // the source read, or "none"
  } cases[] = {
      {"a file of the project", "db/sports.df", false, "schemaFile"},
      {"a file elsewhere, from a project file", elsewhere, false, "none"},
      {"a link out of the project, from a project file", "db/linked.df", false, "none"},
      {"a climbing name, from a project file", "../" + elsewhere, false, "none"},
      {"a file elsewhere, from the user's file", elsewhere, true, "schemaFile"},
  };
  for (const auto& c : cases) {
    config::Database db = Db("sports", c.SchemaFile);
    // Only a schemaFile that comes from the user's own file may point outside the project.
    db.UserSchemaFile = c.User;
    Catalog cat = p.Make({db});
    EXPECT_EQ(cat.SourceOf(db).Kind, c.Kind) << c.Name;
    auto open = cat.Open("sports");
    EXPECT_EQ(open.ok(), c.Kind != "none") << c.Name;
    if (c.Kind == "none") {
      EXPECT_THAT(open.error().message(),
                  ::testing::HasSubstr("schemaFile " + c.SchemaFile + " is outside the project"))
          << c.Name;
      EXPECT_THAT(cat.List().at(0).Problem, ::testing::HasSubstr("is outside the project"))
          << c.Name;
    }
  }

  // A link committed in place of the cache file is no cached dump.
  std::filesystem::create_directories(p.root() + "/.vexo/cache/schema/dev");
  // Even a link placed exactly at the cache path is not read as a cache, so the schemaFile is used
  // instead.
  std::filesystem::create_symlink(elsewhere, CachePath(p.root(), "dev", "sports"));
  Catalog cat = p.Make({Db("sports", "db/sports.df")});
  EXPECT_EQ(cat.SourceOf(cat.Databases[0]).Kind, "schemaFile");
}

TEST(CatalogTest, ListReportsEachDatabasesSchemaOrItsProblem) {
  CatalogProject p;
  p.Write("db/a.df",
          RenderDf({MakeTable("T1", {"x"}), MakeTable("T2", {"y"})}, {testkit::MakeSequence("S")}));
  p.Write("db/bad.df", "ADD FIELD \"x\" TO \"T\" AS character\n");
  // Db takes the name, schemaFile, connection and aliases; "live" has only a connection, and "bad"
  // holds a definition with no table before it.
  Catalog c = p.Make({Db("a", "db/a.df", "", {"alpha"}), Db("missing", "db/gone.df"),
                      Db("live", "", "-db live -H h -S 1"), Db("bad", "db/bad.df")});
  auto list = c.List();
  ASSERT_EQ(list.size(), 4u);
  // The JSON for a readable schema lists its counts and omits "problem"; updatedAt depends on the
  // file's time, so it is taken from the result itself.
  EXPECT_EQ(
      base::json::Encode(list[0]).dump(),
      R"({"name":"a","aliases":["alpha"],"source":"schemaFile","file":"db/a.df","updatedAt":)" +
          base::json::Value(list[0].UpdatedAt).dump() +
          R"(,"tables":2,"sequences":1,"refreshable":false})");
  // With no source, the JSON holds only the name, source, refreshable and problem; with no
  // connection, the problem has no hint to refresh.
  EXPECT_EQ(base::json::Encode(list[1]).dump(),
            R"x({"name":"missing","source":"none","refreshable":false,"problem":"schemaFile )x"
            R"x(db/gone.df doesn't exist: correct the path in the VE-XO config"})x");
  EXPECT_EQ(list[2].Problem, "no schema yet: run vexo-db-refresh-schema");
  // A database with a connection can be refreshed even though it has no schema yet.
  EXPECT_TRUE(list[2].Refreshable);
  // rfind with position 0 checks that the message starts with the path and line number of the
  // parse error.
  EXPECT_EQ(list[3].Problem.rfind(p.root() + "/db/bad.df: line 1: unexpected ADD FIELD", 0), 0u)
      << list[3].Problem;
  // A catalog with no databases lists nothing.
  EXPECT_TRUE(p.Make({}).List().empty());
}

// What dumps a schema is named in the words of the interface that prints the message: the tool on
// the MCP server, and the same tool as such on the command line, which has no schema refresh.
TEST(CatalogTest, TheSchemaRefreshIsNamedInTheCallersWords) {
  CatalogProject p;
  // The trailer names code page 1250, which DecodeCodePage doesn't read, so this file's problem
  // asks for a UTF-8 dump.
  p.Write("db/legacy.df", "ADD TABLE \"Kunde\"\n\n.\nPSC\ncpstream=1250\n.\n0000000017\n");
  EXPECT_EQ(base::kCommandWords.RefreshSchema, "the MCP tool vexo-db-refresh-schema");
  for (const base::Words* words : {&base::kToolWords, &base::kCommandWords}) {
    const std::string refresh(words->RefreshSchema);
    SCOPED_TRACE(refresh);
    // Each round stores a cache for "live" further down; removing it first keeps "no schema yet"
    // true in the second round.
    std::filesystem::remove(CachePath(p.root(), "dev", "live"));
    Catalog c = p.Make({Db("live", "", "-db live"), Db("gone", "db/gone.df", "-db gone"),
                        Db("legacy", "db/legacy.df", "-db legacy")});
    c.Words = *words;
    auto list = c.List();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].Problem, "no schema yet: run " + refresh);
    EXPECT_THAT(list[1].Problem,
                ::testing::EndsWith("correct the path in the VE-XO config, or run " + refresh));
    EXPECT_THAT(list[2].Problem, ::testing::EndsWith("dump it in UTF-8 (" + refresh + " does)"));
    auto none = c.Open("live");
    ASSERT_FALSE(none.ok());
    EXPECT_THAT(none.error().message(), ::testing::EndsWith(": run " + refresh));
    // The explicit length of 15 keeps the trailing NUL, which a plain literal would drop; 14
    // characters of text plus one NUL.
    ASSERT_TRUE(Store(p.root(), "dev", "live", std::string("ADD TABLE \"T\"\n\0", 15)).ok());
    auto damaged = c.Open("live");
    ASSERT_FALSE(damaged.ok());
    EXPECT_THAT(damaged.error().message(),
                ::testing::EndsWith("(it holds NUL bytes): run " + refresh +
                                    " to dump the database again"));
  }
}

TEST(CatalogTest, FindResolvesNamesAliasesAndTheOnlyDatabase) {
  CatalogProject p;
  // Two databases, so an empty name is ambiguous; "hr" can also be found by its alias "people".
  Catalog two = p.Make({Db("sports"), Db("hr", "", "", {"people"})});
  struct Case {
    std::string Name, Want, Error;
  } cases[] = {
      {"Sports", "sports", ""},
      {"PEOPLE", "hr", ""},
      {"", "", "environment \"dev\" has several databases (sports, hr): say which one"},
      {"x", "", "no database \"x\" in environment \"dev\" (databases: sports, hr)"},
  };
  for (const auto& c : cases) {
    auto got = two.Find(c.Name);
    // Compares either the name found or the error message against the single expected text for
    // each case.
    EXPECT_EQ(got.ok() ? got->Name : got.error().message(), c.Error.empty() ? c.Want : c.Error)
        << c.Name;
  }
  EXPECT_EQ(p.Make({}).Find("").error().message(),
            "environment \"dev\" has no databases configured");
  // With exactly one database, an empty name picks it.
  EXPECT_EQ(p.Make({Db("only")}).Find("")->Name, "only");
}

TEST(CatalogTest, CacheNamesReplaceCharactersOutsideTheRule) {
  EXPECT_EQ(CachePath("/p", "dev", "sports"), "/p/.vexo/cache/schema/dev/sports.df");
  // Names that had to change keep a hash of what they were: they neither climb nor meet.
  EXPECT_TRUE(
      RE2::FullMatch(CachePath("/p", "my env/x", "db+1é.x"),
                     R"(/p/\.vexo/cache/schema/my_env_x-[0-9a-f]{16}/db_1_\.x-[0-9a-f]{16}\.df)"));
  EXPECT_NE(CachePath("/p", "a b", "x"), CachePath("/p", "a_b", "x"));
  EXPECT_NE(CachePath("/p", "dev", "a b"), CachePath("/p", "dev", "a_b"));
  // ".." is changed as well, so it gains a hash suffix and can't climb out of the cache folder.
  EXPECT_TRUE(CachePath("/p", "..", "..").starts_with("/p/.vexo/cache/schema/..-"));
}

TEST(CatalogTest, LoadReusesAParsedFileUntilItChanges) {
  CatalogProject p;
  std::string path = p.Write("x.df", kCustomer);
  auto first = Load(path);
  auto again = Load(path);
  ASSERT_TRUE(first.ok() && again.ok());
  // Equal pointers show that the second Load reused the parsed schema instead of parsing again.
  EXPECT_EQ(first->get(), again->get());
  p.Write("x.df",
          RenderDf({MakeTable("Customer", {"CustNum:integer"}), MakeTable("Order", {})}, {}));
  // Rewriting the file makes Load parse anew, which gives a different object with two tables.
  auto changed = Load(path);
  ASSERT_TRUE(changed.ok());
  EXPECT_NE(first->get(), changed->get());
  EXPECT_EQ((*changed)->Tables.size(), 2u);

  auto missing = Load(p.root() + "/nope.df");
  ASSERT_FALSE(missing.ok());
  // A missing file fails with an error that Is() matches to ErrNotExist, not with an empty schema.
  EXPECT_TRUE(missing.error().Is(platform::ErrNotExist()));
}

TEST(CatalogTest, FirstSaveComparesWithTheSchemaFileItReplaces) {
  CatalogProject p;
  p.Write("db/sports.df", kCustomer);
  Catalog c = p.Make({Db("sports", "db/sports.df", "-db sports"), Db("hr", "", "-db hr")});
  std::string dump = RenderDf({MakeTable("Customer", {"CustNum:integer", "Name"}),
                               MakeTable("Order", {"OrderNum:integer"})},
                              {});
  // The empty third argument means no export copy is written.
  auto saved = c.Save("sports", dump, "");
  ASSERT_TRUE(saved.ok()) << saved.error().message();
  // The first dump of "sports" is compared with its schemaFile: Order is new, giving "+Order", and
  // fields count 2 + 1 = 3.
  EXPECT_EQ(base::json::Encode(*saved).dump(),
            R"x({"database":"sports","file":".vexo/cache/schema/dev/sports.df","tables":2,)x"
            R"x("fields":3,"indexes":0,"sequences":0,"changed":["+Order"],"comparedWith":)x"
            R"x("db/sports.df (schemaFile, which the dump now replaces)","first":true,"note":)x"
            R"x("1 tables differ from db/sports.df (schemaFile, which the dump now replaces); )x"
            R"x(vexo-db-compare with file: db/sports.df shows the details"})x");
  EXPECT_EQ(Read(CachePath(p.root(), "dev", "sports")), dump);

  // "hr" has no schemaFile, so its first save has nothing to compare with, and it leaves no
  // changes and no note.
  auto hr = c.Save("hr", dump, "");
  ASSERT_TRUE(hr.ok());
  EXPECT_TRUE(hr->First);
  EXPECT_TRUE(hr->ComparedWith.empty());
  EXPECT_TRUE(hr->Changed.empty());
  EXPECT_TRUE(hr->Note.empty());

  // An index with no table before it fails to parse, so the save fails and the cached dump is not
  // touched.
  auto bad = c.Save("hr", "ADD INDEX \"i\" OF \"T\"\n", "");
  EXPECT_FALSE(bad.ok());
  EXPECT_EQ(Read(CachePath(p.root(), "dev", "hr")), dump);  // nothing written
}

TEST(CatalogTest, LaterSavesKeepThePreviousDumpAndNameChangedTables) {
  CatalogProject p;
  Catalog c = p.Make({Db("sports", "", "-db sports")});
  Table customer = MakeTable("Customer", {"CustNum:integer"});
  Table order = MakeTable("Order", {"OrderNum:integer"});
  Table item = MakeTable("Item", {"ItemNum:integer"});
  std::string v1 = RenderDf({customer, order, item}, {});
  ASSERT_TRUE(c.Save("sports", v1, "").ok());

  // Saving the same dump again compares it with the previous dump and finds no change.
  auto same = c.Save("sports", v1, "");
  ASSERT_TRUE(same.ok());
  EXPECT_FALSE(same->First);
  EXPECT_TRUE(same->Changed.empty());
  EXPECT_EQ(same->Note,
            "the database's schema is the same as .vexo/cache/schema/dev/sports.df (the previous "
            "dump)");

  Table relabelled = item;
  relabelled.Label = "Stock item";
  std::string v2 = RenderDf({MakeTable("Bin", {"BinNum:integer"}), relabelled, customer}, {});
  auto changed = c.Save("sports", v2, "out/dumps");
  ASSERT_TRUE(changed.ok()) << changed.error().message();
  // "+" marks an added table, "~" a changed one (only Item's label differs) and "-" a removed one;
  // Customer is unchanged and is not listed.
  EXPECT_EQ(changed->Changed, (std::vector<std::string>{"+Bin", "~Item", "-Order"}));
  EXPECT_EQ(changed->Note,
            "3 tables differ from .vexo/cache/schema/dev/sports.df (the previous dump); "
            "vexo-db-compare with previous: true shows the details");
  // The third argument is a folder relative to the project root, and the export is named after the
  // database.
  EXPECT_EQ(changed->Exported, "out/dumps/sports.df");
  EXPECT_EQ(Read(p.root() + "/out/dumps/sports.df"), v2);
  std::string cache = CachePath(p.root(), "dev", "sports");
  EXPECT_EQ(Read(cache), v2);
  // Dropping the last 3 characters, ".df", and adding ".previous.df" gives sports.previous.df,
  // which holds v1.
  EXPECT_EQ(Read(cache.substr(0, cache.size() - 3) + ".previous.df"), v1);
}

TEST(CatalogTest, AFailedWriteKeepsTheCachedDumps) {
  CatalogProject p;
  Catalog c = p.Make({Db("sports", "", "-db sports")});
  std::string v1 = RenderDf({MakeTable("Customer", {"CustNum:integer"})}, {});
  std::string v2 = RenderDf({MakeTable("Order", {"OrderNum:integer"})}, {});
  ASSERT_TRUE(c.Save("sports", v1, "").ok());
  ASSERT_TRUE(c.Save("sports", v2, "").ok());
  std::string cache = CachePath(p.root(), "dev", "sports");
  std::string previous = cache.substr(0, cache.size() - 3) + ".previous.df";

  // A full disk, as a limit on the size of written files: the write of a third dump fails.
  std::string big = RenderDf({MakeTable("Big", {"A", "B", "C", "D", "E", "F", "G", "H"})}, {});
  // The limit is set to v2's size, so only a dump longer than v2 exceeds it.
  ASSERT_GT(big.size(), v2.size());
  // With SIGXFSZ ignored, going over the limit makes the write fail with an error instead of
  // ending the test process.
  auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  rlimit limit = old_limit;
  limit.rlim_cur = v2.size();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  auto failed = Store(p.root(), "dev", "sports", big);
  // The limit and the handler are restored before any assertion, so later writes in this process
  // are not cut off.
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::signal(SIGXFSZ, old_handler);

  EXPECT_FALSE(failed.ok());
  // The failed store changed neither file: the cache still holds v2, and the previous dump still
  // holds v1.
  EXPECT_EQ(Read(cache), v2);
  EXPECT_EQ(Read(previous), v1);
  auto open = c.Open("sports");
  ASSERT_TRUE(open.ok()) << open.error().message();
  // Open still serves the v2 dump, whose only table is Order.
  EXPECT_EQ(open->Schema->Tables.at(0).Name, "Order");
}

TEST(CatalogTest, ADamagedCacheReadsAsDamaged) {
  std::string dump = RenderDf({MakeTable("Customer", {"CustNum:integer", "Name"}),
                               MakeTable("Order", {"OrderNum:integer"})},
                              {});
  struct Case {
    const char* Name;
    std::string Damaged;
    const char* Why;
  } cases[] = {
      {"zeroed", std::string(dump.size(), '\0'), "it holds NUL bytes"},
      {"cut in half", dump.substr(0, dump.size() / 2), "cut short"},
      {"cut before its last line", dump.substr(0, dump.size() - 11), "cut short"},
      {"a zeroed block", dump.substr(0, 20) + std::string(64, '\0') + dump.substr(84),
       "it holds NUL bytes"},
  };
  for (const auto& c : cases) {
    CatalogProject p;
    Catalog cat = p.Make({Db("sports", "", "-db sports")});
    // Two saves make both the cache and the previous dump exist.
    ASSERT_TRUE(cat.Save("sports", dump, "").ok()) << c.Name;
    ASSERT_TRUE(cat.Save("sports", dump, "").ok()) << c.Name;
    std::string cache = CachePath(p.root(), "dev", "sports");
    std::string previous = cache.substr(0, cache.size() - 3) + ".previous.df";
    // Both files are overwritten with the same damaged bytes, so Open and Previous each meet
    // damage.
    for (const auto& file : {cache, previous}) {
      std::ofstream(file, std::ios::binary | std::ios::trunc) << c.Damaged;
    }
    auto open = cat.Open("sports");
    ASSERT_FALSE(open.ok()) << c.Name;
    EXPECT_THAT(open.error().message(), ::testing::HasSubstr(cache + " is damaged")) << c.Name;
    EXPECT_THAT(open.error().message(), ::testing::HasSubstr(c.Why)) << c.Name;
    EXPECT_THAT(cat.List().at(0).Problem, ::testing::HasSubstr("is damaged")) << c.Name;
    auto before = cat.Previous("sports");
    ASSERT_FALSE(before.ok()) << c.Name;
    EXPECT_THAT(before.error().message(), ::testing::HasSubstr(previous + " is damaged"));

    // Nor is a damaged dump stored.
    auto saved = cat.Save("sports", c.Damaged, "");
    ASSERT_FALSE(saved.ok()) << c.Name;
    EXPECT_THAT(saved.error().message(), ::testing::HasSubstr("nothing was stored")) << c.Name;
  }
}

TEST(CatalogTest, ShortenCutsAtTwoHundredCharacters) {
  std::string exact;
  // "é" takes two bytes in UTF-8, so this is 200 characters but 400 bytes; Shorten counts
  // characters.
  for (int i = 0; i < 200; ++i) exact += "é";
  EXPECT_EQ(Shorten(exact), exact);
  // With 203 characters, the text is cut to the first 200 and an ellipsis is added.
  EXPECT_EQ(Shorten(exact + "abc"), exact + "…");
}

}  // namespace
}  // namespace vexo::schema
