// How set-up shows paths and places them under roots.
#pragma once

#include <string>

namespace vexo::setup {

/// `path` relative to `root` with "/" separators when it lies inside the root ("." for the root
/// itself), else the path itself with "/" separators.
std::string Display(const std::string& root, const std::string& path);

/// Whether the relative path (with "/" separators) is the relative root or lies under it; the
/// root "." holds everything.
bool WithinRoot(const std::string& path, const std::string& root);

}  // namespace vexo::setup
