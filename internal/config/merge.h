// The merge of configuration layers: deep maps, null, list operations and lists keyed by id,
// with the source of every setting.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "internal/base/json.h"

namespace vexo::config {

/// Where each setting came from: a map from a setting path (keys joined by ".", items of keyed
/// lists as "[id]") to a source text. A plain value; not safe to change from two threads.
class Provenance {
 public:
  /// The source of the path itself, else of its nearest recorded parent (the path cut before its
  /// last "." or "[", and so on); empty when nothing matches.
  std::string SourceOf(std::string_view path) const;

  /// Records the source of a path.
  void Set(const std::string& path, std::string source) { sources_[path] = std::move(source); }

  /// Removes the path and every path beneath it (beginning with it and "." or "[").
  void Clear(const std::string& path);

  /// Every entry, sorted by path.
  const std::map<std::string, std::string>& Entries() const { return sources_; }

 private:
  std::map<std::string, std::string> sources_;
};

/// Gives the source text of a setting path.
using SourceFunc = std::function<std::string(const std::string& path)>;

/// Merges `overlay` over `base` (either may be absent: pass nullptr or null) and returns the
/// result; neither input changes. `path` is the maps' setting path (empty at the top). With
/// `keep` (stacking files), null and pending list operations and removals stay in the result to
/// act on lower layers later; without it (stacking an environment), null removes a setting and
/// list operations and removals apply at once. Every leaf set from the overlay gets its source.
base::json::Value Merge(Provenance& prov, const SourceFunc& source, bool keep,
                        const base::json::Value* base, const base::json::Value& overlay,
                        const std::string& path = "");

/// Whether the value is a map of list operations: not empty, every key one of "prepend",
/// "append" and "remove".
bool IsListOps(const base::json::Value& v);

/// The list with the operations applied: every item deeply equal to a `remove` value taken
/// out, then `prepend` values before and `append` values after what is left.
base::json::Value ApplyListOps(const base::json::Value& list, const base::json::Value& ops);

/// An older pending operation map combined with a newer one: prepend newer-then-older, append
/// and remove older-then-newer; all three keys always present as lists.
base::json::Value CombineListOps(const base::json::Value& older, const base::json::Value& newer);

}  // namespace vexo::config

namespace vexo::base::json {

template <>
struct Codec<config::Provenance> {
  static Value Encode(const config::Provenance& p) { return json::Encode(p.Entries()); }
  static Error Decode(const Value& in, config::Provenance& out, std::string_view path) {
    std::map<std::string, std::string> entries;
    if (Error err = DecodeInto(in, entries, path)) return err;
    out = {};
    for (auto& [k, v] : entries) out.Set(k, v);
    return {};
  }
  static Value Schema(bool input) { return SchemaOf<std::map<std::string, std::string>>(input); }
  static bool IsEmpty(const config::Provenance& p) { return p.Entries().empty(); }
};

}  // namespace vexo::base::json
