// Test kit of the worker package: stand-in OpenEdge installations and worker launches.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "internal/base/json.h"
#include "internal/platform/dirs.h"
#include "internal/platform/env.h"
#include "internal/platform/process.h"
#include "internal/worker/library.h"
#include "internal/worker/process.h"

namespace vexo::worker::testkit {

/// A temporary folder removed with its contents at the end of the test.
class TempDir {
 public:
  TempDir() {
    auto dir = platform::MakeTempDir(platform::ProcessEnviron(), "vexo-worker-test-");
    EXPECT_TRUE(dir.ok());
    path_ = *dir;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

inline std::string SourceDir() {
  const char* dir = std::getenv("VEXO_SOURCE_DIR");
  return dir ? dir : ".";
}

/// A stand-in OpenEdge installation of `release` in its own temporary folder, with the fault
/// switches `faults` (a JSON object) in its standin/faults.json.
class StandinInstall {
 public:
  explicit StandinInstall(const std::string& release = "12.8.3",
                          const base::json::Value& faults = base::json::Value::object()) {
    platform::Command cmd{"python3",
                          {SourceDir() + "/tools/oe-standin/make_install.py", dir_ / "dlc",
                           "--release", release}};
    auto r = platform::Run(base::Context::Background(), cmd, {.merge_output = true});
    EXPECT_TRUE(r.ok() && r->Success()) << (r.ok() ? r->output.text : r.error().message());
    if (!faults.empty()) SetFaults(faults);
  }
  void SetFaults(const base::json::Value& faults) {
    std::ofstream(dlc() + "/standin/faults.json") << base::json::Dump(faults);
  }
  std::string dlc() const { return dir_ / "dlc"; }
  const TempDir& dir() const { return dir_; }

  /// A launch of the persistent worker on this installation, its library installed in the
  /// installation's own temporary cache.
  Launch WorkerLaunch(const std::string& version = "12.8") const {
    Launch l;
    l.client = dlc() + "/bin/_progres";
    auto lib = WorkerLibrary(version);
    EXPECT_TRUE(lib.ok());
    auto installed = InstallLibrary(*lib, dir_ / "cache");
    EXPECT_TRUE(installed.ok());
    l.library = *installed;
    l.working_dir = dir_.path();
    l.dlc = dlc();
    return l;
  }

 private:
  TempDir dir_;
};

}  // namespace vexo::worker::testkit
