/*
 * Tests the server's database tools by driving an in-process server over a scratch project with
 * two environments, dev and prod, whose sports schemas differ. DatabaseHarness writes the project
 * marker, the YAML and both .df files, then builds the server and a client; each test calls tools
 * by name and checks the structured result or its error text. The tests cover schema browsing, the
 * environment list, comparing two schemas, writing delta .df files and refreshing cached dumps.
 * The write tests also check that paths leading outside the project, into .git or onto an input
 * schema are refused and leave those files untouched.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "internal/base/context.h"
#include "internal/mcpserver/testkit.h"
#include "internal/mcpserver/tools.h"
#include "internal/mcpserver/validate.h"
#include "internal/platform/testkit.h"
#include "internal/worker/testkit.h"

namespace vexo::mcpserver {
namespace {

using base::json::Value;

// Appends the fixed trailer lines of a .df file after the table definitions, so kDev and kProd
// differ only in the tables they define.
std::string Df(const std::string& tables) {
  return tables + ".\nPSC\ncpstream=UTF-8\n.\n0000000000\n";
}

// Dev schema: Customer labelled "Customer" with a unique index on CustNum, plus an Order table
// that also has CustNum. The tests rely on two CustNum fields and on one table more than prod.
const std::string kDev =
    Df("ADD TABLE \"Customer\"\n  LABEL \"Customer\"\n\n"
       "ADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
       "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  INDEX-FIELD \"CustNum\" ASCENDING\n\n"
       "ADD TABLE \"Order\"\n\n"
       "ADD FIELD \"CustNum\" OF \"Order\" AS integer\n\n");
// Prod schema: only Customer, labelled "Client". Comparing dev to prod therefore gives Order
// removed and Customer's label changed from "Customer" to "Client".
const std::string kProd =
    Df("ADD TABLE \"Customer\"\n  LABEL \"Client\"\n\n"
       "ADD FIELD \"CustNum\" OF \"Customer\" AS integer\n\n"
       "ADD INDEX \"CustNum\" ON \"Customer\"\n  UNIQUE\n  INDEX-FIELD \"CustNum\" ASCENDING\n\n");

// A server on an enabled project with the environments dev and prod, each with the database
// sports read from a .df file, driven in-process. `dev` is YAML added to
// the environment dev.
class DatabaseHarness {
 public:
  // The initializer of tools_ reads dir_, which works only because dir_ is declared before tools_.
  // The dev text is spliced in at four-space indent under dev, so it must hold keys of that
  // environment. The database gone has a connect line but no schemaFile.
  explicit DatabaseHarness(const std::string& dev = "")
      : tools_(Options{dir_.At("proj"),
                       {testkit::TrustingUserFile(dir_, dir_.At("proj"))},
                       "",
                       nullptr,
                       nullptr}) {
    dir_.Write("proj/.vexo/project.json", testkit::kEnabledMarker);
    dir_.Write(
        "proj/.vexo.yaml",
        "environments:\n"
        "  dev:\n" +
            dev +
            "    databases:\n      - name: sports\n        schemaFile: db/dev.df\n"
            "        connect: -db db/sports -1\n"
            "      - name: gone\n        connect: -db db/gone -1\n"
            "  prod:\n    databases:\n      - name: sports\n        schemaFile: db/prod.df\n");
    dir_.Write("proj/db/dev.df", kDev);
    dir_.Write("proj/db/prod.df", kProd);
    // The server and its client are made only after all project files are written.
    server_ = New(tools_);
    client_ = std::make_unique<testkit::Client>(*server_);
  }

  // Root is the project folder inside the scratch folder. Scratch is the scratch folder itself,
  // which tests use for places outside the project.
  std::string Root() const { return dir_.At("proj"); }
  std::string Scratch() const { return dir_.path(); }
  // Returns whatever dir_.Write returns, which the tests later open as the path of the written
  // file.
  std::string Write(const std::string& rel, const std::string& text) {
    return dir_.Write("proj/" + rel, text);
  }

  // The structured result of a tool call, or {"error": text} for an error result.
  Value Tool(const std::string& name, Value arguments) { return client_->Tool(name, arguments); }
  // The output schema of a tool.
  Value OutputSchema(const std::string& name) {
    // Reads the schema from the tools/list answer rather than from Tools directly. A name that
    // matches no tool yields an empty Value.
    const Value list = client_->Call("tools/list", {});
    for (const Value& tool : list["result"]["tools"]) {
      if (tool["name"] == name) return tool["outputSchema"];
    }
    return Value();
  }

 private:
  platform::testkit::ScratchDir dir_;
  Tools tools_;
  std::unique_ptr<Server> server_;
  std::unique_ptr<testkit::Client> client_;
};

// Offset -1 comes back as 0. With limit 1 only Customer is returned and nextOffset points at 1.
// Table, field and query names are matched case-insensitively, as with "sports.customer" and
// "custnum". Asking only for indexes leaves out fields. The search total is 2 because both
// Customer and Order have CustNum.
TEST(DatabaseToolsTest, SchemaToolsAnswerFromTheCatalog) {
  DatabaseHarness h;
  Value list = h.Tool("vexo-db-list", {{"env", "dev"}});
  EXPECT_EQ(list["environment"], "dev");
  EXPECT_EQ(list["databases"][0]["source"], "schemaFile");
  EXPECT_EQ(list["databases"][0]["tables"], 2);

  Value tables = h.Tool("vexo-db-list-tables",
                        {{"env", "dev"}, {"db", "sports"}, {"offset", -1}, {"limit", 1}});
  EXPECT_EQ(tables["offset"], 0) << tables;
  EXPECT_EQ(tables["tables"][0]["name"], "Customer");
  EXPECT_EQ(tables["nextOffset"], 1);

  Value table = h.Tool("vexo-db-get-table",
                       {{"env", "dev"}, {"table", "sports.customer"}, {"include", {"indexes"}}});
  EXPECT_EQ(table["database"], "sports");
  EXPECT_EQ(table["table"]["indexes"][0]["name"], "CustNum");
  EXPECT_FALSE(table["table"].contains("fields"));

  Value search =
      h.Tool("vexo-db-search", {{"env", "dev"}, {"query", "custnum"}, {"kinds", {"field"}}});
  EXPECT_EQ(search["total"], 2);

  Value relations =
      h.Tool("vexo-db-find-relations", {{"env", "dev"}, {"table", "Order"}, {"field", "custnum"}});
  EXPECT_EQ(relations["fields"][0]["related"][0]["kind"], "references");

  // A near-miss name yields an error that suggests the qualified table it probably meant.
  Value missing = h.Tool("vexo-db-get-table", {{"env", "dev"}, {"table", "Ordr"}});
  EXPECT_EQ(missing["error"],
            "no table \"Ordr\" in environment \"dev\"; did you mean sports.Order?");
}

// An environment that does not resolve carries only its name, default flag and problem; the
// others are listed in full.
TEST(DatabaseToolsTest, ListEnvironmentsGivesOnlyTheProblemOfABrokenOne) {
  // The problem text points at .vexo.yaml:4 because the spliced "policy" line is the fourth line
  // of the YAML: environments, dev, default, policy. The string yes does not pass as a boolean.
  DatabaseHarness h("    default: true\n    policy: {run: yes}\n");
  Value list = h.Tool("vexo-list-environments", Value::object());
  ASSERT_EQ(list["environments"].size(), 2u) << list;
  // Written by the tool itself: what it writes is what its schema says.
  EXPECT_FALSE(Validate(h.OutputSchema("vexo-list-environments"), list)) << list;
  EXPECT_EQ(list["environments"][0],
            (Value{{"name", "dev"},
                   {"default", true},
                   {"problem",
                    "environment \"dev\": .vexo.yaml:4: policy.run: expected "
                    "boolean, got string"}}));
  // Prod sets no policy, and the test expects every flag to come back false.
  EXPECT_EQ(list["environments"][1]["policy"],
            (Value{{"run", false}, {"tests", false}, {"query", false}}));
}

// A committed description may reference a variable of the server's environment: the list shows
// the reference, never the value.
TEST(DatabaseToolsTest, ListEnvironmentsShowsDescriptionsAsWritten) {
  ::setenv("VEXO_LIST_SECRET", "hunter2", 1);
  // The variable is set before the tool call and removed right after it, so the description could
  // be expanded during the call. The assertions show that it is not.
  DatabaseHarness h("    description: 'key ${env:VEXO_LIST_SECRET}'\n");
  Value list = h.Tool("vexo-list-environments", Value::object());
  ::unsetenv("VEXO_LIST_SECRET");
  ASSERT_EQ(list["environments"].size(), 2u) << list;
  EXPECT_EQ(list["environments"][0]["description"], "key ${env:VEXO_LIST_SECRET}");
  // Searches the whole serialized answer, not just the description field, so the value must appear
  // nowhere in it.
  EXPECT_EQ(base::json::Dump(list).find("hunter2"), std::string::npos) << list;
}

TEST(DatabaseToolsTest, CompareChoosesExactlyOneSecondSide) {
  DatabaseHarness h;
  // The first argument set names no second side and the second names two. previous:false at the
  // next call does not count as one.
  for (const Value& args :
       {Value{{"env", "dev"}}, Value{{"env", "dev"}, {"otherEnv", "prod"}, {"previous", true}}}) {
    EXPECT_EQ(h.Tool("vexo-db-compare", args)["error"],
              "give exactly one of otherEnv, previous or file");
  }
  Value other =
      h.Tool("vexo-db-compare",
             {{"env", "dev"}, {"db", "sports"}, {"otherEnv", "prod"}, {"previous", false}});
  EXPECT_EQ(other["database"], "sports") << other;
  EXPECT_EQ(other["from"]["environment"], "dev");
  EXPECT_EQ(other["from"]["file"], "db/dev.df");
  EXPECT_EQ(other["to"]["environment"], "prod");
  // Order is removed because prod lacks it. The first change of Customer is its label becoming
  // "Client".
  EXPECT_EQ(other["tablesRemoved"], Value::parse(R"(["Order"])"));
  EXPECT_EQ(other["tablesChanged"][0]["changes"][0]["to"], "Client");

  // "SPORTS" still finds the database. The table filter "order" limits the diff to that table, and
  // a file side carries source "file" but no environment.
  Value file =
      h.Tool("vexo-db-compare",
             {{"env", "dev"}, {"db", "SPORTS"}, {"file", "db/prod.df"}, {"table", "order"}});
  EXPECT_FALSE(file["to"].contains("environment"));
  EXPECT_EQ(file["to"]["source"], "file");
  EXPECT_EQ(file["tablesRemoved"], Value::parse(R"(["Order"])"));

  EXPECT_EQ(h.Tool("vexo-db-compare", {{"env", "dev"}, {"file", "../outside.df"}})["error"],
            "../outside.df is outside the project");
  // A previous dump exists only after refresh has run twice, and this harness has run none.
  EXPECT_EQ(
      h.Tool("vexo-db-compare", {{"env", "dev"}, {"db", "sports"}, {"previous", true}})["error"],
      "no previous dump of \"sports\" in environment \"dev\": there is one after a second "
      "vexo-db-refresh-schema");
}

TEST(DatabaseToolsTest, DeltaWritesIntoTheProjectOnly) {
  DatabaseHarness h;
  Value written =
      h.Tool("vexo-db-delta-df",
             {{"env", "dev"}, {"db", "sports"}, {"otherEnv", "prod"}, {"out", "deltas/new/x.df"}});
  ASSERT_FALSE(written.contains("error")) << written;
  EXPECT_EQ(written["written"], "deltas/new/x.df");
  EXPECT_EQ(written["identical"], false);
  // Checks that the file on disk is byte for byte the df text returned in the result.
  std::ifstream in(h.Root() + "/deltas/new/x.df");
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(body, written["df"].get<std::string>());

  // A parent-relative path, an absolute path and a drive-letter path are each refused with the
  // same message.
  for (std::string out : {"../x.df", "/tmp/elsewhere.df", "C:\\x.df"}) {
    EXPECT_EQ(
        h.Tool("vexo-db-delta-df",
               {{"env", "dev"}, {"db", "sports"}, {"otherEnv", "prod"}, {"out", out}})["error"],
        out + " is outside the project");
  }
  // Comparing dev's sports with its own schemaFile is identical, so no written field appears and
  // same.df is never created.
  Value same =
      h.Tool("vexo-db-delta-df",
             {{"env", "dev"}, {"db", "sports"}, {"file", "db/dev.df"}, {"out", "same.df"}});
  EXPECT_EQ(same["identical"], true);
  EXPECT_FALSE(same.contains("written"));
  EXPECT_FALSE(std::ifstream(h.Root() + "/same.df").good());
}

// In a trusted project a link that leaves it and comes back is the file it leads to: a .df is
// compared through it, and a delta written through it.
TEST(DatabaseToolsTest, ATrustedProjectsLinkOutAndBackIsTheFileItLeadsTo) {
  // Both links leave the project into outside and return through "..", so they resolve to places
  // inside the project.
  DatabaseHarness h;
  namespace fs = std::filesystem;
  fs::create_directories(h.Scratch() + "/outside");
  fs::create_directories(h.Root() + "/deltas");
  fs::create_symlink(h.Scratch() + "/outside/../proj/db/prod.df", h.Root() + "/back.df");
  fs::create_symlink(h.Scratch() + "/outside/../proj/deltas", h.Root() + "/back");
  Value compared =
      h.Tool("vexo-db-compare", {{"env", "dev"}, {"db", "sports"}, {"file", "back.df"}});
  EXPECT_EQ(compared["to"]["file"], "back.df") << compared;
  EXPECT_EQ(compared["tablesRemoved"], Value::parse(R"(["Order"])"));
  Value written =
      h.Tool("vexo-db-delta-df",
             {{"env", "dev"}, {"db", "sports"}, {"otherEnv", "prod"}, {"out", "back/x.df"}});
  EXPECT_EQ(written["written"], "back/x.df") << written;
  // A delta written through the back link lands in the real deltas folder.
  EXPECT_TRUE(fs::is_regular_file(h.Root() + "/deltas/x.df"));
}

TEST(DatabaseToolsTest, DeltaRefusesTargetsItWouldDamage) {
  DatabaseHarness h;
  // A cached dump of dev's sports, so that dev's schemaFile is no input of the delta to prod.
  std::string cache = h.Write(".vexo/cache/schema/dev/sports.df", kDev);
  std::string outside = h.Scratch() + "/outside";
  std::filesystem::create_directories(outside);
  std::string kept = h.Write("notes.txt", "mine\n");
  namespace fs = std::filesystem;
  // The links set up here cover a folder outside the project, a dangling link to a missing outside
  // file, a relative alias of db/dev.df, and a link into .git/hooks.
  fs::create_symlink(outside, h.Root() + "/linked");
  fs::create_symlink(outside + "/old.df", h.Root() + "/dangling.df");
  fs::create_symlink("db/dev.df", h.Root() + "/alias.df");
  fs::create_directories(h.Root() + "/.git/hooks");
  fs::create_symlink(".git/hooks", h.Root() + "/hooks");
  // The .git errors name the resolved path, so the expectation is built from the canonical root.
  const std::string git = fs::canonical(h.Root()).string() + "/.git/";
  const std::string into_git = ", among git's own files: VE-XO never writes there";
  // Each case pairs an out value with the exact error it must produce. Links are judged by where
  // they resolve: alias.df counts as db/dev.df, and hooks/x.df counts as a path in .git.
  struct Case {
    std::string Out, Error;
  } cases[] = {
      {"linked/x.df", "linked/x.df is outside the project"},
      {"linked/new/x.df", "linked/new/x.df is outside the project"},
      {"dangling.df", "dangling.df is outside the project"},
      {outside + "/x.df", outside + "/x.df is outside the project"},
      {"db/dev.df",
       "db/dev.df is the schemaFile of database \"sports\": write the delta to another "
       "file"},
      {"alias.df",
       "alias.df is the schemaFile of database \"sports\": write the delta to another "
       "file"},
      {"db/prod.df", "db/prod.df is one of the compared schemas: write the delta to another file"},
      {".vexo/cache/schema/dev/sports.df",
       ".vexo/cache/schema/dev/sports.df is one of the compared schemas: write the delta to "
       "another "
       "file"},
      {"notes.txt", "notes.txt is not a .df file: give out a name ending in .df"},
      {"db", "db is not a .df file: give out a name ending in .df"},
      {".git/x.df", ".git/x.df leads into " + git + "x.df" + into_git},
      {"hooks/x.df", "hooks/x.df leads into " + git + "hooks/x.df" + into_git},
  };
  for (const auto& c : cases) {
    Value r = h.Tool("vexo-db-delta-df",
                     {{"env", "dev"}, {"db", "sports"}, {"otherEnv", "prod"}, {"out", c.Out}});
    EXPECT_EQ(r["error"], c.Error) << c.Out;
  }
  // After every refusal, nothing has been created outside or in hooks, and every input and
  // unrelated file keeps its content.
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_TRUE(fs::is_empty(h.Root() + "/.git/hooks"));
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  EXPECT_EQ(read(h.Root() + "/db/dev.df"), kDev);
  EXPECT_EQ(read(h.Root() + "/db/prod.df"), kProd);
  EXPECT_EQ(read(cache), kDev);
  EXPECT_EQ(read(kept), "mine\n");

  // An earlier delta may be replaced, also in any case of extension.
  for (int i = 0; i < 2; ++i) {
    Value again =
        h.Tool("vexo-db-delta-df",
               {{"env", "dev"}, {"db", "sports"}, {"otherEnv", "prod"}, {"out", "d/x.DF"}});
    EXPECT_EQ(again["written"], "d/x.DF") << again;
  }
}

TEST(DatabaseToolsTest, RefreshSavesEachDumpAndReportsTheOthersFailures) {
  worker::testkit::StandinInstall install;
  DatabaseHarness h("    dlc: " + install.dlc() + "\n");
  // The assertions below expect this kProd content as the dump of sports, giving Customer changed
  // and Order removed against dev.df.
  h.Write("db/sports/schema.df", kProd);
  EXPECT_EQ(h.Tool("vexo-db-refresh-schema", {{"env", "dev"}, {"exportDir", ".."}})["error"],
            ".. is outside the project");
  // up points at the scratch folder, so up/schema resolves outside the project even though it
  // reads as a path inside it.
  std::filesystem::create_symlink(h.Scratch(), h.Root() + "/up");
  EXPECT_EQ(h.Tool("vexo-db-refresh-schema", {{"env", "dev"}, {"exportDir", "up/schema"}})["error"],
            "up/schema is outside the project");
  std::filesystem::create_directories(h.Root() + "/.git");
  EXPECT_EQ(h.Tool("vexo-db-refresh-schema", {{"env", "dev"}, {"exportDir", ".git"}})["error"],
            ".git leads into " + std::filesystem::canonical(h.Root()).string() +
                "/.git, among git's own files: VE-XO never writes there");

  // success is false because gone fails, yet sports is still saved and reported. Its first flag is
  // true because no earlier cache existed.
  Value r = h.Tool("vexo-db-refresh-schema", {{"env", "dev"}, {"exportDir", "schema"}});
  ASSERT_FALSE(r.contains("error")) << r;
  EXPECT_EQ(r["environment"], "dev");
  EXPECT_EQ(r["success"], false);
  EXPECT_TRUE(r.contains("timing"));
  ASSERT_EQ(r["results"].size(), 2u);
  const Value& sports = r["results"][0];
  EXPECT_EQ(sports["database"], "sports");
  EXPECT_EQ(sports["file"], ".vexo/cache/schema/dev/sports.df");
  EXPECT_EQ(sports["first"], true);
  EXPECT_EQ(sports["comparedWith"], "db/dev.df (schemaFile, which the dump now replaces)");
  // In changed, "~" marks a changed table and "-" a removed one.
  EXPECT_EQ(sports["changed"], Value::parse(R"(["~Customer","-Order"])"));
  EXPECT_EQ(sports["exported"], "schema/sports.df");
  EXPECT_FALSE(sports.contains("error"));
  const Value& gone = r["results"][1];
  EXPECT_EQ(gone["database"], "gone");
  EXPECT_FALSE(gone.contains("file"));
  EXPECT_NE(gone["error"].get<std::string>().find("not connected"), std::string::npos) << gone;

  // The cache now wins over the schemaFile.
  Value list = h.Tool("vexo-db-list", {{"env", "dev"}});
  EXPECT_EQ(list["databases"][0]["source"], "cache");
  EXPECT_EQ(list["databases"][0]["tables"], 1);

  // An export folder the system can't take fails the export and leaves no folder of it: one
  // too deep, whose making fails thousands of folders down, and one whose folders are made but
  // whose file's name is then too long.
  std::string deep;
  // 2100 repeats of "d/" make a 4200-byte relative path.
  for (int i = 0; i < 2100; ++i) deep += "d/";
  std::string fits;  // the project's folder, "/" and this: 4090 bytes
  // For a 40-byte root, want is 4090-40-1 = 4049. The loop adds 40 chunks of 101 bytes (4040),
  // then pads 9 e's, so root, "/" and fits total 4090.
  const size_t want = 4090 - h.Root().size() - 1;
  while (fits.size() + 101 < want) fits += std::string(100, 'e') + "/";
  fits += std::string(want - fits.size(), 'e');
  for (const std::string& dir : {deep, fits}) {
    Value failed = h.Tool("vexo-db-refresh-schema", {{"env", "dev"}, {"exportDir", dir}});
    ASSERT_FALSE(failed.contains("error")) << failed;
    EXPECT_EQ(failed["success"], false);
    EXPECT_NE(failed["results"][0]["error"].get<std::string>().find("File name too long"),
              std::string::npos)
        << failed["results"][0];
    // Only the first segment is checked ("d", or 100 e's). If it is absent, no part of the failed
    // folder was left behind.
    EXPECT_FALSE(std::filesystem::exists(h.Root() + "/" + dir.substr(0, dir.find('/'))))
        << dir.size();
  }
}

}  // namespace
}  // namespace vexo::mcpserver
