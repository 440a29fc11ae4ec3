/*
 * Tests for reading OpenEdge parameter files: joining and naming helpers, how ReadParameterFile
 * sorts tokens into connections, charset and session parameters, the ten-level limit on -pf
 * nesting, how ChooseParameterFile picks the one file that is not included, and which files
 * outside the project are read. Each test builds a scratch folder whose "proj" subfolder is the
 * project root, so files written straight into the scratch folder lie beside the project and
 * outside it.
 */
#include "internal/setup/parameter_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "internal/base/format.h"
#include "internal/platform/testkit.h"

namespace vexo::setup {
namespace {

TEST(JoinArgsTest, QuotesBlanksAndNamesVariables) {
  EXPECT_EQ(JoinArgs({"-T", "C:\\My Temp", "", "tab\there", "x"}),
            "-T \"C:\\My Temp\" \"\" \"tab\there\" x");
  EXPECT_EQ(EnvName("my-db"), "MY_DB");
  // The last two characters are non-ASCII bytes, each turned into "_", which gives "X__".
  EXPECT_EQ(EnvName("Sports2024_x\xC3\xA9"), "SPORTS2024_X__");
}

// Write puts a file inside the project; Dir.Write without the "proj/" prefix puts it outside.
struct Files {
  platform::testkit::ScratchDir Dir;
  std::string Root = Dir.At("proj");
  void Write(const std::string& rel, const std::string& text) { Dir.Write("proj/" + rel, text); }
};

// The first name comes from the base name of C:/data/sports.db with ".db" taken off; the second
// connection's -ld renames it and EnvName gives MY_DB. PasswordVariables lists _PASSWORD before
// _KEYALIAS_PASSWORD for each connection, whatever order the file uses. The final bare -P still
// becomes a reference.
TEST(ReadParameterFileTest, DatabasesPasswordsAndSessionParameters) {
  Files f;
  f.Write("conf/app.pf",
          "# the application\n"
          "-db C:\\data\\sports.db -H dbhost -S 5000 -U admin -P s3cret\n"
          "-inp 32000 -cpinternal UTF-8\n"
          "-db hr.db -ld my-db -keyaliaspasswd \"key word\" -ssl -P\n");
  auto pf = ReadParameterFile(f.Root, "conf/app.pf", false);
  ASSERT_TRUE(pf.ok()) << pf.error().message();
  ASSERT_EQ(pf->Databases.size(), 2u);
  EXPECT_EQ(pf->Databases[0].Name, "sports");
  EXPECT_EQ(pf->Databases[0].Connect,
            "-db C:\\data\\sports.db -H dbhost -S 5000 -U admin -P ${env:VEXO_DB_SPORTS_PASSWORD}");
  EXPECT_EQ(pf->Databases[1].Name, "my-db");
  EXPECT_EQ(pf->Databases[1].Connect,
            "-db hr.db -ld my-db -keyaliaspasswd ${env:VEXO_DB_MY_DB_KEYALIAS_PASSWORD} -ssl -P "
            "${env:VEXO_DB_MY_DB_PASSWORD}");
  EXPECT_EQ(pf->Charset, "UTF-8");
  EXPECT_EQ(pf->StartupParameters, "-inp 32000");
  EXPECT_EQ(pf->PasswordVariables,
            (std::vector<std::string>{"VEXO_DB_SPORTS_PASSWORD", "VEXO_DB_MY_DB_PASSWORD",
                                      "VEXO_DB_MY_DB_KEYALIAS_PASSWORD"}));
  // No password value written in the file may reach a connection string.
  for (const auto& db : pf->Databases) {
    EXPECT_EQ(db.Connect.find("s3cret"), std::string::npos);
    EXPECT_EQ(db.Connect.find("key word"), std::string::npos);
  }
  EXPECT_TRUE(pf->Notes.empty());
}

// -U comes before any -db, so it gets a note and is dropped. -p, -T and -param are kept out along
// with their values, and -b has no value, which leaves only "-d dmy" as a session parameter.
TEST(ReadParameterFileTest, DroppedOptionsAndStrayDatabaseOptions) {
  Files f;
  f.Write("app.pf", "-U early -p start.p -b -T \"/my tmp\" -param x -d dmy -db /d/x.DB -RO\n");
  auto pf = ReadParameterFile(f.Root, "app.pf", false);
  ASSERT_TRUE(pf.ok());
  EXPECT_EQ(pf->Notes, std::vector<std::string>{"app.pf: -U before any -db, ignored"});
  EXPECT_EQ(pf->StartupParameters, "-d dmy");
  ASSERT_EQ(pf->Databases.size(), 1u);
  EXPECT_EQ(pf->Databases[0].Name, "x.DB");  // only a lower-case ".db" is taken off
  EXPECT_EQ(pf->Databases[0].Connect, "-db /d/x.DB -RO");
  EXPECT_TRUE(pf->PasswordVariables.empty());
}

// File i includes file i+1 at depth i+1. With 10 levels the deepest read is depth 10 and gives ten
// "-aN" tokens plus "-last", 11 in all. With 11 levels, depth 11 is past kMaxNesting. The
// backslash in "pf\N.pf" shows up as "/" in the error.
TEST(PfTokensTest, IncludesNestAtMostTenLevels) {
  for (int levels : {10, 11}) {
    Files f;
    for (int i = 0; i < levels; ++i) {
      f.Write("pf/" + std::to_string(i) + ".pf",
              "-a" + std::to_string(i) + " -pf pf\\" + std::to_string(i + 1) + ".pf\n");
    }
    f.Write("pf/" + std::to_string(levels) + ".pf", "-last\n");
    auto tokens = PfTokens(f.Root, f.Root + "/pf/0.pf", 0);
    if (levels == 10) {
      ASSERT_TRUE(tokens.ok()) << tokens.error().message();
      EXPECT_EQ(tokens->size(), 11u);
      EXPECT_EQ(tokens->back(), "-last");
    } else {
      ASSERT_FALSE(tokens.ok());
      EXPECT_EQ(tokens.error().message(), f.Root + "/pf/11.pf: -pf nested too deeply");
    }
  }
  Files f;
  f.Write("a.pf", "-x -pf missing.pf\n");
  // A missing include is an error, not ErrOutside, so it is never left out quietly.
  EXPECT_FALSE(PfTokens(f.Root, f.Root + "/a.pf", 0).ok());
  f.Write("b.pf", "-x -pf\n");  // a final -pf stays a plain token
  EXPECT_EQ(*PfTokens(f.Root, f.Root + "/b.pf", 0), (std::vector<std::string>{"-x", "-pf"}));
}

// app.pf connects a database only through its include. conf/db.pf is included by app.pf, and
// client.pf has no -db, so app.pf is the only file left.
TEST(ChooseParameterFileTest, TheOneThatIsNotIncluded) {
  Files f;
  f.Write("app.pf", "-pf conf\\db.pf -inp 1\n");
  f.Write("conf/db.pf", "-db sports\n");
  f.Write("client.pf", "-inp 2\n");
  f.Write("other.pf", "-db hr\n");
  f.Write("broken.pf", "-db x -pf nowhere.pf\n");

  auto one = ChooseParameterFile(f.Root, {"app.pf", "client.pf", "conf/db.pf"}, "", false, "--pf");
  ASSERT_TRUE(one.ok());
  EXPECT_EQ(one->Chosen, "app.pf");
  EXPECT_TRUE(one->Candidates.empty());

  // broken.pf fails to expand because nowhere.pf is missing, so it is skipped. app.pf and other.pf
  // are both candidates, so nothing is chosen.
  auto two = ChooseParameterFile(f.Root, {"app.pf", "broken.pf", "conf/db.pf", "other.pf"}, "",
                                 false, "--pf");
  ASSERT_TRUE(two.ok());
  EXPECT_EQ(two->Chosen, "");
  EXPECT_EQ(two->Candidates, (std::vector<std::string>{"app.pf", "other.pf"}));

  // A named file is read directly, whatever the list holds. Its backslash is turned to "/".
  auto named = ChooseParameterFile(f.Root, {"app.pf", "other.pf"}, "conf\\db.pf", false, "--pf");
  ASSERT_TRUE(named.ok());
  EXPECT_EQ(named->Chosen, "conf/db.pf");
  // Named as the caller's interface names the argument.
  auto missing = ChooseParameterFile(f.Root, {}, "conf\\none.pf", false, "--pf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "--pf conf/none.pf: not found in the project");
}

// Each way of reaching a file outside the project is tried: an absolute path, "..", a link, a link
// to a folder followed by "..", an embedded NUL, a FIFO and names that are too long.
TEST(ReadParameterFileTest, FilesOutsideTheProjectAreReadOnlyForATrustedProject) {
  Files f;
  f.Dir.Write("secret.pf", "-db outside -P hidden\n");
  std::string outside = f.Dir.At("secret.pf");
  std::filesystem::create_directories(f.Root);
  std::filesystem::create_symlink(outside, f.Root + "/linked.pf");
  f.Write("abs.pf", "-db app -pf " + outside + "\n");
  f.Write("up.pf", "-db app -pf ../secret.pf\n");
  f.Write("via-link.pf", "-db app -pf linked.pf\n");
  f.Write("inside.pf", "-db app -pf conf/db.pf\n");
  f.Write("conf/db.pf", "-H host\n");
  // A folder linked out of the project, then "..": the system climbs out of the link's target.
  std::filesystem::create_directories(f.Dir.At("outdir"));
  std::filesystem::create_symlink(f.Dir.At("outdir"), f.Root + "/linkdir");
  // A lexical ".." would land on this harmless file in the project; the system's ".." leads out of
  // the linked folder to the copy beside the project.
  f.Write("decoy.pf", "-db decoy\n");                  // where a lexical ".." would lead
  f.Dir.Write("decoy.pf", "-db outside -P hidden\n");  // where the system's ".." leads
  std::string climbing = f.Root + "/linkdir/../secret.pf";
  f.Write("climb.pf", "-db app -pf " + f.Root + "/linkdir/../decoy.pf\n");
  std::string with_nul = std::string("inside.pf") + '\0' + "/../../secret.pf";
  ASSERT_EQ(::mkfifo((f.Root + "/fifo.pf").c_str(), 0600), 0);
  f.Write("reads-fifo.pf", "-db app -pf fifo.pf\n");
  // A name no file can have is said to be so, not to lie outside; a long one is shown shortened.
  const std::string long_name = std::string(256, 'n') + ".pf";
  // 256 bytes plus ".pf" make 259 bytes, over the 255 allowed.
  const std::string too_long = base::QuoteBounded(long_name) +
                               " has a file or folder name of 259 bytes, longer than the 255 the "
                               "system allows: shorten it";
  f.Write("reads-long.pf", "-db app -pf " + long_name + "\n");
  // Each component stays under 255 bytes, so the name can be used, lies outside, and is shown
  // shortened.
  const std::string far = "../" + std::string(200, 'f') + "/" + std::string(200, 'g') + ".pf";
  struct Case {
    std::string Named, Want;   // Want: the error, empty for none
    bool Direct;               // the named file itself is outside, not one it includes
    std::string LeftOut = {};  // the included file left out, as the named file names it
  } cases[] = {
      {outside, outside + " is outside the project", true},
      {"../secret.pf", "../secret.pf is outside the project", true},
      {"linked.pf", "linked.pf is outside the project", true},
      {"abs.pf", "", false, outside},
      {"up.pf", "", false, "../secret.pf"},
      {"via-link.pf", "", false, "linked.pf"},
      {climbing, climbing + " is outside the project", true},
      {"climb.pf", "", false, f.Root + "/linkdir/../decoy.pf"},
      {with_nul,
       "\"inside.pf\\x00/../../secret.pf\" holds a control character: name the file "
       "without one",
       true},
      {"fifo.pf",
       f.Root + "/fifo.pf is not a regular file (a FIFO, device or socket): only "
                "regular files are read",
       true},
      {"reads-fifo.pf",
       f.Root + "/fifo.pf is not a regular file (a FIFO, device or socket): "
                "only regular files are read",
       false},
      {long_name, too_long, true},
      {"reads-long.pf", too_long, false},
      {far, base::Bounded(far) + " is outside the project", true},
      {"inside.pf", "", false},
  };
  // The file named is the project's in any case. What it includes outside the project is left
  // out of an untrusted project, and read, as the system resolves it, in a trusted one.
  for (bool trusted : {false, true}) {
    // Direct cases fail whether trusted or not, because the first file is always checked against
    // the project root.
    for (const auto& c : cases) {
      SCOPED_TRACE(c.Named + (trusted ? ", trusted" : ", untrusted"));
      auto pf = ReadParameterFile(f.Root, c.Named, trusted);
      if (c.Want.empty()) {
        ASSERT_TRUE(pf.ok()) << pf.error().message();
        if (c.LeftOut.empty()) {
          EXPECT_EQ(pf->Databases.at(0).Connect, "-db app -H host");
        } else if (trusted) {
          EXPECT_TRUE(pf->Notes.empty());
          ASSERT_EQ(pf->Databases.size(), 2u);
          EXPECT_EQ(pf->Databases[1].Connect, "-db outside -P ${env:VEXO_DB_OUTSIDE_PASSWORD}");
        } else {
          // The rest of the file is read; the entry is left out, and the note says why.
          EXPECT_EQ(pf->Databases.size(), 1u);
          EXPECT_EQ(pf->Databases.at(0).Connect, "-db app");
          EXPECT_EQ(pf->Notes, std::vector<std::string>{
                                   c.Named + ": -pf " + c.LeftOut +
                                   " is left out: it lies outside the project, which isn't "
                                   "trusted, so only the project's own files are read"});
        }
        continue;
      }
      ASSERT_FALSE(pf.ok());
      EXPECT_EQ(pf.error().message(), c.Want);
      // Only a direct failure is also an error for a named choice; in the other cases the named
      // file itself is readable.
      auto chosen = ChooseParameterFile(f.Root, {}, c.Named, trusted, "parameterFile");
      if (c.Direct) {
        ASSERT_FALSE(chosen.ok());
        EXPECT_EQ(chosen.error().message(), c.Want);
      }
    }
  }
  // A found file that leads outside is no candidate.
  auto found = ChooseParameterFile(f.Root, {"linked.pf", "inside.pf"}, "", false, "parameterFile");
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(found->Chosen, "inside.pf");

  // A file that links out of the project and comes back is the project's once the user trusts
  // it, named or found; before, the link is not looked past.
  std::filesystem::create_symlink(f.Dir.path() + "/outdir/../proj/inside.pf", f.Root + "/back.pf");
  for (bool trusted : {false, true}) {
    SCOPED_TRACE(trusted ? "trusted" : "untrusted");
    auto read = ReadParameterFile(f.Root, "back.pf", trusted);
    auto named = ChooseParameterFile(f.Root, {}, "back.pf", trusted, "parameterFile");
    // Listing never fails: a file that can't be read is skipped, so untrusted gives no choice
    // rather than an error.
    auto listed = ChooseParameterFile(f.Root, {"back.pf"}, "", trusted, "parameterFile");
    ASSERT_TRUE(listed.ok());
    // Untrusted, the link is not followed beyond the project, so back.pf counts as outside.
    if (!trusted) {
      ASSERT_FALSE(read.ok());
      EXPECT_EQ(read.error().message(), "back.pf is outside the project");
      ASSERT_FALSE(named.ok());
      EXPECT_EQ(named.error().message(), "back.pf is outside the project");
      EXPECT_EQ(listed->Chosen, "");
      continue;
    }
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_EQ(read->Databases.at(0).Connect, "-db app -H host");
    ASSERT_TRUE(named.ok()) << named.error().message();
    EXPECT_EQ(named->Chosen, "back.pf");
    EXPECT_EQ(listed->Chosen, "back.pf");
  }
}

}  // namespace
}  // namespace vexo::setup
