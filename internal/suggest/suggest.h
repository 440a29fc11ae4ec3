// Close-name suggestions for "did you mean" hints: case- and accent-blind edit distance.
//
// Stateless apart from a lower-casing table built once; every function is safe to call from any
// number of threads at once.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vexo::suggest {

/// The text lower-cased character by character (full Unicode), then with every accented Latin
/// letter of Latin-1 and Latin Extended-A replaced by its base letter (à → a, ñ → n, ø → o).
/// The number of characters never changes; letters without a base (ß, æ) stay as they are.
std::string Fold(std::string_view text);

/// The edit distance between two texts counted in characters (code points): the least number of
/// single-character insertions, deletions and substitutions turning `a` into `b`.
int Distance(std::string_view a, std::string_view b);

/// At most `limit` names of `candidates` closest to `name`, written as in the list, best first.
/// A candidate qualifies when its folded form, or the part after its last ".", ":" or "/", is
/// within an edit distance that grows with the name's length (1 up to 4 characters, 2 up to 8,
/// 3 beyond); or, for names longer than 2 bytes, by containment, ranked behind every match by
/// distance. A candidate equal to the name once folded, or folding like an earlier candidate, is
/// never proposed. Empty when the folded name is empty, `limit` is not positive or nothing
/// qualifies.
std::vector<std::string> Closest(std::string_view name, const std::vector<std::string>& candidates,
                                 int limit);

}  // namespace vexo::suggest
