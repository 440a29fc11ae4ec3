// Loads a .df file as the catalog does (read whole, then parsed into the schema model) and prints
// three numbers: the process's peak resident memory in KiB before the load and after it, and the
// file's size in bytes. With a second file, loads it too, compares the two schemas and writes the
// delta from the first to the second, as vexo-db-compare and vexo-db-delta-df do; the size is
// then that of both files. Run by schema_bench in a fresh process so that only the work is
// counted.
//   df_peak FILE [SECOND]
#include <cstdio>
#include <string>

#include "bench/peak.h"
#include "internal/platform/fs.h"
#include "internal/schema/catalog.h"
#include "internal/schema/compare.h"
#include "internal/schema/delta.h"

namespace {

int Fail(const std::string& why) {
  std::fprintf(stderr, "%s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: df_peak FILE [SECOND]\n");
    return 2;
  }
  long long bytes = 0;
  for (int i = 1; i < argc; ++i) {
    auto info = vexo::platform::Stat(argv[i]);
    if (!info.ok()) return Fail(info.error().message());
    bytes += static_cast<long long>(info->Size);
  }
  const long base = vexo::bench::PeakKiB();
  auto db = vexo::schema::Load(argv[1]);
  if (!db.ok()) return Fail(db.error().message());
  if (argc == 3) {
    auto second = vexo::schema::Load(argv[2]);
    if (!second.ok()) return Fail(second.error().message());
    auto diff = vexo::schema::Compare(**db, **second, "", false, 0);
    if (!diff.ok()) return Fail(diff.error().message());
    auto delta = vexo::schema::Delta(**db, **second, true, false);
    if (delta.DF.empty() || diff->Identical) return Fail("the schemas are alike");
  }
  std::printf("%ld %ld %lld\n", base, vexo::bench::PeakKiB(), bytes);
  return 0;
}
