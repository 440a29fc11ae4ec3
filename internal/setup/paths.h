// How set-up shows paths and places them under roots.
#pragma once

#include <string>

namespace vexo::setup {

/// Whether the relative path (with "/" separators) is the relative root or lies under it; the
/// root "." holds everything.
bool WithinRoot(const std::string& path, const std::string& root);

}  // namespace vexo::setup
