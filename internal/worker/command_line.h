// The OpenEdge client's command line: parameter words, code pages and the argument list.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/platform/env.h"

namespace vexo::worker {

/// The code page a `charset` setting names: "" for none; "UTF-8" for any spelling of UTF-8
/// ("utf8", "utf_8"); any other value exactly as written.
std::string CodePage(std::string_view setting);

/// The code page named by "-cpinternal" in the text of an installation's startup.pf (the last
/// one wins; "#" starts a comment), through CodePage; "" when none.
std::string StartupCodePage(std::string_view startup_pf);

/// The code-page and startup parameters of the command line: "-cpinternal CP -cpstream CP",
/// then "-cpcase Basic" and "-cpcoll Basic" when CP differs from the installation's code page
/// (each unless the startup words set it), then the startup words.
std::vector<std::string> SessionParameters(std::string_view charset,
                                           std::string_view startup_parameters,
                                           std::string_view installation_code_page);

/// The client's arguments: "-b", "-T tmp" (unless a session parameter is exactly "-T"), the
/// session parameters, "-p library<<member>>", "-param value". With a `parameter_file` (which
/// holds the session parameters, see ParameterFileText), "-pf parameter_file" stands in the
/// parameters' place, so that no parameter value (a password among them) shows in the process
/// list.
std::vector<std::string> ClientArguments(const std::vector<std::string>& session_parameters,
                                         std::string_view library, std::string_view member,
                                         std::string_view param, std::string_view tmp,
                                         std::string_view parameter_file = {});

/// The words as the text of an OpenEdge parameter file: each option with its values on a line of
/// its own, a word quoted when it is empty or holds a blank, a tab, a line end, "#" or a quote
/// (in double quotes, or in single quotes when it holds a double quote; a word holding both is
/// written as quoted stretches side by side).
std::string ParameterFileText(const std::vector<std::string>& words);

/// An OpenEdge message as results show it: trimmed, one leading "**" removed, trimmed again.
std::string CleanMessage(std::string_view message);

}  // namespace vexo::worker
