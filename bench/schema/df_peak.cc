// Loads a .df file as the catalog does (read whole, then parsed into the schema model) and prints
// three numbers: the process's peak resident memory in KiB before the load and after it, and the
// file's size in bytes. Run by schema_bench in a fresh process so that only the load is counted.
//   df_peak FILE
#include <cstdio>
#include <string>

#include "bench/peak.h"
#include "internal/platform/fs.h"
#include "internal/schema/catalog.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: df_peak FILE\n");
    return 2;
  }
  auto info = vexo::platform::Stat(argv[1]);
  const long base = vexo::bench::PeakKiB();
  auto db = vexo::schema::Load(argv[1]);
  if (!db.ok() || !info.ok()) {
    std::fprintf(stderr, "%s\n", db.ok() ? "no size" : db.error().message().c_str());
    return 1;
  }
  std::printf("%ld %ld %lld\n", base, vexo::bench::PeakKiB(), static_cast<long long>(info->Size));
  return 0;
}
