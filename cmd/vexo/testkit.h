// What the tests of the real executable share: where it is, and a fixture with a copy of the
// sample project and a stand-in installation.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "internal/worker/testkit.h"

namespace vexo::cli::testkit {

/// The executable of this build, which puts these tests beside it.
inline std::string VexoPath() {
  std::error_code ec;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path() / "vexo").string();
}

/// The whole content of a file; empty when it can't be read.
inline std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

/// A copy of the sample project in a folder of its own and a stand-in installation. Skips the
/// test when the build has no executable; a process that ended makes writes to it fail rather
/// than kill the test.
class ExecutableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access(VexoPath().c_str(), X_OK) != 0) GTEST_SKIP() << "no vexo executable in the build";
    ::signal(SIGPIPE, SIG_IGN);
    std::filesystem::copy(worker::testkit::SourceDir() + "/demo/sample", project(),
                          std::filesystem::copy_options::recursive);
  }
  std::string project() const { return dir_ / "sample"; }

  worker::testkit::StandinInstall install_;
  worker::testkit::TempDir dir_;
};

}  // namespace vexo::cli::testkit
