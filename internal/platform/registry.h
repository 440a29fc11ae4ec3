// Read access to the Windows registry's local-machine hive, where OpenEdge installations record
// their folders. There is no registry here: the system registry is empty.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::platform {

/// A read-only view of the local-machine hive. Key paths use "\" ("SOFTWARE\PSC\PROGRESS") and,
/// like the registry's names, compare without regard to case. Safe to share between threads.
class Registry {
 public:
  virtual ~Registry() = default;
  /// The names of the key's direct sub-keys, sorted; empty when the key is missing.
  virtual std::vector<std::string> SubKeys(std::string_view path) const = 0;
  /// The text value `name` of the key, or nothing when the key or value is missing.
  virtual std::optional<std::string> Value(std::string_view path, std::string_view name) const = 0;
};

/// The machine's registry: on this platform it holds nothing.
const Registry& SystemRegistry();

/// A registry made of given values, for tests. Not safe to modify while another thread reads it.
class FakeRegistry : public Registry {
 public:
  /// Adds the key (and its parents) with the text value `name` = `value`; an empty `name` adds
  /// the key alone.
  void Set(std::string_view path, std::string_view name, std::string value);

  std::vector<std::string> SubKeys(std::string_view path) const override;
  std::optional<std::string> Value(std::string_view path, std::string_view name) const override;

 private:
  struct Key {
    std::string Name;                           // as first given
    std::map<std::string, Key> Children;        // keyed by the lower-case name
    std::map<std::string, std::string> Values;  // keyed by the lower-case name
  };
  const Key* Find(std::string_view path) const;
  Key root_;
};

}  // namespace vexo::platform
