#include "internal/config/budget.h"

#include <unordered_map>

#include "internal/base/format.h"
#include "internal/base/utf8.h"
#include "internal/config/environment.h"
#include "internal/config/merge.h"
#include "internal/config/tree.h"

namespace vexo::config {
namespace {

using base::json::Value;

// How much of a name or a key a problem line quotes.
constexpr size_t kShownChars = 200;

struct Amount {
  int64_t Entries = 0;
  int64_t Bytes = 0;
  Amount& operator+=(const Amount& o) {
    Entries += o.Entries;
    Bytes += o.Bytes;
    return *this;
  }
  Amount operator+(const Amount& o) const { return {Entries + o.Entries, Bytes + o.Bytes}; }
  Amount operator-(const Amount& o) const { return {Entries - o.Entries, Bytes - o.Bytes}; }
  Amount operator*(int64_t n) const { return {Entries * n, Bytes * n}; }
};

Amount AmountOf(const Value& v) {
  Amount s;
  if (v.is_object()) {
    for (auto it = v.begin(); it != v.end(); ++it) {
      s.Bytes += static_cast<int64_t>(it.key().size());
      s += AmountOf(it.value());
    }
  } else if (v.is_array()) {
    for (const Value& item : v) s += AmountOf(item);
  } else {
    s.Entries = 1;
    if (v.is_string()) s.Bytes = static_cast<int64_t>(v.get_ref<const std::string&>().size());
  }
  return s;
}

// At most what a layer's value `v` of the setting `key` leaves of `below`, as the merge stacks it.
Amount StackedOn(const Amount& below, const std::string& key, const Value& v) {
  if (v.is_null()) return {};
  if (IsListOps(v)) {
    Amount s = below;
    for (const char* op : {"prepend", "append"}) {
      if (auto it = v.find(op); it != v.end()) s += AmountOf(*it);
    }
    return s;
  }
  if (v.is_object() || (v.is_array() && KeyedListId(key) != nullptr)) return below + AmountOf(v);
  return AmountOf(v);
}

// One setting: what it holds in the environment being walked and in each one above it (the
// first, what lies below them all), and what it holds in all.
struct Setting {
  struct Frame {
    Amount Held;
    int64_t Covered = 0;  // the environments below this one that hold what they stack themselves
  };
  std::vector<Frame> Frames{Frame{}};
  Amount Total;
  Amount Most;               // in one environment: entries, bytes
  int MostAt[2] = {-1, -1};  // the environment that stacked it (-1: below them all)
  void Note(const Amount& held, int at) {
    if (held.Entries > Most.Entries) Most.Entries = held.Entries, MostAt[0] = at;
    if (held.Bytes > Most.Bytes) Most.Bytes = held.Bytes, MostAt[1] = at;
  }
};

}  // namespace

OverBudget CheckBudget(const BudgetInput& in) {
  const Links& links = *in.Found;
  const int n = static_cast<int>(links.Names.size());
  std::unordered_map<std::string, Setting> settings;

  // Below every environment: the largest of openedge-project.json's settings, then common.
  Amount below;
  for (const Value& map : in.Below) {
    for (auto it = map.begin(); map.is_object() && it != map.end(); ++it) {
      Setting& s = settings[it.key()];
      Amount size = AmountOf(it.value());
      Amount& held = s.Frames[0].Held;
      held = {std::max(held.Entries, size.Entries), std::max(held.Bytes, size.Bytes)};
    }
  }
  if (in.Common != nullptr && in.Common->is_object()) {
    for (auto it = in.Common->begin(); it != in.Common->end(); ++it) {
      Amount& held = settings[it.key()].Frames[0].Held;
      held = StackedOn(held, it.key(), it.value());
    }
  }
  for (auto& [key, s] : settings) {
    below += s.Frames[0].Held;
    s.Note(s.Frames[0].Held, -1);
  }

  // Each environment whose chain ends, walked from the top of its chain down, holds what its
  // parent holds and what its own layer stacks on it.
  std::vector<std::vector<int>> children(n);
  std::vector<int> tops;
  for (int i = 0; i < n; ++i) {
    if (links.Depth[i] == 0) tops.push_back(i);
    if (links.Depth[i] > 0) children[links.Parent[i]].push_back(i);
  }
  struct Visit {
    int Env = 0;
    size_t Next = 0;      // the next child to walk
    size_t Pushed = 0;    // where its own settings begin in `pushed`
    Amount Holds;         // what it holds in all
    int64_t Names = 0;    // the bytes of the names of the environments it extends
    int64_t Subtree = 1;  // itself and the environments below it
  };
  std::vector<Visit> path;
  std::vector<Setting*> pushed;
  Amount all;
  int64_t resolved = 0, names_total = 0, names_most = 0;
  int names_most_at = -1;
  auto enter = [&](int env) {
    Visit v;
    v.Env = env;
    const Visit* parent = path.empty() ? nullptr : &path.back();
    v.Holds = parent != nullptr ? parent->Holds : below;
    v.Names = parent != nullptr
                  ? parent->Names + static_cast<int64_t>(links.Names[parent->Env].size())
                  : 0;
    v.Pushed = pushed.size();
    const Value* layer =
        in.Environments != nullptr ? FindSorted(*in.Environments, links.Names[env]) : nullptr;
    // A layer that is no map (null) is an empty environment: SortedMembers gives nothing of it.
    std::vector<TreeMember<const Value>> own;
    if (layer != nullptr) own = SortedMembers(*layer);
    for (const auto& member : own) {
      const std::string& key = *member.Key;
      if (key == "extends" || key == "default") continue;
      Setting& s = settings[key];
      Amount before = s.Frames.back().Held;
      Amount now = StackedOn(before, key, *member.Value);
      v.Holds += now - before;
      s.Frames.push_back({now, 0});
      s.Note(now, env);
      pushed.push_back(&s);
    }
    ++resolved;
    all.Entries += v.Holds.Entries;
    all.Bytes += v.Holds.Bytes + v.Names;
    names_total += v.Names;
    if (v.Names > names_most) names_most = v.Names, names_most_at = env;
    path.push_back(v);
  };
  auto leave = [&] {
    Visit v = path.back();
    path.pop_back();
    for (size_t k = pushed.size(); k-- > v.Pushed;) {
      Setting& s = *pushed[k];
      Setting::Frame f = s.Frames.back();
      s.Frames.pop_back();
      s.Total += f.Held * (v.Subtree - f.Covered);
      s.Frames.back().Covered += v.Subtree;
    }
    pushed.resize(v.Pushed);
    if (!path.empty()) path.back().Subtree += v.Subtree;
  };
  for (int top : tops) {
    enter(top);
    while (!path.empty()) {
      Visit& v = path.back();
      const std::vector<int>& next = children[v.Env];
      if (v.Next < next.size()) {
        enter(next[v.Next++]);
      } else {
        leave();
      }
    }
  }
  if (n == 0) {  // the one environment "default", of what lies below alone
    resolved = 1;
    all = below;
  }
  for (auto& [key, s] : settings) s.Total += s.Frames[0].Held * (resolved - s.Frames[0].Covered);
  // Every environment holds the settings it is given where its files give none: one with nothing
  // of its own counts too.
  Amount given;
  for (const Value& value : SettingDefaults()) given += AmountOf(value);
  all += given * resolved;

  const bool entries = all.Entries > kBudgetEntries;
  if (!entries && all.Bytes <= kBudgetBytes) return {};
  const int64_t total = entries ? all.Entries : all.Bytes;
  const int64_t limit = entries ? kBudgetEntries : kBudgetBytes;
  const char* unit = entries ? "entries of settings" : "bytes of settings and extends chains";
  // The setting that makes the most of what is over, and where it holds the most.
  const std::string* key = nullptr;
  const Setting* most = nullptr;
  for (const auto& [k, s] : settings) {
    int64_t made = entries ? s.Total.Entries : s.Total.Bytes;
    if (most == nullptr || made > (entries ? most->Total.Entries : most->Total.Bytes) ||
        (made == (entries ? most->Total.Entries : most->Total.Bytes) && k < *key)) {
      key = &k;
      most = &s;
    }
  }
  // What makes the most of it: a setting, the extends chains, or the number of environments.
  const int64_t setting_made = most == nullptr ? 0
                               : entries       ? most->Total.Entries
                                               : most->Total.Bytes;
  const int64_t each = entries ? given.Entries : given.Bytes;
  const bool chains = !entries && names_total > setting_made && names_total > each * resolved;
  OverBudget out;
  if (!chains && each * resolved > setting_made) {
    out.Reason = base::Format(
        "the environments would hold %d %s once resolved, over the limit of %d (environments)",
        total, unit, limit);
    out.Line = base::Format(
        "error: environments: the environments would hold %d %s once resolved, over the limit "
        "of %d; each of the %d environments holds %d of them, even with nothing of its own. No "
        "environment is resolved: configure fewer environments",
        total, unit, limit, resolved, each);
    return out;
  }
  // Where it holds the most: an environment's own section, or common (openedge-project.json
  // when common doesn't set it). A name can be as long as the file: the line quotes its
  // beginning.
  const std::string setting = chains ? "extends" : *key;
  const int at = chains ? names_most_at : most->MostAt[entries ? 0 : 1];
  const std::string shown = base::Shorten(setting, kShownChars);
  std::string where = "common", named = "common." + shown, source;
  if (at >= 0) {
    where = base::Shorten(links.Names[at], kShownChars);
    named = "environments." + where + "." + shown;
    if (in.SourceOf) source = in.SourceOf("environments." + links.Names[at] + "." + setting);
  } else if (in.Common != nullptr && in.Common->is_object() && in.Common->contains(setting)) {
    if (in.SourceOf) source = in.SourceOf("common." + setting);
  } else {
    where = source = "openedge-project.json";
    named = shown;
  }
  const int64_t made = chains ? names_total : entries ? most->Total.Entries : most->Total.Bytes;
  const int64_t alone = chains ? names_most : entries ? most->Most.Entries : most->Most.Bytes;
  const std::string remedy = chains   ? std::string("shorten the extends chains")
                             : at < 0 ? "shorten it there, or configure fewer environments"
                                      : "shorten it there, or the extends chains that carry it";
  out.Reason =
      base::Format("the environments would hold %d %s once resolved, over the limit of %d (%s)",
                   total, unit, limit, shown);
  out.Line = base::Format(
      "error: %s%s: the environments would hold %d %s once resolved, over the limit of %d; %s "
      "makes "
      "%d of them, %d in %s alone. No environment is resolved: %s",
      named, source.empty() ? "" : " (" + source + ")", total, unit, limit, shown, made, alone,
      where, remedy);
  return out;
}

}  // namespace vexo::config
