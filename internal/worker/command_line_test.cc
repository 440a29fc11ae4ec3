/*
 * Table tests of the command-line helpers: code-page folding and startup.pf scanning, code-page
 * options set against the installation's code page, argument lists with and without a parameter
 * file, message cleanup, and the quoting of parameter-file words.
 */
#include "internal/worker/command_line.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "internal/platform/env.h"

namespace vexo::worker {
namespace {

using Words = std::vector<std::string>;

TEST(CommandLineTest, CodePages) {
  struct Case {
    const char* In;
    const char* Out;
  } cases[] = {{"", ""},           {"utf_8", "UTF-8"},         {"UTF8", "UTF-8"},
               {"utf-8", "UTF-8"}, {"iso8859-1", "iso8859-1"}, {"1252", "1252"}};
  for (const auto& c : cases) EXPECT_EQ(CodePage(c.In), c.Out) << c.In;

  // The second "-cpinternal" sits after "#", so it is cut away as comment.
  EXPECT_EQ(StartupCodePage("-cpinternal 1252 # -cpinternal UTF-8\n"), "1252");
  // Over three lines the last "-cpinternal" wins, and its "utf8" is folded to "UTF-8".
  EXPECT_EQ(StartupCodePage("-cpinternal ISO8859-1\n-cpstream ISO8859-1\n-cpinternal utf8\n"),
            "UTF-8");
  // A "-cpinternal" with no value after it is ignored, giving "".
  EXPECT_EQ(StartupCodePage("-d dmy\n-cpinternal\n"), "");
  // A tab and runs of blanks separate words, and the last line needs no newline.
  EXPECT_EQ(StartupCodePage("\t-cpinternal\tUTF-8   -cpcoll Basic"), "UTF-8");
}

TEST(CommandLineTest, SessionParametersAndArguments) {
  struct Case {
    const char *Charset, *Startup, *Installation;
    Words Want;
  } cases[] = {
      {"utf_8",
       "-cpcoll Swedish -d dmy",
       "ISO8859-1",
       {"-cpinternal", "UTF-8", "-cpstream", "UTF-8", "-cpcase", "Basic", "-cpcoll", "Swedish",
        "-d", "dmy"}},
      {"UTF8", "", "UTF-8", {"-cpinternal", "UTF-8", "-cpstream", "UTF-8"}},
      {"1252",
       "",
       "",
       {"-cpinternal", "1252", "-cpstream", "1252", "-cpcase", "Basic", "-cpcoll", "Basic"}},
      {"", "-d dmy", "UTF-8", {"-d", "dmy"}},
  };
  // The first case keeps the startup "-cpcoll Swedish" and adds only "-cpcase Basic". Equal code
  // pages add no collation options, an empty installation code page counts as differing, and an
  // empty charset leaves the startup words alone.
  for (const auto& c : cases) {
    EXPECT_EQ(SessionParameters(c.Charset, c.Startup, c.Installation), c.Want) << c.Charset;
  }
  // With no "-T" among the session words, "-T tmp" follows "-b".
  EXPECT_EQ(ClientArguments({"-d", "dmy"}, "/c/lib.pl", "vexo_worker.r", "4711", "/s/tmp"),
            (Words{"-b", "-T", "/s/tmp", "-d", "dmy", "-p", "/c/lib.pl<<vexo_worker.r>>", "-param",
                   "4711"}));
  // The session's own "-T" replaces the added one.
  EXPECT_EQ(ClientArguments({"-T", "/own"}, "l.pl", "vexo_run.r", "/r/request.json", "/s/tmp"),
            (Words{"-b", "-T", "/own", "-p", "l.pl<<vexo_run.r>>", "-param", "/r/request.json"}));
  // The parameter file takes the place of "-P pw", so the password never reaches the argument
  // list, while "-T" is still added.
  EXPECT_EQ(ClientArguments({"-P", "pw"}, "l.pl", "vexo_run.r", "/r/request.json", "/s/tmp",
                            "/s/client.pf"),
            (Words{"-b", "-T", "/s/tmp", "-pf", "/s/client.pf", "-p", "l.pl<<vexo_run.r>>",
                   "-param", "/r/request.json"}));
  // The "-T" check reads the session words even though they go to the file, so no second "-T"
  // appears.
  EXPECT_EQ(ClientArguments({"-T", "/own"}, "l.pl", "vexo_run.r", "/r/request.json", "/s/tmp",
                            "/s/client.pf"),
            (Words{"-b", "-pf", "/s/client.pf", "-p", "l.pl<<vexo_run.r>>", "-param",
                   "/r/request.json"}));
  EXPECT_EQ(CleanMessage("  ** Could not understand line 3. (196)\n"),
            "Could not understand line 3. (196)");
  EXPECT_EQ(CleanMessage("plain"), "plain");
}

TEST(CommandLineTest, ParameterFileText) {
  struct Case {
    worker::Words Words;
    std::string Want;
  } cases[] = {
      {{}, ""},
      {{"-d", "dmy", "-RO", "-keyaliaspasswd", "s3cret"}, "-d dmy\n-RO\n-keyaliaspasswd s3cret\n"},
      {{"-db", "C:\\data\\my db", "-P", ""}, "-db \"C:\\data\\my db\"\n-P \"\"\n"},
      {{"-P", "a#b"}, "-P \"a#b\"\n"},
      {{"-P", "say \"hi\""}, "-P 'say \"hi\"'\n"},
      {{"-P", "it's \"x\""}, "-P \"it's \"'\"'\"x\"'\"'\n"},
  };
  // Empty words, blanks and "#" get double quotes; a double quote switches to single quotes, and a
  // word holding both becomes quoted stretches side by side.
  for (const auto& c : cases) EXPECT_EQ(ParameterFileText(c.Words), c.Want) << c.Want;
}

}  // namespace
}  // namespace vexo::worker
