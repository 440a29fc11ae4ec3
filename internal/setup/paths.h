// How set-up shows paths and asks whether they exist.
#pragma once

#include <string>

namespace vexo::setup {

/// `path` relative to `root` with "/" separators when it lies inside the root ("." for the root
/// itself), else the path itself with "/" separators.
std::string Display(const std::string& root, const std::string& path);

/// Whether the path exists and is a folder; any failure of the look-up counts as false.
bool DirExists(const std::string& path);

/// Whether the path exists and is not a folder; any failure of the look-up counts as false.
bool FileExists(const std::string& path);

}  // namespace vexo::setup
