// The main of every test executable: each test process gets a home of its own for what vexo keeps
// per user (the work root, the cache, the user configuration), removed when the process ends, and
// a release server that refuses at once, so that a test run leaves nothing in the developer's
// folders, reads nothing of theirs and never reaches the network. A test that needs one of these
// variables otherwise sets it itself.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  testing::InitGoogleMock(&argc, argv);
  std::string home = std::filesystem::temp_directory_path() / "vexo-test-XXXXXX";
  if (::mkdtemp(home.data()) == nullptr) return 1;
  ::setenv("VEXO_WORK_ROOT", (home + "/work").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  // Port 9 (discard) on loopback: nothing listens, so a release check fails at once.
  ::setenv("VEXO_UPDATE_URL", "http://127.0.0.1:9", 1);
  int status = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return status;
}
