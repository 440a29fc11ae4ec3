/*
 * Builds the OpenEdge client's command line. CodePage normalizes a charset setting, and
 * StartupCodePage finds the last "-cpinternal" in startup-file text. SessionParameters puts
 * code-page options in front of the startup words. ClientArguments wraps those words, or a
 * parameter file whose text ParameterFileText writes, with the batch, temp-folder, program and
 * parameter options, and CleanMessage trims compiler messages for display. The functions keep no
 * state; the output of SessionParameters is the input both of ClientArguments and of
 * ParameterFileText.
 */
#include "internal/worker/command_line.h"

#include <algorithm>
#include <cctype>

#include "internal/base/strings.h"
#include "internal/config/parameters.h"

namespace vexo::worker {

std::string CodePage(std::string_view setting) {
  if (setting.empty()) return "";
  // Upper-casing and turning "_" into "-" makes "utf_8", "utf8" and "UTF-8" compare alike; any
  // other value is returned as written, not folded.
  std::string folded = base::Upper(setting);
  std::replace(folded.begin(), folded.end(), '_', '-');
  if (folded == "UTF-8" || folded == "UTF8") return "UTF-8";
  return std::string(setting);
}

std::string StartupCodePage(std::string_view text) {
  std::string found;
  size_t start = 0;
  // A text that ends in "\n" gets one more pass over the empty stretch after it, and the break at
  // the missing newline then ends the loop.
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    std::string_view line =
        text.substr(start, nl == std::string_view::npos ? text.npos : nl - start);
    // find gives npos when there is no "#", and substr then keeps the whole line.
    line = line.substr(0, line.find('#'));
    std::vector<std::string_view> words;
    size_t i = 0;
    while (i < line.size()) {
      while (i < line.size() && std::isspace(static_cast<unsigned char>(line[i]))) ++i;
      size_t j = i;
      while (j < line.size() && !std::isspace(static_cast<unsigned char>(line[j]))) ++j;
      if (j > i) words.push_back(line.substr(i, j - i));
      i = j;
    }
    // Stopping at w + 1 skips a "-cpinternal" with no value after it. Later matches overwrite
    // earlier ones, so across all lines the last one wins.
    for (size_t w = 0; w + 1 < words.size(); ++w) {
      if (words[w] == "-cpinternal") found = std::string(words[w + 1]);
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  // Through CodePage a found "utf8" becomes "UTF-8", and nothing found stays "".
  return CodePage(found);
}

std::vector<std::string> SessionParameters(std::string_view charset,
                                           std::string_view startup_parameters,
                                           std::string_view installation_code_page) {
  std::vector<std::string> words = config::SplitParameters(startup_parameters);
  std::string cp = CodePage(charset);
  // With no charset the startup words pass through and no code-page option is added.
  if (cp.empty()) return words;
  std::vector<std::string> out = {"-cpinternal", cp, "-cpstream", cp};
  // An unknown installation code page counts as differing, and case is ignored, so "UTF-8" against
  // "utf-8" adds nothing.
  bool differs =
      installation_code_page.empty() || base::Upper(cp) != base::Upper(installation_code_page);
  if (differs) {
    for (const char* p : {"-cpcase", "-cpcoll"}) {
      // Only an exact word counts: startup "-cpcoll Swedish" keeps "-cpcoll Basic" out, while
      // "-cpcase Basic" is still added.
      if (std::find(words.begin(), words.end(), p) == words.end()) {
        out.push_back(p);
        out.push_back("Basic");
      }
    }
  }
  out.insert(out.end(), words.begin(), words.end());
  return out;
}

std::vector<std::string> ClientArguments(const std::vector<std::string>& session_parameters,
                                         std::string_view library, std::string_view member,
                                         std::string_view param, std::string_view tmp,
                                         std::string_view parameter_file) {
  std::vector<std::string> args = {"-b"};
  // Only a session word exactly "-T" suppresses the temp folder, and the check holds even when the
  // words go to a parameter file.
  if (std::find(session_parameters.begin(), session_parameters.end(), "-T") ==
      session_parameters.end()) {
    args.push_back("-T");
    args.emplace_back(tmp);
  }
  if (parameter_file.empty()) {
    args.insert(args.end(), session_parameters.begin(), session_parameters.end());
  } else {
    args.push_back("-pf");
    args.emplace_back(parameter_file);
  }
  args.push_back("-p");
  // For example "/c/lib.pl" and "vexo_worker.r" give "/c/lib.pl<<vexo_worker.r>>".
  args.push_back(std::string(library) + "<<" + std::string(member) + ">>");
  args.push_back("-param");
  args.emplace_back(param);
  return args;
}

std::string ParameterFileText(const std::vector<std::string>& words) {
  std::string out;
  for (const std::string& w : words) {
    // A word starting with "-" opens a new line and any other word joins the line after a blank,
    // so {"-d", "dmy", "-RO"} gives "-d dmy\n-RO". The empty check keeps w[0] off an empty word.
    if (!out.empty()) out += !w.empty() && w[0] == '-' ? '\n' : ' ';
    out += config::QuoteParameter(w);
  }
  // An empty word list yields "" with no trailing newline.
  if (!out.empty()) out += '\n';
  return out;
}

std::string CleanMessage(std::string_view message) {
  std::string_view m = base::TrimSpace(message);
  // Only one leading "**" is removed, and the text is trimmed again after it.
  if (m.starts_with("**")) m = base::TrimSpace(m.substr(2));
  return std::string(m);
}

}  // namespace vexo::worker
