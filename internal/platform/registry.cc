/*
 * Implements the in-memory registry as a tree of keys under root_. Set walks a split path and
 * creates children as it goes, while Find walks it without creating anything. SubKeys and Value
 * answer from the key that Find reaches. Lookups use lower-cased names, but each child keeps the
 * spelling it was first given.
 */
#include "internal/platform/registry.h"

#include <algorithm>

#include "internal/base/strings.h"

namespace vexo::platform {
namespace {

// Only non-empty names between backslashes are kept, so doubled, leading or trailing backslashes
// add nothing. An empty path gives no parts, which leaves Set and Find at the root.
std::vector<std::string_view> Split(std::string_view path) {
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= path.size()) {
    size_t j = path.find('\\', i);
    if (j == std::string_view::npos) j = path.size();
    if (j > i) parts.push_back(path.substr(i, j - i));
    i = j + 1;
  }
  return parts;
}

}  // namespace

void FakeRegistry::Set(std::string_view path, std::string_view name, std::string value) {
  Key* key = &root_;
  for (std::string_view part : Split(path)) {
    Key& child = key->Children[base::Lower(part)];
    // Only a newly made child has an empty Name, because Split never yields an empty part. The
    // first spelling therefore wins: a later "software" keeps "SOFTWARE".
    if (child.Name.empty()) child.Name = std::string(part);
    key = &child;
  }
  if (!name.empty()) key->Values[base::Lower(name)] = std::move(value);
}

const FakeRegistry::Key* FakeRegistry::Find(std::string_view path) const {
  const Key* key = &root_;
  for (std::string_view part : Split(path)) {
    auto it = key->Children.find(base::Lower(part));
    if (it == key->Children.end()) return nullptr;
    key = &it->second;
  }
  return key;
}

std::vector<std::string> FakeRegistry::SubKeys(std::string_view path) const {
  std::vector<std::string> names;
  if (const Key* key = Find(path)) {
    // Children come out in the order of their lower-cased keys, and the sort then orders them by
    // their shown spelling.
    for (const auto& [lower, child] : key->Children) names.push_back(child.Name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::optional<std::string> FakeRegistry::Value(std::string_view path, std::string_view name) const {
  const Key* key = Find(path);
  if (key == nullptr) return std::nullopt;
  auto it = key->Values.find(base::Lower(name));
  if (it == key->Values.end()) return std::nullopt;
  return it->second;
}

}  // namespace vexo::platform
