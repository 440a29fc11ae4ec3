#include "internal/config/parameters.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "internal/platform/contain.h"
#include "internal/platform/testkit.h"

namespace vexo::config {
namespace {

using Words = std::vector<std::string>;

TEST(ParametersTest, SplitsParameterTextsAndFiles) {
  struct Case {
    const char* Text;
    Words Words;
  } texts[] = {
      {"", {}},
      {"\"\"", {}},
      {"-db 'C:\\data\\my db' -H host", {"-db", "C:\\data\\my db", "-H", "host"}},
      {"-d  dmy", {"-d", "dmy"}},
      {"-param \"it's\"", {"-param", "it's"}},
      {"a\tb\nc d", {"a\tb\nc", "d"}},
      {"-db \"unclosed here", {"-db", "unclosed here"}},
      {"x'y z'w", {"xy zw"}},
  };
  for (const auto& c : texts) EXPECT_EQ(SplitParameters(c.Text), c.Words) << c.Text;

  Case files[] = {
      {"-db sports -H host\t-S 5000\r", {"-db", "sports", "-H", "host", "-S", "5000"}},
      {"-T \"C:\\My Temp\" -e '1 2'", {"-T", "C:\\My Temp", "-e", "1 2"}},
      {"-db x # -H ignored\n-S 1", {"-db", "x", "-S", "1"}},
      {"-param \"a#b\" ''", {"-param", "a#b", ""}},
      {"ab\"c d\"e", {"abc de"}},
      {"-p 'open quote\n-b", {"-p", "open quote", "-b"}},
      {"   ", {}},
  };
  for (const auto& c : files) EXPECT_EQ(ParameterFileWords(c.Text), c.Words) << c.Text;

  // Joined words split back into themselves, whatever quotes and blanks they hold.
  Words odd = {"-param", "a b", "it's", "say \"hi\"", "both ' and \"", "#x", "plain"};
  EXPECT_EQ(SplitParameters(JoinParameters(odd)), odd);
}

// An untrusted project's parameters keep a named file or folder only inside the project, as its
// real path, and a parameter file's words in its place; everything else is left out with why.
TEST(ParametersTest, AnUntrustedProjectNamesOnlyItsOwnFiles) {
  platform::testkit::ScratchDir dir;
  dir.Write("proj/.keep", "");
  auto real = platform::RealPath(dir.At("proj"));
  ASSERT_TRUE(real.ok());
  std::string root = *real;
  std::string outside = dir.At("outside");
  dir.Write("proj/conf/app.pf", "-d dmy # the date format\n-pf conf/more.pf\n");
  dir.Write("proj/conf/more.pf", "-h 40 -T tmp\n");
  dir.Write("proj/conf/loop.pf", "-pf conf/loop.pf\n");
  dir.Write("proj/conf/out.pf", "-pf ../outside/secret.pf\n");
  dir.Write("proj/tmp/.keep", "");
  dir.Write("proj/db/sports/schema.df", "");
  dir.Write("outside/secret.pf", "-param SECRET\n");
  dir.Write("outside/db/prod/schema.df", "");
  ASSERT_EQ(::symlink(outside.c_str(), (root + "/away").c_str()), 0);
  ASSERT_EQ(::symlink((root + "/tmp").c_str(), (root + "/tmplink").c_str()), 0);
  ASSERT_EQ(::mkfifo((root + "/fifo.pf").c_str(), 0600), 0);
  dir.Write("proj/conf/dangling.pf", "-d dmy\n-pf\n");
  dir.Write("proj/conf/glued.pf", "-b -pf\"../outside/secret.pf\"\n");

  struct Case {
    std::string Text;
    std::string Want;     // the text handed on
    std::string Refused;  // the start of the one refusal; empty for none
    bool Whole = false;   // the whole text is refused
  } cases[] = {
      {"-d dmy -h 40", "-d dmy -h 40", ""},
      {"-pf conf/app.pf -b", "-d dmy -h 40 -T " + root + "/tmp -b", ""},
      {"-T tmplink", "-T " + root + "/tmp", ""},
      {"-clientlog logs/new.log", "-clientlog " + root + "/logs/new.log", ""},
      {"-pf /proc/self/environ -b", "-b", "-pf /proc/self/environ: /proc/self/environ is outside"},
      {"-pf fifo.pf", "", "-pf fifo.pf: "},
      {"-pf /dev/zero", "", "-pf /dev/zero: /dev/zero is outside"},
      {"-pf conf/out.pf", "", "-pf ../outside/secret.pf: ../outside/secret.pf is outside"},
      {"-pf conf/loop.pf", "", "-pf conf/loop.pf: parameter files nest more than 10 deep"},
      {"-T /tmp -b", "-b", "-T /tmp: /tmp is outside the project"},
      {"-clientlog away/client.log", "", "-clientlog away/client.log: away/client.log is outside"},
      {"-ininame conf", "", "-ininame conf: conf is not a regular file"},
      {"-T conf/app.pf", "", "-T conf/app.pf: conf/app.pf is not a folder"},
      {"-db db/sports -1", "-db db/sports -1", ""},
      {"-db ../outside/db/prod -1", "-1", "-db ../outside/db/prod: ../outside/db/prod is outside"},
      {"-db prod -H dbhost -S 5000", "-db prod -H dbhost -S 5000", ""},
      {"-db /srv/prod -H dbhost", "-db /srv/prod -H dbhost", ""},
      {"-db /srv/prod -S 5000", "-db /srv/prod -S 5000", ""},
      {"away/db/prod -1", "-1", "away/db/prod: away/db/prod is outside the project"},
      {"-P /etc/passwd -U me", "-P /etc/passwd -U me", ""},
      // A value refused takes the parameter before it along, whatever that parameter is.
      {"-cprcodein ../outside/x -b", "-b", "-cprcodein ../outside/x: ../outside/x is outside"},
      {"-dumpfile ../outside/d -lg 4 -b", "-lg 4 -b", "-dumpfile ../outside/d: "},
      {"-lg /etc/log", "", "-lg /etc/log: /etc/log is outside the project"},
      {"-b -stream ../outside/s", "-b", "-stream ../outside/s: "},
      {"-cpcollfile ../outside/c", "", "-cpcollfile ../outside/c: "},
      {"-1 away/db/prod", "", "-1 away/db/prod: away/db/prod is outside the project"},
      // A parameter of the table with no value after it goes.
      {"-d dmy -T", "-d dmy", "-T: no name follows it"},
      {"-pf conf/dangling.pf conf/more.pf", "-d dmy conf/more.pf", "-pf: no file name follows it"},
      // A form whose reading can't be told refuses the whole text.
      {"-b -pf'../outside/secret.pf'", "", "-pf has a quoted text glued to it", true},
      {"-pf conf/glued.pf", "", "-pf has a quoted text glued to it", true},
      {"-PF ../outside/secret.pf", "", "-PF is -pf spelled in other letter case", true},
      {"-db db/sports\n-pf ../outside/secret.pf", "",
       "\"db/sports\\n-pf\" holds a line end, a tab or another control character", true},
      {"-U me -P 'SECRET\n-pf' -1", "", "a password holds a line end", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    ContainedParameters got = ContainParameters(c.Text, root, root);
    EXPECT_EQ(got.Text, c.Want);
    EXPECT_EQ(got.Changed, c.Want != c.Text);
    EXPECT_EQ(got.Whole, c.Whole);
    if (c.Refused.empty()) {
      EXPECT_THAT(got.Refused, ::testing::IsEmpty());
    } else {
      ASSERT_EQ(got.Refused.size(), 1u);
      std::string refused = (c.Whole ? "" : got.Refused[0].Parameter + ": ") + got.Refused[0].Why;
      EXPECT_THAT(refused, ::testing::StartsWith(c.Refused));
      EXPECT_THAT(refused, ::testing::Not(::testing::HasSubstr("SECRET")));
    }
  }
}

}  // namespace
}  // namespace vexo::config
