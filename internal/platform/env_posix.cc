/*
 * Reads this process's real environment: Get through getenv, and List by walking environ, whose
 * entries are already "NAME=value".
 */
#include <unistd.h>

#include <cstdlib>

#include "internal/platform/env.h"

namespace vexo::platform {
namespace {

class ProcessEnv : public Environ {
 public:
  std::optional<std::string> Get(std::string_view name) const override {
    // getenv needs a NUL-terminated name, which a string_view need not be, hence the copy.
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  }
  std::vector<std::string> List() const override {
    std::vector<std::string> out;
    for (char** e = environ; e != nullptr && *e != nullptr; ++e) out.emplace_back(*e);
    return out;
  }
};

}  // namespace

const Environ& ProcessEnviron() {
  static const ProcessEnv env;
  return env;
}

}  // namespace vexo::platform
