// Shared helpers of this package's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/path.h"

namespace vexo::platform::testkit {

/// A fresh owner-only folder in the temporary folder, removed with its contents at the end.
class ScratchDir {
 public:
  ScratchDir() {
    auto dir = MakeTempDir(ProcessEnviron(), "vexo-platform-test-");
    EXPECT_TRUE(dir.ok()) << dir.error().message();
    if (dir.ok()) path_ = *dir;
  }
  ~ScratchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  /// The path of `rel` inside the folder.
  std::string At(std::string_view rel) const { return Join(path_, rel); }
  /// Writes a file (making its folders) and returns its path.
  std::string Write(std::string_view rel, std::string_view content) const {
    std::string p = At(rel);
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }

 private:
  std::string path_;
};

}  // namespace vexo::platform::testkit
