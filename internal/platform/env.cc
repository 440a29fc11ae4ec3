/*
 * Implements the map-backed environment and the merge that builds a child's environment from
 * inherited entries plus extra "NAME=value" ones.
 */
#include "internal/platform/env.h"

#include <set>

namespace vexo::platform {
namespace {

std::string_view NameOf(std::string_view entry) {
  // An entry without "=" counts as a name alone, so it still replaces, or is replaced by, entries
  // of that name.
  size_t eq = entry.find('=');
  return eq == std::string_view::npos ? entry : entry.substr(0, eq);
}

}  // namespace

std::optional<std::string> MapEnviron::Get(std::string_view name) const {
  auto it = vars_.find(name);
  if (it == vars_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> MapEnviron::List() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [name, value] : vars_) out.push_back(name + "=" + value);
  return out;
}

std::vector<std::string> EnvironWith(const Environ& base, const std::vector<std::string>& extra) {
  // The last extra entry of each name wins; every inherited entry of such a name is dropped.
  std::set<std::string_view> added;
  std::vector<const std::string*> kept_extra;
  // Walking backwards keeps each name's last entry: extra {B=3, C=4, B=5} keeps B=5 then C=4, and
  // added holds views into extra.
  for (auto it = extra.rbegin(); it != extra.rend(); ++it) {
    if (added.insert(NameOf(*it)).second) kept_extra.push_back(&*it);
  }
  std::vector<std::string> out;
  for (std::string& entry : base.List()) {
    if (!added.contains(NameOf(entry))) out.push_back(std::move(entry));
  }
  // Reversing again restores the order of those last occurrences: with base {A=1, B=2}, the result
  // is A=1, C=4, B=5.
  for (auto it = kept_extra.rbegin(); it != kept_extra.rend(); ++it) out.push_back(**it);
  return out;
}

std::vector<std::string> EnvironWith(const std::vector<std::string>& extra) {
  return EnvironWith(ProcessEnviron(), extra);
}

}  // namespace vexo::platform
