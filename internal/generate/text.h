// The texts that generated ABL is made of: names, extensions, string literals and comments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "internal/base/error.h"

namespace vexo::generate {

/// No error when `name` is a valid ABL name (a letter or "_", then letters, digits and the
/// characters _ # $ % & -); else "%s %q is not a valid ABL name" with `what` (the word for what
/// it names: "parameter", "internal procedure", "class name part", "temp-table", "dataset").
base::Error CheckName(std::string_view name, std::string_view what);

/// No error when the extension of `path` is one of `exts`; else "%s: expected a %s file" with
/// the path as given and the extensions joined by " or ".
base::Error CheckExt(std::string_view path, const std::vector<std::string>& exts);

/// The text as an ABL string literal (abl::StringLiteral), after each carriage return and line
/// feed pair is made one line feed: generated text ends its lines with line feeds, so every line
/// end is written ~n.
std::string AblString(std::string_view text);

/// The text made safe for the inside of an ABL comment, which nests: every "*/" becomes "* /",
/// then every "/*" becomes "/ *".
std::string SafeComment(std::string_view text);

/// The text as an ABL documentation comment, each line prefixed by `indent`, ending with a line
/// end: "/** text */" for one line, else "/**", one " * line" per line, and " */". Comment ends
/// and starts in the text are broken up (as SafeComment). An empty or blank text gives "".
std::string Comment(std::string_view text, std::string_view indent);

}  // namespace vexo::generate
