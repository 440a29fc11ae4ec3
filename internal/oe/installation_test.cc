/*
 * Tests Resolve on a fake machine built in a scratch folder, plus StripJSONC. Machine points the
 * environment, a fake registry and the standard pattern into that folder, so nothing on the real
 * machine is seen. The tests cover: the order of named folders; refusal with no fall-back;
 * messages that name settings as written without leaking values; the ordering rules of discovery;
 * the wording when nothing fits; and comment and comma stripping.
 */
#include "internal/oe/installation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/oe/testkit.h"

namespace vexo::oe {
namespace {

using platform::FakeRegistry;
using platform::MapEnviron;
using platform::testkit::ScratchDir;
using ::testing::HasSubstr;
using ::testing::Not;

// A machine made of a scratch folder: its environment, registry and standard folders.
struct Machine {
  ScratchDir Dir;
  MapEnviron Env;
  FakeRegistry Registry;
  oe::Places Places;

  Machine() {
    // HOME and XDG_CONFIG_HOME point into the scratch folder, where VSCode() writes
    // config/Code/User/settings.json for discovery to find.
    Env.Set("HOME", Dir.At("home"));
    Env.Set("XDG_CONFIG_HOME", Dir.At("config"));
    Places.Env = &Env;
    Places.Registry = &Registry;
    // The only standard pattern matches folders under the scratch folder's opt, so the real
    // /usr/dlc and /opt folders are never scanned.
    Places.Standard = {Dir.At("opt/oe*")};
  }
  std::string Install(const std::string& rel, const std::string& release) {
    return testkit::MakeInstallation(Dir, rel, release);
  }
  void Register(const std::string& sub, const std::string& folder) {
    // Register writes only under the native root.
    Registry.Set("SOFTWARE\\PSC\\PROGRESS\\" + sub, "installPath", folder);
  }
  void VSCode(const std::string& settings) {
    Dir.Write("config/Code/User/settings.json", settings);
  }
};

TEST(ResolveTest, NamedFoldersComeFirstInTheirOrder) {
  Machine m;
  std::string flag = m.Install("flag", "12.8.1");
  std::string var = m.Install("var", "12.2");
  std::string setting = m.Install("setting", "13.0");
  m.Env.Set("VEXO_DLC", var);

  // An empty oe_version accepts any supported release, so this call checks order alone: the flag
  // wins over VEXO_DLC and the setting.
  auto got = Resolve(flag, "--dlc flag", setting, "", m.Places);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->DLC, flag);
  EXPECT_EQ(got->Source, "--dlc flag");
  EXPECT_EQ(got->Version, "12.8.1");

  got = Resolve("", "", setting, "", m.Places);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Source, "VEXO_DLC environment variable");
  // 12.2 produces no untested note, so the encoded result below also omits the empty note and the
  // empty others.
  EXPECT_EQ(got->Note, "");

  m.Env.Unset("VEXO_DLC");
  // "13" fits a folder whose version file says 13.0.
  got = Resolve("", "", setting, "13", m.Places);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Source, "dlc setting");
  EXPECT_EQ(base::json::Dump(base::json::Encode(*got)),
            R"({"dlc":")" + setting + R"(","version":"13.0","source":"dlc setting"})");
}

TEST(ResolveTest, NamedFoldersAreUsedOrRefusedWithoutFallBack) {
  Machine m;
  // A usable registered 12.8 exists, yet every case below must fail, which shows that named
  // folders never fall back to discovery.
  m.Register("12.8", m.Install("good", "12.8"));
  std::string old = m.Install("old", "11.5");
  std::string v122 = m.Install("v122", "12.2");
  std::string empty = m.Dir.At("empty");
  // This version text lacks the expected "OpenEdge Release" form, so reading the release fails
  // with a message that quotes the file.
  testkit::MakeInstallation(m.Dir, "bare", "", "Release 12\n");

  struct Case {
    const char* Name;
    std::string Forced, Label, Setting, OEVersion, Want;
  } cases[] = {
      {"unsupported forced", old, "--dlc flag", "", "",
       "--dlc flag " + old +
           " is OpenEdge 11.5, which VE-XO doesn't support (11.6 or later 11.x, "
           "12.2 or later 12.x, 13)"},
      {"label of the caller", old, "", "", "", "--dlc flag " + old + " is OpenEdge 11.5"},
      {"other version", "", "", v122, "12.8",
       "dlc setting " + v122 + " is OpenEdge 12.2, but the environment requires 12.8 (oeVersion)"},
      {"no installation", "", "", empty, "",
       "dlc setting " + empty + " is not an OpenEdge installation: open"},
      {"text without a release", m.Dir.At("bare"), "server --dlc", "", "",
       "server --dlc " + m.Dir.At("bare") +
           " is not an OpenEdge installation: unrecognised version file: \"Release 12\""},
  };
  for (const Case& c : cases) {
    auto got = Resolve(c.Forced, c.Label, c.Setting, c.OEVersion, m.Places);
    ASSERT_FALSE(got.ok()) << c.Name;
    EXPECT_THAT(got.error().message(), HasSubstr(c.Want)) << c.Name;
  }
}

// Settings that hold a variable are named as the configuration writes them: the variable's value
// (which may be anything the user keeps in the environment) and the text of the file it leads to
// never reach a message. A folder the user typed (--dlc) is named as typed.
TEST(ResolveTest, ErrorsNameTheSettingsAsWritten) {
  Machine m;
  // Both settings are written as variables. Every message must show them this way and never show
  // the folder or the release they expand to.
  const Written written{"${env:OE_HOME}", "${env:OE_RELEASE}"};
  std::string v122 = m.Install("v122", "12.2");
  std::string old = m.Install("old", "11.5");
  // This folder has no version file; the "s3cr3t" in its path must never reach a message.
  std::string secret = m.Dir.At("s3cr3t-token");
  std::string garbled =
      testkit::MakeInstallation(m.Dir, "garbled", "", "s3cr3t-token in the version file\n");
  struct Case {
    const char* Name;
    std::string Forced, Setting, OEVersion, Want;
  } cases[] = {
      {"no version file", "", secret, "",
       "dlc setting ${env:OE_HOME} is not an OpenEdge installation: it has no version file"},
      {"a version file of another kind", "", garbled, "",
       "dlc setting ${env:OE_HOME} is not an OpenEdge installation: its version file can't be "
       "read as OpenEdge's"},
      {"unsupported", "", old, "",
       "dlc setting ${env:OE_HOME} is OpenEdge 11.5, which VE-XO doesn't support (11.6 or later "
       "11.x, 12.2 or later 12.x, 13)"},
      {"another release", "", v122, "12.8",
       "dlc setting ${env:OE_HOME} is OpenEdge 12.2, but the environment requires "
       "${env:OE_RELEASE} (oeVersion)"},
      {"nothing found", "", "", "12.8",
       "no installation of OpenEdge ${env:OE_RELEASE} found; set `dlc` in the environment's "
       "settings"},
      {"the flag's folder, as typed", v122, v122, "12.8",
       "--dlc flag " + v122 +
           " is OpenEdge 12.2, but the environment requires ${env:OE_RELEASE} (oeVersion)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto got = Resolve(c.Forced, "", c.Setting, c.OEVersion, m.Places, written);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message(), c.Want);
    // Neither the secret-looking path nor the garbled file's text may leak into any message.
    EXPECT_THAT(got.error().message(), Not(HasSubstr("s3cr3t")));
    // The setting's folder is checked only when the setting was actually used. In the last case
    // the flag wins, and its folder is named as typed.
    if (c.Forced.empty() && !c.Setting.empty()) {
      EXPECT_THAT(got.error().message(), Not(HasSubstr(c.Setting)));
    }
  }
}

// Both registered folders are supported and fit, so the newest is chosen, and the other is listed
// as usable.
TEST(ResolveTest, DiscoveryPrefersTheNewestRegisteredRelease) {
  Machine m;
  std::string v122 = m.Install("p/122", "12.2");
  std::string v128 = m.Install("p/128", "12.8");
  m.Register("122", v122);
  m.Register("128", v128);
  auto got = Resolve("", "", "", "", m.Places);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->DLC, v128);
  EXPECT_EQ(got->Source, "Windows registry");
  ASSERT_EQ(got->Others.size(), 1u);
  EXPECT_EQ(got->Others[0].DLC, v122);
  EXPECT_TRUE(got->Others[0].Usable);
}

// The settings mix comments, trailing commas and a string containing "//" and ",]", so they parse
// only after StripJSONC. "/nowhere" has no version file and disappears. v128 is registered too but
// stays a single VS Code candidate.
TEST(ResolveTest, DiscoveryKeepsTheOrderOfTheVSCodeRuntimes) {
  Machine m;
  std::string v122 = m.Install("rt/122", "12.2");
  std::string v128 = m.Install("rt/128", "12.8");
  std::string misnamed = m.Install("rt/misnamed", "12.2.5");
  m.VSCode(R"({
    // runtimes of the ABL extension
    "abl.configuration.runtimes": [
      {"name": "12.2", "path": ")" +
           v122 + R"("},
      {"name": "12.8", "path": ")" +
           v128 + R"("}, /* the newer one */
      {"name": "12.8", "path": ")" +
           misnamed + R"("},
      {"name": "11.7", "path": "/nowhere"},
    ],
    "editor.rulers": ["//not a comment,]"],
  })");
  m.Register("128", v128);  // the same folder again: one candidate, from VS Code

  auto any = Resolve("", "", "", "", m.Places);
  ASSERT_TRUE(any.ok()) << any.error().message();
  // VS Code entries are not re-sorted, so with no wanted version the first entry, 12.2, wins over
  // the 12.8 after it.
  EXPECT_EQ(any->DLC, v122);
  EXPECT_EQ(any->Source, "VS Code ABL extension runtimes");
  EXPECT_EQ(any->Others.size(), 2u);

  // Wanting 12.8 filters out the entry named 12.2. The misnamed folder remains a candidate but is
  // not usable, because its version file says 12.2.5.
  auto wanted = Resolve("", "", "", "12.8", m.Places);
  ASSERT_TRUE(wanted.ok());
  EXPECT_EQ(wanted->DLC, v128);
  ASSERT_EQ(wanted->Others.size(), 1u);
  EXPECT_EQ(wanted->Others[0].DLC, misnamed);  // named 12.8, but its version file says 12.2.5
  EXPECT_FALSE(wanted->Others[0].Usable);
}

TEST(ResolveTest, DiscoveryLooksAtDLCAndStandardFolders) {
  Machine m;
  std::string v117 = m.Install("opt/oe117", "11.7");
  std::string v128 = m.Install("opt/oe128", "12.8");
  m.Install("opt/oe121", "12.1");
  // The standard folders sort as 12.8, 12.1, 11.7, so 12.8 is chosen; 12.1 is skipped regardless,
  // because it is unsupported.
  auto got = Resolve("", "", "", "", m.Places);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(got->DLC, v128);
  EXPECT_EQ(got->Source, "standard location");

  std::string dlc = m.Install("dlc", "12.7");
  m.Env.Set("DLC", dlc);
  // DLC comes before the standard folders, so 12.7 wins over 12.8. Others then holds 12.8, 12.1
  // and 11.7 in that order, which puts the unsupported 12.1 at index 1.
  got = Resolve("", "", "", "", m.Places);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->DLC, dlc);
  EXPECT_EQ(got->Source, "DLC environment variable");
  EXPECT_THAT(got->Note, HasSubstr("OpenEdge 12.7 is compatible but not tested"));
  ASSERT_EQ(got->Others.size(), 3u);
  EXPECT_FALSE(got->Others[1].Usable);  // 12.1 is not supported
}

TEST(ResolveTest, ExplainsWhyNothingWasFound) {
  Machine m;
  auto none = Resolve("", "", "", "12.8", m.Places);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "no installation of OpenEdge 12.8 found; set `dlc` in the environment's settings");

  std::string v122 = m.Install("opt/oe122", "12.2");
  // The 12.2 folder is read but does not fit 12.8, so it is listed after "found:".
  auto other = Resolve("", "", "", "12.8", m.Places);
  ASSERT_FALSE(other.ok());
  EXPECT_EQ(other.error().message(),
            "no installation of OpenEdge 12.8 found; set `dlc` in the environment's settings; "
            "found: " +
                v122 + " (12.2)");

  // A fresh, empty machine with no wanted version gets the wording that names the supported range.
  auto unsupported = Resolve("", "", "", "", Machine().Places);
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().message(),
            "no installation of a supported OpenEdge version (11.6 or later 11.x, 12.2 or later "
            "12.x, 13) found; set `dlc` in the environment's settings");
}

// These cases cover a line comment turning into a newline, a block comment vanishing, a trailing
// comma dropped with its blanks kept, and comment or comma look-alikes inside strings, including
// escaped quotes, left alone. The last two cover a comment at the very end of the text and an
// unclosed block comment.
TEST(StripJSONCTest, RemovesCommentsAndTrailingCommasOutsideStrings) {
  struct Case {
    const char* In;
    const char* Want;
  } cases[] = {
      {"{\"a\": 1, // note\n}", "{\"a\": 1 \n}"},
      {"{\"a\": 1 /* x */}", "{\"a\": 1 }"},
      {"[1, 2,\n ]", "[1, 2\n ]"},
      {R"({"u": "http://x/*y*/", "v": "a,}"})", R"({"u": "http://x/*y*/", "v": "a,}"})"},
      {R"({"q": "say \"//hi\"", })", R"({"q": "say \"//hi\"" })"},
      {"{} // end", "{} \n"},
      {"{} /* open", "{} "},
  };
  for (const Case& c : cases) EXPECT_EQ(StripJSONC(c.In), c.Want) << c.In;
}

}  // namespace
}  // namespace vexo::oe
