/*
 * Gives the POSIX system registry as one static object whose every lookup finds no sub-key and no
 * value.
 */
#include "internal/platform/registry.h"

namespace vexo::platform {
namespace {

class EmptyRegistry : public Registry {
 public:
  std::vector<std::string> SubKeys(std::string_view) const override { return {}; }
  std::optional<std::string> Value(std::string_view, std::string_view) const override {
    return std::nullopt;
  }
};

}  // namespace

const Registry& SystemRegistry() {
  static const EmptyRegistry registry;
  return registry;
}

}  // namespace vexo::platform
