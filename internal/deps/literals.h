// The dependents query's look at a file's bytes before it is lexed: which names of the project's
// files its text holds (compared case-blind, a tilde read as the string escape it is), whether a
// word that may start a dynamic reference stands in it, and what its brace constructs would
// include. A file whose text holds none of the names that lead to a target can't depend on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::deps {

/// What one pass over a file's text tells.
struct Literals {
  std::vector<int> Names;  ///< the searched names its text holds (their numbers), each once
  /// A word that may start a dynamic reference (RUN VALUE, DYNAMIC-NEW, DYNAMIC-INVOKE,
  /// DYNAMIC-PROPERTY) stands in it, or a brace construct names an include built from
  /// preprocessor names: only a scan tells.
  bool Dynamic = false;
  /// A brace construct too long to read to its end: what it includes is unknown.
  bool Unknown = false;
  std::vector<std::string> Includes;  ///< what its brace constructs would include, each once
};

/// A search for many names at once (an Aho-Corasick automaton over bytes with the ASCII letters
/// folded). Built once, then used by any number of threads.
class NameSearch {
 public:
  /// The names, lower-cased ASCII, without a tilde, none empty; numbered by their place.
  explicit NameSearch(const std::vector<std::string>& names);
  /// False when the automaton would be too large to build (very many names).
  bool ok() const { return ok_; }
  /// The pass over a text (without its byte order mark).
  Literals Pass(std::string_view text) const;

 private:
  void Report(int state, std::string_view text, size_t end, Literals& out,
              std::vector<uint64_t>& seen) const;

  bool ok_ = true;
  int classes_ = 1;
  uint8_t class_of_[256] = {};
  std::vector<int32_t> next_;  // state * classes_ + class: the next state, marked kEnds (see .cc)
  bool Ends(int32_t state) const { return name_[state] >= 0 || keyword_[state] >= 0; }

  std::vector<int32_t> name_;    // by state: the name ending there, or -1
  std::vector<int8_t> keyword_;  // by state: the keyword ending there, or -1
  std::vector<int32_t>
      output_;  // by state: the next state along its suffixes where a word ends, or 0
  size_t names_ = 0;
  size_t longest_ = 0;  // the longest name or keyword
};

}  // namespace vexo::deps
