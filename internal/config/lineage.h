// The `extends` links between a model's environments, found once for all of them, and the
// stacked settings of every environment stacked so far: resolving every environment of a chain
// of n environments costs a walk and one merge per environment, not a walk and a merge per link
// below each of them, and each environment's chain is a view of the links, not a copy.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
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

/// The environments' names and what each extends (an index among the names, or a negative
/// number for none), as a Lineage found them. Not changed once found.
struct Links {
  std::vector<std::string> Names;  // in byte order
  std::vector<int> Parent;
  std::vector<int> Depth;  // how many environments lie above, for a chain that ends; else -1

  /// The index of a configured environment; negative for any other name.
  int Index(std::string_view name) const;
  /// Whether `upper` lies above `lower` in the chain of an environment whose chain holds both.
  bool Higher(std::string_view upper, std::string_view lower) const;
};

/// The environments an environment extends, nearest first: a view of the links found once for
/// all environments, so that every environment of a long chain holds its own at no cost. A plain
/// value, safe to copy and to read from several threads.
class Ancestors {
 public:
  Ancestors() = default;
  bool empty() const { return first_ < 0; }
  /// The names, nearest first: a copy, for an answer that lists them.
  std::vector<std::string> Names() const;

 private:
  friend class Lineage;
  Ancestors(std::shared_ptr<const Links> links, int first)
      : links_(std::move(links)), first_(first) {}
  std::shared_ptr<const Links> links_;
  int first_ = -1;
};

/// Safe for any number of threads at once.
class Lineage {
 public:
  /// What the caller notes of one environment when the links are found (bits of its choosing),
  /// to ask later which environment nearest along a chain carries one (Nearest).
  using Marks = std::function<unsigned(const std::string& name)>;
  static constexpr unsigned kMarkBits = 2;

  /// The configured environments' links, taken from `envs` (the map of environments, or null)
  /// by the first call, with the `marks` of each; later calls return the same.
  const Lineage& Links(const base::json::Value* envs, const Marks& marks);

  /// Empty when the chain of `name` (itself, its parent, the parent's parent...) ends without an
  /// unknown name or a cycle, or when `name` isn't configured (a chain of itself alone); else why
  /// not: "environment %q extends unknown environment %q", or "environment inheritance cycle: "
  /// and the chain from `name` to the first name it repeats, then that name, joined by " → " (a
  /// long chain by its first names, "…" and the repeated name).
  std::string Broken(std::string_view name) const;

  /// The environments that `name` extends, nearest first; its chain must end (Broken is empty).
  Ancestors Above(std::string_view name) const;

  /// The environment nearest along the chain of `name` (itself first) whose marks hold `bit`;
  /// empty when none does. The chain must end.
  std::string Nearest(std::string_view name, unsigned bit) const;

  /// The links themselves, for a view that outlives the model.
  std::shared_ptr<const config::Links> Found() const { return links_; }

  /// The `profile` nearest to `name` along its chain; empty when none of it names one.
  std::string Profile(std::string_view name) const;

  /// The stacked settings of `name` for the openedge-project.json profile `profile`, its chain
  /// ending: `bottom` gives what lies below every environment and `add` stacks one environment on
  /// what lies below it. Each environment that another extends is stacked once per profile; a
  /// later call for it, or for one that extends it, starts from that.
  Stacked Stack(std::string_view name, const std::string& profile,
                const std::function<Stacked()>& bottom,
                const std::function<void(Stacked&, const std::string&)>& add);

 private:
  static constexpr int kNone = -1;     // extends nothing
  static constexpr int kUnknown = -2;  // extends a name that isn't configured
  // Why a chain doesn't end: the environment that extends an unknown name; or the environment
  // of the cycle that the chain reaches first (the name it repeats), how many environments lie
  // before it along the chain, and the cycle's length.
  struct Break {
    int Unknown = kNone;
    int Repeated = kNone;
    int Before = 0;
    int Cycle = 0;
  };
  std::once_flag built_;
  std::shared_ptr<const config::Links> links_ = std::make_shared<config::Links>();
  std::vector<bool> ok_;                 // the chain ends without an unknown name or a cycle
  std::vector<bool> extended_;           // another environment extends it
  std::vector<std::string> profiles_;    // the nearest profile along the chain
  std::vector<int> nearest_[kMarkBits];  // the nearest one marked with each bit, or kNone
  std::vector<Break> breaks_;            // by environment, for a chain that doesn't end
  std::map<int, std::string> unknown_;   // the unknown name each environment extends
  std::mutex mu_;
  std::map<std::pair<int, std::string>, Stacked> stacked_;  // by environment and profile
  int Index(std::string_view name) const { return links_->Index(name); }
};

}  // namespace vexo::config
