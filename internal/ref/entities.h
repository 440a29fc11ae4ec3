// HTML character references.
#pragma once

#include <string>
#include <string_view>

namespace vexo::ref {

/// The text with its character references decoded as HTML does (and as Python's html.unescape
/// does): the named references of the HTML standard, where the legacy ones such as "&amp" may
/// omit their ";" and the longest such name is taken; decimal and hexadecimal references, with
/// the replacements HTML makes (0x80 to 0x9F as Windows-1252, 0 and surrogates and numbers past
/// U+10FFFF as U+FFFD, control and non-characters dropped). Anything else stays as written.
std::string UnescapeHTML(std::string_view text);

}  // namespace vexo::ref
