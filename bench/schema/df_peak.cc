// Loads a .df file as the catalog does (read whole, then parsed into the schema model) and prints
// three numbers: the process's peak resident memory in KiB before the load and after it, and the
// file's size in bytes. Run by schema_bench in a fresh process so that only the load is counted.
//   df_peak FILE
#include <cstdio>
#include <fstream>
#include <string>

#include "internal/platform/fs.h"
#include "internal/schema/catalog.h"

namespace {

long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: df_peak FILE\n");
    return 2;
  }
  auto info = vexo::platform::Stat(argv[1]);
  const long base = PeakKiB();
  auto db = vexo::schema::Load(argv[1]);
  if (!db.ok() || !info.ok()) {
    std::fprintf(stderr, "%s\n", db.ok() ? "no size" : db.error().message().c_str());
    return 1;
  }
  std::printf("%ld %ld %lld\n", base, PeakKiB(), static_cast<long long>(info->Size));
  return 0;
}
