// How detection tells that a source root holds ABLUnit tests: ABLUnit's own test discovery.
#include "internal/ablunit/ablunit.h"
#include "internal/setup/detect.h"

namespace vexo::setup {

TestCounter DefaultTestCounter() {
  return [](const std::string& folder, bool trusted) -> base::Result<size_t> {
    auto files = ablunit::Discover(folder, {}, {trusted ? "/" : folder});
    if (!files.ok()) return files.error();
    return files->size();
  };
}

}  // namespace vexo::setup
