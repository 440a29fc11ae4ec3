// YAML reading and writing for the configuration files, with YAML 1.2 core-schema typing.
//
// Reading gives the tree form the configuration works on (base::json::Value): mappings become
// objects whose keys are sorted by bytes, sequences arrays, and scalars texts, integers,
// floating-point numbers, booleans or null. Plain scalars are typed by the core schema only
// ("yes", "on" and "0755"-like octal forms of YAML 1.1 are texts or decimal numbers as 1.2
// says); quoted and block scalars are always texts. Duplicate keys, several documents, mapping
// keys that are not scalars and alias expansion past a fixed budget are errors.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "internal/base/context.h"
#include "internal/base/error.h"
#include "internal/base/json.h"

namespace vexo::config {

/// A plain scalar typed as a number, with the text it was written as, so that callers can tell
/// when a value such as 12.10 read as a number is not what its author wrote.
struct YAMLNumber {
  std::string Path;         // setting path: keys joined by ".", sequence items as "[i]"
  std::string Text;         // the scalar as written
  base::json::Value Value;  // the number it reads as
};

/// One YAML document read into the tree form.
struct YAMLDocument {
  /// The document's value; null for a stream without a document (empty, or only comments).
  base::json::Value Root;
  /// Every plain scalar typed as a number, in document order.
  std::vector<YAMLNumber> Numbers;
  /// The line (from 1) of every mapping key, by setting path as YAMLNumber writes it.
  std::map<std::string, int> Lines;
};

/// Most nodes that aliases may add to a document, so that nested aliases cannot blow a small
/// file up into an enormous tree.
inline constexpr size_t kYAMLAliasBudget = 100000;

/// Reads one YAML document. Errors begin "yaml: " and name the line where that is known; a tab
/// in the indentation of the line at fault is named as such. The context's end stops the reading
/// with the context's error.
base::Result<YAMLDocument> ParseYAML(std::string_view text,
                                     const base::Context& ctx = base::Context::Background());

/// The value written as block-style YAML ending with a line end, which ParseYAML reads back as
/// the same tree, byte for byte: texts that would read back as another type ("12.8", "true",
/// "null", "") or otherwise than written (control characters, blanks at either end) are
/// double-quoted with escapes; bytes that aren't UTF-8 are kept as they are, as the reader keeps
/// them. An empty object or array is written in flow style ({} or []).
std::string EncodeYAML(const base::json::Value& value);

}  // namespace vexo::config
