#include "internal/config/lineage.h"

#include <algorithm>

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/config/tree.h"

namespace vexo::config {
namespace {

// How many names of a cycle's chain its text gives in full, how many of a longer one before
// "…", and how much of each name: the text stays short however long the chain and its names.
constexpr int kCycleNames = 8;
constexpr int kCycleHead = 6;
constexpr size_t kNameChars = 200;

std::string Shown(const std::string& name) { return base::Shorten(name, kNameChars); }

}  // namespace

std::vector<std::string> Ancestors::Names() const {
  std::vector<std::string> out;
  for (int at = first_; at >= 0; at = links_->Parent[at]) out.push_back(links_->Names[at]);
  return out;
}

const Lineage& Lineage::Links(const base::json::Value* envs, const Marks& marks) {
  std::call_once(built_, [&] {
    auto links = std::make_shared<config::Links>();
    std::vector<std::string>& names = links->Names;
    std::vector<int>& parent = links->Parent;
    std::vector<int>& depth = links->Depth;
    std::vector<std::string> extends, own_profiles;
    if (envs != nullptr) {
      for (const auto& env : SortedMembers(*envs)) {
        names.push_back(*env.Key);
        extends.push_back(TextAt(*env.Value, "extends"));
        own_profiles.push_back(TextAt(*env.Value, "profile"));
      }
    }
    links_ = links;
    size_t n = names.size();
    parent.assign(n, kNone);
    extended_.assign(n, false);
    for (size_t i = 0; i < n; ++i) {
      if (extends[i].empty()) continue;
      int p = links->Index(extends[i]);
      parent[i] = p < 0 ? kUnknown : p;
      if (p >= 0) extended_[p] = true;
    }
    std::vector<unsigned> marked(n, 0);
    if (marks) {
      for (size_t i = 0; i < n; ++i) marked[i] = marks(names[i]);
    }
    // Each environment is settled once: a walk up from one not settled yet stops at the first
    // settled one, the top, an unknown name or one of its own (a cycle), then settles the walk
    // from its top down.
    ok_.assign(n, false);
    breaks_.assign(n, Break{});
    profiles_.assign(n, "");
    depth.assign(n, -1);
    for (auto& nearest : nearest_) nearest.assign(n, kNone);
    enum : char { kOpen, kWalking, kSettled };
    std::vector<char> state(n, kOpen);
    std::vector<int> walk, place(n, 0);
    for (size_t i = 0; i < n; ++i) {
      walk.clear();
      int at = static_cast<int>(i);
      while (at >= 0 && state[at] == kOpen) {
        state[at] = kWalking;
        place[at] = static_cast<int>(walk.size());
        walk.push_back(at);
        at = parent[at];
      }
      bool ok = at == kNone || (at >= 0 && state[at] == kSettled && ok_[at]);
      if (ok) {
        std::string profile = at >= 0 ? profiles_[at] : "";
        for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
          int up = parent[*it];
          ok_[*it] = true;
          if (!own_profiles[*it].empty()) profile = own_profiles[*it];
          profiles_[*it] = profile;
          depth[*it] = up >= 0 ? depth[up] + 1 : 0;
          for (unsigned bit = 0; bit < kMarkBits; ++bit) {
            bool mine = (marked[*it] >> bit) & 1u;
            nearest_[bit][*it] = mine ? *it : up >= 0 ? nearest_[bit][up] : kNone;
          }
          state[*it] = kSettled;
        }
        continue;
      }
      // The walk leads to what the environment it stopped at leads to, to a name that isn't
      // configured, or to a cycle of its own, whose environments each repeat themselves.
      const int walked = static_cast<int>(walk.size());
      for (int k = 0; k < walked; ++k) {
        Break& b = breaks_[walk[k]];
        if (at == kUnknown) {
          b.Unknown = walk.back();
        } else if (state[at] == kSettled) {
          b = breaks_[at];
          if (b.Unknown == kNone) b.Before += walked - k;
        } else if (k >= place[at]) {
          b.Repeated = walk[k];
          b.Cycle = walked - place[at];
        } else {
          b.Repeated = at;
          b.Before = place[at] - k;
          b.Cycle = walked - place[at];
        }
      }
      if (at == kUnknown) unknown_[walk.back()] = extends[walk.back()];
      for (int k : walk) state[k] = kSettled;
    }
  });
  return *this;
}

int Links::Index(std::string_view name) const {
  auto it = std::lower_bound(Names.begin(), Names.end(), name);
  return it != Names.end() && *it == name ? static_cast<int>(it - Names.begin()) : -1;
}

bool Links::Higher(std::string_view upper, std::string_view lower) const {
  int u = Index(upper), l = Index(lower);
  return u >= 0 && l >= 0 && Depth[u] >= 0 && Depth[l] >= 0 && Depth[u] < Depth[l];
}

std::string Lineage::Broken(std::string_view name) const {
  int at = Index(name);
  if (at < 0 || ok_[at]) return "";
  const Break& b = breaks_[at];
  const std::vector<std::string>& names = links_->Names;
  if (b.Unknown != kNone) {
    return base::Format("environment %q extends unknown environment %q", Shown(names[b.Unknown]),
                        Shown(unknown_.at(b.Unknown)));
  }
  // The chain from `name` up to the name it repeats: every name but the last appears once.
  const int names_before_repeat = b.Before + b.Cycle;
  const int shown = names_before_repeat <= kCycleNames ? names_before_repeat : kCycleHead;
  std::string path;
  int step = at;
  for (int k = 0; k < shown; ++k) {
    path += Shown(names[step]) + " → ";
    step = links_->Parent[step];
  }
  if (shown < names_before_repeat) path += "… → ";
  path += Shown(names[b.Repeated]);
  return "environment inheritance cycle: " + path;
}

Ancestors Lineage::Above(std::string_view name) const {
  int at = Index(name);
  if (at < 0 || links_->Parent[at] < 0) return {};
  return Ancestors(links_, links_->Parent[at]);
}

std::string Lineage::Nearest(std::string_view name, unsigned bit) const {
  int at = Index(name);
  if (at < 0 || bit >= kMarkBits || nearest_[bit][at] < 0) return "";
  return links_->Names[nearest_[bit][at]];
}

std::string Lineage::Profile(std::string_view name) const {
  int at = Index(name);
  return at >= 0 ? profiles_[at] : "";
}

Stacked Lineage::Stack(std::string_view name, const std::string& profile,
                       const std::function<Stacked()>& bottom,
                       const std::function<void(Stacked&, const std::string&)>& add) {
  int at = Index(name);
  if (at < 0) {
    // Not configured: nothing of its own to stack.
    Stacked s = bottom();
    add(s, std::string(name));
    return s;
  }
  std::lock_guard lock(mu_);
  // The nearest environment of the chain already stacked, and those below it to stack.
  std::vector<int> todo;
  auto found = stacked_.end();
  for (; at >= 0; at = links_->Parent[at]) {
    found = stacked_.find({at, profile});
    if (found != stacked_.end()) break;
    todo.push_back(at);
  }
  Stacked s = found != stacked_.end() ? found->second : bottom();
  for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
    add(s, links_->Names[*it]);
    // Kept for the environments that extend it only: those of a long list that none extends,
    // kept, would hold every environment's settings at once.
    if (extended_[*it]) stacked_.emplace(std::make_pair(*it, profile), s);
  }
  return s;
}

}  // namespace vexo::config
