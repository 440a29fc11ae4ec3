/*
 * Tests Locate against installations made in a scratch folder, with a home folder there too. It
 * covers remote runtimes and their notes, configured help-file paths, the online source, having no
 * installation, and the messages folder.
 */
#include "internal/ref/location.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/oe/testkit.h"
#include "internal/platform/testkit.h"
#include "internal/ref/messages.h"

namespace vexo::ref {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Installations found only in the scratch folder's "oe*" folders, and a home folder there.
class LocateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // "~/" help-file paths expand to this scratch home.
    env_.Set("HOME", dir_.At("home"));
    places_.Env = &env_;
    // Installations are looked for only in the scratch folder's "oe*" folders, so none on the
    // machine interfere.
    places_.Standard = {dir_.At("oe*")};
  }
  std::string Install(const std::string& name, const std::string& release) {
    return oe::testkit::MakeInstallation(dir_, name, release);
  }
  Location Run(const config::Settings& s, const std::string& forced = "") {
    return Locate(dir_.At("project"), forced, s, places_);
  }

  platform::testkit::ScratchDir dir_;
  platform::MapEnviron env_;
  oe::Places places_;
};

TEST_F(LocateTest, RemoteEnvironmentsTakeAnInstallationOfThisMachineWithANote) {
  const std::string oe128 = Install("oe128", "12.8");
  config::Settings s;
  s.Runtime = "ssh";
  s.OEVersion = "12.2";
  // The dlc of a remote environment is never looked at here, so it needs no folder behind it.
  s.DLC = "/remote/dlc";  // a folder on the host: never looked at here
  Location loc = Run(s);
  EXPECT_FALSE(loc.OEErr) << loc.OEErr.message();
  EXPECT_EQ(loc.DLC, oe128);
  EXPECT_EQ(loc.Version, "12.8");
  EXPECT_EQ(loc.Note,
            "the environment uses OpenEdge 12.2; no 12.2 installation here, so this is from "
            "OpenEdge 12.8");
  EXPECT_EQ(loc.CHM, oe128 + "/prohelp/lgrfeng.chm");
  // The made installation has no lgrfeng.chm, so Err names the default path, while an installation
  // is still found.
  EXPECT_EQ(loc.Err.message(), "the ABL reference " + loc.CHM + " isn't there");

  // With the wanted 12.2 now present it is chosen over 12.8, and the note only says where it comes
  // from.
  const std::string oe122 = Install("oe122", "12.2");
  loc = Run(s);
  EXPECT_EQ(loc.DLC, oe122);
  EXPECT_EQ(loc.Note, "from OpenEdge 12.2 installed on this machine (the environment runs on ssh)");

  // A local runtime gets no note.
  s.Runtime = "local";
  s.DLC = "";
  loc = Run(s);
  EXPECT_EQ(loc.DLC, oe122);
  EXPECT_EQ(loc.Note, "");
}

TEST_F(LocateTest, ConfiguredHelpFileKeepsTheVersionOnlyInsideTheInstallation) {
  const std::string oe128 = Install("oe128", "12.8");
  config::Settings s;
  s.Runtime = "ssh";
  struct Case {
    std::string CHM, Path;
    bool KeepsVersion;
  } cases[] = {
      {"~/docs/ref.chm", dir_.At("home/docs/ref.chm"), false},
      {"docs/ref.chm", dir_.At("project/docs/ref.chm"), false},
      {oe128 + "/prohelp/other.chm", oe128 + "/prohelp/other.chm", true},
      {oe128 + "x/ref.chm", oe128 + "x/ref.chm", false},  // a neighbour, not inside
      {"C:\\OE\\ref.chm", "C:\\OE\\ref.chm", false},      // a Windows path is never joined
  };
  for (const Case& c : cases) {
    s.Reference.Chm = c.CHM;
    Location loc = Run(s);
    EXPECT_EQ(loc.CHM, c.Path) << c.CHM;
    // Locate does not check that a configured file exists, so Err stays unset even for paths that
    // name nothing.
    EXPECT_FALSE(loc.Err) << c.CHM;  // whether it exists is Open's business
    EXPECT_EQ(loc.Version, c.KeepsVersion ? "12.8" : "") << c.CHM;
    EXPECT_EQ(loc.Note.empty(), !c.KeepsVersion) << c.CHM;
  }

  s.Reference.Source = "online";
  Location online = Run(s);
  EXPECT_EQ(online.Err.message(),
            "reference.source online isn't available yet: use the CHM (reference.source auto or "
            "chm)");
  EXPECT_EQ(online.CHM, "");
}

TEST_F(LocateTest, WithoutAnInstallationOnlyAConfiguredHelpFileServes) {
  config::Settings s;
  Location loc = Run(s);
  ASSERT_TRUE(loc.OEErr);
  EXPECT_THAT(loc.OEErr.message(),
              StartsWith("no OpenEdge installation on this machine for the documentation: "));
  // With no help file configured and no installation, both errors are the same.
  EXPECT_EQ(loc.Err, loc.OEErr);
  EXPECT_FALSE(loc.Reference().ok());
  auto dir = loc.MessageDir();
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error(), loc.OEErr);

  // A forced folder that is no installation says so.
  loc = Run(s, dir_.At("nothing"));
  // The error for a forced folder names the --dlc flag.
  EXPECT_THAT(loc.OEErr.message(), HasSubstr("--dlc flag " + dir_.At("nothing")));

  const std::string cache = dir_.At("cache");
  env_.Set("XDG_CACHE_HOME", cache);
  s.Reference.Chm =
      dir_.Write("docs/ref.chm", "not a help file");  // opened through Open: its error comes back
  loc = Run(s);
  EXPECT_FALSE(loc.Err);
  auto opened = loc.Reference();
  ASSERT_FALSE(opened.ok());
  // Err is unset, since a help file is configured, but opening it fails with ErrNotCHM.
  EXPECT_TRUE(opened.error().Is(base::ErrNotCHM()));
  EXPECT_FALSE(loc.MessageDir().ok());
}

TEST_F(LocateTest, MessagesComeFromTheInstallationEvenWithoutItsHelpFile) {
  const std::string oe128 = Install("oe128", "12.8");
  config::Settings s;
  Location loc = Run(s);
  auto dir = loc.MessageDir();
  ASSERT_FALSE(dir.ok());
  // MessageDir names the folder it expected under the installation.
  EXPECT_EQ(dir.error().message(), "OpenEdge's messages aren't in " + oe128 + "/prohelp/msgdata");

  // Writes a message file only after Locate has run, showing that MessageDir looks again at each
  // call.
  dir_.Write("oe128/prohelp/msgdata/msg10", "468 \"r-code file exists\" \"Delete it.\"\n");
  dir = loc.MessageDir();
  ASSERT_TRUE(dir.ok()) << dir.error().message();
  EXPECT_EQ(*dir, oe128 + "/prohelp/msgdata");
  auto found = ReadMessages(*dir, {468});
  ASSERT_TRUE(found.ok());
  ASSERT_EQ(found->Found.size(), 1u);
  EXPECT_EQ(found->Found[0].Description, "Delete it.");
  // The messages folder works even though Err still reports the missing help file.
  EXPECT_TRUE(loc.Err);  // the help file is still missing
}

}  // namespace
}  // namespace vexo::ref
