#include "internal/config/lineage.h"

#include <algorithm>

#include "internal/config/tree.h"

namespace vexo::config {

const Lineage& Lineage::Links(const base::json::Value* envs) {
  std::call_once(built_, [&] {
    std::vector<std::string> extends, own_profiles;
    if (envs != nullptr) {
      for (const auto& env : SortedMembers(*envs)) {
        names_.push_back(*env.Key);
        extends.push_back(TextAt(*env.Value, "extends"));
        own_profiles.push_back(TextAt(*env.Value, "profile"));
      }
    }
    size_t n = names_.size();
    parent_.assign(n, kNone);
    for (size_t i = 0; i < n; ++i) {
      if (extends[i].empty()) continue;
      int p = Index(extends[i]);
      parent_[i] = p < 0 ? kUnknown : p;
    }
    // Each environment is settled once: a walk up from one not settled yet stops at the first
    // settled one, the top, an unknown name or one of its own (a cycle), then settles the walk.
    ok_.assign(n, false);
    profiles_.assign(n, "");
    enum : char { kOpen, kWalking, kSettled };
    std::vector<char> state(n, kOpen);
    std::vector<int> walk;
    for (size_t i = 0; i < n; ++i) {
      walk.clear();
      int at = static_cast<int>(i);
      while (at >= 0 && state[at] == kOpen) {
        state[at] = kWalking;
        walk.push_back(at);
        at = parent_[at];
      }
      bool ok = at == kNone || (at >= 0 && state[at] == kSettled && ok_[at]);
      std::string profile = at >= 0 && ok ? profiles_[at] : "";
      for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
        ok_[*it] = ok;
        if (!own_profiles[*it].empty()) profile = own_profiles[*it];
        profiles_[*it] = profile;
        state[*it] = kSettled;
      }
    }
  });
  return *this;
}

int Lineage::Index(std::string_view name) const {
  auto it = std::lower_bound(names_.begin(), names_.end(), name);
  return it != names_.end() && *it == name ? static_cast<int>(it - names_.begin()) : kUnknown;
}

std::optional<std::vector<std::string>> Lineage::Chain(std::string_view name) const {
  std::vector<std::string> chain = {std::string(name)};
  int at = Index(name);
  if (at < 0) return chain;
  if (!ok_[at]) return std::nullopt;
  for (at = parent_[at]; at >= 0; at = parent_[at]) chain.push_back(names_[at]);
  return chain;
}

std::string Lineage::Profile(std::string_view name) const {
  int at = Index(name);
  return at >= 0 ? profiles_[at] : "";
}

Stacked Lineage::Stack(const std::vector<std::string>& chain, const std::string& profile,
                       const std::function<Stacked()>& bottom,
                       const std::function<void(Stacked&, const std::string&)>& add) {
  std::lock_guard lock(mu_);
  // The nearest environment of the chain already stacked, and those above it to stack.
  size_t done = 0;
  auto found = stacked_.end();
  while (done < chain.size()) {
    found = stacked_.find({chain[done], profile});
    if (found != stacked_.end()) break;
    ++done;
  }
  Stacked s = found != stacked_.end() ? found->second : bottom();
  while (done > 0) {
    const std::string& name = chain[--done];
    add(s, name);
    stacked_.emplace(std::make_pair(name, profile), s);
  }
  return s;
}

}  // namespace vexo::config
