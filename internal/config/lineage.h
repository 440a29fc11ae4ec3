// The `extends` links between a model's environments, found once for all of them, and the
// stacked settings of every environment stacked so far: resolving each environment of a chain of
// n environments costs a walk and one merge per environment, not a walk and a merge per link
// below each of them.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/base/json.h"
#include "internal/config/merge.h"

namespace vexo::config {

/// The settings of an environment stacked from the lowest layer up to the environment itself,
/// before the defaults fill in, with the source of each.
struct Stacked {
  base::json::Value Raw = base::json::Value::object();
  Provenance Prov;
};

/// Safe for any number of threads at once.
class Lineage {
 public:
  /// The configured environments' links, taken from `envs` (the map of environments, or null)
  /// by the first call; later calls return the same.
  const Lineage& Links(const base::json::Value* envs);

  /// The chain of `name` (itself, its parent, the parent's parent...) when it ends without an
  /// unknown name or a cycle; a name that isn't configured is a chain of itself alone.
  std::optional<std::vector<std::string>> Chain(std::string_view name) const;

  /// The `profile` nearest to `name` along its chain; empty when none of it names one.
  std::string Profile(std::string_view name) const;

  /// The stacked settings of chain[0] for the openedge-project.json profile `profile`, its chain
  /// being `chain`: `bottom` gives what lies below every environment and `add` stacks one
  /// environment on what lies below it. Each environment is stacked once per profile; a later
  /// call for it, or for one that extends it, starts from that.
  Stacked Stack(const std::vector<std::string>& chain, const std::string& profile,
                const std::function<Stacked()>& bottom,
                const std::function<void(Stacked&, const std::string&)>& add);

 private:
  static constexpr int kNone = -1;     // extends nothing
  static constexpr int kUnknown = -2;  // extends a name that isn't configured
  std::once_flag built_;
  std::vector<std::string> names_;     // in byte order
  std::vector<int> parent_;            // index in names_, kNone or kUnknown
  std::vector<bool> ok_;               // the chain ends without an unknown name or a cycle
  std::vector<std::string> profiles_;  // the nearest profile along the chain
  std::mutex mu_;
  std::map<std::pair<std::string, std::string>, Stacked> stacked_;  // by name and profile
  int Index(std::string_view name) const;
};

}  // namespace vexo::config
