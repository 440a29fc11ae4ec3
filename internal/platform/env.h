// Environment variables behind an interface, so that code reading them can be tested with a map.
#pragma once

#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vexo::platform {

/// A source of environment variables. Implementations are read-only after construction and safe
/// to share between threads.
class Environ {
 public:
  virtual ~Environ() = default;
  /// The value of the variable, or nothing when it is not set (an empty value is set).
  virtual std::optional<std::string> Get(std::string_view name) const = 0;
  /// Every variable as "NAME=value", in the source's order.
  virtual std::vector<std::string> List() const = 0;
  /// The value, or "" when the variable is unset; for the many rules that treat an empty value
  /// like a missing one.
  std::string Value(std::string_view name) const { return Get(name).value_or(std::string()); }
};

/// The environment of this process. The program never modifies its own environment, so reading
/// it from any thread is safe; tests must not edit it while other threads run.
const Environ& ProcessEnviron();

/// An environment held in a map, for tests and for building a child's environment. Not safe to
/// modify while another thread reads it.
class MapEnviron : public Environ {
 public:
  MapEnviron() = default;
  MapEnviron(std::initializer_list<std::pair<const std::string, std::string>> vars) : vars_(vars) {}

  std::optional<std::string> Get(std::string_view name) const override;
  /// The variables sorted by name.
  std::vector<std::string> List() const override;
  void Set(std::string name, std::string value) { vars_[std::move(name)] = std::move(value); }
  void Unset(const std::string& name) { vars_.erase(name); }

 private:
  std::map<std::string, std::string, std::less<>> vars_;
};

/// `base`'s variables followed by `extra` (each "NAME=value"): an extra entry replaces an
/// inherited one of the same name (names compared exactly), and a later extra entry replaces an
/// earlier one. Inherited entries keep their order; the extra ones follow in theirs.
std::vector<std::string> EnvironWith(const Environ& base, const std::vector<std::string>& extra);

/// This process's environment plus `extra`, as above: the environment of a child process, for
/// example with "DLC=/usr/dlc" and "TERM=vt100".
std::vector<std::string> EnvironWith(const std::vector<std::string>& extra);

}  // namespace vexo::platform
